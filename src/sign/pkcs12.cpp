// Opening a digital ID file: the input's form (DER, BER, Base64, PEM), the
// PFX and its MAC, the authenticated safe and its safe bags, and the choice
// of the key and its certificate.
#include "sign/pkcs12.h"
#include "sign/pkcs12_internal.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace dovel_sign::pkcs12 {
namespace {

using der::Tlv;

using detail::malformed;

// Keeps the inner error's detail in the text, but the result is a new error made by malformed(),
// so the inner error's kind is not carried over.
SignError not_pkcs12(const SignError& inner) {
    return malformed(fmt::format("not a PKCS #12 file: {}", inner.detail()));
}

// These are the same five bytes that kBase64 marks as kSpace, and the two must stay in step:
// trimming uses this test and decoding uses the table. Vertical tab (0x0B) is not among them.
bool is_space(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// What each byte is to Base64 text: a symbol's value (0 to 63), or one of
// the marks below.
constexpr std::int8_t kSpace = -1;
// The marks are negative so that one `< 0` test tells them from symbol values; decode_base64
// relies on this when it walks back to the last symbol.
constexpr std::int8_t kPad = -2;
constexpr std::int8_t kOther = -3;
// Built at compile time with an entry for each possible byte, so a std::uint8_t can index it
// without a range check. For example 'Z' gives 25, 'a' gives 26 and '0' gives 52.
constexpr std::array<std::int8_t, 256> kBase64 = [] {
    std::array<std::int8_t, 256> t{};
    // Must come before the assignments below, which overwrite the entries of the bytes that have a
    // meaning.
    t.fill(kOther);
    for (int c = 0; c < 26; ++c) {
        t['A' + c] = static_cast<std::int8_t>(c);
        t['a' + c] = static_cast<std::int8_t>(26 + c);
    }
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(52 + c);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = kPad;
    for (std::uint8_t c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = kSpace;
    return t;
}();

SignError base64_error(const std::string& message) {
    return malformed(fmt::format("base64: {}", message));
}

// Strict check: it refuses overlong forms, surrogates, code points above 0x10FFFF and sequences
// cut off by the end of the text. Empty text is valid.
bool valid_utf8(View text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t b = text[i];
        // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, 0xC0
        // or 0xC1 (which could only begin overlong forms), or 0xF5 and above.
        std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3
                                        : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        // The lead byte gives its payload bits and each continuation byte adds six more: C3 A9
        // gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < len; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (text[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is overlong,
        // ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
            (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Searches the bytes in place, without a copy. The result is an offset from the start of `text`,
// not from `from`, and npos when there is no match.
std::size_t find(View text, std::string_view what, std::size_t from = 0) {
    const std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
    return s.find(what, from);
}

// The Base64 body of PEM armour.
Result<View> pem_body(View text) {
    if (!valid_utf8(text)) return std::unexpected(malformed("PEM file is not valid text"));
    const std::size_t begin = find(text, "-----BEGIN ");
    if (begin == std::string_view::npos)
        return std::unexpected(malformed("PEM file has no BEGIN marker"));
    // The body starts after the line break that ends the BEGIN line. With no line break it is set
    // to the end of the text, so the END check below fails.
    std::size_t body = find(text, "\n", begin);
    body = body == std::string_view::npos ? text.size() : body + 1;
    // Searched from the start of the text, so an END marker that stands before the body is found
    // first and refused. The check also keeps `end - body` from wrapping below zero.
    const std::size_t end = find(text, "-----END ");
    if (end == std::string_view::npos || end < body)
        return std::unexpected(malformed("PEM file has no END marker"));
    const View out = text.subspan(body, end - body);
    // Stays true for a body of no bytes as well as one of whitespace. decode_base64 would accept
    // either and return zero bytes, so the case is reported here.
    bool blank = true;
    for (std::uint8_t b : out) blank = blank && is_space(b);
    if (blank) return std::unexpected(malformed("PEM file has an empty body"));
    return out;
}

// A DER or BER element over `data`, followed by whitespace only when
// `trailing_space` allows it and by nothing otherwise.
Result<Tlv> outer_element(View data, bool trailing_space) {
    auto t = Tlv::read(data, true);
    if (!t) return std::unexpected(not_pkcs12(t.error()));
    bool clean = true;
    // One byte of the rest that is not allowed is enough to refuse the input. Decoded Base64 is
    // read with trailing_space false: whitespace in the text was already skipped, so a leftover
    // byte belongs to the decoded data.
    for (std::uint8_t b : t->rest) clean = clean && trailing_space && is_space(b);
    if (!clean) return std::unexpected(not_pkcs12(der::bad("trailing bytes after DER element")));
    return t;
}

// The MAC check over the authenticated safe.
Result<void> check_mac(const Tlv& mac_data, View safe, std::string_view password,
                       Budget& budget) {
    // The children are, in order, the digest info (algorithm and stored MAC), the salt and an
    // optional iteration count. Each size is checked just before its index is used, so the error
    // names the part that is absent.
    auto kids = mac_data.children();
    if (!kids) return std::unexpected(kids.error());
    if (kids->empty()) return std::unexpected(malformed("MacData"));
    auto info = (*kids)[0].children();
    if (!info) return std::unexpected(info.error());
    if (info->empty()) return std::unexpected(malformed("MAC algorithm"));
    auto alg = (*info)[0].children();
    if (!alg) return std::unexpected(alg.error());
    if (alg->empty()) return std::unexpected(malformed("MAC algorithm"));
    auto oid = (*alg)[0].oid();
    if (!oid) return std::unexpected(oid.error());
    const auto digest = DigestAlg::from_oid(*oid);
    if (!digest || digest->number() > DigestAlg::Sha512)
        return std::unexpected(SignError::unsupported(fmt::format("MAC digest {}", *oid)));
    if (info->size() < 2) return std::unexpected(malformed("MAC"));
    auto stored = (*info)[1].join("MAC");
    if (!stored) return std::unexpected(stored.error());
    if (kids->size() < 2) return std::unexpected(malformed("MAC salt"));
    auto salt = (*kids)[1].join("MAC salt");
    if (!salt) return std::unexpected(salt.error());
    // The iteration count is optional in MacData and defaults to 1.
    std::uint64_t count = 1;
    if (kids->size() > 2) {
        auto c = (*kids)[2].u64();
        if (!c) return std::unexpected(c.error());
        count = *c;
    }
    // Hashing empty input gives the digest's output size, which is used as the length of the MAC
    // key.
    const std::size_t u = digest->digest({}).size();
    // The count comes from the file, so it is charged to the budget before the key derivation
    // runs; a count the budget refuses ends the check without that work.
    auto rounds = budget.spend(*digest, count, u);
    if (!rounds) return std::unexpected(rounds.error());
    const SecureBytes key = pkcs12_kdf(*digest, bmp(password), salt->view(), 3, *rounds, u);
    auto mac = hmac(*digest, key, safe);
    if (!mac) return std::unexpected(mac.error());
    // A wrong password and altered content both end in a mismatch here and cannot be told apart,
    // so both are reported as a wrong password.
    if (!dovel_crypt::same_bytes(*mac, stored->view())) return std::unexpected(SignError::wrong_password());
    return {};
}

// The encrypted content of an EncryptedData element, decrypted.
Result<SecureBytes> encrypted_data(const Tlv& element, std::string_view password, Budget& budget) {
    auto kids = element.children();
    if (!kids) return std::unexpected(kids.error());
    if (kids->size() < 2) return std::unexpected(malformed("EncryptedContentInfo"));
    auto eci = (*kids)[1].children();
    if (!eci) return std::unexpected(eci.error());
    // The third child, the ciphertext, is optional in the format, so its absence gets an error of
    // its own, apart from that for a missing algorithm.
    if (eci->size() < 2) return std::unexpected(malformed("content encryption algorithm"));
    if (eci->size() == 2) return std::unexpected(malformed("encryptedContent"));
    const Tlv& content = (*eci)[2];
    // Declared outside the branch because `ciphertext` may be a view of it and must stay valid
    // until pbe_decrypt has run.
    Bytes joined;
    View ciphertext;
    // The content has two forms. Constructed (0xA0) holds pieces that are joined in order;
    // primitive (0x80) holds the ciphertext directly, and it is used without a copy.
    if (content.tag == 0xA0) {
        auto parts = content.children();
        if (!parts) return std::unexpected(parts.error());
        for (const Tlv& part : *parts) {
            auto piece = part.join("encryptedContent");
            if (!piece) return std::unexpected(piece.error());
            joined.insert(joined.end(), piece->view().begin(), piece->view().end());
        }
        // Taken after the loop, since an insert can move the vector's storage and leave an earlier
        // view dangling.
        ciphertext = joined;
    } else if (content.tag == 0x80) {
        ciphertext = content.contents;
    } else {
        return std::unexpected(malformed("encryptedContent"));
    }
    return pbe_decrypt((*eci)[1], password, ciphertext, budget);
}

// `confirmed`: a MAC proved the password; without one, an encrypted part
// whose decrypted content does not read is the mark of a wrong password
// (its padding came out right by chance), not of a damaged file.
Result<void> authenticated_safe(View safe, std::string_view password, std::vector<Bag>& list,
                                Budget& budget, bool confirmed) {
    auto outer = Tlv::only(safe, true);
    if (!outer) return std::unexpected(outer.error());
    auto infos = outer->children();
    if (!infos) return std::unexpected(infos.error());
    // Bags are appended to the one list in file order, which later decides which key is used. A
    // ContentInfo of a type other than the two below is passed over without an error.
    for (const Tlv& info : *infos) {
        auto kids = info.children();
        if (!kids) return std::unexpected(kids.error());
        if (kids->empty()) return std::unexpected(malformed("ContentInfo"));
        auto type = (*kids)[0].oid();
        if (!type) return std::unexpected(type.error());
        if (kids->size() < 2) return std::unexpected(malformed("ContentInfo content"));
        auto element = Tlv::only((*kids)[1].contents, (*kids)[1].ber);
        if (!element) return std::unexpected(element.error());
        if (*type == kData) {
            auto contents = element->join("SafeContents");
            if (!contents) return std::unexpected(contents.error());
            if (auto r = bags(contents->view(), password, list, budget); !r) return r;
        } else if (*type == kEncryptedData) {
            auto plain = encrypted_data(*element, password, budget);
            if (!plain) return std::unexpected(plain.error());
            if (auto r = bags(*plain, password, list, budget); !r) {
                // Only a failure to read the decrypted bags is reinterpreted, and only when its
                // kind is Malformed. Errors of other kinds, and those of encrypted_data itself,
                // are returned as they are.
                if (!confirmed && r.error().kind() == SignError::Kind::Malformed)
                    return std::unexpected(SignError::wrong_password());
                return r;
            }
        }
    }
    return {};
}

// The attributes of one safe bag, read into `bag`.
Result<void> attributes(const Tlv& set, Bag& bag) {
    // An attribute is a type followed by a set of values, of which the first is used. One lacking
    // a readable type or value is skipped, but an attribute whose own children cannot be read
    // fails the whole call.
    auto attrs = set.children();
    if (!attrs) return std::unexpected(attrs.error());
    for (const Tlv& attr : *attrs) {
        auto kids = attr.children();
        if (!kids) return std::unexpected(kids.error());
        if (kids->empty()) continue;
        std::optional<Tlv> value;
        if (kids->size() > 1) {
            if (auto values = (*kids)[1].children(); values && !values->empty())
                value = (*values)[0];
        }
        auto type = (*kids)[0].oid();
        if (!type || !value) continue;
        // When a type is repeated the last one counts: a later local key id replaces the earlier
        // one, and an unreadable one clears it.
        if (*type == kLocalKeyId) {
            auto id = value->join("local key id");
            if (id) bag.local_key_id = id->to_bytes();
            else bag.local_key_id.reset();
        } else if (*type == kFriendlyName) {
            bag.friendly_name = value->text();
        }
    }
    return {};
}

}  // namespace

Result<SecureBytes> decode_base64(View text) {
    // Two passes over the text (checking, then decoding), so the symbols
    // are never copied out of it; offsets count symbols, not whitespace.
    std::size_t n = 0;
    // Checks the alphabet and counts symbols, padding included. In "AB", a line break and "?", the
    // error names symbol 63 at offset 2, because the line break is not counted.
    for (std::uint8_t b : text) {
        const std::int8_t k = kBase64[b];
        if (k == kSpace) continue;
        if (k == kOther)
            return std::unexpected(
                base64_error(fmt::format("Invalid symbol {}, offset {}.", b, n)));
        ++n;
    }
    if (n % 4 != 0) return std::unexpected(base64_error(fmt::format("Invalid input length: {}", n)));
    // The padding: the trailing run of "=", which must be one or two long
    // and the only "=" of the text.
    std::size_t pad = 0;
    // Walks back from the end, skipping whitespace, and stops at the third "=", which is enough to
    // know that there are too many.
    for (std::size_t k = text.size(); k-- > 0 && pad < 3;) {
        if (kBase64[text[k]] == kSpace) continue;
        if (text[k] != '=') break;
        ++pad;
    }
    if (pad > 2) return std::unexpected(base64_error("Invalid padding"));
    const std::size_t data = n - pad;
    // The division drops the unused bits: "TWE=" has 3 data symbols, so 18 / 8 gives 2 bytes, and
    // "TQ==" has 2, so 12 / 8 gives 1.
    SecureBytes out(data * 6 / 8);
    std::uint8_t* w = out.data();
    std::uint32_t acc = 0;
    std::size_t i = 0;
    for (std::uint8_t b : text) {
        const std::int8_t k = kBase64[b];
        if (k == kSpace) continue;
        // The trailing padding starts here, so a "=" met earlier is out of place: "TQ=A" has no
        // trailing run, and its "=" is refused at the third symbol.
        if (i == data) break;
        if (k == kPad) return std::unexpected(base64_error("Invalid padding"));
        acc = acc << 6 | static_cast<std::uint32_t>(k);
        ++i;
        if (i % 4 == 0) {
            *w++ = static_cast<std::uint8_t>(acc >> 16);
            *w++ = static_cast<std::uint8_t>(acc >> 8);
            *w++ = static_cast<std::uint8_t>(acc);
            // Cleared after each full group of four, so that after the loop `acc` holds just the
            // bits of a last, padded group.
            acc = 0;
        }
    }
    if (pad > 0) {
        // The last symbol's unused low bits must be zero.
        const std::uint32_t unused = pad == 1 ? 0x03 : 0x0F;
        // "TQ==" passes because Q is 16, whose low four bits are zero. "TR==" is refused because R
        // is 17; accepting it would let two texts decode to the same byte.
        const auto v = acc & 0x3F;
        if ((v & unused) != 0) {
            // Steps back over padding and whitespace. A symbol is bound to be found: the count is
            // a nonzero multiple of four with at most two "=", so at least two data symbols exist.
            std::size_t at = text.size();
            while (kBase64[text[at - 1]] < 0) --at;
            const std::uint8_t last = text[at - 1];
            return std::unexpected(base64_error(
                fmt::format("Invalid last symbol {:#04x} ('{}') at offset {}, decoded as {:#04x}.",
                            last, static_cast<char>(last), data - 1, v)));
        }
        // One "=" leaves 18 bits in `acc`, the low two unused; two leave 12, the low four unused.
        // For "TWE=" `acc` is 79236: >> 10 gives 77 ('M') and the low byte of >> 2 gives 97 ('a').
        if (pad == 1) {
            *w++ = static_cast<std::uint8_t>(acc >> 10);
            *w++ = static_cast<std::uint8_t>(acc >> 2);
        } else {
            *w++ = static_cast<std::uint8_t>(acc >> 4);
        }
    }
    return out;
}

// Appends the key and X.509 certificate bags of one SafeContents to `list`; after an error, bags
// read earlier stay there. A shrouded key that does not read or decrypt fails the call, while bags
// of other types, or without a readable type or value, are skipped.
Result<void> bags(View data, std::string_view password, std::vector<Bag>& list, Budget& budget) {
    auto outer = Tlv::read(data, true);
    if (!outer) return std::unexpected(outer.error());
    if (!outer->rest.empty()) return std::unexpected(der::bad("trailing bytes after DER element"));
    auto safe_bags = outer->children();
    if (!safe_bags) return std::unexpected(safe_bags.error());
    for (const Tlv& safe_bag : *safe_bags) {
        auto kids = safe_bag.children();
        if (!kids) return std::unexpected(kids.error());
        if (kids->empty()) continue;
        auto type = (*kids)[0].oid();
        if (!type) continue;
        if (kids->size() < 2 || (*kids)[1].tag != 0xA0) continue;
        auto value = Tlv::only((*kids)[1].contents, (*kids)[1].ber);
        if (!value) continue;
        // The empty certificate is a placeholder: each path that reaches push_back has assigned
        // `bag.value` first, and the others leave through `continue` or an error.
        Bag bag{Bag::Certificate{}, std::nullopt, std::nullopt};
        if (kids->size() > 2) {
            if (auto r = attributes((*kids)[2], bag); !r) return r;
        }
        if (*type == kKeyBag) {
            // The key structure is itself the bag's value, so the whole element is copied, not
            // just its contents. A certificate, by contrast, is wrapped in an octet string that
            // has to be joined.
            bag.value = Bag::Key{dovel_crypt::secure_copy(value->raw)};
        } else if (*type == kShroudedKeyBag) {
            auto parts = value->children();
            if (!parts) return std::unexpected(parts.error());
            if (parts->size() != 2) return std::unexpected(malformed("EncryptedPrivateKeyInfo"));
            auto ciphertext = (*parts)[1].join("encrypted private key");
            if (!ciphertext) return std::unexpected(ciphertext.error());
            // The plaintext is stored without being parsed; open_with_budget parses the key it
            // picks.
            auto plain = pbe_decrypt((*parts)[0], password, ciphertext->view(), budget);
            if (!plain) return std::unexpected(plain.error());
            bag.value = Bag::Key{std::move(*plain)};
        } else if (*type == kCertBag) {
            auto cert = value->children();
            if (!cert) return std::unexpected(cert.error());
            if (cert->size() < 2) continue;
            auto cert_type = (*cert)[0].oid();
            if (!cert_type || *cert_type != kX509Certificate) continue;
            auto inner = Tlv::only((*cert)[1].contents, (*cert)[1].ber);
            if (!inner) continue;
            auto bytes = inner->join("certificate");
            if (!bytes) continue;
            bag.value = Bag::Certificate{bytes->to_bytes()};
        } else {
            continue;
        }
        list.push_back(std::move(bag));
    }
    return {};
}

namespace {

// One PEM block: its label and its Base64 body.
struct PemBlock {
    std::string label;
    // A view into the text given to pem_blocks, which must outlive the block.
    View body;
};

// The PEM blocks of a text, in order (lines outside them, such as the "Bag
// Attributes" openssl writes, are left out); none when a block is not
// closed or there are more than kMaxPemBlocks.
std::optional<std::vector<PemBlock>> pem_blocks(View text) {
    std::vector<PemBlock> out;
    std::size_t at = 0;
    while ((at = find(text, "-----BEGIN ", at)) != std::string_view::npos) {
        if (out.size() == kMaxPemBlocks) return std::nullopt;
        // 11 is the length of "-----BEGIN ".
        const std::size_t label_at = at + 11;
        const std::size_t label_end = find(text, "-----", label_at);
        if (label_end == std::string_view::npos) return std::nullopt;
        const std::string label(reinterpret_cast<const char*>(text.data()) + label_at, label_end - label_at);
        const std::size_t body = label_end + 5;
        // The END marker must carry the same label as its BEGIN; markers with other labels in
        // between become part of the body.
        const std::size_t end = find(text, "-----END " + label + "-----", body);
        if (end == std::string_view::npos) return std::nullopt;
        out.push_back(PemBlock{label, text.subspan(body, end - body)});
        // Resumes after the END marker, whose length is 9 for "-----END ", the label, and 5 for
        // the closing dashes.
        at = end + 14 + label.size();
    }
    return out;
}

// A digital ID given as PEM text holding a private key and certificates
// (as `openssl pkcs12 -nodes` writes it): the key's certificate and the
// others as its chain. None when the text holds a PKCS #12 file instead
// (one block of another label), which is read as such.
std::optional<Result<DigitalId>> pem_identity(View text) {
    // An empty optional tells open_with_budget to go on and read the data as a PKCS #12 file. A
    // filled one ends the opening, whether it holds an identity or an error.
    if (!valid_utf8(text)) return std::nullopt;
    auto blocks = pem_blocks(text);
    if (!blocks || blocks->empty()) return std::nullopt;
    std::optional<keys::PrivateKey> key;
    std::vector<x509::Certificate> certificates;
    bool known = false;
    for (const PemBlock& b : *blocks) {
        const bool certificate = b.label == "CERTIFICATE" || b.label == "TRUSTED CERTIFICATE";
        // Such a block ends the reading as soon as it is met, even if a usable "PRIVATE KEY" came
        // before it.
        if (b.label == "ENCRYPTED PRIVATE KEY" || b.label == "RSA PRIVATE KEY" || b.label == "EC PRIVATE KEY" ||
            b.label == "DSA PRIVATE KEY") {
            return Result<DigitalId>(std::unexpected(SignError::unsupported(fmt::format(
                "private keys in PEM form \"{}\"; use the digital ID's PKCS #12 file (.p12 or .pfx), or a PEM "
                "file with an unencrypted \"PRIVATE KEY\" and its certificate",
                b.label))));
        }
        // Blocks with other labels are ignored. If no block has a known label, `known` stays false
        // and the text is left to the PKCS #12 path.
        if (!certificate && b.label != "PRIVATE KEY") continue;
        known = true;
        // Runs for each known block, so bad Base64 in a second private key is still an error
        // although only the first key is parsed and kept.
        auto bytes = decode_base64(b.body);
        if (!bytes) return Result<DigitalId>(std::unexpected(bytes.error()));
        if (certificate) {
            auto cert = x509::Certificate::parse(*bytes);
            if (!cert) return Result<DigitalId>(std::unexpected(cert.error()));
            certificates.push_back(std::move(*cert));
        } else if (!key) {
            auto parsed = keys::PrivateKey::from_pkcs8(*bytes);
            if (!parsed) return Result<DigitalId>(std::unexpected(parsed.error()));
            key = std::move(*parsed);
        }
    }
    if (!known) return std::nullopt;
    if (!key) return Result<DigitalId>(std::unexpected(SignError::crypto(std::string(kCertificateOnly))));
    const auto mine = std::find_if(certificates.begin(), certificates.end(),
                                   [&](const x509::Certificate& c) { return c.public_key == key->public_key(); });
    if (mine == certificates.end()) return Result<DigitalId>(std::unexpected(SignError::crypto(std::string(kKeyOnly))));
    // The certificate is moved out before its emptied slot is erased; those left keep their file
    // order and become the chain.
    x509::Certificate certificate = std::move(*mine);
    certificates.erase(mine);
    return Result<DigitalId>(DigitalId{std::move(*key), std::move(certificate), std::move(certificates), std::nullopt});
}

}  // namespace

Result<DigitalId> open_with_budget(View data, std::string_view password, std::uint64_t rounds) {
    // PEM text holding the key and certificates themselves.
    if (find(data, "-----BEGIN ") != std::string_view::npos) {
        // An empty result falls through to the detection below, so a PKCS #12 file inside PEM
        // armour is still read.
        if (auto identity = pem_identity(data)) return std::move(*identity);
    }
    // The input's form.
    std::size_t first = 0;
    while (first < data.size() && is_space(data[first])) ++first;
    std::size_t last = data.size();
    while (last > first && is_space(data[last - 1])) --last;
    const View trimmed = data.subspan(first, last - first);
    // Keeps the trailing bytes, unlike `trimmed`: a binary file may end in a byte such as 0x20
    // that belongs to its last element, and cutting it would truncate the element.
    const View from_first = data.subspan(first);
    // Decoded Base64 text is the file itself, an unencrypted key bag
    // included: it lives in a wiping buffer.
    SecureBytes decoded;
    // A placeholder, since a Result needs a value or an error; each branch below assigns it.
    Result<Tlv> pfx = std::unexpected(der::bad(""));
    auto is_b64 = [&] {
        for (std::uint8_t b : trimmed)
            if (kBase64[b] == kOther) return false;
        return true;
    };
    static constexpr std::string_view kPemStart = "-----BEGIN";
    // 0x30 is also the character '0', but Base64 of a file that starts with 0x30 begins with 'M'
    // (its top six bits are 12), so the two forms do not collide.
    if (!trimmed.empty() && trimmed[0] == 0x30) {
        pfx = outer_element(from_first, true);
    } else if (trimmed.size() >= kPemStart.size() &&
               std::memcmp(trimmed.data(), kPemStart.data(), kPemStart.size()) == 0) {
        auto body = pem_body(trimmed);
        if (!body) return std::unexpected(body.error());
        auto bytes = decode_base64(*body);
        if (!bytes) return std::unexpected(bytes.error());
        decoded = std::move(*bytes);
        pfx = outer_element(decoded, false);
    } else if (is_b64()) {
        auto bytes = decode_base64(trimmed);
        if (!bytes) return std::unexpected(bytes.error());
        decoded = std::move(*bytes);
        pfx = outer_element(decoded, false);
    } else {
        pfx = outer_element(from_first, true);
    }
    if (!pfx) return std::unexpected(pfx.error());
    // A certificate alone (DER or PEM) is the most common wrong file given
    // as a digital ID: say what it lacks.
    if (x509::Certificate::parse(pfx->raw)) return std::unexpected(SignError::crypto(std::string(kCertificateOnly)));

    // The PFX.
    auto kids = pfx->children();
    // The PFX holds a version, the authSafe and an optional MacData, which is why more than two
    // children means that a MAC is present.
    if (!kids) return std::unexpected(kids.error());
    if (kids->size() < 2) return std::unexpected(malformed("authSafe"));
    const SignError public_key = SignError::unsupported("public-key protected PKCS #12 files");
    auto auth = (*kids)[1].children();
    if (!auth) return std::unexpected(auth.error());
    if (auth->empty()) return std::unexpected(public_key);
    auto auth_type = (*auth)[0].oid();
    if (!auth_type) return std::unexpected(auth_type.error());
    if (*auth_type != kData) return std::unexpected(public_key);
    if (auth->size() < 2) return std::unexpected(malformed("authSafe content"));
    auto wrapped = Tlv::only((*auth)[1].contents, (*auth)[1].ber);
    if (!wrapped) return std::unexpected(wrapped.error());
    auto safe = wrapped->join("authSafe");
    if (!safe) return std::unexpected(safe.error());

    // One budget serves the MAC check and all decryptions, so `rounds` bounds the file as a whole
    // and not each part.
    Budget budget(rounds);
    if (kids->size() > 2) {
        if (auto r = check_mac((*kids)[2], safe->view(), password, budget); !r)
            return std::unexpected(r.error());
    }
    std::vector<Bag> list;
    // With a MAC present, this point is reached only after check_mac succeeded, so the child count
    // can serve as `confirmed`.
    if (auto r = authenticated_safe(safe->view(), password, list, budget, kids->size() > 2); !r)
        return std::unexpected(r.error());

    // The key and its certificate.
    const Bag* key_bag = nullptr;
    // The first key in file order is used and later ones are ignored. The pointer stays valid
    // because `list` does not grow after this.
    for (const Bag& b : list) {
        if (std::holds_alternative<Bag::Key>(b.value)) {
            key_bag = &b;
            break;
        }
    }
    if (key_bag == nullptr) return std::unexpected(malformed("no private key"));
    auto key = keys::PrivateKey::from_pkcs8(std::get<Bag::Key>(key_bag->value).pkcs8);
    if (!key) return std::unexpected(key.error());
    std::vector<x509::Certificate> candidates;
    // Runs parallel to `candidates`: both are pushed together, so index k names a certificate and
    // the bag it came from. A certificate that does not parse enters neither.
    std::vector<const Bag*> sources;
    for (Bag& b : list) {
        if (auto* c = std::get_if<Bag::Certificate>(&b.value)) {
            if (auto cert = x509::Certificate::parse(c->der)) {
                candidates.push_back(std::move(*cert));
                sources.push_back(&b);
            }
            // The parsed certificate holds its own copy: the bag's goes now,
            // so a file of many certificates is held once, not twice.
            Bytes().swap(c->der);
        }
    }
    std::optional<std::size_t> chosen;
    // The local key id is tried first, and the first match is taken. A certificate bag without an
    // id cannot match, since an empty optional differs from a filled one.
    if (key_bag->local_key_id) {
        for (std::size_t k = 0; k < candidates.size() && !chosen; ++k)
            if (sources[k]->local_key_id == key_bag->local_key_id) chosen = k;
    }
    // Reached when the key has no id or no certificate shares it; the public key then decides.
    if (!chosen) {
        for (std::size_t k = 0; k < candidates.size() && !chosen; ++k)
            if (candidates[k].public_key == key->public_key()) chosen = k;
    }
    if (!chosen) return std::unexpected(malformed("no certificate for the private key"));
    // The key's own friendly name takes precedence over the certificate's.
    std::optional<std::string> name = key_bag->friendly_name;
    if (!name) name = sources[*chosen]->friendly_name;
    // A local key id is just a label in the file, so a certificate chosen by it must still prove
    // to hold the key's public key.
    if (!(candidates[*chosen].public_key == key->public_key()))
        return std::unexpected(malformed("the certificate does not match the private key"));
    x509::Certificate certificate = std::move(candidates[*chosen]);
    // From here on `candidates` no longer lines up with `sources`, so the name has to be looked up
    // before this.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*chosen));
    return DigitalId{std::move(*key), std::move(certificate), std::move(candidates),
                     std::move(name)};
}

Result<DigitalId> open(View data, std::string_view password) {
    return open_with_budget(data, password, kOpenBudget);
}

}  // namespace dovel_sign::pkcs12
