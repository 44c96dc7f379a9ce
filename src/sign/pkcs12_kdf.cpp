// Password-based key derivation of digital ID files, the integrity MAC's
// HMAC, random salts and the work budget of one opening. The derivations
// run hundreds of thousands of rounds of short hashes, so over SHA-1 and
// SHA-2 they use nettle's contexts, whose state is copied as plain bytes,
// rather than libcrypto's, which allocate and dispatch for every hash.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "crypt/digest.h"
#include "crypt/random.h"
#include "sign/ossl.h"
#include "sign/pkcs12.h"

namespace dovel_sign::pkcs12 {
namespace {

// The block size v of the PKCS #12 derivation for a digest.
std::size_t block_size(DigestAlg digest) {
    switch (digest.value()) {
        case DigestAlg::Sha1:
        case DigestAlg::Sha224:
        case DigestAlg::Sha256:
            return 64;
        default:
            return 128;
    }
}

// `source` repeated end to end and cut to v * ceil(s / v) bytes.
void append_stretched(SecureBytes& out, View source, std::size_t v) {
    if (source.empty()) return;
    const std::size_t len = v * ((source.size() + v - 1) / v);
    for (std::size_t i = 0; i < len; ++i) out.push_back(source[i % source.size()]);
}

// libcrypto's PBKDF2 counts in an int; every caller stays far below
// (the reader's budget, the writer's fixed count).
constexpr std::uint32_t kMaxPbkdf2Rounds = 0x7FFFFFFF;

SignError over_budget(std::uint64_t asked) {
    return SignError::unsupported(
        fmt::format("PKCS #12 files that need more than {} rounds of key derivation ({} asked for)",
                    kOpenBudget, asked));
}

// The digests the derivations run over in-process (nettle's plain contexts,
// whose state is copied with the bytes); the others go through libcrypto.
std::optional<dovel_crypt::digest::Algo> fast(DigestAlg digest) {
    using dovel_crypt::digest::Algo;
    switch (digest.value()) {
        case DigestAlg::Sha1:
            return Algo::Sha1;
        case DigestAlg::Sha224:
            return Algo::Sha224;
        case DigestAlg::Sha256:
            return Algo::Sha256;
        case DigestAlg::Sha384:
            return Algo::Sha384;
        case DigestAlg::Sha512:
            return Algo::Sha512;
        default:
            return std::nullopt;
    }
}

// out = H(parts...), out holding at least the digest's output.
class DigestRun {
  public:
    explicit DigestRun(DigestAlg digest) : fast_(fast(digest)) {
        if (fast_) return;
        md_ = ossl::md(digest);
        ctx_ = ossl::MdCtx(ossl::lib().md_ctx_new());
        if (!ctx_) throw std::bad_alloc();
    }
    void hash(std::initializer_list<View> parts, std::uint8_t* out) {
        if (fast_) {
            hasher_.start(*fast_);
            for (View p : parts) hasher_.add(p);
            hasher_.finish(out);
            return;
        }
        const auto& f = ossl::lib();
        bool ok = f.digest_init_ex(ctx_.get(), md_, nullptr) == 1;
        for (View p : parts) ok = ok && f.digest_update(ctx_.get(), p.data(), p.size()) == 1;
        unsigned int n = 0;
        if (!ok || f.digest_final_ex(ctx_.get(), out, &n) != 1) throw std::bad_alloc();
    }

  private:
    std::optional<dovel_crypt::digest::Algo> fast_;
    dovel_crypt::digest::Hasher hasher_;
    const EVP_MD* md_ = nullptr;
    ossl::MdCtx ctx_;
};

// PBKDF2 over nettle's contexts: the HMAC is keyed once, and every PRF
// computation starts from copies of the keyed inner and outer states.
void pbkdf2_fast(dovel_crypt::digest::Algo algo, std::size_t u, std::size_t block,
                 View password, View salt, std::uint32_t rounds, SecureBytes& out) {
    using dovel_crypt::digest::Hasher;
    dovel_crypt::SecretArray<128> key;
    if (password.size() > block)
        Hasher().start(algo).add(password).finish(key.data());
    else if (!password.empty())
        std::memcpy(key.data(), password.data(), password.size());
    dovel_crypt::SecretArray<128> pad;
    Hasher inner, outer, work;
    for (std::size_t k = 0; k < block; ++k) pad[k] = key[k] ^ 0x36;
    inner.start(algo).add(pad.data(), block);
    for (std::size_t k = 0; k < block; ++k) pad[k] = key[k] ^ 0x5C;
    outer.start(algo).add(pad.data(), block);
    dovel_crypt::SecretArray<64> step, sum;
    std::uint32_t index = 0;
    for (std::size_t done = 0; done < out.size();) {
        ++index;
        const std::uint8_t counter[4] = {std::uint8_t(index >> 24), std::uint8_t(index >> 16),
                                         std::uint8_t(index >> 8), std::uint8_t(index)};
        work.copy_from(inner).add(salt).add(counter, 4).finish(step.data());
        work.copy_from(outer).add(step.data(), u).finish(step.data());
        sum = step;
        for (std::uint32_t j = 1; j < rounds; ++j) {
            work.copy_from(inner).add(step.data(), u).finish(step.data());
            work.copy_from(outer).add(step.data(), u).finish(step.data());
            for (std::size_t k = 0; k < u; ++k) sum[k] ^= step[k];
        }
        const std::size_t take = std::min<std::size_t>(u, out.size() - done);
        std::memcpy(out.data() + done, sum.data(), take);
        done += take;
    }
}

}  // namespace

Result<std::uint32_t> Budget::spend(DigestAlg digest, std::uint64_t iterations,
                                    std::size_t length) {
    const std::size_t u = digest.output_len();
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (length + u - 1) / u);
    const std::uint64_t rounds = std::max<std::uint64_t>(iterations, 1);
    std::uint64_t cost = 0;
    if (__builtin_mul_overflow(rounds, blocks, &cost)) cost = UINT64_MAX;
    if (iterations >= kMaxIterations || remaining_ < cost)
        return std::unexpected(over_budget(iterations));
    remaining_ -= cost;
    return static_cast<std::uint32_t>(iterations);
}

