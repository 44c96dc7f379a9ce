// Type 3 fonts after redaction on every corpus file that opens and names a
// Type 3 font in its page tree or the forms it reaches. The rewrite stands in
// for the page step: the walk's streams and new XObjects stored, the page's
// XObjects and Type 3 fonts pruned against the new content, then the
// document's clean-up, saved as an incremental update (object numbers kept,
// so qpdf's listing matches object by object):
// - one word: on each page showing Type 3 text, a mark over every glyph of
//   its first Type 3 word. Each font's /CharProcs (read by qpdf) then holds
//   exactly the glyphs it had that this test's own reader still finds shown
//   in the saved file (so the marked glyphs are gone unless shown elsewhere,
//   and nothing shown was lost); pdffonts still lists every font that shows
//   something; the pages without marks draw pixel-identically (pdftoppm -r
//   72); pdftotext lists no word at least half under a mark that it listed
//   there before.
// - one font: a mark over every glyph of one font on every page; no resource
//   dictionary of the page tree or its forms names it any more and pdffonts
//   no longer lists it.
// qpdf --check finds no new error on any save. Refusals are listed with
// their sentence. Each check skips with a message without the corpus or the
// tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/matrix.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/image_budget.h"
#include "cos/incremental.h"
#include "cos/utf8.h"
#include "fonts/tables/tables.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/corpus_files.h"
#include "redact/interp/page_words.h"
#include "redact/interp/prune.h"
#include "redact/interp/test_page.h"
#include "redact/interp/walk.h"
#include "redact/type3.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace type3_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;
using namespace dovel_redact::interp;
using corpus_files::CorpusFile;
using dovel_content::Matrix;
using dovel_cos::object::Stream;

// Both suites take their parameters from Range(0, kShards) and pass the same constant to
// corpus_files::shard, so the split and the number of test instances must change together.
constexpr int kShards = 8;
constexpr int kPeerSeconds = 300;
// The page's own content is depth 0 and each stream drawn from it adds one, so streams nested 16
// deep are still read and the 17th makes the reading incomplete.
constexpr int kMaxDepth = 16;
// This is a limit for a whole document and not for a stream: Reader::ops runs on from page to
// page, so once it is passed each later stream stops at its first operator too.
constexpr std::size_t kMaxOps = 4'000'000;
// 2^26 is 67,108,864 bytes, and the limit holds for each stream on its own.
constexpr std::uint64_t kDecodeLimit = std::uint64_t{1} << 26;

// None covers both a failed decode and output past the limit. Reader::stream turns either into an
// incomplete reading, so a check is excused and not decided on half the content.
std::optional<std::vector<std::uint8_t>> decoded(const Document& doc, const Stream& s) {
    auto d = doc.with_direct_parms(s).decoded_within(kDecodeLimit);
    if (!d) return std::nullopt;
    return std::vector<std::uint8_t>(d->begin(), d->end());
}

