// Document protection: the protection request, its validation, the
// permission word it grants, the new encryption it asks of the security
// handler, and the permission predicates of an opened document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/create.h"
#include "crypt/types.h"
#include "cos/document/document.h"
#include "engine/document.h"
#include "engine/error.h"

namespace dovel_engine::protection {

enum class Printing : std::uint8_t { None, Low, High };
enum class Compatibility : std::uint8_t { Rc4_40, Rc4_128, Aes128, Aes256 };
enum class Changes : std::uint8_t { None, Pages, FillSign, CommentFillSign, AnyExceptExtract };

// The kinds by the keywords callers name them with ("none", "low", "high";
// "rc4-40", "rc4-128", "aes-128", "aes-256"; "none", "pages", "fill-sign",
// "comment-fill-sign", "any-except-extract"); none for another word.
std::optional<Printing> printing_from(std::string_view word);
std::optional<Compatibility> compatibility_from(std::string_view word);
std::optional<Changes> changes_from(std::string_view word);

struct Protection {
    std::optional<std::string> open_password;         // the user password
    std::optional<std::string> permissions_password;  // the owner password
    bool copy = false;
    bool accessibility = false;
    bool encrypt_metadata = true;
    Printing printing = Printing::None;
    Compatibility compatibility = Compatibility::Aes256;
    Changes changes = Changes::None;

    // Refuses a request the chosen method can't represent faithfully, with
    // the first failing rule's sentence. Pure.
    std::expected<void, error::EditError> validate() const;

    // The permission word: every bit set without a permissions password,
    // otherwise only the bits the settings grant.
    std::uint32_t permission_bits() const;
};

inline constexpr std::size_t kEntropySize = 32;
using Entropy = std::array<std::uint8_t, kEntropySize>;
// A source of fresh secure random bytes; fails with the error the edit
// reports.
using EntropySource = std::function<std::expected<Entropy, error::EditError>()>;

// 32 bytes from the operating system's secure random source, or the error
// "no secure randomness available: {}".
std::expected<Entropy, error::EditError> system_entropy();

// The new encryption a validated request asks of the security handler: a
// fresh seed, the open password (or the empty one) as user password, the
// permissions password as owner password or, without one, 32 further random
// bytes written as 64 lowercase hexadecimal digits, the permission word, the
// method and the metadata switch.
std::expected<dovel_crypt::NewEncryption, error::EditError> new_encryption(
    const Protection& request, const EntropySource& entropy);

// Permission predicates of an opened document: `permissions` absent means
// the document is not encrypted (everything allowed); owner rights allow
// everything.
using OpenedPermissions = std::optional<dovel_crypt::Permissions>;
bool may_print(const OpenedPermissions& p);
bool may_modify(const OpenedPermissions& p);
bool may_copy(const OpenedPermissions& p);
bool may_comment(const OpenedPermissions& p);
bool may_fill_forms(const OpenedPermissions& p);
bool may_assemble(const OpenedPermissions& p);
bool may_extract(const OpenedPermissions& p);
// Owner rights were not obtained and some bit of 0xF3C is clear: the
// restrictions can be lifted with the owner password.
bool restricted(const OpenedPermissions& p);

// The permission set a COS document was opened with: absent when it is not
// encrypted.
OpenedPermissions opened_permissions(const dovel_cos::document::Document& cos);

enum class Action : std::uint8_t { Print, Modify, Copy, Comment, FillForms, Assemble, Extract };

// Whether an open document allows an action: by the permission set it was
// opened with (not a protection requested since). A document without an
// editor allows copying and printing only when it is not encrypted, and
// nothing else.
bool allows(const document::Document& doc, Action action);

}  // namespace dovel_engine::protection
