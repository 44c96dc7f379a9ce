// The one-paper check over the corpus: every file the print reader reads,
// submitted to a stub CUPS queue, fails with the flatten message when qpdf
// finds an annotation whose /F is not exactly 4, else with the mixed-size
// message naming the first sheet whose displayed size (pdfinfo's crop box,
// rotation applied) differs from the first sheet's by more than 0.5 point in
// both orientations, else reaches the stub `lp`.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/pdfinfo.h"
#include "testing/qpdf_objects.h"
#include "trelk/print/cups.h"
#include "trelk/print/cups_stub.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/sheets/print_ready_test.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/submit.h"

namespace trelk_print::submit_corpus {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The limit is inclusive and in points: 612 against 612.5 is still one size, 612 against 612.6 is
// not.
constexpr double kSlack = 0.5;

// Files whose outcome the tools can't predict, each with its cause.
#define UNKNOWN_PASSWORD "encrypted with a password the corpus does not know: the tools can't open it"
#define PUBLIC_KEY "public-key security handler: the tools need the recipient's key"
// Keys are the file's folder and name, as name_of builds them. The last check of the test
// subtracts this map's size from the files read, so an entry for a file that is gone from the
// corpus, or that the reader refuses, makes that check fail.
const std::map<std::string, std::string> kExcused = {
    {"damaged/pdfjs_poppler-67295-0.pdf", "the root's /Count is 9999999999: pdfinfo refuses the file"},
    {"damaged/pdfjs_poppler-91414-0-53.pdf", "the root's /Count is a stream: pdfinfo finds no pages"},
    {"damaged/pyhanko_malformed-encrypt-dict2.pdf", "/Encrypt is not a dictionary: qpdf refuses the file"},
    {"encrypted/pyhanko_minimal-aes256-malformed-perms.pdf",
     "the encryption dictionary lacks parameters on purpose: qpdf refuses the file"},
    {"encrypted/pdfjs_auth-event-ef-open.pdf", UNKNOWN_PASSWORD},
    {"encrypted/pdflib_encrypted_old.pdf", UNKNOWN_PASSWORD},
    {"encrypted/qpdf_bad-encryption-length.pdf", UNKNOWN_PASSWORD},
    {"encrypted/qpdf_c-r6-in.pdf", UNKNOWN_PASSWORD},
    {"encrypted/qpdf_enc-long-password.pdf", UNKNOWN_PASSWORD},
    {"encrypted/qpdf_encrypted-40-bit-R3.pdf", UNKNOWN_PASSWORD},
    {"encrypted/qpdf_short-O-U.pdf", UNKNOWN_PASSWORD},
    {"encrypted/pyhanko_minimal-pubkey-rc4-envelope.pdf", PUBLIC_KEY},
    {"encrypted/pyhanko_minimal-pubkey-unknown-envelope-alg.pdf", PUBLIC_KEY},
    {"encrypted/pyhanko_minimal-two-fields-pubkey-aes256.pdf", PUBLIC_KEY},
    {"encrypted/pyhanko_pubkey-ecc-test.pdf", PUBLIC_KEY},
    {"text-rtl-cjk/pdfjs_SimFang-variant.pdf", "qpdf's JSON of it holds invalid UTF-8 and does not parse"},
    {"text-rtl-cjk/pdfjs_XiaoBiaoSong.pdf", "qpdf's JSON of it holds invalid UTF-8 and does not parse"},
    {"xref-streams/qpdf_recover-xref-stream.pdf",
     "qpdf finds no startxref and gives up on its JSON (exit 2); the reader reads the file's one section"},
};
#undef UNKNOWN_PASSWORD
#undef PUBLIC_KEY

struct Displayed {
    double w = 0, h = 0;
};

// pdfinfo's displayed page sizes: crop box, turned by the rotation.
std::optional<std::vector<Displayed>> pdfinfo_sizes(const fs::path& file, std::size_t pages,
                                                    const std::optional<std::string>& password) {
    // The first try gives no password; the loop below then tries the known one as the user's and
    // after that as the owner's, stopping at the first that yields boxes.
    auto boxes = dovel_testing::pdfinfo_boxes(file, pages);
    // An encrypted file: its password from the manifest, user's or owner's.
    for (const char* which : {"-upw", "-opw"}) {
        if (boxes || !password) break;
        boxes = dovel_testing::pdfinfo_boxes(file, pages, {which, *password});
    }
    if (!boxes) return std::nullopt;
    std::vector<Displayed> out;
    for (const auto& b : *boxes) {
        // The absolute difference gives a positive size even when a box lists its corners in the
        // other order.
        Displayed d{std::fabs(b.crop[2] - b.crop[0]), std::fabs(b.crop[3] - b.crop[1])};
        // Adding 360 brings a negative rotation into range before the test for a quarter turn: -90
        // becomes 270, and 270 % 180 is 90, so the sides swap; 180 becomes 540, leaves 0 and swaps
        // nothing.
        if (((b.rot % 360) + 360) % 180 == 90) std::swap(d.w, d.h);
        out.push_back(d);
    }
    return out;
}

// Whether qpdf finds an annotation that is not print-only on some page:
// a non-dictionary entry, or a /F other than exactly 4.
std::optional<bool> qpdf_screen_annotations(const fs::path& file, const std::optional<std::string>& password) {
    // The "pages" key lists the pages in order, and the "qpdf" key holds the objects that their
    // references are resolved against.
    const std::vector<std::string> argv{"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", file.string()};
    auto r = password ? dovel_testing::run_tool(dovel_testing::qpdf_with_password(argv, password), "", 300)
                      : dovel_testing::peer_run(argv, 300);
    // qpdf exits with 3 when it only had warnings, and its output is still complete enough to use;
    // other failures give no prediction.
    if (r.exit_code != 0 && r.exit_code != 3) return std::nullopt;
    auto objects = dovel_testing::qpdf_objects(r.out);
    // Exceptions are turned off here, so text that doesn't parse comes back as a discarded value
    // and ends in nullopt instead of stopping the whole corpus run.
    auto whole = json::parse(r.out, nullptr, false);
    if (!objects || whole.is_discarded() || !whole.contains("pages")) return std::nullopt;
    for (const auto& p : whole["pages"]) {
        const json page = objects->resolve(p["object"]);
        if (!page.is_object() || !page.contains("/Annots")) continue;
        const json annots = objects->resolve(page["/Annots"]);
        // An /Annots that resolves to null counts as absent, while another value that is not an
        // array predicts a refusal.
        if (annots.is_null()) continue;
        if (!annots.is_array()) return true;
        for (const auto& a : annots) {
            const json annot = objects->resolve(a);
            if (!annot.is_object()) return true;
            // A missing /F becomes null and so predicts a refusal too. The comparison is with the
            // whole number, not with one bit: 4 passes, but 68, which holds the same bit and one
            // more, does not.
            const json f = objects->resolve(annot.value("/F", json()));
            if (!f.is_number_integer() || f.get<std::int64_t>() != 4) return true;
        }
    }
    return false;
}

std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

// The second line accepts a turned sheet: 612 x 792 and 792 x 612 are one size. 595 x 842 against
// 612 x 792 is off by 17 and 50 points upright and by more when turned, so it is another size.
bool same_size(const Displayed& a, const Displayed& b) {
    return (std::fabs(a.w - b.w) <= kSlack && std::fabs(a.h - b.h) <= kSlack) ||
           (std::fabs(a.w - b.h) <= kSlack && std::fabs(a.h - b.w) <= kSlack);
}

TEST(SubmitCorpus, OnePaperCheckOfEveryFileTheReaderReads) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not found";
    cups_stub::Stub stub({"lp", "lpstat", "lpoptions"}, true);
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
    cups_stub::StubQueue queue;
    // Submissions go to this stub queue until the null passed after the loop takes it out again.
    platform::use_printer_system(&queue);
    std::size_t read_files = 0, flatten = 0, mixed = 0, sent = 0, agreed = 0;
    for (const fs::path& p : dovel_testing::corpus_pdfs()) {
        const std::string name = name_of(p);
        auto bytes = dovel_testing::read_file(p);
        ASSERT_TRUE(bytes) << name;
        auto sheets = sheets::read(*bytes);
        if (!sheets) continue;
        ++read_files;
        if (kExcused.contains(name)) {
            // Still submitted: whatever the outcome, nothing is left behind.
            Job job;
            job.printer = "Office";
            (void)submit(*bytes, job);
            continue;
        }
        // What the tools predict.
        std::string want;
        const auto password = sheets::print_ready::password_of(p);
        const auto screen = qpdf_screen_annotations(p, password);
        const auto sizes = pdfinfo_sizes(p, sheets->pages.size(), password);
        // Without both answers there is no prediction, so the file fails the test by name. If both
        // tools fail, the message names qpdf.
        if (!screen || !sizes) {
            ADD_FAILURE() << name << ": " << (screen ? "pdfinfo" : "qpdf") << " can't read it";
            continue;
        }
        // Annotations come before sizes, so a file with both faults is expected to fail with the
        // flatten message. A file that should reach `lp` leaves this text empty.
        if (*screen) {
            want = "flatten";
        } else {
            // Sizes are compared with the first sheet, not with the one before, and the loop ends
            // at the first difference. Sheets are numbered from 1, so index 1 gives "sheet 2 is".
            for (std::size_t i = 1; i < sizes->size() && want.empty(); ++i)
                if (!same_size((*sizes)[0], (*sizes)[i])) want = fmt::format("sheet {} is", i + 1);
        }
        // The record of the previous file's run must go first, or the check that `lp` ran could
        // pass on it.
        stub.forget("lp");
        Job job;
        job.title = "corpus";
        job.printer = "Office";
        auto r = submit_cancellable(*bytes, job, nullptr, Cancel());
        std::string got;
        // The outcome is cut down to the same short words as the prediction, so that one
        // comparison covers each kind.
        if (!r && r.error().text.starts_with("flatten annotation print visibility")) {
            got = "flatten";
            ++flatten;
        } else if (!r && r.error().text.starts_with("Windows prints one paper size per job: ")) {
            std::smatch m;
            static const std::regex sheet(R"(sheet (\d+) is)");
            if (std::regex_search(r.error().text, m, sheet)) got = m[0];
            ++mixed;
        } else if (r) {
            EXPECT_TRUE(stub.ran("lp")) << name;
            ++sent;
        } else {
            // An error of another kind is kept whole: it matches no prediction, and the failed
            // comparison then prints it.
            got = r.error().text;
        }
        EXPECT_EQ(got, want) << name;
        if (got == want) ++agreed;
    }
    platform::use_printer_system(nullptr);
    std::printf("%zu files read: %zu refused for annotations, %zu for mixed sizes, %zu sent; %zu agree with the tools\n",
                read_files, flatten, mixed, sent, agreed);
    EXPECT_GT(read_files, 0u);
    // Excused files are counted as read but never as agreeing, so the two sides are equal only
    // when each remaining file agrees and each excused one was read.
    EXPECT_EQ(agreed, read_files - kExcused.size());
}

}  // namespace
}  // namespace trelk_print::submit_corpus
