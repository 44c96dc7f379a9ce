// 3D models: telling U3D from PRC by their first bytes, and the messages of
// the reader of 3D annotations.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "annot/error.h"

namespace dovel_annot::threed {

// Bytes a 3D annotation's stream may decode to.
inline constexpr std::uint64_t kMaxModelStream = 268'435'456;

class ModelFormat {
public:
    enum Value : std::uint8_t { U3d, Prc };
    constexpr ModelFormat(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // U3D: more than three bytes starting "U3D" and a zero byte; PRC: at
    // least three bytes starting "PRC"; anything else is not a 3D model.
    static std::expected<ModelFormat, AnnotError> detect(std::span<const std::uint8_t> bytes);

private:
    Value v_;
};

// The reader's name of an annotation: "annotation {} on page {}", both
// counted from 1.
std::string annotation_label(std::uint64_t position, std::uint64_t page);
// The reader's refusals, each naming the annotation by its label.
AnnotError not_3d(std::string_view label);
AnnotError no_3d_stream(std::string_view label);
AnnotError undecodable_3d_stream(std::string_view label, std::string_view cos_message);
// The stream's /Subtype name as UTF-8 (invalid bytes replaced), "none" without one.
AnnotError unknown_3d_format(std::string_view label, const std::optional<std::string>& subtype);
// Adding a model whose poster picture has no size.
inline constexpr std::string_view kPosterWithoutSize = "the poster picture has no size";

}  // namespace dovel_annot::threed
