// The signature layer's DER reader and what is built on it: the bytes read
// as one element with and without BER, every element of the tree (up to a
// node cap) read as children, joined OCTET STRING, OID, numbers, BIT STRING,
// text, time, distinguished name and SubjectPublicKeyInfo; what parses is
// written again and read back. The bytes as text also go through the PDF
// date reader and the checked OID writer.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::Tlv;
using der::View;

// Elements visited per input, at most.
constexpr std::size_t kMaxNodes = 20'000;

// For the input 02 01 07 05 00, raw is the first three bytes, contents the one byte at offset 2,
// and rest starts at offset 3. The views own nothing, so the input must outlive the element. Only
// the start of rest is compared, not its length.
bool raw_is_header_contents_rest(const Tlv& t, View input) {
    return t.raw.data() >= input.data() &&
           t.raw.data() + t.raw.size() <= input.data() + input.size() &&
           t.contents.data() >= t.raw.data() &&
           t.contents.data() + t.contents.size() <= t.raw.data() + t.raw.size() &&
           t.rest.data() == t.raw.data() + t.raw.size();
}

// Runs every typed reader on the element whatever its tag. A reader that doesn't apply simply
// gives no value and its block is skipped; one that does give a value must survive being written
// and read back.
void element(const Tlv& t, View input) {
    check(raw_is_header_contents_rest(t, input), "views inside the input, rest after raw");
    {
        // Every element writes again with a minimal length and reads back.
        const Bytes again = der::tlv(t.tag, t.contents);
        // Reading back is strict even when the element came from the BER walk. A length written
        // the long way, as in 04 81 01 41, returns as 04 01 41, so tag and contents are compared
        // and not the raw bytes.
        auto back = Tlv::only(again, false);
        check(back && back->tag == t.tag && std::ranges::equal(back->contents, t.contents),
              "a rewritten element reads back");
    }
    if (auto j = t.join("fuzz")) {
        // Segment headers take up room in the contents and are dropped by joining, so the result
        // can shrink but not grow.
        check(j->view().size() <= t.contents.size(), "joined segments never exceed their contents");
    }
    if (auto o = t.oid(); o && !o->empty()) {
        auto encoded = der::try_oid(*o);
        check(encoded.has_value(), "a read OID text is a valid OID");
        auto back = Tlv::only(*encoded, false);
        check(back && back->oid() && *back->oid() == *o, "an OID text round-trips");
    }
    if (auto n = t.u64()) {
        Bytes be;
        // Spreads the number over eight bytes, highest first: 258 becomes six zero bytes, then 01
        // 02. The writer has to cut the leading zeros itself, since the strict reader takes the
        // result.
        for (int s = 56; s >= 0; s -= 8) be.push_back(static_cast<std::uint8_t>(*n >> s));
        const Bytes written = der::uint(be);
        auto back = Tlv::only(written, false);
        check(back && back->u64() && *back->u64() == *n, "a small INTEGER round-trips");
    }
    (void)t.enumerated();
    if (auto b = t.bits()) {
        const Bytes written = der::bit_string(*b);
        auto back = Tlv::only(written, false);
        check(back && back->bits() && std::ranges::equal(*back->bits(), *b),
              "a BIT STRING round-trips");
    }
    (void)t.text();
    if (auto time = t.time()) {
        (void)time->display();
        // The encoding has two digits for each of these fields and four for the year. Larger
        // values don't fit, so the round trip is asked only of times within those widths.
        const bool two_digit = time->month < 100 && time->day < 100 && time->hour < 100 &&
                               time->minute < 100 && time->second < 100;
        if (two_digit && time->year <= 9999) {
            const Bytes enc = time->encode();
            auto back = Tlv::only(enc, false);
            check(back && back->time() && *back->time() == *time, "a time round-trips");
        }
        (void)time->add_seconds(86'400);
    }
    if (auto name = x509::Name::parse(t)) {
        check(std::ranges::equal(name->der, t.raw), "a name keeps its encoding");
        (void)name->display();
        (void)name->display_name();
        (void)name->email();
    }
    if (auto key = keys::PublicKey::from_spki(t)) {
        (void)key->describe();
        (void)key->key_bits();
        const Bytes spki = key->spki();
        auto back_el = Tlv::only(spki, false);
        // An unsupported key can't be rebuilt from parts, so it must return the original bytes
        // exactly. The other kinds are encoded anew and are held to reading back as a key instead.
        if (key->kind() == keys::PublicKey::Kind::Unsupported) {
            check(std::ranges::equal(spki, t.raw), "an unsupported key writes its own bytes");
        } else {
            check(back_el.has_value(), "a written key is one element");
            auto back = keys::PublicKey::from_spki(*back_el);
            check(back.has_value(), "a written key reads back");
            // Numbers with leading zero bytes, or empty ones, needn't return byte for byte, as
            // INTEGER encoding normalizes them: an exponent of 00 01 00 01 is written as the value
            // 01 00 01. Such RSA keys must still read back, but equality isn't asked. A single
            // zero byte isn't counted as lossy.
            const bool lossy_rsa = key->kind() == keys::PublicKey::Kind::Rsa &&
                                   ((key->modulus().size() > 1 && key->modulus()[0] == 0) ||
                                    (key->exponent().size() > 1 && key->exponent()[0] == 0) ||
                                    key->modulus().empty() || key->exponent().empty());
            if (!lossy_rsa) check(*back == *key, "a written key reads back equal");
        }
    }
}

// Visits the tree depth first with its own stack instead of recursion, so deeply nested input
// can't exhaust the call stack here. An element whose children can't be read counts as a leaf.
void walk(View input, bool ber) {
    auto top = Tlv::read(input, ber);
    if (!top) {
        check(!top.error().message().empty(), "an error has a message");
        return;
    }
    std::vector<Tlv> stack = {*top};
    std::size_t nodes = 0;
    while (!stack.empty() && nodes < kMaxNodes) {
        // The element is copied before pop_back, since a reference into the vector would dangle
        // after it.
        const Tlv t = stack.back();
        stack.pop_back();
        ++nodes;
        element(t, input);
        if (auto kids = t.children()) {
            // Children are pushed last to first so that they are popped in the order of the input.
            // With a node cap, this decides which elements get visited.
            for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(*it);
        }
    }
    // With bytes left after the first element, the reader for exactly one element is run on the
    // same input. Its answer is dropped; it just has to return.
    if (!top->rest.empty()) (void)Tlv::only(input, ber);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View input(data, size);
    // The same bytes are walked strictly and then with BER allowed, as each mode can accept or
    // refuse on its own.
    walk(input, false);
    walk(input, true);
    // The text is a view of at most 64 bytes with no terminating zero, so its readers must go by
    // the length.
    const std::string_view text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    if (auto t = der::Time::from_pdf(text)) (void)t->display();
    (void)der::try_oid(text);
    return 0;
}
