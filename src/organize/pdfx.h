// PDF/X identification: reading the print standard a document declares
// (output intents, Info entries, XMP properties), comparing two, carrying
// one into a new document; and the small XML text helpers of the packet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/bytes.h"
#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/copy.h"

namespace dovel_organize::pdfx {

// The text made safe for XML character data and attribute values: control
// characters other than tab, line feed and carriage return, U+007F..U+009F,
// U+FFFE and U+FFFF dropped; & < > and the double quote written as
// references (the apostrophe is left alone).
std::string esc(std::string_view text);

// The text with &lt; &gt; &quot; &apos; and, last, &amp; resolved.
std::string unescape(std::string_view text);

// A property of an XMP text by plain text search: name="v", name='v' or
// <name>v</name>.
std::optional<std::string> xmp_value(std::string_view xmp, std::string_view name);

// Most output bytes one metadata stream or output profile decodes to.
inline constexpr std::uint64_t kMaxProfileBytes = 67108864;
// Most output bytes all output profiles of one reading decode to together;
// past it, profiles compare by their stored bytes.
inline constexpr std::uint64_t kProfileAllowance = 268435456;

struct Intent {
    std::string subtype;
    std::string condition;
    dovel_cos::bytes::Bytes profile;  // shared when intents share a profile
    friend bool operator==(const Intent& a, const Intent& b);
};

struct PrintStandard {
    std::vector<Intent> intents;
    std::optional<std::string> version;
    std::optional<std::string> conformance;
    std::optional<dovel_cos::object::Object> output_intents;
    std::optional<std::string> trapped;
    bool has_metadata = false;

    static PrintStandard of(const dovel_cos::document::Document& doc);
    static bool same_as(const PrintStandard& a, const PrintStandard& b);
};

// The XMP packet `carry` writes.
std::string packet(const dovel_cos::document::Document& doc, const PrintStandard& standard,
                   std::string_view version);

// Writes the standard into `target`: output intents copied from `source`
// (reusing the objects in `object_map`), Info entries and a packet.
std::expected<void, OrganizeError> carry(dovel_cos::document::Document& target,
                                         const dovel_cos::document::Document* source,
                                         PrintStandard standard,
                                         dovel_organize::import::RefMap object_map);

}  // namespace dovel_organize::pdfx
