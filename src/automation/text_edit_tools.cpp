// The paragraph and font tools of existing page text: editing a line or a
// paragraph, measuring a proposed paragraph edit, the editor's fonts,
// importing a font file, preparing grouped text, and find and replace.
#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "engine/text_fonts.h"
#include "platform/beneath.h"
#include "automation/args.h"
#include "automation/records.h"
#include "automation/summary.h"
#include "automation/text_tools.h"
#include "automation/view.h"
#include "engine/find_replace.h"
#include "engine/text_script.h"
#include "edit/text/forms.h"

namespace dovel_automation::text_tools {

namespace {

using Json = nlohmann::json;
using dovel_automation::json::Args;
using dovel_edit::text::blocks::BlockStyle;
using dovel_edit::text::blocks::TextBlock;

// Used to compare a paragraph before and after an edit, where wrapping can move spaces and line
// breaks: "Hel lo\n" and "Hello" come out the same. The cast matters because std::isspace is
// undefined for negative values, which the bytes of UTF-8 letters beyond ASCII are where char is
// signed.
std::string without_space(std::string_view text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Gives the alignment code stored in BlockStyle: 0 to 3, or 255 for an entry that inherits.
// inherit is accepted just for the entries of aligns, so the single align argument answers it with
// the unknown-align error.
std::expected<std::uint8_t, ToolError> align_word(std::string_view word, bool inherit_allowed) {
    if (word == "left") return 0;
    if (word == "center") return 1;
    if (word == "right") return 2;
    if (word == "justify") return 3;
    if (inherit_allowed && word == "inherit") return 255;
    return std::unexpected(ToolError::argument(fmt::format("unknown align {}", word)));
}

std::string family_of(json::StandardFont f) {
    switch (f) {
        case json::StandardFont::Times: return "Times";
        case json::StandardFont::Courier: return "Courier";
        default: return "Helvetica";
    }
}

// "ranges" as the paragraph rewrite takes them.
std::expected<std::vector<dovel_edit::text::blocks::RangeStyle>, ToolError> ranges_of(const Args& given) {
    auto read = json::parse_style_ranges(given.get("ranges"));
    if (!read) return std::unexpected(read.error());
    std::vector<dovel_edit::text::blocks::RangeStyle> out;
    for (const auto& r : *read) {
        dovel_edit::text::blocks::RangeStyle s;
        s.start = r.start;
        s.end = r.end;
        if (r.font) s.standard_font = dovel_edit::text::blocks::RangeStyle::StandardFont{family_of(*r.font), r.bold, r.italic};
        s.font_resource = r.font_resource;
        s.size = r.size;
        s.colour = r.color;
        s.underline = r.underline;
        s.char_spacing = r.char_spacing;
        s.h_scale = r.scale;
        out.push_back(std::move(s));
    }
    return out;
}

template <class T>
std::optional<ToolError> take(json::Read<std::optional<T>> read, std::optional<T>& into) {
    // The error goes out as the return value and the argument into the field, so a caller can
    // write one line per argument and return as soon as something comes back. An argument left out
    // is no error and sets the field to nullopt.
    if (!read) return read.error();
    into = *read;
    return std::nullopt;
}

// The paragraph number of "paragraph" resolved through the page's listing.
struct Resolved {
    // doc isn't owned, and blocks is a snapshot of the page's listing at the time of resolving;
    // index is the paragraph's position in that snapshot and number the one the caller gave. After
    // an edit the snapshot describes the old page, so edit_paragraph lists the blocks again.
    const dovel_engine::document::Document* doc = nullptr;
    std::uint64_t page = 0;
    std::int64_t number = 0;
    std::vector<TextBlock> blocks;
    std::size_t index = 0;
};

// Shared by the paragraph tools: reads page and paragraph, lists the page's blocks and has
// paragraph_index turn the number into an index. Don't compute the index from the number directly:
// edit_paragraph reports its edits through follow_edit, and paragraph_index is the place where
// numbers are looked up. short_message chooses between the two wordings of the range error and
// nothing else.
std::expected<Resolved, ToolError> resolve_paragraph(Automation& a, const Json& args, bool short_message) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto number = Args(args).int_("paragraph");
    if (!number) return std::unexpected(number.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    Resolved out{*found, *page, *number, (*found)->text_blocks(*page), 0};
    auto index = a.paragraph_index((*found)->id, *page, *number, out.blocks);
    if (!index) return std::unexpected(index.error());
    if (*index >= out.blocks.size())
        return std::unexpected(ToolError::argument(
            short_message ? std::string("paragraph is out of range")
                          : fmt::format("paragraph {} is out of range", *number)));
    out.index = *index;
    return out;
}

Output edit_line(Automation& a, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const std::size_t count = (*found)->text_lines(*page).size();
    const Args given(args);
    // Without a paragraph the line is the one to replace.
    if (!given.get("line")) return std::unexpected(Args::missing_either("paragraph", "line"));
    auto line = given.int_("line");
    if (!line) return std::unexpected(line.error());
    if (*line < 1 || static_cast<std::uint64_t>(*line) > count)
        return std::unexpected(ToolError::argument(
            fmt::format("line {} is out of range: page {} has {} lines", *line, *page + 1, count)));
    auto text = given.str("text");
    if (!text) return std::unexpected(text.error());
    const auto index = static_cast<std::uint64_t>(*line - 1);
    auto out = a.apply(args, dovel_engine::edit::ReplaceLine{*page, index, std::string(*text)});
    if (!out) return std::unexpected(out.error());
    auto again = a.doc(args);
    if (!again) return std::unexpected(again.error());
    const auto lines = (*again)->text_lines(*page);
    // The edited page may list fewer lines than before; when the index is past the end, the answer
    // has no line entry.
    if (index < lines.size()) (*out)["line"] = Json{{"font", lines[index].font_name}, {"text", lines[index].text}};
    return one(std::move(*out));
}

// Collects the style and text from the arguments, applies one RewriteParagraph, then looks for the
// result on the page. Arguments are read before the edit is applied, so a wrong one leaves the
// document as it was.
Output edit_paragraph(Automation& a, const Json& args) {
    auto resolved = resolve_paragraph(a, args, false);
    if (!resolved) return std::unexpected(resolved.error());
    const Args given(args);
    BlockStyle style;
    std::optional<ToolError> bad;
    if ((bad = take(given.opt_num("width"), style.width))) return std::unexpected(*bad);
    auto text = given.opt_str("text");
    if (!text) return std::unexpected(text.error());
    auto ranges = ranges_of(given);
    if (!ranges) return std::unexpected(ranges.error());
    style.ranges = std::move(*ranges);
    auto font_resource = given.opt_str("font_resource");
    if (!font_resource) return std::unexpected(font_resource.error());
    if (*font_resource) style.font_resource = std::string(**font_resource);
    // bold is read early but used further down: it becomes part of the standard font when a font
    // is named, and a style change of its own when none is.
    auto bold = given.opt_bool("bold");
    if (!bold) return std::unexpected(bold.error());
    if ((bad = take(given.opt_num("size"), style.size))) return std::unexpected(*bad);
    if ((bad = take(given.opt_bool("underline"), style.underline))) return std::unexpected(*bad);
    if ((bad = take(given.opt_num("line_spacing"), style.line_spacing))) return std::unexpected(*bad);
    if ((bad = take(given.opt_num("char_spacing"), style.char_spacing))) return std::unexpected(*bad);
    if ((bad = take(given.opt_num("scale"), style.h_scale))) return std::unexpected(*bad);
    std::optional<double> dx, dy;
    if ((bad = take(given.opt_num("dx"), dx))) return std::unexpected(*bad);
    if ((bad = take(given.opt_num("dy"), dy))) return std::unexpected(*bad);
    // One of the two is enough: dx 10 alone moves by {10, 0}. With neither, move stays unset, and
    // the box search below uses the old place.
    if (dx || dy) style.move = std::array<double, 2>{dx.value_or(0), dy.value_or(0)};
    auto font = given.opt_str("font");
    if (!font) return std::unexpected(font.error());
    if (*font) {
        static constexpr std::pair<std::string_view, const char*> kFamilies[] = {
            {"helvetica", "Helvetica"}, {"times", "Times"}, {"courier", "Courier"}};
        const auto* family = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                          [&](const auto& f) { return f.first == **font; });
        if (family == std::end(kFamilies))
            return std::unexpected(ToolError::argument(
                fmt::format("unknown font {} (helvetica, times, courier)", Json(std::string(**font)).dump())));
        auto italic = given.opt_bool("italic");
        if (!italic) return std::unexpected(italic.error());
        style.standard_font = dovel_edit::text::blocks::RangeStyle::StandardFont{
            family->second, bold->value_or(false), italic->value_or(false)};
    } else {
        style.bold = *bold;
    }
    if ((bad = take(given.color("color"), style.colour))) return std::unexpected(*bad);
    auto align = given.opt_str("align");
    if (!align) return std::unexpected(align.error());
    bool aligns_given = false;
    if (*align) {
        auto code = align_word(**align, false);
        if (!code) return std::unexpected(code.error());
        style.align = *code;
    } else if (const Json* list = given.get("aligns")) {
        // Looked at only without align, which wins when both are given. ["center", null, "right"]
        // becomes 1, 255, 2.
        if (!list->is_array()) return std::unexpected(Args::wrong("aligns", "an array of strings"));
        if (list->size() > kMaxAligns)
            return std::unexpected(ToolError::argument(fmt::format("aligns takes at most {} entries", kMaxAligns)));
        for (const Json& word : *list) {
            if (word.is_null()) {
                style.aligns.push_back(255);
                continue;
            }
            if (!word.is_string()) return std::unexpected(Args::wrong("aligns", "an array of strings"));
            auto code = align_word(word.get_ref<const std::string&>(), true);
            if (!code) return std::unexpected(code.error());
            style.aligns.push_back(*code);
        }
        aligns_given = true;
    }
    // A copy, because its text and box are still needed after the edit to find the paragraph
    // again.
    const TextBlock old = resolved->blocks[resolved->index];
    // Unset means that no text is given and just the style changes. New alignments or a new width
    // hand over the old text instead, as if the caller had sent it.
    std::optional<std::string> passed;
    if (*text)
        passed = std::string(**text);
    else if (aligns_given || style.width)
        passed = old.text;
    const DocId id = resolved->doc->id;
    const std::uint64_t page = resolved->page;
    auto out = a.apply(args, dovel_engine::edit::RewriteParagraph{page, resolved->index, passed, style, {}, false});
    if (!out) return std::unexpected(out.error());
    auto again = a.doc(args);
    if (!again) return std::unexpected(again.error());
    const auto blocks = (*again)->text_blocks(page);
    // The box holds two corners, x at 0 and 2 and y at 1 and 3. A box of {72, 700, 300, 720} moved
    // by dx 10 and dy -5 is looked for at {82, 695, 310, 715}.
    auto moved = old.box;
    if (style.move) {
        moved[0] += (*style.move)[0];
        moved[2] += (*style.move)[0];
        moved[1] += (*style.move)[1];
        moved[3] += (*style.move)[1];
    }
    // Overlap alone could pick a neighbour, so the text has to agree as well, spaces aside. When
    // it doesn't, edited stays unset: the answer has no paragraph entry, and follow_edit is told
    // that the paragraph wasn't found.
    std::optional<TextBlock> edited;
    if (auto at = dovel_edit::text::blocks::block_overlapping(blocks, moved))
        if (without_space(blocks[*at].text) == without_space(passed.value_or(old.text))) edited = blocks[*at];
    if (edited) {
        Json row = {{"font", edited->font}, {"lines", edited->lines.size()}};
        if ((*again)->allows_copying()) row["text"] = edited->text;
        (*out)["paragraph"] = std::move(row);
    }
    // Reports the outcome under the number the caller used; the numbers that come back are passed
    // on as stale, so that the caller knows not to rely on them.
    const auto stale = a.follow_edit(id, page, resolved->number, edited, blocks);
    if (!stale.empty()) (*out)["stale_paragraphs"] = stale;
    return one(std::move(*out));
}

// The bound on a new text, checked before the page's text is looked at.
std::expected<void, ToolError> fits_on_page(const Json& args) {
    // A text of the wrong type passes here and is refused later, where the tool reads it as a
    // string.
    if (const Json* text = Args(args).get("text"); text && text->is_string()) {
        return refuse_long_text("text", text->get_ref<const std::string&>());
    }
    return {};
}

}  // namespace

Output text_edit(Automation& a, std::string_view, const Json& args) {
    if (auto fits = fits_on_page(args); !fits) return std::unexpected(fits.error());
    // paragraph decides: with both paragraph and line given, line is ignored. With neither,
    // edit_line answers with the error that names the two.
    if (!Args(args).get("paragraph")) return edit_line(a, args);
    return edit_paragraph(a, args);
}

// Measures a proposed edit without applying it: the paragraph is resolved as for the edit, but
// text and style go to the document's text_edit_layout and not into an edit. It takes fewer style
// arguments than text_edit: size, width, font_resource and ranges.
Output text_edit_layout(Automation& a, std::string_view, const Json& args) {
    if (auto fits = fits_on_page(args); !fits) return std::unexpected(fits.error());
    auto resolved = resolve_paragraph(a, args, true);
    if (!resolved) return std::unexpected(resolved.error());
    const Args given(args);
    auto text = given.opt_str("text");
    if (!text) return std::unexpected(text.error());
    BlockStyle style;
    std::optional<ToolError> bad;
    if ((bad = take(given.opt_num("size"), style.size))) return std::unexpected(*bad);
    if ((bad = take(given.opt_num("width"), style.width))) return std::unexpected(*bad);
    auto font_resource = given.opt_str("font_resource");
    if (!font_resource) return std::unexpected(font_resource.error());
    if (*font_resource) style.font_resource = std::string(**font_resource);
    auto ranges = ranges_of(given);
    if (!ranges) return std::unexpected(ranges.error());
    style.ranges = std::move(*ranges);
    const auto& block = resolved->blocks[resolved->index];
    const std::string proposal = *text ? std::string(**text) : block.editor_text;
    auto laid = resolved->doc->text_edit_layout(resolved->page, resolved->index, proposal, style);
    if (!laid) return std::unexpected(error::failed(laid.error()));
    const auto& info = resolved->doc->pages().at(resolved->page);
    Json fonts = Json::array();
    for (const auto& f : resolved->doc->text_editor_fonts(resolved->page))
        fonts.push_back({{"face", f.font}, {"resource", f.resource}});
    // The rectangles are converted to the page's view coordinates; draft_rect is null when the
    // layout gives no draft.
    Json out = {{"page", resolved->page + 1},
                {"paragraph", resolved->number},
                {"source_rect", records::exact_view_rect(info, laid->source)},
                {"draft_rect", laid->draft ? records::exact_view_rect(info, *laid->draft) : Json(nullptr)},
                {"overflow", laid->overflow},
                {"embedded_fonts", std::move(fonts)}};
    return one(std::move(out));
}

Output text_fonts(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    Json rows = Json::array();
    // The kinds of face are told apart by the prefix of the resource name alone, so a change to
    // the DVFull prefix has to be made here and in text_font_import too. A resource with neither
    // prefix gets false for both flags.
    for (const auto& f : (*found)->text_editor_fonts(*page))
        rows.push_back({{"font", f.font},
                        {"full_face", f.resource.starts_with("DVFull")},
                        {"preview_only", f.resource.starts_with("DVApproved")},
                        {"resource", f.resource}});
    return one(Json{{"fonts", std::move(rows)}});
}

// Chooses the folders in one of three ways: those the caller names, checked by read_directories;
// the whole read root when roots are set; or the installed font directories when there are none.
// Roots without read access refuse the call unless directories are named.
Output text_font_files(Automation& a, std::string_view, const Json& args) {
    std::vector<std::filesystem::path> folders;
    // Folders resolved against the read root are opened beneath it.
    bool resolved = true;
    if (const Json* directories = Args(args).get("directories")) {
        auto given = a.read_directories(*directories);
        if (!given) return std::unexpected(given.error());
        folders = std::move(*given);
    } else if (a.roots() && !a.roots()->read) {
        return std::unexpected(
            error::failed("automation filesystem access is not granted: read authority is absent: installed fonts"));
    } else if (a.roots()) {
        folders.push_back(a.roots()->read->canonical);
    } else {
        folders = dovel_engine::text_fonts::installed_directories();
        resolved = false;
    }
    // A null pointer stands for no root to hold to. It stays null for the installed directories,
    // and then the search goes by path in the last branch below.
    std::expected<const dovel_platform::beneath::Root*, ToolError> within = nullptr;
    if (resolved) within = a.held_root(false);
    if (!within) return std::unexpected(within.error());
    std::vector<dovel_engine::text_fonts::FontFile> found;
    if (*within) {
        std::vector<dovel_engine::text_fonts::FontFolder> open;
        for (const auto& folder : folders) {
            // The folder is opened under the held root and handed on as a descriptor, so the
            // search can work on what was opened here even if the path later leads elsewhere. One
            // that can't be opened, or isn't a directory, is left out without an error.
            auto fd = dovel_platform::beneath::open(**within, folder, O_RDONLY | O_DIRECTORY);
            if (fd) open.push_back({std::move(*fd), folder});
        }
        found = dovel_engine::text_fonts::discover_open(std::move(open), kFontFilesBudget);
    } else {
        found = dovel_engine::text_fonts::discover_budgeted(folders, kFontFilesBudget);
    }
    Json rows = Json::array();
    for (const auto& f : found) rows.push_back({{"path", f.path.string()}, {"family", f.family}, {"font", f.font}});
    return one(Json{{"fonts", std::move(rows)}});
}

// Registers a font file with one page, then compares the page's editor fonts before and after to
// learn the new resource name.
Output text_font_import(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto path = Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    if ((*bytes)->size() > kMaxFontInput) return std::unexpected(ToolError::argument("font input exceeds 16 MiB"));
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    std::vector<std::string> before;
    for (const auto& f : (*found)->text_editor_fonts(*page)) before.push_back(f.resource);
    dovel_engine::edit::MarkFile file{resolved->filename().string(), *bytes, 0};
    auto out = a.apply(args, dovel_engine::edit::RegisterTextFont{*page, std::move(file)});
    if (!out) return std::unexpected(out.error());
    auto again = a.doc(args);
    if (!again) return std::unexpected(again.error());
    // The face registered is the full face new on the page: it is the one
    // text_edit's font_resource can select (a preview face can't be).
    for (const auto& f : (*again)->text_editor_fonts(*page))
        if (f.resource.starts_with("DVFull") && std::find(before.begin(), before.end(), f.resource) == before.end()) {
            (*out)["resource"] = f.resource;
            (*out)["font"] = f.font;
            // The first new full face is the answer. When none is new, the loop runs out and the
            // answer gets neither resource nor font here.
            break;
        }
    return one(std::move(*out));
}

// Goes through the session's apply_reporting instead of Automation's apply, to get the counts of
// prepared groups, repaired fonts and refused groups. The answer and the warnings about a broken
// certification are therefore put together here.
Output text_prepare(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // A copy of the signatures from before the edit, for certification_broken to compare with
    // afterwards; a reference would show the changed state.
    const auto before = (*found)->signatures;
    auto report = a.session().apply_reporting((*found)->id, dovel_engine::edit::PrepareGroupedText{*page});
    if (!report) return std::unexpected(error::failed(report.error()));
    if (!*report) return std::unexpected(error::failed(kNoPreparation));
    auto out = a.applied(args);
    if (!out) return std::unexpected(out.error());
    for (std::string& line : a.certification_broken((*found)->id, before)) {
        // applied may have put warnings in already, so the array is created only if missing and
        // then appended to.
        if (!out->contains("warnings")) (*out)["warnings"] = Json::array();
        (*out)["warnings"].push_back(std::move(line));
    }
    (*out)["prepared_groups"] = (*report)->prepared_groups;
    (*out)["repaired_fonts"] = (*report)->repaired_fonts;
    (*out)["refused_groups"] = (*report)->refused_groups;
    return one(std::move(*out));
}

namespace {

// What a whole-word replacement that found only parts of longer words says.
constexpr const char* kNoWholeWord = "no whole-word match";

}  // namespace

namespace {

// The centres of the first and last glyph boxes of the first match on a
// page whose match lies within its glyphs, pages taken in order.
std::optional<dovel_engine::find_replace::First> first_in(
    const std::vector<std::pair<std::uint64_t, text_cache::SharedText>>& pages, std::string_view find,
    bool match_case, bool whole_words) {
    for (const auto& [page, text] : pages) {
        // The limit of 1 means that a page is judged by its first match alone: if that one lies
        // outside the glyphs, the next page is tried.
        const auto found = text->find_opts_limited(find, match_case, whole_words, 1);
        if (found.empty()) continue;
        const auto& m = found.front();
        // end is one past the last glyph: a match from 3 to 6 covers glyphs 3 to 5. An empty match
        // uses its start for both ends.
        const std::size_t last = m.end > m.start ? m.end - 1 : m.start;
        if (m.start >= text->glyphs.size() || last >= text->glyphs.size()) continue;
        const auto centre = [&](std::size_t g) {
            const auto& b = text->glyphs[g].bbox;
            return std::array<float, 2>{(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
        };
        return dovel_engine::find_replace::First{page, centre(m.start), centre(last)};
    }
    return std::nullopt;
}

}  // namespace

// Plans the replacement first and edits only if the plan holds an edit. With all, the text of the
// pages is searched and the matches counted; without it, pages are read in growing batches up to
// the first match. The answer then says what was replaced, what was skipped and, when nothing was
// found, that this is so.
Output text_replace(Automation& a, std::string_view, const Json& args) {
    namespace fr = dovel_engine::find_replace;
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const Args given(args);
    auto listed = given.opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::uint64_t> pages;
    if (*listed) {
        auto checked = a.pages(args);
        if (!checked) return std::unexpected(checked.error());
        pages = std::move(*checked);
    } else {
        for (std::uint64_t p = 0; p < (*found)->info().page_count(); ++p) pages.push_back(p);
    }
    // Ascending order makes the first match found the first in the document, and a page listed
    // twice is searched once: pages 3, 1, 3 become 0 and 2.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    auto find = given.str("find");
    if (!find) return std::unexpected(find.error());
    auto replace = given.str("replace");
    if (!replace) return std::unexpected(replace.error());
    for (const auto& [name, value] : {std::pair{"find", *find}, std::pair{"replace", *replace}}) {
        if (auto fits = refuse_long_text(name, value); !fits) return std::unexpected(fits.error());
    }
    std::optional<bool> match_case, whole_words, all;
    std::optional<ToolError> bad;
    if ((bad = take(given.opt_bool("case_sensitive"), match_case))) return std::unexpected(*bad);
    if ((bad = take(given.opt_bool("whole_words"), whole_words))) return std::unexpected(*bad);
    if ((bad = take(given.opt_bool("all"), all))) return std::unexpected(*bad);
    const fr::Query query{std::string(*find), std::string(*replace), match_case.value_or(false),
                          whole_words.value_or(false)};
    const DocId id = (*found)->id;
    std::vector<std::pair<std::uint64_t, std::string>> unreadable;
    std::expected<fr::Replacement, dovel_engine::error::EditError> plan = fr::Replacement{};
    if (all.value_or(true)) {
        auto results = page_text_results(a, id, pages);
        if (!results) return std::unexpected(results.error());
        // Matches per page as the extracted text has them, without a limit. A page whose text
        // couldn't be read gets no count at all instead of 0, and is kept in unreadable with its
        // message.
        std::map<std::uint64_t, std::uint64_t> counts;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (const auto* text = std::get_if<text_cache::SharedText>(&(*results)[i]))
                counts[pages[i]] =
                    (*text)->find_opts_limited(query.find, query.case_sensitive, query.whole_words, UINT64_MAX).size();
            else
                unreadable.emplace_back(pages[i], std::get<std::string>((*results)[i]));
        }
        std::sort(unreadable.begin(), unreadable.end());
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        plan = (*doc)->plan_replace(pages, query, fr::All{}, counts);
    } else {
        std::vector<std::pair<std::uint64_t, text_cache::SharedText>> kept;
        std::size_t at = 0, batch = kFirstFindBatch;
        bool stop = false;
        while (at < pages.size() && !stop) {
            const std::size_t n = std::min<std::size_t>(batch, pages.size() - at);
            const std::vector<std::uint64_t> slice(pages.begin() + static_cast<std::ptrdiff_t>(at),
                                                   pages.begin() + static_cast<std::ptrdiff_t>(at + n));
            auto results = page_text_results(a, id, slice);
            if (!results) return std::unexpected(results.error());
            for (std::size_t i = 0; i < slice.size() && !stop; ++i) {
                if (const auto* text = std::get_if<text_cache::SharedText>(&(*results)[i])) {
                    if (!(*text)->find_opts_limited(query.find, query.case_sensitive, query.whole_words, 1).empty()) {
                        kept.emplace_back(slice[i], *text);
                        stop = true;
                    }
                } else {
                    unreadable.emplace_back(slice[i], std::get<std::string>((*results)[i]));
                    // An unreadable page might hold the first match, so the search ends there;
                    // going on would present a later match as the first.
                    stop = true;
                }
            }
            at += n;
            // Doubling the batch up to kMaxFindBatch means that a match near the front costs the
            // text of few pages and a late one few rounds.
            batch = std::min<std::size_t>(batch * 2, kMaxFindBatch);
        }
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        // The match is handed over as the positions of its first and last glyph. Without one the
        // plan is made over no pages, so the code below has a plan to work with either way.
        if (auto first = first_in(kept, query.find, query.case_sensitive, query.whole_words))
            plan = (*doc)->plan_replace(pages, query, *first, std::nullopt);
        else
            plan = (*doc)->plan_replace({}, query, fr::All{}, std::nullopt);
    }
    if (!plan) return std::unexpected(error::failed(plan.error()));
    for (const auto& [page, text] : unreadable) plan->unreadable_page(page, text);
    Json out;
    if (plan->edit) {
        auto applied = a.apply(args, std::move(*plan->edit));
        if (!applied) return std::unexpected(applied.error());
        out = std::move(*applied);
    } else {
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        out = json::summary(**doc);
    }
    out["replaced"] = plan->replaced;
    // Still right after the edit was moved from: moving the value out of an optional leaves the
    // optional engaged.
    out["changed"] = plan->edit.has_value();
    Json changed = Json::array();
    for (std::uint64_t p : plan->pages) changed.push_back(p + 1);
    out["pages"] = std::move(changed);
    out["skipped"] = plan->skipped_total();
    Json by = Json::object();
    for (const auto& [reason, n] : plan->skipped_by) by[std::string(fr::skip_name(reason))] = n;
    out["skipped_by"] = std::move(by);
    // Whole words asked for and none found where the text is: said, so
    // that a call finding only parts of longer words doesn't pass unseen.
    if (query.whole_words && plan->replaced == 0 && plan->skipped_total() == 0) {
        // The second search keeps the case setting and drops the whole-word one, so "cat" asked
        // for as a word is reported when the pages have just "category".
        auto results = page_text_results(a, id, pages);
        if (!results) return std::unexpected(results.error());
        const bool part = std::any_of(results->begin(), results->end(), [&](const auto& r) {
            const auto* text = std::get_if<text_cache::SharedText>(&r);
            return text && !(*text)->find_opts_limited(query.find, query.case_sensitive, false, 1).empty();
        });
        if (part) plan->refusals.push_back(std::string(kNoWholeWord));
    }
    // Nothing found at all is said too: a call never comes back empty-handed unexplained.
    if (plan->replaced == 0 && plan->skipped_total() == 0 && plan->refusals.empty())
        plan->refusals.push_back(std::string(fr::kNoMatch));
    if (!plan->refusals.empty()) out["refusals"] = plan->refusals;
    return one(std::move(out));
}

// Works out the new text with the characters toggled and leaves the edit itself to the text_edit
// tool, so the length limit, the numbering and the answer are the same as for a paragraph edit.
Output text_script(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto script = given.str("script");
    if (!script) return std::unexpected(script.error());
    if (*script != "superscript" && *script != "subscript")
        return std::unexpected(
            ToolError::argument(fmt::format("unknown script {} (superscript, subscript)", json::quote(*script))));
    const bool subscript = *script == "subscript";
    auto resolved = resolve_paragraph(a, args, false);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string& text = resolved->blocks[resolved->index].editor_text;
    auto range = given.opt_ints("range");
    if (!range) return std::unexpected(range.error());
    std::optional<dovel_engine::text_script::Selection> selection;
    if (*range) {
        const auto& r = **range;
        const auto boundary = [&](std::int64_t at) {
            const auto i = static_cast<std::size_t>(at);
            // A UTF-8 continuation byte has the bits 10 on top, so an offset that lands on one is
            // inside a character. In "H₂O" the ₂ takes bytes 1 to 3: [1, 4] is accepted and [1, 2]
            // refused. The end of the text counts as a boundary and isn't read.
            return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        };
        // The order matters: the size of the pair, the sign and the upper bound are tested before
        // boundary reads the text at these offsets.
        if (r.size() != 2 || r[0] < 0 || r[0] >= r[1] || static_cast<std::uint64_t>(r[1]) > text.size() ||
            !boundary(r[0]) || !boundary(r[1]))
            return std::unexpected(ToolError::argument(fmt::format(
                "range must be [start, end]: UTF-8 byte offsets of the paragraph's editor_text (from text_paragraphs) "
                "with start < end <= {}, on character boundaries",
                text.size())));
        selection = dovel_engine::text_script::Selection{static_cast<std::size_t>(r[0]), static_cast<std::size_t>(r[1])};
    }
    const auto toggled = dovel_engine::text_script::toggle(text, selection, subscript);
    if (!toggled)
        return std::unexpected(ToolError::argument(
            fmt::format("nothing to change: no character of the text has a {} form", *script)));
    // Only these four arguments are passed on, so style arguments in the call have no effect.
    Json edit_args = Json::object();
    edit_args["doc"] = args.at("doc");
    edit_args["page"] = args.at("page");
    edit_args["paragraph"] = resolved->number;
    edit_args["text"] = toggled->text;
    const std::string name(*script);
    auto edited = a.call("text_edit", edit_args);
    if (!edited) return std::unexpected(edited.error());
    Json out = Json::object();
    if (!edited->empty())
        if (const auto* value = std::get_if<Json>(&edited->front())) out = *value;
    // Adding a key to a JSON value that is neither an object nor null throws, so another kind of
    // answer is replaced by an empty object first.
    if (!out.is_object()) out = Json::object();
    out["script"] = name;
    return one(std::move(out));
}

}  // namespace dovel_automation::text_tools
