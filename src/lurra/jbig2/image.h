// One JBIG2 image: its segments in number order with the page size, the
// segment dispatcher that decodes them onto the page, and the delivery of
// the page's rows to a pixel sink.
//
// Naming: the sink is the fax codec's `PixelSink`; its `run` of n pixels of
// one colour and `row_end` stand for single pixels, byte runs and row ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "filters/fax/fax_codec.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/segment.h"

namespace lurra_jbig2 {

using PixelSink = dovel_filters::ccitt::PixelSink;

class Image {
  public:
    // The segments of the globals, then of the data; the bytes must outlive
    // the image.
    static Result<Image> new_embedded(Bytes data, std::optional<Bytes> globals);

    // Decodes the page within the budget and writes every row to the sink;
    // on failure nothing is written.
    Status decode_within(PixelSink& sink, std::uint64_t& budget) const;

    // The up-front charge, the decode under at most 2^30 units of the
    // budget, and the budget's give-back; the page is left in `context`.
    Status decode_page_within(DecoderContext& context, std::uint64_t& budget) const;

    std::span<const Segment> segments() const { return segments_; }
    bool has_stripes() const { return has_stripes_; }
    std::uint32_t stripe_end() const { return stripe_end_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // (width + 4) × height + the number of segments, saturating.
    std::uint64_t decode_charge() const;

  private:
    std::vector<Segment> segments_;
    bool has_stripes_ = false;
    std::uint32_t stripe_end_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// Decodes the sorted segments onto the context's page, from the page set-up
// to the first end of page or file.
Status decode_segments(std::span<const Segment> segments, bool has_stripes,
                       std::uint32_t stripe_end, DecoderContext& context, std::uint64_t& budget);

// Writes the page's rows to the sink, top to bottom, as runs of one colour.
void deliver_rows(const Bitmap& page, PixelSink& sink);

}  // namespace lurra_jbig2
