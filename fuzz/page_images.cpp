// The page image listings over a document opened from bytes: every page
// listed (its own images and Forms, and the images shown with Forms
// entered), then image 0 of each of the first pages moved and cropped, and
// the page listed again; then every entry of those pages brought to the
// front, sent to the back and one step each way, and every Form ungrouped.
// Last, the same bytes as a picture source: their first page copied into a
// new document as a Form.
#include <algorithm>
#include <cmath>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "create/pictures.h"
#include "edit/images/change.h"
#include "model/document_source.h"

namespace {

namespace images = dovel_edit::images;

constexpr std::size_t kEditedPages = 4;
// Entries of one page restacked and ungrouped.
constexpr std::size_t kRestacked = 16;

// Restacking keeps every entry; ungrouping a Form takes its entry away and
// lists what the Form drew at the page level instead.
void restack_and_ungroup(const dovel_cos::document::Document& doc, std::size_t k,
                         const std::vector<images::PageImage>& listed) {
    for (std::size_t i = 0; i < std::min(listed.size(), kRestacked); ++i) {
        for (auto d : {images::ArrangeDirection::BringToFront, images::ArrangeDirection::SendToBack,
                       images::ArrangeDirection::BringForward, images::ArrangeDirection::SendBackward}) {
            dovel_cos::document::Document moved = doc;
            if (!images::change_image(moved, k, i, images::Arrange{d})) continue;
            auto again = images::page_images(moved, k);
            if (again) dovel_fuzz::check(again->size() == listed.size(), "restacking keeps every entry");
        }
        dovel_cos::document::Document flat = doc;
        auto r = images::change_image(flat, k, i, images::Ungroup{});
        if (!listed[i].form) dovel_fuzz::check(!r, "only a Form ungroups");
        if (!r) {
            const std::string m = r.error().message();
            dovel_fuzz::check(!listed[i].form || m.starts_with("this artwork can't be ungrouped: ") ||
                                  m.starts_with("this change ") || m.starts_with("the page content"),
                              "an ungroup refusal is one of its sentences");
            continue;
        }
        (void)images::page_images(flat, k);
    }
}

void check_listing(const std::vector<images::PageImage>& listed) {
    dovel_fuzz::check(listed.size() <= images::kMaxListed, "the listing within its cap");
    for (const auto& img : listed) {
        if (img.visible_rect) {
            const auto& v = *img.visible_rect;
            dovel_fuzz::check(std::isfinite(v[0]) && v[0] < v[2] && v[1] < v[3], "visible rectangles have area");
        }
        dovel_fuzz::check(img.clips.size() <= images::kMaxClipPaths + 1, "clips within the tracker's budget");
    }
}

// The bytes' first page as a Form of a new document; the page's box is taken
// as it is, so only its sign is checked.
void mark_first_page(dovel_fuzz::Bytes bytes) {
    auto target = dovel_cos::document::Document::new_empty();
    auto form = dovel_create::mark_source(target, "source.pdf", bytes, 0);
    if (!form) return;
    dovel_fuzz::check(!(form->width < 0) && !(form->height < 0), "a marked page's size is not negative");
    auto object = target.get(form->image.num, form->image.generation);
    dovel_fuzz::check(object && object->as_stream(), "a marked page is a stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    mark_first_page(in.rest());
    const std::size_t count = std::min<std::size_t>(dovel_model::pages(*doc).size(), 64);
    for (std::size_t k = 0; k < count; ++k) {
        auto listed = images::page_images(*doc, k);
        if (listed) {
            check_listing(*listed);
            for (std::size_t i = 1; i < listed->size(); ++i)
                dovel_fuzz::check((*listed)[i].op_index > (*listed)[i - 1].op_index, "page-level entries in order");
            if (!listed->empty()) {
                const auto& first = listed->front();
                (void)first.contains({(first.rect[0] + first.rect[2]) / 2, (first.rect[1] + first.rect[3]) / 2});
                (void)first.frame_rect();
            }
        }
        auto shown = images::reading_images(*doc, k);
        if (shown) check_listing(*shown);
        if (k >= kEditedPages || !listed || listed->empty()) continue;
        const images::Rect r = listed->front().rect;
        dovel_cos::document::Document moved = *doc;
        if (images::translate_images(moved, k, std::vector<std::size_t>{0}, 10, -10)) {
            auto again = images::page_images(moved, k);
            if (again) dovel_fuzz::check(again->size() == listed->size(), "a move keeps every image");
        }
        dovel_cos::document::Document cropped = *doc;
        const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
        if (images::change_image(cropped, k, 0,
                                 images::Crop{{cx - (r[2] - r[0]) / 4, cy - (r[3] - r[1]) / 4, cx + (r[2] - r[0]) / 4,
                                               cy + (r[3] - r[1]) / 4}})) {
            auto again = images::page_images(cropped, k);
            if (again) {
                dovel_fuzz::check(again->size() == listed->size(), "a crop keeps every image");
                (void)images::change_image(cropped, k, 0, images::RemoveCrop{});
            }
        }
        dovel_cos::document::Document turned = *doc;
        (void)images::change_image(turned, k, 0, images::Transform{images::turn_about_centre(r, 1, false, true)});
        restack_and_ungroup(*doc, k, *listed);
        dovel_cos::document::Document deleted = *doc;
        if (images::change_image(deleted, k, 0, images::Delete{})) {
            auto again = images::page_images(deleted, k);
            if (again) dovel_fuzz::check(again->size() + 1 == listed->size(), "a deletion removes one entry");
        }
    }
    return 0;
}
