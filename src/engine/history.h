// Editing state of a document whose file the COS layer could read: its
// current COS document, the undo and redo history, the passwords of the last
// save and of the next one, the saved baseline and the caches of the display
// copy.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annot/draw.h"
#include "annot/info.h"
#include "cos/document/document.h"
#include "cos/document/open.h"
#include "cos/document/state.h"
#include "edit/text/blocks.h"
#include "edit/text/lines.h"
#include "engine/error.h"
#include "forms/appearances.h"

namespace dovel_engine::edit {
struct Edit;
}

namespace dovel_cos::writer {
class SaveMemo;
class UpdateMemo;
}

namespace lurra_syntax::pdf {
struct Pdf;
}

namespace lurra_syntax::xref {
struct DictDonor;
}

namespace dovel_render::raster {
class PageRenderer;
}

namespace dovel_engine::layers {
struct LayerStates;
}

namespace dovel_engine::history {

using Bytes = dovel_cos::bytes::Buffer;

// The name of an edit as a person reads it in a menu.
struct Label {
    std::string text;
    std::optional<std::string> value;
    std::string template_;  // a fixed label's template equals its text

    // A fixed label.
    static Label of(std::string_view templ);
    // A label whose value is put into the template's first placeholder.
    static Label with(std::string_view templ, std::string value);
    // The template with this label's value in place of its first "{...}";
    // the template unchanged without a value or a well-formed placeholder.
    std::string said(std::string_view templ) const;

    const std::string& message() const { return text; }
    bool operator==(const Label&) const = default;
};

// How much a refresh rebuilds after a history step.
enum class Scope : std::uint8_t { Full, Info, Annotations, FieldValues, Links, Content };

// The open password and the permissions password a save applies.
struct Keys {
    std::optional<std::string> open;
    std::optional<std::string> permissions;
    bool operator==(const Keys&) const = default;
};

// How much an edit can change, and so how much the refresh after it (or after
// an undo or redo of it) rebuilds. A batch has the scope its members share,
// `Full` when they differ or it is empty.
Scope scope_of(const edit::Edit& edit);

// Whether the edit runs form scripts: filling, resetting, field scripts,
// script changes and calculation orders, and a batch holding one of them.
bool uses_scripts(const edit::Edit& edit);

// The keys an edit leaves behind; none when the current keys stay. A batch
// takes those of its last member that yields keys.
std::optional<Keys> keys_after(const edit::Edit& edit);

struct UndoEntry {
    Label label;
    dovel_cos::document::Document previous;
    Keys keys;
    Scope scope = Scope::Full;
};

// The text blocks of the page last asked for and the text lines they were
// grouped from, behind a mutex of its own that is never held while blocks
// are computed, with the read state of the document they were computed
// from.
using SharedBlocks = std::shared_ptr<const std::vector<dovel_edit::text::blocks::TextBlock>>;
using SharedLines = std::shared_ptr<const std::vector<dovel_edit::text::lines::TextLine>>;
struct TextBlocksCache {
    std::mutex mutex;
    std::optional<std::size_t> page;
    std::optional<dovel_cos::document::state::ReadState> state;
    SharedBlocks blocks;
    SharedLines lines;
};

// The renderer the colour sampling of paragraph edits drew with last, with
// the display bytes it draws: a sampling of the same bytes draws with it
// again, the fonts and glyph outlines of earlier samplings already read.
struct SamplingRenderer {
    std::mutex mutex;
    Bytes bytes;
    std::shared_ptr<dovel_render::raster::PageRenderer> renderer;
};

// A page's text lines with the read state of the document they were read
// from.
struct KeptLines {
    dovel_cos::document::state::ReadState state;
    SharedLines lines;
};

// Undo steps kept; the oldest is dropped when an edit would make one more.
inline constexpr std::size_t kMaxUndo = 100;

struct Editor {
    explicit Editor(dovel_cos::document::Document cos, Bytes saved_bytes, Keys keys);

    dovel_cos::document::Document cos;
    std::deque<UndoEntry> undo;  // oldest first
    std::vector<UndoEntry> redo;  // most recently undone last
    Keys saved_keys;
    Keys pending_keys;
    Bytes saved_bytes;
    dovel_annot::draw::AppearanceCache annotation_cache;
    dovel_annot::info::SummaryCache comment_records;
    dovel_forms::appearances::FieldAppearanceCache field_cache;
    std::optional<dovel_cos::document::state::ReadState> read_state;
    std::unique_ptr<TextBlocksCache> text_blocks_cache = std::make_unique<TextBlocksCache>();
    std::unique_ptr<SamplingRenderer> sampling_renderer = std::make_unique<SamplingRenderer>();
    // What the last full writes of the edited bytes read and wrote, for the
    // next one (a document whose saves are always full).
    std::shared_ptr<dovel_cos::writer::SaveMemo> save_memo;
    // What the last display copy's update wrote for each object, for the
    // next one.
    std::shared_ptr<dovel_cos::writer::UpdateMemo> display_memo;
    // The fonts the page reads of this document made, for later reads
    // while what each consulted is unchanged.
    std::shared_ptr<dovel_edit::text::interp::FontMemo> font_memo;
    // The renderer's opening of the file bytes `cos` was opened from, made
    // by a refresh that found no change (without a password): a refresh
    // that comes back to them (an undo to the opened state) uses it again.
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened_file;
    // The page dictionaries of the renderer's last opening of edited bytes
    // that a refresh wrote: the next refresh's reopen takes those an edit
    // left as they were instead of reading them again.
    std::shared_ptr<const lurra_syntax::xref::DictDonor> written_pages;
    // The renderer's opening of the bytes a save's check last read back
    // (without a password): the refresh after that save reads the summary
    // of the same bytes from it instead of opening them again, and lets it
    // go; any other refresh drops it.
    mutable std::shared_ptr<const lurra_syntax::pdf::Pdf> checked_save;
    // The layer states last handed to the renderer: the print usage of the
    // default layer configuration with what its reading consulted, and the
    // display choices made from the layer list.
    std::shared_ptr<layers::LayerStates> layer_states;
    bool changed_since_save = false;

    // The paragraphs of a 0-based page: the cached list while it was computed
    // from the document as it is now, else computed afresh and kept.
    std::expected<SharedBlocks, error::EditError> text_blocks(std::size_t page) const;
    // The text lines the kept blocks of the 0-based page were grouped from,
    // with the state they were read from (which may be older than the
    // document now); none when the kept blocks are another page's.
    std::optional<KeptLines> kept_lines(std::size_t page) const;
};

}  // namespace dovel_engine::history
