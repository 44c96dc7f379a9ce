// The structure tags of a tagged document as an editor's tag panel shows
// them: every reachable indirect element in document order with its place
// in the tree and its editable properties, and the marked content one tag
// owns with the text drawn in it. Also the two tag edits: setting one
// property (type, title, actual text, alternate text, language, a table's
// summary, a header cell's scope) and moving a tag among its siblings.
// Listing never fails; a query about one tag and the edits refuse with a
// `TagError` before anything is written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_a11y::tags {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Limits of collecting a tag's marked content.
inline constexpr std::uint64_t kMaxContentLevel = 512;
inline constexpr std::uint64_t kMaxContentVisits = 65'537;
inline constexpr std::size_t kMaxContentMcids = 65'536;
// Limits of the values an edit writes.
inline constexpr std::size_t kMaxPropertyText = 65'536;
inline constexpr std::size_t kMaxTypeBytes = 127;
// References a parent's /K is followed through at most.
inline constexpr int kMaxKidsLoads = 16;

struct TagInfo {
    std::uint32_t object = 0;
    std::uint16_t generation = 0;
    std::string type;
    std::optional<ObjRef> parent;
    std::uint64_t depth = 0;
    std::optional<std::string> title;
    std::optional<std::string> actual_text;
    std::optional<std::string> alternate_text;
    std::optional<std::string> language;
    std::optional<std::string> summary;
    std::optional<std::string> scope;
    std::optional<std::size_t> page;
};

struct TagContentItem {
    std::optional<std::size_t> page;
    std::int64_t mcid = 0;
    std::string text;
    friend bool operator==(const TagContentItem&, const TagContentItem&) = default;
};

class TagError {
public:
    enum class Kind : std::uint8_t {
        NotATag,
        InvalidType,
        TextTooLong,
        NotSiblings,
        ParentListing,
        ContentTooDeep,
        AlreadyInPlace,
        WrongTagType,
        InvalidScope,
        Cos,
    };
    static TagError not_a_tag(ObjRef ref) {
        TagError e(Kind::NotATag);
        e.ref_ = ref;
        return e;
    }
    static TagError wrong_tag_type(std::string property, std::string required) {
        TagError e(Kind::WrongTagType);
        e.first_ = std::move(property);
        e.second_ = std::move(required);
        return e;
    }
    static TagError cos(const dovel_cos::CosError& error) {
        TagError e(Kind::Cos);
        e.first_ = error.message();
        return e;
    }
    static TagError of(Kind kind) { return TagError(kind); }
    Kind kind() const { return kind_; }
    std::string message() const;

private:
    explicit TagError(Kind kind) : kind_(kind) {}
    Kind kind_;
    ObjRef ref_{};
    std::string first_;
    std::string second_;
};

class TagProperty {
public:
    enum Value : std::uint8_t { Type, Title, ActualText, AlternateText, Language, Summary, Scope };
    constexpr TagProperty(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }
    static std::optional<TagProperty> from_id(std::string_view id);
    std::string_view id() const;

private:
    Value value_;
};

// One item of a tag's /A: the attribute object as written and the
// revision number that follows it, if any.
struct AttributeEntry {
    Object object;
    std::optional<Object> revision;
};

// The tags in document order.
std::vector<TagInfo> tags(const Document& doc);

// The marked content the tag owns directly, in /K order.
std::expected<std::vector<TagContentItem>, TagError> tag_content(const Document& doc, std::uint32_t object,
                                                                 std::uint16_t generation);

// The bytes of /S when it resolves to a Name.
std::optional<std::string> tag_type_name(const Document& doc, const Dict& element);
// The key's value, resolved, as text when it is a String.
std::optional<std::string> text(const Document& doc, const Dict& element, std::string_view key);
// The entries of /A, and whether /A was an array.
std::pair<std::vector<AttributeEntry>, bool> attribute_entries(const Document& doc, const Dict& element);
// Whether a resolved attribute object holds table attributes.
bool is_table_attributes(const Document& doc, const Object& attributes);
// The first non-null value of the key among the table attributes, resolved.
std::optional<Object> table_attribute(const Document& doc, const Dict& element, std::string_view key);

// Sets (or, for an absent or empty value, clears) one property of a tag.
std::expected<void, TagError> set_tag_property(Document& doc, std::uint32_t object, std::uint16_t generation,
                                               TagProperty property, const std::optional<std::string>& value);

// Moves a tag before or after a sibling in their parent's /K.
std::expected<void, TagError> move_tag(Document& doc, ObjRef tag, ObjRef sibling, bool after);

}  // namespace dovel_a11y::tags
