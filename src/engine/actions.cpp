/*
 * Turns a step's tag into work on a document open in a session and appends what happened to the
 * caller's report. Ids and labels are read from arrays indexed by the tag's number, while listing
 * and id lookup walk a separate table in offering order. Recognition, size reduction, field
 * detection and scripts call the session directly; the remaining steps are first translated into
 * an edit and then applied. Size reduction is the one path that can close the document and answer
 * a new id, so a caller running several steps must carry that id forward.
 */
#include "engine/actions.h"

#include <fmt/format.h>

#include <array>
#include <numeric>
#include <utility>

#include "engine/edit.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "optimize/lib.h"
#include "redact/sanitize.h"

namespace dovel_engine::actions {

namespace {

using T = Step::Tag;

// Ids by tag.
constexpr std::array<std::string_view, 12> kIds = {
    "recognize_text", "reduce_file_size", "remove_hidden_information",
    "sanitize",       "flatten_comments", "flatten_fields",
    "add_watermark",  "add_footer",       "add_header",
    "set_title",      "detect_form_fields", "run_javascript"};

// Labels by tag.
constexpr std::array<std::string_view, 12> kLabels = {
    "Recognize text",    "Reduce file size", "Remove hidden information",
    "Sanitize document", "Flatten comments", "Flatten form fields",
    "Add watermark",     "Add footer",       "Add header",
    "Set document title", "Detect form fields", "Run a JavaScript"};

// Tags in offering order.
constexpr std::array<T, 12> kOrder = {
    T::RecognizeText, T::ReduceFileSize, T::RemoveHiddenInformation, T::Sanitize,
    T::FlattenComments, T::FlattenFields, T::AddWatermark, T::AddHeader,
    T::AddFooter, T::SetTitle, T::DetectFormFields, T::RunJavascript};

// The text watermark of the watermark tool's defaults.
dovel_edit::marks::Watermark text_watermark(std::string text) {
    // Only the text differs between steps. The rest is fixed: grey, half opaque, rotated by 45 and
    // in front of the page content.
    dovel_edit::marks::Watermark wm;
    wm.text = std::move(text);
    wm.scale = 0.5;
    wm.font_size = 0;
    wm.color = {0.6, 0.6, 0.6};
    wm.opacity = 0.5;
    wm.rotation = 45;
    wm.behind = false;
    return wm;
}

// Every page of the document's inspection model; none for an unknown id.
std::vector<std::uint64_t> all_pages(const session::Session& s, std::uint64_t id) {
    // Page indices count from zero, so three pages give {0, 1, 2}. An unknown id is no error at
    // this point; it surfaces when the edit is applied.
    const document::Document* doc = s.get(id);
    std::vector<std::uint64_t> pages(doc ? doc->info().pages.size() : 0);
    std::iota(pages.begin(), pages.end(), std::uint64_t{0});
    return pages;
}

// The edit a step of the edit kinds stands for.
std::optional<edit::Edit> edit_of(const session::Session& s, std::uint64_t id, const Step& step) {
    switch (step.tag) {
        case T::RemoveHiddenInformation: {
            std::vector<dovel_redact::sanitize::Hidden> kinds;
            // The kinds are made by casting 0 up to kHiddenKinds - 1, so the enum has to stay
            // contiguous from zero and the count has to match it, or a kind would be left out.
            for (std::size_t k = 0; k < dovel_redact::sanitize::kHiddenKinds; ++k)
                kinds.push_back(static_cast<dovel_redact::sanitize::Hidden>(k));
            return edit::Edit(edit::RemoveHidden{std::move(kinds)});
        }
        case T::Sanitize: return edit::Edit(edit::Sanitize{});
        // The first flag selects comments and the second form fields; each of the two steps sets
        // just one.
        case T::FlattenComments: return edit::Edit(edit::Flatten{true, false});
        case T::FlattenFields: return edit::Edit(edit::Flatten{false, true});
        case T::AddWatermark:
            return edit::Edit(edit::AddWatermark{all_pages(s, id), text_watermark(step.text), std::nullopt, false});
        case T::AddHeader:
        case T::AddFooter: {
            dovel_edit::marks::HeaderFooter settings;
            // The header text goes to slot 1 and the footer text to slot 4; the other slots keep
            // their defaults.
            settings.texts[step.tag == T::AddHeader ? 1 : 4] = step.text;
            return edit::Edit(edit::AddHeaderFooter{all_pages(s, id), std::move(settings), false});
        }
        // This sets the information Title alone and leaves the initial view untouched, unlike the
        // accessibility fix for titles, which also turns on its display.
        case T::SetTitle: return edit::Edit(edit::SetInfo{"Title", step.text});
        default: return std::nullopt;
    }
}

using StepResult = std::expected<std::optional<std::uint64_t>, error::EditError>;

StepResult reduce(session::Session& s, std::uint64_t id, std::vector<std::string>& report) {
    // The optimised bytes are made while the document is still open, so a failure here leaves it
    // as it was.
    auto reduced = s.optimized_bytes(id, dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings(), {});
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    const document::Document* doc = s.get(id);
    if (!doc) return std::unexpected(error::EditError(error::EditError::NoSuchDocument{}));
    // Measured against the document as it stands, earlier steps' edits
    // included: its file as last stored may be smaller than that.
    const std::size_t before = doc->file_bytes ? doc->file_bytes->size() : 0;
    const std::size_t after = reduced->bytes ? reduced->bytes->size() : 0;
    // The comparison is strict: 5000 bytes optimised to 5000 count as no gain. Absent file bytes
    // count as 0, which nothing can undercut, so the document is then kept.
    const bool smaller = after < before;
    report.push_back(smaller ? fmt::format("Reduce file size: {} \u2192 {} bytes", before, after)
                             : fmt::format(kReduceNoSmaller, before, after));
    if (const auto refused = reduced->stats.images_refused; refused > 0)
        report.push_back(fmt::format(
            "Reduce file size: {} image(s) stayed as they were, past what one run may decode", refused));
    // Bytes no smaller are not taken: the document stays as it is.
    if (!smaller) return std::nullopt;
    // The name is copied before closing, because `doc` must not be used once the session has
    // closed the document.
    std::string name = doc->name;
    s.close(id);
    // The new document is opened without a password, so optimised bytes that are still protected
    // fail here. The old document is already closed by then, and no id is left to continue with.
    auto opened = s.open(std::move(name), std::nullopt, std::move(reduced->bytes), std::nullopt);
    if (!opened) return std::unexpected(error::EditError::reopen_failed(opened.error().message()));
    return *opened;
}

}  // namespace

// The tag is used as an array index, so both arrays must follow the enum, where the footer (7)
// comes before the header (8). The offering order has them the other way round and must not be
// used for indexing.
std::string_view Step::id() const { return kIds[static_cast<std::size_t>(tag)]; }

std::string_view Step::label() const { return kLabels[static_cast<std::size_t>(tag)]; }

// A new tag that takes text has to be listed here, otherwise from_id silently drops its parameter.
bool Step::has_parameter() const {
    switch (tag) {
        case T::AddWatermark:
        case T::AddFooter:
        case T::AddHeader:
        case T::SetTitle:
        case T::RunJavascript: return true;
        default: return false;
    }
}

std::vector<Step> Step::all() {
    std::vector<Step> out;
    out.reserve(kOrder.size());
    for (T t : kOrder) out.push_back(Step{t, {}});
    return out;
}

std::optional<Step> Step::from_id(std::string_view id, std::string_view parameter) {
    for (T t : kOrder) {
        Step s{t, {}};
        // The match is exact and case-sensitive, so "Add_Footer" and "add_footer " find nothing.
        if (s.id() != id) continue;
        if (s.has_parameter()) s.text = std::string(parameter);
        return s;
    }
    return std::nullopt;
}

std::vector<Action> builtin() {
    // Steps are listed in the order they are meant to run: text recognition stands before size
    // reduction, so the recognised text is part of what gets optimised.
    return {
        {"Prepare for Distribution",
         "Remove hidden information and flatten comments and form fields, so recipients see only the pages.",
         {{T::RemoveHiddenInformation, {}}, {T::FlattenComments, {}}, {T::FlattenFields, {}}},
         true},
        {"Optimize Scanned Documents",
         "Make scans searchable, then make them smaller.",
         {{T::RecognizeText, {}}, {T::ReduceFileSize, {}}},
         true},
        {"Add Page Numbers", "Number every page in the footer.", {{T::AddFooter, "Page <<1>> of <<n>>"}}, true},
        {"Mark as Confidential",
         "A diagonal CONFIDENTIAL watermark on every page.",
         {{T::AddWatermark, "CONFIDENTIAL"}},
         true},
        {"Sanitize Documents",
         "Remove hidden information, metadata, scripts and embedded content, and rewrite the files.",
         {{T::Sanitize, {}}},
         true},
    };
}

std::expected<std::optional<std::uint64_t>, error::EditError> apply_step(session::Session& s, std::uint64_t id,
                                                                         const Step& step,
                                                                         std::vector<std::string>& report) {
    switch (step.tag) {
        case T::RecognizeText: {
            auto pages = s.recognize_text(id, {}, ocr::OcrSettings{});
            if (!pages) return std::unexpected(error::EditError::message(std::move(pages.error())));
            // The report gives one total over the pages: 120 words on one and 80 on another read
            // "200 words".
            std::uint64_t words = 0;
            for (const auto& page : *pages) words += page.words.size();
            report.push_back(fmt::format("Recognize text: {} words", words));
            return std::nullopt;
        }
        case T::ReduceFileSize: return reduce(s, id, report);
        case T::DetectFormFields: {
            // Detection finds nothing in a document that is not there; that
            // is no success.
            if (!s.get(id)) return std::unexpected(error::EditError(error::EditError::NoSuchDocument{}));
            auto added = s.auto_detect_fields(id, {});
            if (!added) return std::unexpected(std::move(added.error()));
            report.push_back(fmt::format("Detect form fields: {}", added->size()));
            return std::nullopt;
        }
        case T::RunJavascript: {
            auto ran = s.run_javascript_job(id, step.text, session::ScriptTarget{}, {}, std::nullopt, false);
            if (!ran) return std::unexpected(std::move(ran.error()));
            // A script that yields a value has it appended, so "1 + 2" reports "Run a JavaScript:
            // 3"; one without a value leaves the bare label.
            report.push_back(ran->result ? fmt::format("Run a JavaScript: {}", *ran->result)
                                         : std::string("Run a JavaScript"));
            return std::nullopt;
        }
        default: break;
    }
    // The four tags that have no edit have returned above, so the empty answer of edit_of is only
    // a fallback.
    auto edit = edit_of(s, id, step);
    if (!edit) return std::nullopt;
    if (auto applied = s.apply(id, std::move(*edit)); !applied) {
        // The refusal is recognised by its message text. If the wording of that error and
        // kNothingRefusal ever differ, steps with nothing to do fail instead of reporting it.
        if (applied.error().message() != kNothingRefusal) return std::unexpected(std::move(applied.error()));
        const bool removal = step.tag == T::RemoveHiddenInformation || step.tag == T::Sanitize;
        report.push_back(fmt::format("{}: nothing to {}", step.label(), removal ? "remove" : "do"));
        return std::nullopt;
    }
    report.push_back(std::string(step.label()));
    return std::nullopt;
}

}  // namespace dovel_engine::actions
