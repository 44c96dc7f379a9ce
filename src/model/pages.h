// The page-tree walk: the pages of a document in order, each with the
// inheritable /Resources, /MediaBox, /CropBox and /Rotate filled in from its
// ancestors, and its geometry (crop box, rotation, user unit, displayed size,
// view matrix). Built to survive damaged trees: cycles, shared nodes, missing
// objects, wrong types and trees made to exhaust memory end the walk quietly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "model/ref_set.h"
#include "model/source.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_model {

// References one walk visits before it ends for good.
inline constexpr std::size_t kMaxVisited = 999'999;
// Estimated bytes of inherited values one walk may copy into pages.
inline constexpr std::uint64_t kInheritAllowance = 1'073'741'824;
// Nesting below which `weight` stops and answers the largest value.
inline constexpr std::uint32_t kWeightDepth = 256;
// Media boxes narrower or lower than this count as missing.
inline constexpr double kMinBoxSide = 1.0 / 4096;
// The largest user unit.
inline constexpr double kMaxUserUnit = 75'000;

// Lower-left x, lower-left y, upper-right x, upper-right y.
using Rect = std::array<double, 4>;

struct Page {
    Dict dict;         // the page dictionary with inherited entries appended
    ObjRef reference;  // the page object's reference

    Rect crop(const Source& doc) const;
    unsigned rotation(const Source& doc) const;
    double user_unit(const Source& doc) const;
    std::pair<double, double> display_size(const Source& doc) const;
    // Maps the displayed page (origin at its lower-left corner, lengths in
    // points times the user unit) to PDF user space.
    dovel_content::Matrix view_matrix(const Source& doc) const;

    // The same, reading through a COS document.
    Rect crop(const dovel_cos::document::Document& doc) const;
    unsigned rotation(const dovel_cos::document::Document& doc) const;
    double user_unit(const dovel_cos::document::Document& doc) const;
    std::pair<double, double> display_size(const dovel_cos::document::Document& doc) const;
    dovel_content::Matrix view_matrix(const dovel_cos::document::Document& doc) const;
};

// An inherited attribute: the nearest ancestor holding it and its weight.
struct Slot {
    SharedObject node;
    std::uint64_t weight = 0;
};

// The four inherited slots, in the order Resources, MediaBox, CropBox, Rotate.
using Slots = std::array<std::optional<Slot>, 4>;

// One level of the walk.
struct Children {
    SharedObject node;
    std::size_t next = 0;
    Slots slots;
};

class PageTree {
public:
    // A walk starting below the /Pages reference; `allowance` bounds the
    // estimated bytes of inherited values copied into pages.
    PageTree(const Source& doc, ObjRef pages, std::uint64_t allowance = kInheritAllowance);
    // The next page, or nothing once the walk has ended.
    std::optional<Page> next();

private:
    std::optional<Page> visit(ObjRef ref, Slots slots);
    std::optional<Page> make_page(const Dict& dict, ObjRef ref, const Slots& slots);
    void end() { stack_.clear(); }

    const Source& doc_;
    std::vector<Children> stack_;
    RefSet visited_;
    std::uint64_t allowance_;
};

// Pages looked up by index through one walk: an index at or after the last
// one asked walks on from there, an earlier one starts the walk again, so a
// run of rising indices walks the tree once. Each answer is `page_at`'s.
class PageCursor {
public:
    explicit PageCursor(const Source& doc);
    PageCursor(const PageCursor&) = delete;
    PageCursor& operator=(const PageCursor&) = delete;

    std::optional<Page> at(std::size_t index);

private:
    const Source& doc_;
    std::optional<ObjRef> root_;
    std::optional<PageTree> walk_;
    std::size_t next_ = 0;  // the index of the page the walk gives next
    bool ended_ = false;
    std::optional<Page> last_;
};

// The catalog's /Pages reference: where every page walk starts.
std::optional<ObjRef> tree_root(const Source& doc);
// The pages in document order; empty when the tree cannot be found.
std::vector<Page> pages(const Source& doc);
// Calls of `pages` made on this thread (tests).
extern thread_local std::uint64_t PAGE_LISTS_MADE;
// The page at a 0-based index of that order, walking only up to it.
std::optional<Page> page_at(const Source& doc, std::size_t index);

// The estimated in-memory size of a value (saturating).
std::uint64_t weight(const Object& value, std::uint32_t depth);

// A rectangle from an array of four finite numbers (references followed),
// normalised; nothing otherwise.
std::optional<Rect> rect(const Source& doc, const Object* value);

}  // namespace dovel_model
