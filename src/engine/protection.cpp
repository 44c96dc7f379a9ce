/*
 * Turns a protection request into the parameters of a new encryption, and answers what an opened
 * document permits. On the way in, new_encryption validates the request, draws randomness, packs
 * the settings into a permission word and hands all of it to the crypt library. On the way out,
 * opened_permissions reads the rights a document was opened with, and the may_ predicates test
 * them bit by bit, with allows choosing the predicate for an action. Both directions share the bit
 * constants below, so a changed constant alters what is granted and what is recognised.
 */
#include "engine/protection.h"

#include <fmt/format.h>

#include <algorithm>

#include "crypt/handler.h"
#include "crypt/password.h"
#include "crypt/secure.h"
#include "platform/random.h"

namespace dovel_engine::protection {

namespace {

using error::EditError;

constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;
constexpr std::uint32_t kPrint = 0x4, kModify = 0x8, kCopy = 0x10, kComment = 0x20;
constexpr std::uint32_t kFillForms = 0x100, kExtractForAccess = 0x200, kAssemble = 0x400;
constexpr std::uint32_t kPrintHigh = 0x800;
// The union of the eight flags above: 0x3C for the low four and 0xF00 for the high four. A flag
// added above must be added here too, or restricted() will overlook it.
constexpr std::uint32_t kUserBits = 0xF3C;

dovel_crypt::EncryptionMethod method_of(Compatibility c) {
    switch (c) {
        case Compatibility::Rc4_40: return dovel_crypt::EncryptionMethod::Rc4_40;
        case Compatibility::Rc4_128: return dovel_crypt::EncryptionMethod::Rc4_128;
        case Compatibility::Aes128: return dovel_crypt::EncryptionMethod::Aes128;
        default: return dovel_crypt::EncryptionMethod::Aes256;
    }
}

// The test is per byte, so a UTF-8 "é" fails on 0xC3, its first byte. An empty string passes;
// check_presence has refused empty passwords before this is asked.
bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b <= 0x7E;
    });
}

EditError refuse(const char* sentence) { return EditError::invalid(sentence); }

// Compares the passwords exactly as typed. Equality is tested before emptiness, so two empty
// passwords are refused as equal, while "a" with "" is refused as empty.
std::expected<void, EditError> check_presence(const std::optional<std::string>& open,
                                              const std::optional<std::string>& perms) {
    if (!open && !perms) {
        return std::unexpected(
            refuse("enter a password to open the document, a permissions password, or both"));
    }
    if (open && perms) {
        if (*open == *perms) {
            return std::unexpected(
                refuse("the open password and the permissions password must be different"));
        }
        if (open->empty() || perms->empty()) {
            return std::unexpected(refuse("passwords can't be empty"));
        }
        return {};
    }
    // Exactly one password is present from here on, so the dereference is valid whichever side is
    // taken.
    const std::string& only = open ? *open : *perms;
    if (only.empty()) return std::unexpected(refuse("passwords can't be empty"));
    return {};
}

std::string hex_lower(const Entropy& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The 02 width keeps leading zeros: byte 0x0A becomes "0a", so the result is always two digits
    // per byte.
    for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Absent permissions count as owner rights. Callers ask this first and rely on short-circuiting,
// because has() dereferences p and needs it present.
bool owner(const OpenedPermissions& p) { return !p || p->owner; }
bool has(const OpenedPermissions& p, std::uint32_t bits) {
    return (static_cast<std::uint32_t>(p->bits) & bits) == bits;
}

}  // namespace

// Keywords match exactly and case matters: "High" gives nullopt, leaving the caller to report the
// unknown word.
std::optional<Printing> printing_from(std::string_view w) {
    if (w == "none") return Printing::None;
    if (w == "low") return Printing::Low;
    if (w == "high") return Printing::High;
    return std::nullopt;
}

