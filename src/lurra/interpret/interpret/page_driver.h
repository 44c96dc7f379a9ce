// Running a page's content window by window, as the page drivers do: one
// save of the driver's own, windows of the content fed to the operator loop
// (the unconsumed tail of a window starts the next), then restores down to
// the entry depth. Used by the corpus sweep, the benchmark and the fuzz
// target with the interpreter's own devices.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "lurra/interpret/interpret/interpret.h"
#include "lurra/syntax/page/content_reader.h"

namespace lurra_interpret::interpret {

// The largest window a driver builds; past it the page is cut short.
inline constexpr std::size_t MAX_CONTENT_WINDOW = 268'435'455;

struct PageRun {
    std::size_t windows = 0;
    bool cut_short = false;  // a window would pass MAX_CONTENT_WINDOW
};

// `window` bytes of new content per call (0: the content whole).
template <device::Device D>
PageRun interpret_page_content(std::span<const std::uint8_t> content, std::size_t window, const Resources& resources,
                               Context& ctx, D& dev) {
    PageRun run;
    context::charge_content(content.size());
    const std::size_t d0 = ctx.depth();
    ctx.save_state();
    if (window == 0) window = content.size();
    std::vector<std::uint8_t> buffer;
    std::size_t next = 0;
    for (;;) {
        const std::size_t take = std::min(window, content.size() - next);
        if (buffer.size() + take > MAX_CONTENT_WINDOW) {
            run.cut_short = true;
            break;
        }
        buffer.insert(buffer.end(), content.begin() + static_cast<std::ptrdiff_t>(next),
                      content.begin() + static_cast<std::ptrdiff_t>(next + take));
        next += take;
        const bool final = next == content.size();
        TypedIter iter(buffer, false, final);
        interpret_window(iter, resources, ctx, dev);
        ++run.windows;
        if (!iter.needs_more() || final || ctx.settings.cancelled()) break;
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(iter.consumed()));
    }
    while (ctx.depth() > d0) ctx.restore_state(dev);
    if (run.cut_short || context::content_was_truncated()) ctx.settings.warn(InterpreterWarning::ContentTruncated);
    if (context::take_color_fallback()) ctx.settings.warn(InterpreterWarning::ColorFallback);
    return run;
}

// Bytes the reader adds to a page's content window at least.
inline constexpr std::size_t PAGE_CONTENT_WINDOW = 65'536;

// A page's content read from its reader in windows, as the page drivers
// run it: a save of the driver's own, windows of at least
// PAGE_CONTENT_WINDOW new bytes (a window whose last operator may go on
// grows by as many bytes as it holds), then restores down to the entry
// depth. True when a window's unconsumed tail passed MAX_CONTENT_WINDOW and
// the content was cut there. Stops early when the settings are cancelled,
// or when `stop` answers true after a window (a run whose result will not
// be used).
template <device::Device D, class Stop>
bool interpret_page_windows(lurra_syntax::page::ContentReader& reader, const Resources& resources, Context& ctx,
                            D& dev, const Stop& stop) {
    const std::size_t d0 = ctx.depth();
    ctx.save_state();
    std::vector<std::uint8_t> window;
    window.reserve(PAGE_CONTENT_WINDOW);
    bool end = false, cut = false;
    for (;;) {
        TypedIter iter(window, false, end);
        interpret_window(iter, resources, ctx, dev);
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(iter.consumed()));
        if (ctx.settings.cancelled() || stop() || !iter.needs_more() || end) break;
        if (window.size() > MAX_CONTENT_WINDOW) {
            cut = true;
            break;
        }
        if (reader.read_into(window, std::max(window.size(), PAGE_CONTENT_WINDOW)) == 0) end = true;
    }
    while (ctx.depth() > d0) ctx.restore_state(dev);
    return cut;
}

template <device::Device D>
bool interpret_page_windows(lurra_syntax::page::ContentReader& reader, const Resources& resources, Context& ctx,
                            D& dev) {
    return interpret_page_windows(reader, resources, ctx, dev, [] { return false; });
}

}  // namespace lurra_interpret::interpret
