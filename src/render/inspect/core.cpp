#include "render/inspect/core.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "cos/document/open.h"
#include "organize/pages.h"

namespace dovel_render::inspect::core {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using model::PageInfo;

constexpr std::array<float, 4> kLetter = {0, 0, 612, 792};
constexpr double kMaxUserUnit = 75000;

std::optional<std::array<float, 4>> box_of(const dovel_cos::document::Document& cos,
                                           const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = cos.resolve(*value);
    const auto* arr = resolved ? resolved->as_array() : nullptr;
    if (!arr || arr->size() != 4) return std::nullopt;
    std::array<float, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = cos.resolve((*arr)[i]);
        auto f = n ? n->as_f64() : std::nullopt;
        if (!f || !std::isfinite(*f)) return std::nullopt;
        v[i] = static_cast<float>(*f);
    }
    return std::array<float, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                std::max(v[1], v[3])};
}

std::uint16_t rotation_of(const dovel_cos::document::Document& cos, const Object* value) {
    if (!value) return 0;
    auto resolved = cos.resolve(*value);
    auto r = resolved ? resolved->as_int() : std::nullopt;
    if (!r || *r % 90 != 0) return 0;
    return static_cast<std::uint16_t>(((*r % 360) + 360) % 360);
}

double user_unit_of(const dovel_cos::document::Document& cos, dovel_cos::object::ObjRef page) {
    auto obj = cos.get(page.num, page.generation);
    const Dict* d = obj ? obj->as_dict() : nullptr;
    const Object* u = d ? d->get("UserUnit") : nullptr;
    auto resolved = u ? cos.resolve(*u) : nullptr;
    auto f = resolved ? resolved->as_f64() : std::nullopt;
    if (!f || !std::isfinite(*f) || *f < 1) return 1;
    return std::min(*f, kMaxUserUnit);
}

PageInfo page_info(const dovel_cos::document::Document& cos, const dovel_organize::PageItem& item,
                   std::size_t index) {
    const Dict& inherited = item.second;
    auto media = box_of(cos, inherited.get("MediaBox")).value_or(kLetter);
    auto crop = box_of(cos, inherited.get("CropBox")).value_or(media);
    std::array<float, 4> box = {std::max(media[0], crop[0]), std::max(media[1], crop[1]),
                                std::min(media[2], crop[2]), std::min(media[3], crop[3])};
    if (box[2] < box[0] || box[3] < box[1]) box = media;
    PageInfo p;
    p.label = fmt::format("{}", index + 1);
    p.box = box;
    p.rotation = rotation_of(cos, inherited.get("Rotate"));
    auto unit = static_cast<float>(user_unit_of(cos, item.first));
    float w = (box[2] - box[0]) * unit, h = (box[3] - box[1]) * unit;
    bool quarter = p.rotation % 180 != 0;
    p.width = quarter ? h : w;
    p.height = quarter ? w : h;
    return p;
}

std::expected<dovel_cos::document::Document, OpenError> open_bytes(
    const Bytes& bytes, const std::optional<std::string>& password) {
    auto empty = std::make_shared<const std::vector<std::uint8_t>>();
    auto doc = dovel_cos::document::Document::open_as(
        bytes ? bytes : empty, dovel_cos::document::Credentials::password(password),
        kInspectDecodeLimit);
    if (!doc) return std::unexpected(open_error_of(doc.error()));
    return std::move(*doc);
}

}  // namespace

OpenError open_error_of(const dovel_cos::CosError& e) {
    if (e.is<dovel_cos::CosError::PasswordRequired>()) return OpenError::password_required();
    if (e.is<dovel_cos::CosError::WrongPassword>()) return OpenError::wrong_password();
    if (e.is<dovel_cos::CosError::UnsupportedSecurity>()) {
        return OpenError::other(fmt::format("encryption not supported: {}", e.message()));
    }
    return OpenError::not_pdf(e.message());
}

DocInfo inspect_document(const dovel_cos::document::Document& cos, std::uint64_t file_size) {
    DocInfo info;
    info.version = cos.version;
    info.file_size = file_size;
    info.encrypted = cos.security != nullptr;
    if (auto pages = dovel_organize::walk(cos)) {
        info.pages.reserve(pages->size());
        for (std::size_t i = 0; i < pages->size(); ++i) {
            info.pages.push_back(page_info(cos, (*pages)[i], i));
        }
    }
    return info;
}

std::expected<DocInfo, OpenError> inspect(const Bytes& bytes,
                                          const std::optional<std::string>& password) {
    auto doc = open_bytes(bytes, password);
    if (!doc) return std::unexpected(doc.error());
    return inspect_document(*doc, bytes ? bytes->size() : 0);
}

std::expected<void, OpenError> check_pages(const Bytes& bytes,
                                           const std::optional<std::string>& password,
                                           std::size_t expected) {
    auto doc = open_bytes(bytes, password);
    if (!doc) return std::unexpected(doc.error());
    auto count = dovel_organize::page_count(*doc);
    if (!count) {
        return std::unexpected(
            OpenError::other(fmt::format("the page tree could not be read: {}", count.error().message())));
    }
    if (*count != expected) {
        return std::unexpected(OpenError::other(
            fmt::format("the edit changed the page count from {} to {}", expected, *count)));
    }
    return {};
}

}  // namespace dovel_render::inspect::core
