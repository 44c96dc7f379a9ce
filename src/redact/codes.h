// The two fixed sets of legal exemption codes (U.S. FOIA and the U.S.
// Privacy Act) whose chosen codes become the overlay text printed on
// redaction boxes, in the order the statute lists them.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_redact::codes {

class CodeSet {
public:
    // "foia" or "privacy-act", compared exactly.
    static std::optional<CodeSet> from_id(std::string_view id);

    std::string_view id() const;
    std::string_view name() const;
    std::span<const std::string_view> codes() const;

    // The chosen codes in the set's order, each once, joined with ", "; the
    // first chosen code the set does not hold is the error.
    std::expected<std::string, std::string> overlay(const std::vector<std::string>& chosen) const;

private:
    explicit CodeSet(std::size_t index) : index_(index) {}
    std::size_t index_ = 0;
};

}  // namespace dovel_redact::codes