std::optional<Compatibility> compatibility_from(std::string_view w) {
    if (w == "rc4-40") return Compatibility::Rc4_40;
    if (w == "rc4-128") return Compatibility::Rc4_128;
    if (w == "aes-128") return Compatibility::Aes128;
    if (w == "aes-256") return Compatibility::Aes256;
    return std::nullopt;
}

std::optional<Changes> changes_from(std::string_view w) {
    if (w == "none") return Changes::None;
    if (w == "pages") return Changes::Pages;
    if (w == "fill-sign") return Changes::FillSign;
    if (w == "comment-fill-sign") return Changes::CommentFillSign;
    if (w == "any-except-extract") return Changes::AnyExceptExtract;
    return std::nullopt;
}

// The rules run from raw text to derived form: presence, then character set, then the effective
// passwords the encryption method really uses. The order decides which sentence is reported, since
// the first failure returns.
std::expected<void, EditError> Protection::validate() const {
    if (auto r = check_presence(open_password, permissions_password); !r) return r;
    if (compatibility != Compatibility::Aes256) {
        for (const auto* pw : {&open_password, &permissions_password}) {
            if (*pw && !printable_ascii(**pw)) {
                return std::unexpected(refuse(
                    "this compatibility level supports only plain ASCII passwords; use AES-256 "
                    "(Acrobat X and later)"));
            }
        }
    }
    const auto method = method_of(compatibility);
    // The effective form of the empty password is the yardstick for spotting passwords that reduce
    // to nothing under this method.
    const auto empty = dovel_crypt::effective_password(method, "");
    std::optional<dovel_crypt::SecureBytes> eff_open, eff_perms;
    if (open_password) eff_open = dovel_crypt::effective_password(method, *open_password);
    if (permissions_password) {
        eff_perms = dovel_crypt::effective_password(method, *permissions_password);
    }
    for (const auto* eff : {&eff_open, &eff_perms}) {
        // Two soft hyphens under AES-256 are not empty as typed, yet their effective form equals
        // that of "", so they are refused here.
        if (*eff && **eff == empty) {
            return std::unexpected(refuse(
                "passwords can't be empty or made only of characters that passwords ignore, such "
                "as soft hyphens"));
        }
    }
    // Different text can still yield one effective password. Under Rc4_128, two passwords that
    // share their first 32 characters and differ in the 33rd are refused here; under Aes256 the
    // same pair passes.
    if (eff_open && eff_perms && *eff_open == *eff_perms) {
        return std::unexpected(
            refuse("the open password and the permissions password must be different (PDF "
                   "readers treat these two as the same password)"));
    }
    return {};
}

// Low printing, CommentFillSign and accessibility give 0x4 | 0x20 | 0x100 | 0x200 = 0x324. The
// printing, changes, copy and accessibility settings have no effect unless a permissions password
// is set.
std::uint32_t Protection::permission_bits() const {
    if (!permissions_password) return kAllBits;
    std::uint32_t word = 0;
    if (printing == Printing::Low) word |= kPrint;
    // High printing carries the basic print bit as well, because may_print tests that bit alone.
    if (printing == Printing::High) word |= kPrint | kPrintHigh;
    switch (changes) {
        case Changes::Pages: word |= kAssemble; break;
        case Changes::FillSign: word |= kFillForms; break;
        case Changes::CommentFillSign: word |= kComment | kFillForms; break;
        case Changes::AnyExceptExtract: word |= kModify | kComment | kFillForms; break;
        case Changes::None: break;
    }
    // Copying brings extraction for accessibility with it, so the accessibility switch matters
    // only when copy is off.
    if (copy) word |= kCopy | kExtractForAccess;
    if (accessibility) word |= kExtractForAccess;
    return word;
}

std::expected<Entropy, EditError> system_entropy() {
    Entropy out{};
    if (auto r = dovel_platform::secure_random(out); !r) {
        return std::unexpected(
            EditError::invalid(fmt::format("no secure randomness available: {}", r.error())));
    }
    return out;
}

