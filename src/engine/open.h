// Preparing a document state from file bytes, without touching the session.
//
// Not built yet: XFA layout and data, opening scripts, page-tree recovery by
// an in-memory rewrite, and display copies with drawn appearances. Documents
// open with no XFA form, no fields, scripts off, display bytes equal to the
// file bytes and a render pool that starts no threads; the inspection model
// is the stand-in of the inspection entry.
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
// A parse that faulted is held as its read-only reason.
using Parsed = std::expected<dovel_cos::document::Document, dovel_cos::CosError>;

// Bytes of output one stream may decode to while a document is open.
inline constexpr std::uint64_t kOpenDecodeLimit = 1073741824;

// The read-only reason of a document whose COS parse faulted.
inline constexpr const char* kStructureUnreadable =
    "the document structure could not be read for editing";

// Parses the bytes with the COS layer (a fault becomes the read-only reason
// "the document structure could not be read for editing"), inspects them and
// builds the document state. Only the inspection can fail the open.
std::expected<document::Document, dovel_render::OpenError> prepare_open_unguarded(
    const OpenContext& ctx, std::string name, std::optional<std::string> path,
    document::Bytes bytes, std::optional<std::string> password);

// The document state from bytes and their COS parse outcome. A COS failure
// makes the document read-only with the error's text as the reason.
std::expected<document::Document, dovel_render::OpenError> prepare(
    const OpenContext& ctx, std::string name, std::optional<std::string> path,
    document::Bytes bytes, std::optional<std::string> password, Parsed parsed);

}  // namespace dovel_engine::open
