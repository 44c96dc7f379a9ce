#include "render/raster/pool.h"

namespace dovel_render::raster::pool {

RenderPool::RenderPool() : bytes_(std::make_shared<const std::vector<std::uint8_t>>()) {}

RenderPool RenderPool::with_mode(Bytes bytes, unsigned workers, RenderConfig config, Mode mode) {
    RenderPool pool;
    if (mode == Mode::Working && bytes) pool.bytes_ = std::move(bytes);
    pool.config_ = std::move(config);
    pool.mode_ = mode;
    pool.requested_ = mode == Mode::Working ? workers : 0;
    return pool;
}

}  // namespace dovel_render::raster::pool
