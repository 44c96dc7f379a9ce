/*
 * Turns JSON tool calls about text and pictures added to pages into edits of an open document. A
 * change typically reads and checks its arguments, flips rectangles from the tool's top-left
 * origin into the page's y-up space, and hands an edit to Automation::apply, whose answer is
 * extended with the item's place. Items are named by page and by position among that page's items,
 * counted from 1 in the JSON and from 0 in the edits. Listing, adding and lookup all count along
 * the document's list of added items, so an index holds until an edit changes that list.
 */
#include "automation/content_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/view.h"
#include "edit/added/layout.h"
#include "edit/added/paragraph_align.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "create/pictures.h"
#include "engine/export.h"
#include "fonts/normal_form.h"

namespace dovel_automation {

namespace {

using Json = nlohmann::json;
using json::Args;
using ItemContent = dovel_edit::added::Content;
using dovel_edit::added::types::AddedImage;
using dovel_edit::added::types::AddedText;
using ContentRect = std::array<double, 4>;

// Already wrapped in unexpected, so a tool can return it directly as its Output.
std::unexpected<ToolError> content_arg_error(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}

// A word in double quotes, with quotes, backslashes and control characters
// escaped.
std::string quoted_word(std::string_view word) {
    // The replace handler puts a substitute character in place of invalid UTF-8; the default
    // handler would throw while an error message is being built.
    return Json(std::string(word)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The optional readers of Args give an optional inside an expected. Testing for the key first is
// what lets callers dereference twice once the error has been ruled out.
bool present(const Args& given, std::string_view key) { return given.get(key) != nullptr; }

// The tool's rectangle (top-left origin, y down, any two corners) as the
// displayed page's [left, bottom, right, top] with y up.
ContentRect from_tool(const ContentRect& r, double H) {
    // With H 800, [100, 50, 20, 90] becomes [20, 710, 100, 750]: the larger y of the tool is the
    // lower edge on the page, so it gives the bottom.
    return {std::min(r[0], r[2]), H - std::max(r[1], r[3]), std::max(r[0], r[2]), H - std::min(r[1], r[3])};
}

// JSON has no infinity or NaN, so such a value is reported as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A box back in tool coordinates, each number to two decimals.
Json to_tool(const ContentRect& r, double H) {
    // The reverse of from_tool, corners sorted first: with H 800, [20, 710, 100, 750] gives [20,
    // 50, 100, 90].
    const double left = std::min(r[0], r[2]), right = std::max(r[0], r[2]);
    const double bottom = std::min(r[1], r[3]), top = std::max(r[1], r[3]);
    Json out = Json::array();
    for (double v : {left, H - top, right, H - bottom}) out.push_back(dispatch::round2(v));
    return out;
}

// Takes a page counted from 0. A page past the end gives height 0 instead of reading outside the
// page list.
double view_height(const dovel_engine::document::Document& doc, std::uint64_t page) {
    return page < doc.info().pages.size() ? static_cast<double>(doc.info().pages[page].height) : 0.0;
}

// Straight after an addition this count is also the new item's index from 1, which relies on new
// items going to the end of the list.
std::size_t items_on(const dovel_engine::document::Document& doc, std::uint64_t page) {
    std::size_t n = 0;
    for (const auto& item : doc.added().added) n += item.page == page;
    return n;
}

// Gives the picture's name and bytes. The name is the last component of the resolved path, not of
// the text the caller sent, and the resolved path is also what is read.
std::expected<std::pair<std::string, SharedBytes>, ToolError> read_picture(Automation& a, std::string_view path) {
    auto resolved = a.resolve_for(path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    return std::pair{dovel_engine::document::path_text(resolved->filename()), *bytes};
}

}  // namespace

// ---- argument readers ----

namespace content {

// The bare error, for the readers below, which wrap it in unexpected themselves.
ToolError bad(std::string sentence) { return ToolError::argument(std::move(sentence)); }

// Words are matched exactly, so "Left" is refused, unlike font names, which style lowers first.
// "inherit" is unknown here because it makes sense just for single paragraphs; opt_aligns handles
// it before calling.
std::expected<std::uint8_t, ToolError> parse_align(std::string_view word) {
    if (word == "left") return dovel_edit::added::types::kAlignLeft;
    if (word == "center" || word == "centre") return dovel_edit::added::types::kAlignCentre;
    if (word == "right") return dovel_edit::added::types::kAlignRight;
    if (word == "justify") return dovel_edit::added::types::kAlignJustify;
    return std::unexpected(bad(fmt::format("unknown align {}", quoted_word(word))));
}

// Three outcomes: an error, an empty optional when the key is absent, or four numbers in the order
// given. Nothing is sorted or flipped, because content_update also reads crop through it, whose
// numbers are fractions and not corners.
std::expected<std::optional<std::array<double, 4>>, ToolError> rect_arg(const Json& args, std::string_view name) {
    const Json* v = Args(args).get(name);
    if (!v) return std::nullopt;
    const std::string message = fmt::format("{} must be 4 numbers", name);
    if (!v->is_array()) return std::unexpected(bad(message));
    std::vector<double> numbers;
    for (const Json& e : *v)
        if (e.is_number()) numbers.push_back(e.get<double>());
    if (numbers.size() != 4) return std::unexpected(bad(message));
    return std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// An absent key gives an empty optional, while an empty array gives an empty list; style leaves
// the item's paragraph alignments alone in the first case and replaces them in the second.
std::expected<std::optional<std::vector<std::uint8_t>>, ToolError> opt_aligns(const Json& args) {
    const Json* v = Args(args).get("aligns");
    if (!v) return std::nullopt;
    if (!v->is_array()) return std::unexpected(bad("aligns must be an array of left, center, right, justify, inherit or null"));
    // The length is tested before the reserve below, so the caller's array can't decide how much
    // memory is set aside.
    if (v->size() > kMaxAligns) return std::unexpected(bad(fmt::format("aligns takes at most {} entries", kMaxAligns)));
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const Json& e : *v) {
        if (e.is_null()) {
            // null and "inherit" mean the same: the paragraph follows the item's own alignment.
            out.push_back(dovel_edit::added::types::kAlignInherit);
        } else if (e.is_string()) {
            const auto& word = e.get_ref<const std::string&>();
            if (word == "inherit") {
                out.push_back(dovel_edit::added::types::kAlignInherit);
                continue;
            }
            auto a = parse_align(word);
            if (!a) return std::unexpected(a.error());
            out.push_back(*a);
        } else {
            return std::unexpected(bad("each entry of aligns is left, center, right, justify, inherit or null"));
        }
    }
    return out;
}

// Changes just what the arguments name and writes into `text` as it goes, so after an error the
// item may be half changed. Callers therefore pass a copy that they drop on failure. The item's
// words must be in place before the call, since the alignments are fitted to its paragraphs.
std::expected<void, ToolError> style(const Json& args, AddedText& text) {
    using dovel_edit::added::types::Family;
    const Args given(args);
    if (const Json* v = given.get("size")) {
        if (!v->is_number() || !std::isfinite(v->get<double>())) return std::unexpected(bad("size must be a number"));
        text.size = v->get<double>();
    }
    if (const Json* v = given.get("font")) {
        if (!v->is_string()) return std::unexpected(bad("font must be a string"));
        std::string word = v->get<std::string>();
        // Lowers ASCII letters by hand, independent of the locale, so "Arial" and "ARIAL" match
        // too.
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (word == "helvetica" || word == "arial" || word == "sans") text.family = Family::Helvetica;
        else if (word == "times" || word == "serif") text.family = Family::Times;
        else if (word == "courier" || word == "mono" || word == "monospace") text.family = Family::Courier;
        else return std::unexpected(bad(fmt::format("unknown font {} (helvetica, times, courier)", quoted_word(word))));
    }
    for (const char* key : {"bold", "italic"}) {
        const Json* v = given.get(key);
        if (!v) continue;
        if (!v->is_boolean()) return std::unexpected(bad(fmt::format("{} must be true or false", key)));
        (std::string_view(key) == "bold" ? text.bold : text.italic) = v->get<bool>();
    }
    // Each test adds 0 or 1. More than one colour key is refused instead of letting one win
    // silently; none at all leaves the colour as it was.
    const int colours = present(given, "color") + present(given, "gray") + present(given, "cmyk");
    if (colours > 1)
        return std::unexpected(bad("give one of color (#RRGGBB or a name), gray (0 black to 1 white) and cmyk "
                                   "([c, m, y, k], each 0 to 1)"));
    // NaN fails both comparisons and so is refused along with numbers out of range.
    auto unit = [](const Json& e) {
        return e.is_number() && e.get<double>() >= 0 && e.get<double>() <= 1;
    };
    if (const Json* v = given.get("gray")) {
        if (!unit(*v)) return std::unexpected(bad("gray takes numbers from 0 to 1"));
        text.set_ink(dovel_edit::added::types::Gray{v->get<double>()});
    } else if (const Json* v = given.get("cmyk")) {
        if (!v->is_array() || v->size() != 4) return std::unexpected(bad("cmyk must be [c, m, y, k]"));
        dovel_edit::added::types::Cmyk ink;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!unit((*v)[i])) return std::unexpected(bad("cmyk takes numbers from 0 to 1"));
            ink.v[i] = (*v)[i].get<double>();
        }
        text.set_ink(ink);
    } else if (present(given, "color")) {
        auto word = given.opt_str("color");
        if (!word) return std::unexpected(bad("color must be a string"));
        // Takes away a gray or CMYK ink set earlier, as a colour given this way is kept in `color`
        // with no ink beside it.
        text.set_ink(std::nullopt);
        auto rgb = json::parse_color(**word);
        if (!rgb) return std::unexpected(rgb.error());
        text.color = *rgb;
    }
    // An alignment for the whole item drops those of single paragraphs. It has to come before
    // aligns is handled, or a call that gives both would lose the list it just set.
    if (present(given, "align")) {
        auto word = given.opt_str("align");
        if (!word) return std::unexpected(bad("align must be a string"));
        auto a = parse_align(**word);
        if (!a) return std::unexpected(a.error());
        text.align = *a;
        text.aligns.clear();
    }
    auto aligns = opt_aligns(args);
    if (!aligns) return std::unexpected(aligns.error());
    if (*aligns) {
        auto list = std::move(**aligns);
        const std::size_t paragraphs = dovel_edit::added::paragraph_align::count(text.text);
        // Entries beyond the last paragraph are dropped: five entries for a text of two paragraphs
        // leave the first two.
        if (list.size() > paragraphs) list.resize(paragraphs);
        // The list is tidied against the item's alignment, so text.align must already have its
        // final value here.
        text.aligns = dovel_edit::added::paragraph_align::tidy(std::move(list), text.align);
    }
    if (present(given, "char_spacing")) {
        auto v = given.opt_num("char_spacing");
        if (!v) return std::unexpected(bad("char_spacing must be a number"));
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(std::fabs(**v) <= kMaxCharSpacing))
            return std::unexpected(bad("char_spacing must be between -500 and 500 points"));
        text.char_spacing = **v;
    }
    return {};
}

}  // namespace content

// ---- the item an argument names ----

std::expected<Automation::AddedItem, ToolError> Automation::item(const Json& args) const {
    // Finds the item by counting along the added list on the wanted page. If the list holds items
    // on pages 1, 2 and 1, then page 1 with index 2 is the third entry, and it is returned with
    // index 1, the form the edits take. An index of 0 or below matches nothing, as counting starts
    // at 1, and ends in the error at the bottom.
    auto page = this->page(args);
    if (!page) return std::unexpected(page.error());
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto index = Args(args).int_("index");
    if (!index) return std::unexpected(index.error());
    const auto& doc = **found;
    std::int64_t seen = 0;
    for (const auto& a : doc.added().added) {
        if (a.page != *page) continue;
        if (++seen == *index)
            return AddedItem{a.content, *page, static_cast<std::uint64_t>(seen - 1), view_height(doc, *page)};
    }
    return std::unexpected(
        error::failed(fmt::format("page {} has no added item {} (see content_list)", *page + 1, *index)));
}

namespace content_tools {

// Lists the added items of the whole document in list order. The page and index of an entry can be
// passed back as they are to name that item in the other tools.
Output content_list(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const auto& doc = **found;
    const auto& scan = doc.added();
    Json items = Json::array();
    std::map<std::uint64_t, std::size_t> counters;
    for (const auto& item : scan.added) {
        // Taken for each item, since pages of one document may differ in height.
        const double H = view_height(doc, item.page);
        Json entry = Json::object();
        entry["page"] = item.page + 1;
        // A page not met before starts at 0 in the map, so its first item gets 1, the numbering
        // Automation::item uses.
        entry["index"] = ++counters[item.page];
        entry["rect"] = to_tool(dovel_edit::added::rect_of(item.content), H);
        if (const auto* t = std::get_if<AddedText>(&item.content)) {
            entry["type"] = "text";
            entry["text"] = t->text;
            static constexpr const char* kFamilies[3] = {"Helvetica", "Times", "Courier"};
            // The names have to stand in the order of the Family values. The clamp shows a value
            // past the last as Courier instead of reading beyond the array.
            entry["font"] = kFamilies[std::min<unsigned>(static_cast<unsigned>(t->family), 2)];
            entry["size"] = number_or_null(t->size);
            entry["bold"] = t->bold;
            entry["italic"] = t->italic;
            entry["char_spacing"] = number_or_null(t->char_spacing);
            if (auto ink = t->painted_ink()) {
                if (const auto* g = std::get_if<dovel_edit::added::types::Gray>(&*ink)) entry["gray"] = number_or_null(g->level);
                if (const auto* c = std::get_if<dovel_edit::added::types::Cmyk>(&*ink))
                    entry["cmyk"] = Json::array({c->v[0], c->v[1], c->v[2], c->v[3]});
            }
        } else {
            entry["type"] = "image";
        }
        items.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["count"] = scan.added.size();
    out["items"] = std::move(items);
    return one(out);
}

// The place comes from rect or, failing that, from at; a call that has both uses rect. The words
// are set before style runs, and the answer of the edit gets the new item's index added.
Output page_add_text(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const double H = view_height(**found, *page);
    auto rect = content::rect_arg(args, "rect");
    if (!rect) return std::unexpected(rect.error());
    ContentRect box{};
    if (*rect) {
        box = from_tool(**rect, H);
    } else if (const Json* at = given.get("at")) {
        std::vector<double> xy;
        if (at->is_array())
            for (const Json& e : *at)
                if (e.is_number()) xy.push_back(e.get<double>());
        if (xy.size() != 2) return content_arg_error("at must be [x, y]");
        double width = 200;
        if (present(given, "width")) {
            auto w = given.opt_num("width");
            if (!w) return content_arg_error("width must be a number");
            width = **w;
        }
        // The point is the top-left corner, and the box hangs 20 below it. With H 800 and the
        // default width, at [50, 100] gives [50, 680, 250, 700].
        box = {xy[0], H - xy[1] - 20, xy[0] + width, H - xy[1]};
    } else {
        return content_arg_error("pass at [x, y] (the text's top-left) or rect");
    }
    auto text = given.str("text");
    if (!text) return std::unexpected(text.error());
    // The length is checked on the text as sent, before it is composed.
    if (auto fits = refuse_long_text("text", *text); !fits) return std::unexpected(fits.error());
    AddedText item;
    // Set composed: a letter with a combining mark that has a precomposed
    // form is that one character (drawn from the standard fonts).
    item.text = dovel_fonts::normal_form::nfc(*text);
    item.rect = box;
    if (auto styled = content::style(args, item); !styled) return std::unexpected(styled.error());
    auto applied = a.apply(args, dovel_engine::edit::AddText{*page, std::move(item)});
    if (!applied) return std::unexpected(applied.error());
    // Looks the document up again instead of using the pointer from before the edit, so that the
    // count includes the new item.
    auto again = a.doc(args);
    if (!again) return std::unexpected(again.error());
    (*applied)["index"] = items_on(**again, *page);
    return one(*applied);
}

// Reads the picture before anything is changed, so a file that can't be read leaves the document
// as it was. The name and the bytes travel together into the edit.
Output page_add_image(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const double H = view_height(**found, *page);
    auto path = given.str("path");
    if (!path) return std::unexpected(path.error());
    auto picture = read_picture(a, *path);
    if (!picture) return std::unexpected(picture.error());
    auto rect = content::rect_arg(args, "rect");
    if (!rect) return std::unexpected(rect.error());
    // Left empty when no rect is given, so the edit chooses the place. That is why the rectangle
    // in the answer is read back from the document below.
    std::optional<ContentRect> box;
    if (*rect) box = from_tool(**rect, H);
    dovel_engine::pictures::MarkFile file;
    file.name = std::move(picture->first);
    file.bytes = std::move(picture->second);
    auto applied = a.apply(args, dovel_engine::edit::AddImage{*page, std::move(file), box});
    if (!applied) return std::unexpected(applied.error());
    auto again = a.doc(args);
    if (!again) return std::unexpected(again.error());
    const std::size_t n = items_on(**again, *page);
    (*applied)["index"] = n;
    // Walks to the page's last item, the one just added, and reports the box it really has, which
    // need not be the one asked for.
    std::size_t seen = 0;
    for (const auto& item : (*again)->added().added)
        if (item.page == *page && ++seen == n)
            (*applied)["rect"] = to_tool(dovel_edit::added::rect_of(item.content), H);
    return one(*applied);
}

// The lookup gives a clear error for an index that doesn't exist and turns it into the 0-based
// form the edit expects.
Output content_delete(Automation& a, std::string_view, const Json& args) {
    auto item = a.item(args);
    if (!item) return std::unexpected(item.error());
    return one(a.apply(args, dovel_engine::edit::DeleteAdded{item->page, item->index}));
}

// Changes a copy of the item and sends it back as one edit, followed by a second one when the
// picture itself is replaced. Text and images take different keys, and a key of the other kind is
// refused, not ignored, so a mistaken call isn't reported as done.
Output content_update(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto item = a.item(args);
    if (!item) return std::unexpected(item.error());
    auto rect = content::rect_arg(args, "rect");
    if (!rect) return std::unexpected(rect.error());
    // Everything below works on this copy, so a bad argument found halfway leaves the document
    // untouched.
    ItemContent content = item->content;
    if (*rect) content = dovel_edit::added::with_rect(content, from_tool(**rect, item->height));
    if (auto* text = std::get_if<AddedText>(&content)) {
        if (present(given, "text")) {
            const Json* v = given.get("text");
            if (!v->is_string()) return content_arg_error("text must be a string");
            const std::string after = v->get<std::string>();
            if (auto fits = refuse_long_text("text", after); !fits) return std::unexpected(fits.error());
            // Needs both the old and the new words to carry each paragraph's alignment over, so it
            // must run before the text is replaced. style comes after both, so an aligns list in
            // the same call is fitted to the new paragraphs.
            text->aligns = dovel_edit::added::paragraph_align::remap(text->text, after, text->aligns);
            text->text = after;
        }
        if (auto styled = content::style(args, *text); !styled) return std::unexpected(styled.error());
        for (const char* key : {"rotate", "flip_h", "flip_v", "crop", "image"})
            if (present(given, key)) return content_arg_error("rotate, flip, crop and image apply to images");
        return one(a.apply(args, dovel_engine::edit::UpdateAdded{item->page, item->index, std::move(content)}));
    }
    auto& pic = std::get<AddedImage>(content);
    if (present(given, "text")) return content_arg_error("images have no text");
    for (const char* key : {"font", "size", "bold", "italic", "color", "gray", "cmyk", "align", "aligns", "char_spacing"})
        if (present(given, key))
            return content_arg_error(
                "font, size, bold, italic, color, gray, cmyk, align, aligns and char_spacing apply to text");
    auto rotate = given.opt_int("rotate");
    if (!rotate) return content_arg_error("rotate must be an integer");
    if (*rotate) {
        if (**rotate % 90 != 0) return content_arg_error("rotate must be a multiple of 90");
        // The rotation is added to the present one, in quarter turns. The double remainder makes
        // negatives positive: -90 gives 270, so 3 turns, and an image already at 1 goes to (1 + 3)
        // % 4 = 0.
        const std::int64_t turns = (((**rotate % 360) + 360) % 360) / 90;
        pic.rotate = static_cast<std::uint8_t>((pic.rotate + turns) % 4);
    }
    for (const char* key : {"flip_h", "flip_v"}) {
        auto flip = given.opt_bool(key);
        if (!flip) return content_arg_error(fmt::format("{} must be true or false", key));
        // true toggles the flip and false does nothing, so sending flip_h as true twice restores
        // the image.
        if (*flip && **flip) {
            bool& f = std::string_view(key) == "flip_h" ? pic.flip_h : pic.flip_v;
            f = !f;
        }
    }
    auto crop = content::rect_arg(args, "crop");
    if (!crop) return std::unexpected(crop.error());
    if (*crop) {
        // The new crop is tried on a copy and taken over once it has passed the check as a whole,
        // since the limits concern pairs of sides.
        AddedImage trial = pic;
        trial.crop = **crop;
        for (double& v : trial.crop)
            if (v == 0) v = 0;  // -0 counts as 0
        if (!trial.crop_valid())
            return content_arg_error(
                "crop takes fractions from 0 to under 1 (left, bottom, right, top); left and right together, and "
                "bottom and top together, trim at most 0.95");
        pic.crop = trial.crop;
    }
    const Json* image = given.get("image");
    if (image && !image->is_string()) return content_arg_error("image must be a string");
    if (!image) return one(a.apply(args, dovel_engine::edit::UpdateAdded{item->page, item->index, std::move(content)}));
    // Read before the first of the two edits, so an unreadable file stops the call while nothing
    // has changed.
    auto picture = read_picture(a, image->get_ref<const std::string&>());
    if (!picture) return std::unexpected(picture.error());
    auto first = a.apply(args, dovel_engine::edit::UpdateAdded{item->page, item->index, std::move(content)});
    if (!first) return std::unexpected(first.error());
    dovel_engine::pictures::MarkFile file;
    file.name = std::move(picture->first);
    file.bytes = std::move(picture->second);
    // Names the same page and index as the edit before it, and so relies on that update leaving
    // the item at its place in the list.
    return one(a.apply(args, dovel_engine::edit::ReplaceAddedImage{item->page, item->index, std::move(file)}));
}

// Copies an item to a page of the same document or of another open one. The source is settled
// first, then the target document, its page and the place there; the paste itself is an edit of
// the target.
Output content_copy(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto item = a.item(args);
    if (!item) return std::unexpected(item.error());
    auto source = a.doc_to_copy(args);
    if (!source) return std::unexpected(source.error());
    const auto source_id = (*source)->id;
    // Stays empty for text. An image takes its picture along as a file, because the target
    // document may not hold it.
    std::optional<dovel_engine::pictures::MarkFile> file;
    if (std::holds_alternative<AddedImage>(item->content)) {
        auto made = (*source)->added_image_file(item->page, item->index);
        if (!made) return std::unexpected(error::failed(made.error()));
        file = std::move(*made);
    }
    dovel_engine::document::DocId target_id = source_id;
    if (const Json* to = given.get("to_doc")) {
        if (!to->is_number_integer()) return content_arg_error("to_doc must be an integer");
        // Must come before the unsigned read below, where -1 would turn into 18446744073709551615.
        if (to->is_number_integer() && !to->is_number_unsigned() && to->get<std::int64_t>() < 0)
            return content_arg_error("to_doc must be positive");
        const std::uint64_t id = to->get<std::uint64_t>();
        if (!a.session().get(static_cast<dovel_engine::document::DocId>(id)))
            return std::unexpected(error::failed(fmt::format("no open document with id {} (see doc_list)", id)));
        target_id = static_cast<dovel_engine::document::DocId>(id);
    } else if (!a.session().get(source_id)) {
        return std::unexpected(error::failed(std::string("the document is no longer open")));
    }
    // Not null here: both ways of choosing the target have already looked it up and returned an
    // error if it wasn't open.
    const auto* target = a.session().get(target_id);
    const std::uint64_t count = target->info().pages.size();
    // Without to_page the copy goes to the page of the same number. An item on page 5 copied to a
    // document of 3 pages is refused with a hint to pass to_page.
    std::uint64_t page = item->page;
    if (present(given, "to_page")) {
        auto to_page = given.opt_int("to_page");
        if (!to_page) return content_arg_error("to_page must be an integer");
        if (**to_page < 1 || static_cast<std::uint64_t>(**to_page) > count)
            return content_arg_error(
                fmt::format("to_page {} is out of range: the document has {} pages", **to_page, count));
        page = static_cast<std::uint64_t>(**to_page - 1);
    } else if (page >= count) {
        return content_arg_error(
            fmt::format("page {} is out of range in the target: it has {} pages; pass to_page", page + 1, count));
    }
    // The size of the target page, which may differ from the source's. Flipping y with the source
    // page's height would put the copy too high or too low.
    const double W = target->info().pages[page].width, H = target->info().pages[page].height;
    const ContentRect own = dovel_edit::added::rect_of(item->content);
    ContentRect placed{};
    if (const Json* at = given.get("at")) {
        if (!at->is_array() || at->size() != 2 || !(*at)[0].is_number() || !(*at)[1].is_number())
            return content_arg_error("at must be [x, y]");
        const double x = (*at)[0].get<double>(), y = (*at)[1].get<double>();
        placed = dovel_edit::added::layout::paste_rect(own, {W, H}, 0, std::pair{x, H - y});
    } else {
        // Blanking the rectangle leaves everything about the item but its place to compare. The
        // boxes of equal items already on the page are collected so that the new place can be
        // chosen with them in view; on the source's own page that includes the item being copied.
        const ItemContent key = dovel_edit::added::with_rect(item->content, ContentRect{});
        std::vector<ContentRect> copies;
        for (const auto& other : target->added().added)
            if (other.page == page && dovel_edit::added::with_rect(other.content, ContentRect{}) == key)
                copies.push_back(dovel_edit::added::rect_of(other.content));
        placed = dovel_edit::added::layout::paste_place(copies, item->content, {W, H});
    }
    // Counted before the paste, while the target pointer is known to be good; the new item is then
    // number n + 1.
    const std::size_t n = items_on(*target, page);
    // The caller's arguments name the source document, so the edit gets its own, which point at
    // the target.
    Json target_args = Json::object();
    target_args["doc"] = target_id;
    ItemContent pasted = dovel_edit::added::with_rect(item->content, placed);
    // The source's image number may mean nothing in another document: the
    // paste takes the object there only when it holds exactly this picture.
    auto applied = a.apply(target_args, dovel_engine::edit::PasteAdded{page, std::move(pasted), std::move(file)});
    if (!applied) return std::unexpected(applied.error());
    (*applied)["page"] = page + 1;
    (*applied)["index"] = n + 1;
    (*applied)["rect"] = to_tool(placed, H);
    return one(*applied);
}

}  // namespace content_tools

}  // namespace dovel_automation
