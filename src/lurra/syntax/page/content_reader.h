// A page's content streams handed out as one byte sequence, a window at a
// time: streams without filters are copied, streams whose only filter is
// Flate with predictor 1 are inflated lazily as far as the caller asks,
// others are decoded in advance within 256 MiB for the whole reader. The
// total output is bounded by 64 × the raw length of the streams (a stream
// listed twice counted once), at least 256 MiB; a reader stopped by that
// limit reports itself truncated.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "lurra/syntax/filter.h"
#include "lurra/syntax/filter/lzw_flate/flate/fallback.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::page {

// Bytes decoded in advance for one reader, separators included.
inline constexpr std::uint64_t ADVANCE_LIMIT = 268'435'456;
// The output limit: this many times the raw total, at least OUTPUT_FLOOR.
inline constexpr std::uint64_t OUTPUT_FACTOR = 64;
inline constexpr std::uint64_t OUTPUT_FLOOR = 268'435'456;

// Content streams another reader of the same file bytes has already
// inflated, by where their compressed data lies in those bytes. Only whole
// zlib streams without a predictor go in, inflated to their end without an
// error, so the bytes are what the reader's own inflation of that data
// gives. Read-only once filled; shared by threads.
class InflatedContent {
public:
    // False (and nothing kept) past `kMaxBytes` in all.
    bool add(const std::uint8_t* raw, std::size_t raw_size, std::vector<std::uint8_t> inflated);
    // The inflated bytes of the compressed data at [raw, raw + raw_size).
    const std::vector<std::uint8_t>* find(const std::uint8_t* raw, std::size_t raw_size) const;
    std::size_t size() const { return entries_.size(); }

    static constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;

private:
    std::map<std::pair<const std::uint8_t*, std::size_t>, std::vector<std::uint8_t>> entries_;
    std::uint64_t bytes_ = 0;
};

// While one of these lives on a thread, content readers made there take
// the inflated bytes of `content` for the streams it holds.
class UseInflatedContent {
public:
    explicit UseInflatedContent(const InflatedContent* content);
    ~UseInflatedContent();
    UseInflatedContent(const UseInflatedContent&) = delete;
    UseInflatedContent& operator=(const UseInflatedContent&) = delete;

private:
    const InflatedContent* outer_;
};

class ContentReader {
public:
    // An empty reader: no bytes, limit 0.
    ContentReader() = default;
    // `separators` adds one space after each stream.
    ContentReader(std::vector<object::Stream> streams, bool separators);

    // Appends at most `n` bytes to `out`; the number appended, 0 when the
    // content is exhausted or the limit was reached.
    std::size_t read_into(std::vector<std::uint8_t>& out, std::size_t n);

    bool truncated() const { return truncated_; }
    std::uint64_t decoded_in_advance() const { return decoded_in_advance_; }
    std::uint64_t limit() const { return limit_; }

private:
    struct Piece {
        enum class Kind : std::uint8_t { Raw, Inflating, Decoded, Separator };
        Kind kind = Kind::Raw;
        filter::RawData bytes;  // raw and decoded data, or the compressed data
        std::size_t pos = 0;
        std::unique_ptr<filter::lzw_flate::flate::fallback::FlateState> flate;
        bool given = false;
    };
    bool exhausted(const Piece& p) const;

    std::deque<Piece> pieces_;
    std::uint64_t limit_ = 0;
    std::uint64_t produced_ = 0;
    std::uint64_t decoded_in_advance_ = 0;
    bool truncated_ = false;
};

// The reader over a page dictionary's "Contents": one stream without
// separators, an array of streams (up to the first element that is not a
// stream) with them, anything else the empty reader. `Page::content_reader`
// is this over the page's dictionary.
ContentReader content_reader_of(const object::Dict& page);

}  // namespace lurra_syntax::page
