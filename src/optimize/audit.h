// The space audit: how a file's bytes divide among sixteen kinds of content.
// Every object reachable from the catalog is attributed to one kind (the
// first walk that reaches it wins) and measured as the writer would write
// it; objects packed in object streams share their stream's stored bytes in
// proportion to their written sizes; the rest of the file is overhead.
// Read-only; never fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_optimize::audit {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

enum class SpaceCategory : std::uint8_t {
    Images,
    ContentStreams,
    Fonts,
    XObjectForms,
    StructureInfo,
    Bookmarks,
    Thumbnails,
    Comments,
    Forms,
    NamedDestinations,
    ColorSpaces,
    Shadings,
    Patterns,
    ExtendedGraphicsStates,
    EmbeddedFiles,
    DocumentOverhead,
};

inline constexpr std::size_t kCategories = 16;
// Form XObjects nested deeper than this are claimed without looking inside.
inline constexpr std::uint32_t kMaxFormDepth = 64;
// Most bytes an object stream is decoded to when its members are counted.
inline constexpr std::uint64_t kObjStmLimit = 1073741824;

// "Images", "Content Streams", ... "Document Overhead".
std::string_view label(SpaceCategory c);

struct SpaceUse {
    std::uint64_t bytes = 0;
    double percent = 0;
    SpaceCategory category = SpaceCategory::Images;
    friend bool operator==(const SpaceUse&, const SpaceUse&) = default;
};

// Sixteen lines in category order, empty kinds included. `file_length` is
// the size of the document's bytes.
std::vector<SpaceUse> audit_space(const Document& doc, std::uint64_t file_length);

// The page's /Annots elements (an empty list when it is not an array).
std::vector<Object> annotations(const Document& doc, const Dict& page);
// The object's length as the writer writes it (a stream with its stored
// data); none when it can't be loaded.
std::optional<std::uint64_t> serialized_len(const Document& doc, std::uint32_t number);

// The attribution walk.
class Audit {
public:
    explicit Audit(const Document& doc) : doc_(doc) {}

    // Attributes what the value reaches and nobody has taken yet.
    void claim(const Object& value, SpaceCategory kind);
    // Attributes what a resource dictionary names.
    void resources_of(const Object* value, std::uint32_t depth);
    // The value's dictionary (a stream's dictionary); empty for anything else.
    Dict resolve_dict(const Object* value) const;

    const std::unordered_map<std::uint32_t, SpaceCategory>& claims() const { return claims_; }

private:
    void claim_dict(const Dict& dict, SpaceCategory kind);
    void drain(SpaceCategory kind);

    const Document& doc_;
    std::unordered_map<std::uint32_t, SpaceCategory> claims_;
    std::unordered_set<ObjRef> walked_;
    // The work list of the running claim and the numbers it met.
    std::vector<const Object*> work_;
    std::vector<dovel_cos::document::SharedObject> held_;
    std::unordered_set<std::uint32_t> met_;
};

}  // namespace dovel_optimize::audit
