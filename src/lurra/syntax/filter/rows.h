// A stream's filter output read from its start a piece at a time, for the
// chains that can be read so: a last FlateDecode step without a predictor
// or DCTDecode step, after data filters only (run whole, their output the
// last step's input), Crypt steps aside. What `read` gives is what the
// whole chain gives at the same place, byte for byte, as long as `finish`
// then confirms that the whole chain succeeds with at least the bytes read:
// otherwise (data cut short, a zlib stream the first inflate pass refuses,
// a JPEG that fails at its end) the caller decodes the stream whole instead,
// which takes the fallbacks this reader does not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "lurra/syntax/filter.h"

namespace lurra_syntax::object::stream {
struct Stream;
}

namespace lurra_syntax::filter::rows {

class RowReader {
public:
    virtual ~RowReader() = default;
    // The next out.size() bytes (a JPEG's rows one scanline at a time);
    // false when the output ends first or the data fails.
    virtual bool read(std::span<std::uint8_t> out) = 0;
    // After the bytes wanted: whether the whole chain succeeds and gives at
    // least as many bytes.
    virtual bool finish() = 0;
    // Back to the first byte; false when the data cannot be read again.
    virtual bool restart() = 0;
    // What an image codec tells of its samples (nothing for Flate).
    const std::optional<ImageInfo>& image() const { return image_; }

protected:
    std::optional<ImageInfo> image_;
};

// Pixels of a CCITT image read so (the whole decode's bound is lower: the
// rows are never held together here; the caller bounds what it keeps).
inline constexpr std::uint64_t MAX_ROW_READ_PIXELS = 600'000'000;

// Nothing when the stream's chain is not one that can be read so, or a JPEG
// is refused before its rows (the whole decode then refuses it too).
std::unique_ptr<RowReader> open_rows(const object::stream::Stream& stream, const ImageHints& hints);

}  // namespace lurra_syntax::filter::rows
