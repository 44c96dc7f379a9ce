// The security state of a document: authentication of an opened file, new
// encryption and its removal for the next save, and the queries on them.
#include <unordered_set>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/save_order.h"
#include "cos/security.h"
#include "crypt/create.h"
#include "crypt/handler.h"

namespace dovel_cos::document {

using dovel_crypt::CryptError;
using dovel_crypt::SecurityHandler;
using object::Array;
using object::PdfString;

namespace {

// Most objects kept unencrypted because /Encrypt or /ID reach them.
constexpr std::size_t kMaxExempt = 64;

constexpr const char* kMissingEncrypt =
    "the trailer names an /Encrypt dictionary that does not exist; reading the file as unencrypted";

// The encryption dictionary a trailer value names, and its object number
// when it is indirect.
struct Found {
    Dict dict;
    // Empty when the dictionary sits directly in the trailer. authenticate copies this into
    // encrypt_num, so a direct dictionary leaves that empty too.
    std::optional<std::uint32_t> num;
};

// An empty result covers a reference that fails to load, an object that is neither dictionary nor
// stream, and a trailer value such as a number. authenticate treats them alike: it adds a note and
// reads on as unencrypted.
std::optional<Found> find_encrypt(const Document& doc, const Object& encrypt) {
    if (const Dict* d = encrypt.as_dict()) return Found{*d, std::nullopt};
    auto ref = encrypt.as_ref();
    if (!ref) return std::nullopt;
    LoadResult got = doc.try_get_reference(ref->num, ref->generation);
    if (!got) return std::nullopt;
    if (const Dict* d = (*got)->as_dict()) return Found{*d, ref->num};
    if (const auto* s = (*got)->as_stream()) return Found{s->dict, ref->num};
    return std::nullopt;
}

// The objects reachable from /Encrypt and /ID (streams excluded), at most 64.
std::unordered_set<std::uint32_t> exempt_objects(const Document& doc, const Object& encrypt) {
    std::vector<ObjRef> stack;
    writer::collect_refs(encrypt, stack);
    if (const Object* id = doc.trailer.get("ID")) writer::collect_refs(*id, stack);
    std::unordered_set<std::uint32_t> out;
    while (!stack.empty()) {
        ObjRef r = stack.back();
        stack.pop_back();
        // The `contains` test ends cycles, and the size test stops further loads: once 64 numbers
        // are held, the rest of the stack is popped without loading anything.
        if (out.size() >= kMaxExempt || out.contains(r.num)) continue;
        LoadResult got = doc.try_get_reference(r.num, r.generation);
        // A stream is neither exempted nor followed, so objects reachable only through it stay out
        // of the set as well.
        if (!got || (*got)->is_null() || (*got)->as_stream()) continue;
        out.insert(r.num);
        writer::collect_refs(**got, stack);
    }
    return out;
}

CosError password_error(bool given) {
    return given ? CosError(CosError::WrongPassword{}) : CosError(CosError::PasswordRequired{});
}

using Installed = std::expected<std::shared_ptr<const SecurityHandler>, CosError>;

Installed by_password(const Document& doc, const Found& found, dovel_crypt::EncryptDict dict,
                      std::span<const std::uint8_t> id,
                      const std::optional<dovel_crypt::SecretText>& password) {
    // No password and an empty password are different inputs from here on. The view borrows the
    // caller's text, which outlives the call to open.
    std::optional<std::string_view> text;
    if (password) text = password->view();
    // dict is passed without a move because the keyless attempt below may still need it.
    auto opened = SecurityHandler::open(dict, id, text);
    if (opened) return std::make_shared<const SecurityHandler>(std::move(*opened));
    const CryptError& e = opened.error();
    // Only a wrong password goes on to the keyless attempt. Other errors are reported as
    // unsupported security with the handler's own message.
    if (e.kind() != CryptError::WrongPassword)
        return std::unexpected(CosError::unsupported_security(e.message()));
    const bool given = password.has_value();
    if (security::efopen_only(doc, found.dict)) {
        auto keyless = SecurityHandler::without_key(std::move(dict));
        // A wrong non-empty password is still an error on a file that would open without one. With
        // "x" the result is WrongPassword, with no password or "" it is a keyless handler. On an
        // ordinary file, none gives PasswordRequired and a failing "" gives WrongPassword.
        if (keyless && (!password || password->empty()))
            return std::make_shared<const SecurityHandler>(std::move(*keyless));
    }
    return std::unexpected(password_error(given));
}

// Shares an existing handler instead of trying a password again. That holds only if the encryption
// dictionary and the first /ID string both equal those of this file; a null handler or a mismatch
// ends as PasswordRequired.
Installed same_as(const Document& doc, const Found& found, const dovel_crypt::EncryptDict& dict,
                  std::span<const std::uint8_t> id, const Credentials::SameAs& given) {
    const bool same = given.handler && given.handler->dict() == dict &&
                      std::ranges::equal(given.first_id, id);
    // A keyless handler is passed on only under the condition by_password sets for making one, so
    // this route cannot open a file that by_password would refuse.
    if (same && (given.handler->has_key() || security::efopen_only(doc, found.dict)))
        return given.handler;
    return std::unexpected(CosError(CosError::PasswordRequired{}));
}

// Frees the object the trailer's /Encrypt refers to (under the next
// generation, which `free` computes).
void free_encrypt_object(Document& doc) {
    // Reads the reference from the trailer, so callers must run this before they replace or remove
    // /Encrypt. A missing or direct value frees nothing.
    const Object* e = doc.trailer.get("Encrypt");
    auto ref = e ? e->as_ref() : std::nullopt;
    if (ref) doc.free(ref->num, ref->generation);
}

Object hex(std::span<const std::uint8_t> bytes) {
    return Object(PdfString(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), true));
}

// The /Encrypt dictionary of a new handler.
Dict encrypt_dict_of(const dovel_crypt::EncryptDict& e) {
    Dict d;
    d.set("Filter", Object::name("Standard"));
    d.set("V", Object(e.v));
    d.set("R", Object(e.r));
    d.set("Length", Object(e.length));
    d.set("O", hex(e.o));
    d.set("U", hex(e.u));
    d.set("P", Object(static_cast<std::int64_t>(e.p)));
    // Crypt filters exist from V 4 on. V 4 is written as AESV2 with length 16, higher values as
    // AESV3 with length 32, and the one filter StdCF serves both streams and strings.
    if (e.v >= 4) {
        Dict std_cf;
        std_cf.set("Type", Object::name("CryptFilter"));
        std_cf.set("CFM", Object::name(e.v == 4 ? "AESV2" : "AESV3"));
        std_cf.set("Length", Object(e.v == 4 ? 16 : 32));
        std_cf.set("AuthEvent", Object::name("DocOpen"));
        Dict cf;
        cf.set("StdCF", Object(std::move(std_cf)));
        d.set("CF", Object(std::move(cf)));
        d.set("StmF", Object::name("StdCF"));
        d.set("StrF", Object::name("StdCF"));
        // The PDF default is true, so the key is written only when metadata stays in the clear.
        if (!e.encrypt_metadata) d.set("EncryptMetadata", Object(false));
    }
    if (e.v >= 5) {
        d.set("OE", hex(e.oe));
        d.set("UE", hex(e.ue));
        d.set("Perms", hex(e.perms));
    }
    return d;
}

}  // namespace

