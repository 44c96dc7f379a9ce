// Our codes against mutool trace: the text of the basic, fonts and text
// corpus folders (pages 1-3) is walked (Tf, q/Q, forms through Do); for each
// code shown in a simple font other than Type 3, our advance (for Type 1
// fonts and standard faces also the glyph name and, without /ToUnicode, the
// name's Unicode) is compared with mutool's <g> of the same font, glyph by
// glyph in page order. At least 99% must agree; mismatches are listed by font.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <map>

#include "lurra/interpret/font/glyph_names.h"
#include "lurra/interpret/font/standard_font.h"
#include "lurra/interpret/font/true_type.h"
#include "lurra/interpret/font/type1.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::font {
namespace font_trace_test {
namespace {

using namespace lurra_syntax::object;
using Buf = std::vector<std::uint8_t>;

constexpr std::size_t kPages = 3;
// The page at depth 0 may lead down through eight levels of forms; a form that draws itself stops
// there.
constexpr int kFormDepth = 8;
constexpr std::uint64_t kDecodeLimit = 67'108'864;

// What our code gives for one shown byte. An empty field means there is nothing to compare: a
// missing name or Unicode is passed over, while a missing advance leaves only the program's
// advance to match.
struct Shown {
    std::optional<float> adv;          // thousandths
    std::optional<std::string> name;   // Type 1 and standard faces
    std::optional<char32_t> unicode;   // from the name, when no /ToUnicode
    std::optional<char32_t> first;     // the first character of the name's text
    std::optional<float> program_adv;  // the program's own advance
};

// What we know of one font dictionary.
struct FontView {
    // Stays false on each early return of view_of, where show is empty; it must be tested before
    // show is called.
    bool simple = false;
    std::string base;
    std::function<Shown(std::uint8_t)> show;
};

// Picks the glyph source by what the dictionary offers: for Type1 and MMType1 FontFile, then
// FontFile3, then a standard or fallback face; for TrueType the widths, plus FontFile2 when it
// loads. What show needs is captured by value or shared pointer, because view_of has returned by
// the time the text is walked.
FontView view_of(const Dict& d) {
    FontView v;
    auto base = d.get<Name>("BaseFont");
    auto sub = d.get<Name>("Subtype");
    if (!base || !sub) return v;
    v.base = std::string(base->as_str());
    const bool type1 = sub->is("Type1") || sub->is("MMType1");
    if (!type1 && !sub->is("TrueType")) return v;
    auto desc = d.get<Dict>("FontDescriptor");
    const Dict* dp = desc ? &*desc : nullptr;
    auto widths = std::make_shared<true_type::Widths>(true_type::read_widths(d, dp));
    const bool to_unicode = d.contains_key("ToUnicode");
    std::function<std::optional<std::string>(std::uint8_t)> name_of;
    std::optional<StandardFont> standard;
    if (auto sel = standard_font::select_standard_font(d, dp)) standard = sel->face;
    std::shared_ptr<standard_font::StandardKind> std_kind;
    if (type1) {
        type1::KindFields f{true_type::read_encoding(d), *widths, standard};
        // Gives null for a missing descriptor, a missing stream and a failed decode alike, so each
        // of these moves on to the next source.
        auto program = [&](const char* key) -> std::shared_ptr<const Buf> {
            if (!desc) return nullptr;
            auto s = desc->get<Stream>(key);
            if (!s) return nullptr;
            auto data = s->decoded_within(kDecodeLimit);
            if (!data) return nullptr;
            auto b = data->bytes();
            return std::make_shared<const Buf>(b.begin(), b.end());
        };
        if (auto p = program("FontFile")) {
            auto blob = Type1FontBlob::make(p);
            // A program that is present but cannot be loaded leaves the font non-simple; no other
            // source is tried.
            if (!blob) return v;
            auto k = std::make_shared<type1::Type1Kind>(f, *blob);
            name_of = [k](std::uint8_t c) { return k->code_to_ps_name(c); };
            v.show = [k, name_of, to_unicode, blob](std::uint8_t c) {
                Shown s{k->glyph_width(c), name_of(c), {}, {}, {}};
                // The name leads to the glyph in the program, so a code without a name, or with a
                // name the program lacks, has no program advance.
                if (s.name)
                    if (auto g = blob->glyph_index_by_name(*s.name)) s.program_adv = blob->advance(*g);
                if (!to_unicode && s.name) {
                    s.unicode = glyph_name_to_unicode(*s.name);
                    if (auto t = glyph_name_to_text(*s.name)) s.first = (*t)[0];
                }
                return s;
            };
        } else if (auto p3 = program("FontFile3")) {
            auto blob = CffFontBlob::make(p3);
            if (!blob) return v;
            auto k = std::make_shared<type1::CffKind>(f, *blob);
            v.show = [k, to_unicode, blob](std::uint8_t c) {
                Shown s{k->glyph_width(c), k->code_to_ps_name(c), {}, {}, {}};
                // Glyph 0 counts as not found here and leaves the program advance empty.
                if (auto g = k->map_code(c)) s.program_adv = blob->advance(g);
                if (!to_unicode && s.name) {
                    s.unicode = glyph_name_to_unicode(*s.name);
                    if (auto t = glyph_name_to_text(*s.name)) s.first = (*t)[0];
                }
                return s;
            };
        } else {
            const FontResolver resolver = &interpret::builtin_font;
            auto k = standard_font::StandardKind::make(d, resolver);
            // When the dictionary does not yield a standard face by itself, the fallback query
            // built from it and its descriptor picks one.
            if (!k) {
                auto q = FallbackFontQuery::with_descriptor(d, dp);
                k = standard_font::StandardKind::make_with_standard(d, q.standard_face(), true, resolver);
            }
            if (!k) return v;
            std_kind = std::make_shared<standard_font::StandardKind>(std::move(*k));
            v.show = [std_kind, to_unicode](std::uint8_t c) {
                Shown s{std_kind->glyph_width(c), std_kind->code_to_ps_name(c), {}, {}, {}};
                // Unicode comes from the face's own code mapping here, not from the glyph name as
                // in the two branches above.
                if (!to_unicode) s.unicode = std_kind->char_code_to_unicode(c);
                if (!to_unicode && s.name)
                    if (auto t = glyph_name_to_text(*s.name)) s.first = (*t)[0];
                return s;
            };
        }
    } else {
        std::shared_ptr<true_type::EmbeddedKind> k;
        if (desc)
            if (auto s = desc->get<Stream>("FontFile2"))
                if (auto data = s->decoded_within(kDecodeLimit)) {
                    auto b = data->bytes();
                    if (auto blob = OpenTypeFontBlob::make(std::make_shared<const Buf>(b.begin(), b.end()), 0))
                        k = std::make_shared<true_type::EmbeddedKind>(true_type::read_encoding(d),
                                                                      desc->get<std::uint32_t>("Flags"), *blob);
                }
        // No name or Unicode is filled in, so TrueType glyphs are compared by advance alone.
        v.show = [widths, k](std::uint8_t c) {
            Shown s;
            // With /Widths an unset slot takes the missing width; without it adv stays empty and
            // the program's advance has to match.
            if (widths->slots) s.adv = (*widths->slots)[c] ? *(*widths->slots)[c] : widths->missing_width;
            if (k)
                if (auto g = k->map_code(c)) s.program_adv = k->program().advance(g);
            return s;
        };
    }
    v.simple = true;
    return v;
}

// Collected for one page at a time. The views are keyed by the address of the dictionary's text,
// so a font picked repeatedly by Tf is built once.
struct Walk {
    std::map<std::string, std::vector<Shown>> by_font;  // ours, per BaseFont, in page order
    std::map<const std::uint8_t*, FontView> views;
};

// Accepts a single stream or an array of streams; anything else gives no bytes. A stream that
// cannot be decoded is left out and the rest are still joined.
std::vector<std::uint8_t> content_of(const Object& contents) {
    std::vector<std::uint8_t> out;
    auto add = [&](const Stream& s) {
        if (auto d = s.decoded_within(kDecodeLimit)) {
            auto b = d->bytes();
            out.insert(out.end(), b.begin(), b.end());
            // Keeps tokens of neighbouring streams apart: a stream ending in 1 and the next
            // starting with 0 would otherwise read as 10.
            out.push_back('\n');
        }
    };
    if (auto* s = contents.as<Stream>()) add(*s);
    if (auto* a = contents.as<Array>()) {
        auto it = a->iter<Stream>();
        while (auto s = it.next()) add(*s);
    }
    return out;
}

// Walks one content stream in order and appends a Shown for each byte of each string drawn in a
// simple font. Only the font is tracked, through Tf, q and Q; a form is walked at the point of its
// Do, which keeps the lists in page order.
void run(const std::vector<std::uint8_t>& bytes, const lurra_syntax::page::Resources& res, Walk& w, int depth) {
    lurra_syntax::content::UntypedIter it(lurra_syntax::byte_reader::Bytes(bytes.data(), bytes.size()));
    // The null entry at the bottom is never popped, so a surplus Q leaves the current font as it
    // is.
    std::vector<const FontView*> stack{nullptr};
    const FontView* font = nullptr;
    auto show = [&](const String& s) {
        if (!font || !font->simple) return;
        // Dictionaries with the same BaseFont share one list, matching the trace, whose glyphs are
        // grouped by font name too.
        auto& out = w.by_font[font->base];
        for (std::uint8_t c : s.as_bytes()) out.push_back(font->show(c));
    };
    while (auto ins = it.next()) {
        const auto& ops = ins->operands;
        const auto* op = ins->op;
        if (op->is("q")) {
            stack.push_back(font);
        } else if (op->is("Q")) {
            if (stack.size() > 1) {
                font = stack.back();
                stack.pop_back();
            }
        } else if (op->is("Tf") && ops.size() >= 2) {
            // Cleared first, so a name that does not resolve stops collection instead of going on
            // with the former font.
            font = nullptr;
            if (auto* n = ops[ops.size() - 2].as<Name>()) {
                if (auto d = res.get_font(n->view())) {
                    const auto* key = d->text().data();
                    auto f = w.views.find(key);
                    if (f == w.views.end()) f = w.views.emplace(key, view_of(*d)).first;
                    // Map nodes do not move on insertion, so this pointer and those on the stack
                    // stay valid through later additions, including ones made inside forms.
                    font = &f->second;
                }
            }
        } else if ((op->is("Tj") || op->is("'") || op->is("\"")) && !ops.empty()) {
            // The string is the last operand of all three operators; the double quote operator has
            // two spacing numbers before it.
            if (auto* s = ops.back().as<String>()) show(*s);
        } else if (op->is("TJ") && !ops.empty()) {
            if (auto* a = ops.back().as<Array>()) {
                auto ai = a->raw_iter();
                // The numbers between the strings shift the pen but are not part of a glyph's
                // advance, so they are passed over.
                while (auto e = ai.next())
                    if (!e->is_ref && e->value)
                        if (auto* s = e->value->as<String>()) show(*s);
            }
        } else if (op->is("Do") && !ops.empty() && depth < kFormDepth) {
            if (auto* n = ops.back().as<Name>()) {
                auto x = res.get_x_object(n->view());
                auto st = x ? x->dict.get<Name>("Subtype") : std::nullopt;
                if (x && st && st->is("Form")) {
                    auto data = x->decoded_within(kDecodeLimit);
                    if (!data) continue;
                    auto b = data->bytes();
                    std::vector<std::uint8_t> form(b.begin(), b.end());
                    auto inner = lurra_syntax::page::Resources::for_form(x->dict.get<Dict>("Resources"), res);
                    run(form, inner, w, depth + 1);
                }
            }
        }
    }
}

// One glyph of the trace; adv is in ems, against our thousandths.
struct Theirs {
    std::string unicode, glyph;
    double adv = 0;
};

// The space before the name keeps it from matching the end of a longer attribute name. A missing
// attribute gives an empty string, which reads as 0 when taken as a number.
std::string attr(const std::string& line, const char* name) {
    const std::string key = std::string(" ") + name + "=\"";
    auto at = line.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

// Relies on the trace having one element per line: a span line sets the font for the glyph lines
// after it.
std::map<std::string, std::vector<Theirs>> mutool_glyphs(const std::string& trace) {
    std::map<std::string, std::vector<Theirs>> out;
    std::string font;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        if (line.find("<span ") != std::string::npos) font = attr(line, "font");
        if (line.find("<g ") == std::string::npos) continue;
        // The further characters of a ligature come as glyphs of their own.
        if (attr(line, "glyph").empty() && std::atof(attr(line, "adv").c_str()) == 0) continue;
        // Order matters, since the test pairs these with ours by index; an extra entry would shift
        // all that follow.
        out[font].push_back({attr(line, "unicode"), attr(line, "glyph"), std::atof(attr(line, "adv").c_str())});
    }
    return out;
}

// U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    else { s += char(0xF0 | (c >> 18)); s += char(0x80 | ((c >> 12) & 0x3F)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    return s;
}

// The ampersand is replaced last; done first, an escaped ampersand followed by "lt;" would turn
// into a less-than sign.
std::string xml_unescape(std::string s) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        std::size_t p;
        while ((p = s.find(from)) != std::string::npos) s.replace(p, std::strlen(from), to);
    }
    return s;
}

