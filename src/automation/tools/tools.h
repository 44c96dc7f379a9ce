// The automation tool catalogue: the fixed, ordered table of the tools agents can call,
// each with its argument schema, its desktop command id and its read-only and destructive
// flags.
//
// `TOOLS` is the process-wide table, built on first use (thread-safe) and never changed;
// `tools()` builds a fresh, independent copy for callers that want to own one. The shared
// argument schemas the table is made of are in tools/schema.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocr/ocr.h"

namespace dovel_automation::tools {

// One catalogue entry. The texts are static; only the schema is built at run time.
struct ToolDef {
    nlohmann::json input_schema;
    std::optional<std::string_view> command;  // desktop command id, when the editor has one
    std::string_view name;
    std::string_view title;
    std::string_view description;
    bool read_only = false;
    bool destructive = false;
};

// Number of entries in the catalogue.
inline constexpr std::size_t kToolCount = 208;

// Keyword of the built-in recognition engine in the OCR tools' `engine` enumerations.
using dovel_ocr::kBuiltinOcrEngine;

// Builds the whole catalogue, in table order. Every call returns an equal, independent list.
std::vector<ToolDef> tools();

// The process-wide table: the list `tools()` returns, made once on first use.
class ToolTable {
public:
    const std::vector<ToolDef>& get() const;
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    std::size_t size() const { return get().size(); }
    const ToolDef& operator[](std::size_t i) const { return get()[i]; }
};
inline constexpr ToolTable TOOLS{};

// The entry of `TOOLS` whose name equals `name` byte for byte, or nullptr.
const ToolDef* find(std::string_view name);

// An entry equal to the `TOOLS` entry named `name` byte for byte, built on
// its own on first use and kept (thread-safe), without building the rest of
// the table; nullptr for a name the catalogue lacks. For a caller that needs
// one tool's definition, such as the argument check of a call.
const ToolDef* entry_named(std::string_view name);

}  // namespace dovel_automation::tools
