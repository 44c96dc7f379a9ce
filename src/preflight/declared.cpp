/*
 * Gathers a document's claims in two independent steps: the XMP packet gives the PDF/A and PDF/UA
 * identification, then the catalog's output intents give their condition texts. An entry that is
 * absent or of the wrong type leaves its part of the result empty, so an unreadable packet does
 * not hide the output intents.
 */
#include "preflight/declared.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <set>

#include "cos/document/document.h"
#include "preflight/catalog.h"
#include "preflight/xmp.h"

namespace dovel_preflight {

using dovel_cos::object::Object;

std::optional<std::uint8_t> part_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value is at most 255 before the next multiplication and
        // cannot wrap, however long the text. Leading zeros pass: "03" gives 3.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::string upper(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the mapping the same on every machine; a Turkish locale would turn i
    // into a dotted capital.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

namespace {

// Returns empty text for a missing or non-string identifier, so the caller still records an entry
// for that intent.
std::string condition_text(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& intent) {
    const auto* entry = intent.get("OutputConditionIdentifier");
    if (entry == nullptr) return {};
    const auto value = doc.resolve(*entry);
    const auto* s = value->as_string();
    if (s == nullptr) return {};
    // The cut is made on raw bytes before decoding, which bounds the decoding work.
    if (s->bytes.size() <= kMaxConditionBytes) return s->to_text();
    dovel_cos::object::PdfString head(
        std::vector<std::uint8_t>(s->bytes.begin(), s->bytes.begin() + kMaxConditionBytes), s->hex);
    return head.to_text();
}

}  // namespace

Declared declared(const dovel_cos::document::Document& doc) {
    Declared out;
    if (const auto packet = metadata(doc)) {
        const auto part = xmp::identifier(*packet, xmp::kPdfaId, "part");
        // Conformance counts only beside a valid part; alone it is dropped.
        if (const auto number = part ? part_number(*part) : std::nullopt) {
            const auto conformance = xmp::identifier(*packet, xmp::kPdfaId, "conformance");
            out.pdfa.emplace(*number, upper(conformance.value_or("")));
        }
        const auto ua = xmp::identifier(*packet, xmp::kPdfuaId, "part");
        if (ua) out.pdfua = part_number(*ua);
    }
    const auto cat = catalog(doc);
    const auto* intents = cat.get("OutputIntents");
    if (intents == nullptr) return out;
    const auto resolved = doc.resolve(*intents);
    const auto* array = resolved->as_array();
    if (array == nullptr) return out;
    std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
    for (const Object& element : *array) {
        if (const auto ref = element.as_ref()) {
            // Only references are compared, so equal direct dictionaries each give an entry.
            if (!seen.insert({ref->num, ref->generation}).second) continue;
        }
        const auto value = doc.resolve(element);
        const dovel_cos::object::Dict* dict = value->as_dict();
        if (dict == nullptr) {
            if (const auto* s = value->as_stream()) dict = &s->dict;
        }
        if (dict == nullptr) continue;
        out.output_intents.push_back(condition_text(doc, *dict));
    }
    return out;
}

}  // namespace dovel_preflight
