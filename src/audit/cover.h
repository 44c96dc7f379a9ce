// The cover walk: one page's content, and every Form XObject it draws, read
// with a reduced graphics state (transformation, fill colour, fill opacity)
// and a reduced path, recording each opaque axis-aligned rectangle fill as a
// `ContentCover` with its page-space box, its drawing position and its fill
// colour. Only fills make covers; strokes, clips, curves, shadings, images
// and text never do, and every operator not handled here is passed over.
//
// Each walk level has its own save stack: a Form starts with an empty one,
// so it can neither see nor pop its caller's saved states. Inside a Form the
// drawing position is that of the page-level "Do" that led to it.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "audit/error.h"
#include "audit/finding.h"
#include "content/matrix.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_audit {

// A drawing position: (content stream index, operation index), compared in
// that order.
struct Position {
    std::size_t stream = 0;
    std::size_t op = 0;
    friend auto operator<=>(const Position&, const Position&) = default;
};

}  // namespace dovel_audit

namespace dovel_audit::cover {

using dovel_content::Matrix;
using dovel_cos::object::Dict;

// Operations one page's walk takes, its Forms included.
inline constexpr std::uint64_t kMaxOps = 2'000'000;
// The deepest level at which a "Do" is still followed (the page is 0).
inline constexpr unsigned kMaxDepth = 31;
// Points a polygon path may hold.
inline constexpr std::size_t kMaxPolyPoints = 5;
// Tolerance of the rectangle tests, in page-space units.
inline constexpr double kTolerance = 1e-6;

struct Gs {
    Matrix ctm;
    Rgb fill{0, 0, 0};
    double fill_alpha = 1.0;
};

struct ContentCover {
    Rect rect{};
    std::size_t stream = 0;
    std::size_t op = 0;
    Rgb fill{0, 0, 0};

    Position position() const { return {stream, op}; }
    friend bool operator==(const ContentCover&, const ContentCover&) = default;
};

// The path being built.
struct PathState {
    enum class Kind : std::uint8_t { None, Rect, Poly, Other };
    Kind kind = Kind::None;
    Rect rect{};                                              // Rect: the page-space box
    std::array<std::array<double, 2>, kMaxPolyPoints> points{};  // Poly: page-space points
    std::size_t count = 0;
    bool closed = false;
};

// The state one page's walk shares across its levels.
struct Walker {
    std::vector<ContentCover> found;
    const dovel_cos::document::Document& document;
    const dovel_content::Pieces& pieces;
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    std::uint64_t op_count = 0;

    Walker(const dovel_cos::document::Document& doc, const dovel_content::Pieces& joined)
        : document(doc), pieces(joined) {}

    // Walks the operations from `gs` with the level's save stack; `outer` is
    // none at page level, else the page-level "Do"'s position.
    std::expected<void, AuditError> walk_ops(dovel_content::Ops ops, Gs gs, std::vector<Gs> stack,
                                             const Dict& resources, unsigned depth,
                                             std::optional<Position> outer);
    // The "Do" of `name` at `position` (the drawing position of the "Do").
    std::expected<void, AuditError> walk_xobject(std::string_view name, const Gs& gs,
                                                 const Dict& resources, unsigned depth,
                                                 Position position);
};

// The covers of one page: `resources` is the page's resource dictionary and
// `pieces` its decoded content streams joined; `budget` is the page's
// decode budget (what decoding the page's streams spent already charged).
std::expected<std::vector<ContentCover>, AuditError> page_covers(
    const dovel_cos::document::Document& doc, const dovel_content::Pieces& pieces,
    const Dict& resources, dovel_cos::budget::DecodeBudget budget);

}  // namespace dovel_audit::cover
