// Digital ID files: the bytes opened with a fixed password under a lowered
// budget of derivation rounds, so that every input stays fast; an opened ID
// pairs its key with a certificate of the same public key.
#include "common.h"
#include "sign/pkcs12.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;

// Rounds one input may spend (the real allowance is 10,000,000).
constexpr std::uint64_t kFuzzBudget = 100'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const der::View bytes(data, size);
    auto id = pkcs12::open_with_budget(bytes, "fuzz", kFuzzBudget);
    if (!id) {
        check(!id.error().message().empty(), "every error has a message");
        return 0;
    }
    check(id->certificate.public_key == id->key.public_key(),
          "the certificate holds the key's public key");
    check(!id->key.pkcs8().empty(), "the key keeps its PKCS #8 bytes");
    for (const auto& c : id->chain) check(!c.der.empty(), "chain certificates keep their encoding");
    return 0;
}