// Returns a copy, so the result stays valid after the resolved object is released. A missing value
// and one that isn't a dictionary both give an empty dictionary, which lets callers look up keys
// without testing first.
Dict dict_at(const Document& doc, const Object* value) {
    if (!value) return Dict();
    auto held = doc.resolve(*value);
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

// All or nothing: one entry that is missing, not a number or not finite gives none, and the caller
// then keeps its own default (the 0.001 matrix for a font, the identity for a form or pattern).
std::optional<Matrix> six(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto held = doc.resolve(*value);
    const auto* a = held->as_array();
    if (!a || a->size() != 6) return std::nullopt;
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < 6; ++i) {
        auto e = doc.resolve((*a)[i]);
        auto n = e->as_f64();
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// What the test needs of one Type 3 font: its glyph names by code, widths
// and matrices.
struct Font {
    // A code without a name puts nothing into `shown` or `glyphs`, yet Reader::show still advances
    // by its width, so the glyphs after it keep their places.
    std::array<std::optional<std::string>, 256> names;
    bool readable = true;
    // Used when /FontMatrix is absent or malformed: 1000 glyph units make one unit of text space
    // before the font size is applied.
    Matrix matrix{0.001, 0, 0, 0.001, 0, 0};
    std::array<double, 4> bbox{0, 0, 0, 0};
    // widths[i] belongs to code first + i. With first = 65, code 67 reads widths[2]; codes outside
    // the array have width 0.
    std::int64_t first = 0;
    std::vector<double> widths;
};

// Reads the encoding in two layers, the base table and the /Differences names over it, and merges
// them only at the end, because the base is known only once the whole /Encoding entry has been
// looked at.
Font read_font(const Document& doc, const Dict& d) {
    Font f;
    if (auto m = six(doc, d.get("FontMatrix"))) f.matrix = *m;
    // The box is taken only when it has exactly four entries; otherwise it stays all zero, and
    // Reader::show then makes up a height from the font matrix.
    if (const Object* b = d.get("FontBBox")) {
        auto held = doc.resolve(*b);
        if (const auto* a = held->as_array(); a && a->size() == 4)
            for (std::size_t i = 0; i < 4; ++i) f.bbox[i] = doc.resolve((*a)[i])->as_f64().value_or(0);
    }
    if (auto first = d.int_("FirstChar")) f.first = *first;
    if (const Object* w = d.get("Widths")) {
        auto held = doc.resolve(*w);
        if (const auto* a = held->as_array())
            for (const Object& e : *a) f.widths.push_back(doc.resolve(e)->as_f64().value_or(0));
    }
    using dovel_fonts::tables::Table;
    // Standard is the layer beneath when an encoding dictionary has no /BaseEncoding. A name that
    // table_of doesn't know replaces it with none, which makes the font unreadable below.
    std::optional<Table> base = Table::Standard;
    std::array<std::optional<std::string>, 256> differences;
    const auto table_of = [](std::string_view n) -> std::optional<Table> {
        if (n == "StandardEncoding") return Table::Standard;
        if (n == "WinAnsiEncoding") return Table::WinAnsi;
        if (n == "MacRomanEncoding") return Table::MacRoman;
        if (n == "MacExpertEncoding") return Table::MacExpert;
        return std::nullopt;
    };
    const Object* enc = d.get("Encoding");
    auto held = enc ? doc.resolve(*enc) : nullptr;
    if (!held) {
        f.readable = false;
    } else if (auto n = held->as_name()) {
        base = table_of(*n);
    } else if (const Dict* e = held->as_dict()) {
        if (auto b = e->name("BaseEncoding")) base = table_of(*b);
        auto diffs = e->get("Differences") ? doc.resolve(*e->get("Differences")) : nullptr;
        if (const auto* a = diffs ? diffs->as_array() : nullptr) {
            // A number sets the code and each name after it takes the next one: [65 /a /b 97 /c]
            // gives 65 = a, 66 = b, 97 = c.
            std::int64_t code = 0;
            for (const Object& x : *a) {
                auto item = doc.resolve(x);
                if (auto i = item->as_int()) code = *i;
                else if (auto g = item->as_name()) {
                    // A name outside 0 to 255 is dropped but still counts, so after the number -1
                    // the first name is lost and the second lands on code 0.
                    if (code >= 0 && code < 256) differences[static_cast<std::size_t>(code)] = std::string(*g);
                    ++code;
                }
            }
        }
    } else {
        f.readable = false;
    }
    // With an unknown base the merge below doesn't run, so no code gets a name, not even one that
    // /Differences gave.
    if (!base) f.readable = false;
    for (std::size_t c = 0; c < 256 && f.readable; ++c) {
        // /Differences goes first: a code it names must not fall back to the base table.
        if (differences[c]) {
            f.names[c] = differences[c];
        } else if (*base == Table::WinAnsi && (c == 160 || c == 173)) {
            f.names[c] = c == 160 ? "space" : "hyphen";
        } else if (auto n = dovel_fonts::tables::encoding_name(*base, static_cast<std::uint8_t>(c))) {
            f.names[c] = std::string(*n);
        }
    }
    return f;
}

// One Type 3 glyph drawn, with its box in page space.
struct Glyph {
    ObjRef font;
    std::string name;
    // Left, bottom, right and top in the page's default user space: from the font's box and the
    // glyph's width, not from what the glyph procedure paints.
    Rect box;
    // Glyphs with the same number come from one operator, and first_word doesn't join across
    // numbers. A whole TJ array has one number.
    std::size_t show = 0;  // which show operation drew it
    bool space = false;
    // False for glyphs from patterns, soft masks and annotation appearances. They still count in
    // `shown`, but no mark is built from them.
    bool markable = false;  // drawn by the page's content or forms it draws
};

// The test's own reader of the Type 3 glyphs a document shows: page
// content, forms (with their matrices), tiling patterns, soft-mask groups
// and annotation appearances, each (stream, font) once.
struct Reader {
    const Document& doc;
    // Filled by type3(), which is the only source of the font refs a State holds; show() relies on
    // that when it calls fonts.at().
    std::map<ObjRef, Font> fonts;
    // Grows over the whole document, while `glyphs` is emptied at the start of each page. A glyph
    // that any page still shows therefore counts as shown for its font.
    std::map<ObjRef, std::set<std::string>> shown;
    std::vector<Glyph> glyphs;  // of the page being read
    // The font is part of the key because a form inherits the caller's font and may show text
    // without setting its own. The set is kept for the whole document, so a stream that draws
    // itself ends, and a form drawn again with the same font adds its glyphs only for the first
    // drawing.
    std::set<std::pair<ObjRef, std::optional<ObjRef>>> seen;
    std::size_t shows = 0, ops = 0;
    // Becomes false when content was cut off by a limit, couldn't be decoded or had parts the
    // operator reader skipped. It is never set back, because `shown` may then lack glyphs for
    // good.
    bool complete = true;

    // Fonts are told apart by their object reference, so a font written directly into a resource
    // dictionary gives none. Any other kind of font gives none as well, and show() then ignores
    // its text.
    std::optional<ObjRef> type3(const Object* value) {
        const auto ref = value ? value->as_ref() : std::nullopt;
        if (!ref) return std::nullopt;
        auto held = doc.get(ref->num, ref->generation);
        const Dict* d = dict_of(held.get());
        if (!d || d->name("Subtype") != "Type3") return std::nullopt;
        if (!fonts.contains(*ref)) fonts.emplace(*ref, read_font(doc, *d));
        return ref;
    }

    // What q saves and Q restores. The two text matrices stay outside it, as they are not part of
    // the graphics state that the operators stack.
    struct State {
        Matrix ctm;
        std::optional<ObjRef> font;
        // `th` is the horizontal scale as a fraction, so 1 stands for Tz 100; `tl` is the leading
        // as a positive distance downwards.
        double size = 0, tc = 0, tw = 0, th = 1, tl = 0, ts = 0;
    };

    // The callers pass one matrix as both tm_in and tm, so it is advanced in place and the next
    // string of a TJ array goes on where this one ended.
    void show(State& s, const Matrix& tm_in, Matrix& tm, std::span<const std::uint8_t> bytes, bool markable) {
        tm = tm_in;
        if (!s.font) return;
        Font& f = fonts.at(*s.font);
        for (const std::uint8_t code : bytes) {
            const auto& name = f.names[code];
            if (name) shown[*s.font].insert(*name);
            // For a code below `first` the cast wraps to a huge number, so the next line tests
            // code >= f.first before it uses the index.
            const std::size_t at = static_cast<std::size_t>(code - f.first);
            const double w = code >= f.first && at < f.widths.size() ? f.widths[at] : 0;
            // `then` applies the left matrix first: glyph space to text space by the font matrix,
            // then size, horizontal scale and rise, then the text matrix, then the page. Another
            // order would scale the rise or the position by the wrong factor.
            const Matrix glyph = f.matrix.then(Matrix{s.size * s.th, 0, 0, s.size, 0, s.ts}).then(tm).then(s.ctm);
            double y0 = f.bbox[1], y1 = f.bbox[3];
            // A font box without height gets one text unit instead: with d = 0.001 the top is
            // 1000, which the font size turns into exactly one font size. The lower bound on |d|
            // keeps the division finite when d is 0.
            if (!(y1 > y0)) {
                y0 = 0;
                y1 = 1 / std::max(1e-9, std::fabs(f.matrix.d));
            }
            const auto b = glyph.bbox(0, y0, w, y1);
            if (name) glyphs.push_back(Glyph{*s.font, *name, Rect{b[0], b[1], b[2], b[3]}, shows, code == 32 || *name == "space", markable});
            // Type 3 widths are in glyph space, so they go through the font matrix and not through
            // a fixed 1/1000: width 500 at a = 0.001 and size 10 moves 5 units. Word spacing goes
            // by code 32 alone, whatever the glyph is called.
            const double tx = (w * f.matrix.a * s.size + s.tc + (code == 32 ? s.tw : 0)) * s.th;
            // The step is put before tm, so it is measured in text space and turns and scales with
            // the text matrix.
            tm = Matrix{1, 0, 0, 1, tx, 0}.then(tm);
        }
    }

    void content(std::span<const std::uint8_t> bytes, const Dict& resources, Matrix ctm, std::optional<ObjRef> font,
                 int depth, bool markable) {
        if (depth > kMaxDepth) {
            complete = false;
            return;
        }
        // Each stream looks its names up in its own resources, so the same name in a form and on
        // its page can mean different objects.
        const Dict font_dict = res_dict(doc, resources, "Font");
        const Dict states = res_dict(doc, resources, "ExtGState");
        const Dict xobjects = res_dict(doc, resources, "XObject");
        const Dict patterns = res_dict(doc, resources, "Pattern");
        State s;
        s.ctm = ctm;
        s.font = font;
        // Local to this stream: a Q too many inside a form can't take a state off its caller's
        // stack.
        std::vector<State> stack;
        Matrix tm, tlm;
        auto reader = dovel_content::ops(bytes);
        dovel_content::Op op;
        while (reader.next_into(op)) {
            if (++ops > kMaxOps) {
                complete = false;
                return;
            }
            const std::string& o = op.operator_;
            // Counts operands from the end, so that stray ones in front do no harm: for "5 -12 Td"
            // num(1) is 5 and num(0) is -12. A missing or non-numeric operand reads as 0.
            const auto num = [&](std::size_t back) -> double {
                if (op.operands.size() <= back) return 0;
                return op.operands[op.operands.size() - 1 - back].as_f64().value_or(0);
            };
            if (o == "q") stack.push_back(s);
            else if (o == "Q") {
                if (!stack.empty()) {
                    s = stack.back();
                    stack.pop_back();
                }
            } else if (o == "cm") {
                // The new matrix goes before the current one, so it acts on coordinates inside the
                // old system. Without six numbers the operator changes nothing.
                if (auto m = op.nums<6>()) s.ctm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(s.ctm);
            } else if (o == "BT") {
                tm = tlm = Matrix{};
            } else if (o == "Tm") {
                if (auto m = op.nums<6>()) tm = tlm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
            } else if (o == "Td" || o == "TD") {
                // TD also sets the leading: after "0 -12 TD" it is 12, and a following T* moves
                // down by 12 more.
                if (o == "TD") s.tl = -num(0);
                // Moves from the start of the line (tlm), not from where the last glyph ended
                // (tm), and makes the result the new line start.
                tm = tlm = Matrix{1, 0, 0, 1, num(1), num(0)}.then(tlm);
            } else if (o == "T*") {
                tm = tlm = Matrix{1, 0, 0, 1, 0, -s.tl}.then(tlm);
            } else if (o == "Tc") s.tc = num(0);
            else if (o == "Tw") s.tw = num(0);
            else if (o == "Tz") s.th = num(0) / 100;
            else if (o == "TL") s.tl = num(0);
            else if (o == "Ts") s.ts = num(0);
            else if (o == "Tf") {
                s.size = num(0);
                const auto name = op.name_back(1);
                // A name that leads to no Type 3 font clears the font, so text set in another font
                // is not taken for glyphs of the one before.
                s.font = name ? type3(font_dict.get(*name)) : std::nullopt;
            } else if (o == "gs") {
                const auto name = op.name_back(0);
                const Dict state = name ? dict_at(doc, states.get(*name)) : Dict();
                // An ExtGState can select a font as well, by an array of reference and size.
                // Without this branch text shown after such a gs would be counted for the wrong
                // font or not at all.
                if (const Object* f = state.get("Font")) {
                    auto held = doc.resolve(*f);
                    if (const auto* a = held->as_array(); a && a->size() == 2) {
                        s.font = type3(&(*a)[0]);
                        s.size = doc.resolve((*a)[1])->as_f64().value_or(0);
                    }
                }
                const Dict mask = dict_at(doc, state.get("SMask"));
                // The group starts with no font and is not markable: its glyphs must be kept in
                // the font, but they aren't text the page draws itself.
                if (const Object* g = mask.get("G")) stream(*g, resources, s.ctm, std::nullopt, depth, false);
            } else if (o == "Tj" || o == "'" || o == "\"") {
                // Both quote operators start a new line before they show, just as T* does.
                if (o != "Tj") tm = tlm = Matrix{1, 0, 0, 1, 0, -s.tl}.then(tlm);
                if (o == "\"" && op.operands.size() == 3) {
                    // The operands of the double quote are word spacing, character spacing and
                    // string, in that order. Both spacings stay set for later text.
                    s.tw = op.operands[0].as_f64().value_or(0);
                    s.tc = op.operands[1].as_f64().value_or(0);
                }
                ++shows;
                if (!op.operands.empty())
                    if (const auto* str = op.operands.back().as_string()) show(s, tm, tm, str->bytes, markable);
            } else if (o == "TJ") {
                if (op.operands.empty() || !op.operands.back().as_array()) continue;
                // Counted once for the array, so a word that kerning numbers cut into several
                // strings stays one word for first_word.
                ++shows;
                for (const Object& e : *op.operands.back().as_array()) {
                    if (const auto* str = e.as_string()) {
                        show(s, tm, tm, str->bytes, markable);
                    } else if (auto n = e.as_f64()) {
                        // The numbers are thousandths of the font size and are subtracted: 250 at
                        // size 12 moves 3 units back, -250 moves 3 forward.
                        tm = Matrix{1, 0, 0, 1, -*n / 1000 * s.size * s.th, 0}.then(tm);
                    }
                }
            } else if (o == "Do") {
                const auto name = op.name_back(0);
                // A form takes over the current font and the caller's markable flag, so text in a
                // form inside a pattern stays unmarkable.
                if (const Object* v = name ? xobjects.get(*name) : nullptr) stream(*v, resources, s.ctm, s.font, depth, markable);
            } else if (o == "scn" || o == "SCN") {
                // A pattern is named by the last operand. Plain colour values end in a number,
                // which gives no name and so no stream.
                const auto name = op.name_back(0);
                if (const Object* v = name ? patterns.get(*name) : nullptr) stream(*v, resources, s.ctm, std::nullopt, depth, false);
            }
        }
        // Skipped content may have held text, so the file can't be judged on what was read.
        if (reader.skipped() != 0) complete = false;
    }

    void stream(const Object& value, const Dict& inherited, Matrix ctm, std::optional<ObjRef> font, int depth,
                bool markable) {
        const auto ref = value.as_ref();
        // The pair is entered before the stream is read, so a form that reaches itself with the
        // same font stops here and doesn't run to the depth limit.
        if (!ref || !seen.insert({*ref, font}).second) return;
        auto held = doc.get(ref->num, ref->generation);
        const Stream* s = held->as_stream();
        if (!s) return;
        const bool form = s->dict.name("Subtype") == "Form";
        const bool tiling = s->dict.int_("PatternType") == 1;
        // A /BBox alone is enough, which lets in a group or appearance stream without /Subtype
        // /Form; image XObjects, which carry none, are left out.
        if (!form && !tiling && !s->dict.get("BBox")) return;
        auto bytes = decoded(doc, *s);
        if (!bytes) {
            complete = false;
            return;
        }
        // A stream without /Resources looks its names up in those of whatever drew it.
        const Dict own = s->dict.get("Resources") ? dict_at(doc, s->dict.get("Resources")) : inherited;
        const Matrix m = six(doc, s->dict.get("Matrix")).value_or(Matrix{});
        content(*bytes, own, m.then(ctm), font, depth + 1, markable);
    }

    // The page's content and its annotations' appearances; the glyphs of the
    // page in `glyphs`.
    bool page(const dovel_model::Page& p, std::size_t index) {
        glyphs.clear();
        auto c = page_streams(doc, p.dict, index);
        if (!c) return false;
        // The content streams are joined before reading, since a page may spread one text object
        // or one q/Q pair over several of them.
        const auto joined = dovel_content::Pieces::join(c->bytes);
        const Dict resources = dict_at(doc, p.dict.get("Resources"));
        content(joined.bytes, resources, Matrix{}, std::nullopt, 0, true);
        // Appearances are read for the names they show. They are not placed at the annotation's
        // rectangle, so their boxes mean nothing on the page, and markable is false to keep them
        // out of the marks.
        for (const Object& a : annots_of(doc, p.dict))
            for (const ObjRef ap : type3::appearance_streams(doc, a))
                stream(Object(ap), resources, Matrix{}, std::nullopt, 0, false);
        return true;
    }
};

// The Type 3 fonts the page tree's resource holders and the forms they
// reach name in /Font or an ExtGState's /Font.
std::set<ObjRef> collected_fonts(const Document& doc) {
    std::set<ObjRef> out;
    const auto holders = type3::resource_holders(doc);
    std::vector<Dict> work;
    std::set<ObjRef> forms;
    // A holder without /Resources adds nothing here.
    for (const auto& h : holders) {
        auto held = doc.get(h.node.num, h.node.generation);
        const Dict* d = dict_of(held.get());
        if (d && d->get("Resources")) work.push_back(dict_at(doc, d->get("Resources")));
    }
    // A work list takes the place of recursion, and `forms` lets each XObject in once, so forms
    // that name each other in a circle come to an end.
    while (!work.empty()) {
        const Dict r = std::move(work.back());
        work.pop_back();
        const auto add = [&](const Object& v) {
            const auto ref = v.as_ref();
            if (ref && type3::is_type3(doc, v)) out.insert(*ref);
        };
        for (const auto& [n, v] : res_dict(doc, r, "Font")) add(v);
        // A font that only a graphics state selects would be missed by looking at /Font alone.
        for (const auto& [n, v] : res_dict(doc, r, "ExtGState"))
            if (auto f = type3::gs_font_object(doc, v)) add(*f);
        for (const auto& [n, v] : res_dict(doc, r, "XObject")) {
            const auto ref = v.as_ref();
            if (!ref || !forms.insert(*ref).second || forms.size() > 100'000) continue;
            auto held = doc.get(ref->num, ref->generation);
            const Stream* s = held->as_stream();
            // A form without /Resources uses those of its caller, which have already been through
            // this list.
            if (s && s->dict.name("Subtype") == "Form" && s->dict.get("Resources"))
                work.push_back(dict_at(doc, s->dict.get("Resources")));
        }
    }
    return out;
}

struct Read {
    std::map<ObjRef, std::set<std::string>> shown;
    // One entry per page in the order of dovel_model::pages, which lets the tests use the same
    // index for the glyphs and the page.
    std::vector<std::vector<Glyph>> pages;
    bool complete = true;
};

Read read_all(const Document& doc) {
    // Set up member by member in the order Reader declares them; a member added or moved there has
    // to be followed here.
    Reader reader{doc, {}, {}, {}, {}, 0, 0, true};
    Read out;
    const auto list = dovel_model::pages(doc);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!reader.page(list[i], i)) out.complete = false;
        // Also done for a page that couldn't be read, whose list is then empty, so that the
        // indexes stay in step. page() clears the moved-from list before it is used again.
        out.pages.push_back(std::move(reader.glyphs));
    }
    out.shown = std::move(reader.shown);
    out.complete = out.complete && reader.complete;
    return out;
}

// The walk over the page with the marks: streams stored, new XObjects added,
// the page's XObjects and Type 3 fonts pruned against the new content.
std::optional<std::string> rewrite(Document& doc, const dovel_model::Page& page, std::size_t index,
                                   const std::vector<Rect>& marks) {
    // The text returned is the reason for a refusal; none means that the page was rewritten.
    auto content = page_streams(doc, page.dict, index);
    if (!content) return content.error().message();
    const Dict resources = dict_at(doc, page.dict.get("Resources"));
    Output out;
    Tally tally;
    {
        dovel_cos::budget::ImageBudget images(doc);
        Scope scope(marks, false, tally, DecodeBudget::page(), images);
        process(out, doc, scope, content->bytes, resources);
    }
    // These refusals come before write_output, so a page given up here has not had its streams
    // replaced.
    if (out.syntax_damage || out.inline_image_damage) return "damaged content";
    if (out.vertical_text) return "vertical text";
    if (out.error) return out.error->message();
    // The content as it will be saved: the walk's stream where it made one, the old bytes
    // elsewhere. Pruning against the old content would keep what only the removed text used.
    auto pieces = content->bytes;
    for (std::size_t s = 0; s < pieces.size() && s < out.streams.size(); ++s)
        if (out.streams[s]) pieces[s] = *out.streams[s];
    if (auto done = test_page::write_output(doc, page.reference, *content, out, resources); !done)
        return done.error().message();
    Dict pruned = resources;
    Dict xobjects = res_dict(doc, pruned, "XObject");
    // Added before the prune, because the new content names them and the saved resources must hold
    // them.
    for (const auto& [name, ref] : out.new_xobjects) xobjects.set(name, Object(ref));
    DecodeBudget budget = DecodeBudget::page();
    if (auto p = prune::prune(doc, budget, xobjects, out.replaced_names, pieces); !p) return p.error().message();
    if (!xobjects.empty()) pruned.set("XObject", Object(std::move(xobjects)));
    // The page is fetched again because write_output has just changed the document, and the page
    // dictionary held by the caller is older than that.
    auto held = doc.get(page.reference.num, page.reference.generation);
    const Dict* now = dict_of(held.get());
    if (auto p = type3::prune_type3_from_resources(doc, budget, pruned, pieces, now); !p) return p.error().message();
    // The pruned dictionary is written into the page itself, so a /Resources object shared with
    // other pages is not changed for them.
    auto done = doc.update_dict(page.reference, [&](Dict& d) { d.set("Resources", Object(pruned)); });
    if (!done) return done.error().message();
    return std::nullopt;
}

// The word's mark: the glyphs' boxes joined, grown up and down by their
// height (the walk measures glyphs by the font's ascent and descent). A
// glyph without width goes by its origin: its mark is half a unit each side.
std::optional<Rect> mark_over(std::span<const Glyph> word) {
    if (word.empty()) return std::nullopt;
    Rect r = word.front().box;
    for (const auto& g : word)
        r = Rect{std::min(r[0], g.box[0]), std::min(r[1], g.box[1]), std::max(r[2], g.box[2]), std::max(r[3], g.box[3])};
    const double h = r[3] - r[1];
    // The sum is finite only if no side is infinite or NaN, so one test covers all four.
    if (!(h > 0.01) || !std::isfinite(r[0] + r[1] + r[2] + r[3])) return std::nullopt;
    // A box of no width at x = 100 gives a mark from 99.5 to 100.5.
    if (!(r[2] - r[0] > 0.01)) return Rect{r[0] - 0.5, r[1] - h, r[2] + 0.5, r[3] + h};
    // The sides are drawn in by 0.001 so that a neighbour that only shares an edge is not touched:
    // the box 10, 700, 22, 712 gives the mark 10.001, 688, 21.999, 724.
    return Rect{r[0] + 0.001, r[1] - h, r[2] - 0.001, r[3] + h};
}

// The first Type 3 word the page's content draws: the glyphs of its first
// show operation up to a space (a glyph without width goes by its origin).
std::vector<Glyph> first_word(const std::vector<Glyph>& glyphs) {
    std::vector<Glyph> word;
    for (const auto& g : glyphs) {
        if (!g.markable) continue;
        // A space or another operator ends the word only once it has begun. Leading spaces are
        // passed over, even across operators: two spaces followed by "ab c" give a and b.
        if (!word.empty() && (g.show != word.front().show || g.space)) break;
        if (g.space) continue;
        word.push_back(g);
    }
    return word;
}

// The copy saved as an update and checked by qpdf (a new error is a fault).
std::optional<fs::path> save_checked(const Document& copy, const CorpusFile& f, const fs::path& dir,
                                     std::vector<std::string>& faults) {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_incremental(copy, options);
    if (!bytes) {
        faults.push_back(fmt::format("{}: the save was refused", f.name));
        return std::nullopt;
    }
    const auto saved = dir / "saved.pdf";
    dovel_testing::write_file(saved, bytes->data(), bytes->size());
    // The corpus file goes through peer_run and the saved one through run_tool, the same split
    // that words() makes with `cached`: the saved path holds new content each time.
    const auto before = dovel_testing::peer_run(
        dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), kPeerSeconds);
    const auto after = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", kPeerSeconds);
    // qpdf ends with 2 for errors and 3 for warnings alone. A file that had errors from the start
    // is not blamed on the save, and the path is returned either way so that the other checks
    // still run.
    if (after.exit_code == 2 && before.exit_code != 2)
        faults.push_back(fmt::format("{}: qpdf --check: {}", f.name, after.out.substr(0, 300)));
    return saved;
}

