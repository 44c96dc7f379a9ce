#include "lurra/interpret/font/program.h"

#include <algorithm>

#include "lurra/interpret/context.h"

namespace lurra_interpret::font {

namespace {
thread_local std::uint64_t PROGRAM_BYTES = 0;
thread_local bool RESET_REQUESTED = false;
// Spare room a kept program may have without being copied into exact room.
constexpr std::size_t PROGRAM_SLACK_KEPT = std::size_t{64} << 10;
}  // namespace

std::optional<ProgramBytes> decode_program(const lurra_syntax::object::Stream& stream) {
    return decode_program_within(stream, PROGRAM_DECODE_LIMIT, THREAD_PROGRAM_LIMIT);
}

std::optional<ProgramBytes> decode_program_within(const lurra_syntax::object::Stream& stream,
                                                  std::uint64_t program_limit, std::uint64_t thread_limit) {
    auto& budgets = context::PAGE_BUDGETS;
    const std::uint64_t page_left = budgets.content_decoded >= context::PAGE_DECODED_CONTENT_LIMIT
                                        ? 0
                                        : context::PAGE_DECODED_CONTENT_LIMIT - budgets.content_decoded;
    const std::uint64_t limit = std::min({program_limit, thread_limit, page_left});
    auto data = stream.decoded_within(limit + 1);
    if (!data) return std::nullopt;
    const auto bytes = data->bytes();
    if (bytes.size() > limit) {
        context::note_content_truncated();
        return std::nullopt;
    }
    budgets.content_decoded += bytes.size();
    if (PROGRAM_BYTES + bytes.size() > thread_limit) {
        RESET_REQUESTED = true;
        PROGRAM_BYTES = 0;
    }
    PROGRAM_BYTES += bytes.size();
    // The decoded bytes are kept as they are unless much of their room is
    // spare: then they are copied once into exact room.
    auto program = std::move(*data).into_vec();
    if (program.capacity() - program.size() > std::max(PROGRAM_SLACK_KEPT, program.size() / 8))
        program.shrink_to_fit();
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(program));
}

bool take_font_cache_reset() { return std::exchange(RESET_REQUESTED, false); }

std::uint64_t thread_program_bytes() { return PROGRAM_BYTES; }

void forget_thread_programs() {
    PROGRAM_BYTES = 0;
    RESET_REQUESTED = false;
}

}  // namespace lurra_interpret::font
