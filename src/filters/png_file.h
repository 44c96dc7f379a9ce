// PNG files of 8-bit rows: IHDR, the filtered rows deflated in one IDAT
// chunk, IEND. Each row takes the filter among Sub, Up, Average and Paeth
// whose filtered bytes, read as signed, have the least sum of absolute
// values (the first such in that order). The rows are asked for one at a
// time, so no copy of a large image need be held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dovel_filters::png_file {

// Bytes after each row buffer that a row writer may overrun.
inline constexpr std::size_t kRowSlack = 16;

struct Settings {
    // The deflate level (1 is the fastest).
    int level = 3;
    // Images whose filtered rows take at most this many bytes are filtered
    // whole into one buffer and compressed by libdeflate in one call (in
    // about half zlib's time); larger ones are filtered and compressed by
    // zlib a row at a time.
    std::size_t whole_limit = std::size_t{4} << 20;
    // Past the whole limit, rows that are mostly runs of one byte (a
    // two-level image, filtered) are compressed with repeats of the byte
    // before and fixed codes, several times faster than zlib.
    bool runs = false;
    // Within the whole limit, the image's last rows that filter to zeros
    // (rows equal to the row above: a page's bottom margin), when they take
    // at least this many bytes and a quarter as many as the rows before,
    // are written as one deflate block of their own, a few symbols a row,
    // rather than handed to libdeflate, which hashes every byte; the rows
    // before are compressed by libdeflate as before. 0 leaves every image
    // to one call.
    std::size_t zero_run_bytes = 0;
};

// Writes row `y` (width × channels bytes, and kRowSlack more that may be
// written and are never read) at `out`.
using RowAt = std::function<void(std::uint32_t y, std::uint8_t* out)>;

// The PNG file of `height` rows of `width` pixels of `channels` samples (1
// grey, 3 RGB, 4 RGBA); `done_reading`, when given, is called once every row
// has been asked for.
//
// With `in_place`, storage of at least height × (width × channels + 1)
// bytes, an image compressed whole has its filtered rows written there
// rather than in a buffer of its own: row y's, once row y has been asked
// for, at y × (width × channels + 1). The caller's later rows may lie in
// that storage only past the end of the rows before them (rows of 4 bytes a
// pixel read for 3 channels do). `done_reading` is then called once the rows
// are compressed.
std::expected<std::vector<std::uint8_t>, std::string> encode(std::uint32_t width, std::uint32_t height, int channels,
                                                             const RowAt& row_at, const Settings& settings,
                                                             const std::function<void()>& done_reading = {},
                                                             std::uint8_t* in_place = nullptr);

// Row y of a two-colour image: ⌈width / 8⌉ bytes, one bit per pixel, the
// first pixel in the high bit of the first byte.
using BitsAt = std::function<const std::uint8_t*(std::uint32_t y)>;

// The very file `encode` writes of the 8-bit RGB rows (3 channels) whose
// pixels are `zero` where a bit is 0 and `one` where it is 1, filtered
// without making those rows: the filters are chosen from the bits.
std::expected<std::vector<std::uint8_t>, std::string> encode_two_level(std::uint32_t width, std::uint32_t height,
                                                                       const std::array<std::uint8_t, 3>& zero,
                                                                       const std::array<std::uint8_t, 3>& one,
                                                                       const BitsAt& bits_at,
                                                                       const Settings& settings);

// The PNG file of `height` rows of `width` pixels of `channels` samples
// whose filtered rows (each its filter type, 0 to 4, then width × channels
// bytes) a zlib stream already holds: the stream goes into IDAT as it is,
// so the file shows the very pixels those rows decode to. Nothing when
// `zlib` does not begin with one whole zlib stream (its header, its data to
// the last block and a matching checksum, no preset dictionary) of exactly
// that many rows, each of a valid filter type; bytes after the stream are
// left out.
std::optional<std::vector<std::uint8_t>> from_filtered_zlib(std::uint32_t width, std::uint32_t height, int channels,
                                                            std::span<const std::uint8_t> zlib);

}  // namespace dovel_filters::png_file
