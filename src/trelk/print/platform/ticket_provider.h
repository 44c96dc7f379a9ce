// The Print Ticket provider: a printer's capabilities (for a base ticket
// or without one) and the merge and validation of a ticket in job scope.
// Each call answers text or the error text of the step that failed. This
// machine has no such provider: every call fails with "Failed to open print
// ticket provider", as a Windows installation whose provider cannot be
// opened would. Tests put a provider of their own in place.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trelk_print::platform {

class TicketProvider {
public:
    virtual ~TicketProvider() = default;
    virtual std::expected<std::string, std::string> capabilities(std::string_view printer,
                                                                 std::optional<std::string_view> base_ticket) = 0;
    virtual std::expected<std::string, std::string> merge(std::string_view printer, std::string_view ticket) = 0;
};

// The provider in use: the machine's unless a test put its own in place.
TicketProvider& ticket_provider();
// Puts `provider` in place of the machine's (null puts the machine's back).
// The provider must outlive its use.
void use_ticket_provider(TicketProvider* provider);

}  // namespace trelk_print::platform
