// The open document's accessibility check, figures and automatic fixes.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "a11y/check.h"
#include "a11y/page_rules.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "organize/view.h"

namespace dovel_engine::document {

namespace {

// The name with every trailing ".pdf", then every trailing ".PDF", removed.
std::string title_from_name(std::string_view name) {
    // The endings are stripped in turn, ".pdf" until none is left and then ".PDF", so "a.PDF.pdf"
    // becomes "a" but "a.pdf.PDF" stops at "a.pdf". Mixed case such as ".Pdf" stays, and the bare
    // name ".pdf" gives an empty title.
    for (const std::string_view ending : {".pdf", ".PDF"})
        while (name.ends_with(ending)) name.remove_suffix(ending.size());
    return std::string(name);
}

// The document information Title as stored, when it is not blank.
std::optional<std::string> stored_title(const dovel_cos::document::Document& cos) {
    // Any entry on the way from the trailer to the title that is missing or of the wrong type ends
    // the walk with no title, never with an error.
    const auto* info_entry = cos.trailer.get("Info");
    if (!info_entry) return std::nullopt;
    const auto info = cos.resolve(*info_entry);
    const auto* d = info ? info->as_dict() : nullptr;
    const auto* t = d ? d->get("Title") : nullptr;
    if (!t) return std::nullopt;
    const auto value = cos.resolve(*t);
    const auto* s = value ? value->as_string() : nullptr;
    if (!s) return std::nullopt;
    std::string text = s->to_text();
    // Trimming only decides whether the title is blank. The text returned keeps its own spaces, so
    // " Stored " comes back with both.
    if (dovel_a11y::trim_space(text).empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<dovel_a11y::Report> Document::accessibility_check(const dovel_a11y::Options& options) const {
    if (!editor) return std::nullopt;
    return dovel_a11y::check(editor->cos, options);
}

std::vector<dovel_a11y::alt::Figure> Document::figures() const {
    if (!editor) return {};
    return dovel_a11y::alt::figures(editor->cos);
}

std::expected<edit::Edit, std::string> Document::accessibility_fix(dovel_a11y::Rule rule,
                                                                   std::optional<std::string_view> text) const {
    // Absent text and blank text both become an empty string here, so the cases below treat them
    // alike.
    const std::string trimmed(text ? dovel_a11y::trim_space(*text) : std::string_view());
    // The edit carries a whole initial view, so each fix starts from the document's current one
    // and changes a single field. Starting from a default view would lose settings such as a
    // hidden toolbar.
    const auto view = [&] {
        return editor ? dovel_organize::view::initial_view(editor->cos) : dovel_organize::view::InitialView{};
    };
    switch (rule) {
        case dovel_a11y::Rule::PrimaryLanguage: {
            if (trimmed.empty()) return std::unexpected(std::string("give the document language (for example en-US)"));
            auto v = view();
            v.language = trimmed;
            return edit::Edit(edit::SetInitialView{v});
        }
        case dovel_a11y::Rule::Title: {
            std::string title = trimmed;
            // The title is the given text, else the stored title, else the file name without its
            // endings.
            if (title.empty()) {
                const auto stored = editor ? stored_title(editor->cos) : std::nullopt;
                title = stored ? *stored : title_from_name(name);
            }
            auto v = view();
            v.display_title = true;
            std::vector<edit::Edit> edits;
            edits.emplace_back(edit::SetInfo{"Title", title});
            edits.emplace_back(edit::SetInitialView{v});
            return edit::Edit(edit::Batch{"Set document title", std::move(edits)});
        }
        case dovel_a11y::Rule::TabOrder: {
            edit::Pages pages;
            // Page indices count from zero, so two pages give {0, 1}.
            for (std::size_t i = 0; i < page_count(); ++i) pages.push_back(i);
            return edit::Edit(edit::SetTabOrder{std::move(pages), edit::TabOrder::Structure});
        }
        default: return std::unexpected(fmt::format("\"{}\" has no automatic fix", rule.name()));
    }
}

}  // namespace dovel_engine::document