std::expected<dovel_crypt::NewEncryption, EditError> new_encryption(const Protection& request,
                                                                    const EntropySource& entropy) {
    // Validation comes before any draw, so a refused request consumes no randomness.
    if (auto r = request.validate(); !r) return std::unexpected(r.error());
    auto seed = entropy();
    if (!seed) return std::unexpected(seed.error());
    std::string owner_password;
    if (request.permissions_password) {
        owner_password = *request.permissions_password;
    } else {
        // A second draw keeps the generated owner password independent of the seed. The seed is
        // always the first draw, an order that callers supplying their own source can observe.
        auto more = entropy();
        if (!more) return std::unexpected(more.error());
        owner_password = hex_lower(*more);
        dovel_crypt::wipe(more->data(), more->size());
    }
    // The cast keeps the bit pattern, so a word with all bits set is passed as -1.
    auto made = dovel_crypt::NewEncryption::make(
        std::span<const std::uint8_t, kEntropySize>(*seed), request.open_password.value_or(""),
        owner_password, static_cast<std::int32_t>(request.permission_bits()),
        method_of(request.compatibility), request.encrypt_metadata);
    // Wiping has to wait until make has read both buffers, and comes before its result is checked
    // so that a failed make is covered as well.
    dovel_crypt::wipe(owner_password.data(), owner_password.size());
    dovel_crypt::wipe(seed->data(), seed->size());
    if (!made) return std::unexpected(EditError::invalid(made.error().message()));
    return std::move(*made);
}

bool may_print(const OpenedPermissions& p) { return owner(p) || has(p, kPrint); }
bool may_modify(const OpenedPermissions& p) { return owner(p) || has(p, kModify); }
bool may_copy(const OpenedPermissions& p) { return owner(p) || has(p, kCopy); }
bool may_comment(const OpenedPermissions& p) { return owner(p) || has(p, kComment); }

// The comment bit is enough at any revision; the form-filling bit counts from revision 3 on. Bits
// 0x100 alone therefore allow filling at revision 3 but not at revision 2.
bool may_fill_forms(const OpenedPermissions& p) {
    return owner(p) || has(p, kComment) || (p->revision >= 3 && has(p, kFillForms));
}

// Up to revision 2 the modify bit governs assembling; later revisions use the separate assemble
// bit, and modify alone no longer suffices.
bool may_assemble(const OpenedPermissions& p) {
    if (owner(p)) return true;
    return p->revision <= 2 ? has(p, kModify) : has(p, kAssemble);
}

bool may_extract(const OpenedPermissions& p) { return may_assemble(p) && may_copy(p); }

// Bits outside 0xF3C are masked away and can't make a document look restricted. An unencrypted
// document is never restricted, as owner() holds for it.
bool restricted(const OpenedPermissions& p) {
    return !owner(p) && (static_cast<std::uint32_t>(p->bits) & kUserBits) != kUserBits;
}

OpenedPermissions opened_permissions(const dovel_cos::document::Document& cos) {
    if (!cos.security) return std::nullopt;
    return cos.security->permissions();
}

bool allows(const document::Document& doc, Action action) {
    // With no editor there is no permission set to consult, so the encrypted flag in the document
    // info decides.
    if (!doc.editor) {
        bool simple = action == Action::Copy || action == Action::Print;
        return simple && !doc.info().encrypted;
    }
    const auto p = opened_permissions(doc.editor->cos);
    switch (action) {
        case Action::Print: return may_print(p);
        case Action::Modify: return may_modify(p);
        case Action::Copy: return may_copy(p);
        case Action::Comment: return may_comment(p);
        case Action::FillForms: return may_fill_forms(p);
        case Action::Assemble: return may_assemble(p);
        case Action::Extract: return may_extract(p);
    }
    // Reached only by a value outside the enumerators; it is denied.
    return false;
}

}  // namespace dovel_engine::protection
