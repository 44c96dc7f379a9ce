/*
 * Sorts requested pages into scans and other pages, then rebuilds the image objects behind the
 * scans. `classify` runs one Classifier over the pages, which fills the job's targets and the
 * first part of its report. `ScanCleanJob::work` then consumes the job: each target goes through
 * `cleaned`, which gives either a new stream or a reason, and both end up in the outcome.
 * `write_back` is a separate last step on a document passed by the caller, so it checks each
 * object again before replacing it.
 */
#include "engine/scan_clean.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "cos/image_budget.h"
#include "edit/images/listing.h"
#include "engine/copy_image.h"
#include "model/document_source.h"
#include "optimize/samples.h"

namespace dovel_engine::scan_clean {

namespace {

using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using dovel_edit::images::PageImage;
using error::EditError;
namespace samples = dovel_optimize::samples;

// Appends only unseen pages, so an image drawn twice on a page lists that page once. The list is
// ascending only because pages are visited in ascending order.
void add_page(std::vector<std::uint64_t>& pages, std::uint64_t page) {
    if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
}

// The rectangle a picture covers: what its clips leave visible, or its
// whole placement when nothing is.
dovel_edit::images::Rect shown_rect(const PageImage& img) {
    // Needs a visible rectangle, a frame and an overlap of the two; if one is absent the whole
    // placement is used, not an empty rectangle.
    if (img.visible_rect)
        if (auto frame = img.frame_rect())
            if (auto shown = dovel_edit::images::intersection(*img.visible_rect, *frame)) return *shown;
    return img.rect;
}

// /Width × /Height of the picture a Form draws, each counted only when it
// is a whole number above 0.
double form_picture_pixels(const dovel_cos::document::Document& doc, ObjRef picture) {
    // `stream` points into `object`, so `object` has to stay in scope while the dictionary is
    // read.
    const auto object = doc.get(picture.num, picture.generation);
    const auto* stream = object ? object->as_stream() : nullptr;
    if (!stream) return 0;
    const auto w = stream->dict.int_("Width"), h = stream->dict.int_("Height");
    // Converting before multiplying keeps huge dimensions from overflowing an integer. A missing
    // or non-positive side makes the product 0.
    const double width = w && *w > 0 ? static_cast<double>(*w) : 0;
    const double height = h && *h > 0 ? static_cast<double>(*h) : 0;
    return width * height;
}

// Lives across all pages of one `classify` call, so an object met on several pages becomes one
// entry. The maps hold indices rather than pointers because the vectors grow; nothing may be
// erased or reordered in them meanwhile.
struct Classifier {
    ScanCleanJob& job;
    std::map<ObjRef, std::size_t> targets;  // reference → index in job.targets
    std::map<ObjRef, std::size_t> forms;    // reference → index in job.report.skipped

