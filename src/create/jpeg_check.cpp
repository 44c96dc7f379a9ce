// The JPEG reader's data check: a file is kept as it is only when its data
// hold the image its header declares.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <limits>
#include <memory>

#include "create/embed.h"
#include "create/jpeg_errors.h"

namespace dovel_create::embed_detail {
namespace {

struct Checked {
    jpeg_errors::JpegError err;
    jpeg_decompress_struct c{};
    bool made = false;
    ~Checked() {
        if (made) jpeg_destroy_decompress(&c);
    }
};

// Counts libjpeg's warnings that the data ended before the image did: the
// file itself, or the scan at a marker.
void note_warning(j_common_ptr c, int level) {
    if (level < 0 && (c->err->msg_code == JWRN_JPEG_EOF || c->err->msg_code == JWRN_HIT_MARKER))
        ++c->err->num_warnings;
}

// Decodes every scan at an eighth of the size (the entropy-coded data are
// read whole all the same) into one row at a time. False on an error or
// when the data end early.
bool decodes_whole(Checked& k, std::span<const std::uint8_t> data, JSAMPLE* row) {
    if (setjmp(k.err.jump)) return false;
    jpeg_mem_src(&k.c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&k.c, TRUE);
    k.c.scale_num = 1;
    k.c.scale_denom = 8;
    k.c.buffered_image = FALSE;
    jpeg_start_decompress(&k.c);
    if (static_cast<std::size_t>(k.c.output_width) * k.c.output_components > kJpegCheckRow) return false;
    JSAMPROW rows[1] = {row};
    while (k.c.output_scanline < k.c.output_height) {
        if (jpeg_read_scanlines(&k.c, rows, 1) != 1) return false;
    }
    jpeg_finish_decompress(&k.c);
    return k.err.pub.num_warnings == 0;
}

}  // namespace

std::optional<std::string> jpeg_data_refusal(std::span<const std::uint8_t> data, std::uint32_t width,
                                             std::uint32_t height, int components) {
    const std::uint64_t samples = std::uint64_t{width} * height * static_cast<std::uint64_t>(components);
    const std::uint64_t bound = data.size() > (std::numeric_limits<std::uint64_t>::max() - kJpegRatioAllowance) / kJpegRatio
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : data.size() * kJpegRatio + kJpegRatioAllowance;
    if (samples > bound) return std::string("image too large");
    if (data.size() > std::numeric_limits<unsigned long>::max()) return std::string("image too large");
    auto k = std::make_unique<Checked>();
    k->c.err = jpeg_errors::install(k->err);
    k->err.pub.emit_message = note_warning;
    jpeg_create_decompress(&k->c);
    k->made = true;
    auto row = try_buffer(kJpegCheckRow);
    if (!row) return std::string(kNoMemory);
    if (!decodes_whole(*k, data, row->data())) return std::string("Read Error: file truncated");
    return std::nullopt;
}

}  // namespace dovel_create::embed_detail
