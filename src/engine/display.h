// Which bytes the page renderer reads, and with which password.
//
// The display bytes of an open document are its file bytes, or the file bytes
// plus an in-memory update that draws what the file lacks: the appearances of
// comments and fields without one, and the status layers of signed
// signatures (each verdict's icon and caption in the layered appearances of
// its widgets, sign/status_layers.h). When nothing is drawn the display bytes
// are the file-bytes buffer itself. The session's document and saved files
// never carry the status layers.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/file_id.h"
#include "engine/document.h"
#include "engine/history.h"
#include "sign/pdf.h"
#include "sign/status_layers.h"

namespace dovel_render::raster {
struct PageAnnotations;
}

namespace dovel_engine::display {

using document::Bytes;
using Signatures = std::vector<dovel_sign::pdf::SignatureInfo>;

// The options of in-memory writes of display copies: no modification date.
dovel_cos::writer::WriteOptions display_copy_options();
// The session's in-memory update of an edited document, which only its
// views read (display_copy_options, through `memo`): written without the
// fresh second identifier a stored save of a redacted or sanitised document
// gets (a hash of every byte written), which the save makes itself.
std::expected<std::vector<std::uint8_t>, dovel_cos::CosError> edited_update(
    const dovel_cos::document::Document& cos, std::shared_ptr<dovel_cos::writer::SaveMemo> memo);

// The display bytes for a document's file bytes; clears every verdict mark
// first (the drawing sets the marks of the layers it draws).
Bytes display_bytes(history::Editor* editor, const Bytes& file_bytes, Signatures& signatures,
                    const dovel_sign::status_layers::StatusCaptions& captions);

// `copy` written as an update of `cos`'s file; when that fails, the verdict
// marks are cleared, the repair note "the display copy could not be written,
// so pages show the file as stored ({})" is added once to `cos`, and the
// file bytes are given. With `memo`, the update is written through it (the
// same bytes).
Bytes write_display_copy(dovel_cos::document::Document& cos, const Bytes& file_bytes,
                         const dovel_cos::document::Document& copy, Signatures& signatures,
                         dovel_cos::writer::UpdateMemo* memo = nullptr);

// Copies the verdict marks of an unchanged signature list to the new one;
// false (nothing carried) when the lists differ in length, or any pair in
// field name, signed revision or verdict.
bool carry_verdict_marks(const Signatures& previous, Signatures& next);

// Display bytes of a file outside any session; never fails. Without
// `draw_verdicts` the signatures' status layers are not drawn: the copy
// text is read from holds what the file and its generated appearances draw.
// With `page` (0-based) the copy is for showing that page alone: fields of
// the pages after it may be left undrawn. `read`, pages 0 to `page` as the
// renderer's reading of `bytes` finds them, lets that hold also for a file
// that needed repairs, where they are the pages the document's own reading
// finds, with the same annotations.
Bytes display_bytes_for(const Bytes& bytes, const std::optional<std::string>& password, bool draw_verdicts = true,
                        std::optional<std::size_t> page = std::nullopt,
                        const std::vector<dovel_render::raster::PageAnnotations>* read = nullptr);

// The password in the form the renderer accepts: the form the COS layer's
// handler accepted when it opens with it, else the password unchanged.
std::optional<std::string> render_password_for(const Bytes& bytes,
                                               const std::optional<std::string>& password);

}  // namespace dovel_engine::display
