// Deflate data known to inflate past a size. A Flate decoder that stops at
// its output limit notes how far the data inflated without an error; a later
// decoder (of the same reader or another one) whose own limit is no larger
// asks first and fails at its limit without inflating the data again; one
// whose limit is larger measures the output before it holds any of it. A
// bomb that one reader refuses at its limit is then not inflated again by
// the others to their own. Entries are kept by their data (compared byte for
// byte, never by address or hash), only for outputs of at least
// `kNotedOutput` from inputs of at most `kKeptInput`, and at most
// `kKeptEntries` of them (the oldest leaves first).
//
// `inflated` counts the output of every inflation of the readers, for the
// tests that check that such data is inflated once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dovel_inflate_memo {

using Bytes = std::span<const std::uint8_t>;

// Outputs noted from this size on.
inline constexpr std::uint64_t kNotedOutput = 67'108'864;
// The longest deflate data kept.
inline constexpr std::size_t kKeptInput = 2'097'152;
// Entries kept.
inline constexpr std::size_t kKeptEntries = 4;

// The raw deflate data of zlib-wrapped `data` (its two header bytes
// skipped) when the header is one zlib inflates past (method 8, a window of
// at most 32 KiB, the check bits right, no preset dictionary): the data
// whose output a zlib-wrapped inflation gives. Empty otherwise.
Bytes deflate_of_zlib(Bytes data);

// Raw deflate `data` produced at least `produced` bytes before its decoder
// stopped with no error.
void note_produced(Bytes data, std::uint64_t produced);

// Raw deflate `data` is known to produce more than `limit` bytes with no
// error among them.
bool known_past(Bytes data, std::uint64_t limit);

// The most raw deflate `data` is known to produce with no error, or 0.
std::uint64_t known_output(Bytes data);

// Adds `n` bytes to the inflated count.
void count_inflated(std::uint64_t n);
// Bytes inflated so far by the readers' Flate decoders.
std::uint64_t inflated();

}  // namespace dovel_inflate_memo
