// Narrowing a list of pages to odd or even pages and to landscape or portrait
// pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/inspect.h"

namespace dovel_engine::page_filter {

// Even and odd count pages from 1: "even" keeps the 0-based indices 1, 3, 5...
enum class Subset : std::uint8_t { All = 0, Even = 1, Odd = 2 };
// Judged on the displayed size, which includes the page rotation; a square
// page is portrait.
enum class Orientation : std::uint8_t { All = 0, Landscape = 1, Portrait = 2 };

// The indices that name a page of `info` and pass both tests, in the given
// order with repetitions kept.
std::vector<std::size_t> filter_pages(const dovel_render::inspect::DocInfo& info,
                                      std::span<const std::size_t> pages, Subset subset,
                                      Orientation orientation);

}  // namespace dovel_engine::page_filter
