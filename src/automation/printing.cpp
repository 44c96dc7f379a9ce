// The printing tools. printers, printer_options and printer_papers report
// what the spool front knows of the printers. doc_print reads its arguments
// in a fixed order into print settings, lays the sheets out, runs the
// document's will-print scripts, has the session make the print-ready PDF
// and saves it or sends it to a printer; every argument is checked before
// anything runs. doc_convert_colours measures what converting the colours of
// the listed pages (or every page) would change on a copy and, when a colour
// or a picture would change, applies the "Convert colours" edit and reports
// the standards the file declares that the conversion may break.
#include "automation/printing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "automation/content_tools.h"
#include "automation/forms/js_tools.h"
#include "engine/spooler.h"
#include "print/names.h"
#include "print/range.h"
#include "print/settings.h"
#include "print/sheets.h"
#include "print/spool.h"

#include "automation/args.h"
#include "automation/json.h"
#include "edit/convert_colours.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "preflight/declared.h"

namespace dovel_automation {

// Measures first and edits second, with the same pages and options given to both steps, so the
// counts returned describe the edit that is applied. An argument error returns before either step
// runs.
std::expected<nlohmann::json, ToolError> Automation::convert_colours(const nlohmann::json& args) {
    using Json = nlohmann::json;
    namespace cc = dovel_edit::convert_colours;
    const json::Args given(args);
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    // Holds zero-based page indexes. A missing or null "pages" means the whole document, so a
    // document of three pages gives 0, 1, 2.
    std::vector<std::uint64_t> listed;
    if (const Json* p = given.get("pages"); p && !p->is_null()) {
        auto read = pages(args);
        if (!read) return std::unexpected(read.error());
        listed = std::move(*read);
    } else {
        listed.resize((*found)->info().pages.size());
        for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = i;
    }
    cc::ColourOptions options;
    if (const Json* to = given.get("to"); to && !to->is_null()) {
        if (!to->is_string()) return std::unexpected(ToolError::argument("to must be a string"));
        const std::string& text = to->get_ref<const std::string&>();
        if (text == "gray" || text == "grayscale") {
            options.target = cc::ColourTarget::Gray;
        } else if (text == "rgb") {
            options.target = cc::ColourTarget::Rgb;
        } else if (text == "cmyk") {
            options.target = cc::ColourTarget::Cmyk;
        } else {
            return std::unexpected(
                ToolError::argument(fmt::format("unknown target {} (gray, rgb, cmyk)", json::quote(text))));
        }
    }
    // Each row ties an argument name to a member of the options and to the value used when the
    // argument is absent. Black is preserved and images are converted unless the caller says
    // otherwise, while annotations are left alone unless asked for. A new switch needs a row here
    // and a matching line where the edit is filled in below.
    for (auto [key, field, absent] : {std::tuple{"preserve_black", &cc::ColourOptions::preserve_black, true},
                                      std::tuple{"images", &cc::ColourOptions::images, true},
                                      std::tuple{"annotations", &cc::ColourOptions::annotations, false}}) {
        auto v = given.opt_bool(key);
        if (!v) return std::unexpected(v.error());
        options.*field = v->value_or(absent);
    }

    const auto counts = session_.count_colours((*found)->id, listed, options);
    Json out = Json::object();
    out["colours"] = counts.colours;
    out["images"] = counts.images;
    out["images_left"] = counts.images_left;
    // Starts as an empty array so the key is present in both replies, the one where nothing
    // changes and the one after an edit.
    out["loses_conformance"] = Json::array();
    out["pages"] = counts.pages;
    if (counts.truncated) out["truncated"] = true;
    // With no colour and no picture to change, the function leaves before apply, so no edit is
    // made and the reply has no "undo" key. The page count is set to 0 here, whatever the
    // measurement gave, while images_left and truncated keep their measured values.
    if (counts.colours == 0 && counts.images == 0) {
        out["colours"] = 0;
        out["images"] = 0;
        out["pages"] = 0;
        return out;
    }
    // The declarations are read before the edit is applied, so the list describes what the file
    // claimed beforehand. Without an editor there is nothing to read them from and the list stays
    // empty.
    if ((*found)->editor) {
        const auto claims = dovel_preflight::declared((*found)->editor->cos);
        if (claims.pdfa) {
            std::string level = claims.pdfa->second;
            // Lowercases ASCII letters to match the usual way the standard is written: part 2 with
            // level "B" is reported as "PDF/A-2b".
            for (char& c : level) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            out["loses_conformance"].push_back(fmt::format("PDF/A-{}{}", claims.pdfa->first, level));
        }
        for (const auto& intent : claims.output_intents) out["loses_conformance"].push_back("output intent " + intent);
    }
    // Copies the measured options across one by one, because the edit has its own fields: the
    // target becomes a plain byte and preserve_black becomes keep_black. A field left out here
    // would make the edit differ from what was counted.
    dovel_engine::edit::ConvertColours edit;
    edit.pages = listed;
    edit.target = static_cast<std::uint8_t>(options.target);
    edit.keep_black = options.preserve_black;
    edit.images = options.images;
    edit.annotations = options.annotations;
    auto applied = apply(args, std::move(edit));
    if (!applied) return std::unexpected(applied.error());
    // "undo" is present after every successful edit, and is null when apply returned no such
    // entry.
    out["undo"] = applied->contains("undo") ? (*applied)["undo"] : Json(nullptr);
    return out;
}

namespace printing {

// Like the handlers after it, this ignores its second argument and passes the method's result or
// error through one(), so the checking and the work stay in the Automation methods.
Output doc_convert_colours(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.convert_colours(args));
}
Output doc_print(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.doc_print(args)); }
Output printers(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.printers(args)); }
Output printer_options(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.printer_options(args));
}
Output printer_papers(Automation& a, std::string_view, const nlohmann::json& args) {
    return one(a.printer_papers(args));
}

}  // namespace printing

}  // namespace dovel_automation

