/*
 * Draws print production marks around the trim box of chosen pages, first enlarging the page where
 * asked and needed. add_printer_marks checks the whole request before it changes anything, then
 * works page by page: it reads the boxes, makes room, has PrinterMarks::content produce the
 * operators, registers the resources these name and places them as one tagged block, by which a
 * later call can remove them. Each edit changes the page's dictionary in the document, so the page
 * list is read again before the next step that relies on it.
 */
#include "edit/printer_marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "edit/apply.h"
#include "edit/marks.h"
#include "edit/place.h"
#include "fonts/win_ansi.h"
#include "model/document_source.h"

namespace dovel_edit::printer_marks {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using marks::n;

constexpr double kMarkNear = 6;     // crop and bleed marks start this far from the corner
constexpr double kMarkFar = 24;     // and end this far
constexpr double kTargetGap = 16;   // registration targets and the information line off the trim box
constexpr double kTargetRadius = 4;
constexpr double kTargetKappa = 2.2092;
constexpr double kInfoSize = 7;

// Two lines at each corner, in line with the box edges but wholly outside the box. For a corner at
// 0, 0 they run from 0, -6 to 0, -24 and from -6, 0 to -24, 0, so nothing is drawn on the area
// kept after cutting.
void corner_lines(std::string& out, const Box& r) {
    auto line = [&](double x0, double y0, double x1, double y1) {
        out += fmt::format("{} {} m {} {} l S\n", n(x0), n(y0), n(x1), n(y1));
    };
    line(r[0], r[1] - kMarkNear, r[0], r[1] - kMarkFar);
    line(r[0] - kMarkNear, r[1], r[0] - kMarkFar, r[1]);
    line(r[0], r[3] + kMarkNear, r[0], r[3] + kMarkFar);
    line(r[0] - kMarkNear, r[3], r[0] - kMarkFar, r[3]);
    line(r[2], r[1] - kMarkNear, r[2], r[1] - kMarkFar);
    line(r[2] + kMarkNear, r[1], r[2] + kMarkFar, r[1]);
    line(r[2], r[3] + kMarkNear, r[2], r[3] + kMarkFar);
    line(r[2] + kMarkNear, r[3], r[2] + kMarkFar, r[3]);
}

// A circle of four curves, starting at its right and running counterclockwise, with a cross
// through the centre. The arms are 1.6 radii long, 6.4 points, so they stand out 2.4 beyond the
// circle.
void target(std::string& out, double x, double y) {
    const double r = kTargetRadius, k = kTargetKappa;
    out += fmt::format("{} {} m {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c S\n",
                       n(x + r), n(y), n(x + r), n(y + k), n(x + k), n(y + r), n(x), n(y + r), n(x - k), n(y + r),
                       n(x - r), n(y + k), n(x - r), n(y), n(x - r), n(y - k), n(x - k), n(y - r), n(x), n(y - r),
                       n(x + k), n(y - r), n(x + r), n(y - k), n(x + r), n(y));
    const double half = 1.6 * r;
    out += fmt::format("{} {} m {} {} l S\n", n(x - half), n(y), n(x + half), n(y));
    out += fmt::format("{} {} m {} {} l S\n", n(x), n(y - half), n(x), n(y + half));
}

std::string trimmed_text(std::string_view s) { return std::string(marks::trimmed(s)); }

// The limited box: the larger minimum and smaller maximum on each axis, a
// NaN side taking the other side's value.
Box limited(const Box& b, const Box& to) {
    // NaN is tested first because std::max and std::min compare false with it and would return one
    // or the other side depending on the order of arguments.
    auto hi = [](double a, double c) { return std::isnan(a) ? c : std::isnan(c) ? a : std::max(a, c); };
    auto lo = [](double a, double c) { return std::isnan(a) ? c : std::isnan(c) ? a : std::min(a, c); };
    return {hi(b[0], to[0]), hi(b[1], to[1]), lo(b[2], to[2]), lo(b[3], to[3])};
}

// The pointer goes into o, so o must outlive its use.
const Dict* dict_or_stream(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

Object box_object(const Box& b) { return Object(Array{Object(b[0]), Object(b[1]), Object(b[2]), Object(b[3])}); }

// The Separation name All puts the tint on every colorant of the output, so the marks appear on
// each plate. Where separations aren't produced the function supplies the CMYK substitute: with N
// of 1 it is linear, so tint 0.5 gives 0.5 of all four inks and tint 1 gives full ink.
Object registration_space() {
    Dict f;
    f.set("FunctionType", Object(std::int64_t{2}));
    f.set("Domain", Object(Array{Object(0.0), Object(1.0)}));
    f.set("C0", Object(Array{Object(0.0), Object(0.0), Object(0.0), Object(0.0)}));
    f.set("C1", Object(Array{Object(1.0), Object(1.0), Object(1.0), Object(1.0)}));
    f.set("N", Object(std::int64_t{1}));
    return Object(Array{Object::name("Separation"), Object::name("All"), Object::name("DeviceCMYK"), Object(std::move(f))});
}

// Makes the colour space named in PrinterMarks::content known to the page. Existing resources and
// colour spaces are copied and kept, and a repeated call just sets the same entry again.
std::expected<void, EditError> add_registration(dovel_cos::document::Document& doc, std::uint64_t index) {
    const std::vector<dovel_model::Page> list = dovel_model::pages(doc);
    if (index >= list.size()) return std::unexpected(EditError::page(index));
    // A reference into list, which therefore has to stay alive to the end of the function.
    const dovel_model::Page& page = list[index];
    Dict resources;
    if (const Object* r = page.dict.get("Resources"))
        if (auto resolved = doc.resolve(*r))
            if (const Dict* d = dict_or_stream(*resolved)) resources = *d;
    Dict spaces;
    if (const Object* c = resources.get("ColorSpace"))
        if (auto resolved = doc.resolve(*c))
            if (const Dict* d = dict_or_stream(*resolved)) spaces = *d;
    spaces.set(kRegistration, registration_space());
    resources.set("ColorSpace", Object(std::move(spaces)));
    auto stored = doc.update_dict(page.reference, [&](Dict& d) { d.set("Resources", Object(std::move(resources))); });
    if (!stored) return std::unexpected(EditError(stored.error()));
    return {};
}

}  // namespace

// Returns only the drawing operators: the caller wraps them in a saved graphics state, as colour,
// line width and cap are set here and not put back. Box t is the trim box and b the bleed box.
std::string PrinterMarks::content(const Box& t, const Box& b, std::uint64_t number, std::uint64_t count) const {
    // std::clamp would let NaN through, so it is replaced by the minimum first.
    const double w = std::clamp(std::isnan(line_weight) ? kMinLineWeight : line_weight, kMinLineWeight, kMaxLineWeight);
    std::string out = fmt::format("/{0} CS 1 SCN /{0} cs 1 scn {1} w 0 J\n", kRegistration, n(w));
    if (trim) corner_lines(out, t);
    // With equal boxes the dashed lines would fall exactly on the trim marks.
    if (bleed && b != t) {
        // Dashes scale with the line weight, so 0.5 gives 2 on and 2 off. The solid line is
        // restored afterwards for the targets.
        out += fmt::format("[{} {}] 0 d\n", n(4 * w), n(4 * w));
        corner_lines(out, b);
        out += "[] 0 d\n";
    }
    const double cx = (t[0] + t[2]) * 0.5, cy = (t[1] + t[3]) * 0.5;
    if (registration) {
        target(out, cx, t[3] + kTargetGap);
        target(out, cx, t[1] - kTargetGap);
        target(out, t[0] - kTargetGap, cy);
        target(out, t[2] + kTargetGap, cy);
    }
    if (color_bars) {
        // Full cyan, magenta, yellow and black, then black at 75, 50 and 25 percent. The seven
        // patches of 10 points stand side by side from 36 to 106 points right of the trim box's
        // left edge.
        static constexpr std::array<std::array<double, 4>, 7> kBars = {{
            {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0.75}, {0, 0, 0, 0.5}, {0, 0, 0, 0.25},
        }};
        for (std::size_t i = 0; i < kBars.size(); ++i) {
            const auto& c = kBars[i];
            out += fmt::format("{} {} {} {} k {} {} {} {} re f\n", n(c[0]), n(c[1]), n(c[2]), n(c[3]),
                               n(t[0] + 36 + 10.0 * static_cast<double>(i)), n(t[3] + 8), n(10), n(10));
        }
        // The k operator above switched the fill to plain CMYK, and the information line must be
        // filled in the registration colour again.
        out += fmt::format("/{} cs 1 scn\n", kRegistration);
    }
    if (page_info) {
        // With both texts given the line reads "label  2 of 5  date", two spaces between parts; an
        // empty label or date takes its spaces with it.
        std::string line;
        const std::string l = trimmed_text(label), d = trimmed_text(date);
        if (!l.empty()) line += l + "  ";
        line += fmt::format("{} of {}", number, count);
        if (!d.empty()) line += "  " + d;
        std::string kept;
        dovel_fonts::detail::for_each_char(line, [&](char32_t c) {
            // Characters the font's encoding can't show are left out here, before win_ansi sees
            // the text.
            if (c != U'\t' && !dovel_fonts::win_ansi_byte(c)) return;
            char buf[4];
            // The character goes back to UTF-8, one to four bytes by its size: U+00E9 becomes C3
            // A9, and U+20AC becomes E2 82 AC.
            std::size_t used = 0;
            if (c < 0x80) buf[used++] = static_cast<char>(c);
            else if (c < 0x800) {
                buf[used++] = static_cast<char>(0xC0 | (c >> 6));
                buf[used++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                buf[used++] = static_cast<char>(0xE0 | (c >> 12));
                buf[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                buf[used++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                buf[used++] = static_cast<char>(0xF0 | (c >> 18));
                buf[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                buf[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                buf[used++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            kept.append(buf, used);
        });
        const auto lit = dovel_fonts::literal(dovel_fonts::win_ansi(kept));
        std::string shown;
        for (std::uint8_t byte : lit) {
            // High bytes are written as octal escapes to keep the content stream plain ASCII: E9
            // becomes \351.
            if (byte >= 128) shown += fmt::format("\\{:03o}", byte);
            else shown += static_cast<char>(byte);
        }
        out += fmt::format("BT /DVHelv {} Tf 1 0 0 1 {} {} Tm ", n(kInfoSize), n(t[0] + 36), n(t[1] - kTargetGap));
        out += shown;
        out += " Tj ET\n";
    }
    return out;
}

// Gives the box with its corners in order, so [200 300 0 0] reads as 0, 0, 200, 300. The array and
// its elements may be references. Elements that aren't numbers are passed over, and anything but
// four finite numbers then counts as no box, which lets the caller use its default.
std::optional<Box> read_box(const dovel_cos::document::Document& doc, const Dict& page, std::string_view key) {
    const Object* v = page.get(key);
    if (!v) return std::nullopt;
    auto resolved = doc.resolve(*v);
    const Array* a = resolved ? resolved->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<double> nums;
    for (const Object& e : *a) {
        auto r = doc.resolve(e);
        if (r && (r->kind() == Object::Kind::Integer || r->kind() == Object::Kind::Real)) nums.push_back(*r->as_f64());
    }
    if (nums.size() != 4 || !std::all_of(nums.begin(), nums.end(), [](double x) { return std::isfinite(x); }))
        return std::nullopt;
    return Box{std::min(nums[0], nums[2]), std::min(nums[1], nums[3]), std::max(nums[0], nums[2]),
               std::max(nums[1], nums[3])};
}

// Page indexes start at 0. The result lists the pages whose boxes were enlarged, not all those
// marked.
std::expected<std::vector<std::uint64_t>, EditError> add_printer_marks(dovel_cos::document::Document& doc,
                                                                       std::span<const std::uint64_t> pages,
                                                                       const PrinterMarks& marks, bool replace) {
    const std::uint64_t count = dovel_model::pages(doc).size();
    for (std::uint64_t p : pages)
        if (p >= count) return std::unexpected(EditError::page(p));
    if (!marks.trim && !marks.bleed && !marks.registration && !marks.color_bars && !marks.page_info)
        return std::unexpected(EditError::message(kNoMarkKind));
    // Written as a negated range so that NaN, which fails both comparisons, is refused too; the
    // room below is tested the same way.
    if (!(marks.line_weight >= kMinLineWeight && marks.line_weight <= kMaxLineWeight))
        return std::unexpected(EditError::message(fmt::format("the line weight must be from {} to {} points",
                                                              kMinLineWeight, kMaxLineWeight)));
    if (marks.make_room && !(*marks.make_room >= 0 && *marks.make_room <= kMaxRoom))
        return std::unexpected(
            EditError::message(fmt::format("the room to make must be from 0 to {} points", kMaxRoom)));
    // Old marks go only after the checks, so a refused request doesn't lose them.
    if (replace)
        if (auto removed = apply::remove_marks(doc, pages, marks::MarkKind::PrinterMarks); !removed)
            return std::unexpected(removed.error());
    // 24 is where the corner lines end, the same as kMarkFar.
    const double m = marks.trim || marks.bleed ? 24 : 22;
    std::vector<std::uint64_t> enlarged;
    for (std::uint64_t index : pages) {
        const std::vector<dovel_model::Page> list = dovel_model::pages(doc);
        if (index >= list.size()) return std::unexpected(EditError::page(index));
        const dovel_model::Page& page = list[index];
        const Box media = read_box(doc, page.dict, "MediaBox").value_or(Box{0, 0, 612, 792});
        // A box that is absent falls back to the crop box, as PDF defines, and one that is present
        // is cut to the media box.
        const auto within = [&](std::string_view key, const Box& otherwise) {
            auto b = read_box(doc, page.dict, key);
            return b ? limited(*b, media) : otherwise;
        };
        const Box crop = within("CropBox", media);
        const Box bleed = within("BleedBox", crop), trim = within("TrimBox", crop), art = within("ArtBox", crop);
        std::array<double, 2> low{m, m}, high{m, m};
        // Bleed marks start from the bleed corners, so they reach further from the trim box: with
        // the bleed 10 points outside it, that side needs 10 + 24 = 34.
        if (marks.bleed && bleed != trim) {
            low = {std::max(m, std::abs(trim[0] - bleed[0]) + 24), std::max(m, std::abs(trim[1] - bleed[1]) + 24)};
            high = {std::max(m, std::abs(trim[2] - bleed[2]) + 24), std::max(m, std::abs(trim[3] - bleed[3]) + 24)};
        }
        const Box need{trim[0] - low[0], trim[1] - low[1], trim[2] + high[0], trim[3] + high[1]};
        const bool fits = crop[0] <= need[0] && crop[1] <= need[1] && need[2] <= crop[2] && need[3] <= crop[3];
        if (marks.make_room && !fits) {
            const bool in_media =
                media[0] <= need[0] && media[1] <= need[1] && need[2] <= media[2] && need[3] <= media[3];
            std::optional<Box> new_media;
            Box new_crop;
            // The media box is already large enough and only the crop box hides the marks, so
            // widening the crop is sufficient and the sheet keeps its size.
            if (in_media) {
                new_crop = limited({std::min(crop[0], need[0]), std::min(crop[1], need[1]), std::max(crop[2], need[2]),
                                    std::max(crop[3], need[3])},
                                   media);
            } else {
                // The room asked for is a lower limit per side. With media and trim both 0, 0,
                // 200, 200 and trim marks, 36 gives -36, -36, 236, 236, while 0 still gives the 24
                // points needed.
                const double r = *marks.make_room;
                auto at_least = [r](double v) { return std::isnan(v) ? r : std::max(r, v); };
                const Box grown{std::min(media[0], trim[0] - at_least(low[0])),
                                std::min(media[1], trim[1] - at_least(low[1])),
                                std::max(media[2], trim[2] + at_least(high[0])),
                                std::max(media[3], trim[3] + at_least(high[1]))};
                if (grown[2] - grown[0] > kMaxPageSide || grown[3] - grown[1] > kMaxPageSide)
                    return std::unexpected(EditError::message(
                        fmt::format("page {} would be wider than the {} points a PDF page can be", index + 1,
                                    kMaxPageSide)));
                new_media = grown;
                new_crop = grown;
            }
            // Bleed, trim and art boxes are written out even if the page had none. Left absent
            // they would default to the crop box and grow with it, moving the cutting edge out to
            // the new page edge.
            auto stored = doc.update_dict(page.reference, [&](Dict& d) {
                if (new_media) d.set("MediaBox", box_object(*new_media));
                d.set("CropBox", box_object(new_crop));
                d.set("BleedBox", box_object(bleed));
                d.set("TrimBox", box_object(trim));
                d.set("ArtBox", box_object(art));
            });
            if (!stored) return std::unexpected(EditError(stored.error()));
            enlarged.push_back(index);
        }
        std::string text = place::begin(marks::MarkKind::PrinterMarks, "PrinterMarks", {1, 0, 0, 1, 0, 0});
        // Trim and bleed are the boxes from before the enlargement, and count is that of the whole
        // document, so marking only page 3 of 10 still prints "3 of 10".
        text += marks.content(trim, bleed, index + 1, count);
        text += "EMC\nQ\n";
        // A view into text, which must stay unchanged until place_tagged has used it.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        {
            // The page read at the top of the loop still holds the dictionary from before the
            // boxes were stored.
            const std::vector<dovel_model::Page> now = dovel_model::pages(doc);
            if (auto added = place::add_resources(doc, now[index], std::nullopt, bytes); !added)
                return std::unexpected(added.error());
        }
        if (auto reg = add_registration(doc, index); !reg) return std::unexpected(reg.error());
        // Read once more, so that the page passed on has the resources just registered.
        const std::vector<dovel_model::Page> now = dovel_model::pages(doc);
        if (auto placed = place::place_tagged(doc, now[index], place::kPrinterMarks, bytes, false); !placed)
            return std::unexpected(placed.error());
    }
    return enlarged;
}

}  // namespace dovel_edit::printer_marks
