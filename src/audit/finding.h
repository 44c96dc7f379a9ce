// One finding of the faux-redaction audit, as its callers report it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dovel_audit {

using Rect = std::array<double, 4>;  // x0, y0, x1, y1
using Rgb = std::array<double, 3>;   // each in 0..1

enum class FindingKind : std::uint8_t { CoveredText, UnappliedMark };

struct AuditFinding {
    std::string text;
    std::uint64_t page = 0;  // 0-based
    Rect rect{};
    FindingKind kind = FindingKind::CoveredText;
    friend bool operator==(const AuditFinding&, const AuditFinding&) = default;
};

// "covered-text" or "unapplied-mark".
const char* kind_name(FindingKind kind);

}  // namespace dovel_audit
