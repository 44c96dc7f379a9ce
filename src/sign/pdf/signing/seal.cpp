// Sealing a signature: the update is written with the two placeholders,
// which are then found in the written bytes; the real byte range goes over
// the first, the CMS signature of the bytes around the second into it. The
// file keeps the length the writer gave it.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cos/file_id.h"
#include "cos/incremental.h"
#include "sign/cms.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/timestamp.h"

namespace dovel_sign::pdf::signing {
namespace {

constexpr std::string_view kRangeText = "0 1111111111 2222222222 3333333333";
static_assert(kRangeText.size() == kRangeTextLength);

SignError sealing_refusal(std::string message) { return SignError::pdf(std::move(message)); }

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The CMS with a time-stamp token over its signature value attached.
Result<der::Bytes> timestamped(const der::Bytes& cms_der, const TimestampTransport& transport) {
    auto parsed = cms::SignedData::parse(cms_der);
    if (!parsed) return std::unexpected(parsed.error());
    const keys::DigestAlg sha256 = keys::DigestAlg::Sha256;
    auto query = timestamp::TimestampQuery::make(sha256, sha256.digest({der::View(parsed->signer.signature)}));
    if (!query) return std::unexpected(query.error());
    auto encoded = query->encode();
    if (!encoded) return std::unexpected(encoded.error());
    auto response = transport.exchange(*encoded);
    if (!response) return std::unexpected(response.error());
    auto token = timestamp::parse_response(*response, *query);
    if (!token) return std::unexpected(token.error());
    return cms::attach_timestamp_token(cms_der, token->der);
}

// Whether the written file, read as a new document, shows the new signature
// in a field with the byte range just written. A damaged file whose objects
// were found away from its cross-reference data can be read one way while
// it is edited and another way once written; such a file must not be
// reported as signed.
bool reads_back(const Document& copy, const dovel_cos::bytes::Buffer& file, const std::array<double, 4>& range) {
    auto reread = copy.open_with_same_credentials(file);
    if (!reread) return false;
    for (const auto& field : listing::walk_sig_fields(*reread).fields) {
        const auto sig = field.signature(*reread);
        if (!sig) continue;
        const auto numbers = listing::nums(*reread, *sig, "ByteRange");
        if (numbers && numbers->size() == 4 && std::equal(numbers->begin(), numbers->end(), range.begin())) {
            return true;
        }
    }
    return false;
}

}  // namespace

keys::DigestAlg digest_alg(const DigitalId& id) {
    return id.key.public_key().kind() == keys::PublicKey::Kind::P384 ? keys::DigestAlg::Sha384
                                                                     : keys::DigestAlg::Sha256;
}

std::size_t reserved_size(const DigitalId& id, bool timestamped) {
    std::size_t n = id.certificate.der.size();
    for (const auto& c : id.chain) n += c.der.size();
    if (timestamped) n += kTimestampReserve;
    return n + kSignatureReserve;
}

Result<Placeholders> locate(std::span<const std::uint8_t> bytes, std::size_t n) {
    const std::string_view text = text_of(bytes);
    // The placeholder's digits are common in file data: a skipping search
    // keeps the two passes over a large file cheap.
    static const std::boyer_moore_horspool_searcher searcher(kRangeText.begin(), kRangeText.end());
    const auto first = std::search(text.begin(), text.end(), searcher);
    if (first == text.end() || std::search(first + 1, text.end(), searcher) != text.end()) {
        return std::unexpected(sealing_refusal("ByteRange placeholder not found"));
    }
    const std::size_t p = static_cast<std::size_t>(first - text.begin());
    const std::size_t obj = text.substr(0, p).rfind("obj");
    if (obj == std::string_view::npos) return std::unexpected(sealing_refusal("signature object not found"));
    const std::size_t end = text.find("endobj", p);
    if (end == std::string_view::npos) return std::unexpected(sealing_refusal("unterminated signature object"));
    const std::string_view object = text.substr(obj, end - obj);
    for (std::size_t at = object.find('<'); at != std::string_view::npos; at = object.find('<', at + 1)) {
        const std::size_t digits = object.find_first_not_of('0', at + 1);
        if (digits == std::string_view::npos) break;
        if (digits - at - 1 == 2 * n && object[digits] == '>') {
            return Placeholders{p, obj + at, obj + digits + 1};
        }
    }
    return std::unexpected(sealing_refusal("Contents placeholder not found"));
}

Result<SignedUpdate> seal(const Document& copy, const DigitalId& id, const SignOptions& options, std::size_t n,
                          keys::DigestAlg alg, const TimestampTransport* transport) {
    dovel_cos::writer::WriteOptions write;
    if (!options.date.empty()) write.mod_date = options.date;
    write.id_seed = dovel_cos::writer::kFileIdSeed;
    write.object_streams = false;
    write.skip_unlinked_additions = true;
    auto written = dovel_cos::writer::write_incremental_update(copy, write);
    if (!written) return std::unexpected(SignError(written.error()));
    // The placeholders are looked for in the bytes written now only; the
    // file's own bytes before them are hashed where they are.
    dovel_cos::writer::Update& update = *written;
    der::Bytes& tail = update.appended;
    const std::size_t offset = update.size() - tail.size();
    auto at = locate(tail, n);
    if (!at) return std::unexpected(at.error());
    const std::size_t a = offset + at->contents_start;
    const std::size_t b = offset + at->contents_end;
    const std::size_t length = update.size();
    std::string range = fmt::format("0 {} {} {}", a, b, length - b);
    if (range.size() > kRangeTextLength) return std::unexpected(sealing_refusal("the document is too large to sign"));
    range.resize(kRangeTextLength, ' ');
    std::memcpy(tail.data() + at->byte_range, range.data(), range.size());

    static constexpr std::uint8_t kLineEnd[] = {'\n'};
    const std::span<const std::uint8_t> appended(tail);
    const std::span<const std::uint8_t> kept = update.kept ? *update.kept : std::span<const std::uint8_t>();
    const der::Bytes digest = listing::file_digest(
        alg, update.kept,
        {kept, update.join ? std::span<const std::uint8_t>(kLineEnd) : std::span<const std::uint8_t>(),
         appended.first(at->contents_start), appended.subspan(at->contents_end)});
    auto signature = cms::build(id.key, id.certificate, id.chain, cms::kIdData, digest, std::nullopt, alg);
    if (!signature) return std::unexpected(signature.error());
    if (transport) {
        signature = timestamped(*signature, *transport);
        if (!signature) return std::unexpected(signature.error());
    }
    if (signature->size() > n) return std::unexpected(sealing_refusal("the signature does not fit its placeholder"));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::uint8_t* out = tail.data() + at->contents_start + 1;
    for (const std::uint8_t byte : *signature) {
        *out++ = static_cast<std::uint8_t>(kHex[byte >> 4]);
        *out++ = static_cast<std::uint8_t>(kHex[byte & 15]);
    }
    return SignedUpdate{std::move(update),
                        {0, static_cast<double>(a), static_cast<double>(b), static_cast<double>(length - b)},
                        alg,
                        digest};
}

Result<void> check_reads_back(const Document& doc, const SignedUpdate& update, dovel_cos::bytes::Buffer written) {
    if (!reads_back(doc, written, update.range)) {
        return std::unexpected(sealing_refusal(
            "the signed file does not read back with its new signature (the document's cross-reference data is "
            "damaged), so it was not signed"));
    }
    return {};
}

}  // namespace dovel_sign::pdf::signing
