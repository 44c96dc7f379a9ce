/*
 * Works in two steps over the marks an edit applied. A comparison of page references first rejects
 * page changes that would leave a marked page's fate unclear. The main check then clones the
 * edited document, drops the overlay streams from the marked pages, writes the clone to memory and
 * reads the text back through the renderer. Glyph boxes are turned from displayed coordinates into
 * user space, where the marks are given, and measured against them. A failure at any step comes
 * back as an error, and the caller's document is only read.
 */
#include "engine/redaction_proof.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/incremental.h"
#include "cos/writer.h"
#include "engine/display.h"
#include "model/document_source.h"
#include "render/inspect/core.h"
#include "render/raster.h"

namespace dovel_engine::document {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using error::EditError;
using Box = std::array<double, 4>;

// The PageSets test pins this text at 112 bytes, so rewording it can fail that test.
constexpr const char* kBatchUnverifiable =
    "a batch that deletes a page with a redaction mark and adds pages can't be verified; the document was not changed";

EditError refusal(dovel_redact::RedactError e) { return EditError(std::move(e)); }

// A glyph box of the displayed page (points, origin top left) in the page's
// user space.
Box user_box(const std::array<float, 4>& glyph, const Box& crop, double shown_w, double shown_h, unsigned rotation) {
    // Positions become fractions of the displayed page, are turned back by the page's rotation,
    // then scaled to the crop box with y flipped. On a 300 by 300 page turned by 90, the shown
    // point (207, 20) gives u = 0.69 and v = 0.067, so s = 0.067 and t = 0.31, which is (20, 207)
    // in user space.
    const double box_w = crop[2] - crop[0], box_h = crop[3] - crop[1];
    const auto map = [&](double gx, double gy) {
        const double u = gx / shown_w, v = gy / shown_h;
        double s = u, t = v;
        switch (rotation) {
            case 90: s = v, t = 1 - u; break;
            case 180: s = 1 - u, t = 1 - v; break;
            case 270: s = 1 - v, t = u; break;
            default: break;
        }
        return std::pair{crop[0] + s * box_w, crop[3] - t * box_h};
    };
    // Two opposite corners are enough, but the flip and the rotation can swap which one is lower
    // or further left, so the result is put back in min, max order.
    const auto [ax, ay] = map(glyph[0], glyph[1]);
    const auto [bx, by] = map(glyph[2], glyph[3]);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

std::expected<void, EditError> redaction_pages_checked(const dovel_cos::document::Document& before,
                                                       const dovel_cos::document::Document& after,
                                                       std::span<const RedactionMark> marks) {
    std::unordered_set<ObjRef> old_refs, new_refs;
    for (const auto& p : dovel_model::pages(before)) old_refs.insert(p.reference);
    for (const auto& p : dovel_model::pages(after)) new_refs.insert(p.reference);
    // Either change alone passes. With a mark on page object 3, going from pages {3} to {7} is
    // refused, while a page set that only lost 3 is accepted.
    const bool removed = std::any_of(marks.begin(), marks.end(),
                                     [&](const RedactionMark& m) { return !new_refs.contains(m.first); });
    const bool added =
        std::any_of(new_refs.begin(), new_refs.end(), [&](ObjRef r) { return !old_refs.contains(r); });
    if (removed && added) return std::unexpected(EditError::message(kBatchUnverifiable));
    return {};
}

std::expected<void, EditError> shown_under_redactions(const dovel_cos::document::Document& edited,
                                                      std::span<const ObjRef> overlays,
                                                      std::span<const RedactionMark> marks,
                                                      const std::optional<std::string>& password,
                                                      std::shared_ptr<dovel_cos::writer::SaveMemo> memo) {
    auto copy = edited.clone();
    // The copy is read here and let go: the fresh second identifier a
    // stored save gets (a digest of every byte written) has no reader in it.
    copy.fresh_id = false;
    const auto pages = dovel_model::pages(copy);
    std::unordered_map<ObjRef, std::size_t> index;
    for (std::size_t i = 0; i < pages.size(); ++i) index.try_emplace(pages[i].reference, i);
    std::map<std::size_t, std::vector<Box>> areas;
    for (const auto& [page, mark] : marks) {
        const auto at = index.find(page);
        // A mark whose page is no longer in the document has no text left to test here.
        if (at == index.end()) continue;
        // Marks of one page share a list. Corners are sorted as they are added, because the
        // overlap arithmetic below expects min before max: {60, 212, 18, 195} is stored as {18,
        // 195, 60, 212}.
        auto& list = areas[at->second];
        for (const auto& a : mark.areas)
            list.push_back({std::min(a[0], a[2]), std::min(a[1], a[3]), std::max(a[0], a[2]), std::max(a[1], a[3])});
    }

    // The overlays come out of the marked pages' /Contents arrays.
    const std::unordered_set<ObjRef> drawn(overlays.begin(), overlays.end());
    for (const auto& [i, list] : areas) {
        if (i >= pages.size()) continue;
        const ObjRef ref = pages[i].reference;
        auto loaded = copy.try_get_reference(ref.num, ref.generation);
        if (!loaded || !*loaded) continue;
        Object object = **loaded;
        auto* dict = object.as_stream_mut() ? &object.as_stream_mut()->dict : object.as_dict_mut();
        const Object* contents = dict ? dict->get("Contents") : nullptr;
        const Array* array = contents ? contents->as_array() : nullptr;
        if (!array) continue;
        Array kept;
        for (const Object& entry : *array) {
            const auto r = entry.as_ref();
            if (r && drawn.contains(*r)) continue;
            kept.push_back(entry);
        }
        // With no overlay among the entries the page object stays as it was. The size has to be
        // compared before the set below, which replaces the array that `array` points to.
        if (kept.size() == array->size()) continue;
        dict->set("Contents", Object(std::move(kept)));
        if (auto stored = copy.set_existing(ref.num, ref.generation, std::move(object)); !stored)
            return std::unexpected(EditError::write_failed(stored.error().message()));
    }

    auto options = display::display_copy_options();
    options.memo = std::move(memo);
    // The copy is read back at once and never stored: its object streams
    // and cross-reference stream are written as they are, not compressed
    // (the same objects in the same containers, nothing to inflate again).
    options.uncompressed = true;
    auto written = dovel_cos::writer::write_incremental(copy, options);
    if (!written) return std::unexpected(EditError::write_failed(written.error().message()));
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    // Only the page tree is read: the text of the marked pages is all the
    // proof looks at.
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
    // Tells the two failures below apart: a count different from the clone's is reported as a page
    // count mismatch, any other failed check as a write error.
    std::size_t shown_pages = 0;
    if (auto checked = dovel_render::inspect::core::check_pages(bytes, password, pages.size(), &opened, nullptr,
                                                                &shown_pages);
        !checked) {
        if (shown_pages != pages.size())
            return std::unexpected(refusal(dovel_redact::RedactError::PageCountMismatch{}));
        return std::unexpected(EditError::write_failed(checked.error().message()));
    }

    dovel_render::raster::RenderConfig config;
    if (password) config.password = std::make_shared<const std::string>(*password);
    // Reuses the document the check has just opened.
    dovel_render::raster::PageRenderer renderer(opened, bytes, std::move(config));
    std::uint64_t found = 0;
    for (const auto& [i, list] : areas) {
        if (i >= shown_pages)
            return std::unexpected(refusal(dovel_redact::RedactError::UnreadablePage{i + 1}));
        auto page = renderer.render(dovel_render::raster::RenderRequest::text(i));
        // A marked page whose text can't be read refuses the edit, as nothing would be proven
        // about it. The reported page number is one-based.
        if (page.error || !page.text)
            return std::unexpected(refusal(dovel_redact::RedactError::UnreadablePage{i + 1}));
        const auto& p = pages[i];
        const Box crop = p.crop(copy);
        const auto [shown_w, shown_h] = p.display_size(copy);
        const unsigned rotation = p.rotation(copy);
        for (const auto& glyph : page.text->glyphs) {
            if (blank(glyph.text)) continue;
            // The lower bound on the displayed size keeps user_box from dividing by zero.
            const Box g = user_box(glyph.bbox, crop, std::max(shown_w, 0.001), std::max(shown_h, 0.001), rotation);
            const double area = (g[2] - g[0]) * (g[3] - g[1]);
            // A box without area would pass the test below as 0 >= 0 and count as found. Written
            // as a negation, this also skips NaN.
            if (!(area > 0)) continue;
            for (const Box& m : list) {
                // Each side is clamped at zero, otherwise a mark apart from the glyph in both
                // directions would give two negatives and a positive overlap.
                const double w = std::max(0.0, std::min(g[2], m[2]) - std::max(g[0], m[0]));
                const double h = std::max(0.0, std::min(g[3], m[3]) - std::max(g[1], m[1]));
                // For a glyph spanning 20 to 26 in x and covered in full height, a mark starting
                // at 23 covers 3 of 6 and counts; one starting at 23.2 covers 2.8 and doesn't.
                if (w * h >= area / 2) {
                    ++found;
                    // One hit is enough, so a glyph under several marks adds one to the reported
                    // count.
                    break;
                }
            }
        }
    }
    if (found > 0) return std::unexpected(refusal(dovel_redact::RedactError::StillFound{found}));
    return {};
}

}  // namespace dovel_engine::document