std::expected<void, CosError> Document::authenticate(const Object& encrypt,
                                                     const Credentials& credentials,
                                                     std::vector<std::string>& notes) {
    source_token = std::make_shared<const SourceToken>();
    // Nothing from an earlier authentication may shape this one.
    if (security) {
        security.reset();
        encrypt_num.reset();
        unencrypted = std::make_shared<const std::unordered_set<std::uint32_t>>();
        reset_stores();
    }
    std::optional<Found> found = find_encrypt(*this, encrypt);
    if (!found) {
        notes.push_back(kMissingEncrypt);
        // This counts as success: security stays null, and the note is how a caller learns of it.
        // Dropping the key keeps the trailer in line with that state.
        trailer.remove("Encrypt");
        return {};
    }
    dovel_crypt::EncryptDict dict = security::read_encrypt_dict(*this, found->dict);
    // The ID and the exempt set are gathered while security is still null, before the new handler
    // can affect how objects are read.
    std::vector<std::uint8_t> id = first_id();
    auto exempt = exempt_objects(*this, encrypt);

    Installed handler = std::visit(
        [&](const auto& c) -> Installed {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, Credentials::SameAs>)
                return same_as(*this, *found, dict, id, c);
            else
                return by_password(*this, *found, dict, id, c.text);
        },
        credentials.value);
    // On failure the document holds no handler, since an earlier one was cleared above.
    if (!handler) return std::unexpected(handler.error());

    security = std::move(*handler);
    encrypt_num = found->num;
    unencrypted = std::make_shared<const std::unordered_set<std::uint32_t>>(std::move(exempt));
    // Comes last, once handler, number and exempt set are in place, because the lookups above
    // loaded objects without them.
    reset_stores();
    return {};
}