std::optional<dovel_testing::QpdfObjects> qpdf_json(const fs::path& file, const std::optional<std::string>& password) {
    const auto run = dovel_testing::run_tool(
        dovel_testing::qpdf_with_password({"qpdf", "--json", "--json-key=qpdf", file.string()}, password), "",
        kPeerSeconds);
    // 3 means that qpdf warned but still wrote its listing.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // qpdf writes names as their bytes, which need not be UTF-8.
    return dovel_testing::qpdf_objects(dovel_cos::utf8::lossy(run.out));
}

// The form of the keys in qpdf's JSON, such as "obj:12 0 R".
std::string key_of(ObjRef r) { return fmt::format("obj:{} {} R", r.num, r.generation); }

// The /CharProcs names of a font as qpdf reads them; none when the font
// has no /CharProcs dictionary.
std::optional<std::set<std::string>> qpdf_char_procs(const dovel_testing::QpdfObjects& q, ObjRef font) {
    const auto k = key_of(font);
    // Both tests are needed before the lookup: reading a missing key from a const json object with
    // [] is undefined. An object that is a stream has no "value".
    if (!q.objects.contains(k) || !q.objects[k].contains("value")) return std::nullopt;
    const auto procs = q.resolve(q.objects[k]["value"].value("/CharProcs", nlohmann::json()));
    if (!procs.is_object()) return std::nullopt;
    std::set<std::string> out;
    // The leading slash is cut off so that the names compare equal to those of the test's reader.
    for (const auto& [n, v] : procs.items()) out.insert(n.substr(1));
    return out;
}

