// Page boxes, transitions, the opening view and attachments over a document
// opened from bytes; the first bytes pick the box, change and view. Every
// box read is finite, normalised and inside the media box; writing back the
// view read leaves the opening action as it was; an added attachment is
// listed once more, and deleting it lists the entries that were there.
#include <cmath>

#include "common.h"
#include "cos/document/document.h"
#include "organize/attachments.h"
#include "organize/boxes.h"
#include "organize/transition.h"
#include "organize/view.h"

using namespace dovel_organize;

namespace {

// Edges that touch count as inside; both boxes must have their lower corner first.
bool inside(const boxes::Rect& r, const boxes::Rect& m) {
    return r[0] >= m[0] && r[1] >= m[1] && r[2] <= m[2] && r[3] <= m[3];
}

// Runs on the document as opened and again after an accepted box change, so an edit must keep the
// same rules as a read. Entry 0 of each page is the media box that the others are held against. A
// document whose boxes can't be read is passed over.
void check_boxes(const dovel_cos::document::Document& doc) {
    auto all = boxes::page_boxes(doc);
    if (!all) return;
    for (const auto& page : *all) {
        for (const auto& r : page) {
            dovel_fuzz::check(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) &&
                                  std::isfinite(r[3]) && r[0] < r[2] && r[1] < r[3],
                              "box finite and normalised");
            dovel_fuzz::check(inside(r, page[0]) || &r == &page[0], "box inside the media box");
        }
    }
}

}  // namespace

// Takes four option bytes in a fixed order before the rest is opened as the PDF, so moving one
// read changes what every stored input means. The view and the attachment list are read before any
// edit, as the state to compare with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const std::uint8_t kind = in.byte();
    // The signed byte gives -1024 to 1016 in steps of 8, while b below runs from 0 to 1020 in
    // steps of 4, so only a can be negative.
    const double a = static_cast<std::int8_t>(in.byte()) * 8.0;
    const double b = in.byte() * 4.0;
    auto opened = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(in.rest()), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    const auto& doc = *opened;
    check_boxes(doc);
    const auto view = view::initial_view(doc);
    const auto before = attachments::entries(doc);
    // The second page may repeat page 0 (choice 3) or lie past the end of a short document (choice
    // 2).
    std::vector<std::uint64_t> pages = {0, static_cast<std::uint64_t>(choice % 3)};

    auto copy = doc;
    switch (choice % 4) {
        case 0: {
            const boxes::PageBox box(static_cast<boxes::PageBox::Kind>(kind % 5));
            // Bit 8 wins over bit 16, so kind 24 sets margins. The rectangle reuses its two
            // numbers in swapped order: a = -80 and b = 40 give -80, 40, 40, -80, which is not a
            // lower corner followed by an upper one.
            const auto change = kind & 8    ? boxes::BoxChange::margins(a, b, a / 2, b / 2)
                                : kind & 16 ? boxes::BoxChange::rect(a, b, b, a)
                                            : boxes::BoxChange::remove();
            if (boxes::set_page_box(copy, pages, box, change)) check_boxes(copy);
            break;
        }
        case 1: {
            transition::TransitionSpec wanted;
            wanted.transition = transition::Transition(std::string(transition::kStyles[kind % 12]));
            wanted.transition->duration = static_cast<float>(a);
            if (kind & 16) wanted.transition->direction.reset();
            wanted.display = static_cast<float>(b);
            (void)transition::set_transition(copy, pages, wanted);
            break;
        }
        case 2: {
            auto cat = view::catalog(doc);
            // Without a catalog from before the write there is nothing to compare, so the case
            // ends here.
            if (!view::set_initial_view(copy, view) || !cat) break;
            auto after = view::catalog(copy);
            dovel_fuzz::check(after.has_value(), "catalog still there");
            const auto* old_action = cat->second.get("OpenAction");
            const auto* new_action = after->second.get("OpenAction");
            // Presence is compared first, so the values are read only when both pointers are set.
            // Both point into cat and after, which must outlive this check.
            dovel_fuzz::check((old_action == nullptr) == (new_action == nullptr) &&
                                  (!old_action || *old_action == *new_action),
                              "the opening action is left alone");
            // This second write comes after the comparison, since a changed page or magnification
            // may rewrite the opening action.
            auto changed = view;
            changed.page = kind % 4;
            changed.magnification = view::Magnification(
                static_cast<view::Magnification::Kind>(kind % 7), a);
            (void)view::set_initial_view(copy, changed);
            break;
        }
        default: {
            // b is a whole number here and serves as the file length; 0 gives an empty attachment.
            const std::vector<std::uint8_t> file(b, 0x41);
            auto name = attachments::add_attachment(copy, kind & 1 ? "a.txt" : "dir/b (2).pdf", file,
                                                    "d", "text/plain", "D:20260101000000Z");
            if (!name) break;
            auto after = attachments::entries(copy);
            dovel_fuzz::check(after.size() == before.size() + 1, "one more attachment listed");
            // Deletes by the name the call handed back, not the one asked for, as the two may
            // differ. Only the number of entries is compared afterwards.
            if (attachments::delete_attachment(copy, *name)) {
                dovel_fuzz::check(attachments::entries(copy).size() == before.size(),
                                  "the deleted attachment is gone");
            }
            (void)attachments::set_attachment_description(copy, "a.txt", "x");
            break;
        }
    }
    return 0;
}
