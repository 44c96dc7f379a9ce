// The image budget: the work one operation (an export, an optimisation, a
// redaction, an image extraction) may spend decoding image streams, sized
// from the document — 16 GiB plus 8,192 units per byte of the file and of its
// edited streams. Each image decoding spends its input, the bytes its filter
// stages produce and, after success, the decoded image's size.
//
// JBIG2 images decode with their globals; the decoder charges its own work
// to the same allowance.
//
// A budget is a plain value owned by one operation and passed by exclusive
// reference; it takes no locks.
#pragma once

#include <cstdint>
#include <expected>

#include "cos/error.h"
#include "cos/object.h"
#include "filters/filter.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_cos::budget {

// The allowance every image budget starts from, and the work allowed per
// byte of the file and of its edited streams.
inline constexpr std::uint64_t kImageBaseWork = 17179869184;
inline constexpr std::uint64_t kImageWorkPerByte = 8192;

// Whether decoding this stream is paid from the image allowance.
bool charged(const object::Stream& stream);

class ImageBudget {
  public:
    std::uint64_t remaining = 0;
    std::uint64_t refused = 0;

    explicit ImageBudget(const document::Document& doc);

    // An image stream decoded to its samples.
    std::expected<object::Stream::Decoded, CosError> decode(const document::Document& doc,
                                                            const object::Stream& stream,
                                                            std::uint64_t limit);
    // The stream's filters (general filters only), then its size paid.
    std::expected<object::Stream::Decoded, CosError> decode_filters(const document::Document& doc,
                                                                    const object::Stream& stream,
                                                                    std::uint64_t limit);
    // Charges the size of a decoded image.
    std::expected<object::Stream::Decoded, CosError> pay_size(const object::Stream& stream,
                                                              object::Stream::Decoded bytes);
    // A strict run of `chain` over `data`, spending the allowance.
    std::expected<dovel_filters::ByteVec, dovel_filters::FilterError> decode_chain(
        const dovel_filters::Chain& chain, dovel_filters::ByteView data, std::uint64_t limit);

  private:
    std::expected<object::Stream::Decoded, CosError> samples(const document::Document& doc,
                                                             const object::Stream& stream,
                                                             std::uint64_t cap);
};

}  // namespace dovel_cos::budget
