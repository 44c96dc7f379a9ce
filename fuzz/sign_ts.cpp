// RFC 3161: the bytes as a TimeStampResp against a fixed SHA-256 query (and
// the same query with a nonce and a policy), as a time-stamp token, and as
// the certificates a token carries.
#include <vector>

#include "common.h"
#include "sign/der.h"
#include "sign/timestamp.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;

// SHA-256 of "hello\n", the imprint of the seeds' replies.
const timestamp::TimestampQuery& query(bool extras) {
    // The lambda builds one query from the fixed imprint; the 32 bytes match the length of a
    // SHA-256 digest, and the result is dereferenced without a test because the input is constant.
    static const auto make = [](bool with) {
        const Bytes imprint = {0x58, 0x91, 0xb5, 0xb5, 0x22, 0xd5, 0xdf, 0x08, 0x6d, 0x0f, 0xf0,
                               0xb1, 0x10, 0xfb, 0xd9, 0xd2, 0x1b, 0xb4, 0xfc, 0x71, 0x63, 0xaf,
                               0x34, 0xd0, 0x82, 0x86, 0xa2, 0xe8, 0x46, 0xf6, 0xbe, 0x03};
        auto q = *timestamp::TimestampQuery::make(keys::DigestAlg::Sha256, imprint);
        if (with) {
            q.nonce = 0x1234;
            q.policy = "1.2.3.4.1";
        }
        return q;
    };
    // Both queries are built on the first call and live until the program ends, so the references
    // handed out stay valid and repeated calls compare against the same values.
    static const auto plain = make(false), full = make(true);
    return extras ? full : plain;
}

// What must hold for any accepted token, whether it came inside a reply or alone; both paths below
// call it.
void token_holds(const timestamp::TimestampToken& t, View bytes) {
    check(t.der.size() <= timestamp::kMaxToken, "a token within its limit");
    check(!t.policy.empty(), "a token has a policy");
    check(t.imprint_alg.output_len() > 0, "an imprint algorithm");
    (void)t.signer_certificate();
    (void)bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View bytes(data, size);
    // The same bytes are tried against both queries, since a reply that suits the plain one may be
    // refused for lacking the nonce or policy of the other.
    for (bool extras : {false, true}) {
        auto r = timestamp::parse_response(bytes, query(extras));
        if (r) {
            token_holds(*r, bytes);
            check(r->imprint == query(extras).imprint, "a reply carries the query's imprint");
            // Only the full query carries a nonce, so only there can equality be demanded; a reply
            // to the plain query may hold one of its own.
            if (extras) check(r->nonce == query(true).nonce, "a reply carries the query's nonce");
        } else {
            check(!r.error().message().empty(), "every error has a message");
        }
    }
    auto t = timestamp::parse_token(bytes);
    if (t) {
        token_holds(*t, bytes);
        // The token has to span the whole input, so bytes left over after it must lead to an error
        // and not be dropped silently.
        check(t->der.size() == size, "a token keeps its bytes");
    } else {
        check(!t.error().message().empty(), "every error has a message");
    }
    // Called whatever parse_token answered, so it also has to cope with bytes that are no token;
    // it returns a plain list with no error to inspect.
    const auto certs = timestamp::token_certs(bytes);
    for (const auto& c : certs) check(!c.der.empty(), "carried certificates have bytes");
    return 0;
}
