// Preparing a document state from file bytes and their COS parse, without
// touching the session.
//
// Not built yet: the COS opener and the renderer's reader. Until they exist
// the caller hands in the parse outcome, and the inspection model is built
// from the COS page tree: pages with their boxes, displayed sizes and
// rotations, labels 1, 2, 3..., the version, the file size and whether the
// file is encrypted. Documents open with no XFA form, no fields, scripts
// off, display bytes equal to the file bytes and a render pool that starts
// no threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "cos/error.h"
#include "engine/document.h"
#include "render/inspect.h"
#include "render/open_error.h"
#include "sign/pdf/types.h"
#include "sign/status_layers.h"

namespace dovel_engine::open {

// What preparing a document reads instead of the session.
struct OpenContext {
    std::optional<std::uint64_t> time;  // seconds since 1970; absent before 1970
    std::shared_ptr<const dovel_sign::pdf::types::TrustStore> trust_store;
    std::shared_ptr<const dovel_sign::status_layers::StatusCaptions> status_captions;
    std::uint32_t script_time_scale = 1;
    bool javascript_off = false;
    bool field_highlighting = false;
};

// The outcome of the COS parse of the bytes.
using Parsed = std::expected<dovel_cos::document::Document, dovel_cos::CosError>;

// The inspection model of a parsed document: its page tree's pages.
dovel_render::inspect::DocInfo inspect_parsed(const dovel_cos::document::Document& cos,
                                              std::uint64_t file_size);

// A complete document state without an id. A COS failure makes the document
// read-only with the error's text as the reason.
std::expected<document::Document, dovel_render::OpenError> prepare(
    const OpenContext& ctx, std::string name, std::optional<std::string> path,
    document::Bytes bytes, std::optional<std::string> password, Parsed parsed);

}  // namespace dovel_engine::open
