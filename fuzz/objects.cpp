// Page objects over a document opened from bytes: page 0's objects listed,
// all of them moved by (5, -5) on a copy, all copied and pasted back onto
// page 0 of another copy.
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "edit/objects/clipboard.h"
#include "edit/objects/objects.h"

namespace {

namespace objects = dovel_edit::objects;
namespace clipboard = dovel_edit::clipboard;

}  // namespace

// Listing, moving, copying and pasting may each decline the input, and the checks apply only to
// what a step hands back when it succeeds. The targets gathered from the listing drive both the
// move and the copy. Each edit works on its own copy of the document, so the paste starts from the
// page as opened, not as moved.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    auto listed = objects::editable_objects(*doc, 0);
    if (!listed) return 0;
    dovel_fuzz::check(listed->size() <= objects::kMaxObjects, "at most 10,000 objects");
    std::vector<objects::ObjectTarget> all;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        dovel_fuzz::check(objects::valid_rect((*listed)[i].rect), "every listed rectangle is valid");
        // The comparison is strict, so it rules out duplicates as well as disorder: two neighbours
        // with equal targets fail here.
        if (i > 0) dovel_fuzz::check((*listed)[i - 1].target < (*listed)[i].target, "listed in target order");
        all.push_back((*listed)[i].target);
    }
    // Past this point the selection holds between 1 and kMaxSelection targets.
    if (all.empty() || all.size() > objects::kMaxSelection) return 0;

    auto moved = *doc;
    if (objects::move_objects(moved, 0, all, 5, -5)) {
        auto again = objects::editable_objects(moved, 0);
        dovel_fuzz::check(again.has_value(), "a moved page can be listed");
    }
    auto copied = clipboard::copy_objects(*doc, 0, all);
    if (!copied) return 0;
    dovel_fuzz::check(copied->objects.size() == all.size(), "every selected object is copied");
    // An area of zero width or height fails these strict comparisons, and so does one with a NaN
    // edge.
    dovel_fuzz::check(copied->area[2] > copied->area[0] && copied->area[3] > copied->area[1], "the area has room");
    auto pasted = *doc;
    if (clipboard::paste_objects(pasted, 0, *copied, 18, -18)) {
        auto after = objects::editable_objects(pasted, 0);
        dovel_fuzz::check(after.has_value(), "a pasted page can be listed");
    }
    return 0;
}
