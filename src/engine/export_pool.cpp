// Page-image export on parallel workers: positions shared out by a counter,
// drawing held to a window of the worker count ahead of delivery, results
// handed back and delivered in list order, the first failure stopping all.
#include <fmt/format.h>

#include <limits>
#include <memory>
#include <thread>

#include "engine/export.h"

namespace dovel_engine::export_ {

namespace {

// Adds without wrapping round: the test subtracts from the maximum, so it cannot overflow itself.
// With a two below the maximum and b = 4 the sum stays at the maximum, whereas a wrapped sum of 1
// would hold back nearly every position.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Every position drawn and delivered on the calling thread.
std::expected<void, std::string> export_in_turn(std::span<const std::uint64_t> pages, const MakeDrawer& make_drawer,
                                                const PageSink& sink) {
    // Returns before a drawer is made, so an empty list costs no renderer.
    if (pages.empty()) return {};
    const DrawPosition draw = make_drawer(0);
    for (std::size_t pos = 0; pos < pages.size(); ++pos) {
        auto file = draw(pos, pages[pos]);
        if (!file) return std::unexpected(std::move(file.error()));
        if (auto taken = sink(pages[pos], std::move(*file)); !taken) return taken;
    }
    return {};
}

// The exporting thread's side: each position's result taken in turn (from
// those handed back early, or waited for) and delivered.
std::expected<void, std::string> deliver_in_order(WorkerShare& share, std::span<const std::uint64_t> pages,
                                                  const PageSink& sink) {
    for (std::size_t expected = 0; expected < pages.size(); ++expected) {
        Encoded file;
        {
            std::unique_lock lock(share.mutex);
            // Waiting for the result alone could last forever if the worker drawing it were gone,
            // so a fault or the end of the last worker also ends the wait.
            share.handed_back.wait(lock, [&] {
                return share.fault || share.running == 0 || share.results.contains(expected);
            });
            // Looked up even when no worker is running, because the last ones may have finished
            // with results still waiting here. A fault, however, ends delivery even if this result
            // is present.
            const auto it = share.results.find(expected);
            if (share.fault || it == share.results.end())
                return std::unexpected(fmt::format("page {}: the export stopped unexpectedly", pages[expected] + 1));
            file = std::move(it->second);
            share.results.erase(it);
        }
        // From here the lock is free, so a slow sink does not keep workers from handing back their
        // results.
        if (!file) return std::unexpected(std::move(file.error()));
        if (auto taken = sink(pages[expected], std::move(*file)); !taken) return taken;
        {
            std::lock_guard lock(share.mutex);
            // Moved only once the sink has accepted the page, which bounds the files held in
            // memory. With a window of 4, accepting position 0 lets position 4 begin.
            share.consumed = expected + 1;
        }
        // Every waiting worker holds a different position, so all are woken and each checks its
        // own.
        share.window_moved.notify_all();
    }
    return {};
}

}  // namespace

StopWorkers::~StopWorkers() {
    {
        // Set under the lock, so a worker that has just checked the flag and is about to sleep
        // cannot miss the wake-up that follows.
        std::lock_guard lock(share_.mutex);
        share_.stop = true;
    }
    share_.window_moved.notify_all();
}

void Exporter::images_on(WorkerShare& share, std::span<const std::uint64_t> pages, const DrawPosition& draw) {
    for (;;) {
        // The counter gives each position to one worker, in rising order, and a worker keeps its
        // position while it waits for the window.
        const std::size_t pos = share.next.fetch_add(1);
        if (pos >= pages.size()) return;
        {
            std::unique_lock lock(share.mutex);
            // The position delivery is waiting for equals the consumed count and so always lies
            // inside the window, which means the worker holding it is never blocked here.
            share.window_moved.wait(lock, [&] {
                return share.stop || pos < saturating_add(share.consumed, share.window);
            });
            if (share.stop) return;
        }
        Encoded file;
        try {
            file = draw(pos, pages[pos]);
        } catch (...) {
            // The exception becomes the result of this page alone. Earlier pages are still
            // delivered, and the export ends when this one's turn comes.
            file = std::unexpected(fmt::format("page {}: the export crashed", pages[pos] + 1));
        }
        {
            std::lock_guard lock(share.mutex);
            // After a stop nobody takes results any more, so the file is dropped.
            if (share.stop) return;
            share.results.emplace(pos, std::move(file));
        }
        // Only the exporting thread waits on this condition, so waking one is enough.
        share.handed_back.notify_one();
    }
}

std::expected<void, std::string> ordered_export(std::span<const std::uint64_t> pages, std::size_t workers,
                                                const MakeDrawer& make_drawer, const PageSink& sink) {
    if (workers < 2) return export_in_turn(pages, make_drawer, sink);
    WorkerShare share;
    share.window = workers;
    // Set to the full number before any thread starts, so delivery cannot see zero and give up
    // while workers are still being created.
    share.running = workers;
    std::expected<void, std::string> result;
    {
        std::vector<std::jthread> threads;
        StopWorkers stop(share);  // dropped first: the workers stop, then are joined
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                // The worker number is copied because the loop goes on changing it. The share and
                // the drawer factory are taken by reference, as both outlive the joined threads.
                threads.emplace_back([&share, &make_drawer, pages, w] {
                    try {
                        const DrawPosition draw = make_drawer(w);
                        Exporter::images_on(share, pages, draw);
                    } catch (...) {
                        std::lock_guard lock(share.mutex);
                        // Only the first exception is kept. It comes from making a drawer or from
                        // the pool's own steps, since those thrown while drawing are already
                        // turned into page errors.
                        if (!share.fault) share.fault = std::current_exception();
                        share.stop = true;
                    }
                    {
                        std::lock_guard lock(share.mutex);
                        --share.running;
                    }
                    // Sent on every way out, so that after a fault the waiting workers see the
                    // stop and the exporting thread sees the fault.
                    share.window_moved.notify_all();
                    share.handed_back.notify_one();
                });
            } catch (...) {
                // The workers not started never run: account for them before
                // the guard stops the others.
                std::lock_guard lock(share.mutex);
                // If the third of four threads fails to start, w is 2 and two are taken off,
                // leaving the two that did start.
                share.running -= workers - w;
                throw;
            }
        }
        result = deliver_in_order(share, pages, sink);
    }
    // All workers are joined by now, so this is read without the lock. A fault takes precedence
    // over the page error that delivery returned because of it.
    if (share.fault) std::rethrow_exception(share.fault);
    return result;
}

