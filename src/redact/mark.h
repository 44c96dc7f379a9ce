// Redaction marks: every Redact annotation of a document read as a `Mark`
// (the areas to remove and how the box drawn in their place looks), or
// counted as unusable when the area it covers can't be told. Reading never
// fails and never changes the document: a missing, malformed or mistyped
// value reads as absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "redact/page.h"

namespace dovel_redact {

// The standard face an overlay text is drawn in.
enum class MarkFont : std::uint8_t { Helvetica, TimesRoman, Courier };

// Red, green, blue, as read (not clamped to 0...1).
using Rgb = std::array<double, 3>;

// Numbers of /QuadPoints that make one quadrilateral.
inline constexpr std::size_t kQuadNumbers = 8;

struct Mark {
    std::size_t page = 0;              // 0-based, in page-tree order
    dovel_cos::object::ObjRef annotation;  // as the page's /Annots names it
    std::vector<Rect> areas;           // never empty
    std::string overlay_text;          // /OverlayText as text; empty when absent
    std::optional<Rgb> fill;           // /IC
    MarkFont font = MarkFont::Helvetica;
    double font_size = 0;              // 0: sized to fit
    Rgb text_color{1, 0, 0};
    std::uint8_t alignment = 1;        // 0 left, 1 centre, 2 right
    bool repeat = false;
};

// The marks in page order (within a page in /Annots order), and one 0-based
// page index for every Redact annotation that is not a mark.
std::pair<std::vector<Mark>, std::vector<std::size_t>> marks_checked(const Document& doc);

// The marks alone.
std::vector<Mark> marks(const Document& doc);

// The parts of a mark read from one annotation dictionary, for tests and
// for readers of a single annotation: its areas (empty when it has none)
// and, separately, the appearance entries.
std::vector<Rect> mark_areas(const Document& doc, const Dict& annotation);
void read_appearance(const Document& doc, const Dict& annotation, Mark& mark);

}  // namespace dovel_redact
