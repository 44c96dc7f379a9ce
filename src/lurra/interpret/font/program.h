// Decoding embedded font programs within bounds: each program within
// PROGRAM_DECODE_LIMIT bytes and within what the page's decode total leaves
// (programs count in it like content streams), and the programs one thread
// keeps in its font cache within THREAD_PROGRAM_LIMIT bytes in all: a
// program that would pass it asks for the font cache to be emptied first
// (fonts in use stay valid: they hold their programs).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lurra/syntax/object/stream.h"

namespace lurra_interpret::font {

inline constexpr std::uint64_t PROGRAM_DECODE_LIMIT = 268'435'456;
inline constexpr std::uint64_t THREAD_PROGRAM_LIMIT = 1'073'741'824;

using ProgramBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The decoded program, or nothing when it does not decode or passes a limit
// (then the page's content-truncated flag is set).
std::optional<ProgramBytes> decode_program(const lurra_syntax::object::Stream& stream);
// The same within given limits (tests).
std::optional<ProgramBytes> decode_program_within(const lurra_syntax::object::Stream& stream,
                                                  std::uint64_t program_limit, std::uint64_t thread_limit);

// Whether a program decoded on this thread asked for the font cache to be
// emptied; reading clears the request.
bool take_font_cache_reset();

// The bytes of programs counted for this thread's font cache.
std::uint64_t thread_program_bytes();
// Starts the count again (a caller that emptied its font cache).
void forget_thread_programs();

}  // namespace lurra_interpret::font
