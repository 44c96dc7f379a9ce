// Document time stamps: an RFC 3161 token over the byte ranges.
#include <fmt/format.h>

#include <span>
#include <string>

#include "sign/pdf/validate/internal.h"
#include "sign/timestamp.h"

namespace dovel_sign::pdf::validate {

using types::Detail;
using types::Fill;

// Works in stages: range, token, digest, authority, later changes, chain. Failures of the first
// three end the check as Invalid, while doubts about the authority only lower the result to
// Unknown. file_length must not exceed the size of the buffer.
void validate_doc_timestamp(const Document& doc, const Bytes& bytes, std::uint64_t file_length,
                            const Dict& dictionary, SignatureInfo& info, DigestCache& cache,
                            std::span<const x509::Certificate> trusted,
                            const std::optional<SigPlace>& place) {
    info.date = listing::text(doc, dictionary, "M");
    const std::span<const std::uint8_t> all(bytes->data(), file_length);
    auto read = internal::read_range(doc, dictionary, all, info, internal::kTimestampRange, place);
    // The range was refused and the verdict is set, but the signer is still named if the contents
    // string can be parsed.
    if (!read) return internal::name_signer_from_contents(doc, dictionary, info);
    const auto& [range, contents] = *read;
    info.signed_length = range.e;

    auto token = timestamp::parse_token(contents);
    if (!token) {
        internal::name_signer_from_contents(doc, dictionary, info);
        return reject(info, Detail::of(kTsUnreadable, Fill::Error{token.error().message()}));
    }
    // The authority is named whatever the verdict turns out to be.
    auto authority = token->signer_certificate();
    if (authority) internal::name_signer(info, *authority);
    info.digest_alg = token->imprint_alg.number();
    info.timestamp_time = token->gen_time;
    info.algorithm = fmt::format("RFC 3161 timestamp ({})", token->imprint_alg.name());

    // Hashes the two signed parts as one message and leaves out the gap, which holds the token
    // itself. For l1 = 100, o2 = 300 and e = 350 these are bytes 0 to 99 and 300 to 349.
    const keys::Bytes digest = token->imprint_alg.digest(
        {all.subspan(0, range.l1), all.subspan(range.o2, range.e - range.o2)});
    if (digest != token->imprint) return reject(info, Detail::plain(kTsAltered));

    // Stays false when the token carries no certificate for its signer, which rules out Valid at
    // the end.
    bool usable = false;
    if (authority) {
        const bool in_time = authority->valid_at(token->gen_time);
        const bool may = authority->may_timestamp();
        // Both tests run, so a certificate that fails both gets both findings. The validity is
        // judged at the token's own time, not at the present. The verdict set here is provisional,
        // as the code below can still turn it into Invalid.
        if (!in_time) {
            info.verdict = types::Status::Unknown;
            info.details.push_back(Detail::plain(kTsaNotValid));
        }
        if (!may) {
            info.verdict = types::Status::Unknown;
            info.details.push_back(Detail::plain(kTsaNotForStamping));
        }
        usable = in_time && may;
    }

    // No certification is passed, so changes are classified as for an uncertified document, with
    // level 0.
    auto modification = internal::changes_after(doc, bytes, cache, range.e, nullptr);
    const auto kind = modification ? modification->kind : types::Modification::Kind::None;
    info.modification = kind;
    info.changes = modification ? modification->changes : std::vector<std::string>{};
    if (kind == types::Modification::Kind::Disallowed) {
        info.verdict = types::Status::Invalid;
        info.details.push_back(
            Detail::of(kTsModifiedDisallowed, internal::change_list(info.changes)));
        return;
    }
    if (kind == types::Modification::Kind::Allowed) {
        info.details.push_back(Detail::of(kTsModifiedAllowed, internal::change_list(info.changes)));
    } else {
        info.details.push_back(Detail::plain(kTsNotModified));
    }

    // Nothing on the way here sets Invalid, so this holds for an entry that already came in with
    // that verdict, and keeps it from being raised.
    if (info.verdict == types::Status::Invalid) return;
    bool chained = false;
    if (authority) {
        const auto pool = internal::pool_of(timestamp::token_certs(token->der), trusted);
        // The chain is built for the time in the token, from the certificates inside it plus the
        // trusted ones.
        const auto chain = x509::build_chain_noted(*authority, pool, token->gen_time);
        chained = internal::reaches_trusted(chain.chain, trusted);
    }
    // The chain alone is not enough. When it holds but the certificate was out of date or not
    // meant for stamping, the next branch adds no finding, because the reason was already recorded
    // above.
    if (chained && usable) {
        info.verdict = types::Status::Valid;
        info.details.push_back(Detail::plain(kTsTrusted));
    } else if (chained) {
        info.verdict = types::Status::Unknown;
    } else {
        // Also reached when no authority certificate was found, since chained is then still false.
        info.verdict = types::Status::Unknown;
        info.details.push_back(Detail::plain(kTsUntrusted));
    }
}

bool is_untyped_timestamp(const Dict& dictionary) {
    return dictionary.name("SubFilter") == "ETSI.RFC3161" && !listing::is_doc_timestamp(dictionary);
}

void validate_untyped_timestamp(const Document& doc, const Bytes& bytes, std::uint64_t file_length,
                                const Dict& dictionary, SignatureInfo& info, DigestCache& cache,
                                std::span<const x509::Certificate> trusted,
                                const std::optional<SigPlace>& place) {
    info.details.push_back(Detail::plain(kTsUntyped));
    validate_doc_timestamp(doc, bytes, file_length, dictionary, info, cache, trusted, place);
    // Caps the result: a token that passes everything still ends as Unknown here, while Invalid is
    // left alone.
    if (info.verdict == types::Status::Valid) info.verdict = types::Status::Unknown;
}

}  // namespace dovel_sign::pdf::validate
