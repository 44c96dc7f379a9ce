// The document's security transform: strings and streams of one indirect
// object decrypted as the loader reads them and encrypted as the writers
// save them, with the exemptions that lie inside an object (signature
// contents, cross-reference streams, unencrypted metadata, streams with a
// crypt filter of their own). Whole-object exemptions (the /Encrypt
// dictionary and the objects reachable from it and from /ID) are decided by
// the callers from the document's security state.
//
// Deciding an exemption may need to look through references. Such look-ups
// are bounded per thread: `FollowScope` opens a scope (nested scopes share
// the outermost one's count), and at most 32 references are followed per
// outermost scope; a refused follow reads as null.
//
// The reading of an /Encrypt dictionary into `dovel_crypt::EncryptDict` is
// here as well, beside the test for embedded-file-only encryption.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/objects.h"
#include "cos/object.h"
#include "crypt/types.h"

namespace dovel_crypt {
class SecurityHandler;
}

namespace dovel_cos::document {
class Document;
}

namespace dovel_cos::security {

// References one outermost scope may follow.
inline constexpr std::uint32_t kMaxFollows = 32;
// /Filter arrays at least this long are not searched for Crypt.
inline constexpr std::size_t kMaxCryptSearch = 10;
// Longest filter name copied into a rebuilt /Filter.
inline constexpr std::size_t kMaxFilterName = 127;

class FollowScope {
public:
    // Opens a scope; the outermost one restarts the counts.
    static FollowScope enter() { return FollowScope(); }
    ~FollowScope();
    FollowScope(const FollowScope&) = delete;
    FollowScope& operator=(const FollowScope&) = delete;

    // References followed since the outermost scope opened.
    static std::uint32_t followed();
    // Follows refused since the outermost scope opened.
    static std::uint32_t refused();
    // Counts one follow when the allowance is not spent, else one refusal;
    // answers whether the follow may happen.
    static bool take_follow();

private:
    FollowScope();
};

// What `transform` does with an object.
enum class Direction : std::uint8_t {
    Decrypt = 0,      // an object read from the file
    EncryptSame = 1,  // a save keeping the security the file was opened with
    EncryptNew = 2,   // a save under a changed security
};

// The context of one call: direction, handler and the object's identity.
struct Context {
    bool decrypt = true;
    const dovel_crypt::SecurityHandler* handler = nullptr;
    std::uint32_t num = 0;
    std::uint16_t gen = 0;
};

// The object with its strings and stream data decrypted or encrypted under
// `handler` for (num, gen). Never fails; runs in its own follow scope.
object::Object transform(const document::Document& doc, const dovel_crypt::SecurityHandler& handler,
                         const object::Object& object, std::uint32_t num, std::uint16_t gen,
                         Direction direction);
// The object rebuilt with every string inside transformed; streams,
// references and scalars are copied unchanged.
object::Object walk(const object::Object& object, const Context& ctx);
// Whether a dictionary is a signature dictionary, whose /Contents stays as
// stored. References are followed only when a document is given.
bool is_signature_dict(const document::Document* doc, const object::Dict& dict);
// A signature dictionary with /Contents kept byte for byte and every other
// value walked.
object::Dict signature_dict(const object::Dict& dict, const Context& ctx);
// The crypt filter name a stream's own Crypt filter selects ("Identity" when
// its parameters name none); none without a Crypt filter or when a look-up
// was cut short.
std::optional<std::string> named_crypt_filter(const document::Document& doc, const object::Dict& dict);
// The stream's dictionary without its Crypt filter and that filter's
// parameters.
object::Dict drop_crypt_filter(const document::Document& doc, const object::Stream& stream);
// A value, with a reference resolved through the document, counted against
// the scope's allowance; a refused follow gives null.
document::objects::Held following(const document::Document& doc, const object::Object& value);
// The method for a stream's data: RC4 below V 4, else the stream's own crypt
// filter, the embedded-file method for /Type /EmbeddedFile, or /StmF.
dovel_crypt::Method stream_method(const dovel_crypt::SecurityHandler& handler,
                                  const std::optional<std::string>& own_filter,
                                  bool embedded_file);

// ---- the /Encrypt dictionary ----

// The bytes of a string entry (resolved); empty when absent or not a string.
std::vector<std::uint8_t> bytes_of(const document::Document& doc, const object::Dict& dict,
                                   object::KeyView key);
// Whether every encrypting crypt filter asks for the password only when an
// embedded file is opened (/AuthEvent /EFOpen), and at least one encrypts.
bool efopen_only(const document::Document& doc, const object::Dict& encrypt);
// The values of an /Encrypt dictionary, every value read through the
// document.
dovel_crypt::EncryptDict read_encrypt_dict(const document::Document& doc,
                                           const object::Dict& encrypt);

// ---- the writers' side ----

// The object as a save writes it under (number, generation): unchanged when
// the next save is unencrypted, for the /Encrypt dictionary (`source` is its
// number in the document) and, while the security is unchanged, for the
// exempt objects the edit overlay does not hold; else encrypted. `source` is
// none for objects the writer makes itself (object streams).
object::Object for_output(const document::Document& doc, std::optional<std::uint32_t> source,
                          std::uint32_t number, std::uint16_t generation, object::Object object);

}  // namespace dovel_cos::security