    void page(std::uint64_t index, const dovel_render::inspect::model::PageInfo& info,
              const dovel_model::Page* model) {
        const double x0 = info.box[0], y0 = info.box[1], x1 = info.box[2], y1 = info.box[3];
        const double area = (x1 - x0) * (y1 - y0);
        // The area is a divisor below, so a page whose box is empty, inverted or not finite is
        // settled here as not scanned.
        if (!std::isfinite(area) || !(area > 0)) {
            job.report.not_scanned.push_back(index);
            return;
        }
        // `images` and `form_list` keep pointers into this vector, so it must not change once the
        // loop below starts. Without a model page or a listing it stays empty and the page counts
        // as not scanned.
        std::vector<PageImage> pictures;
        if (model) {
            if (auto listed = dovel_edit::images::page_images(job.doc, *model)) pictures = std::move(*listed);
        }
        std::vector<std::pair<const PageImage*, double>> images, form_list;
        double total = 0, image_total = 0;
        for (const PageImage& img : pictures) {
            const auto r = shown_rect(img);
            // Clamping at 0 matters: for a picture off the page on both axes, two negative sides
            // would multiply to a positive share. Example: 200 x 60 on a 200 x 200 page gives
            // 12000 / 40000 = 0.3.
            const double w = std::max(0.0, std::min(r[2], x1) - std::max(r[0], x0));
            const double h = std::max(0.0, std::min(r[3], y1) - std::max(r[1], y0));
            const double f = w * h / area;
            if (!std::isfinite(f)) continue;
            if (!img.form) {
                // Images one pixel wide or high add nothing to the page's coverage either.
                if (img.width < 2 || img.height < 2) continue;
                images.emplace_back(&img, f);
                total += f;
                image_total += f;
            } else if (img.reference) {
                const auto picture = copy_image::picture_in_form(job.doc, *img.reference);
                if (!picture) continue;
                // Example: a Form over a whole 200 x 200 page needs 40000 * 0.5 * 0.5 = 10000
                // pixels, so a 4 x 4 picture (16) is ignored.
                const double need = area * f * kFormPixelsPerPoint * kFormPixelsPerPoint;
                if (!(form_picture_pixels(job.doc, *picture) >= need)) continue;
                form_list.emplace_back(&img, f);
                total += f;
            }
        }
        if (total < kScanShare) {
            job.report.not_scanned.push_back(index);
            return;
        }
        // Runs after the page total is tested, so small pictures still help a page to count as a
        // scan. A share of exactly `kPictureShare` stays.
        std::erase_if(images, [](const auto& p) { return p.second < kPictureShare; });
        std::erase_if(form_list, [](const auto& p) { return p.second < kPictureShare; });
        // Covers pages that reached the total only through Forms that were then dropped: a 0.45
        // image and two 0.05 Forms total 0.55, but just 0.45 is image.
        if (image_total < kScanShare && form_list.empty()) {
            job.report.not_scanned.push_back(index);
            return;
        }
        for (const auto& [img, f] : form_list) {
            // The index is the size of `skipped`, not of `forms`, because images without a
            // reference add entries to the same list.
            auto [at, fresh] = forms.try_emplace(*img->reference, job.report.skipped.size());
            if (fresh)
                job.report.skipped.push_back(SkippedImage{{index}, img->name, kInForm});
            else
                add_page(job.report.skipped[at->second].pages, index);
        }
        for (const auto& [img, f] : images) {
            // Without a reference there is no key to merge by, so each drawing gets its own entry.
            if (!img->reference) {
                job.report.skipped.push_back(SkippedImage{{index}, img->name, kInResources});
                continue;
            }
            auto [at, fresh] = targets.try_emplace(*img->reference, job.targets.size());
            if (fresh)
                job.targets.push_back(Target{img->name, {index}, *img->reference});
            else
                add_page(job.targets[at->second].pages, index);
        }
    }
};

// Whether /Mask names a colour-key array.
bool colour_key(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& dict) {
    const auto* mask = dict.get("Mask");
    if (!mask) return false;
    // Resolving first also recognises an array held as an indirect object. A /Mask that is a
    // stream is no colour key and passes.
    const auto resolved = doc.resolve(*mask);
    return resolved && resolved->as_array() != nullptr;
}

// The replacement stream of one target, or why it is left alone.
std::variant<Stream, std::string> cleaned(const dovel_cos::document::Document& doc, const Target& target,
                                          const ScanCleanSettings& settings,
                                          dovel_cos::budget::ImageBudget& budget) {
    const auto object = doc.get(target.ref.num, target.ref.generation);
    const auto* stream = object ? object->as_stream() : nullptr;
    if (!stream || copy_image::subtype(doc, stream->dict) != "Image") return std::string(kNotImage);
    // Tested before decoding, so a refused image costs no decoding work.
    if (colour_key(doc, stream->dict)) return std::string(kColourKey);
    auto decoded = samples::decode_samples(doc, *stream, budget);
    if (auto* refused = std::get_if<samples::NotDecoded>(&decoded)) return refused->message();
    auto& image = std::get<samples::DecodedImage>(decoded);
    // A copy, because a one-bit image narrows the settings to despeckling alone while later
    // targets still need the full ones.
    ScanCleanSettings use = settings;
    if (image.one_bit) {
        if (!settings.despeckle) return std::string(kBlackAndWhite);
        use = ScanCleanSettings{false, true, 0};
    } else if (settings.level == 0 && !settings.edge_shadows && !settings.despeckle) {
        return std::string(kAlreadyClean);
    }
    auto clean = camera_clean::clean_samples(image.data, image.components, image.width, image.height, use);
    if (!clean) return std::string(kSizeMismatch);
    // Leaving here when no sample changed spares a JPEG another lossy encoding.
    if (*clean == image.data) return std::string(kAlreadyClean);
    image.data = std::move(*clean);
    auto encoded = samples::encode_samples(stream->dict, image, kJpegQuality);
    if (!encoded) return std::string(kNotWritten);
    return std::move(*encoded);
}

}  // namespace

void classify(ScanCleanJob& job, std::span<const dovel_render::inspect::model::PageInfo> pages,
              std::span<const std::uint64_t> requested) {
    const auto model = dovel_model::pages(job.doc);
    Classifier c{job, {}, {}};
    for (const std::uint64_t page : requested) {
        // Page numbers past the end are dropped without a report entry.
        if (page >= pages.size()) continue;
        c.page(page, pages[page], page < model.size() ? &model[page] : nullptr);
    }
}

std::expected<ScanCleanOutcome, EditError> ScanCleanJob::work(const Progress& progress) && {
    ScanCleanOutcome out;
    out.generation = generation;
    out.report = std::move(report);
    dovel_cos::budget::ImageBudget budget(doc);
    const std::size_t n = targets.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The callback sees 0 to n - 1, never n. Cancelling discards all changes made so far; an
        // empty callback never cancels.
        if (progress && !progress(i, n)) return std::unexpected(EditError::Cancelled{});
        const Target& t = targets[i];
        auto made = cleaned(doc, t, settings, budget);
        if (auto* reason = std::get_if<std::string>(&made)) {
            out.report.skipped.push_back(SkippedImage{t.pages, t.name, std::move(*reason)});
            continue;
        }
        out.changes.emplace_back(t.ref, std::move(std::get<Stream>(made)));
        out.report.pages_cleaned.insert(out.report.pages_cleaned.end(), t.pages.begin(), t.pages.end());
    }
    auto& cleaned_pages = out.report.pages_cleaned;
    // A page with two cleaned images is listed twice until here; `unique` drops only neighbours,
    // hence the sort first.
    std::sort(cleaned_pages.begin(), cleaned_pages.end());
    cleaned_pages.erase(std::unique(cleaned_pages.begin(), cleaned_pages.end()), cleaned_pages.end());
    std::stable_sort(out.report.skipped.begin(), out.report.skipped.end(),
                     [](const SkippedImage& a, const SkippedImage& b) {
                         // Entries without pages sort first and are equal among themselves, which
                         // keeps the ordering strict and avoids `front()` on an empty vector.
                         if (a.pages.empty() || b.pages.empty()) return a.pages.empty() && !b.pages.empty();
                         return a.pages.front() < b.pages.front();
                     });
    out.report.images = out.changes.size();
    return out;
}

std::expected<void, EditError> write_back(dovel_cos::document::Document& doc, const std::vector<Change>& changes) {
    // Replacements are made one by one, so when a later one is refused the earlier ones are
    // already in `doc`; undoing them is up to the caller.
    for (const auto& [ref, stream] : changes) {
        const auto now = doc.get(ref.num, ref.generation);
        const auto* held = now ? now->as_stream() : nullptr;
        if (!held || copy_image::subtype(doc, held->dict) != "Image")
            return std::unexpected(
                EditError::message(fmt::format("object {} is no longer an image; the scan was not changed", ref.num)));
        doc.set(ref.num, ref.generation, dovel_cos::object::Object(Stream{stream.dict, stream.data}));
    }
    return {};
}

}  // namespace dovel_engine::scan_clean
