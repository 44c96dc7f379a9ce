// The JBIG2Decode step and the per-thread JBIG2 work budget of one page.
// Every JBIG2 image a thread decodes while a page is drawn or extracted is
// charged to the page's work left; `LIMITED` tells whether the thread's
// latest JBIG2 decode was stopped by a limit of its own stream (1) or by the
// page's work running out (2). Page drivers set and reset the budget.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>

#include "lurra/jbig2/error.h"
#include "lurra/syntax/filter.h"

namespace lurra_syntax::filter::jbig2 {

inline constexpr std::uint64_t UNLIMITED_WORK = std::numeric_limits<std::uint64_t>::max();

// Work units left for the current page (unlimited outside a page).
extern thread_local std::uint64_t PAGE_WORK_LEFT;
// 0 not limited, 1 stopped by a limit of the stream itself, 2 stopped by the
// page's work budget.
extern thread_local std::uint8_t LIMITED;

// Sets the page's work left and clears `LIMITED`.
void set_page_jbig2_work(std::uint64_t units);
// Whether the page's work is used up.
bool page_jbig2_work_spent();
bool jbig2_limited();
bool jbig2_limited_by_stream();
void clear_jbig2_limited();
// Sets `LIMITED` from the outcome of a decode: the stream's own limits 1,
// the work budget 2, damage or success 0.
void note_limited(std::optional<lurra_jbig2::DecodeError> error);

// Decodes JBIG2 data (with the globals of the parameters) into the page's
// samples: packed rows of 1 bits for white with `palette_indices`, else one
// byte per pixel, 255 white.
std::expected<FilterResult, FilterFailure> decode(Bytes input, const Dict& params,
                                                  const ImageHints& hints);

}  // namespace lurra_syntax::filter::jbig2