// Changes the next save only: `security`, which belongs to the opened file, is left alone, so
// unread objects can still be read under the old key.
void Document::set_encryption(const EncryptionParams& params) {
    std::vector<std::uint8_t> id;
    const Object* id_value = trailer.get("ID");
    SharedObject resolved = id_value ? resolve(*id_value) : nullptr;
    // The ID has to be settled before create, which takes it as input. A two-element array is
    // kept; otherwise a fresh ID is derived from the seed and stored twice.
    if (resolved && resolved->as_array() && resolved->as_array()->size() == 2) {
        id = first_id();
    } else {
        auto fresh = dovel_crypt::file_id(params.seed().bytes);
        id.assign(fresh.begin(), fresh.end());
        trailer.set("ID", Object(Array{hex(id), hex(id)}));
    }
    auto handler = std::make_shared<const SecurityHandler>(dovel_crypt::create(params, id));
    // Goes before the trailer is overwritten, while the old reference can still be found. A second
    // call thus frees the dictionary added by the first.
    free_encrypt_object(*this);
    std::uint32_t num = add(Object(encrypt_dict_of(handler->dict())));
    trailer.set("Encrypt", Object::reference(num, 0));
    output_security = std::move(handler);
    output_encrypt_num = num;
    security_changed = true;
}

void Document::remove_encryption() {
    free_encrypt_object(*this);
    trailer.remove("Encrypt");
    output_security.reset();
    output_encrypt_num.reset();
    // Tells a removed encryption from an untouched one, since output_security is null in both
    // cases.
    security_changed = true;
}

// Answers for the file as opened; encryption set for the next save does not show here.
std::optional<dovel_crypt::Permissions> Document::permissions() const {
    if (!security) return std::nullopt;
    return security->permissions();
}

// After remove_encryption on an encrypted file this is null, although `security` still holds the
// handler used for reading. Without a change, the save keeps the opened file's handler.
const SecurityHandler* Document::output_handler() const {
    return security_changed ? output_security.get() : security.get();
}

// A missing ID, a value that is not an array, an empty array and a first element that is not a
// string all give empty bytes rather than an error.
std::vector<std::uint8_t> Document::first_id() const {
    const Object* id = trailer.get("ID");
    if (!id) return {};
    SharedObject arr = resolve(*id);
    const Array* a = arr->as_array();
    if (!a || a->empty()) return {};
    SharedObject first = resolve((*a)[0]);
    const PdfString* s = first->as_string();
    return s ? s->bytes : std::vector<std::uint8_t>{};
}

// True for a stream whose bytes stay sealed because the document was opened without a key. With a
// key, or with no encryption, the answer is false at once.
bool Document::reads_as_stored(const Dict& stream_dict) const {
    if (!security || security->has_key()) return false;
    auto scope = security::FollowScope::enter();
    const Object* type = stream_dict.get("Type");
    bool embedded = type && (type->as_ref() ? security::following(*this, *type)->is_name("EmbeddedFile")
                                            : type->is_name("EmbeddedFile"));
    std::optional<std::string> own = security::named_crypt_filter(*this, stream_dict);
    // Identity streams are stored in the clear, so they need no key. Where /StmF is Identity and
    // /EFF names an AES filter, page content gives false and an embedded file true.
    return security::stream_method(*security, own, embedded) != dovel_crypt::Method::Identity;
}

}  // namespace dovel_cos::document
