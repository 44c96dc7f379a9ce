// Pictures an XFA template links by name (an image value with an href and no
// content) filled from the document's XFAImages name tree (the catalog's
// /Names /XFAImages), with the notes of the pictures that had to be left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "xfa/model.h"

namespace dovel_xfa::linked_images {

inline constexpr std::size_t kMaxNodes = 4096;
inline constexpr std::size_t kMaxNames = 4096;
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxEntries = 16384;
inline constexpr std::size_t kMaxNameBytes = 4096;
inline constexpr std::uint64_t kMaxPicture = 33554432;
inline constexpr std::uint64_t kMaxDecoded = 134217728;
inline constexpr std::uint64_t kMaxPlaced = 134217728;
inline constexpr std::size_t kMaxTemplateDepth = 256;

inline constexpr std::string_view kTooMuch =
    "the pictures the form keeps in the file take too much memory in all; the rest are left out";
inline constexpr std::string_view kUnreadable =
    "a picture the form keeps in the file ({}) could not be read; it is left out";

// The state of one walk of the name tree.
struct Walk {
    const dovel_cos::document::Document& doc;
    std::map<std::string, dovel_cos::object::Object> names;
    std::set<std::pair<std::uint32_t, std::uint16_t>> visited;
    std::size_t nodes = 0;
    std::size_t entries = 0;

    void node(const dovel_cos::object::Object& node, std::size_t depth);
};

// The state of one fill of the template.
struct Found {
    std::vector<std::string> notes;
    const dovel_cos::document::Document& doc;
    const std::map<std::string, dovel_cos::object::Object>& names;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> cache;
    std::uint64_t decoded = 0;
    std::uint64_t placed = 0;

    void nodes(std::vector<model::Node>& list, std::size_t depth);
    void subform(model::Subform& subform, std::size_t depth);
    void value(model::Value& value);

private:
    void page_set(std::optional<model::PageSet>& set, std::size_t depth);
};

// Fills the linked pictures of the template; the notes, consecutive repeats
// dropped.
std::vector<std::string> resolve(model::Template& form, const dovel_cos::document::Document& doc);

}  // namespace dovel_xfa::linked_images
