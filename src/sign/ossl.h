// The signature layer's side of libcrypto (internal to dovel_sign: no
// public header includes it). Owning handles over the loaded table, the
// message digests fetched once each, and the text of libcrypto's error queue.
#pragma once

#include <memory>
#include <string>

#include "crypt/libcrypto.h"
#include "sign/keys.h"

namespace dovel_sign::ossl {

inline const dovel_crypt::libcrypto::Functions& lib() {
    return dovel_crypt::libcrypto::functions();
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { lib().md_ctx_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The implementation of a digest, fetched from the default provider on
// first use and kept for the process. Throws std::bad_alloc when the
// library lacks it (as for a library that cannot be opened).
const EVP_MD* md(keys::DigestAlg alg);

// The texts of libcrypto's queued errors, joined by "; " (the queue is
// emptied); `fallback` when it holds none.
std::string error_text(const char* fallback);

}  // namespace dovel_sign::ossl
