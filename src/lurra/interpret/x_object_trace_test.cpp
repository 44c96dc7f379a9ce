// Forms, images and optional content against `mutool trace` on the corpus
// pages without /Annots of basic, text, graphics, tagged, pdfa and pdf20
// (the first pages of each file), drawn by the page driver on the recording
// device:
// - glyphs (page content, forms, optional content applied): per page, our
//   glyphs and mutool's as multisets (pen position in device space within
//   0.05 pt, Unicode text equal); the pages that differ are listed with
//   the cause (mutool's rounded widths, glyph text only, or placement), and
//   at most 2% may differ in placement; three glyph names outside the Adobe
//   Glyph List that mutool reads as other characters (kNameChoices) count
//   as equal, and the pages they make equal are listed;
// - images, on pages that show no Type 3 text, set no soft mask and paint
//   no pattern (walking their forms): per page, our images and mutool's
//   fill_image / fill_image_mask as multisets (stencil or not, size in
//   samples, the unit square's placement within 0.05 pt).
// Sharded; each skips without the corpus or mutool.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <sstream>

#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/mutool_trace_test_util.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "testing/corpus.h"

namespace lurra_interpret::x_object {
namespace {

using device::RecordedCall;
using mutool_trace::attr;
using mutool_trace::numbers;
namespace obj = lurra_syntax::object;
using lurra_syntax::content::Kind;

constexpr std::size_t kShards = 4;
constexpr std::size_t kPagesPerFile = 3;
constexpr double kTolerance = 0.05;
constexpr int kFormDepth = 8;

struct Glyph {
    double x = 0, y = 0;
    std::string text;
    std::string name;  // mutool's glyph name; ours stay empty
};

// Glyph names that are not in the Adobe Glyph List, whose text our glyph
// list's further TeX names give as one character and mutool as another, and
// for which pdftotext gives no text at all. A glyph mutool names so, with
// exactly this pair of texts, counts as equal text; nothing else does.
struct NameChoice {
    std::string_view glyph, ours, mutool;
};
constexpr NameChoice kNameChoices[] = {
    // Computer Modern's lunate epsilon: GREEK SMALL LETTER EPSILON, mutool
    // GREEK LUNATE EPSILON SYMBOL.
    {"epsilon1", "\u03B5", "\u03F5"},
    // The double bar: DOUBLE VERTICAL LINE, mutool PARALLEL TO.
    {"bardbl", "\u2016", "\u2225"},
    // The large circle TeX sets around a "c" to make the copyright sign:
    // COPYRIGHT SIGN, mutool COMBINING ENCLOSING CIRCLE.
    {"circlecopyrt", "\u00A9", "\u20DD"},
};

// Whether mutool's glyph `theirs` differs from ours only by a name choice.
bool name_choice(const Glyph& ours, const Glyph& theirs) {
    for (const NameChoice& c : kNameChoices)
        if (theirs.name == c.glyph && ours.text == c.ours && theirs.text == c.mutool) return true;
    return false;
}

// Ours: a draw repeating the previous glyph in another mode counts once;
// invisible and clip-only glyphs count as mutool's ignore_text and clip_text.
std::vector<Glyph> our_glyphs(const device::RecordingDevice& dev) {
    std::vector<Glyph> out;
    const RecordedCall* prev = nullptr;
    for (const auto& c : dev.calls()) {
        if (c.op != RecordedCall::Op::DrawGlyph) continue;
        if (prev && prev->glyph_mode != c.glyph_mode && prev->glyph_code == c.glyph_code &&
            prev->transform == c.transform && prev->ctm == c.ctm)
            continue;
        prev = &c;
        const types::Point p = c.ctm.apply({c.transform.m[4], c.transform.m[5]});
        out.push_back({p.x, p.y, c.glyph_text ? mutool_trace::utf8(*c.glyph_text) : std::string(), {}});
    }
    return out;
}

// mutool writes the halves of a UTF-16 surrogate pair as two three-byte
// sequences (ED A0..AF xx, ED B0..BF xx); join them into the character.
std::string join_surrogates(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        if (i + 6 <= s.size() && u(i) == 0xED && (u(i + 1) & 0xF0) == 0xA0 && u(i + 3) == 0xED &&
            (u(i + 4) & 0xF0) == 0xB0) {
            const unsigned hi = 0xD000 | ((u(i + 1) & 0x3F) << 6) | (u(i + 2) & 0x3F);
            const unsigned lo = 0xD000 | ((u(i + 4) & 0x3F) << 6) | (u(i + 5) & 0x3F);
            const unsigned c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
            i += 6;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// mutool's: the <g> of each text element; an element of another kind
// repeating the previous one's glyphs counts once; a <g> without a glyph
// attribute continues the previous one's text.
std::vector<Glyph> their_glyphs(const std::string& trace) {
    std::vector<Glyph> out, element, previous;
    std::string kind, previous_kind;
    types::Affine ctm;
    std::istringstream in(trace);
    auto same = [](const std::vector<Glyph>& a, const std::vector<Glyph>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].text != b[i].text) return false;
        return true;
    };
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        bool open = false, close = false;
        for (const char* t : {"fill_text", "stroke_text", "clip_text", "clip_stroke_text", "ignore_text"}) {
            if (tag.rfind(std::string("<") + t + " ", 0) == 0) {
                open = true;
                kind = t;
            }
            close = close || tag.rfind(std::string("</") + t, 0) == 0;
        }
        if (open) {
            element.clear();
            const auto m = numbers(attr(tag, "transform"));
            if (m.size() == 6) ctm = types::Affine{{m[0], m[1], m[2], m[3], m[4], m[5]}};
            continue;
        }
        if (close) {
            for (Glyph& g : element) g.text = join_surrogates(g.text);
            if (kind == previous_kind || !same(element, previous)) out.insert(out.end(), element.begin(), element.end());
            previous = std::move(element);
            previous_kind = kind;
            element.clear();
            continue;
        }
        if (tag.rfind("<g ", 0) != 0) continue;
        // A continuation (the further characters of one glyph's text) has
        // no glyph attribute; glyph="" is a glyph of a font without names.
        const bool continuation = tag.find(" glyph=\"") == std::string::npos || attr(tag, "glyph") == "-1";
        std::string text = mutool_trace::xml_unescape(attr(tag, "unicode"));
        // mutool writes U+FFFD for a glyph without known text; ours has none.
        if (text == "\xEF\xBF\xBD") text.clear();
        if (continuation && !element.empty()) {
            element.back().text += text;
            continue;
        }
        const auto p = ctm.apply({std::atof(attr(tag, "x").c_str()), std::atof(attr(tag, "y").c_str())});
        element.push_back({p.x, p.y, text, mutool_trace::xml_unescape(attr(tag, "glyph"))});
    }
    return out;
}

struct Pairing {
    std::size_t paired = 0;
    std::size_t equal = 0;        // of those, with equal text
    std::size_t name_choices = 0;  // of those, equal by kNameChoices
};

// Greedy pairing within the tolerance.
Pairing pair_glyphs(const std::vector<Glyph>& a, const std::vector<Glyph>& b, std::string* example = nullptr) {
    std::vector<std::size_t> order(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return b[i].x < b[j].x; });
    std::vector<bool> used(b.size());
    Pairing r;
    for (const Glyph& g : a) {
        const auto same_text = [&](const Glyph& q) { return q.text == g.text || name_choice(g, q); };
        auto lo = std::lower_bound(order.begin(), order.end(), g.x - kTolerance,
                                   [&](std::size_t i, double x) { return b[i].x < x; });
        std::optional<std::size_t> best;
        for (auto it = lo; it != order.end() && b[*it].x <= g.x + kTolerance; ++it) {
            const Glyph& q = b[*it];
            if (used[*it] || std::abs(q.y - g.y) > kTolerance) continue;
            if (!best || (same_text(q) && !same_text(b[*best]))) best = *it;
        }
        if (!best) continue;
        used[*best] = true;
        ++r.paired;
        if (same_text(b[*best])) {
            ++r.equal;
            if (b[*best].text != g.text) ++r.name_choices;
        } else if (example && example->size() < 120) {
            *example += fmt::format(" \"{}\"/\"{}\"", g.text, b[*best].text);
        }
    }
    return r;
}