// The object numbers pdffonts lists as Type 3 fonts.
std::set<std::uint32_t> pdffonts_type3(const fs::path& file, const std::optional<std::string>& password) {
    std::vector<std::string> argv{"pdffonts", file.string()};
    // The password is given as both owner and user password, as the corpus entry doesn't say which
    // it is. The options have to come right after the program name, before the file.
    if (password) argv.insert(argv.begin() + 1, {"-opw", *password, "-upw", *password});
    const auto run = dovel_testing::run_tool(argv, "", kPeerSeconds);
    std::set<std::uint32_t> out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Type 3") == std::string::npos) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string x; fields >> x;) f.push_back(x);
        // The object number is the last column but one. Counting from the end works although font
        // and type names can hold spaces: a line ending in "12 0" gives 12.
        if (f.size() >= 2) out.insert(static_cast<std::uint32_t>(std::atol(f[f.size() - 2].c_str())));
    }
    return out;
}

std::vector<std::vector<page_words::Word>> words(const fs::path& file, const std::optional<std::string>& password,
                                                 bool cached) {
    // -cropbox makes pdftotext measure from the crop box, which is also what
    // page_words::to_display is given for the mark.
    std::vector<std::string> argv{"pdftotext", "-bbox", "-cropbox", file.string(), "-"};
    if (password) argv.insert(argv.begin() + 1, {"-opw", *password, "-upw", *password});
    const auto run = cached ? dovel_testing::peer_run(argv, kPeerSeconds) : dovel_testing::run_tool(argv, "", kPeerSeconds);
    return page_words::words_of(run.out);
}

