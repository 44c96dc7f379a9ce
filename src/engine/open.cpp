#include "engine/open.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "engine/doc_state.h"
#include "forms/fields.h"
#include "organize/pages.h"
#include "sign/pdf/listing.h"

namespace dovel_engine::open {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_render::inspect::DocInfo;
using dovel_render::inspect::model::PageInfo;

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

PageInfo page_info(const dovel_cos::document::Document& cos,
                   const dovel_organize::PageItem& item, std::size_t index) {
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

history::Keys keys_of(const std::optional<std::string>& render_password,
                      const std::optional<std::string>& password) {
    return history::Keys{render_password, password};
}

}  // namespace

DocInfo inspect_parsed(const dovel_cos::document::Document& cos, std::uint64_t file_size) {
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

std::expected<document::Document, dovel_render::OpenError> prepare(
    const OpenContext& ctx, std::string name, std::optional<std::string> path,
    document::Bytes bytes, std::optional<std::string> password, Parsed parsed) {
    document::Document doc;
    std::uint64_t size = bytes ? bytes->size() : 0;
    doc.info = parsed ? inspect_parsed(*parsed, size) : DocInfo{};
    if (!parsed) doc.info.file_size = size;
    doc.name = std::move(name);
    doc.path = std::move(path);
    doc.render_password = password;
    if (password) doc.render_config.password = std::make_shared<const std::string>(*password);
    doc.file_bytes = bytes;
    doc.display_bytes = bytes;
    doc.trust_store = ctx.trust_store;
    doc.status_captions = ctx.status_captions;
    doc.digest_cache = std::make_shared<dovel_sign::pdf::listing::DigestCache>();
    doc.script_session = dovel_js::session::fresh();
    std::vector<dovel_sign::pdf::SignatureInfo> signatures;
    std::vector<dovel_forms::Field> fields;
    if (parsed) {
        static const dovel_sign::pdf::types::TrustStore kNoTrust;
        signatures = dovel_sign::pdf::listing::list_cached(
            *parsed, bytes, ctx.trust_store ? *ctx.trust_store : kNoTrust,
            *doc.digest_cache);
        document::fill_info(doc.info, *parsed);
        fields = dovel_forms::enumerate(*parsed).fields;
        doc.editor.emplace(std::move(*parsed), bytes, keys_of(doc.render_password, password));
    } else {
        doc.read_only_reason = parsed.error().message();
    }
    doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(
        std::move(signatures));
    doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>(std::move(fields));
    auto display = doc.render_config;
    display.system_fonts = true;
    doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
        doc.display_bytes, doc_state::render_threads(), std::move(display),
        dovel_render::raster::pool::RenderPool::Mode::Working);
    return doc;
}

}  // namespace dovel_engine::open