struct Image {
    bool stencil = false;
    std::uint32_t w = 0, h = 0;
    types::Affine unit;  // the unit square, y down from the top row
};

std::vector<Image> our_images(const device::RecordingDevice& dev) {
    std::vector<Image> out;
    for (const auto& c : dev.calls()) {
        if (c.op != RecordedCall::Op::DrawImage) continue;
        const types::Affine unit =
            c.transform * types::Affine{{double(c.image_width), 0, 0, double(c.image_height), 0, 0}};
        out.push_back({c.stencil, c.image_width, c.image_height, unit});
    }
    return out;
}

std::vector<Image> their_images(const std::string& trace) {
    std::vector<Image> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        const std::string tag = line.substr(first);
        const bool mask = tag.rfind("<fill_image_mask ", 0) == 0;
        if (!mask && tag.rfind("<fill_image ", 0) != 0) continue;
        const auto m = numbers(attr(tag, "transform"));
        if (m.size() != 6) continue;
        out.push_back({mask, static_cast<std::uint32_t>(std::atol(attr(tag, "width").c_str())),
                       static_cast<std::uint32_t>(std::atol(attr(tag, "height").c_str())),
                       types::Affine{{m[0], m[1], m[2], m[3], m[4], m[5]}}});
    }
    return out;
}

