// The per-document render pool.
//
// Not built yet: this pool starts no worker threads. It holds the bytes and
// the configuration it was built with, so that the session can build, replace
// and drop pools exactly where it will once pages are rendered by workers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/raster.h"

namespace dovel_render::raster::pool {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class RenderPool {
public:
    // Mode of `with_mode`: the working pool used for display, or the idle
    // pool installed while a refresh runs (no workers, empty bytes).
    enum class Mode : std::uint8_t { Working = 0, Idle = 1 };

    // An idle pool over empty bytes.
    RenderPool();

    static RenderPool with_mode(Bytes bytes, unsigned workers, RenderConfig config, Mode mode);

    const Bytes& bytes() const { return bytes_; }
    const RenderConfig& config() const { return config_; }
    Mode mode() const { return mode_; }
    // The worker count the pool was asked for.
    unsigned requested_workers() const { return requested_; }
    // Worker threads running: none in this pool.
    unsigned workers() const { return 0; }

private:
    Bytes bytes_;
    RenderConfig config_;
    Mode mode_ = Mode::Idle;
    unsigned requested_ = 0;
};

}  // namespace dovel_render::raster::pool
