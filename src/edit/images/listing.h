// The images and Form artwork a page draws, in drawing order, with where
// each lands and what part of it can show.
//
// `page_images` walks the page content once with a small placement tracker
// (`ImageState`: the CTM, the clipping paths in force and their bounding
// rectangle, the "q"/"Q" stack and the path being built) and lists every
// image XObject and Form XObject drawn by a "Do" of the page content itself;
// a Form is one entry, its own content is not entered. The position of an
// entry is the image's number everywhere in the program. `reading_images`
// enters Forms instead and lists only the images, the ones inside Forms
// included.
//
// Also here: the private crop marker ("DovelImageCrop", a marked-content
// point written before the clipping path of a crop this program made), its
// readers, and `image_scopes`, which finds the "q" ... "Q" pairs that belong
// to one image.
//
// All coordinates are the page's user space; matrices are row-vector, "A
// then B" applies A first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/object.h"
#include "edit/error.h"
#include "model/pages.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::images {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using Rect = std::array<double, 4>;  // x0, y0, x1, y1

// ---- limits ----
inline constexpr std::size_t kMaxPathElements = 16384;
inline constexpr std::size_t kMaxSavedStates = 4096;
inline constexpr std::size_t kMaxClipPaths = 256;
inline constexpr double kMaxCoordinate = 1e12;
inline constexpr std::size_t kMaxListed = 100000;
// "q" open at once in the scope finder.
inline constexpr std::size_t kMaxScopeDepth = 256;

inline constexpr const char* kInvalidCoordinates = "the image path contains invalid coordinates";
inline constexpr const char* kComplexity =
    "the image clip or graphics state exceeds its complexity budget";
inline constexpr const char* kTooManyImages = "the page draws more than {} images";
inline constexpr const char* kOperationMissing = "the image operation is missing";

// The name of the crop marker's "MP" operand.
inline constexpr std::string_view kCropMarker = "DovelImageCrop";

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One element of a path in page space. A move or line uses p[0]; a cubic
// uses p[0] and p[1] as control points and p[2] as its end; a close none.
struct Element {
    enum class Kind : std::uint8_t { Move, Line, Cubic, Close };
    Kind kind = Kind::Move;
    std::array<Point, 3> p{};
};
using Path = std::vector<Element>;

// The bounding box of every point of the path (curves by their control
// points); nothing for a path without points.
std::optional<Rect> path_bounds(const Path& path);
// The winding number of a point around the path, each subpath closed.
int winding(const Path& path, Point at);

// One clipping path in force, its path shared by everything that keeps it.
struct ClipPath {
    std::shared_ptr<const Path> path;
    bool even_odd = false;     // set by "W*"
    bool editor_crop = false;  // the crop marker stood before it

    // Same flags and the same elements with exactly equal coordinates.
    friend bool operator==(const ClipPath& a, const ClipPath& b);
};

// What "q" saves of the tracker.
struct Placement {
    std::vector<ClipPath> clips;  // oldest first
    Matrix ctm;
    Rect clip_rect{};  // bounds of the clipping in force; all zero when nothing shows
};

// The placement tracker of one content walk.
class ImageState {
public:
    enum class Pending : std::uint8_t { None, NonZero, EvenOdd };

    // A fresh tracker: identity CTM, no clips, the crop box as clip rectangle.
    explicit ImageState(const Rect& crop_box);
    // A tracker for a Form's content: the enclosing clips, its matrix and
    // clip rectangle, nothing saved.
    ImageState(std::vector<ClipPath> clips, const Matrix& ctm, const Rect& clip_rect);

    // Feeds one operation; refuses invalid coordinates and a state over its
    // limits (checked before the operation).
    std::expected<void, EditError> apply(const Op& op);
    // (x, y) through the CTM, when finite.
    std::optional<Point> point(double x, double y) const;
    // The end point of the path's last element (a close: the subpath start).
    std::optional<Point> current_point() const;

    const Placement& placement() const { return current_; }
    std::size_t saved() const { return saved_.size(); }

private:
    void paint();

    std::optional<Point> subpath_start_;
    Placement current_;
    std::vector<Placement> saved_;
    Path path_;
    bool crop_marker_pending_ = false;
    Pending pending_clip_ = Pending::None;
};