bool same_image(const Image& a, const Image& b) {
    if (a.stencil != b.stencil) return false;
    // mutool gives no size for masks.
    if (!a.stencil && (a.w != b.w || a.h != b.h)) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if (!(std::abs(a.unit.m[k] - b.unit.m[k]) <= kTolerance)) return false;
    return true;
}

// Whether the content or its forms show Type 3 text, set a soft mask or
// paint a pattern (the image comparison leaves such pages out).
bool uses_masks_patterns_or_type3(const std::vector<std::uint8_t>& content, const lurra_syntax::page::Resources& res,
                                  int depth) {
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        switch (ins->kind) {
            case Kind::SetStrokeColorWithName:
            case Kind::SetFillColorWithName:
                if (ins->name) return true;
                break;
            case Kind::SetStrokeColorSpace:
            case Kind::SetFillColorSpace: {
                if (ins->name->view() == "Pattern") return true;
                if (auto cs = res.get_color_space(ins->name->view())) {
                    const auto* a = cs->as<obj::Array>();
                    if (a && std::string_view(reinterpret_cast<const char*>(a->content.data()), a->content.size())
                                     .find("Pattern") != std::string_view::npos)
                        return true;
                    if (const auto* n = cs->as<obj::Name>(); n && n->is("Pattern")) return true;
                }
                break;
            }
            case Kind::SetGraphicsStateParameters:
                if (auto gs = res.get_ext_g_state(ins->name->view()); gs && gs->get<obj::Dict>("SMask")) return true;
                break;
            case Kind::SetTextFont:
                if (auto f = res.get_font(ins->name->view()))
                    if (auto s = f->get<obj::Name>("Subtype"); s && s->is("Type3")) return true;
                break;
            case Kind::InvokeXObject: {
                auto x = res.get_x_object(ins->name->view());
                if (!x) break;
                if (x->dict.contains_key("SMask") && !x->dict.get<obj::Stream>("SMask")) return true;
                auto st = x->dict.get<obj::Name>("Subtype");
                if (!st || !st->is("Form") || depth >= kFormDepth) break;
                auto data = x->decoded_within(64 << 20);
                if (!data) break;
                auto b = data->bytes();
                std::vector<std::uint8_t> inner(b.begin(), b.end());
                if (uses_masks_patterns_or_type3(inner, lurra_syntax::page::Resources::for_form(
                                                            x->dict.get<obj::Dict>("Resources"), res),
                                                 depth + 1))
                    return true;
                break;
            }
            default: break;
        }
    }
    return false;
}

