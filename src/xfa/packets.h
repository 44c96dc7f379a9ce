// Finding a document's XFA (the /XFA entry of the catalog's /AcroForm: one
// stream, or an array of packet names and streams) and decoding it to one
// text within fixed limits; the packet text codec that reads a packet in the
// encoding it was written in and writes changed text back in exactly that
// encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "xfa/error.h"

namespace dovel_xfa::packets {

// The decoded data of one packet stream (the cap handed to the budget).
inline constexpr std::uint64_t kStreamLimit = 67108864;
// The decoded data of all packet streams together.
inline constexpr std::uint64_t kDecodedLimit = 67108864;
// The length of the joined text, line feeds included.
inline constexpr std::uint64_t kTextLimit = 100663296;
// The decode budget each call of `read_packets` starts with.
inline constexpr std::uint64_t kDecodeBudget = 268435456;

// The XFA of one document: all packets as one text, and two facts.
struct Packets {
    std::string text;
    bool needs_rendering = false;
    bool has_fields = false;
    friend bool operator==(const Packets&, const Packets&) = default;
};

// How one packet's bytes encode its text.
struct PacketEncoding {
    enum class Kind : std::uint8_t { Utf8, Utf16Le, Utf16Be };
    Kind kind = Kind::Utf8;
    bool bom = false;
    friend bool operator==(const PacketEncoding&, const PacketEncoding&) = default;
};

// The XFA of a document; none when it has none (no catalog, no /AcroForm
// dictionary, no /XFA key). Never changes the document.
std::expected<std::optional<Packets>, XfaError> read_packets(const dovel_cos::document::Document& doc);

// Strict decoding by the leading bytes; none when the bytes are not valid
// text in the encoding found.
std::optional<std::pair<std::string, PacketEncoding>> decode(std::span<const std::uint8_t> bytes);
// The exact inverse of `decode` for valid text.
std::vector<std::uint8_t> encode(std::string_view text, PacketEncoding encoding);
// The forgiving decoder: invalid sequences and lone surrogates become
// U+FFFD, a final odd UTF-16 byte is ignored. Never fails.
std::string to_text(std::span<const std::uint8_t> bytes);
// The text limit of `read_packets`.
std::expected<void, XfaError> check_text(std::uint64_t length);

}  // namespace dovel_xfa::packets
