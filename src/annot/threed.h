// 3D models: telling U3D from PRC by their first bytes, adding a model to a
// page as a 3D annotation (its compressed 3D stream, an appearance showing a
// poster or a labelled frame, the version and extension the format needs),
// and the messages of the reader of 3D annotations.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "annot/error.h"
#include "annot/types.h"
#include "cos/document/document.h"

namespace dovel_annot::threed {

// Bytes a 3D annotation's stream may decode to.
inline constexpr std::uint64_t kMaxModelStream = 268'435'456;
// Bytes of the largest model file that is added.
inline constexpr std::uint64_t kMaxModel = 268'435'456;
// Rectangle coordinates at or beyond this magnitude are unusable.
inline constexpr double kMaxModelCoordinate = 10'000'000;
// Text of the frame drawn when a model has no poster.
inline constexpr std::string_view kFrameLabel = "3D model";
// Largest label size of the frame, and the size below which it is left out.
inline constexpr double kMaxFrameLabelSize = 14;
inline constexpr double kMinFrameLabelSize = 2;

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

// When a viewer activates the model: explicitly, as the page opens, as the
// page becomes visible (written /XA, /PO, /PV).
enum class Activation : std::uint8_t { Click, PageOpen, PageVisible };
std::string_view activation_name(Activation a);

// The picture shown until the model is activated: an XObject of the
// document placed in `rect` (inside the model's rectangle).
struct ModelPoster {
    dovel_cos::object::ObjRef picture{};
    std::array<double, 2> natural_size{};  // a form's size; unused for an image
    std::array<double, 4> rect{};
    bool is_image = false;
};

struct NewModel {
    std::array<double, 4> rect{};  // two opposite corners, user space
    std::span<const std::uint8_t> data;
    std::string contents;
    std::uint64_t page = 0;
    std::optional<ModelPoster> poster;
    Activation activation = Activation::Click;
};

// The format of a model file, refusing one above kMaxModel bytes first.
std::expected<ModelFormat, AnnotError> check_model(std::span<const std::uint8_t> bytes);

// Adds the model to its page as a 3D annotation; its 0-based position in
// the page's /Annots. The first refusal leaves the remaining steps undone.
std::expected<std::uint64_t, AnnotError> add_3d_model(dovel_cos::document::Document& doc, const NewModel& model,
                                                      const types::Meta& meta);

// Whether the document's version (its header's, else the catalog's
// /Version) is at least `want`, compared byte by byte.
bool at_least(const dovel_cos::document::Document& doc, std::string_view want);

// Declares Adobe's extension level 1 over 1.7 in the catalog's /Extensions,
// unless a positive level is there already or the entries are unusable.
std::expected<void, AnnotError> declare_prc_extension(dovel_cos::document::Document& doc);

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
