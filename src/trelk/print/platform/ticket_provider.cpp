/*
 * Hands out the replacement provider last stored or, while that pointer is null, a static object
 * whose two calls fail with the same text.
 */
#include "trelk/print/platform/ticket_provider.h"

#include <atomic>

namespace trelk_print::platform {

namespace {

constexpr std::string_view kCannotOpen = "Failed to open print ticket provider";

class NoProvider final : public TicketProvider {
public:
    std::expected<std::string, std::string> capabilities(std::string_view, std::optional<std::string_view>) override {
        return std::unexpected(std::string(kCannotOpen));
    }
    std::expected<std::string, std::string> merge(std::string_view, std::string_view) override {
        return std::unexpected(std::string(kCannotOpen));
    }
};

// Not owned. Being atomic, it can be swapped on one thread while another looks it up.
std::atomic<TicketProvider*> replacement{nullptr};

}  // namespace

TicketProvider& ticket_provider() {
    static NoProvider none;
    TicketProvider* p = replacement.load();
    return p ? *p : none;
}

void use_ticket_provider(TicketProvider* provider) { replacement.store(provider); }

}  // namespace trelk_print::platform