std::expected<void, std::string> Exporter::images(std::span<const std::uint64_t> pages, double dpi,
                                                  ImageFormat format, std::uint8_t quality, const PageSink& sink) {
    const std::size_t workers = image_workers(pages, dpi);
    if (workers < 2) {
        for (const std::uint64_t page : pages) {
            auto file = image(page, dpi, format, quality);
            // Done before the error check, so pictures are let go after a failed page too.
            renderer_.release_images_unused_since_last_call();
            if (!file) return std::unexpected(std::move(file.error()));
            if (auto taken = sink(page, std::move(*file)); !taken) return taken;
        }
        return {};
    }
    std::vector<double> used(pages.size());
    // Worked out before the workers start, so they only read this list. It is indexed by position,
    // which lets a page appear more than once.
    for (std::size_t i = 0; i < pages.size(); ++i) used[i] = dpi_used(pages[i], dpi);
    const auto draw_with = [this, &used, dpi, format, quality](dovel_render::raster::PageRenderer& renderer,
                                                               std::size_t pos, std::uint64_t page) -> Encoded {
        if (page >= page_count_) return std::unexpected(fmt::format("page {} does not exist", page + 1));
        auto file = draw_image(renderer, page, dpi, format, quality, used[pos]);
        // Pictures this page did not share with the one before are let go.
        renderer.release_images_unused_since_last_call();
        return file;
    };
    const MakeDrawer make_drawer = [&](std::size_t worker) -> DrawPosition {
        // The first worker reuses the exporter's renderer and the others build their own, so no
        // renderer is used by two threads at once.
        if (worker == 0)
            return [this, &draw_with](std::size_t pos, std::uint64_t page) { return draw_with(renderer_, pos, page); };
        auto own = std::make_shared<dovel_render::raster::PageRenderer>(dovel_render::raster::file_data(bytes_), config_);
        return [own, &draw_with](std::size_t pos, std::uint64_t page) { return draw_with(*own, pos, page); };
    };
    // The drawers refer to local variables here, which stay valid because the call joins its
    // workers before it returns.
    return ordered_export(pages, workers, make_drawer, sink);
}

}  // namespace dovel_engine::export_
