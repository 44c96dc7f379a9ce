// What rendering and export need of an open document, detached from the
// session: its current bytes, its render configuration (with the open
// password) and its page list.
#pragma once

#include <vector>

#include "render/inspect/model.h"
#include "render/raster.h"

namespace dovel_engine::document {

struct ExportSource {
    dovel_cos::bytes::Buffer bytes;  // a vector, or the mapped file
    dovel_render::raster::RenderConfig config;
    std::vector<dovel_render::inspect::model::PageInfo> pages;
};

}  // namespace dovel_engine::document