TEST(TraceCompareFonts, AdvancesNamesAndUnicodeMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool (mupdf-tools) is not installed";
    std::size_t compared = 0, agreed = 0, adv_by_program = 0;
    std::map<std::string, std::size_t> mismatches;
    std::vector<std::string> examples;
    for (const char* folder : {"basic", "fonts", "text"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(folder)) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) continue;
            auto pdf = lurra_syntax::pdf::Pdf::new_with_password(std::make_shared<const Buf>(std::move(*bytes)), {});
            if (!pdf) continue;
            const auto& pages = (*pdf)->pages.pages();
            for (std::size_t p = 0; p < pages.size() && p < kPages; ++p) {
                Walk w;
                if (auto contents = pages[p].dict().get<Object>("Contents"))
                    run(content_of(*contents), pages[p].resources(), w, 0);
                if (w.by_font.empty()) continue;
                auto tr = dovel_testing::run_tool({"mutool", "trace", path.string(), std::to_string(p + 1)}, "", 60);
                if (tr.exit_code != 0) continue;
                auto theirs = mutool_glyphs(tr.out);
                for (auto& [font, ours] : w.by_font) {
                    auto it = theirs.find(font);
                    if (it == theirs.end()) continue;
                    // Pairs are made up to the shorter list; glyphs beyond it on either side are
                    // not counted.
                    const std::size_t n = std::min(ours.size(), it->second.size());
                    for (std::size_t i = 0; i < n; ++i) {
                        const Shown& o = ours[i];
                        const Theirs& t = it->second[i];
                        bool ok = true;
                        // 556 passes against 0.557, being 0.001 apart, and fails against 0.558. An
                        // empty advance is never near.
                        auto near = [&](std::optional<float> a) { return a && std::abs(*a / 1000.0 - t.adv) <= 0.0015; };
                        if (!near(o.adv)) {
                            // mutool gives the program's advance where it differs from /Widths.
                            if (near(o.program_adv))
                                ++adv_by_program;
                            else
                                ok = false;
                        }
                        // All digits is taken for a number in place of a name, and our name is
                        // then not checked.
                        const bool numeric = !t.glyph.empty() && t.glyph.find_first_not_of("0123456789") == std::string::npos;
                        if (o.name && !numeric && !t.glyph.empty()) {
                            // mutool names the glyph drawn: "space" for a program without "nbspace".
                            std::string drawn = *o.name == "nbspace" ? "space" : *o.name == "sfthyphen" ? "hyphen" : *o.name;
                            const std::string g = xml_unescape(t.glyph);
                            if (*o.name != g && drawn != g) ok = false;
                        }
                        // Characters below 0x20 are not compared. A name that stands for several
                        // characters also passes when mutool reports just the first.
                        if (o.unicode && *o.unicode >= 0x20 && !t.unicode.empty()) {
                            const std::string u = xml_unescape(t.unicode);
                            if (utf8(*o.unicode) != u && !(o.first && utf8(*o.first) == u)) ok = false;
                        }
                        ++compared;
                        if (ok) {
                            ++agreed;
                        } else {
                            ++mismatches[path.filename().string() + " " + font];
                            // The count was raised just before, so the first two mismatches of
                            // each file and font are kept as examples.
                            if (mismatches[path.filename().string() + " " + font] <= 2)
                                examples.push_back(fmt::format("{} p{} {} #{}: ours adv {} name {} | mutool adv {} glyph {} unicode {}",
                                                               path.filename().string(), p + 1, font, i,
                                                               o.adv ? *o.adv : -1.f, o.name.value_or("-"), t.adv,
                                                               t.glyph, t.unicode));
                        }
                    }
                }
            }
        }
    }
    std::cout << fmt::format("[ mutool trace ] {} glyphs compared, {} agree ({:.2f}%), {} of them by the program's advance\n",
                             compared, agreed, compared ? 100.0 * agreed / compared : 100.0, adv_by_program);
    for (auto& [k, n] : mismatches) std::cout << "  mismatches " << k << ": " << n << "\n";
    for (auto& e : examples) std::cout << "    " << e << "\n";
    // Kept in integers: 990 of 1000 passes and 989 does not. With nothing compared it holds as 0
    // >= 0.
    EXPECT_GE(agreed * 100, compared * 99);
}

}  // namespace
}  // namespace font_trace_test
}  // namespace lurra_interpret::font
