/*
 * The sets are fixed tables, and a CodeSet is just an index into kSets. Since its constructor is
 * private, callers get one through from_id, so the accessors index without a range check.
 */
#include "redact/codes.h"

#include <algorithm>
#include <array>

namespace dovel_redact::codes {
namespace {

// The order here is the order of the overlay text.
constexpr std::array<std::string_view, 16> kFoia = {
    "(b)(1)(A)", "(b)(1)(B)", "(b)(2)",    "(b)(3)(A)", "(b)(3)(B)", "(b)(4)",    "(b)(5)", "(b)(6)",
    "(b)(7)(A)", "(b)(7)(B)", "(b)(7)(C)", "(b)(7)(D)", "(b)(7)(E)", "(b)(7)(F)", "(b)(8)", "(b)(9)",
};
constexpr std::array<std::string_view, 10> kPrivacyAct = {
    "(d)(5)", "(j)(1)", "(j)(2)", "(k)(1)", "(k)(2)", "(k)(3)", "(k)(4)", "(k)(5)", "(k)(6)", "(k)(7)",
};

struct Set {
    std::string_view id, name;
    std::span<const std::string_view> codes;
};
constexpr Set kSets[] = {
    {"foia", "U.S. FOIA", kFoia},
    {"privacy-act", "U.S. Privacy Act", kPrivacyAct},
};

}  // namespace

std::optional<CodeSet> CodeSet::from_id(std::string_view id) {
    for (std::size_t i = 0; i < std::size(kSets); ++i)
        if (kSets[i].id == id) return CodeSet(i);
    return std::nullopt;
}

std::string_view CodeSet::id() const { return kSets[index_].id; }
std::string_view CodeSet::name() const { return kSets[index_].name; }
std::span<const std::string_view> CodeSet::codes() const { return kSets[index_].codes; }

std::expected<std::string, std::string> CodeSet::overlay(const std::vector<std::string>& chosen) const {
    const auto set = codes();
    // Checked in the caller's order before any text is built, so the error is the first unknown
    // code chosen.
    for (const std::string& code : chosen)
        if (std::find(set.begin(), set.end(), code) == set.end()) return std::unexpected(code);
    std::string out;
    // Walking the set instead of `chosen` gives both order and uniqueness: (b)(6), (b)(1)(A),
    // (b)(6) becomes "(b)(1)(A), (b)(6)".
    for (std::string_view code : set) {
        if (std::find(chosen.begin(), chosen.end(), code) == chosen.end()) continue;
        if (!out.empty()) out += ", ";
        out += code;
    }
    return out;
}

}  // namespace dovel_redact::codes
