#include "engine/open.h"

#include <fmt/format.h>

#include "cos/document/open.h"
#include "engine/doc_state.h"
#include "forms/fields.h"
#include "render/inspect/core.h"
#include "sign/pdf/listing.h"

namespace dovel_engine::open {

namespace {

using dovel_render::OpenError;
using dovel_render::inspect::DocInfo;
namespace core = dovel_render::inspect::core;

// The summary: from the parsed document when there is one, else from the
// bytes (which fails the open with the reason the file can't be read).
std::expected<DocInfo, OpenError> inspection(const Parsed& parsed, const document::Bytes& bytes,
                                             const std::optional<std::string>& password) {
    if (parsed) return core::inspect_document(*parsed, bytes ? bytes->size() : 0);
    return core::inspect(bytes, password);
}

void list_signatures(document::Document& doc, const dovel_cos::document::Document& cos,
                     const OpenContext& ctx) {
    static const dovel_sign::pdf::types::TrustStore kNoTrust;
    doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(
        dovel_sign::pdf::listing::list_cached(cos, doc.file_bytes,
                                              ctx.trust_store ? *ctx.trust_store : kNoTrust,
                                              *doc.digest_cache));
}

document::Document fresh_state(const OpenContext& ctx, std::string name,
                               std::optional<std::string> path, document::Bytes bytes,
                               std::optional<std::string> password) {
    document::Document doc;
    doc.name = std::move(name);
    doc.path = std::move(path);
    doc.render_password = std::move(password);
    if (doc.render_password) {
        doc.render_config.password = std::make_shared<const std::string>(*doc.render_password);
    }
    doc.file_bytes = bytes;
    doc.display_bytes = std::move(bytes);
    doc.trust_store = ctx.trust_store;
    doc.status_captions = ctx.status_captions;
    doc.digest_cache = std::make_shared<dovel_sign::pdf::listing::DigestCache>();
    doc.script_session = dovel_js::session::fresh();
    doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>();
    doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>();
    return doc;
}

void start_render_pool(document::Document& doc) {
    auto display = doc.render_config;
    display.system_fonts = true;
    doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
        doc.display_bytes, doc_state::render_threads(), std::move(display),
        dovel_render::raster::pool::RenderPool::Mode::Working);
}

}  // namespace

std::expected<document::Document, OpenError> prepare(const OpenContext& ctx, std::string name,
                                                     std::optional<std::string> path,
                                                     document::Bytes bytes,
                                                     std::optional<std::string> password,
                                                     Parsed parsed) {
    auto info = inspection(parsed, bytes, password);
    if (!info) return std::unexpected(info.error());
    auto doc = fresh_state(ctx, std::move(name), std::move(path), bytes, password);
    doc.info = std::move(*info);
    if (parsed) {
        list_signatures(doc, *parsed, ctx);
        document::fill_info(doc.info, *parsed);
        doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>(
            dovel_forms::enumerate(*parsed).fields);
        history::Keys keys{doc.render_password, password};
        doc.editor.emplace(std::move(*parsed), bytes, std::move(keys));
        doc.editor->read_state = doc.editor->cos.read_state();
    } else {
        doc.read_only_reason = parsed.error().message();
    }
    start_render_pool(doc);
    return doc;
}

std::expected<document::Document, OpenError> prepare_open_unguarded(
    const OpenContext& ctx, std::string name, std::optional<std::string> path,
    document::Bytes bytes, std::optional<std::string> password) {
    auto parsed = doc_state::guard([&] {
        return dovel_cos::document::Document::open_as(
            bytes, dovel_cos::document::Credentials::password(password), kOpenDecodeLimit);
    });
    if (parsed) {
        return prepare(ctx, std::move(name), std::move(path), std::move(bytes),
                       std::move(password), std::move(*parsed));
    }
    // The parse faulted: inspect the bytes on their own and open read-only.
    auto info = core::inspect(bytes, password);
    if (!info) return std::unexpected(info.error());
    auto doc = fresh_state(ctx, std::move(name), std::move(path), std::move(bytes),
                           std::move(password));
    doc.info = std::move(*info);
    doc.read_only_reason = kStructureUnreadable;
    start_render_pool(doc);
    return doc;
}

}  // namespace dovel_engine::open
