// What the edit pipeline, undo and redo do around an edit besides running
// it: which edits delete pages, the notices an applied edit leaves, and
// keeping the document's script and XFA state in step.
#pragma once

#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/edit/run.h"
#include "engine/js.h"

namespace dovel_engine::session::editing {

// Values an icon-handle check visits per synchronisation, in total.
inline constexpr std::uint64_t kIconVisitBudget = 250000;
// Nesting depth at which an icon's object graph counts as changed.
inline constexpr unsigned kIconMaxDepth = 128;

// The prefix of warnings about what an edit took out of an XFA form.
inline constexpr std::string_view kXfaRemoved = "XFA removed: ";

// The line added to the script errors when an XFA run was abandoned.
inline constexpr std::string_view kXfaAbandoned =
    "A script of this form ran too long and was abandoned; the form's scripts are off for this "
    "document (reopen it to run them again)";

// `DeletePages`, or a batch holding one.
bool deletes_pages(const edit::Edit& edit);

// (widget, text) pairs, one list of them per field.
using WidgetTexts = std::vector<std::pair<dovel_cos::object::ObjRef, std::string>>;

// Every pair of the lists, list after list and each in its order, keyed by
// the widget: a later pair for a widget replaces the text of an earlier one.
std::unordered_map<dovel_cos::object::ObjRef, std::string> undrawn_text_map(std::span<const WidgetTexts> lists);

// The notices of an applied edit: undrawable characters new in comments and
// widgets (for scopes that can draw them), in page and annotation order,
// then the backdrops a background removal left off.
std::vector<document::EditNotice> edit_notices(const edit::Edit& edit,
                                               const dovel_cos::document::Document& previous,
                                               const dovel_cos::document::Document& edited);

// Brings the script session in step after an undo or redo: icon handles
// whose objects changed between the two states get a new stamp (all are
// retired when the session asks for it), and the field identities follow
// the document's field list. Never fails.
void sync_script_history(document::Document& doc,
                         const dovel_cos::document::Document& superseded,
                         const dovel_cos::document::Document& current);

// After a refused edit whose runner ran script callbacks: the document's
// script session gets a fresh realm. Nothing without a runner or callbacks.
void discard_edit_callbacks(edit::run::EditCtx& ctx,
                            const dovel_js::session::SharedScriptSession& session);

// Appends an XFA run's output to the document's; an abandoned run drops the
// XFA template and turns the form's scripts off with an error line.
void take_xfa_output(document::Document& doc, const js::JsOutput& output, bool abandoned);

// "XFA removed: " followed by each text.
std::vector<std::string> xfa_removed_lines(const std::vector<std::string>& removals);

}  // namespace dovel_engine::session::editing

namespace dovel_engine::session::icon_changed {

// Pushes the references `object` holds (through arrays, dictionaries and
// stream dictionaries) onto `work`, one visited value at a time from
// `budget`; false when the budget ran out or the depth reached 128.
bool visit(const dovel_cos::object::Object& object, std::vector<dovel_cos::object::ObjRef>& work,
           std::uint64_t& budget, unsigned depth);

}  // namespace dovel_engine::session::icon_changed
