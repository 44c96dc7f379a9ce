/*
 * Joins the tool rows of nine families into one catalogue and serves it in the fixed order of
 * kOrder. Rows are matched to kOrder by name, and make() turns a row into a ToolDef, building its
 * JSON schema on the way. There are two ways in: the whole table, built through tools() and
 * searched by find(), and entry_named(), which builds and keeps one entry at a time. Both caches
 * are function-local statics filled on first use, so the pointers handed out stay valid. A name in
 * kOrder without a row aborts the process in either path.
 */
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "automation/tools/rows.h"
#include "automation/tools/tools.h"

namespace dovel_automation::tools {
namespace {

using detail::Flag;
using detail::Row;

// The table order: every listing returns the tools in this order.
constexpr std::array<std::string_view, kToolCount> kOrder = {
    // 0-9
    "doc_bates_multi", "doc_batch", "doc_fix_hairlines", "attachment_add", "attachment_delete",
    "doc_convert_colours", "attachment_edit", "doc_open", "doc_list", "doc_info",
    // 10-19
    "doc_close", "doc_save", "doc_set_info", "page_render", "model_render", "object_list",
    "object_move", "object_copy", "object_paste", "text_word_count",
    // 20-29
    "text_extract", "text_find", "text_replace", "page_rotate", "page_enhance_camera",
    "page_enhance_scan", "page_delete", "page_move", "page_reverse", "page_insert_blank",
    // 30-39
    "page_insert_file", "page_extract", "doc_combine", "doc_create_multiple", "doc_split",
    "bookmark_list", "bookmark_add", "bookmark_export", "bookmark_import", "bookmark_copy",
    // 40-49
    "bookmark_rename", "bookmark_delete", "bookmark_move", "bookmark_set_page",
    "bookmark_set_style", "bookmark_from_structure", "text_styles", "bookmark_from_text_styles",
    "page_number", "form_fields",
    // 50-59
    "form_fill", "form_focus", "form_reset", "form_add_field", "form_add_field_table",
    "stamp_custom", "model_add", "form_set_image", "form_set_props", "form_tab_order",
    // 60-69
    "form_calculation_order", "doc_export_data", "doc_import_data", "form_delete_field",
    "redact_mark", "redact_apply", "redact_clear", "doc_hidden_info", "doc_remove_hidden",
    "doc_audit_redactions",
    // 70-79
    "printers", "printer_options", "printer_papers", "doc_print", "content_list",
    "page_add_text", "page_add_image", "content_update", "content_copy", "content_delete",
    // 80-89
    "link_list", "link_open", "link_add", "link_edit", "link_delete", "links_from_urls",
    "links_remove", "measure_distance", "measure_perimeter", "measure_area",
    // 90-99
    "measure_info", "measure_list", "measure_scale", "measure_snap", "measure_export",
    "comment_list", "comment_add", "comment_reply", "comment_set_status", "sign_list",
    // 100-109
    "sign_id_create", "sign_windows_ids", "sign_keychain_ids", "sign_document", "sign_trust",
    "comment_mark", "comment_lock", "layer_set", "comments_hide", "view_reading_colors",
    // 110-119
    "comments_summarize", "comment_edit", "comment_image_preview", "comment_delete",
    "comment_popup", "comments_copy", "comments_paste", "doc_protect", "doc_unprotect",
    "page_replace",
    // 120-129
    "page_duplicate", "page_transition_set", "page_set_box", "doc_header_footer",
    "doc_watermark", "doc_background", "doc_printer_marks", "doc_backdrops",
    "doc_remove_marks", "doc_export_images",
    // 130-139
    "accessibility_autotag_preview", "accessibility_autotag_apply",
    "accessibility_autotag_form_fields", "accessibility_check", "accessibility_find_untagged",
    "accessibility_report", "accessibility_review_record", "accessibility_review_save",
    "accessibility_review_load", "accessibility_review_html",
    // 140-149
    "accessibility_fix", "accessibility_figures", "accessibility_set_alt", "accessibility_tags",
    "accessibility_tag_content", "accessibility_set_tag_property",
    "accessibility_mark_tag_artifact", "accessibility_layout_table_to_blocks",
    "accessibility_move_tag", "form_merge_data",
    // 150-159
    "js_run", "js_event", "js_document_scripts", "js_set_document_script", "form_set_script",
    "doc_export_office", "pdfa_verify", "print_readiness", "pdfa_convert",
    "standards_remove_id",
    // 160-169
    "action_list", "action_run", "doc_compare", "doc_compare_report", "doc_compare_mark",
    "form_detect_fields", "form_actions", "form_set_actions", "js_enabled", "ocr_recognize",
    // 170-179
    "ocr_words", "ocr_review_apply", "ocr_dictionary", "ocr_recognize_files", "ocr_status",
    "doc_export_all_images", "doc_export_text", "fill_sign_add", "fill_sign_date_format",
    "doc_create",
    // 180-189
    "doc_reduce", "doc_initial_view", "doc_audit_space", "text_lines", "image_hit",
    "page_images", "image_edit", "image_save", "text_font_files", "text_font_import",
    // 190-199
    "text_fonts", "text_prepare", "text_paragraphs", "text_edit_layout", "text_edit",
    "text_script", "doc_revisions", "doc_open_revision", "doc_optimize", "doc_flatten",
    // 200-207
    "xfa_to_static", "edit_undo", "edit_redo", "command_list", "command_run", "command_batch",
    "doc_inspect", "render_preview",
};

// The rows of every family, in family order.
std::array<std::span<const Row>, 9> families() {
    // This order decides which row wins if two families carry the same name: both lookups below
    // take the first one met, so they agree with each other.
    return {detail::session_rows(),   detail::production_rows(), detail::page_rows(),
            detail::text_rows(),      detail::redaction_rows(),  detail::form_rows(),
            detail::comment_rows(),   detail::accessibility_rows(), detail::content_rows()};
}

// The family rows in table order, resolved once. A name the families lack is a build error
// of the catalogue itself and stops the process at once.
const std::array<const Row*, kToolCount>& ordered_rows() {
    // The result holds pointers into the family arrays, so those arrays must outlive it, as a
    // namespace-scope array such as kCommentRows does.
    static const std::array<const Row*, kToolCount> rows = [] {
        std::unordered_map<std::string_view, const Row*> by_name;
        for (auto family : families()) {
            // emplace keeps the first row for a name and ignores later ones without any signal.
            for (const Row& row : family) by_name.emplace(row.name, &row);
        }
        std::array<const Row*, kToolCount> out{};
        for (std::size_t i = 0; i < kToolCount; ++i) {
            auto it = by_name.find(kOrder[i]);
            // Only names listed in kOrder are checked. A row that kOrder lacks is left out of the
            // catalogue without an abort, so a new tool has to be entered in both places.
            if (it == by_name.end()) std::abort();
            out[i] = it->second;
        }
        return out;
    }();
    return rows;
}

// Runs the row's schema builder on each call, so every ToolDef owns its own JSON and changing one
// copy leaves the others alone.
ToolDef make(const Row& row) {
    ToolDef def;
    def.input_schema = row.build_schema();
    // A null command leaves the optional empty, which is how callers tell that a tool has no
    // command id.
    if (row.command != nullptr) def.command = row.command;
    def.name = row.name;
    def.title = row.title;
    def.description = row.description;
    // A row has a single flag, so read_only and destructive can't both be true; a row flagged none
    // gets neither.
    def.read_only = row.flag == Flag::read_only;
    def.destructive = row.flag == Flag::destructive;
    return def;
}

}  // namespace

std::vector<ToolDef> tools() {
    std::vector<ToolDef> out;
    out.reserve(kToolCount);
    for (const Row* row : ordered_rows()) out.push_back(make(*row));
    return out;
}

const std::vector<ToolDef>& ToolTable::get() const {
    static const std::vector<ToolDef> table = tools();
    return table;
}

// Matches the exact, case-sensitive name and returns a pointer into the shared table, or null when
// there is no such tool.
const ToolDef* find(std::string_view name) {
    for (const ToolDef& def : TOOLS) {
        if (def.name.size() == name.size() && def.name == name) return &def;
    }
    return nullptr;
}

const ToolDef* entry_named(std::string_view name) {
    std::size_t i = 0;
    while (i < kToolCount && kOrder[i] != name) ++i;
    // Must come before the arrays below are indexed: for an unknown name i equals kToolCount, one
    // past their last slot.
    if (i == kToolCount) return nullptr;
    // Both arrays are indexed by the position in kOrder, so each tool has its own flag and
    // building one doesn't hold up callers of another.
    static std::array<std::once_flag, kToolCount> once;
    static std::array<std::optional<ToolDef>, kToolCount> built;
    // One tool's row is looked up alone: a run calling a few tools does not
    // index the other two hundred (the first lookup of a one-step run
    // hashed every name).
    std::call_once(once[i], [i] {
        for (auto family : families())
            for (const Row& row : family)
                if (row.name == kOrder[i]) {
                    built[i].emplace(make(row));
                    return;
                }
        // Returning here would mark the flag as done with the slot still empty, and the
        // dereference below would then read an empty optional.
        std::abort();
    });
    // call_once returns only after the build has finished, in this thread or another, so the slot
    // is filled by now.
    return &*built[i];
}

}  // namespace dovel_automation::tools
