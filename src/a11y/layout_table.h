// Turning a layout table into plain blocks: the table, its row groups and
// rows become Div, its cells and caption P (or Div when they hold further
// tags), and table attributes are removed from the converted elements.
// Content, marked-content references and everything below a cell that is
// not part of the table (a nested Table included) stay as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_a11y::layout_table {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Distinct indirect elements one conversion takes, the table included.
inline constexpr std::size_t kMaxVisited = 100'000;
// Nesting of elements and referenced arrays below one indirect element.
inline constexpr std::size_t kMaxDepth = 256;

class LayoutTableError {
public:
    enum class Kind : std::uint8_t { NotATag, NotATable, TableTooLarge, Cos };
    static LayoutTableError of(Kind kind) { return LayoutTableError(kind); }
    static LayoutTableError not_a_tag(ObjRef ref) {
        LayoutTableError e(Kind::NotATag);
        e.ref_ = ref;
        return e;
    }
    static LayoutTableError cos(const CosError& error) {
        LayoutTableError e(Kind::Cos);
        e.text_ = error.message();
        return e;
    }
    Kind kind() const { return kind_; }
    std::string message() const;

private:
    explicit LayoutTableError(Kind kind) : kind_(kind) {}
    Kind kind_;
    ObjRef ref_{};
    std::string text_;
};

// The state of one conversion.
class Retag {
public:
    Retag(const Document& doc, Dict role_map) : doc_(doc), role_map_(std::move(role_map)) {}

    // The converted element, none when it is not converted.
    std::expected<std::optional<Dict>, LayoutTableError> convert(const Dict& element, bool table, std::size_t depth);
    // The converted /K value.
    std::expected<Object, LayoutTableError> convert_kids(const Object& kids, std::size_t depth);
    // Whether a /K value holds structure elements.
    bool has_tags(const Object& kids, std::size_t depth) const;
    // Whether an /A value, resolved, is a table attribute object.
    static bool drop_table_attributes(const Document& doc, const Object& value);

    std::vector<ObjRef> pending;
    std::uint64_t converted = 0;

private:
    const Document& doc_;
    Dict role_map_;
};

// Converts the table; gives the number of converted elements.
std::expected<std::uint64_t, LayoutTableError> layout_table_to_blocks(Document& doc, std::uint32_t number,
                                                                      std::uint16_t generation);

}  // namespace dovel_a11y::layout_table
