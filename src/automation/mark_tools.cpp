// The page-mark tools: headers and footers, watermarks, backgrounds,
// printer marks and their removal, and the page backdrop listing; and
// hairline fixing, the other print-production tool.
#include "automation/mark_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "automation/args.h"
#include "automation/json.h"
#include "engine/document.h"
#include "edit/backdrop.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "fonts/normal_form.h"

namespace dovel_automation {

namespace {

using json::Args;
using Json = nlohmann::json;

// The unexpected value converts to the error side of whichever std::expected a caller returns, so
// one helper serves functions with different results.
std::unexpected<ToolError> argument(std::string text) { return std::unexpected(ToolError::argument(std::move(text))); }

// There are three outcomes: none for an absent or null key, an error for a non-string or a text
// that does not parse, and otherwise the three components. None is kept apart so that each caller
// can choose its own default colour.
std::expected<std::optional<std::array<double, 3>>, ToolError> colour(const Args& given, std::string_view key) {
    const Json* value = given.get(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return argument(fmt::format("{} must be a string", key));
    auto parsed = json::parse_color(value->get_ref<const std::string&>());
    if (!parsed) return std::unexpected(parsed.error());
    return *parsed;
}

// The fallback is used when the key has no value; a value that opt_num refuses is an error and
// never turns into the fallback. No range is applied here, so limits are up to the caller.
std::expected<double, ToolError> number(const Args& given, std::string_view key, double absent) {
    auto v = given.opt_num(key);
    if (!v) return std::unexpected(v.error());
    return v->value_or(absent);
}

std::expected<bool, ToolError> flag(const Args& given, std::string_view key, bool absent) {
    auto v = given.opt_bool(key);
    if (!v) return std::unexpected(v.error());
    return v->value_or(absent);
}

}  // namespace

// Reads the picture or page file that a watermark or background may use. No "file", or a null one,
// is a normal result and gives none; a path that does not resolve or a file that cannot be read is
// an error. The path is resolved first and just the resolved form is read.
std::expected<std::optional<dovel_engine::pictures::MarkFile>, ToolError> Automation::mark_file(const Json& args) {
    const Args given(args);
    const Json* file = given.get("file");
    if (!file || file->is_null()) return std::nullopt;
    if (!file->is_string()) return argument("file must be a string");
    const std::string& path = file->get_ref<const std::string&>();
    auto resolved = resolve_for(path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    std::int64_t file_page = 1;
    if (const Json* p = given.get("file_page"); p && !p->is_null()) {
        if (!p->is_number_integer()) return argument("file_page must be an integer");
        file_page = p->is_number_unsigned() ? std::numeric_limits<std::int64_t>::max() : p->get<std::int64_t>();
    }
    dovel_engine::pictures::MarkFile out;
    // Only the last part of the path is kept as the name, not the folders.
    out.name = dovel_engine::document::path_text(resolved->filename());
    out.bytes = *bytes;
    // MarkFile counts pages from 0: a file_page of 1 gives 0, and anything below 1 gives 0 as
    // well. The cap is applied before the cast, so a huge number ends at the largest 32-bit value
    // and does not wrap to a small page.
    out.page = file_page < 1 ? 0
                             : static_cast<std::uint32_t>(
                                   std::min<std::int64_t>(file_page - 1, std::numeric_limits<std::uint32_t>::max()));
    return out;
}

namespace {

// The 0-based pages "pages" lists, or every page of the document.
std::expected<std::vector<std::uint64_t>, ToolError> listed_or_all(const Automation& a, const Json& args,
                                                                   const dovel_engine::document::Document&) {
    return a.pages_or_all(args);
}

}  // namespace

// One body for five tools, told apart by name. Document, pages and "replace" are read first for
// all of them; then a branch fills its settings and ends in apply. A name that no branch matches
// reaches the removal code at the end, so a new mark tool needs its branch before that point.
// Arguments are checked one after another and the first bad one is returned, before any edit is
// applied.
std::expected<Json, ToolError> Automation::marks(const Json& args, std::string_view tool) {
    using dovel_edit::marks::Font;
    const Args given(args);
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto listed = listed_or_all(*this, args, **found);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::uint64_t> list = std::move(*listed);
    bool replace = false;
    if (const Json* r = given.get("replace"); r && !r->is_null()) {
        if (!r->is_boolean()) return argument("replace must be true or false");
        replace = r->get<bool>();
    }
    if (tool == "doc_header_footer") {
        dovel_edit::marks::HeaderFooter hf;
        // The position in this list is the index into hf.texts: 0 is header_left and 4 is
        // footer_center. Reordering the keys would put texts in the wrong place on the page.
        static constexpr std::string_view kKeys[6] = {"header_left", "header_center", "header_right",
                                                      "footer_left", "footer_center", "footer_right"};
        for (std::size_t i = 0; i < 6; ++i) {
            const Json* v = given.get(kKeys[i]);
            // An absent or null key leaves that text as HeaderFooter initialises it.
            if (!v || v->is_null()) continue;
            if (!v->is_string()) return argument(fmt::format("{} must be a string", kKeys[i]));
            // Set composed, as every added text is.
            hf.texts[i] = dovel_fonts::normal_form::nfc(v->get<std::string>());
        }
        // The struct's own value is passed as the fallback, so the default size is defined in one
        // place.
        auto size = number(given, "font_size", hf.font_size);
        if (!size) return std::unexpected(size.error());
        hf.font_size = *size;
        auto font = given.opt_str("font");
        if (!font) return std::unexpected(font.error());
        // Names are matched exactly, so "helvetica" is refused. Without a font the struct's
        // default stays.
        if (*font) {
            if (**font == "Helvetica") hf.font = Font::Helvetica;
            else if (**font == "Times") hf.font = Font::Times;
            else if (**font == "Courier") hf.font = Font::Courier;
            else
                return argument(fmt::format("font must be \"Helvetica\", \"Times\" or \"Courier\", not {}",
                                            json::quote(**font)));
        }
        auto color = colour(given, "color");
        if (!color) return std::unexpected(color.error());
        if (*color) hf.color = **color;
        if (const Json* m = given.get("margins"); m && m->is_array()) {
            std::vector<double> numbers;
            for (const Json& e : *m)
                if (e.is_number()) numbers.push_back(e.get<double>());
            // Only numeric elements were collected, so [36, 36, 36, "x"] counts as three and is
            // refused.
            if (numbers.size() != 4) return argument("margins must be 4 numbers");
            hf.margins = {numbers[0], numbers[1], numbers[2], numbers[3]};
        }
        auto start = given.opt_int("start_number");
        if (!start) return std::unexpected(start.error());
        // 0 and -5 both become 1. The upper limit keeps the cast to 32 bits from wrapping.
        if (*start)
            hf.start_number = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(**start, 1, std::numeric_limits<std::uint32_t>::max()));
        auto shrink = flag(given, "shrink", false);
        if (!shrink) return std::unexpected(shrink.error());
        hf.shrink = *shrink;
        return apply(args, dovel_engine::edit::AddHeaderFooter{std::move(list), std::move(hf), replace});
    }
    if (tool == "doc_watermark") {
        // The file comes first because it decides whether a text is required.
        auto picture = mark_file(args);
        if (!picture) return std::unexpected(picture.error());
        dovel_edit::marks::Watermark wm;
        // With a picture the text is optional and ends up empty when absent, but a "text" of the
        // wrong type is still refused.
        if (*picture) {
            auto text = given.opt_str("text");
            if (!text) return std::unexpected(text.error());
            wm.text = dovel_fonts::normal_form::nfc(text->value_or(""));
        } else {
            // Tested apart from the type check below, so that a call with neither key gets a
            // message that names both choices.
            if (!given.get("text")) return std::unexpected(Args::missing_either("text", "file"));
            auto text = given.str("text");
            if (!text) return std::unexpected(text.error());
            wm.text = dovel_fonts::normal_form::nfc(*text);
        }
        auto scale = number(given, "scale", 0.5);
        if (!scale) return std::unexpected(scale.error());
        // NaN needs its own case: comparisons with it are false, so clamp would hand it through.
        // Otherwise 3 becomes 1 and 0 becomes 0.01.
        wm.scale = std::isnan(*scale) ? 0.01 : std::clamp(*scale, 0.01, 1.0);
        auto size = number(given, "font_size", 0);
        if (!size) return std::unexpected(size.error());
        wm.font_size = *size;
        auto color = colour(given, "color");
        if (!color) return std::unexpected(color.error());
        // Without a colour the watermark is a mid grey, the same 0.6 in each component.
        wm.color = color->value_or(std::array<double, 3>{0.6, 0.6, 0.6});
        auto opacity = number(given, "opacity", 0.5);
        if (!opacity) return std::unexpected(opacity.error());
        wm.opacity = *opacity;
        auto rotation = number(given, "rotation", 45);
        if (!rotation) return std::unexpected(rotation.error());
        wm.rotation = *rotation;
        auto behind = flag(given, "behind", false);
        if (!behind) return std::unexpected(behind.error());
        wm.behind = *behind;
        auto dx = number(given, "offset_x", 0);
        if (!dx) return std::unexpected(dx.error());
        auto dy = number(given, "offset_y", 0);
        if (!dy) return std::unexpected(dy.error());
        // Limits the shift to 20000 either way: -30000 becomes -20000.
        wm.offset_x = std::clamp(*dx, -20000.0, 20000.0);
        wm.offset_y = std::clamp(*dy, -20000.0, 20000.0);
        // list, wm and the picture are moved into the edit, so nothing after this may use them.
        return apply(args, dovel_engine::edit::AddWatermark{std::move(list), std::move(wm), std::move(*picture), replace});
    }
    // Nothing is required here: without arguments the background is white, at opacity 1 and scale
    // 1. Colour and picture are not alternatives at this level; both are handed on with the edit.
    if (tool == "doc_background") {
        dovel_edit::marks::Background bg;
        auto color = colour(given, "color");
        if (!color) return std::unexpected(color.error());
        bg.color = color->value_or(std::array<double, 3>{1, 1, 1});
        auto opacity = number(given, "opacity", 1);
        if (!opacity) return std::unexpected(opacity.error());
        bg.opacity = *opacity;
        auto scale = number(given, "scale", 1);
        if (!scale) return std::unexpected(scale.error());
        bg.scale = std::isnan(*scale) ? 0.01 : std::clamp(*scale, 0.01, 1.0);
        // Separate from "replace", and with the opposite default: this one is true when absent,
        // "replace" is false.
        auto backdrop = flag(given, "replace_backdrop", true);
        if (!backdrop) return std::unexpected(backdrop.error());
        bg.replace_backdrop = *backdrop;
        // Read last, so a mistake in the other settings is reported without opening the file.
        auto picture = mark_file(args);
        if (!picture) return std::unexpected(picture.error());
        return apply(args, dovel_engine::edit::AddBackground{std::move(list), std::move(bg), std::move(*picture),
                                                             replace});
    }
    if (tool == "doc_printer_marks") {
        // The day comes from the session and is used below only when the call gives no date.
        const auto today = session().today();
        dovel_edit::printer_marks::PrinterMarks pm;
        static constexpr std::string_view kSwitches[5] = {"trim", "bleed", "registration", "color_bars", "page_info"};
        // Runs in parallel with kSwitches: entry 3 is "color_bars" in one and pm.color_bars in the
        // other. A new switch has to be added at the same position in both, and the sizes and the
        // loop limit raised.
        bool* targets[5] = {&pm.trim, &pm.bleed, &pm.registration, &pm.color_bars, &pm.page_info};
        for (std::size_t i = 0; i < 5; ++i) {
            const Json* v = given.get(kSwitches[i]);
            // A switch that is absent or null keeps the value PrinterMarks starts with.
            if (!v || v->is_null()) continue;
            if (!v->is_boolean()) return argument(fmt::format("{} must be {}", kSwitches[i], "true or false"));
            *targets[i] = v->get<bool>();
        }
        auto weight = number(given, "line_weight", 0.25);
        if (!weight) return std::unexpected(weight.error());
        pm.line_weight = *weight;
        auto room = number(given, "make_room", 36);
        if (!room) return std::unexpected(room.error());
        // A negative number is not an error: it leaves make_room as PrinterMarks sets it. 0 is
        // taken as given, and an absent key gives 36.
        if (!(*room < 0)) pm.make_room = *room;
        auto label = given.opt_str("label");
        if (!label) return std::unexpected(label.error());
        // The document's name stands in when no label is given.
        pm.label = *label ? std::string(**label) : (*found)->name;
        auto date = given.opt_str("date");
        if (!date) return std::unexpected(date.error());
        // A given date is used as it is, with no check of its form. The one built here is padded
        // with zeros, so month 3 is written 03.
        pm.date = *date ? std::string(**date)
                        : fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day);
        // Read a second time because this tool replaces by default, while the value read at the
        // top is false when absent. A non-boolean was already refused there.
        auto again = flag(given, "replace", true);
        if (!again) return std::unexpected(again.error());
        return apply(args, dovel_engine::edit::AddPrinterMarks{std::move(pm), std::move(list), *again});
    }
    // The removal path. Unlike most arguments above, "kind" is required.
    auto kind = given.str("kind");
    if (!kind) return std::unexpected(kind.error());
    using K = dovel_engine::edit::MarkKind;
    // Left without a value on purpose of the chain below: each branch either sets it or returns,
    // so apply never sees it unset. A new kind needs a branch here.
    K chosen;
    if (*kind == "header_footer") chosen = K::HeaderFooter;
    else if (*kind == "watermark") chosen = K::Watermark;
    else if (*kind == "background") chosen = K::Background;
    else if (*kind == "printer_marks") chosen = K::PrinterMarks;
    else return argument(fmt::format("unknown kind {}", json::quote(*kind)));
    return apply(args, dovel_engine::edit::RemoveMarks{chosen});
}

// Reports the pages that have a backdrop and leaves the others out, so an empty list is a normal
// answer. It only reads; no edit is applied.
std::expected<Json, ToolError> Automation::backdrops(const Json& args) {
    const Args given(args);
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto listed = listed_or_all(*this, args, **found);
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::uint64_t> list = std::move(*listed);
    Json out = Json::array();
    // A document without an editor gives an empty list and not an error.
    if ((*found)->editor) {
        const auto kinds = dovel_edit::backdrop::page_backdrops((*found)->editor->cos, list);
        // kinds runs in parallel with list: kinds[i] belongs to page list[i], and an empty entry
        // means no backdrop was found there.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!kinds[i]) continue;
            Json entry = Json::object();
            entry["backdrop"] = *kinds[i] == dovel_edit::backdrop::Backdrop::Fill ? "fill" : "image";
            // The list counts pages from 0 and the answer from 1, so 0 is reported as page 1.
            entry["page"] = list[i] + 1;
            out.push_back(std::move(entry));
        }
    }
    Json result = Json::object();
    result["pages"] = std::move(out);
    return result;
}

