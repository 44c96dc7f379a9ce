// Where every selected page goes on the printed sheets: one page (or an
// area of one) a sheet, N pages a sheet, saddle-stitch booklets, posters of
// tiles. Lengths are points, the origin at the lower-left corner, y up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "print/error.h"
#include "print/settings.h"

namespace dovel_print::sheets {

using error::PrintError;
using settings::Rect;

// Margin on each side of a sheet.
inline constexpr double kMargin = 18;
// Gap between N-up cells.
inline constexpr double kGap = 6;
// Length of an N-up cut mark, and of a poster's.
inline constexpr double kCellMark = 8;
inline constexpr double kTileMark = 14;
// Smallest paper side.
inline constexpr double kMinPaper = 72;
// Most tiles one poster page may need.
inline constexpr std::uint64_t kMaxTiles = 1024;
// Most sheets a plan may hold: the larger of this and the page count (no
// selection may name more pages than that either).
inline constexpr std::uint64_t kMinSheetCap = 100'000;

struct PlacedPage {
    Rect clip;                      // in displayed-page space
    std::array<double, 6> matrix;   // a b c d e f: page to sheet
    std::size_t page = 0;           // 0-based
};

// A sheet's run of entries inside storage the whole plan shares: a plan of
// 100,000 pages is three blocks, not three lists a sheet, and is released
// with the last sheet that holds a part of it.
template <class T>
class Run {
public:
    Run() = default;
    Run(std::shared_ptr<const T> first, std::size_t size) : first_(std::move(first)), size_(size) {}

    const T* begin() const { return first_.get(); }
    const T* end() const { return first_.get() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return first_.get()[i]; }
    const T& front() const { return first_.get()[0]; }
    const T& back() const { return first_.get()[size_ - 1]; }
    std::span<const T> span() const { return {begin(), size_}; }

private:
    std::shared_ptr<const T> first_;
    std::size_t size_ = 0;
};

struct Sheet {
    Run<PlacedPage> placements;  // in drawing order
    Run<Rect> borders;           // rectangles to stroke
    Run<Rect> marks;             // segments to stroke
    double width = 0, height = 0;
};

struct Size {
    double width = 0, height = 0;
};

// The sheet plan for pages of these displayed sizes (crop box with rotation
// and user unit applied), one per page of the document.
std::expected<std::vector<Sheet>, PrintError> layout(const std::vector<Size>& sizes,
                                                     const settings::Settings& settings);

}  // namespace dovel_print::sheets
