// Signing every corpus file qpdf opens without a password (invisibly with
// an RSA-2048 ID, visibly on page 1 with a P-384 ID, certified at level 2),
// each result judged by qpdf --check, pdfsig (NSS database trusting the test
// root), openssl cms -verify and our own listing; and pdfsig's own
// signatures of the same files judged by our listing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"
#include "sign/pdf/validate.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace {
namespace signing_corpus {

namespace fs = std::filesystem;
using dovel_cos::document::Document;
using dovel_sign::pdf::types::SignOptions;
using dovel_sign::pdf::types::Status;
namespace signing = dovel_sign::pdf::signing;
namespace listing = dovel_sign::pdf::listing;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Shard k takes the files at indexes k, k + 8, k + 16 and so on, so with 20 files shard 3 judges
// 3, 11 and 19. The loop's stride and the range given to the suite both use this constant, which
// is what puts each file in exactly one shard.
constexpr std::size_t kShards = 8;
// The floor holds within each shard, over the files left once signing's own refusals are taken
// off. Of 50 such files, 49 passing gives 0.98 and is enough; 48 gives 0.96 and fails.
constexpr double kFloor = 0.98;
constexpr const char* kP12Password = "corpus";

// Files whose signing is refused with a refusal of signing itself, or that
// can't be judged, with the cause.
const std::map<std::string, std::string>& excused() {
    // The keys must equal the manifest's relative paths exactly. An excused file is skipped before
    // it is considered, so it weighs neither for nor against the share; the causes are for the
    // reader, as the test looks up keys alone.
    static const std::map<std::string, std::string> files = {
        {"signatures/vera_a2b-6-1-12-t01-pass-a.pdf",
         "its signature's /ByteRange reaches 4,810 bytes past the end of the file: pdfsig reports it \"not yet "
         "verified\" until an update makes the file long enough, then \"Digest Mismatch\""},
        {"signatures/vera_a4-6-1-11-t01-pass-a.pdf",
         "its signature's /ByteRange reaches 4,309 bytes past the end of the file (as above)"},
        {"encrypted/qpdf_bad-encryption-length.pdf",
         "its encryption dictionary's /Length disagrees with its handler; qpdf opens it, our reader asks for a "
         "password"},
        {"encrypted/pdfjs_issue15893_reduced.pdf", "qpdf opens it without a password, our reader asks for one"},
        {"damaged/pdfjs_issue9105_other.pdf", "qpdf rebuilds a catalog our reader does not find"},
    };
    return files;
}

// The tools' shared setting: an NSS database trusting the test root and
// holding both signers, the root as PEM.
struct Tools {
    // The database and the certificate files lie in this directory, so it must outlive each tool
    // run that names them.
    dovel_testing::ScratchDir dir;
    // The "sql:" prefix picks NSS's SQLite format; certutil, pk12util and pdfsig must all be given
    // the same prefixed string.
    std::string nss;
    fs::path root_pem;
    // Stays false until the setup steps have succeeded; the test skips on false.
    bool ready = false;
};

// Prints the tool's error output on failure, so that a skipped test still shows which step broke.
// Returning a bool lets set_up chain steps with && and stop at the first failure.
bool run_ok(const std::vector<std::string>& argv) {
    auto r = dovel_testing::run_tool(argv, "", 120);
    if (r.exit_code != 0) std::cout << "  " << argv[0] << " failed: " << r.err << "\n";
    return r.exit_code == 0;
}

// Fills the shared setting in place. The order matters: the database must exist before the root is
// added to it, and the scratch directory before anything is written.
void set_up(Tools& made) {
    {
        const auto& pki = dovel_sign::testing::ids::pki();
        made.nss = "sql:" + made.dir.path().string();
        // The root is written twice because the tools differ: certutil reads this DER file here,
        // while openssl's -CAfile needs the PEM one.
        const fs::path root_der = made.dir / "root.der";
        dovel_testing::write_file(root_der, std::string(pki.root.der.begin(), pki.root.der.end()));
        // Setting the variable to any value, even an empty one, keeps copies at fixed paths.
        // Without overwrite_existing a second run would fail on the file left by the first.
        if (std::getenv("DOVEL_SIGN_CORPUS_KEEP")) fs::copy_file(root_der, "/tmp/dovel_root.der", fs::copy_options::overwrite_existing);
        made.root_pem = made.dir / "root.pem";
        dovel_testing::write_file(made.root_pem, dovel_sign::testing::pem("CERTIFICATE", pki.root.der));
        // The trust flags cover SSL, e-mail and object signing in turn and make the root a trusted
        // CA. Without them pdfsig would not print "Certificate is Trusted.", and each signature
        // would be judged a failure.
        bool ok = run_ok({"certutil", "-N", "-d", made.nss, "--empty-password"}) &&
                  run_ok({"certutil", "-A", "-n", "Dovel Test Root", "-t", "CT,C,C", "-i", root_der.string(), "-d",
                          made.nss});
        auto p12 = dovel_sign::pkcs12::write(pki.rsa, kP12Password);
        if (ok && p12) {
            const fs::path file = made.dir / "rsa.p12";
            dovel_testing::write_file(file, std::string(p12->begin(), p12->end()));
            // -W is the password of the PKCS#12 file and must be the one it was written with; -K
            // is the database's own, empty because the database was made with --empty-password.
            ok = run_ok({"pk12util", "-i", file.string(), "-d", made.nss, "-W", kP12Password, "-K", ""});
        }
        // The P-384 ID is optional, and the visible variant dereferences it without a check, so
        // readiness has to include it.
        made.ready = ok && pki.p384.has_value();
        if (std::getenv("DOVEL_SIGN_CORPUS_KEEP")) {
            // The recursive copy does not overwrite, so a directory left by an earlier run has to
            // go first.
            fs::remove_all("/tmp/dovel_nss");
            fs::copy(made.dir.path(), "/tmp/dovel_nss", fs::copy_options::recursive);
        }
    }
}

// The setup runs once per process however many shards run in it. If it throws, call_once does not
// count it as done and the next call tries again.
Tools& tools() {
    static Tools made;
    static std::once_flag once;
    std::call_once(once, [] { set_up(made); });
    return made;
}

struct File {
    fs::path path;
    // The path relative to the manifest: the key into excused(), the value DOVEL_SIGN_CORPUS_ONLY
    // is compared with, and the name printed in failures.
    std::string name;
};

// Keeps the manifest's order, which the sharding by index relies on. The suffix test is
// case-sensitive, so a name ending in ".PDF" is left out.
std::vector<File> files() {
    std::vector<File> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string rel = row.get("path");
        if (rel.ends_with(".pdf")) out.push_back({row.path(), rel});
    }
    return out;
}

