// The engine's object clipboard: a copied selection of page objects kept
// with a snapshot of its source document (sharing its file bytes), so that
// it stays pastable after that document changes or closes; the paste
// counts that place each paste; the execution of a paste into any document
// (the copied resources imported with everything they reference when the
// target is another document); and deleting a selection in an order that
// keeps the remaining indices valid.
//
// Pages are 0-based; offsets are user-space vectors of the target page.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cos/document/document.h"
#include "edit/objects/clipboard.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/edit/run.h"
#include "engine/error.h"

namespace dovel_engine::object_clip {

using document::DocId;
using edit::ObjectTarget;
using Point = std::array<double, 2>;

// Objects and stored bytes one paste may bring into another document.
inline constexpr std::uint64_t kMaxImportObjects = 20000;
inline constexpr std::uint64_t kMaxImportBytes = 268435456;
// The step of repeated pastes, in displayed points.
inline constexpr double kPasteStep = 18;

inline constexpr const char* kPageGone = "the page no longer exists";
inline constexpr const char* kBadOffset = "the move must be finite and non-zero";
inline constexpr const char* kNotPasted = "the copied objects can't be pasted: {}";
inline constexpr const char* kResourcesNotCopied = "the copied objects' resources could not be copied";
inline constexpr const char* kParagraphGone = "a selected paragraph no longer exists; select the objects again";

// One copied selection.
struct ObjectClip {
    dovel_edit::clipboard::CopiedObjects copied;
    dovel_cos::document::Document source;
    DocId doc = 0;
    std::uint64_t page = 0;
};

// The copied objects' texts.
std::string text(const ObjectClip& clip);

// Copies the selection of a session document's page.
std::expected<std::shared_ptr<const ObjectClip>, error::EditError> copy_objects(const document::Document& doc,
                                                                                std::uint64_t page,
                                                                                std::span<const ObjectTarget> targets);

// The offset of paste number n onto the page: 18·n points right and down on
// the displayed page, or the move that centres the area on the page box
// when the moved area would miss the page.
std::expected<Point, std::string> object_paste_offset(const document::Document& doc, std::uint64_t page,
                                                      const dovel_edit::clipboard::CopiedObjects& copied,
                                                      std::uint32_t n);

// A displayed move (right, down) as a user-space vector of the page.
std::expected<Point, std::string> object_move_offset(const document::Document& doc, std::uint64_t page, double dx,
                                                     double dy);

// What the automation object keeps between a copy and its pastes.
class ObjectClipboard {
public:
    explicit ObjectClipboard(std::shared_ptr<const ObjectClip> clip) : clip_(std::move(clip)) {}

    // The paste edit for the page; the paste is counted when built.
    std::expected<edit::Edit, std::string> paste(const document::Document& doc, std::uint64_t page);

    const ObjectClip& clip() const { return *clip_; }
    const std::vector<std::tuple<DocId, std::uint64_t, std::uint32_t>>& pastes() const { return pastes_; }

private:
    std::vector<std::tuple<DocId, std::uint64_t, std::uint32_t>> pastes_;
    std::shared_ptr<const ObjectClip> clip_;
};

// The edit deleting the targets: none for no target, the single-object edit
// of its kind for one, `DeleteObjects` for several.
std::optional<edit::Edit> delete_objects(std::uint64_t page, std::vector<ObjectTarget> targets);

// Runs a `PasteObjects` on the dispatcher's document.
std::expected<void, error::EditError> paste(dovel_cos::document::Document& doc, std::uint64_t page,
                                            const ObjectClip& clip, const Point& offset);

// Runs a `DeleteObjects` on the dispatcher's document.
std::expected<void, error::EditError> delete_(dovel_cos::document::Document& doc, std::uint64_t page,
                                              std::span<const ObjectTarget> targets, edit::run::EditCtx& ctx);

}  // namespace dovel_engine::object_clip