bool tools_missing() {
    for (const char* tool : {"qpdf", "pdffonts", "pdftoppm", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) return true;
    return false;
}

struct Figures {
    std::size_t files = 0, pages = 0, pages_ok = 0, fonts_checked = 0, glyphs_dropped = 0, unmarked_drawn = 0,
                words_gone = 0;
    // The most of the run's decode allowance one file used, and that file.
    std::uint64_t most_decoded = 0;
    std::string most_decoded_file;
    // Excused entries are only printed, since the file couldn't be judged; faults fail the test.
    std::vector<std::string> excused, faults;
};

// The document's clean-up, saved into `dir` (checked by qpdf) and opened
// again; none, with the refusal excused or the fault listed, when that
// can't be done.
std::optional<std::pair<fs::path, Document>> clean_up_and_save(Document& copy, const CorpusFile& f, const fs::path& dir,
                                                               Figures& fig) {
    DecodeBudget allowance{type3::kRunAllowance, dovel_cos::budget::kUnbounded};
    auto done = type3::unlink_type3(copy, allowance);
    // Measured before the result is looked at, so a run that was refused counts towards the
    // maximum as well.
    if (allowance.total - allowance.remaining > fig.most_decoded) {
        fig.most_decoded = allowance.total - allowance.remaining;
        fig.most_decoded_file = f.name;
    }
    if (!done) {
        fig.excused.push_back(fmt::format("{}: {}", f.name, done.error().message()));
        return std::nullopt;
    }
    // Both tests find fonts again by object number, which a renumbering save would make
    // meaningless.
    if (dovel_cos::writer::needs_full_write(copy)) {
        fig.excused.push_back(fmt::format("{}: rebuilt from object headers, so a save renumbers its objects", f.name));
        return std::nullopt;
    }
    const auto saved = save_checked(copy, f, dir, fig.faults);
    if (!saved) return std::nullopt;
    auto reopened = corpus_files::open_bytes(*dovel_testing::read_file(*saved), f.password);
    if (!reopened) {
        fig.faults.push_back(fmt::format("{}: the saved file does not open", f.name));
        return std::nullopt;
    }
    // The path lies in the caller's `dir`, which must outlive its use.
    return std::pair{*saved, std::move(*reopened)};
}

class Type3WordCorpus : public testing::TestWithParam<int> {};

TEST_P(Type3WordCorpus, MarkedWordsLeaveTheirGlyphProcedures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (tools_missing()) GTEST_SKIP() << "qpdf or poppler-utils not installed; skipping the Type 3 corpus check";
    Figures fig;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        // A corpus file that doesn't open is passed over without an entry.
        if (!doc) continue;
        const auto fonts = collected_fonts(*doc);
        if (fonts.empty()) continue;
        ++fig.files;
        const Read before = read_all(*doc);
        const auto list = dovel_model::pages(*doc);
        // The pages are rewritten one after another in this copy, while `doc` stays as it was for
        // the page list, crop boxes and rotations used below.
        Document copy = *doc;
        std::map<std::size_t, Rect> marked;
        std::vector<std::size_t> failed;
        for (std::size_t i = 0; i < before.pages.size(); ++i) {
            const auto word = first_word(before.pages[i]);
            const auto mark = mark_over(word);
            if (!mark) continue;
            ++fig.pages;
            if (auto why = rewrite(copy, list[i], i, {*mark})) {
                fig.excused.push_back(fmt::format("{} page {}: {}", f.name, i + 1, *why));
                // A refusal can come after the page's streams were stored, so the page belongs
                // neither to the marked ones nor to those that must draw as before.
                failed.push_back(i);
                continue;
            }
            marked.emplace(i, *mark);
        }
        if (marked.empty()) continue;
        // The fonts the clean-up collects: the page prune may already have
        // removed a font its page no longer selects (its object then stays
        // as it was, named by nothing).
        const auto cleaned = collected_fonts(copy);
        // Holds the saved file and both sets of drawings, so it has to live until the last check
        // of this corpus file.
        dovel_testing::TempDir dir;
        auto cleaned_up = clean_up_and_save(copy, f, dir.path(), fig);
        if (!cleaned_up) continue;
        const fs::path& saved = cleaned_up->first;
        Document& reopened = cleaned_up->second;
        const Read after = read_all(reopened);
        const auto q = qpdf_json(saved, f.password);
        const auto q0 = qpdf_json(f.path, f.password);
        // With an incomplete reading a glyph still in use could look unused, and the comparison
        // would report faults that aren't there.
        if (!q || !q0 || !before.complete || !after.complete) {
            fig.excused.push_back(fmt::format("{}: {}", f.name, !q0 ? "qpdf can't list the original's objects"
                                                                : !q ? "qpdf can't list the saved file's objects"
                                                                     : "the test's reader can't read all content"));
            continue;
        }
        std::size_t faults_before = fig.faults.size();
        const auto listed = pdffonts_type3(saved, f.password);
        for (const ObjRef font : fonts) {
            // Such a font's object may still hold all its glyph procedures, so they are not
            // compared; it only has to be gone from pdffonts.
            if (!cleaned.contains(font)) {
                if (listed.contains(font.num))
                    fig.faults.push_back(fmt::format("{}: font {} left every holder but pdffonts lists it", f.name, font.num));
                continue;
            }
            const auto was = qpdf_char_procs(*q0, font);
            if (!was) continue;
            // A font that lost /CharProcs altogether counts as holding no glyphs, which is right
            // only if nothing of it is shown.
            const auto now = qpdf_char_procs(*q, font).value_or(std::set<std::string>{});
            const auto it = after.shown.find(font);
            const std::set<std::string> shown = it == after.shown.end() ? std::set<std::string>{} : it->second;
            // With a, b and c before and only a and c still shown, exactly a and c must remain.
            // Glyphs shown but never defined are left out, as the clean-up couldn't have kept
            // them.
            std::set<std::string> expected;
            for (const auto& n : *was)
                if (shown.contains(n)) expected.insert(n);
            ++fig.fonts_checked;
            fig.glyphs_dropped += was->size() - now.size();
            if (now != expected) {
                std::string lost, kept;
                for (const auto& n : expected)
                    if (!now.contains(n)) lost += " " + n;
                for (const auto& n : now)
                    if (!expected.contains(n)) kept += " " + n;
                fig.faults.push_back(fmt::format("{}: font {}: shown but dropped:{}; kept but not shown:{}", f.name,
                                                 font.num, lost, kept));
            }
            // A font that shows nothing more may be listed or not; both are accepted.
            if (!expected.empty() && !listed.contains(font.num))
                fig.faults.push_back(fmt::format("{}: font {} shows glyphs but pdffonts no longer lists it", f.name, font.num));
        }
        // Unmarked pages draw as before.
        const auto drawn_before = corpus_files::drawn(f.path, f.password, dir.path() / "b", 72);
        const auto drawn_after = corpus_files::drawn(saved, f.password, dir.path() / "a", 72);
        // Pages are compared by index, so the counts have to agree first.
        if (!drawn_before || !drawn_after || drawn_before->size() != drawn_after->size()) {
            fig.faults.push_back(fmt::format("{}: pdftoppm can't draw both files alike", f.name));
        } else {
            for (std::size_t i = 0; i < drawn_before->size(); ++i) {
                if (marked.contains(i) || std::ranges::find(failed, i) != failed.end()) continue;
                ++fig.unmarked_drawn;
                if ((*drawn_before)[i] != (*drawn_after)[i])
                    fig.faults.push_back(fmt::format("{} page {}: an unmarked page draws otherwise", f.name, i + 1));
            }
        }
        // No word pdftotext listed at least half under a mark is listed there again.
        const auto words_before = words(f.path, f.password, true);
        const auto words_after = words(saved, f.password, false);
        for (const auto& [i, mark] : marked) {
            if (i >= words_before.size() || i >= words_after.size()) continue;
            // The mark is in the page's own coordinates and pdftotext's boxes are in display
            // coordinates, so crop box and rotation come in before the two are compared.
            const auto box = page_words::to_display(mark, list[i].crop(*doc), list[i].rotation(*doc));
            const auto under = [&](const page_words::Word& w) {
                // Without the first test a word of no area would count as covered, since 0 >= 0
                // holds.
                return page_words::area(w.box) > 0 && page_words::overlap_area(w.box, box) >= 0.5 * page_words::area(w.box);
            };
            // Type 3 text often has no usable Unicode, so pdftotext may have listed nothing here
            // before; such a page proves nothing and isn't counted.
            if (std::ranges::none_of(words_before[i], under)) continue;
            ++fig.words_gone;
            for (const auto& w : words_after[i])
                if (under(w)) {
                    fig.faults.push_back(fmt::format("{} page {}: pdftotext still lists \"{}\" under the mark", f.name, i + 1, w.text));
                    // Takes back the count made before the loop; the break keeps this to once per
                    // page.
                    --fig.words_gone;
                    break;
                }
        }
        // The file's pages count as good only if none of the checks since faults_before was set
        // added a fault.
        if (fig.faults.size() == faults_before) fig.pages_ok += marked.size();
    }
    std::cout << fmt::format("Type 3 words (shard {}): {} files, {} pages with Type 3 words, {} rewritten and checked, "
                             "{} fonts compared, {} glyph procedures dropped, {} unmarked pages drawn alike, "
                             "{} words gone from pdftotext; most of the decode allowance used: {} bytes ({})\n",
                             GetParam(), fig.files, fig.pages, fig.pages_ok, fig.fonts_checked, fig.glyphs_dropped,
                             fig.unmarked_drawn, fig.words_gone, fig.most_decoded, fig.most_decoded_file);
    for (const auto& e : fig.excused) std::cout << "  excused: " << e << "\n";
    // Failures are raised only here, so one bad file doesn't keep the rest of the shard from being
    // checked.
    for (const auto& e : fig.faults) ADD_FAILURE() << e;
}