// One listed image or Form.
struct PageImage {
    std::optional<Rect> visible_rect;  // rect within the clip rectangle
    std::optional<Rect> clip_rect;     // the clip rectangle at the "Do"
    std::string name;                  // the "Do" operand, lossy UTF-8
    std::vector<ClipPath> clips;       // clipping paths at the "Do", oldest first
    Rect rect{};                       // bounding box of the placed unit square or BBox
    Matrix matrix;                     // placement (a Form: its /Matrix then the CTM)
    std::size_t stream_index = 0;      // content stream holding the "Do"
    std::size_t op_index = 0;          // the "Do" among the parsed operations
    Matrix ctm;                        // the CTM at the "Do"
    std::optional<ObjRef> reference;   // the XObject's reference in the resources
    std::uint32_t width = 0, height = 0;  // samples; 0 for a Form
    bool form = false;

    // rect limited to the bounds of every clip; nothing once nothing is left.
    std::optional<Rect> frame_rect() const;
    // Whether a page-space point lies on the visible image.
    bool contains(Point at) const;
    // Whether one of the clips is a crop this program made.
    bool has_editor_crop() const;
};

// The overlap of two rectangles with area; NaN edges give way to the other.
std::optional<Rect> intersection(const Rect& a, const Rect& b);

// The page's images and Forms in drawing order (0-based page).
std::expected<std::vector<PageImage>, EditError> page_images(const Document& doc,
                                                             std::uint64_t page);
// The same for a page already found by the page walk.
std::expected<std::vector<PageImage>, EditError> page_images(const Document& doc, const dovel_model::Page& page);
// Whether the page's XObject resources name an image: when they name none,
// its listing holds Forms alone, whatever its content draws.
bool resources_name_images(const Document& doc, const dovel_model::Page& page);
// The listing over operations already read: the page's XObject resources
// and crop box given.
std::expected<std::vector<PageImage>, EditError> list_images(
    const Document& doc, const dovel_cos::object::Dict& xobjects, const Rect& crop_box,
    std::span<const Op> ops, std::span<const std::size_t> piece_ends);

// The listing of a page whose content is already parsed: the page's own
// XObject resources and crop box read from its dictionary.
std::expected<std::vector<PageImage>, EditError> list_page(const Document& doc, const dovel_model::Page& page,
                                                           std::span<const Op> ops,
                                                           std::span<const std::size_t> piece_ends);

// The images the page shows, those inside Forms included, in drawing order.
std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc,
                                                                std::uint64_t page);
// The same for a page found beforehand (by one walk of the page tree).
std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc, const dovel_model::Page& page);
// The same from the page's content streams read beforehand within a fresh
// page budget: `ops` parsed from `joined`, and `left` that budget as the
// reading left it, which the Forms the walk enters then spend.
std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc, const dovel_model::Page& page,
                                                                std::span<const Op> ops,
                                                                const dovel_content::Pieces& joined,
                                                                const dovel_cos::budget::DecodeBudget& left);

// The crop marker operation: "MP" with /DovelImageCrop.
Op crop_marker();
// Whether an operation is the crop marker.
bool is_crop_marker(const Op& op);
// The editor crops whose marker lies in [start, end): ranges from the
// marker through its "n" (end exclusive), in increasing order.
std::vector<std::pair<std::size_t, std::size_t>> app_crop_ranges(std::span<const Op> ops,
                                                                 std::size_t start,
                                                                 std::size_t end);

struct ImageScope {
    std::size_t q = 0;  // index of its "q"
    std::size_t Q = 0;  // index of its "Q"
    Matrix ctm;         // the CTM when its "q" ran
};

struct ImageScopes {
    std::optional<ImageScope> isolating_scope;  // innermost, entered without a clip
    std::optional<ImageScope> outer_scope;      // outermost
    Matrix ctm;                                 // the CTM at the "Do"
    bool clipped = false;                       // a clip of this content applies
};

// The scopes of the image drawn by operation `image`; `verb` goes into the
// text-object refusal, `damage` is the first operation after damage.
std::expected<ImageScopes, EditError> image_scopes(std::span<const Op> ops, std::size_t image,
                                                   std::string_view verb, std::size_t damage);

// The op_index of each selected image, in the given order.
std::expected<std::vector<std::size_t>, EditError> image_ops(const Document& doc,
                                                             std::uint64_t page,
                                                             std::span<const std::size_t> selection);

}  // namespace dovel_edit::images
