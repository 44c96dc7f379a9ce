// The content interpreter over arbitrary content: the page run as a page
// driver does, in windows of a size the first byte picks and whole, to the
// recording device; then the same content as a nested unit inside a save.
// Invariants: the windowed and whole runs make the same calls; the page
// ends on its first state with no refused save, no group left open and no
// pop without its push; the save limits hold; a nested unit returns to the
// depth it started at.
#include "common.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"

namespace {

using namespace lurra_interpret;

// Calls the recording device keeps in full (the digest covers the rest).
constexpr std::size_t kKeptCalls = 64;

lurra_syntax::page::Resources no_resources() {
    return lurra_syntax::page::Resources::make(lurra_syntax::object::Dict(), nullptr,
                                               lurra_syntax::object::ReaderContext::detached(false));
}

context::Context page() {
    return context::Context::new_page(types::Affine{{1, 0, 0, -1, 0, 792}}, types::Rect{0, 0, 612, 792},
                                      cache::InterpreterCache(), nullptr, interpret::InterpreterSettings());
}

std::pair<std::uint64_t, std::uint64_t> run_page(dovel_fuzz::Bytes content, std::size_t window) {
    const auto res = no_resources();
    auto ctx = page();
    device::RecordingDevice dev(kKeptCalls);
    interpret::interpret_page_content(content, window, res, ctx, dev);
    dovel_fuzz::check(ctx.states.size() == 1 && ctx.refused_saves.empty(), "page ends on its first state");
    dovel_fuzz::check(dev.open_groups() == 0, "no group left open");
    dovel_fuzz::check(dev.unmatched_pops() == 0, "no pop without its push");
    dovel_fuzz::check(ctx.saved_state_bytes == 0, "saved-state bytes given back");
    return {dev.digest(), dev.call_count()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const dovel_fuzz::Bytes content = in.rest();
    const std::size_t window = pick == 0 ? 0 : pick < 128 ? pick : static_cast<std::size_t>(pick - 127) * 512;
    const auto windowed = run_page(content, window);
    const auto whole = run_page(content, 0);
    dovel_fuzz::check(windowed == whole, "windows make the same calls as the content whole");

    // As a nested unit: back at the depth it began, within the save limits.
    const auto res = no_resources();
    auto ctx = page();
    device::RecordingDevice dev(kKeptCalls);
    ctx.save_state();
    const std::size_t depth = ctx.depth();
    interpret::interpret(lurra_syntax::content::TypedIter(content), res, ctx, dev);
    dovel_fuzz::check(ctx.depth() == depth, "a unit returns to its depth");
    dovel_fuzz::check(ctx.states.size() <= context::MAX_STATES, "at most 4,096 states");
    dovel_fuzz::check(ctx.saved_state_bytes <= context::MAX_SAVED_STATE_BYTES, "saved states within 64 MiB");
    dovel_fuzz::check(dev.open_clips() == 0, "the unit's clips are popped");
    return 0;
}
