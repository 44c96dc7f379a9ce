// Every corpus file that opens, converted to PDF/A-2b and to PDF/A-3b and
// saved in full, then each saved file read by tools that are not ours, one
// reading per kind of break the single-rule fixtures make:
// - pdffonts: a font it lists as not embedded (Type 3 aside) needs our
//   6.2.11.4 finding, and our finding needs such a font;
// - the PDF/A output intent's profile header, read here byte by byte: a
//   broken one needs our 6.2.3 profile finding, and the other way round;
// - pdfinfo -meta: the pdfaid part and conformance of the level; and, with
//   pdfinfo's Title and Author, an Info title without dc:title or an author
//   without dc:creator needs our 6.6.3 finding;
// - qpdf --check: the saved file has no errors.
// A file our verification calls compliant while one of these readings finds
// a break is a false "compliant"; there must be none. Every file whose
// verdict on a reading differs from ours is listed below with its cause.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "preflight/colour.h"
#include "preflight/convert.h"
#include "preflight/corpus_files.h"
#include "preflight/held.h"
#include "preflight/verify.h"
#include "testing/corpus.h"
#include "testing/pdffonts.h"
#include "testing/qpdf_objects.h"

namespace dovel_preflight::readings_corpus {
namespace {

using dovel_cos::document::Document;

constexpr std::size_t kShards = 8;

// Files whose verdict on a reading differs from ours, with the cause:
// "file at level: reading" → cause.
const std::map<std::string, std::string>& known_differences() {
    static const std::string zapf_off =
        "ZapfDingbats, not embedded, is named only in the resources of check-box appearances of the state not "
        "shown; pdffonts reads the shown appearance alone";
    static const std::string type3_glyphs =
        "Helvetica, not embedded, is named in the resources of a Type 3 font's glyph procedures; pdffonts lists the "
        "Type 3 font and not the fonts its glyphs draw with";
    static const std::map<std::string, std::string> known = {
        {"damaged/pdfjs_issue5954.pdf: pdffonts",
         "pdffonts lists no font of this damaged file at all; its page's /Font resources name Times-Roman without a "
         "font program"},
        {"fonts/pdfjs_ContentStreamCycleType3insideType3.pdf: pdffonts", type3_glyphs},
        {"fonts/pdfjs_ContentStreamNoCycleType3insideType3.pdf: pdffonts", type3_glyphs},
        {"forms-xfa/pdflib_with_xfa_fields.pdf: pdffonts", zapf_off},
        {"basic/pdfjs_issue14023.pdf: pdffonts", zapf_off},
        {"signatures/pdfcpu_adbe-pkcs7-detached-usageRights.pdf: pdffonts", zapf_off},
        {"annotations/pdfjs_freetext_no_appearance.pdf: pdffonts",
         "the FreeText annotation has no appearance stream (our 6.3.3 finding); pdffonts lists the Helvetica poppler "
         "makes to draw one, which no object of the file holds"},
        {"text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf: pdffonts",
         "its unembedded fonts show only the invisible text (rendering mode 3) of the recognised words, which needs "
         "no font program; pdffonts lists every font the pages name"},
        {"forms-acro/qpdf_dr-with-indirect-item.pdf: pdffonts",
         "the /Font resources' only entry is an empty dictionary (no /Type, /Subtype or /BaseFont), which pdffonts "
         "lists as a font of unknown type"},
    };
    return known;
}

using corpus_files::File;

// ---- the readings ----

// Whether pdffonts lists a font that is not embedded (Type 3 fonts need no
// program); none when pdffonts can't read the file.
std::optional<bool> pdffonts_lists_unembedded(const std::filesystem::path& file) {
    const auto fonts = dovel_testing::pdffonts_unembedded(file);
    if (!fonts) return std::nullopt;
    return !fonts->empty();
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// Whether the PDF/A output intent's profile is broken, read from its bytes
// here: the header, 'acsp', a size the data holds, version 2 to 4, class prtr
// or mntr, colour space GRAY, RGB or CMYK (the intents PDF/A files carry)
// agreeing with /N. None without a PDF/A output intent.
std::optional<bool> intent_profile_broken(const Document& doc) {
    const SharedObject dest = pdfa_intent_destination(doc);
    if (!dest) return std::nullopt;
    const auto* s = dest->as_stream();
    if (s == nullptr) return true;
    const auto bytes = s->decoded_within(kMaxProfileBytes);
    if (!bytes) return true;
    const auto& b = *bytes;
    if (b.size() < 132 || std::string(b.begin() + 36, b.begin() + 40) != "acsp") return true;
    if (be32(b, 0) > b.size() || b[8] < 2 || b[8] > 4) return true;
    const std::string cls(b.begin() + 12, b.begin() + 16), space(b.begin() + 16, b.begin() + 20);
    if (cls != "prtr" && cls != "mntr") return true;
    const int n = space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
    if (n == 0) return std::nullopt;  // another colour space: not judged here
    if (const auto* v = s->dict.get("N"))
        if (const auto i = doc.resolve(*v)->as_int(); i && *i != n) return true;
    return false;
}

struct Meta {
    bool identified = false;
    bool title_missing = false;   // pdfinfo has a Title, the metadata no dc:title
    bool author_missing = false;  // pdfinfo has an Author, the metadata no dc:creator
};

std::optional<Meta> pdfinfo_meta(const std::filesystem::path& file, Level level) {
    const auto meta = dovel_testing::run_tool({"pdfinfo", "-meta", file.string()});
    const auto info = dovel_testing::run_tool({"pdfinfo", file.string()});
    if (meta.exit_code != 0 || info.exit_code != 0) return std::nullopt;
    Meta m;
    const std::string part = std::to_string(level.part());
    const std::regex part_re("pdfaid:part(>\\s*|=[\"'])" + part + "\\s*[<\"']");
    const std::regex conf_re("pdfaid:conformance(>\\s*|=[\"'])[bB]\\s*[<\"']");
    m.identified = std::regex_search(meta.out, part_re) && std::regex_search(meta.out, conf_re);
    auto has_line = [&](const char* key) {
        std::istringstream in(info.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with(key)) continue;
            return line.find_first_not_of(' ', std::strlen(key)) != std::string::npos;
        }
        return false;
    };
    m.title_missing = has_line("Title:") && meta.out.find("dc:title") == std::string::npos;
    m.author_missing = has_line("Author:") && meta.out.find("dc:creator") == std::string::npos;
    return m;
}

bool has_template(const std::vector<Issue>& issues, Finding f) {
    for (const auto& i : issues)
        if (i.template_ == entry(f).template_) return true;
    return false;
}

bool has_clause(const std::vector<Issue>& issues, std::string_view clause) {
    for (const auto& i : issues)
        if (i.clause == clause) return true;
    return false;
}

struct Tally {
    std::size_t files = 0, opened = 0, saved = 0, qpdf_checked = 0, qpdf_clean = 0, qpdf_warned = 0;
    std::size_t compliant = 0, false_compliant = 0, explained = 0;
    std::size_t fonts = 0, fonts_agree = 0, profiles = 0, profiles_agree = 0, meta = 0, meta_agree = 0;
    std::vector<std::string> failures, notes;
};

void check_level(const File& f, const Document& doc, Level level, int qpdf_before, const dovel_testing::TempDir& dir,
                 Tally& t) {
    Document copy = doc;
    auto report = convert(copy, level);
    const std::string tag = fmt::format("{} at {}", f.name, level.text());
    if (!report) {
        t.notes.push_back(fmt::format("{}: refused: {}", tag, report.error().message()));
        return;
    }
    auto saved = dovel_cos::writer::write_full(copy, {});
    if (!saved) {
        t.notes.push_back(fmt::format("{}: not saved: {}", tag, saved.error().message()));
        return;
    }
    ++t.saved;
    const auto path = dir / fmt::format("{}.pdf", level.part());
    ASSERT_TRUE(dovel_testing::write_file(path, saved->data(), saved->size()));
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    if (!reopened) {
        t.failures.push_back(fmt::format("{}: the saved file does not open", tag));
        return;
    }
    const auto issues = verify(*reopened, level);
    const bool compliant = issues.empty();
    if (compliant) ++t.compliant;
    bool broken = false;  // by some reading
    auto differs = [&](const std::string& reading, bool ours, bool theirs, std::string_view clause = {}) {
        if (ours == theirs) {
            broken = broken || theirs;
            return true;
        }
        const std::string key = fmt::format("{}: {}", f.name, reading);
        std::string found;
        for (const auto& i : issues)
            if (i.clause == clause) found += " [" + i.message + "]";
        if (const auto it = known_differences().find(key); it != known_differences().end()) {
            t.notes.push_back(fmt::format("{} at {} (ours {}, theirs {}): {}", key, level.text(), ours, theirs,
                                          it->second));
            ++t.explained;
        } else {
            broken = broken || theirs;
            t.failures.push_back(fmt::format("{} at {}: ours {}, theirs {}{}", key, level.text(), ours, theirs, found));
        }
        return false;
    };
    // Saves of files qpdf already finds errors in are not counted; a file
    // it warns about may keep its warnings (damaged content is carried as
    // it is), but no save may have errors.
    if (qpdf_before != 2) {
        ++t.qpdf_checked;
        const auto q = dovel_testing::run_tool({"qpdf", "--check", path.string()});
        if (q.exit_code == 0 || (q.exit_code == 3 && qpdf_before == 3))
            ++t.qpdf_clean;
        else
            t.failures.push_back(fmt::format("{}: qpdf --check exit {}: {}", tag, q.exit_code, q.err.substr(0, 200)));
        if (q.exit_code == 3 && qpdf_before == 3) ++t.qpdf_warned;
    }
    if (const auto unembedded = pdffonts_lists_unembedded(path)) {
        ++t.fonts;
        if (differs("pdffonts", has_clause(issues, "6.2.11.4"), *unembedded, "6.2.11.4")) ++t.fonts_agree;
    }
    if (const auto profile = intent_profile_broken(*reopened)) {
        ++t.profiles;
        if (differs("intent profile", has_template(issues, Finding::BrokenIntentProfile), *profile)) ++t.profiles_agree;
    }
    if (const auto meta = pdfinfo_meta(path, level)) {
        ++t.meta;
        const bool a = differs("pdfinfo -meta identification", has_template(issues, Finding::NotIdentified),
                               !meta->identified);
        const bool b = differs("pdfinfo Title", has_template(issues, Finding::TitleNotInMetadata), meta->title_missing);
        const bool c =
            differs("pdfinfo Author", has_template(issues, Finding::AuthorNotInMetadata), meta->author_missing);
        if (a && b && c) ++t.meta_agree;
    }
    if (compliant && broken) {
        ++t.false_compliant;
        t.failures.push_back(fmt::format("{}: compliant, but an independent reading finds a break", tag));
    }
}

class ReadingsCorpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReadingsCorpus, ConvertedFilesAgreeWithIndependentReadings) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfinfo", "pdffonts"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed; skipping";
    const auto all = corpus_files::files();
    Tally t;
    for (std::size_t i = GetParam(); i < all.size(); i += kShards) {
        const File& f = all[i];
        ++t.files;
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        ++t.opened;
        const int qpdf_before = corpus_files::qpdf_before(f);
        dovel_testing::TempDir dir;
        check_level(f, *doc, Level::A2b, qpdf_before, dir, t);
        check_level(f, *doc, Level::A3b, qpdf_before, dir, t);
    }
    std::cout << fmt::format(
        "shard {}: {} files, {} opened, {} saved; qpdf --check without errors {}/{} ({} keeping the input's warnings); compliant {}, false compliant {}; "
        "pdffonts {}/{}; intent profile {}/{}; pdfinfo -meta {}/{}; {} differences listed with their causes\n",
        GetParam(), t.files, t.opened, t.saved, t.qpdf_clean, t.qpdf_checked, t.qpdf_warned, t.compliant, t.false_compliant, t.fonts_agree,
        t.fonts, t.profiles_agree, t.profiles, t.meta_agree, t.meta, t.explained);
    for (const auto& n : t.notes) std::cout << "  note: " << n << "\n";
    for (const auto& f : t.failures) ADD_FAILURE() << f;
    EXPECT_EQ(t.false_compliant, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, ReadingsCorpus, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace dovel_preflight::readings_corpus