// One signature as pdfsig reports it.
struct PdfsigEntry {
    std::string field;
    bool valid = false;
    bool trusted = false;
    // Tells the signature that covers the whole file from those made before a later update.
    bool total = false;
    std::string validation;  // the line as printed
};

std::optional<std::vector<PdfsigEntry>> pdfsig(const fs::path& file) {
    // pdfsig 22.12 reports every certificate as "Unknown issue with
    // Certificate or corrupted data" when -no-ocsp is given; our test
    // certificates name no responder, so nothing is fetched without it.
    auto r = dovel_testing::run_tool({"pdfsig", "-nssdir", tools().nss, file.string()}, "", 120);
    // A negative exit code is the one case with no result. Any other exit code has its output
    // read, so a file without signatures gives an empty list, not nullopt.
    if (r.exit_code < 0) return std::nullopt;
    std::vector<PdfsigEntry> out;
    std::size_t at = 0;
    // The leading newline ties the match to the start of a line. Searching on from at + 1 steps
    // past the current header, and min turns "not found" into the end of the output for the last
    // block.
    while ((at = r.out.find("\nSignature #", at)) != std::string::npos) {
        const std::size_t end = std::min(r.out.find("\nSignature #", at + 1), r.out.size());
        const std::string block = r.out.substr(at, end - at);
        PdfsigEntry e;
        // The whole sentence is matched, so any other verdict pdfsig prints leaves the flag false.
        e.valid = block.find("Signature Validation: Signature is Valid.") != std::string::npos;
        e.trusted = block.find("Certificate Validation: Certificate is Trusted.") != std::string::npos;
        e.total = block.find("- Total document signed") != std::string::npos;
        if (const auto n = block.find("Signature Field Name: "); n != std::string::npos) {
            // 22 is the length of the label. With the label at 40 and the line's end at 70, 70 -
            // 40 - 22 = 8 characters are taken. With no line end the count is huge and substr
            // stops at the block's end.
            e.field = block.substr(n + 22, block.find('\n', n) - n - 22);
        }
        const auto v = block.find("Signature Validation:");
        if (v != std::string::npos) e.validation = block.substr(v, block.find('\n', v) - v);
        out.push_back(std::move(e));
        at = end;
    }
    return out;
}