// Works in two passes: it counts what would change, then applies the edit only if the count is
// above zero. A call that finds nothing therefore returns its zero count without applying an edit
// and without an "undo" member.
std::expected<Json, ToolError> Automation::fix_hairlines(const Json& args) {
    using dovel_edit::hairlines::Hairlines;
    const Args given(args);
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto listed = listed_or_all(*this, args, **found);
    if (!listed) return std::unexpected(listed.error());
    // Supplies the fallback for both widths, so their defaults are defined in Hairlines alone.
    Hairlines settings;
    auto narrower = number(given, "narrower_than", settings.narrower_than);
    if (!narrower) return std::unexpected(narrower.error());
    auto width = number(given, "width", settings.width);
    if (!width) return std::unexpected(width.error());
    auto type3 = flag(given, "type3", false);
    if (!type3) return std::unexpected(type3.error());
    auto patterns = flag(given, "patterns", false);
    if (!patterns) return std::unexpected(patterns.error());
    // Filled by position, so this order has to follow the members of Hairlines. The two widths are
    // both doubles, and swapping them would still compile.
    settings = {*narrower, *width, *type3, *patterns};
    // Checked on the finished set, so a bad value left to its default or given in the call is
    // refused before anything is counted.
    if (!Hairlines::in_range(settings)) {
        return argument(fmt::format("narrower_than must be 0 or more and width above 0, both at most {} (points)",
                                    dovel_edit::hairlines::kMaxHairlineWidth));
    }
    found = doc(args);
    if (!found) return std::unexpected(found.error());
    // Count and edit must get the same pages and settings, or the numbers reported would not
    // describe the edit. That is why *listed is copied here and below, not moved.
    const auto counts = session_.count_hairlines((*found)->id, *listed, settings);
    Json out = Json::object();
    out["fixed"] = counts.fixed;
    out["pages"] = counts.pages;
    out["elsewhere"] = counts.elsewhere;
    // Present only when true; a client should read a missing member as false.
    if (counts.truncated) out["truncated"] = true;
    if (counts.fixed == 0) return out;
    auto applied = apply(args, dovel_engine::edit::FixHairlines{*listed, settings});
    if (!applied) return std::unexpected(applied.error());
    // Once an edit was applied the member is there, as null if the result of apply holds no
    // "undo".
    out["undo"] = applied->contains("undo") ? (*applied)["undo"] : Json(nullptr);
    return out;
}

namespace mark_tools {

// These five pass their own name on because marks chooses its branch by it. The name must match
// the text compared there exactly: a misspelt one would end in the removal path, where
// doc_remove_marks is meant to arrive.
Output doc_header_footer(Automation& a, std::string_view tool, const Json& args) { return one(a.marks(args, tool)); }
Output doc_watermark(Automation& a, std::string_view tool, const Json& args) { return one(a.marks(args, tool)); }
Output doc_remove_marks(Automation& a, std::string_view tool, const Json& args) { return one(a.marks(args, tool)); }
Output doc_background(Automation& a, std::string_view tool, const Json& args) { return one(a.marks(args, tool)); }
Output doc_printer_marks(Automation& a, std::string_view tool, const Json& args) { return one(a.marks(args, tool)); }
// The name is dropped here and in the next function, since each calls a method that does a single
// job.
Output doc_backdrops(Automation& a, std::string_view, const Json& args) { return one(a.backdrops(args)); }
Output doc_fix_hairlines(Automation& a, std::string_view, const Json& args) { return one(a.fix_hairlines(args)); }

}  // namespace mark_tools

}  // namespace dovel_automation