// Whether a font the content (or its forms) selects has widths in fractions
// of a unit: mutool keeps whole units, so its pen drifts from the exact one
// along a line.
bool fractional_widths(const std::vector<std::uint8_t>& content, const lurra_syntax::page::Resources& res, int depth) {
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        if (ins->kind == Kind::InvokeXObject && depth < kFormDepth) {
            auto x = res.get_x_object(ins->name->view());
            auto st = x ? x->dict.get<obj::Name>("Subtype") : std::nullopt;
            if (!st || !st->is("Form")) continue;
            auto data = x->decoded_within(64 << 20);
            if (!data) continue;
            auto b = data->bytes();
            std::vector<std::uint8_t> inner(b.begin(), b.end());
            if (fractional_widths(inner, lurra_syntax::page::Resources::for_form(x->dict.get<obj::Dict>("Resources"), res),
                                  depth + 1))
                return true;
            continue;
        }
        if (ins->kind != Kind::SetTextFont) continue;
        auto f = res.get_font(ins->name->view());
        if (!f) continue;
        if (mutool_trace::has_fractional_widths(*f)) return true;
    }
    return false;
}

struct Tally {
    std::size_t glyph_pages = 0, glyph_pages_equal = 0, glyphs = 0;
    // Equal pages where some glyphs are equal only by kNameChoices.
    std::size_t name_choice_pages = 0;
    // Pages that differ, by cause: mutool's rounded widths; glyph text only
    // (every glyph at its place); anything else.
    std::size_t rounded_widths = 0, text_only = 0, other = 0;
    std::size_t image_pages = 0, image_pages_equal = 0, images = 0;
    std::size_t pages_with_forms = 0;
    std::vector<std::string> listed;
};

bool draws_forms(const std::vector<std::uint8_t>& content, const lurra_syntax::page::Resources& res) {
    lurra_syntax::content::TypedIter it(content);
    while (const auto* ins = it.next()) {
        if (ins->kind != Kind::InvokeXObject) continue;
        auto x = res.get_x_object(ins->name->view());
        if (auto st = x ? x->dict.get<obj::Name>("Subtype") : std::nullopt; st && st->is("Form")) return true;
    }
    return false;
}

