// The faux-redaction audit: text that looks blacked out but is still in the
// page content. A page's text lines come from the text model (the page's own
// content streams only: text a Form XObject shows is never reported); its
// opaque rectangle fills from the cover walk (which enters Forms). A line is
// hidden by a content cover painted after it in a colour close to its own,
// by a Square comment with an opaque interior of such a colour, or by any
// Redact annotation (a mark never applied). Every limit fails the whole
// audit; unreadable content is an error, never an empty result.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audit/cover.h"
#include "audit/error.h"
#include "audit/finding.h"
#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}
namespace dovel_model {
struct Page;
}
namespace dovel_edit::text::lines {
struct TextLine;
}

namespace dovel_audit {

using dovel_edit::text::lines::TextLine;

// Comparison units one page may spend: each cover costs the page's weight,
// each hidden line one unit per 16 bytes of its text.
inline constexpr std::uint64_t kCompareUnits = 50'000'000;
// Bytes of reported text over the whole audit, each finding counted 72 more.
inline constexpr std::uint64_t kReportBytes = 67'108'864;
inline constexpr std::uint64_t kFindingBytes = 72;
// Contrast ratios below this count as the same colour to a reader.
inline constexpr double kHiddenContrast = 3.0;
// The share of one glyph's area under a cover that hides the line.
inline constexpr double kGlyphShare = 0.5;
// The share of all glyph area, or of the line box, that hides the line.
inline constexpr double kLineShare = 0.4;

struct RedactCover {
    Rect rect{};
    friend bool operator==(const RedactCover&, const RedactCover&) = default;
};
struct SquareCover {
    Rgb color{};
    Rect rect{};
    friend bool operator==(const SquareCover&, const SquareCover&) = default;
};
using AnnotationCover = std::variant<RedactCover, SquareCover>;

// A page's decoded content streams as the audit numbers them: the /Contents
// elements that are streams, from 0. `renumber` maps the text model's
// stream index (which counts every /Contents element) to that numbering.
struct PageContent {
    dovel_content::Pieces pieces;
    std::vector<std::size_t> renumber;
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
};
// Decodes the page's content streams strictly under a fresh page budget.
std::expected<PageContent, AuditError> page_content(const dovel_cos::document::Document& doc,
                                                    const dovel_model::Page& page);
// A line's drawing position: (its stream, its smallest operation index or 0).
Position line_position(const TextLine& line, const PageContent& content);

// Every page in page-tree order: its content covers' findings in painting
// order, then its annotation covers' in /Annots order.
std::expected<std::vector<AuditFinding>, AuditError> audit_redactions(const dovel_cos::document::Document& doc);

// Whether the cover rectangle hides the line.
bool covers(const Rect& cover, const TextLine& line);
// Appends the words of the line that lie under the rectangle.
void covered_words(const Rect& rect, const TextLine& line, std::string& out);
// The WCAG 2.0 contrast ratio of two colours (at least 1).
double contrast(const Rgb& a, const Rgb& b);
// The annotation's interior colour (/IC: grey, RGB or CMYK), or none.
std::optional<Rgb> annotation_color(const dovel_cos::document::Document& doc,
                                    const dovel_cos::object::Dict& annotation);
// The bytes of the dictionary's /Subtype name; none when missing or not a
// name; a /Subtype reference that does not load is the COS error.
std::expected<std::optional<std::string>, AuditError> subtype(const dovel_cos::document::Document& doc,
                                                             const dovel_cos::object::Dict& dict);
// The Redact and visible opaque Square annotations of a page, in /Annots order.
std::expected<std::vector<AnnotationCover>, AuditError> annots(const dovel_cos::document::Document& doc,
                                                               const dovel_model::Page& page);

}  // namespace dovel_audit
