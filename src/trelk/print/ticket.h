// Print tickets: the reading of Print Schema names and values, the checks
// that a driver kept the job's paper, orientation, scaling, copies,
// collation, sides and greyscale, what a printer's capabilities offer, the
// driver's paper for the sheets' size, the job's ticket text, and the
// respelling of a ticket's vendor namespaces in a driver's own prefixes.
// Everything here is pure: XML text (or a document parsed from it) and
// plain values in, a value or an `Error` out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trelk/print/job.h"
#include "trelk/print/xml.h"

namespace trelk_print::ticket {

enum class Tri : std::uint8_t { No, Yes, Unknown };

// What a printer's capabilities offer.
struct Offered {
    Tri duplex = Tri::Unknown;
    Tri colour = Tri::Unknown;
    Tri collate = Tri::Unknown;
    friend bool operator==(const Offered&, const Offered&) = default;
};

// The copy count every ticket asks for: 0 read as 1, at most 999.
std::uint32_t requested_copies(std::uint32_t copies);

// Whether the element's "name" is `keyword` in the keywords namespace.
bool named(const xml::Doc& doc, const pugi::xml_node& element, std::string_view keyword);
// The value of the first framework element `element_name` named `keyword`
// in the element's subtree (itself included), in document order.
std::optional<std::uint32_t> integer(const xml::Doc& doc, const pugi::xml_node& element,
                                     std::string_view element_name, std::string_view keyword);
// The element's first framework "Option" child.
pugi::xml_node option(const xml::Doc& doc, const pugi::xml_node& element);
// The first root feature named `keyword`.
pugi::xml_node root_feature(const xml::Doc& doc, std::string_view keyword);

// The ticket's media width and height in microns, or the refusal.
Result<std::pair<std::uint32_t, std::uint32_t>> verify_ticket(
    std::string_view ticket, std::optional<std::pair<std::uint32_t, std::uint32_t>> paper, bool landscape);
Result<void> verify_job_options(std::string_view ticket, const Job& job, std::uint64_t sheets, const Offered& offered);
// Whether the ticket's job prints two-sided.
Tri one_job_sides(std::string_view ticket);
Offered offered(std::string_view capabilities);
bool duplex_option(const xml::Doc& capabilities, std::string_view feature, std::string_view option_keyword);
bool grey_option(const xml::Doc& capabilities, std::string_view option_keyword);
// An `Error` carrying a display text.
Error spool_error(std::string_view text);

// Nothing when the bytes are valid UTF-8; else "invalid utf-8 sequence of
// {} bytes from index {}" or "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_error(std::string_view bytes);

// One paper option of a printer's capabilities (borrowed from the parsed
// capabilities).
struct Paper {
    std::optional<std::string_view> display_name;
    std::uint32_t width = 0;   // microns; 0 when missing
    std::uint32_t height = 0;
    bool standard = false;     // its name is in the keywords namespace
    pugi::xml_node option;     // the capabilities' option
};
// The papers of the capabilities' "PageMediaSize" options, in order.
std::vector<Paper> papers(const xml::Doc& capabilities);

// A standard size whose driver papers are known by their names: points,
// shorter side first.
struct KnownSize {
    double short_side = 0, long_side = 0;
    std::vector<std::string_view> names;
};
std::span<const KnownSize> known_sizes();
// The names of the known size within 0.5 point of (a, b), shorter side first.
std::span<const std::string_view> known_names(double a, double b);
// Whether a display name begins (ASCII case-insensitively) with `name` and
// the character after it, if any, is no letter or digit.
bool name_matches(std::string_view display, std::string_view name);
// The driver's paper for a requested paper of width x height points; none
// when no paper is within 250 microns a side.
std::optional<std::size_t> matching_paper(std::span<const Paper> papers, double width, double height);
// The refusal when no paper matches and the job may not shrink.
Error no_paper(std::string_view printer, double width, double height);

// The job's ticket text, before the driver's paper and scaling go in.
// `sides_feature` is "JobDuplexAllDocumentsContiguously" or
// "DocumentDuplex" when the job's sides are given; `colour_option` is
// "Monochrome" or "Grayscale" for a greyscale job.
std::string job_ticket(const Job& job, bool landscape, std::optional<std::string_view> sides_feature,
                       std::optional<std::string_view> colour_option);
// The sides keyword of a job whose sides are given.
std::optional<std::string_view> sides_keyword(const Job& job);

// Respelling. A vendor prefix: (prefix, namespace URI).
using VendorPrefix = std::pair<std::string, std::string>;
std::vector<VendorPrefix> vendor_prefixes(const xml::Doc& doc);
struct DeclaredPrefix {
    std::size_t offset = 0;
    std::string_view name;
    friend bool operator==(const DeclaredPrefix&, const DeclaredPrefix&) = default;
};
std::vector<DeclaredPrefix> declared_prefixes(std::string_view text, std::size_t start);
bool is_qname_value(const xml::Doc& doc, const pugi::xml_node& element);
bool prefixes_resolve(const xml::Doc& doc);
// The ticket with its vendor namespaces in the driver's prefixes; none when
// it stays as it is.
std::optional<std::string> respell(std::string_view ticket, const xml::Doc& parsed, const xml::Doc& driver);

// The empty ticket a driver's defaults are asked for.
std::string_view empty_ticket();

}  // namespace trelk_print::ticket