// ---- printer queries ---------------------------------------------------------

namespace dovel_automation {

namespace {

using Json = nlohmann::json;

// JSON has no way to write infinity or NaN, so a size that is not finite is reported as null.
Json size_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json paper_json(const dovel_print::spool::PrinterPaper& p) {
    return Json{{"height", size_number(p.height)}, {"name", p.name}, {"width", size_number(p.width)}};
}

}  // namespace

std::expected<nlohmann::json, ToolError> Automation::printers(const nlohmann::json&) {
    Json list = Json::array();
    for (const auto& p : dovel_print::spool::printers()) {
        Json entry{{"default", p.default_}, {"name", p.name}};
        // The key is left out when two-sided support is not known, so a caller can tell "unknown"
        // from a definite false.
        if (p.two_sided) entry["two_sided"] = *p.two_sided;
        list.push_back(std::move(entry));
    }
    // The entries of a braced list are evaluated from left to right, so the size is read before
    // the list is moved. Putting "printers" first would put that count at risk.
    return Json{{"count", list.size()}, {"printers", std::move(list)}};
}

std::expected<nlohmann::json, ToolError> Automation::printer_options(const nlohmann::json& args) {
    auto printer = json::Args(args).str("printer");
    if (!printer) return std::unexpected(printer.error());
    return Json{{"count", 0}, {"options", Json::array()}, {"printer", *printer}};
}

// The reply repeats the printer name as the caller gave it, so asking for "default" gets "default"
// back even though the papers belong to the printer it stands for.
std::expected<nlohmann::json, ToolError> Automation::printer_papers(const nlohmann::json& args) {
    auto printer = json::Args(args).str("printer");
    if (!printer) return std::unexpected(printer.error());
    std::string name(*printer);
    // Turns "default" into the name of the printer flagged as default. If none is flagged, the
    // word itself is passed on to the lookup.
    if (name == "default") {
        for (const auto& p : dovel_print::spool::printers())
            if (p.default_) {
                name = p.name;
                break;
            }
    }
    const auto info = dovel_print::spool::printer_paper_info(name);
    Json papers = Json::array();
    for (const auto& p : info.papers) papers.push_back(paper_json(p));
    // As in printers, the count has to stay ahead of the entry that moves the array away.
    return Json{{"count", papers.size()},
                {"default", info.default_ ? paper_json(*info.default_) : Json(nullptr)},
                {"papers", std::move(papers)},
                {"printer", *printer}};
}

}  // namespace dovel_automation

// ---- paper resolution --------------------------------------------------------