const SecureBytes* Budget::derived(DigestAlg prf, View password, View salt, std::uint32_t iterations,
                                   std::size_t length) const {
    if (!last_ || last_->prf.number() != prf.number() || last_->iterations != iterations ||
        last_->key.size() != length || !std::ranges::equal(last_->salt, salt) ||
        !dovel_crypt::same_bytes(last_->password, password))
        return nullptr;
    return &last_->key;
}

void Budget::keep(DigestAlg prf, View password, View salt, std::uint32_t iterations, SecureBytes key) {
    last_.emplace(Derived{prf, SecureBytes(password.begin(), password.end()), Bytes(salt.begin(), salt.end()),
                          iterations, std::move(key)});
}

SecureBytes pkcs12_kdf(DigestAlg digest, View password, View salt, std::uint8_t id,
                       std::uint32_t iterations, std::size_t length) {
    const std::size_t v = block_size(digest);
    const std::size_t u = digest.output_len();
    const std::uint32_t rounds = std::max<std::uint32_t>(iterations, 1);
    SecureBytes d(v, id);
    SecureBytes i;
    append_stretched(i, salt, v);
    append_stretched(i, password, v);
    SecureBytes out;
    out.reserve(length + u);
    dovel_crypt::SecretArray<DigestAlg::kMaxOutput> a;
    SecureBytes b(v);
    DigestRun run(digest);
    while (out.size() < length) {
        run.hash({View(d), View(i)}, a.data());
        for (std::uint32_t k = 1; k < rounds; ++k) run.hash({a.first(u)}, a.data());
        out.insert(out.end(), a.data(), a.data() + u);
        if (out.size() >= length) break;
        for (std::size_t k = 0; k < v; ++k) b[k] = a[k % u];
        for (std::size_t block = 0; block < i.size(); block += v) {
            unsigned carry = 1;
            for (std::size_t k = v; k-- > 0;) {
                const unsigned sum = i[block + k] + b[k] + carry;
                i[block + k] = static_cast<std::uint8_t>(sum);
                carry = sum >> 8;
            }
        }
    }
    out.resize(length);
    return out;
}

SecureBytes pbkdf2(DigestAlg digest, View password, View salt, std::uint32_t iterations,
                   std::size_t length) {
    SecureBytes out(length);
    if (length == 0) return out;
    const std::uint32_t rounds = std::max<std::uint32_t>(iterations, 1);
    if (const auto algo = fast(digest)) {
        pbkdf2_fast(*algo, digest.output_len(), block_size(digest), password, salt, rounds, out);
        return out;
    }
    static const char kNothing = 0;
    static const std::uint8_t kNoSalt = 0;
    const auto& f = ossl::lib();
    const char* pass = password.empty() ? &kNothing : reinterpret_cast<const char*>(password.data());
    const unsigned char* s = salt.empty() ? &kNoSalt : salt.data();
    if (f.pkcs5_pbkdf2_hmac(pass, static_cast<int>(password.size()), s,
                            static_cast<int>(salt.size()),
                            static_cast<int>(std::min<std::uint32_t>(rounds, kMaxPbkdf2Rounds)),
                            ossl::md(digest), static_cast<int>(length), out.data()) != 1) {
        f.err_clear_error();
        throw std::bad_alloc();
    }
    return out;
}

Result<SecureBytes> hmac(DigestAlg digest, View key, View data) {
    const auto& f = ossl::lib();
    ossl::MacCtx ctx(f.mac_ctx_new(ossl::hmac()));
    if (!ctx) throw std::bad_alloc();
    std::array<char, 16> name{};
    std::strncpy(name.data(), ossl::md_name(digest), name.size() - 1);
    const OSSL_PARAM params[] = {f.param_construct_utf8_string("digest", name.data(), 0),
                                 f.param_construct_end()};
    static const std::uint8_t kNoKey = 0;
    SecureBytes out(digest.output_len());
    std::size_t n = 0;
    const bool ok = f.mac_ctx_set_params(ctx.get(), params) == 1 &&
                    f.mac_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(),
                               nullptr) == 1 &&
                    (data.empty() || f.mac_update(ctx.get(), data.data(), data.size()) == 1) &&
                    f.mac_final(ctx.get(), out.data(), &n, out.size()) == 1 && n == out.size();
    if (!ok) {
        return std::unexpected(SignError::crypto(ossl::error_text("HMAC failed")));
    }
    return out;
}

Result<Bytes> random() {
    Bytes out(16);
    if (!dovel_crypt::random::fill(out))
        return std::unexpected(SignError::crypto("no randomness: unexpected situation"));
    return out;
}

SecureBytes bmp(std::string_view password) {
    SecureBytes out;
    out.reserve(password.size() * 2 + 2);
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(password.data());
    const std::size_t n = password.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        std::size_t len = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                                        : lead >= 0xE0 && lead < 0xF0 ? 3
                                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                       : 0;
        std::uint32_t c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        if (valid && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
                      (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
            valid = false;
        if (!valid) {
            // A byte that does not start a UTF-8 character stands for U+FFFD.
            unit(0xFFFD);
            i += 1;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
        i += len;
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

}  // namespace dovel_sign::pkcs12
