// The face drawn in place of a font that is not embedded, and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fonts/std14.h"

namespace dovel_fonts::fallback {

struct Request {
    std::string_view family;  // the font name without a subset prefix
    std::optional<std::string_view> ordering;
    std::uint32_t flags = 0;  // font descriptor flags
    bool embedded = false;
};

enum class Reason : std::uint8_t {
    None,
    StandardNamed,
    StandardFromHint,
    BuiltinFamily,
    ScriptFace,
    NoFaceForScript,
    StandardFromFlags
};

struct NoSubstitute {
    bool operator==(const NoSubstitute&) const = default;
};
struct BuiltinFace {
    std::string family;
    std::string style;
    bool operator==(const BuiltinFace&) const = default;
};
struct NoFace {
    bool operator==(const NoFace&) const = default;
};
using Kind = std::variant<NoSubstitute, std14::Std14, BuiltinFace, NoFace>;

struct Substitute {
    Kind kind;
    Reason reason = Reason::None;
};

// Descriptor flag bits the choice looks at.
inline constexpr std::uint32_t kFixedPitch = 1u << 0;
inline constexpr std::uint32_t kSerif = 1u << 1;
inline constexpr std::uint32_t kItalic = 1u << 6;
inline constexpr std::uint32_t kForceBold = 1u << 18;

Substitute substitute(const Request& request);

}  // namespace dovel_fonts::fallback
