// Signing an open document: one incremental update holding whatever the
// document already changed, a signature dictionary with a reserved byte
// range and contents, its field and widget, the widget's drawn appearance and
// the catalog changes a signature needs, sealed with a detached CMS signature
// over the whole file except the contents string.
//
// The document handed in is never changed: everything is done on a copy, and
// the signed file's bytes are returned (whole, or as the update that follows
// the file's own bytes, which are then not copied). The caller stores them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "cos/object.h"
#include "sign/der.h"
#include "sign/error.h"
#include "sign/keys.h"
#include "sign/pkcs12.h"
#include "sign/pdf/types.h"
#include "sign/x509.h"

namespace dovel_sign::pdf::signing {

using dovel_cos::document::Document;
using dovel_cos::object::Stream;
using pkcs12::DigitalId;
using types::SignOptions;
using types::SignRect;

template <class T>
using Result = std::expected<T, SignError>;

// A time-stamp authority the caller reaches: the DER of an RFC 3161 query
// in, the DER of the authority's response out.
class TimestampTransport {
  public:
    virtual ~TimestampTransport() = default;
    virtual Result<der::Bytes> exchange(der::View query) const = 0;
};

// The signed file as an update of the document's bytes, before they are
// joined: the file's own bytes unchanged (or none for a whole new file),
// then the update holding the sealed signature, and the byte range it signs.
struct SignedUpdate {
    dovel_cos::writer::Update file;
    std::array<double, 4> range{};
    // The digest the signature signs: of the stored file's bytes within
    // `range`, under `alg`.
    keys::DigestAlg alg = keys::DigestAlg::Sha256;
    keys::Bytes digest;
};

// The signed file as an update, not yet read back: the caller stores
// `file.kept`, a line end where `file.join`, then `file.appended`, and
// checks the stored file with `check_reads_back`. Refusals as `sign_inner`'s.
Result<SignedUpdate> sign_update(const Document& doc, const DigitalId& id, const SignOptions& options,
                                 const TimestampTransport* transport);
// Refuses a signed file (`written`, as stored) that does not read back,
// with `doc`'s credentials, with the new signature in a field with its byte
// range: a damaged file whose objects were found away from its
// cross-reference data can be read one way while it is edited and another
// way once written.
Result<void> check_reads_back(const Document& doc, const SignedUpdate& update, dovel_cos::bytes::Buffer written);

// The signed file: `sign_inner` without a time-stamp authority.
Result<der::Bytes> sign(const Document& doc, const DigitalId& id, const SignOptions& options);
// The signed file; `transport`, when given, time-stamps the signature.
Result<der::Bytes> sign_inner(const Document& doc, const DigitalId& id, const SignOptions& options,
                              const TimestampTransport* transport);
// Whether the document already holds an applied signature (a zero-filled
// placeholder is none).
bool has_signatures(const Document& doc);

// ---- the appearance ----

// Points of a graphic's strokes or outlines, at most; image sides and area.
inline constexpr std::size_t kMaxGraphicPoints = 300000;
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 16777216;

// The widget's normal appearance for the rectangle and the page rotation:
// empty for a rectangle without area, otherwise the graphic, the large name
// and the detail lines. Image XObjects and an embedded font are added to
// `doc`; the stream itself is not.
Result<Stream> appearance(Document& doc, const SignRect& rect, int rotation, std::string_view signer_name,
                          const x509::Certificate& certificate, const SignOptions& options);
// "YYYY.MM.DD HH:mm:SS" and the zone of a PDF date, missing fields as "00".
std::string display_date(std::string_view date);
// A number with two decimals, trailing zeros and then a trailing dot removed.
std::string fmt(double value);

// ---- sealing ----

// The /ByteRange placeholder's numbers and the room its text takes.
inline constexpr std::int64_t kRangePlaceholder[4] = {0, 1111111111, 2222222222, 3333333333};
inline constexpr std::size_t kRangeTextLength = 34;
// Bytes reserved for the signature beyond the certificates, and for a time stamp.
inline constexpr std::size_t kSignatureReserve = 8192;
inline constexpr std::size_t kTimestampReserve = 16384;

// The digest of the signature: SHA-384 for a P-384 key, else SHA-256.
keys::DigestAlg digest_alg(const DigitalId& id);
// Bytes reserved for the CMS signature (N).
std::size_t reserved_size(const DigitalId& id, bool timestamped);

struct Placeholders {
    std::size_t byte_range = 0;      // offset of the /ByteRange placeholder text
    std::size_t contents_start = 0;  // offset of the /Contents "<"
    std::size_t contents_end = 0;    // offset just after its ">"
};
// The placeholders of a signature reserving `n` bytes in the written file.
Result<Placeholders> locate(std::span<const std::uint8_t> bytes, std::size_t n);

// Writes `copy` (holding every object of the signature) as an incremental
// update and seals it: the byte range, the digest, the CMS (time-stamped
// through `transport` when given) written into the reserved contents.
Result<SignedUpdate> seal(const Document& copy, const DigitalId& id, const SignOptions& options, std::size_t n,
                          keys::DigestAlg alg, const TimestampTransport* transport);

}  // namespace dovel_sign::pdf::signing
