// Redacted words beyond the page: the texts removed under the marks turned
// into a search (`Search`), the readers of text values (XMP packets, XML
// values, PDF text strings), and the scrub of document information and of
// the catalog's and pages' XMP metadata.
//
// Every answer errs towards "holds redacted words": a value too large to
// normalise, an unreadable stream and a spent work allowance all count as a
// match, and a search that can't be built from the texts (`Everything`)
// matches every value it is asked about.
//
// Names: `Search::new` is the constructor of `Search`; `Run::new` the
// constructor of `Run`. `Run` here (one collected text) is not the JBIG2
// unsharing run of globals.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_redact::metadata {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// Characters in one normalised collected text.
inline constexpr std::size_t kMaxTextChars = 4096;
// Distinct terms of one search.
inline constexpr std::size_t kMaxTerms = 20000;
// Decoded bytes of an XMP stream or of rich text.
inline constexpr std::uint64_t kMaxXmpBytes = 16777216;
// Work units of one search.
inline constexpr std::uint64_t kAllowance = 268435456;

// Unicode character classes.
bool alphanumeric(char32_t c);
bool whitespace(char32_t c);

// NFKC, the full lower-case mapping of each code point on its own, NFKC
// again, whitespace collapsed to single spaces and trimmed. None when the
// result would pass 4 x (bytes of the text) + 64 bytes.
std::optional<std::string> normalize(std::string_view text);
// Whether the text has at least `minimum` alphanumeric characters.
bool significant(std::string_view text, std::size_t minimum);
// The alphanumeric characters of the text, in order.
std::string squeeze(std::string_view text);

// One normalised collected text, with its squeezed form and the word starts
// of that form: one flag per byte offset of `squeezed` and one for its end.
struct Run {
    std::string text;
    std::string squeezed;
    std::vector<bool> starts;

    explicit Run(std::string_view text);
};

// What the terms of a normalised text add to a search: its candidates in
// order (the whole text with 2 alphanumerics, then its words with 3).
std::vector<std::string> terms(std::string_view normalized);
// The same as views of the text.
std::vector<std::string_view> term_views(std::string_view normalized);
// The squeezed form of each term with 3 alphanumerics, first seen kept.
std::vector<std::string> squeezed_terms(std::span<const std::string> terms);

// Whether the value holds a redacted term (plain or squeezed substring).
bool mentions(std::string_view value, std::span<const std::string> terms,
              std::span<const std::string> squeezed_terms, std::uint64_t& allowance);
// Whether the value is a piece of a collected text, on word boundaries.
bool within(std::string_view value, std::span<const Run> runs, std::uint64_t& allowance);

class Search {
public:
    struct Empty {};
    struct Everything {};
    struct Terms {
        std::vector<std::string> terms;
        std::vector<std::string> squeezed_terms;
        std::vector<Run> runs;
        std::uint64_t allowance = kAllowance;
    };

    // The search for the collected texts; `complete` is false when the
    // collection under the marks was cut short.
    Search(std::span<const std::string> texts, bool complete);

    bool is_empty() const { return std::holds_alternative<Empty>(state_); }
    bool is_everything() const { return std::holds_alternative<Everything>(state_); }
    const Terms* terms() const { return std::get_if<Terms>(&state_); }
    Terms* terms_mut() { return std::get_if<Terms>(&state_); }

    // The value test: no for Empty, yes for Everything, else `mentions` or
    // `within`, charged to this search's allowance.
    bool holds(std::string_view value);
    // `mentions` alone (false for Empty, true for Everything).
    bool mentions(std::string_view value);
    // `within` alone (false for Empty, true for Everything).
    bool within(std::string_view value);
    // Whether the XMP stream under a /Metadata key mentions redacted words.
    bool xmp(const Document& doc, const Object& metadata);

private:
    std::variant<Empty, Everything, Terms> state_;
};

// The text of an XMP stream: one filter at most, 16 MiB decoded, by its byte
// order mark or zero bytes as UTF-8 or UTF-16. None when unreadable.
std::optional<std::string> xmp_text(const Document& doc, const Object& metadata);
// The same from bytes already decoded.
std::optional<std::string> xmp_text_of(std::span<const std::uint8_t> bytes);
// Every textual value a reader of the XML sees (text, CDATA, comments,
// processing instructions other than xpacket, attribute values other than
// namespace declarations), each with a non-whitespace character, untrimmed.
std::vector<std::string> xml_values(std::string_view xml);
// Values joined with single spaces.
std::string joined(std::span<const std::string> values);
// The five predefined entities and character references of scalar values
// decoded; any other ampersand copied.
std::string unescape(std::string_view text);
// A text string: FF FE as UTF-16LE, anything else as PdfString::to_text.
std::string text_string(const PdfString& s);

// ---- the scrub ----

enum class IdentificationOutcome : std::uint8_t { Untouched, WrittenBack, Dropped };

struct Scrubbed {
    std::uint64_t removed = 0;
    IdentificationOutcome pdfa = IdentificationOutcome::Untouched;
    IdentificationOutcome pdfua = IdentificationOutcome::Untouched;
    friend bool operator==(const Scrubbed&, const Scrubbed&) = default;
};

// Removes the document information entries and the catalog and page XMP
// that hold redacted words; the catalog's XMP gives way to a packet holding
// only the PDF/A and PDF/UA identification when that can be kept.
std::expected<Scrubbed, CosError> scrub(Document& doc, std::span<const std::string> texts, bool complete);
// The work of `scrub` with a search that is not Empty.
std::expected<Scrubbed, CosError> scrub_within(Document& doc, Search& search);
// The holders whose /Metadata the scrub looks at: the trailer's /Root when
// it is a reference, then every page in page order.
std::vector<ObjRef> catalog_and_pages(const Document& doc);

// The identification-only packet around a body.
std::string packet(std::string_view body);

}  // namespace dovel_redact::metadata