namespace dovel_automation::printing {

namespace {

namespace ps = dovel_print::settings;

// Folds A to Z alone and does not depend on the locale. Other bytes, including those of UTF-8
// sequences, pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names without regard to ASCII case. Accented letters have to match byte for byte.
bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, so that text has to outlive the result. Text made only of
// spaces becomes empty.
std::string_view trim(std::string_view t) {
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    return t;
}

// Removes every repeat of the word, not just the first. The word must not be empty: every text
// starts with an empty word, so the loop would not end. The same holds for strip_trailing.
void strip_leading(std::string_view& t, std::string_view word) {
    while (t.starts_with(word)) t.remove_prefix(word.size());
}

void strip_trailing(std::string_view& t, std::string_view word) {
    while (t.ends_with(word)) t.remove_suffix(word.size());
}

// The whole text as a decimal number.
std::optional<double> number(std::string_view t) {
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars stops at the first character that does not belong to the number and still reports
    // success, so the end has to be compared as well: "14in" reads as 14 but is refused here. It
    // does not skip leading spaces either, which is why callers trim first.
    if (ec != std::errc{} || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

// The limits are in points. The finite test matters because from_chars accepts words such as "inf"
// and "nan".
bool side_ok(double v) { return std::isfinite(v) && v >= kMinPaperSide && v <= kMaxPaperSide; }

// Drops each "US " found in the name, so "US Letter" becomes "Letter" and can be asked for in the
// short form.
std::string without_us(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (name.substr(i).starts_with("US ")) {
            i += 3;
        } else {
            out += name[i++];
        }
    }
    return out;
}

// Looks for the text in the built-in paper table, ignoring case. A row matches by its full name,
// by its name without "US ", or by the part before " (". The first matching row wins, so the
// table's order decides between rows that share a short form.
std::optional<Paper> named(std::string_view text) {
    for (std::size_t row = 0; row < ps::kPapers.size(); ++row) {
        const auto& p = ps::kPapers[row];
        // When the name has no bracket, find returns npos and substr then yields the whole name,
        // so no separate case is needed.
        const std::size_t cut = p.name.find(" (");
        if (same_folded(text, p.name) || same_folded(text, without_us(p.name)) ||
            same_folded(text, p.name.substr(0, cut))) {
            // The media name is looked up by row number, so the index must be the row's place in
            // kPapers. A row without a media name still gives a usable paper.
            const auto media = ps::cups_media(row);
            return Paper{p.width, p.height, media ? std::optional<std::string>(std::string(*media)) : std::nullopt};
        }
    }
    return std::nullopt;
}

// Reads a size in points such as "612x792", "612 * 792 pt" or "Custom.612x792". The sides keep the
// order they were written in, so "792x612" stays 792 wide, unlike with_unit, which puts the short
// side first.
std::optional<Paper> in_points(std::string_view text) {
    std::string_view t = trim(text);
    strip_leading(t, "Custom.");
    strip_leading(t, "custom.");
    t = trim(t);
    const std::size_t at = t.find_first_of("*xX");
    if (at == std::string_view::npos) return std::nullopt;
    double sides[2];
    const std::string_view parts[2] = {t.substr(0, at), t.substr(at + 1)};
    for (int i = 0; i < 2; ++i) {
        // The trimming comes both before and after the unit is taken off. For "792 pt " the first
        // trim exposes the "pt", and removing it leaves "792 ", whose space number would refuse.
        std::string_view side = trim(parts[i]);
        strip_trailing(side, "points");
        strip_trailing(side, "pt");
        auto v = number(trim(side));
        if (!v || !side_ok(*v)) return std::nullopt;
        sides[i] = *v;
    }
    return Paper{sides[0], sides[1], ps::paper_media(std::nullopt, sides[0], sides[1])};
}

// Reads a size with one unit at the end that covers both sides, such as "8.5x14in". A unit on each
// side, as in "8.5inx14in", fails because the first half is not a plain number.
std::optional<Paper> with_unit(std::string_view text) {
    std::string t(trim(text));
    // Lowercasing the copy lets "8.5X14IN" through and means one spelling of each unit and of the
    // "x" is enough below. The views taken later point into this copy.
    for (char& c : t) c = lower(c);
    if (t.size() < 2) return std::nullopt;
    const std::string_view unit = std::string_view(t).substr(t.size() - 2);
    double factor = 0;
    // Points per unit, at 72 to the inch. For "210x297mm" the factor 72 / 25.4 gives about 595.3
    // by 841.9 points.
    if (unit == "in") factor = 72;
    else if (unit == "mm") factor = 72 / 25.4;
    else if (unit == "cm") factor = 72 / 2.54;
    else if (unit == "pt") factor = 1;
    else return std::nullopt;
    const std::string_view rest = std::string_view(t).substr(0, t.size() - 2);
    const std::size_t at = rest.find('x');
    if (at == std::string_view::npos) return std::nullopt;
    double sides[2];
    const std::string_view parts[2] = {rest.substr(0, at), rest.substr(at + 1)};
    for (int i = 0; i < 2; ++i) {
        auto v = number(trim(parts[i]));
        if (!v) return std::nullopt;
        sides[i] = *v * factor;
        // The limits are checked after the conversion, since they are in points: 5 would be too
        // small as "pt" but is 360 points as "in".
        if (!side_ok(sides[i])) return std::nullopt;
    }
    // The shorter side becomes the width, so "11x8.5in" and "8.5x11in" both give 612 by 792.
    const double w = std::min(sides[0], sides[1]), h = std::max(sides[0], sides[1]);
    return Paper{w, h, ps::paper_media(std::nullopt, w, h)};
}

std::string paper_names() {
    std::string out;
    for (const auto& p : ps::kPapers) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

}  // namespace

// Tries the ways of naming a paper in a fixed order: the built-in table, the printer's own papers,
// a size in points, then a size with a unit. A built-in name therefore wins over a printer paper
// with the same name. The points reader comes before the unit reader, so "792x612pt" keeps its
// order of sides, while "8.5x14in" fails there and falls through to with_unit.
std::expected<Paper, ToolError> resolve_paper(std::optional<std::string_view> paper,
                                              std::optional<std::string_view> printer) {
    // With no paper given, the printer's default paper is used. When there is no printer, or it
    // reports no default, the result is US Letter, 8.5 by 11 inches, or 612 by 792 points.
    if (!paper) {
        if (printer) {
            if (auto d = dovel_print::spool::printer_paper_info(std::string(*printer)).default_)
                return Paper{d->width, d->height, ps::paper_media(d->name, d->width, d->height)};
        }
        return Paper{612, 792, ps::paper_media("US Letter", 612, 792)};
    }
    if (auto p = named(*paper)) return *p;
    if (printer) {
        for (const auto& p : dovel_print::spool::printer_papers(std::string(*printer)))
            if (same_folded(*paper, p.name)) return Paper{p.width, p.height, ps::paper_media(p.name, p.width, p.height)};
    }
    if (auto p = in_points(*paper)) return *p;
    if (auto p = with_unit(*paper)) return *p;
    return std::unexpected(ToolError::argument(
        fmt::format("unknown paper {}; choose one of {}, a paper from printer_papers, or a size such as 8.5x14in or "
                    "210x297mm (1 to 200 inches a side)",
                    json::quote(*paper), paper_names())));
}

}  // namespace dovel_automation::printing

// ---- print settings and the print job ----------------------------------------

namespace dovel_automation::printing {

namespace {

// These limits are applied in two ways. Copies and per_sheet are pulled into range without an
// error, while a grid side or a resolution outside its range is refused.
constexpr std::int64_t kMaxCopies = 999;
constexpr std::int64_t kMaxPerSheet = 256;
constexpr std::int64_t kMaxGrid = 99;
constexpr double kMinDpi = 72;
constexpr double kMaxDpi = 600;

ToolError arg_error(std::string text) { return ToolError::argument(std::move(text)); }

ToolError unknown(std::string_view what, std::string_view text) {
    return arg_error(fmt::format("unknown {} {}", what, json::quote(text)));
}

}  // namespace

// Cut-and-stack needs single-sided sheets, so an explicit edge is an error there, while "printer",
// which leaves the choice open, is settled as off. With any other order "printer" is kept as it
// is.
std::expected<Duplex, ToolError> job_duplex(std::string_view text, bool cut_stack) {
    if (text == "off") return Duplex::Off;
    if (text == "long-edge" || text == "short-edge") {
        if (cut_stack) return std::unexpected(arg_error("cut-and-stack printing needs duplex off (single-sided sheets)"));
        return text == "long-edge" ? Duplex::LongEdge : Duplex::ShortEdge;
    }
    if (text == "printer") return cut_stack ? Duplex::Off : Duplex::Printer;
    return std::unexpected(unknown("duplex", text));
}

// Builds the job from the arguments without sending anything, so doc_print can call it before the
// document's scripts run. The duplex and media come from read_settings, which may have changed
// what the caller asked for.
std::expected<trelk_print::Job, ToolError> spool_job(const nlohmann::json& args, std::string_view printer,
                                                     std::string title, Duplex duplex,
                                                     const std::optional<std::string>& media,
                                                     bool grey_pictures) {
    const json::Args given(args);
    trelk_print::Job job;
    job.title = std::move(title);
    if (const nlohmann::json* options = given.get("options")) {
        if (!options->is_object())
            return std::unexpected(arg_error("options must be an object of option keys and choices from printer_options"));
        // Option keys are passed on as given. A value that is not a string, such as a number or
        // true, is refused with its key named.
        for (const auto& [key, value] : options->items()) {
            if (!value.is_string())
                return std::unexpected(
                    arg_error(fmt::format("options.{} must be a string (a choice from printer_options)", key)));
            job.options.emplace_back(key, value.get<std::string>());
        }
    }
    // For "default" the job's printer is left unset. That word arrives here only when
    // read_settings found no queue flagged as default, since otherwise it has been replaced by the
    // queue's name.
    if (printer != "default") job.printer = std::string(printer);
    auto copies = given.opt_int("copies");
    if (!copies) return std::unexpected(copies.error());
    // The clamp works on the 64-bit value before it is narrowed, so a negative number cannot wrap
    // into a huge unsigned one: -3 becomes 1 and 5000 becomes 999.
    job.copies = static_cast<std::uint32_t>(std::clamp<std::int64_t>(copies->value_or(1), 1, kMaxCopies));
    auto collate = given.opt_bool("collate");
    if (!collate) return std::unexpected(collate.error());
    job.collate = collate->value_or(true);
    auto grey = given.opt_bool("grayscale");
    if (!grey) return std::unexpected(grey.error());
    // When the pages are already being turned into grey pictures, the job does not ask for grey a
    // second time.
    job.grayscale = grey->value_or(false) && !grey_pictures;
    switch (duplex) {
        case Duplex::Off: job.sides = 0; break;
        case Duplex::LongEdge: job.sides = 1; break;
        case Duplex::ShortEdge: job.sides = 2; break;
        case Duplex::Printer: job.sides = trelk_print::Job::kSidesNotGiven; break;
    }
    // Added after the caller's own options, and only when the paper has a media name.
    if (media) job.options.emplace_back("media", *media);
    return job;
}

namespace {

namespace ps = dovel_print::settings;

// What the first half of doc_print gives the second.
struct Plan {
    ps::Settings settings;
    // May differ from the "duplex" argument, because a booklet sets its own value.
    Duplex duplex = Duplex::Off;
    std::optional<std::string> printer;  // resolved
    // The chosen paper's media name, which spool_job sends as the "media" option; empty when the
    // paper has none.
    std::optional<std::string> media;
    std::size_t sheets = 0;
};

// Takes the pages on a sheet either from an exact grid (cols and rows) or from per_sheet, then
// reads the settings that both share. Mixing the two forms or giving half a grid is an error.
std::expected<ps::Layout, ToolError> multiple_layout(const json::Args& given) {
    auto cols = given.opt_int("cols");
    if (!cols) return std::unexpected(cols.error());
    auto rows = given.opt_int("rows");
    if (!rows) return std::unexpected(rows.error());
    ps::Layout layout;
    if (*cols && *rows) {
        if (given.get("per_sheet")) return std::unexpected(arg_error("give per_sheet, or cols and rows, not both"));
        if (**cols < 1 || **cols > kMaxGrid || **rows < 1 || **rows > kMaxGrid)
            return std::unexpected(arg_error(fmt::format("cols and rows must each be 1 to {}", kMaxGrid)));
        // The grid's result is dereferenced at once, so the range test just above has to come
        // first.
        layout = *ps::Layout::grid(static_cast<std::uint64_t>(**cols), static_cast<std::uint64_t>(**rows));
    } else if (*cols || *rows) {
        return std::unexpected(arg_error("a custom grid needs both cols and rows"));
    } else {
        auto per = given.opt_int("per_sheet");
        if (!per) return std::unexpected(per.error());
        // The default is 2 pages on a sheet. Other values are clamped while still signed, so 0
        // becomes 1 and 1000 becomes 256.
        layout = ps::Layout::multiple(static_cast<std::uint64_t>(std::clamp<std::int64_t>(per->value_or(2), 1, kMaxPerSheet)));
    }
    // A reference into the local layout, so the settings below are written straight into the value
    // returned. std::get throws if the layout holds another kind, so both branches above have to
    // produce a Multiple.
    auto& m = std::get<ps::Layout::Multiple>(layout.value);
    auto order = given.opt_str("order");
    if (!order) return std::unexpected(order.error());
    const std::string_view o = order->value_or("horizontal");
    if (o == "horizontal") m.order = ps::Order::Horizontal;
    else if (o == "horizontal-reversed") m.order = ps::Order::HorizontalReversed;
    else if (o == "vertical") m.order = ps::Order::Vertical;
    else if (o == "vertical-reversed") m.order = ps::Order::VerticalReversed;
    else if (o == "cut-stack") m.order = ps::Order::CutStack;
    else return std::unexpected(unknown("order", o));
    auto border = given.opt_bool("border");
    if (!border) return std::unexpected(border.error());
    m.border = border->value_or(false);
    auto rotate = given.opt_bool("auto_rotate");
    if (!rotate) return std::unexpected(rotate.error());
    m.auto_rotate = rotate->value_or(true);
    return layout;
}

std::expected<ps::Layout, ToolError> read_layout(const json::Args& given, std::string_view kind) {
    if (kind == "multiple") return multiple_layout(given);
    ps::Layout layout;
    if (kind == "booklet") {
        ps::Layout::Booklet b;
        auto subset = given.opt_str("booklet_subset");
        if (!subset) return std::unexpected(subset.error());
        const std::string_view s = subset->value_or("both");
        if (s == "both") b.sides = ps::BookletSides::Both;
        else if (s == "front") b.sides = ps::BookletSides::Front;
        else if (s == "back") b.sides = ps::BookletSides::Back;
        else return std::unexpected(unknown("booklet_subset", s));
        auto binding = given.opt_str("binding");
        if (!binding) return std::unexpected(binding.error());
        // An absent binding does not compare equal to "right", so the booklet is then not bound on
        // the right.
        b.bind_right = *binding == std::optional<std::string_view>("right");
        auto creep = given.opt_num("creep");
        if (!creep) return std::unexpected(creep.error());
        b.creep = creep->value_or(0);
        layout.value = b;
    } else if (kind == "poster") {
        ps::Layout::Poster p;
        auto scale = given.opt_num("scale");
        if (!scale) return std::unexpected(scale.error());
        auto overlap = given.opt_num("overlap");
        if (!overlap) return std::unexpected(overlap.error());
        auto marks = given.opt_bool("cut_marks");
        if (!marks) return std::unexpected(marks.error());
        p.scale = scale->value_or(200);
        p.overlap = overlap->value_or(18);
        p.cut_marks = marks->value_or(true);
        layout.value = p;
    } else if (kind == "custom") {
        auto scale = given.opt_num("scale");
        if (!scale) return std::unexpected(scale.error());
        // A scale has no default here, unlike in the poster layout, where a missing one means 200.
        if (!*scale) return std::unexpected(arg_error("custom needs scale (percent)"));
        layout.value = ps::Layout::Scale{ps::SizeMode::Custom, **scale};
    } else if (auto mode = dovel_print::names::parse_size_mode(kind); mode && *mode != ps::SizeMode::Custom) {
        layout.value = ps::Layout::Scale{*mode, 100};
    } else {
        return std::unexpected(unknown("layout", kind));
    }
    return layout;
}

// The printer a booklet's two-sided choice asks about.
std::optional<trelk_print::Printer> find_queue(std::string_view name) {
    // "default" is matched against the flag and not against the names. The result is a copy, so it
    // stays valid after the list of queues is gone.
    for (const auto& p : dovel_print::spool::printer_queues())
        if (name == "default" ? p.default_ : p.name == name) return p;
    return std::nullopt;
}

// Reads and checks the settings step by step, returning the first error. Later steps lean on
// earlier ones: duplex depends on the layout, the paper on the resolved printer, the area on the
// selected pages, and the sheet count on all of the settings.
std::expected<Plan, ToolError> read_settings(const nlohmann::json& args, const dovel_engine::document::Document& doc) {
    const json::Args given(args);
    Plan plan;
    auto& s = plan.settings;
    const auto& pages = doc.info().pages;
    auto subset_text = given.opt_str("subset");
    if (!subset_text) return std::unexpected(subset_text.error());
    dovel_print::range::Subset subset = dovel_print::range::Subset::All;
    const std::string_view sub = subset_text->value_or("all");
    if (sub == "odd") subset = dovel_print::range::Subset::Odd;
    else if (sub == "even") subset = dovel_print::range::Subset::Even;
    else if (sub != "all") return std::unexpected(unknown("subset", sub));
    auto range = given.opt_str("pages");
    if (!range) return std::unexpected(range.error());
    auto reverse = given.opt_bool("reverse");
    if (!reverse) return std::unexpected(reverse.error());
    // One label per page in document order, so that a range can be matched against page labels as
    // well as page numbers.
    std::vector<std::string> labels;
    labels.reserve(pages.size());
    for (const auto& p : pages) labels.push_back(p.label);
    auto selected = dovel_print::range::select_pages(pages.size(), *range, labels, subset, reverse->value_or(false));
    if (!selected) return std::unexpected(arg_error(selected.error().message()));
    s.pages = std::move(*selected);

    auto kind = given.opt_str("layout");
    if (!kind) return std::unexpected(kind.error());
    const std::string_view layout_kind = kind->value_or("fit");
    auto layout = read_layout(given, layout_kind);
    if (!layout) return std::unexpected(layout.error());
    s.layout = std::move(*layout);
    // These point into s.layout, so the layout must not be assigned again while they are in use.
    // Each is null when the layout is of another kind.
    const auto* multiple = std::get_if<ps::Layout::Multiple>(&s.layout.value);
    const auto* booklet = std::get_if<ps::Layout::Booklet>(&s.layout.value);

    auto printer = given.opt_str("printer");
    if (!printer) return std::unexpected(printer.error());
    auto duplex_text = given.opt_str("duplex");
    if (!duplex_text) return std::unexpected(duplex_text.error());
    // The argument is read even for a booklet, which replaces the result below, so a misspelt
    // value is still reported.
    auto duplex = job_duplex(duplex_text->value_or("off"), multiple && multiple->order == ps::Order::CutStack);
    if (!duplex) return std::unexpected(duplex.error());
    plan.duplex = *duplex;
    std::optional<trelk_print::Printer> found;
    // A booklet decides its own sides. Printing just the fronts or just the backs uses one side of
    // the paper, so duplex is off. Printing both turns the sheet on its short edge, unless the
    // printer is found and says it cannot print two-sided, in which case the choice is left to the
    // printer. An unknown printer keeps the short edge.
    if (booklet) {
        if (booklet->sides != ps::BookletSides::Both) {
            plan.duplex = Duplex::Off;
        } else {
            plan.duplex = Duplex::ShortEdge;
            if (*printer) found = find_queue(**printer);
            if (found && dovel_print::spool::two_sided(found->name) == false) plan.duplex = Duplex::Printer;
        }
    }
    // The other layouts do not use a grid or cut-stack order, so asking for either is an error and
    // not silently dropped. Other values of order pass without effect.
    if (!multiple) {
        auto cols = given.opt_int("cols");
        if (!cols) return std::unexpected(cols.error());
        auto rows = given.opt_int("rows");
        if (!rows) return std::unexpected(rows.error());
        if (*cols || *rows) return std::unexpected(arg_error("cols and rows need layout multiple"));
        auto order = given.opt_str("order");
        if (!order) return std::unexpected(order.error());
        if (*order == std::optional<std::string_view>("cut-stack"))
            return std::unexpected(arg_error("cut-stack order needs layout multiple"));
    }
    auto orientation = given.opt_str("orientation");
    if (!orientation) return std::unexpected(orientation.error());
    const std::string_view o = orientation->value_or("auto");
    if (o == "auto") s.orientation = ps::Orientation::Auto;
    else if (o == "portrait") s.orientation = ps::Orientation::Portrait;
    else if (o == "landscape") s.orientation = ps::Orientation::Landscape;
    else return std::unexpected(unknown("orientation", o));
    auto content = given.opt_str("comments_forms");
    if (!content) return std::unexpected(content.error());
    const std::string_view c = content->value_or("document-and-markups");
    auto parsed = dovel_print::names::parse_content(c);
    if (!parsed) return std::unexpected(unknown("comments_forms", c));
    s.content = *parsed;

    // Stores the name that the later steps use. A queue already found for a booklet is reused,
    // "default" becomes the flagged queue's name where there is one, and any other name is taken
    // as given without checking that such a printer exists.
    if (*printer) {
        if (found) {
            plan.printer = found->name;
        } else if (**printer == "default") {
            plan.printer = "default";
            for (const auto& p : dovel_print::spool::printer_queues())
                if (p.default_) {
                    plan.printer = p.name;
                    break;
                }
        } else {
            plan.printer = std::string(**printer);
        }
    }
    auto paper_text = given.opt_str("paper");
    if (!paper_text) return std::unexpected(paper_text.error());
    // Uses the resolved name, so with "default" the paper comes from the actual default printer.
    // When the job is saved to a file there is no printer, and an omitted paper becomes US Letter.
    auto paper = resolve_paper(*paper_text, plan.printer ? std::optional<std::string_view>(*plan.printer) : std::nullopt);
    if (!paper) return std::unexpected(paper.error());
    s.paper_width = paper->width;
    s.paper_height = paper->height;
    plan.media = paper->media;

    auto as_image = given.opt_bool("as_image");
    if (!as_image) return std::unexpected(as_image.error());
    // The resolution is read only when pages are printed as pictures. The raster setting then has
    // three states: unset for ordinary output, false for colour pictures and true for grey ones.
    // Without as_image, the grayscale argument is left to spool_job.
    if (as_image->value_or(false)) {
        auto dpi = given.opt_num("dpi");
        if (!dpi) return std::unexpected(dpi.error());
        const double d = dpi->value_or(300);
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(d >= kMinDpi && d <= kMaxDpi)) return std::unexpected(arg_error("dpi must be between 72 and 600"));
        auto grey = given.opt_bool("grayscale");
        if (!grey) return std::unexpected(grey.error());
        s.dpi = d;
        s.raster = grey->value_or(false);
    }
    auto area = content::rect_arg(args, "area");
    if (!area) return std::unexpected(area.error());
    // A single rectangle can be placed on a single page, so the selection must hold exactly one.
    // The index is checked before the page's height is read.
    if (*area) {
        if (s.pages.size() != 1) return std::unexpected(arg_error("area prints one page: give pages as a single page"));
        if (s.pages[0] >= pages.size()) return std::unexpected(arg_error("area's page is not in the document"));
        const double h = pages[s.pages[0]].height;
        const auto& r = **area;
        // Sorts the corners, so they may be given in either order, and flips the vertical axis
        // from the bottom of the page to the top. On a page 792 high, the area 72, 600, 300, 720
        // becomes 72, 72, 300, 192.
        s.area = ps::Rect{std::min(r[0], r[2]), h - std::max(r[1], r[3]), std::max(r[0], r[2]), h - std::min(r[1], r[3])};
    }
    // Holds the size of every page in the document and not just the selected ones, because s.pages
    // contains indexes into the whole document.
    std::vector<dovel_print::sheets::Size> sizes;
    sizes.reserve(pages.size());
    for (const auto& p : pages) sizes.push_back({p.width, p.height});
    // The sheets are laid out here for their count and for any error, so a layout that cannot work
    // is reported before the document's scripts run.
    auto sheets = dovel_print::sheets::layout(sizes, s);
    if (!sheets) return std::unexpected(arg_error(sheets.error().message()));
    plan.sheets = sheets->size();
    return plan;
}

}  // namespace

}  // namespace dovel_automation::printing

// ---- doc_print ---------------------------------------------------------------

namespace dovel_automation {

// Everything up to the scripts only checks and prepares. After that point a failure to make, write
// or send the PDF is still reported as an error, but the scripts have already run.
std::expected<nlohmann::json, ToolError> Automation::doc_print(const nlohmann::json& args) {
    using Json = nlohmann::json;
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto plan = printing::read_settings(args, **found);
    if (!plan) return std::unexpected(plan.error());
    const dovel_engine::session::DocId id = (*found)->id;
    const json::Args given(args);
    auto path = given.opt_str("path");
    if (!path) return std::unexpected(path.error());
    // The two sides are equal when both are given or when neither is, so exactly one destination
    // gets through. From here on either target or job is set, which the end of the function relies
    // on.
    if (path->has_value() == plan->printer.has_value())
        return std::unexpected(ToolError::argument(
            "pass either path (save the print-ready PDF) or printer (a name from printers, or \"default\")"));
    std::optional<std::filesystem::path> target;
    std::optional<trelk_print::Job> job;
    if (*path) {
        auto resolved = resolve_for(**path, true, true);
        if (!resolved) return std::unexpected(resolved.error());
        target = std::move(*resolved);
    } else {
        auto again = doc(args);
        if (!again) return std::unexpected(again.error());
        // True only when raster is set and true; unset and false both leave the job to ask for
        // grey itself.
        const bool grey_pictures = plan->settings.raster == std::optional<bool>(true);
        auto made = printing::spool_job(args, *plan->printer, (*again)->name, plan->duplex, plan->media, grey_pictures);
        if (!made) return std::unexpected(made.error());
        job = std::move(*made);
    }

    dovel_engine::js::JsOutput scripts;
    // The scripts run before the PDF is made, and are skipped when the document does not allow
    // printing. Their output stays empty in that case, and no "will_print" entry is added.
    if ((*found)->allows_printing())
        scripts = session_.run_document_actions(id, dovel_engine::session::DocumentAction::WillPrint);
    auto bytes = session_.print_pdf(id, plan->settings);
    if (!bytes) return std::unexpected(error::failed(bytes.error()));

    Json out = Json::object();
    // The size is read here because the bytes are moved away later. It is the size of the
    // print-ready PDF, before the spooler's copy is made from it.
    out["bytes"] = bytes->size();
    out["pages"] = plan->settings.pages.size();
    out["sheets"] = plan->sheets;
    if (!scripts.empty()) out["will_print"] = forms::js_output_json(scripts);
    if (target) {
        if (auto written = write_file(*target, *bytes); !written)
            return std::unexpected(ToolError::failure(written.error()));
        out["path"] = dovel_engine::document::path_text(*target);
        return out;
    }
    // Reached only when there is no target, so job is set. Flattening is asked for when the
    // printer is named and its driver is reported as not being XPS; a job without a printer name
    // is not flattened.
    const bool flatten = job->printer && dovel_print::spool::xps_driver(*job->printer) == false;
    auto copy = dovel_engine::spooler::spooler_copy(std::move(*bytes), *job, flatten);
    // The bytes are handed over in shared, read-only ownership, so they can stay alive after this
    // function returns if the receiver keeps its pointer.
    auto sent = dovel_print::spool::submit(std::make_shared<const std::vector<std::uint8_t>>(std::move(copy)), *job);
    if (!sent) return std::unexpected(ToolError::failure(sent.error().message()));
    out["job"] = *sent;
    return out;
}

}  // namespace dovel_automation
