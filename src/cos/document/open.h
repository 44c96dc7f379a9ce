// Opening a file into a document handle: the credentials an opening hands to
// authentication, and the snapshot with which callers tell later whether a
// handle still shows the same document.
//
// The opening functions themselves are members of `Document` (document.h);
// they live in open.cpp, beside the chain reader (chain.cpp) and the repairs
// (rebuild.cpp) they drive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/document/chain.h"
#include "cos/document/document.h"
#include "crypt/secure.h"

namespace dovel_cos::document {

// Where authentication takes the key of an encrypted file from.
struct Credentials {
    // A password text, or none (the empty password). The text is held in a
    // buffer that is overwritten with zeros when it is released.
    struct Password {
        std::optional<dovel_crypt::SecretText> text;
    };
    // The first /ID string and input handler of another open document.
    struct SameAs {
        std::vector<std::uint8_t> first_id;
        std::shared_ptr<const dovel_crypt::SecurityHandler> handler;
    };
    std::variant<Password, SameAs> value;

    // Takes a password over: the credentials keep their own wiped copy, and
    // `text` is overwritten with zero bytes, so no copy of the password
    // outlives the credentials that hold it.
    static Credentials taking(std::string& text) {
        Credentials c{Password{dovel_crypt::SecretText(text)}};
        dovel_crypt::wipe(text.data(), text.size());
        return c;
    }
    static Credentials password(std::optional<std::string> text = std::nullopt) {
        if (!text) return {Password{}};
        return taking(*text);
    }
    static Credentials same_as(std::vector<std::uint8_t> first_id,
                               std::shared_ptr<const dovel_crypt::SecurityHandler> handler) {
        return {SameAs{std::move(first_id), std::move(handler)}};
    }
};

// Bytes at the start searched for "%PDF-", and for " obj" when it is missing.
inline constexpr std::uint64_t kHeaderWindow = 1024;
inline constexpr std::uint64_t kObjFallbackWindow = 4096;
// Object numbers stop below this value; /Size is capped to it.
inline constexpr std::uint32_t kExhaustedNumber = 4294967295u;

namespace state {

// A snapshot of a handle: its trailer, its opening and its edit overlay.
struct ReadState {
    Dict trailer;
    std::weak_ptr<const SourceToken> source;
    Overlay overlay;

    // Whether `doc` still shows the document the snapshot was taken of.
    bool matches(const Document& doc) const;
};

}  // namespace state
}  // namespace dovel_cos::document
