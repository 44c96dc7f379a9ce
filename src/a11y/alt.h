// Tagged figures: the structure elements whose type maps to Figure, listed
// in document order with their page, their alternate text and the area
// their marked content draws, and the edit that sets or clears a figure's
// alternate text. Listing never fails; the edit refuses with an `AltError`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/rules.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_a11y::alt {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

// One listed figure.
struct Figure {
    ObjRef id;
    std::optional<std::size_t> page_index;  // 0-based
    std::optional<std::string> alt;
    std::optional<Box> bounds;              // x0 <= x1, y0 <= y1, page user space
};

// A refusal of a figure edit.
class AltError {
public:
    enum class Kind : std::uint8_t { NoTags, NotFigure, PageTooLarge, DamagedContent, Cos };
    static AltError no_tags() { return AltError(Kind::NoTags); }
    static AltError not_figure(std::uint32_t number) {
        AltError e(Kind::NotFigure);
        e.number_ = number;
        return e;
    }
    static AltError page_too_large() { return AltError(Kind::PageTooLarge); }
    static AltError damaged_content() { return AltError(Kind::DamagedContent); }
    static AltError cos(const dovel_cos::CosError& error) {
        AltError e(Kind::Cos);
        e.text_ = error.message();
        return e;
    }
    Kind kind() const { return kind_; }
    std::string message() const;
    friend bool operator==(const AltError&, const AltError&) = default;

private:
    explicit AltError(Kind k) : kind_(k) {}
    Kind kind_;
    std::uint32_t number_ = 0;
    std::string text_;
};

// One open marked-content sequence while a page is measured.
struct Mark {
    std::optional<std::int64_t> mcid;  // only an MCID of a listed figure
    std::optional<Box> bounds;
};

// The union of two rectangles; a NaN coordinate gives way to the other.
Box unite(const Box& a, const Box& b);

// Ends the innermost open sequence: an MCID's bounds go into `found`, and
// the bounds are united into the sequence that encloses it.
void close(std::vector<Mark>& marks, std::uint64_t& open_mcids, std::map<std::int64_t, Box>& found);

// The figures in document order; empty without a structure tree.
std::vector<Figure> figures(const Document& doc);

// A copy of the figure element's dictionary.
std::expected<Dict, AltError> check_figure(const Document& doc, std::uint32_t number, std::uint16_t generation);

// Sets the figure's /Alt to the trimmed text, or removes it when the text
// is absent or blank.
std::expected<void, AltError> set_alt(Document& doc, std::uint32_t number, std::uint16_t generation,
                                      const std::optional<std::string>& text);

}  // namespace dovel_a11y::alt
