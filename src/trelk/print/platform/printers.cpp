/*
 * Chooses the printer system in use and supplies the default answers on two-sided printing and
 * papers, both drawn from the driver's print capabilities. A replacement stored in the atomic
 * pointer takes precedence over the static CUPS object.
 */
#include "trelk/print/platform/printers.h"

#include <fmt/format.h>

#include <atomic>

#include "trelk/print/cups.h"
#include "trelk/print/platform/ticket_provider.h"
#include "trelk/print/ticket.h"
#include "trelk/print/windows.h"
#include "trelk/print/xml.h"

namespace trelk_print::platform {

namespace {

std::atomic<Printers*> system_replacement{nullptr};

}  // namespace

std::optional<bool> Printers::two_sided(const Printer& device) {
    switch (windows::two_sided(device)) {
        case ticket::Tri::Yes: return true;
        case ticket::Tri::No: return false;
        case ticket::Tri::Unknown: break;
    }
    return std::nullopt;
}

std::optional<std::vector<MediaOption>> Printers::papers(const Printer& device) {
    std::expected<std::string, std::string> text;
    {
        // Held for the provider call alone; the text is parsed after the lock is released.
        std::lock_guard lock(windows::PRINT_TICKET_PROVIDER);
        text = ticket_provider().capabilities(device.name, std::nullopt);
    }
    if (!text || ticket::utf8_error(*text)) return std::nullopt;
    auto caps = windows::schema_document(*text, "PrintCapabilities");
    if (!caps) return std::nullopt;
    std::vector<MediaOption> out;
    for (const ticket::Paper& p : ticket::papers(*caps)) {
        MediaOption m;
        // Microns to points, 25400 microns and 72 points to the inch: 210000 x 297000 becomes
        // about 595.3 x 841.9.
        const double w = p.width * 72.0 / 25400.0, h = p.height * 72.0 / 25400.0;
        m.size = std::pair(w, h);
        if (p.display_name) {
            m.name = std::string(*p.display_name);
        } else if (p.standard) {
            std::string_view keyword = xml::local_attribute(p.option, "name").value();
            // Drops the namespace prefix, so "psk:ISOA4" gives "ISOA4".
            if (const auto colon = keyword.find(':'); colon != std::string_view::npos) keyword.remove_prefix(colon + 1);
            m.name = std::string(keyword);
        }
        // Covers a paper left without a name by both branches above, giving for instance "595.3 x
        // 841.9 pt".
        if (m.name.empty()) m.name = fmt::format("{:.1f} x {:.1f} pt", w, h);
        out.push_back(std::move(m));
    }
    return out;
}

Printers& printer_system() {
    static cups::Cups machine;
    Printers* p = system_replacement.load();
    return p ? *p : machine;
}

void use_printer_system(Printers* system) { system_replacement.store(system); }

}  // namespace trelk_print::platform
