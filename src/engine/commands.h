// The desktop editor's command table: every command the editor's menus, toolbars, shortcuts
// and command palette offer, with its id, label, icon, shortcut and enablement rule, in the
// fixed table order that listings and the palette use.
//
// Enablement is decided from facts about the current document (`DocumentFacts`), which
// `facts` reads from the live session: permissions, history, fields, comments, redaction
// marks and the page marks added by this program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dovel_engine::document {
using DocId = std::uint64_t;  // as in engine/document.h
}
namespace dovel_engine::session {
class Session;
}

namespace dovel_engine::commands {

// A keyboard shortcut: the key and its modifiers. `primary` is Ctrl (or ⌘ on Apple
// keyboards); `control` is the Control key itself.
struct Shortcut {
    std::string_view key;
    bool primary = false;
    bool shift = false;
    bool control = false;

    // "⌃⇧⌘S" on Apple keyboards, "Ctrl+Shift+S" elsewhere.
    std::string label(bool apple) const;
};

// The enablement rule of a command (the values are fixed: 0 to 22).
enum class Needs : std::uint8_t {
    kHeaderFooterMarks = 0,     // editable, may modify, headers and footers were added
    kWatermarkMarks = 1,        // as above, for watermarks
    kBackgroundMarks = 2,       // as above, for backgrounds
    kPrinterMarks = 3,          // as above, for printer marks
    kAlways = 4,                // with or without a document
    kOpen = 5,                  // a document is open
    kAssemble = 6,              // editable and may assemble pages
    kExtract = 7,               // editable and may extract pages
    kModify = 8,                // editable and may modify contents
    kComment = 9,               // editable and may comment
    kCopy = 10,                 // open; may copy (with an editor) or not encrypted (without)
    kPrint = 11,                // open; may print (with an editor) or not encrypted (without)
    kFillForms = 12,            // editable, may fill in forms, has a form field
    kModifyAnnotated = 13,      // editable, may modify, has an annotation
    kModifyWithFields = 14,     // editable, may modify, has a form field
    kModifyWithRedactions = 15, // editable, may modify, has a redaction mark
    kUnknownMarks = 16,         // a page-mark kind no scan reports: never
    kEditable = 17,             // editable
    kSecuritySummary = 18,      // editable and the document has a security summary
    kRestricted = 19,           // editable and the permissions password would lift a restriction
    kCanUndo = 20,              // editable and the undo stack is not empty
    kCanRedo = 21,              // editable and the redo stack is not empty
    kOpenDocument = 22,         // a document is open
};

// One row of the table.
struct Command {
    std::optional<std::string_view> menu;  // "File", "Edit", "View", "Pages" or "Help"
    std::string_view id;
    std::string_view label;
    std::string_view icon;
    std::optional<Shortcut> shortcut;
    Needs needs;
    bool flag;  // false only for edit.undo and edit.redo
};

// What the enablement rules and the current label need to know of the current document.
// The permission fields are the predicates of the permission set the document was opened
// with (all true for an unencrypted document or one opened with owner rights).
struct DocumentFacts {
    bool has_editor = false;
    bool encrypted = false;
    bool may_modify = false;
    bool may_assemble = false;
    bool may_extract = false;
    bool may_comment = false;
    bool may_copy = false;
    bool may_print = false;
    bool may_fill_forms = false;
    bool has_form_field = false;
    bool has_annotation = false;
    bool has_redaction_mark = false;
    bool header_footer_added = false;
    bool watermark_added = false;
    bool background_added = false;
    bool printer_marks_added = false;
    bool has_security_summary = false;
    bool restricted = false;
    // History labels of the most recent undo and redo entries; none when a stack is empty.
    std::optional<std::string> undo_label;
    std::optional<std::string> redo_label;
};

// The facts of the open document `doc` of the session; none without a document or when
// the id names no open document. The permission predicates are those of the permission set
// the document was opened with; a document without an editor may copy and print unless it
// is encrypted, and nothing else.
std::optional<DocumentFacts> facts(const session::Session& session,
                                   std::optional<document::DocId> doc);

// Number of rows in the table.
inline constexpr std::size_t kCommandCount = 223;

// Every row, in table order.
std::span<const Command> table();

// The row whose id equals `id` byte for byte, or nullptr.
const Command* command(std::string_view id);

// Whether the command is enabled; `doc` is the current document, or nullptr when there is
// none (or the id given names no open document).
bool is_enabled(const Command& cmd, const DocumentFacts* doc);

// The label to show now: "Undo {label}" / "Redo {label}" for edit.undo and edit.redo when the
// document has an editor and a history entry, otherwise the fixed label.
std::string current_label(const Command& cmd, const DocumentFacts* doc);

// The same two answers for the current document of a session (none, or an id that names no
// open document, counts as no document).
bool is_enabled(const Command& cmd, const session::Session& session,
                std::optional<document::DocId> doc);
std::string current_label(const Command& cmd, const session::Session& session,
                          std::optional<document::DocId> doc);

}  // namespace dovel_engine::commands