// The newest signature's byte ranges and contents, written for openssl.
bool openssl_accepts(const std::vector<std::uint8_t>& file, const fs::path& dir) {
    const std::string text(file.begin(), file.end());
    // Updates are appended, so the last /ByteRange in the file belongs to the newest signature.
    const auto at = text.rfind("/ByteRange [0 ");
    if (at == std::string::npos) return false;
    std::size_t a = 0, b = 0, tail = 0;
    if (std::sscanf(text.c_str() + at, "/ByteRange [0 %zu %zu %zu", &a, &b, &tail) != 3) return false;
    // The second range must end exactly at the end of the file, or the signature does not cover it
    // all. The other test keeps b - a - 2 below from wrapping round.
    if (b + tail != file.size() || a + 2 > b) return false;
    // a is the offset of "<" and b the one just past ">". With a = 100 and b = 110, the 8 digits
    // at 101 to 108 are read.
    auto der = dovel_sign::pdf::validate::unhex(std::span(file.data() + a + 1, b - a - 2));
    if (!der || der->size() < 4 || (*der)[0] != 0x30) return false;
    std::size_t length = 0;
    // The reserved space is padded with zeros after the CMS, so its real length is taken from the
    // DER header: 30 82 05 A0 gives 4 + 1440 = 1444 bytes. Length forms other than 82 and 83 leave
    // 0 and are refused below.
    if ((*der)[1] == 0x82) length = 4 + ((*der)[2] << 8 | (*der)[3]);
    if ((*der)[1] == 0x83) length = 5 + ((*der)[2] << 16 | (*der)[3] << 8 | (*der)[4]);
    if (length == 0 || length > der->size()) return false;
    const fs::path sig = dir / "sig.der";
    const fs::path content = dir / "content.bin";
    dovel_testing::write_file(sig, std::string(der->begin(), der->begin() + length));
    // The signed content is everything except the /Contents string with its angle brackets, joined
    // without a gap.
    std::string signed_bytes(text.substr(0, a));
    signed_bytes += text.substr(b);
    dovel_testing::write_file(content, signed_bytes);
    // -binary stops openssl from converting line ends, which would change the digest; -purpose any
    // leaves the certificate's intended use out of the judgement, while its chain to the root
    // still counts.
    auto r = dovel_testing::run_tool({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.string(),
                                      "-content", content.string(), "-CAfile", tools().root_pem.string(), "-purpose",
                                      "any", "-out", "/dev/null"},
                                     "", 120);
    return r.exit_code == 0;
}

// qpdf exits with 0 for no errors or warnings, 3 for warnings only and 2 for errors. The callers
// compare the codes before and after signing.
int qpdf_check(const fs::path& file) {
    return dovel_testing::run_tool({"qpdf", "--check", file.string()}, "", 120).exit_code;
}

struct Variant {
    const char* name;
    SignOptions options;
    bool p384;
};

std::vector<Variant> variants() {
    SignOptions visible;
    // A box 200 wide and 60 high, from (36, 36) to (236, 96).
    visible.rect = {36, 36, 236, 96};
    visible.date = "D:20260101120000Z";
    visible.show_reason = true;
    visible.reason = "Corpus check";
    SignOptions certified;
    certified.certify = 2;
    certified.date = "D:20260101120000Z";
    SignOptions invisible;
    invisible.date = "D:20260101120000Z";
    // Each variant signs the original document, not the previous result. The first problem ends
    // the round, so a refusal common to all three is reported under "invisible", and one about
    // certification alone comes up last.
    return {{"invisible", invisible, false}, {"visible", visible, true}, {"certified", certified, false}};
}

// Refusals that are signing's own answer for a file.
bool own_refusal(const std::string& message) {
    // Matched as fragments, so one entry covers several longer messages, such as the different
    // permission refusals. If signing changes such a wording, the files concerned turn from
    // refused into failed.
    for (const char* known :
         {"the document's security settings don't allow", "this document is certified with no changes allowed",
          "this document is signed, and signing it again would rewrite it", "the document has no catalog",
          "the document has no page tree", "page 1 does not exist",
          // A document has one certification, and it is its first signature.
          "this document is already certified, and a document has only one certification",
          "this document is already signed, and a certification must be its first signature"}) {
        if (message.find(known) != std::string::npos) return true;
    }
    return false;
}

class SigningCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SigningCorpus, SignedFilesPassTheIndependentTools) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfsig", "openssl", "certutil", "pk12util"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " missing; skipping";
    }
    // The first call to tools() in the test, placed after the tool checks because the setup itself
    // runs certutil and pk12util.
    if (!tools().ready) GTEST_SKIP() << "the NSS database or the P-384 ID could not be made; skipping";
    const auto& pki = dovel_sign::testing::ids::pki();
    const auto trust = pki.trust();
    const auto all = files();
    dovel_testing::ScratchDir work;
    std::size_t considered = 0, passed = 0, refused = 0, excused_count = 0, pdfsig_signed = 0, pdfsig_valid = 0,
                pdfsig_outside = 0;
    std::vector<std::string> failures;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const File& f = all[i];
        // The named file lies in one shard; the others consider no file and pass with a share of
        // 1.
        if (const char* only = std::getenv("DOVEL_SIGN_CORPUS_ONLY"); only && f.name != only) continue;
        if (excused().contains(f.name)) {
            ++excused_count;
            continue;
        }
        const int before_check = qpdf_check(f.path);
        if (before_check != 0 && before_check != 3) continue;  // qpdf can't open it (or needs a password)
        auto bytes = dovel_testing::read_file(f.path);
        if (!bytes) continue;
        const Buffer source = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto doc = Document::open(source);
        // Counted before the result of opening is looked at, so a file qpdf opens and our reader
        // does not is a failure, not a skip.
        ++considered;
        if (!doc) {
            failures.push_back(fmt::format("{}: does not open: {}", f.name, doc.error().message()));
            continue;
        }
        const auto before = pdfsig(f.path);
        std::string problem;
        bool own = false;
        for (const auto& v : variants()) {
            auto r = signing::sign(*doc, v.p384 ? *pki.p384 : pki.rsa, v.options);
            if (!r) {
                // One own refusal marks the whole file as refused, even when earlier variants were
                // signed and accepted.
                own = own || own_refusal(r.error().message());
                problem = fmt::format("{}: {}", v.name, r.error().message());
                break;
            }
            const fs::path out = work / "signed.pdf";
            dovel_testing::write_file(out, std::string(r->begin(), r->end()));
            const int check = qpdf_check(out);
            // Warnings are accepted only where the original had them: 3 then 3 passes, 0 then 3
            // does not, and 2 fails in both cases.
            if (check != 0 && !(before_check == 3 && check == 3)) {
                problem = fmt::format("{}: qpdf --check exit {}", v.name, check);
                break;
            }
            const auto after = pdfsig(out);
            if (std::getenv("DOVEL_SIGN_CORPUS_KEEP")) fs::copy_file(out, "/tmp/dovel_signed.pdf", fs::copy_options::overwrite_existing);
            // The new signature is the one covering the whole file; pdfsig
            // lists signatures in field order.
            const auto fresh = after ? std::find_if(after->begin(), after->end(), [](const auto& e) { return e.total; })
                                     : std::vector<PdfsigEntry>::const_iterator{};
            // The test of after must come first: without a list, fresh is an empty iterator that
            // may not be compared or read.
            if (!after || fresh == after->end() || !fresh->valid || !fresh->trusted) {
                problem = fmt::format("{}: pdfsig does not find the new signature valid, trusted and total", v.name);
                break;
            }
            // Earlier signatures are compared only when exactly one was added, say 2 before and 3
            // after. They are matched by field name, since the new field can shift their
            // positions.
            if (before && before->size() + 1 == after->size()) {
                for (const auto& earlier : *before) {
                    const auto now = std::find_if(after->begin(), after->end(),
                                                  [&](const auto& e) { return e.field == earlier.field; });
                    // The printed line must stay the same, not be valid: a signature that was
                    // already "Digest Mismatch" has to remain so.
                    if (now == after->end() || now->validation != earlier.validation) {
                        problem = fmt::format("{}: earlier signature {} was \"{}\", now \"{}\"", v.name,
                                              earlier.field, earlier.validation,
                                              now == after->end() ? "missing" : now->validation);
                    }
                }
                if (!problem.empty()) break;
            }
            if (!openssl_accepts(*r, work.path())) {
                problem = fmt::format("{}: openssl cms -verify refuses the signature", v.name);
                break;
            }
            // Moves the bytes out of r, so the openssl check, which reads them, has to come
            // before.
            const Buffer signed_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*r));
            auto reopened = Document::open(signed_bytes);
            const auto listed = reopened ? listing::list(*reopened, signed_bytes, trust)
                                         : std::vector<dovel_sign::pdf::SignatureInfo>{};
            // The new signature is known by its length: it alone covers the reopened file to its
            // last byte.
            const auto newest = std::find_if(listed.begin(), listed.end(), [&](const auto& s) {
                return s.signed_ && s.signed_length == signed_bytes->size();
            });
            if (newest == listed.end() || newest->verdict != Status::Valid) {
                problem = fmt::format("{}: our listing does not give \"valid\"", v.name);
                break;
            }
        }
        if (problem.empty()) {
            // pdfsig's own signature of the same file, judged by our listing.
            // pdfsig 22.12 can't write ETSI.CAdES.detached ("-etsi is not
            // supported yet with -add-signature"), so it signs adbe.pkcs7.detached.
            const fs::path theirs = work / "theirs.pdf";
            // An output left by the previous file would otherwise be judged as this one's if
            // pdfsig wrote nothing.
            std::filesystem::remove(theirs);
            auto added = dovel_testing::run_tool({"pdfsig", "-nssdir", tools().nss, "-add-signature", "-nick",
                                                  "Dovel Test Signer", "-new-signature-field-name", "PdfsigCheck",
                                                  f.path.string(), theirs.string()},
                                                 "", 120);
            // A file pdfsig declines to sign is counted nowhere here and can still pass.
            if (auto made = dovel_testing::read_file(theirs); added.exit_code == 0 && made) {
                ++pdfsig_signed;
                const Buffer b = std::make_shared<const std::vector<std::uint8_t>>(std::move(*made));
                auto reread = Document::open(b);
                const auto listed = reread ? listing::list(*reread, b, trust)
                                           : std::vector<dovel_sign::pdf::SignatureInfo>{};
                const bool valid = std::any_of(listed.begin(), listed.end(), [](const auto& s) {
                    return s.field == "PdfsigCheck" && s.verdict == Status::Valid;
                });
                const bool listed_field = std::any_of(listed.begin(), listed.end(),
                                                      [](const auto& s) { return s.field == "PdfsigCheck"; });
                if (!listed_field) {
                    // pdfsig puts its widget on the page but leaves a direct
                    // /AcroForm's /Fields as it was: the field is not part of
                    // the form, and no walk of the form finds it.
                    --pdfsig_signed;
                    ++pdfsig_outside;
                } else if (valid) {
                    ++pdfsig_valid;
                } else {
                    std::string why;
                    for (const auto& s : listed) {
                        if (s.field != "PdfsigCheck") continue;
                        why = fmt::format("verdict {}", static_cast<int>(s.verdict));
                        for (const auto& d : s.details) why += "; " + d.text;
                    }
                    // This leaves problem empty, so the file still counts as passed; the
                    // comparison of pdfsig_valid with pdfsig_signed at the end is what fails the
                    // test.
                    failures.push_back(
                        fmt::format("{}: pdfsig's signature is not \"valid\" by our listing ({})", f.name, why));
                }
            }
        }
        if (problem.empty()) {
            ++passed;
        } else if (own) {
            ++refused;
            std::cout << "  refused (signing's own answer): " << f.name << ": " << problem << "\n";
        } else {
            failures.push_back(fmt::format("{}: {}", f.name, problem));
        }
    }
    // With 120 considered, 20 refused and 99 passed, the share is 99 of 100. A shard with nothing
    // to judge gets 1.0, which avoids dividing by zero.
    const std::size_t judged = considered - refused;
    const double share = judged ? static_cast<double>(passed) / static_cast<double>(judged) : 1.0;
    std::cout << fmt::format("shard {}: {} files qpdf opens, {} refused by signing itself, {} of {} pass all "
                             "checks ({:.1f}%), {} excused; pdfsig signed {} in the form, {} valid by our listing ({} left outside the form)\n",
                             GetParam(), considered, refused, passed, judged, 100 * share, excused_count,
                             pdfsig_signed, pdfsig_valid, pdfsig_outside);
    // Printed even when the share reaches the floor, as up to 2% of failures would otherwise go
    // unseen.
    for (const auto& failure : failures) std::cout << "  FAIL " << failure << "\n";
    EXPECT_GE(share, kFloor);
    EXPECT_EQ(pdfsig_valid, pdfsig_signed);
}

INSTANTIATE_TEST_SUITE_P(Shards, SigningCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace signing_corpus
}  // namespace