INSTANTIATE_TEST_SUITE_P(Shards, Type3WordCorpus, testing::Range(0, kShards));

class Type3FontCorpus : public testing::TestWithParam<int> {};

TEST_P(Type3FontCorpus, AFontMarkedEverywhereLeavesEveryHolder) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (tools_missing()) GTEST_SKIP() << "qpdf or poppler-utils not installed; skipping the Type 3 corpus check";
    Figures fig;
    for (const auto& f : corpus_files::shard(GetParam(), kShards)) {
        auto doc = corpus_files::open(f);
        if (!doc) continue;
        const auto fonts = collected_fonts(*doc);
        if (fonts.empty()) continue;
        const Read before = read_all(*doc);
        // The first font every glyph of which the page content (or a form it
        // draws) shows: each can be marked.
        std::optional<ObjRef> chosen;
        for (const ObjRef font : fonts) {
            // A single glyph outside the markable content rules the font out, because it would
            // still be shown after all marks and the font would rightly stay.
            bool any = false, all = true;
            for (const auto& page : before.pages)
                for (const auto& g : page)
                    if (g.font == font) {
                        any = true;
                        all = all && g.markable;
                    }
            if (any && all && before.shown.contains(font)) {
                chosen = font;
                break;
            }
        }
        if (!chosen) {
            fig.excused.push_back(fmt::format("{}: no font is shown only where marks can reach", f.name));
            continue;
        }
        ++fig.files;
        const auto list = dovel_model::pages(*doc);
        Document copy = *doc;
        bool refused = false;
        // One refused page ends the file: the font would still be in use there, so nothing could
        // be said about its removal.
        for (std::size_t i = 0; i < before.pages.size() && !refused; ++i) {
            std::vector<Rect> marks;
            for (const auto& g : before.pages[i])
                if (g.font == *chosen)
                    if (auto m = mark_over(std::span<const Glyph>(&g, 1))) marks.push_back(*m);
            if (marks.empty()) continue;
            ++fig.pages;
            if (auto why = rewrite(copy, list[i], i, marks)) {
                fig.excused.push_back(fmt::format("{} page {}: {}", f.name, i + 1, *why));
                refused = true;
            }
        }
        if (refused) continue;
        dovel_testing::TempDir dir;
        auto cleaned_up = clean_up_and_save(copy, f, dir.path(), fig);
        if (!cleaned_up) continue;
        const fs::path& saved = cleaned_up->first;
        Document& reopened = cleaned_up->second;
        const Read after = read_all(reopened);
        // Checked before the holders: a font that still shows something has to stay, so the two
        // checks below would fail for no reason.
        if (after.shown.contains(*chosen)) {
            fig.excused.push_back(fmt::format("{}: font {} is still shown where the walk left its glyphs", f.name, chosen->num));
            continue;
        }
        // The reference from the original file still means the same font here, because an
        // incremental update keeps object numbers.
        if (collected_fonts(reopened).contains(*chosen))
            fig.faults.push_back(fmt::format("{}: font {} is still named by a resource holder", f.name, chosen->num));
        if (pdffonts_type3(saved, f.password).contains(chosen->num))
            fig.faults.push_back(fmt::format("{}: pdffonts still lists font {}", f.name, chosen->num));
        else
            ++fig.fonts_checked;
    }
    std::cout << fmt::format("Type 3 fonts (shard {}): {} files, {} pages marked, {} fonts gone from every holder\n",
                             GetParam(), fig.files, fig.pages, fig.fonts_checked);
    for (const auto& e : fig.excused) std::cout << "  excused: " << e << "\n";
    for (const auto& e : fig.faults) ADD_FAILURE() << e;
}

INSTANTIATE_TEST_SUITE_P(Shards, Type3FontCorpus, testing::Range(0, kShards));

}  // namespace type3_corpus
}  // namespace
