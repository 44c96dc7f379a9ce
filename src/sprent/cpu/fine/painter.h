// A painter writes the pixels of one run of tile columns: 16 bytes per column
// (rows top to bottom, premultiplied R, G, B, A), from the centre of the
// run's first pixel on. It lives for one run.
#pragma once

#include <cstdint>
#include <span>

namespace sprent_cpu::fine {

class Painter {
public:
    virtual ~Painter() = default;
    virtual void paint_u8(std::span<std::uint8_t> dest) = 0;
};

}  // namespace sprent_cpu::fine
