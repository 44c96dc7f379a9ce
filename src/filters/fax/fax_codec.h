// A CCITT fax codec (ITU-T T.4 and T.6): Group 3 one- and two-dimensional
// and Group 4 decoding into a sink of pixel runs and row ends, and the
// coding of rows (one- or two-dimensional) used by the Group 4 encoder.
//
// A row is held as its changing elements: the ascending positions where the
// colour changes, the row starting white (so even entries start black runs).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "filters/fax/bytes.h"

namespace dovel_filters::ccitt {

using Changes = std::vector<std::uint32_t>;

// Receives decoded rows as runs of one colour and row ends.
class PixelSink {
public:
    virtual ~PixelSink() = default;
    virtual void run(bool black, std::uint32_t length) = 0;
    virtual void row_end() = 0;
};

struct FaxSettings {
    std::int64_t k = 0;  // < 0 Group 4, 0 Group 3 1-D, > 0 Group 3 mixed
    std::uint32_t columns = 1728;
    std::uint32_t rows = 0;  // stop after this many rows
    bool end_of_block = true;
    bool end_of_line = false;
    bool byte_align = false;
    bool invert = false;  // swap the colours given to the sink
};

enum class FaxOutcome { Rows, EndOfData, EndOfBlock, Error };

// Decodes up to `settings.rows` rows; a partly decoded row is dropped.
FaxOutcome fax_decode(ByteView data, const FaxSettings& settings, PixelSink& sink);

// Where decoding stopped: the bits consumed (a Group 4 end-of-block code
// counts whole, both of its end-of-line codes) and whether the data ended
// inside a row rather than at the start of one.
struct FaxEnd {
    std::uint64_t bits = 0;
    bool inside_row = false;
};
FaxOutcome fax_decode(ByteView data, const FaxSettings& settings, PixelSink& sink, FaxEnd& end);

class FaxDecoder;

// The same decoding a row at a time: each `next` gives the sink one more
// row, as `fax_decode` would, until decoding stops where `fax_decode` stops
// (then `outcome` tells how).
class FaxRows {
public:
    FaxRows(ByteView data, const FaxSettings& settings);
    ~FaxRows();
    FaxRows(const FaxRows&) = delete;
    FaxRows& operator=(const FaxRows&) = delete;
    // One more row into `sink`; false once decoding has stopped.
    bool next(PixelSink& sink);
    const std::optional<FaxOutcome>& outcome() const { return outcome_; }
    // Back to the first row.
    void restart();

private:
    ByteView data_;
    FaxSettings settings_;
    std::unique_ptr<FaxDecoder> decoder_;
    std::optional<FaxOutcome> outcome_;
};

// MSB-first bit writer with the T.4/T.6 codes.
class FaxWriter {
public:
    void bits(std::uint32_t value, unsigned count);
    void run(bool black, std::uint32_t length);  // makeup codes, then terminating
    void eol() { bits(1, 12); }
    // One row coded two-dimensionally against `ref` (both of `columns` pixels).
    void row_2d(const Changes& ref, const Changes& cur, std::uint32_t columns);
    // One row coded one-dimensionally.
    void row_1d(const Changes& cur, std::uint32_t columns);
    void align();
    ByteVec finish();

private:
    ByteVec out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// Changing elements of one packed row (1 bits white when `one_is_white`).
Changes row_changes(const std::uint8_t* row, std::uint32_t width, bool one_is_white);
// The same into `c`, which is cleared first.
void row_changes_into(const std::uint8_t* row, std::uint32_t width, bool one_is_white, Changes& c);

}  // namespace dovel_filters::ccitt
