/*
 * Builds a print ticket that the printer's driver has accepted, and answers questions about the
 * installed printers. driver_ticket leads the work: it reads the capabilities, picks a paper,
 * writes a ticket, has the driver merge it and then verifies what came back. The calls to the
 * ticket provider run under one shared mutex, which the helpers take themselves. Failures travel
 * back as values carrying a message, except where a function has a harmless answer to fall back
 * on, such as Unknown or the unchanged text.
 */
#include "trelk/print/windows.h"

#include "trelk/print/platform/printers.h"

#include <fmt/format.h>

#include <sstream>

#include "trelk/print/platform/ticket_provider.h"

namespace trelk_print::windows {

// This mutex is not recursive. fetch_capabilities, merged and in_drivers_spelling each lock it, so
// none of them may be called by code that already holds it.
std::mutex PRINT_TICKET_PROVIDER;

namespace {

// The lock ends with the call, so the text is parsed without blocking other users of the provider.
std::expected<std::string, std::string> fetch_capabilities(const Printer& device) {
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    return platform::ticket_provider().capabilities(device.name, std::nullopt);
}

std::expected<std::string, std::string> merged(const Printer& device, std::string_view ticket) {
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    return platform::ticket_provider().merge(device.name, ticket);
}

// A copy of a capabilities option for the ticket: its name and its scored
// properties with their values.
void copy_option(pugi::xml_node feature, const xml::Doc& caps, const pugi::xml_node& source) {
    pugi::xml_node o = feature.append_child("psf:Option");
    if (const pugi::xml_attribute name = xml::local_attribute(source, "name"))
        o.append_attribute("name").set_value(name.value());
    for (const pugi::xml_node& c : source.children())
        if (caps.framework(c, "ScoredProperty")) o.append_copy(c);
}

pugi::xml_node add_feature(pugi::xml_node root, std::string_view keyword) {
    pugi::xml_node f = root.append_child("psf:Feature");
    // set_value copies the characters, so the temporary string may end with this statement.
    f.append_attribute("name").set_value(fmt::format("psk:{}", keyword).c_str());
    return f;
}

// Declarations of the capabilities' root whose prefixes the ticket's root
// lacks, so that copied names keep their namespaces.
void add_missing_declarations(pugi::xml_node root, const pugi::xml_node& caps_root) {
    for (const pugi::xml_attribute& a : caps_root.attributes()) {
        std::string_view prefix;
        if (!xml::declaration(a, prefix)) continue;
        if (!root.attribute(a.name())) root.append_attribute(a.name()).set_value(a.value());
    }
}

}  // namespace

// Parses the text and insists on a framework root element of the given name. A text without any
// element gives the short message, other parse errors include their offset, and a wrong root is
// named in the error.
std::expected<xml::Doc, std::string> schema_document(std::string_view text, std::string_view root) {
    auto doc = xml::Doc::parse(text);
    if (!doc && doc.error().no_element) return std::unexpected(std::string("Invalid xml"));
    if (!doc) return std::unexpected(fmt::format("Invalid print schema: (at {}) {}", doc.error().offset,
                                                 doc.error().description));
    const pugi::xml_node top = doc->root();
    if (!top) return std::unexpected(std::string("Invalid xml"));
    if (!doc->framework(top, root))
        return std::unexpected(
            fmt::format("Wrong document type: expected {} but found {}", root, xml::split(top.name()).local));
    return std::move(*doc);
}

// The steps depend on each other: the paper and option names must come from the capabilities
// before the ticket is written, and verification must look at the merged, respelled text, because
// that is what is returned. The size in the result is the one read from that text, not the one
// passed in.
Result<DriverTicket> driver_ticket(const Printer& device, const Job& job, double width, double height, bool landscape) {
    auto caps_text = fetch_capabilities(device);
    if (!caps_text) return std::unexpected(Error{caps_text.error()});
    auto caps = schema_document(*caps_text, "PrintCapabilities");
    if (!caps) return std::unexpected(Error{caps.error()});
    if (auto bad = ticket::utf8_error(*caps_text)) return std::unexpected(Error{*bad});
    // These entries hold handles into `caps`, which therefore has to stay alive until the chosen
    // option is copied.
    const auto papers = ticket::papers(*caps);
    const auto chosen = ticket::matching_paper(papers, width, height);
    // With shrink_to_fit a missing paper is no error: the ticket then names no paper, and the
    // later size comparison has nothing to compare with.
    if (!chosen && !job.shrink_to_fit) return std::unexpected(ticket::no_paper(device.name, width, height));
    std::optional<std::string_view> sides_feature;
    if (const auto k = ticket::sides_keyword(job)) {
        // DocumentDuplex is used only when it alone offers the wanted option. If both features or
        // neither offer it, the job-wide one is written.
        const bool document_only = !ticket::duplex_option(*caps, "JobDuplexAllDocumentsContiguously", *k) &&
                                   ticket::duplex_option(*caps, "DocumentDuplex", *k);
        sides_feature = document_only ? "DocumentDuplex" : "JobDuplexAllDocumentsContiguously";
    }
    std::optional<std::string_view> colour;
    // Grayscale is chosen only when it is offered and Monochrome is not; with both or neither, the
    // ticket asks for Monochrome.
    if (job.grayscale)
        colour = ticket::grey_option(*caps, "Grayscale") && !ticket::grey_option(*caps, "Monochrome") ? "Grayscale"
                                                                                                     : "Monochrome";
    const std::string written = ticket::job_ticket(job, landscape, sides_feature, colour);
    if (auto back = schema_document(written, "PrintTicket"); !back) return std::unexpected(Error{back.error()});
    // A separate, editable copy of the ticket. parse_declaration keeps the XML declaration, which
    // the default options would drop.
    pugi::xml_document doc;
    if (!doc.load_buffer(written.data(), written.size(), pugi::parse_default | pugi::parse_declaration))
        return std::unexpected(Error{"Invalid xml"});
    pugi::xml_node root = doc.document_element();
    if (chosen) {
        add_missing_declarations(root, caps->root());
        copy_option(add_feature(root, "PageMediaSize"), *caps, papers[*chosen].option);
    }
    // Looks for the first scaling option whose local name is None in any namespace, so a driver's
    // own version of it is found too. If there is none, the ticket keeps the standard feature it
    // already has.
    pugi::xml_node none;
    if (const pugi::xml_node scaling = ticket::root_feature(*caps, "PageScaling"))
        for (const pugi::xml_node& o : scaling.children())
            if (caps->framework(o, "Option")) {
                const pugi::xml_attribute n = xml::local_attribute(o, "name");
                if (n && xml::split(n.value()).local == "None") {
                    none = o;
                    break;
                }
            }
    if (none) {
        for (pugi::xml_node f = root.first_child(); f;) {
            // Fetched before the removal, because remove_child destroys the node `f` refers to.
            const pugi::xml_node next = f.next_sibling();
            const pugi::xml_attribute n = f.attribute("name");
            if (xml::split(f.name()).local == "Feature" && n && xml::split(n.value()).local == "PageScaling")
                root.remove_child(f);
            f = next;
        }
        add_missing_declarations(root, caps->root());
        copy_option(add_feature(root, "PageScaling"), *caps, none);
    }
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    auto merged_ticket = merged(device, out.str());
    if (!merged_ticket) return std::unexpected(Error{merged_ticket.error()});
    std::string respelled = in_drivers_spelling(device, std::move(*merged_ticket));
    if (auto bad = ticket::utf8_error(respelled)) return std::unexpected(Error{*bad});
    std::optional<std::pair<std::uint32_t, std::uint32_t>> paper;
    // The comparison uses the size the driver stated for the chosen paper. A request of 210002
    // microns that matched a 210000 paper is checked against 210000.
    if (chosen) paper = std::pair{papers[*chosen].width, papers[*chosen].height};
    auto size = ticket::verify_ticket(respelled, paper, landscape);
    if (!size) return std::unexpected(size.error());
    return DriverTicket{std::move(respelled), size->first, size->second};
}

// No means the capabilities were read and none of the four pairs is there; any failure to read
// them gives Unknown. One pair is enough for Yes.
ticket::Tri two_sided(const Printer& device) {
    auto caps_text = fetch_capabilities(device);
    if (!caps_text || caps_text->empty() || ticket::utf8_error(*caps_text)) return ticket::Tri::Unknown;
    auto caps = xml::Doc::parse(*caps_text);
    if (!caps) return ticket::Tri::Unknown;
    static constexpr std::pair<std::string_view, std::string_view> kAsked[] = {
        {"JobDuplexAllDocumentsContiguously", "TwoSidedLongEdge"},
        {"JobDuplexAllDocumentsContiguously", "TwoSidedShortEdge"},
        {"DocumentDuplex", "TwoSidedLongEdge"},
        {"DocumentDuplex", "TwoSidedShortEdge"},
    };
    for (const auto& [feature, option] : kAsked)
        if (ticket::duplex_option(*caps, feature, option)) return ticket::Tri::Yes;
    return ticket::Tri::No;
}

// Respelling is optional: if the defaults cannot be fetched, decoded or parsed, or respell gives
// nothing, the text comes back unchanged. The lock is held until the function returns, so the
// caller must not hold it.
std::string in_drivers_spelling(const Printer& device, std::string text) {
    std::lock_guard lock(PRINT_TICKET_PROVIDER);
    auto defaults = platform::ticket_provider().merge(device.name, ticket::empty_ticket());
    if (!defaults) return text;
    if (ticket::utf8_error(text) || ticket::utf8_error(*defaults)) return text;
    const auto ours = xml::Doc::parse(text);
    const auto theirs = xml::Doc::parse(*defaults);
    if (!ours || !theirs) return text;
    if (auto respelled = ticket::respell(text, *ours, *theirs)) return std::move(*respelled);
    return text;
}

// Fails only when the printers cannot be listed. A question without an answer keeps its printer in
// the list, with an empty answer.
std::expected<Answered, std::string> spooler_list(
    const std::function<std::optional<bool>(const Printer&)>& question) {
    auto devices = platform::printer_system().devices();
    if (!devices) return std::unexpected(devices.error());
    Answered out;
    for (std::string& name : *devices) {
        // Asked before the blank-name test, so the callback also sees printers that are then left
        // out. The name is moved into the result only after this call has used it.
        const std::optional<bool> answer = question(Printer{name, false, std::nullopt});
        if (name.find_first_not_of(" \t\n\r\f\v") == std::string::npos) continue;
        out.emplace_back(std::move(name), answer);
    }
    return out;
}

Error spool_file_error(std::string_view system_text) {
    return Error{fmt::format("the print job could not be written: {}", system_text)};
}

}  // namespace trelk_print::windows
