// The private names with which this program marks the PDF it writes for a
// laid-out XFA form, so that it can recognise its own output again: every
// key, where it stands, its writer and its reader side by side.
//
// Keys are written exactly as below. Flags are the Boolean true, written only
// when they hold. Texts are text strings (printable ASCII as is, anything
// else UTF-16BE with a byte-order mark), never hexadecimal. Every reader
// treats a missing or mistyped marker as absent and never fails; readers
// follow references.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"

namespace dovel_xfa::pdf::markers {

// On the interactive form dictionary.
inline constexpr std::string_view kLayout = "DVXfaLayout";
inline constexpr std::string_view kOverrides = "DVXfaOverrides";
// On fields and widget annotations.
inline constexpr std::string_view kSom = "DVSom";
inline constexpr std::string_view kNode = "DVXfaNode";
inline constexpr std::string_view kItems = "DVItems";
inline constexpr std::string_view kOn = "DVOn";
inline constexpr std::string_view kClick = "DVXfaClick";
inline constexpr std::string_view kDate = "DVXfaDate";
inline constexpr std::string_view kImage = "DVXfaImage";
inline constexpr std::string_view kRound = "DVXfaRound";
// On pages, images and optional content groups.
inline constexpr std::string_view kArea = "DVXfaArea";
inline constexpr std::string_view kSha256 = "DVXfaSHA256";
inline constexpr std::string_view kRelevant = "DVXfaRelevant";

// The two optional content groups of content shown in one view only.
enum class Relevance : std::uint8_t { Screen, Print };

struct GroupKind {
    std::string_view relevant;  // the value of /DVXfaRelevant
    std::string_view property;  // the page's resource name of the group
    std::string_view name;      // the group's /Name
    std::string_view view_state, print_state;
};
const GroupKind& group_kind(Relevance r);

// Caps of what the readers take.
inline constexpr std::uint64_t kMaxLayoutPages = 100000;
inline constexpr std::uint64_t kMaxLayoutFields = 1000000;
inline constexpr std::size_t kMaxLayoutWarnings = 100;
inline constexpr std::size_t kMaxOverrides = 10000;

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// --- Writers ---

// A text string of the text (never hexadecimal).
Object text(std::string_view value);
void set_text(Dict& dict, std::string_view key, std::string_view value);
void set_flag(Dict& dict, std::string_view key);
// /DVItems: the texts in order, unchanged.
void set_items(Dict& dict, const std::vector<std::string>& items);
// /DVXfaSHA256: 64 lowercase hexadecimal digits as a literal string.
void set_sha256(Dict& dict, const std::array<std::uint8_t, 32>& digest);
// The complete group dictionary << /Type /OCG /Name /Usage /DVXfaRelevant >>.
Object group(Relevance r);

// The content of /DVXfaLayout.
struct Layout {
    std::uint64_t pages = 0;
    std::uint64_t fields = 0;
    std::vector<std::string> warnings;
    friend bool operator==(const Layout&, const Layout&) = default;
};
// << /Pages n /Fields n /Warnings [...] >>, keys in this order.
Object layout_marker(const Layout& layout);

// Items one choice list override keeps.
inline constexpr std::size_t kMaxOverrideItems = 10000;

// One choice list's items as scripts set them: (save text, display text).
using ListItems = std::vector<std::pair<std::string, std::string>>;

// The content of /DVXfaOverrides: SOM path -> value, for presence and access;
// SOM path -> items, for the choice lists scripts gave new items (/Items:
// each list an array of save and display texts in turn).
struct Overrides {
    std::map<std::string, std::string> presence, access;
    std::map<std::string, ListItems> items;
    bool empty() const { return presence.empty() && access.empty() && items.empty(); }
    friend bool operator==(const Overrides&, const Overrides&) = default;
};
// Sets /DVXfaOverrides on the form dictionary (at most kMaxOverrides entries
// of each map, in ascending order of SOM path, an empty map left out; at
// most kMaxOverrideItems items a list), or removes the key when every map is
// empty.
void set_overrides(Dict& acroform, const Overrides& overrides);

// --- Readers ---

// A text marker (/DVSom, /DVOn, /DVXfaArea...): a string's text.
std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key);
inline std::optional<std::string> som(const Document& doc, const Dict& dict) {
    return text_of(doc, dict, kSom);
}
inline std::optional<std::string> on_value(const Document& doc, const Dict& dict) {
    return text_of(doc, dict, kOn);
}
inline std::optional<std::string> area(const Document& doc, const Dict& dict) {
    return text_of(doc, dict, kArea);
}
// /DVItems: the texts of its first `max` string elements (others skipped),
// or none when it is not an array.
std::optional<std::vector<std::string>> items(const Document& doc, const Dict& dict,
                                              std::size_t max);
// Flags read for presence alone (/DVXfaNode, /DVXfaClick).
bool has(const Dict& dict, std::string_view key);
inline bool is_node(const Dict& dict) { return has(dict, kNode); }
inline bool is_click(const Dict& dict) { return has(dict, kClick); }
// Flags read as a Boolean: true only for the Boolean true (/DVXfaDate,
// /DVXfaImage, /DVXfaRound).
bool flag(const Document& doc, const Dict& dict, std::string_view key);
inline bool is_date(const Document& doc, const Dict& dict) { return flag(doc, dict, kDate); }
inline bool is_image(const Document& doc, const Dict& dict) { return flag(doc, dict, kImage); }
inline bool is_round(const Document& doc, const Dict& dict) { return flag(doc, dict, kRound); }
// /DVXfaSHA256: the digest of a string of exactly 64 hexadecimal digits of
// either case.
std::optional<std::array<std::uint8_t, 32>> sha256(const Document& doc, const Dict& dict);
// /DVXfaRelevant: /Screen or /Print.
std::optional<Relevance> relevance(const Document& doc, const Dict& dict);
// /DVXfaLayout of a form dictionary: it must resolve to a dictionary; counts
// that are not whole numbers read as 0, negative ones as 0, and are capped;
// the first kMaxLayoutWarnings strings of /Warnings (other elements skipped).
std::optional<Layout> layout(const Document& doc, const Dict& acroform);
// /DVXfaOverrides of a form dictionary: at most kMaxOverrides entries of
// /Presence and of /Access, keys as UTF-8 (invalid sequences replaced),
// values that are not strings skipped.
std::optional<Overrides> overrides(const Document& doc, const Dict& acroform);

}  // namespace dovel_xfa::pdf::markers
