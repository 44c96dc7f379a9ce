// Reading an /Encrypt dictionary, the embedded-file-only test and the
// writers' choice of what to encrypt (security.h).
#include <limits>

#include "cos/document/document.h"
#include "cos/security.h"
#include "crypt/handler.h"

namespace dovel_cos::security {

using document::Document;
using dovel_crypt::EncryptDict;
using dovel_crypt::Method;
using object::Dict;
using object::Object;

namespace {

// Key lengths of a /V 4 crypt filter up to this many are bytes, above bits.
constexpr std::int64_t kLengthInBytesUpTo = 32;

// Gives nothing both when the key is absent and when its value does not resolve to a dictionary,
// so callers need a single check.
std::optional<Dict> resolved_dict(const Document& doc, const Dict& dict, object::KeyView key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    return doc.dict(*v);
}

std::optional<std::int64_t> int_of(const Document& doc, const Dict& dict, object::KeyView key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    return doc.resolve(*v)->as_int();
}

std::optional<std::string> name_of(const Document& doc, const Dict& dict, object::KeyView key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    // Keeps the resolved object alive until the name has been copied into a string of its own.
    auto shared = doc.resolve(*v);
    auto n = shared->as_name();
    return n ? std::optional<std::string>(std::string(*n)) : std::nullopt;
}

// An absent /CFM compares unequal to each name, so it ends as Identity, like an unknown method.
Method method_of(const std::optional<std::string>& cfm) {
    if (cfm == "AESV3") return Method::AesV3;
    if (cfm == "AESV2") return Method::AesV2;
    if (cfm == "V2") return Method::Rc4;
    return Method::Identity;
}

// Returns bits. From /V 5 on the length is fixed and /Length is not read.
std::int64_t key_length(const Document& doc, const Dict& encrypt, std::int64_t v) {
    if (v >= 5) return 256;
    if (v == 4) {
        auto cf = resolved_dict(doc, encrypt, "CF");
        auto std_cf = cf ? resolved_dict(doc, *cf, "StdCF") : std::nullopt;
        auto n = std_cf ? int_of(doc, *std_cf, "Length") : std::nullopt;
        if (!n || *n <= 0) return 128;
        // Writers use either unit: 16 is taken as bytes and gives 128, while 128 is taken as bits
        // and stays 128.
        return *n <= kLengthInBytesUpTo ? *n * 8 : *n;
    }
    return int_of(doc, encrypt, "Length").value_or(40);
}

}  // namespace

std::vector<std::uint8_t> bytes_of(const Document& doc, const Dict& dict, object::KeyView key) {
    const Object* v = dict.get(key);
    if (!v) return {};
    auto shared = doc.resolve(*v);
    const object::PdfString* s = shared->as_string();
    return s ? s->bytes : std::vector<std::uint8_t>{};
}

// True when at least one crypt filter encrypts and all that do have the /AuthEvent EFOpen.
// Identity filters and values that are not dictionaries have no say, and without /CF the answer is
// false.
bool efopen_only(const Document& doc, const Dict& encrypt) {
    auto cf = resolved_dict(doc, encrypt, "CF");
    if (!cf) return false;
    bool any = false;
    for (const auto& [name, value] : *cf) {
        auto filter = doc.dict(value);
        if (!filter) continue;
        if (method_of(name_of(doc, *filter, "CFM")) == Method::Identity) continue;
        // An absent /AuthEvent also differs from EFOpen, so it gives false.
        if (name_of(doc, *filter, "AuthEvent") != "EFOpen") return false;
        any = true;
    }
    return any;
}

// Does not fail on missing or mistyped entries but falls back to defaults, so the result may
// describe an unusable dictionary.
EncryptDict read_encrypt_dict(const Document& doc, const Dict& encrypt) {
    EncryptDict d;
    d.filter = name_of(doc, encrypt, "Filter").value_or("");
    d.v = int_of(doc, encrypt, "V").value_or(0);
    d.r = int_of(doc, encrypt, "R").value_or(0);
    // Needs d.v, so /V has to be read first.
    d.length = key_length(doc, encrypt, d.v);
    d.o = bytes_of(doc, encrypt, "O");
    d.u = bytes_of(doc, encrypt, "U");
    d.oe = bytes_of(doc, encrypt, "OE");
    d.ue = bytes_of(doc, encrypt, "UE");
    d.perms = bytes_of(doc, encrypt, "Perms");
    if (auto p = int_of(doc, encrypt, "P")) {
        // Keeps the low 32 bits and reads them as signed, since /P may be written either way:
        // 4294967292 and -4 both give -4.
        d.p = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*p)));
    }
    const Object* em = encrypt.get("EncryptMetadata");
    // A value that is not a boolean counts as true; without the key the field keeps its initial
    // value.
    if (em) d.encrypt_metadata = doc.resolve(*em)->as_bool().value_or(true);
    if (auto cf = resolved_dict(doc, encrypt, "CF")) {
        for (const auto& [name, value] : *cf) {
            auto filter = doc.dict(value);
            if (filter) d.crypt_filters.emplace_back(name, method_of(name_of(doc, *filter, "CFM")));
        }
    }
    d.stmf = name_of(doc, encrypt, "StmF").value_or(std::string(dovel_crypt::kIdentityName));
    d.strf = name_of(doc, encrypt, "StrF").value_or(std::string(dovel_crypt::kIdentityName));
    d.eff = name_of(doc, encrypt, "EFF").value_or("");
    return d;
}

Object for_output(const Document& doc, std::optional<std::uint32_t> source, std::uint32_t number,
                  std::uint16_t generation, Object object) {
    const dovel_crypt::SecurityHandler* handler = doc.output_handler();
    // The encryption dictionary itself is written as it is, since a reader needs it before it has
    // a key. Its number is compared with source, not with the output number, as the two may
    // differ.
    auto encrypt_num = doc.security_changed ? doc.output_encrypt_num : doc.encrypt_num;
    if (!handler || (source && encrypt_num && *source == *encrypt_num)) return object;
    // With security unchanged, an object recorded as unencrypted stays so unless the overlay
    // contains it. An object without a source gets neither exemption.
    if (!doc.security_changed && source && doc.unencrypted && doc.unencrypted->contains(*source) &&
        !doc.overlay.contains(*source)) {
        return object;
    }
    Direction direction = doc.security_changed ? Direction::EncryptNew : Direction::EncryptSame;
    return transform(doc, *handler, object, number, generation, direction);
}

}  // namespace dovel_cos::security
