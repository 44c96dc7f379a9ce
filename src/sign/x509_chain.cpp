// Chains of certificates built through a pool of candidates.
#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

using pdf::types::Detail;
using pdf::types::Fill;

constexpr std::uint16_t kKeyCertSign = 1u << 5;

bool self_issued(const Certificate& c) {
    return c.issuer.der == c.subject.der;
}

bool verifies_itself(const Certificate& c) {
    std::optional<Bytes> cache;
    return c.signed_by_cached(c, cache);
}

bool in_chain(const std::vector<const Certificate*>& chain, const Certificate& c) {
    for (const Certificate* k : chain)
        if (*k == c) return true;
    return false;
}

// The first check `candidate` fails as an issuer above `below` CA
// certificates, or none.
std::optional<std::string_view> chain_refusal(const Certificate& candidate, std::size_t below,
                                        const std::optional<der::Time>& at) {
    if (candidate.version <= 1 && !candidate.has_basic_constraints) {
        if (!(self_issued(candidate) && verifies_itself(candidate))) return kFindingNotCa;
    } else if (!candidate.is_ca) {
        return kFindingNotCa;
    }
    if (candidate.key_usage && !(*candidate.key_usage & kKeyCertSign)) return kFindingNotCa;
    if (!candidate.unrecognized_critical.empty() &&
        !(self_issued(candidate) && verifies_itself(candidate)))
        return kFindingCritical;
    if (candidate.path_len && below > *candidate.path_len) return kFindingPathLen;
    if (at && !(candidate.not_before <= *at && *at <= candidate.not_after)) return kFindingValidity;
    return std::nullopt;
}

}  // namespace

NotedChain build_chain_noted(const Certificate& signer, std::span<const Certificate> pool,
                             std::optional<der::Time> at) {
    NotedChain out;
    out.chain.push_back(&signer);
    while (out.chain.size() < kMaxChain) {
        const Certificate& current = *out.chain.back();
        if (self_issued(current)) break;
        std::optional<Bytes> cache;
        std::size_t tried = 0;
        const Certificate* accepted = nullptr;
        for (const Certificate& candidate : pool) {
            if (candidate.subject.der != current.issuer.der) continue;
            if (in_chain(out.chain, candidate)) continue;
            if (tried == kMaxIssuerCandidates) continue;
            ++tried;
            if (!current.signed_by_cached(candidate, cache)) continue;
            if (auto key = chain_refusal(candidate, out.chain.size() - 1, at)) {
                out.finding = Detail::of(
                    *key, Fill::Pair{candidate.subject.display_name(), current.subject.display_name()});
                continue;
            }
            accepted = &candidate;
            break;
        }
        if (!accepted) break;
        out.chain.push_back(accepted);
        out.finding.reset();
    }
    return out;
}

}  // namespace dovel_sign::x509
