#include "annot/threed.h"

#include <fmt/format.h>

#include "cos/utf8.h"

namespace dovel_annot::threed {

std::expected<ModelFormat, AnnotError> ModelFormat::detect(std::span<const std::uint8_t> b) {
    if (b.size() > 3 && b[0] == 'U' && b[1] == '3' && b[2] == 'D' && b[3] == 0) return ModelFormat(U3d);
    if (b.size() >= 3 && b[0] == 'P' && b[1] == 'R' && b[2] == 'C') return ModelFormat(Prc);
    return std::unexpected(AnnotError(AnnotError::NotA3dModel{}));
}

std::string annotation_label(std::uint64_t position, std::uint64_t page) {
    return fmt::format("annotation {} on page {}", position + 1, page + 1);
}

AnnotError not_3d(std::string_view label) { return AnnotError::invalid(fmt::format("{} is not a 3D annotation", label)); }

AnnotError no_3d_stream(std::string_view label) { return AnnotError::invalid(fmt::format("{} has no 3D stream", label)); }

AnnotError undecodable_3d_stream(std::string_view label, std::string_view cos_message) {
    return AnnotError::invalid(fmt::format("{}'s 3D stream could not be decoded: {}", label, cos_message));
}

AnnotError unknown_3d_format(std::string_view label, const std::optional<std::string>& subtype) {
    const std::string name = subtype ? dovel_cos::utf8::lossy(*subtype) : std::string("none");
    return AnnotError::invalid(fmt::format("{}'s 3D stream is of an unknown format ({})", label, name));
}

}  // namespace dovel_annot::threed
