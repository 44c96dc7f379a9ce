// Font metrics of real files against MuPDF: for every glyph `mutool trace`
// reports on the pages of the font, text and CJK corpus folders, some code of
// our Metrics of that font must stand for the same text with the same
// advance (within 0.001). Type 3 and vertical fonts are left out.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "cos/document/document.h"
#include "fonts/pdf/metrics.h"
#include "testing/corpus.h"

namespace dovel_fonts::pdf {
namespace {

// "ABCDEF+Name" becomes "Name". Only the length and the plus sign are tested, not the six
// characters before it. Names from the PDF and from the trace both pass through here, so they can
// be matched as map keys.
std::string strip_subset(std::string name) {
    if (name.size() > 7 && name[6] == '+') return name.substr(7);
    return name;
}

// Every (text, width) a font's codes give.
using Pairs = std::map<std::string, std::vector<double>>;

// Tries every code, 65536 for a composite font and 256 for a simple one, and skips those without
// text. Several codes may stand for the same text with different widths, so each text keeps a
// list.
Pairs pairs_of(const Metrics& m) {
    Pairs out;
    const std::uint32_t end = m.composite ? 0x10000 : 0x100;
    for (std::uint32_t code = 0; code < end; ++code) {
        auto t = m.unicode.text(code);
        if (!t || t->empty()) continue;
        out[*t].push_back(m.width(code));
    }
    return out;
}

// `no_text` glyphs are not part of `glyphs`, while `builtin` ones are, and `matched` includes
// `builtin_matched`. The final test relies on this when it subtracts.
struct FileResult {
    std::size_t glyphs = 0, matched = 0, no_text = 0, builtin = 0, builtin_matched = 0;
    std::map<std::string, std::size_t> misses;  // by font
};

std::string xml_unescape(std::string s) {
    // The ampersand comes last so that nothing is unescaped twice: "&amp;lt;" must become "&lt;"
    // and not "<".
    const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                        {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [e, r] : ents)
        for (std::size_t p = 0; (p = s.find(e, p)) != std::string::npos; p += std::strlen(r)) s.replace(p, std::strlen(e), r);
    return s;
}

// Collects the text and width pairs of the document's fonts first, then reads the trace line by
// line and looks each glyph up by font name. Returns nullopt when the file cannot be read or
// opened or when mutool fails, and the caller then leaves the file out of its counts.
std::optional<FileResult> check_file(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    // A name can stand for several font dictionaries, for example subsets of one face, so each
    // name keeps a list.
    std::map<std::string, std::vector<Pairs>> fonts;
    std::set<std::string> skipped;  // Type 3 and vertical fonts
    std::set<std::string> builtin;  // text only through a program's built-in encoding
    auto walk = dovel_cos::document::scan_objects(*doc);
    while (auto item = walk.next()) {
        const Dict* d = item->object ? item->object->as_dict() : nullptr;
        if (!d || !d->get("Type") || !d->get("Type")->is_name("Font") || !d->get("Subtype")) continue;
        // These are the descendants of Type 0 fonts, whose metrics are taken through the parent
        // dictionary.
        if (d->get("Subtype")->is_name("CIDFontType0") || d->get("Subtype")->is_name("CIDFontType2")) continue;
        std::string name;
        if (auto n = d->name("BaseFont")) name = strip_subset(std::string(*n));
        auto enc = d->name("Encoding");
        if (d->get("Subtype")->is_name("Type3") || (enc && enc->ends_with("-V"))) {
            // Skipping goes by name, so a horizontal font that shares its name with a skipped one
            // is left out too.
            skipped.insert(name);
            continue;
        }
        fonts[name].push_back(pairs_of(Metrics::from_dict(*doc, *d)));
        // A simple font without /Encoding or /ToUnicode whose codes mean what
        // its Type 1 program (never read here) or a symbolic standard face
        // says: MuPDF reads the program's own encoding.
        if (!d->get("Subtype")->is_name("Type0") && !d->get("Encoding") && !d->get("ToUnicode")) {
            bool type1_program = false;
            if (auto fd = dict(*doc, d->get("FontDescriptor")))
                type1_program = fd->get("FontFile") || fd->get("FontFile3");
            auto std = Std14::recognise(name);
            bool symbolic = std && (std->face == Std14(Std14::Symbol) || std->face == Std14(Std14::ZapfDingbats));
            // Such fonts are still compared, but counted apart so that they do not weigh on the
            // pass mark.
            if (type1_program || symbolic) builtin.insert(name);
        }
    }
    auto run = dovel_testing::run_tool({"mutool", "trace", path.string()}, "", 120);
    if (run.exit_code != 0) return std::nullopt;
    static const std::regex span_re(R"re(<span font="([^"]*)" wmode="(\d))re");
    static const std::regex g_re(R"re(<g unicode="([^"]*)" glyph="[^"]*" x="[^"]*" y="[^"]*" adv="([^"]*)")re");
    FileResult r;
    std::string font;
    bool vertical = false;
    std::size_t pos = 0;
    const std::string& out = run.out;
    while (pos < out.size()) {
        std::size_t eol = out.find('\n', pos);
        if (eol == std::string::npos) eol = out.size();
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        std::smatch m;
        // A span line sets the font and writing mode for the glyph lines that follow it, up to the
        // next span.
        if (std::regex_search(line, m, span_re)) {
            font = strip_subset(xml_unescape(m[1]));
            vertical = m[2] == "1";
            continue;
        }
        if (line.find("<g ") == std::string::npos || !std::regex_search(line, m, g_re)) continue;
        // Glyphs of fonts that the object scan did not find under this name are passed over and
        // not counted as misses.
        if (vertical || skipped.contains(font) || !fonts.contains(font)) continue;
        std::string text = xml_unescape(m[1]);
        // MuPDF knows no text for the glyph: nothing to compare.
        if (text == "\uFFFD" || text.empty()) {
            ++r.no_text;
            continue;
        }
        double adv = std::stod(m[2].str().empty() ? "0" : m[2].str());
        ++r.glyphs;
        bool ok = false;
        for (const Pairs& p : fonts[font]) {
            auto it = p.find(text);
            if (it == p.end()) continue;
            // One agreeing width among all codes and all fonts of the name is enough, because the
            // trace does not say which code was shown. The extra 1e-9 absorbs floating-point error
            // at the edge of the tolerance.
            for (double w : it->second) ok = ok || std::fabs(w - adv) <= 0.001 + 1e-9;  // MuPDF prints three decimals
        }
        if (builtin.contains(font)) {
            ++r.builtin;
            r.builtin_matched += ok;
        }
        // The miss is counted whether or not debugging is on, because the increment is evaluated
        // first. Only the first three misses of a font are printed.
        if (ok) ++r.matched;
        else if (++r.misses[font] <= 3 && std::getenv("DOVEL_FONTS_DEBUG")) {
            std::string ours;
            for (const Pairs& p : fonts[font])
                if (auto it = p.find(text); it != p.end())
                    for (double w : it->second) ours += fmt::format(" {}", w);
            std::fprintf(stderr, "%s %s: '%s' adv %g, ours:%s\n", path.filename().c_str(), font.c_str(), text.c_str(),
                         adv, ours.c_str());
        }
    }
    return r;
}

// Adds up the results of the files in four corpus folders and prints them before judging, so the
// figures show on a passing run too.
TEST(FontsCorpus, MetricsAgreeWithMutoolTrace) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool not found; skipping";
    std::size_t glyphs = 0, matched = 0, files = 0, no_text = 0, builtin = 0, builtin_matched = 0;
    std::string report;
    for (const char* category : {"fonts", "text", "basic", "text-rtl-cjk"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            auto r = check_file(path);
            if (!r) continue;
            ++files;
            glyphs += r->glyphs;
            matched += r->matched;
            no_text += r->no_text;
            builtin += r->builtin;
            builtin_matched += r->builtin_matched;
            for (auto& [font, n] : r->misses)
                report += fmt::format("  {}: {} {} glyphs\n", path.filename().string(), font, n);
        }
    }
    std::printf("mutool trace: %zu of %zu glyphs agree in %zu files (%zu glyphs without text in MuPDF left out)\n%s",
                matched, glyphs, files, no_text, report.c_str());
    std::printf("of these, %zu glyphs (%zu agreeing) are of fonts whose text comes from a Type 1 program's or a\n"
                "symbolic face's built-in encoding, which font reading does not read\n",
                builtin, builtin_matched);
    // Without a single compared glyph the ratio below would hold trivially, so that case has to
    // fail.
    ASSERT_GT(glyphs, 0u);
    const double others = static_cast<double>(glyphs - builtin);
    // Fonts with built-in encodings are taken out of both sides. With 1000 glyphs, 200 of them
    // built-in, at least 792 of the other 800 must agree.
    EXPECT_GE(static_cast<double>(matched - builtin_matched), 0.99 * others) << report;
}

}  // namespace
}  // namespace dovel_fonts::pdf
