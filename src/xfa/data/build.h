// New data XML for values whose data nodes do not exist yet, and what every
// writer of data XML shares: the escaper of text and attribute values, the
// sanitiser of element names and the grouping of per-field warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xfa/data.h"
#include "xfa/data/values.h"

namespace dovel_xfa::data::build {

// The steps of one path a build places at most.
inline constexpr std::size_t kMaxSteps = 64;
// The largest instance index of one step (10,001 elements of that name).
inline constexpr std::uint64_t kMaxIndex = 10000;
// What one build may create: elements, and bytes of their names.
inline constexpr std::uint64_t kMaxElements = 20000;
inline constexpr std::uint64_t kMaxNameBytes = 4194304;
// Warnings in the list past which a builder warning of a new kind is not added.
inline constexpr std::size_t kWarningRoom = 20;
// SOM expressions one grouped warning names before ", …".
inline constexpr std::size_t kNamesPerWarning = 5;

inline constexpr std::string_view kNotWritten =
    "XFA data not written for fields whose data path is too deep or repeats too often";
inline constexpr std::string_view kCharactersLeftOut = "Characters XML can't hold were left out of the XFA data of";

// What a build may still create.
struct Budget {
    std::uint64_t elements = kMaxElements;
    std::uint64_t name_bytes = kMaxNameBytes;
};

// One element being built; the root of a build is nameless.
struct Build {
    std::string name;
    std::string text;  // unescaped
    std::vector<Build> children;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;

    // The element at the path, made where missing within the budget; null
    // past `kMaxSteps` steps, an index above `kMaxIndex` or the budget.
    // Elements made for earlier steps stay.
    Build* at(const DataPath& path, Budget& budget);
    // The children as XML: no attributes, prefixes or self-closing tags.
    void write_children(std::string& out) const;
};

// The data XML of the wants (top-level elements, no enclosing one); what
// cannot be written is told through `skipped`.
std::string build_children(const std::vector<values::Want>& wants, std::vector<std::string>& warnings);

// The text with the XML specials written as references and the characters
// XML cannot hold left out; the flag says whether any were.
std::pair<std::string, bool> escape(std::string_view text);
// The name made a valid XML name: characters other than ASCII letters,
// digits, "-", "." and "_" become "_", and a "_" goes in front of a name that
// does not begin with a letter or "_".
std::string xml_name(std::string_view name);
// Adds one field to the warning of its kind: one sentence per kind naming
// at most `kNamesPerWarning` SOM expressions, then ", …".
void skipped(std::vector<std::string>& warnings, std::string_view message, std::string_view som);

}  // namespace dovel_xfa::data::build
