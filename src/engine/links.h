// The checks between an address found in a document and the programs of the
// person who follows it:
// - `document_url`: whether a written web or e-mail address may be offered
//   as a link, or why it is blocked (`BlockedLink`);
// - `resolve_remote_document_path` and `read_remote_document`: the file
//   path a link to another PDF names turned into a checked local path
//   (the rules of trelk_docpath, in the form dovel_platform picks: on Linux
//   "/" paths, see trelk/docpath/docpath.h) and that file read with its own
//   checks (`RemoteDocumentPathError`).
// Every operation is a pure function of its arguments, except that
// `read_remote_document` reads the file system.
//
// The URL parser: liburiparser parses the address after the WHATWG URL
// Standard's rules that it does not apply itself are applied (links_url.h):
// for http and https, slashes and backslashes before the authority skipped,
// the host percent-decoded and mapped by IDNA (UTS #46 through ICU) to a
// lower-case ASCII name, the WHATWG IPv4 forms read, forbidden host
// characters and bad ports refused; other characters percent-encoded. So
// whether the address is accepted, its scheme (lower-cased) and its host
// (none, a domain name, an IPv4 or an IPv6 address) are liburiparser's
// answers over that prepared text.
//
// Texts are UTF-8; a byte that is not part of valid UTF-8 counts as one
// character and as a hidden one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.h"
#include "trelk/docpath/docpath.h"

namespace dovel_engine::links {

// Longest address, in Unicode scalar values after trimming.
inline constexpr std::uint64_t kMaxAddressChars = 2'048;
// Longest linked path, in bytes before trimming.
inline constexpr std::size_t kMaxFileSpecBytes = 4'096;
// Largest linked file read (1 GiB).
inline constexpr std::uint64_t kMaxLinkedFile = 1'073'741'824;
// Percent-decodings of a mail address's parameters (so 9 layers checked).
inline constexpr int kMailDecodings = 8;

// Why a web or e-mail address is refused.
struct BlockedLink {
    enum Kind : std::uint8_t { Empty, TooLong, Hidden, Incomplete, Scheme, AttachesFile, EncodedText };
    Kind kind = Empty;
    std::uint64_t length = 0;  // TooLong: characters
    std::string scheme;        // Scheme: lower-cased
    std::string message() const;
    friend bool operator==(const BlockedLink&, const BlockedLink&) = default;
};

// Why a linked document is refused.
struct RemoteDocumentPathError {
    enum Kind : std::uint8_t {
        Empty,
        TooLong,
        Hidden,
        NotLocal,
        NeedsSource,
        NotPdf,
        NotRegularFile,
        TooLarge,
        Unreadable
    };
    Kind kind = Empty;
    trelk_docpath::Refused reason{};  // NotLocal
    std::string system;               // Unreadable: the system's description
    std::string message() const;
    friend bool operator==(const RemoteDocumentPathError&, const RemoteDocumentPathError&) = default;
};

// Characters that hide or disguise text: controls (not the space), other
// White_Space, DEL and C1 controls, zero-width, direction, embedding,
// override and isolate marks, invisible operators and U+FEFF.
bool hides_text(char32_t c);

// The address without surrounding White_Space, or why it is blocked.
std::expected<std::string, BlockedLink> document_url(std::string_view address);
// The authority of an http(s) address written with "//" (may be empty).
std::optional<std::string_view> authority(std::string_view address);
// The host within the authority, as written.
std::optional<std::string_view> host(std::string_view address);
// The host as the URL parser reads it.
std::optional<std::string> display_host(std::string_view address);
// The mail checks over the text after "mailto:", layer by decoded layer.
std::expected<void, BlockedLink> check_mail_parameters(std::string_view text);
std::expected<void, BlockedLink> check_mail_layer(std::string_view layer);

// The checked local path of a linked document; `source` is the path of the
// document holding the link, when it has one.
std::expected<std::string, RemoteDocumentPathError> resolve_remote_document_path(
    std::optional<std::string_view> source, std::string_view spec);
// The linked file's bytes: a .pdf name, a regular file (not a link), at
// most 1 GiB, the file checked being the file read. With `within` (a
// confined path) the file is opened beneath that held folder.
std::expected<std::vector<std::uint8_t>, RemoteDocumentPathError> read_remote_document(
    const std::filesystem::path& path, const dovel_platform::beneath::Root* within = nullptr);
// Whether a path (or a specification) is absolute by this system's rules.
bool remote_document_path_is_absolute(std::string_view path);

}  // namespace dovel_engine::links