void check_file(const dovel_testing::ManifestRow& row, Tally& t) {
    const auto path = row.path();
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return;
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), {});
    if (!pdf) return;
    const auto& doc = **pdf;
    for (std::size_t p = 0; p < doc.pages.len() && p < kPagesPerFile; ++p) {
        const auto& page = doc.pages.get(p);
        if (page.dict().contains_key("Annots")) continue;
        std::vector<std::uint8_t> content;
        auto reader = page.content_reader();
        while (reader.read_into(content, 1 << 20) != 0) {
        }
        const auto trace = dovel_testing::run_tool({"mutool", "trace", path.string(), std::to_string(p + 1)}, "", 60);
        if (trace.exit_code != 0) continue;
        // Files mutool reads against their dictionaries (S22PDF's fonts) or
        // with errors are left out.
        if (trace.err.find("S22PDF") != std::string::npos || trace.err.find("error:") != std::string::npos) continue;
        const auto m = page.initial_transform(true);
        const auto [w, h] = page.render_dimensions();
        context::Context ctx = context::Context::new_page(types::Affine{m}, types::Rect{0, 0, w, h},
                                                          cache::InterpreterCache(), &doc.xref,
                                                          interpret::InterpreterSettings());
        device::RecordingDevice dev;
        interpret::interpret_page_content(content, 0, page.resources(), ctx, dev);
        if (draws_forms(content, page.resources())) ++t.pages_with_forms;
        const std::string where = fmt::format("{} p{}", row.get("path"), p + 1);
        const auto ours = our_glyphs(dev);
        const auto theirs = their_glyphs(trace.out);
        if (!ours.empty() || !theirs.empty()) {
            ++t.glyph_pages;
            t.glyphs += theirs.size();
            std::string example;
            const auto [paired, equal, name_choices] = pair_glyphs(ours, theirs, &example);
            const bool placed = paired == ours.size() && paired == theirs.size();
            if (placed && equal == paired) {
                ++t.glyph_pages_equal;
                if (name_choices != 0) {
                    ++t.name_choice_pages;
                    t.listed.push_back(fmt::format("{}: glyphs equal, {} of {} by mutool's name choices", where,
                                                   name_choices, paired));
                }
            } else {
                std::string cause;
                if (placed) {
                    ++t.text_only;
                    cause = "glyph text differs (every glyph at its place; ours/mutool:" + example + ")";
                } else if (fractional_widths(content, page.resources(), 0)) {
                    ++t.rounded_widths;
                    cause = "fractional widths (mutool rounds them)";
                } else {
                    ++t.other;
                    cause = "placement";
                }
                t.listed.push_back(fmt::format("{}: glyphs ours {}, mutool {}, {} at the same place, {} of them with "
                                               "the same text; {}{}",
                                               where, ours.size(), theirs.size(), paired, equal, cause,
                                               draws_forms(content, page.resources()) ? "; draws forms" : ""));
            }
        }
        if (uses_masks_patterns_or_type3(content, page.resources(), 0)) continue;
        const auto our_i = our_images(dev);
        auto their_i = their_images(trace.out);
        if (our_i.empty() && their_i.empty()) continue;
        ++t.image_pages;
        t.images += their_i.size();
        std::size_t paired = 0;
        for (const Image& a : our_i) {
            auto it = std::find_if(their_i.begin(), their_i.end(), [&](const Image& b) { return same_image(a, b); });
            if (it == their_i.end()) continue;
            their_i.erase(it);
            ++paired;
        }
        if (paired == our_i.size() && their_i.empty()) {
            ++t.image_pages_equal;
        } else {
            t.listed.push_back(fmt::format("{}: images ours {}, mutool {}, {} equal", where, our_i.size(),
                                           paired + their_i.size(), paired));
        }
    }
}

class XObjectTrace : public ::testing::TestWithParam<std::size_t> {};

TEST_P(XObjectTrace, GlyphsAndImagesMatchMutool) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("mutool")) GTEST_SKIP() << "mutool (mupdf-tools) is not installed";
    std::vector<dovel_testing::ManifestRow> rows;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string cat = row.get("category");
        if (cat != "basic" && cat != "text" && cat != "graphics" && cat != "tagged" && cat != "pdfa" && cat != "pdf20")
            continue;
        if (row.path().extension() != ".pdf" || dovel_testing::manifest_password(row.get("notes"))) continue;
        rows.push_back(row);
    }
    Tally t;
    const char* only = std::getenv("DOVEL_XOBJECT_TRACE_ONLY");
    for (std::size_t i = GetParam(); i < rows.size(); i += kShards)
        if (!only || rows[i].get("path").find(only) != std::string::npos) check_file(rows[i], t);
    std::cout << fmt::format("[ shard {} ] glyphs: {} of {} pages equal ({:.2f}%; {} of them by mutool's name choices), "
                             "{} mutool glyphs; differing: {} by "
                             "mutool's rounded widths, {} by glyph text only, {} other; images: {} of {} pages equal, "
                             "{} mutool images; {} pages draw forms\n",
                             GetParam(), t.glyph_pages_equal, t.glyph_pages,
                             100.0 * t.glyph_pages_equal / std::max<std::size_t>(1, t.glyph_pages),
                             t.name_choice_pages, t.glyphs,
                             t.rounded_widths, t.text_only, t.other, t.image_pages_equal, t.image_pages, t.images,
                             t.pages_with_forms);
    for (const auto& l : t.listed) std::cout << "    " << l << "\n";
    // Pages whose glyphs differ in number or place for another cause than
    // mutool's rounded widths: at most 2%. Glyph text (the fonts' Unicode)
    // is listed above.
    EXPECT_LE(t.other * 100, t.glyph_pages * 2);
    EXPECT_EQ(t.image_pages_equal, t.image_pages);
}

INSTANTIATE_TEST_SUITE_P(Corpus, XObjectTrace, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace lurra_interpret::x_object
