/*
 * Turns the JSON arguments of page tools into edit values and hands them to Automation::apply,
 * which returns the result or an error. Callers count pages from 1 while the edits count from 0,
 * so the position helpers and the tools convert and range-check in between. A tool reads and
 * checks its arguments before it calls apply, so an argument refused here leaves the document
 * untouched. Tools that report labels or page sizes look the document up again after the edit.
 * doc_initial_view differs in that it starts from the stored settings and calls apply only when
 * something changed.
 */
#include "automation/page_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/summary.h"
#include "engine/edit.h"
#include "engine/page_filter.h"
#include "organize/labels.h"

namespace dovel_automation {

using Json = nlohmann::json;
using Args = dovel_automation::json::Args;

// Resolves "doc" first, because the valid range of "page" depends on that document. Returns a
// 0-based index: in a 5-page document, 1 gives 0, 5 gives 4, and both 0 and 6 are refused. An
// empty document refuses every number.
std::expected<std::uint64_t, ToolError> Automation::page(const Json& args) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto page = Args(args).int_("page");
    if (!page) return std::unexpected(page.error());
    const std::uint64_t count = (*found)->page_count();
    // The test for values below 1 has to come first: a negative number cast to unsigned would
    // become a huge one.
    if (*page < 1 || static_cast<std::uint64_t>(*page) > count) {
        return std::unexpected(ToolError::argument(
            fmt::format("page {} is out of range: the document has {} pages", *page, count)));
    }
    return static_cast<std::uint64_t>(*page - 1);
}

// Reads an insertion point, which is a gap between pages rather than a page, so one more value
// than the page count is valid. With 5 pages, 1 gives 0 (before the first page) and 6 gives 5
// (after the last). An absent argument gives an empty optional, not an error, and callers that
// need a value must test for that.
std::expected<std::optional<std::uint64_t>, ToolError> Automation::opt_position(
    const Json& args, std::string_view name) const {
    const Json* value = Args(args).get(name);
    if (!value) return std::nullopt;
    // An unsigned value above the int64_t maximum is refused here, since reading it as int64_t
    // below would turn it negative and the range message would then show the wrong problem.
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() &&
         value->get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::unexpected(Args::wrong(name, "an integer"));
    }
    const std::int64_t at = value->get<std::int64_t>();
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const std::uint64_t count = (*found)->page_count();
    if (at < 1 || static_cast<std::uint64_t>(at) > count + 1) {
        return std::unexpected(ToolError::argument(fmt::format(
            "{} must be between 1 and {} (the document has {} pages)", name, count + 1, count)));
    }
    return static_cast<std::uint64_t>(at - 1);
}

// The required form of opt_position, tied to the argument "to". The outer expected carries errors
// and the inner optional carries absence, hence the two tests and the double dereference.
std::expected<std::uint64_t, ToolError> Automation::position(const Json& args) const {
    auto at = opt_position(args, "to");
    if (!at) return std::unexpected(at.error());
    if (!*at) return std::unexpected(ToolError::argument("missing argument to"));
    return **at;
}

namespace page_tools {

namespace {

using dovel_engine::edit::Pages;
using Doc = dovel_engine::document::Document;

// The 0-based pages of the required "pages", in the order given, repeats
// kept; "doc" is looked up first.
std::expected<Pages, ToolError> listed_pages(const Automation& a, const Json& args) {
    return a.pages(args);
}

// "pages" when given, otherwise every page of "doc".
std::expected<Pages, ToolError> pages_or_all(const Automation& a, const Json& args) { return a.pages_or_all(args); }

// Returns the bare std::unexpected, which converts to whichever expected type the caller returns,
// so one helper serves functions with different results. It is for bad arguments; failures of
// another kind use error::failed, as in page_rotate.
std::unexpected<ToolError> refused(std::string text) {
    return std::unexpected(ToolError::argument(std::move(text)));
}

std::string in_quotes(std::string_view text) {
    return dovel_automation::json::quote(text);
}

// Strips the six ASCII whitespace characters from both ends without consulting the locale. Text
// made up of nothing else comes back empty, which doc_initial_view takes as a request to clear the
// language.
std::string trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The label of every page, in one walk over the document's label ranges;
// the inspection model's labels when the document has no editable model or
// its ranges can't be read.
Json page_labels(const Doc& doc) {
    Json labels = Json::array();
    const std::size_t count = doc.info().pages.size();
    std::optional<std::vector<dovel_organize::labels::LabelRange>> ranges;
    if (doc.editor) {
        if (auto read = dovel_organize::labels::checked_ranges(doc.editor->cos)) ranges = std::move(*read);
    }
    if (ranges) {
        // Pages that come before the first range's start take their label from this default range.
        const auto fallback = dovel_organize::labels::default_range();
        std::size_t next = 0;
        const dovel_organize::labels::LabelRange* current = &fallback;
        // Both pages and ranges advance forward only, so the ranges must be in ascending order of
        // start. With starts 0 and 4, pages 0 to 3 use the first range and page 4 onward the
        // second. If two ranges share a start, the later one wins.
        for (std::size_t page = 0; page < count; ++page) {
            while (next < ranges->size() && (*ranges)[next].start <= page) current = &(*ranges)[next++];
            auto label = current->label(page);
            if (!label) {
                // One label that can't be produced discards the whole walk, so the answer never
                // mixes the two label sources. The reset leaves current dangling, so the loop has
                // to end right here.
                ranges.reset();
                break;
            }
            labels.push_back(std::move(*label));
        }
    }
    if (!ranges) {
        // Starts again from an empty array, because the walk may have pushed some labels before it
        // stopped.
        labels = Json::array();
        for (const auto& page : doc.info().pages) labels.push_back(page.label);
    }
    return labels;
}

// ---- page boxes -------------------------------------------------------------

std::expected<dovel_engine::edit::PageBox, ToolError> box_kind(const Json& args) {
    using dovel_engine::edit::PageBox;
    // An absent "box" means the crop box, while a value of another type is an error.
    const Json* value = Args(args).get("box");
    if (!value) return PageBox(PageBox::CropBox);
    if (!value->is_string()) return refused("box must be a string");
    const std::string& given = value->get_ref<const std::string&>();
    std::string name = trimmed(given);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Makes the suffix optional, so " CropBox " is trimmed and lowered to "cropbox" and then cut
    // to "crop". The length test keeps a bare "box" whole, which then matches no name and is
    // refused.
    if (name.size() > 3 && name.ends_with("box")) name.resize(name.size() - 3);
    if (name == "media") return PageBox(PageBox::MediaBox);
    if (name == "crop") return PageBox(PageBox::CropBox);
    if (name == "bleed") return PageBox(PageBox::BleedBox);
    if (name == "trim") return PageBox(PageBox::TrimBox);
    if (name == "art") return PageBox(PageBox::ArtBox);
    // Quotes the text as the caller gave it, not the trimmed and lowered copy.
    return refused(fmt::format("unknown box {}", in_quotes(given)));
}

// The numbers among the elements of the array `key`; exactly four.
std::expected<std::optional<std::array<double, 4>>, ToolError> four_numbers(const Json& args,
                                                                           std::string_view key) {
    const Json* value = Args(args).get(key);
    if (!value) return std::nullopt;
    const auto wrong = [&] { return refused(fmt::format("{} must be 4 numbers", key)); };
    if (!value->is_array()) return wrong();
    std::array<double, 4> out{};
    std::size_t n = 0;
    for (const Json& e : *value) {
        // Elements that aren't numbers are passed over rather than refused, so [1, null, 2, 3, 4]
        // yields 1, 2, 3, 4.
        if (!e.is_number()) continue;
        // A fifth number is refused before the write below, which would otherwise run past the end
        // of the array.
        if (n == 4) return wrong();
        out[n++] = e.get<double>();
    }
    if (n != 4) return wrong();
    return out;
}

// One [width, height] pair per page, in document order, so a caller can match entries to pages by
// index.
Json page_sizes(const Doc& doc) {
    Json sizes = Json::array();
    for (const auto& page : doc.info().pages) {
        sizes.push_back(Json::array({static_cast<double>(page.width), static_cast<double>(page.height)}));
    }
    return sizes;
}

// ---- opening view -----------------------------------------------------------

using dovel_organize::view::InitialView;
using dovel_organize::view::Layout;
using dovel_organize::view::Magnification;
using dovel_organize::view::Navigation;

// Pairs the word a caller passes with the name sent back in the result. The two differ, as in
// "two_up_cover" and "TwoUpCoverPage", so a reported name can't simply be passed back in.
struct Choice {
    std::string_view argument;
    std::string_view reported;
};

// The row number doubles as the Navigation value: doc_initial_view casts an index to the enum and
// view_json casts it back. Rows must therefore stay in the order of the enum's values, and a new
// value needs its row at the matching place. The same holds for kLayout and Layout.
constexpr Choice kNavigation[] = {
    {"page", "PageOnly"},       {"bookmarks", "Bookmarks"}, {"pages", "Pages"},
    {"attachments", "Attachments"}, {"layers", "Layers"},
};
constexpr Choice kLayout[] = {
    {"default", "Default"},
    {"single", "SinglePage"},
    {"continuous", "SinglePageContinuous"},
    {"two_up", "TwoUp"},
    {"two_up_continuous", "TwoUpContinuous"},
    {"two_up_cover", "TwoUpCoverPage"},
    {"two_up_continuous_cover", "TwoUpContinuousCoverPage"},
};
// Rows follow the values of Magnification::Kind in the same way. Percent has no row, so
// magnification_name must deal with it before it indexes this table.
constexpr Choice kMagnification[] = {
    {"default", "Default"},      {"actual", "ActualSize"},    {"fit_page", "FitPage"},
    {"fit_width", "FitWidth"},   {"fit_height", "FitHeight"}, {"fit_visible", "FitVisible"},
};

// The match is exact and case-sensitive, unlike box_kind. The index returned is what callers cast
// to the enum, so it has to be the row number itself.
template <std::size_t N>
std::optional<std::size_t> choice_index(const Choice (&table)[N], std::string_view given) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].argument == given) return i;
    }
    return std::nullopt;
}

std::string magnification_name(const Magnification& m) {
    if (m.kind != Magnification::Percent) {
        return std::string(kMagnification[static_cast<std::size_t>(m.kind)].reported);
    }
    // Whole percentages are written with one decimal and others in their shortest form, so 150
    // gives "Percent(150.0)" and 62.5 gives "Percent(62.5)".
    if (std::isfinite(m.percent) && m.percent == std::floor(m.percent)) {
        return fmt::format("Percent({:.1f})", m.percent);
    }
    return fmt::format("Percent({})", m.percent);
}

// Uses the reported names and turns the 0-based opening page back into a 1-based one. The enum
// casts index the tables unchecked, so each value must have a row.
Json view_json(const InitialView& v) {
    Json out = Json::object();
    out["navigation"] = kNavigation[static_cast<std::size_t>(v.navigation)].reported;
    out["layout"] = kLayout[static_cast<std::size_t>(v.layout)].reported;
    out["magnification"] = magnification_name(v.magnification);
    out["page"] = v.page + 1;
    out["fit_window"] = v.fit_window;
    out["center_window"] = v.center_window;
    out["full_screen"] = v.full_screen;
    out["display_title"] = v.display_title;
    out["hide_menubar"] = v.hide_menubar;
    out["hide_toolbar"] = v.hide_toolbar;
    out["hide_window_ui"] = v.hide_window_ui;
    // The key is present even when no language is set, with null as its value.
    out["language"] = v.language ? Json(*v.language) : Json(nullptr);
    out["binding"] = v.right_to_left ? "right" : "left";
    return out;
}

// Largest side of an inserted blank page, in points.
constexpr double kMaxBlankSide = 14400;

// Highest percentage of the opening magnification.
constexpr double kMaxPercent = 6400;

}  // namespace

// ---- page organisation ---------------------------------------------------------

Output page_delete(Automation& a, std::string_view, const Json& args) {
    auto pages = listed_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    return one(a.apply(args, dovel_engine::edit::DeletePages{std::move(*pages)}));
}

// An absent "at" is passed on as an empty optional, which leaves the placement of the copies to
// the edit.
Output page_duplicate(Automation& a, std::string_view, const Json& args) {
    auto pages = listed_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    auto at = a.opt_position(args, "at");
    if (!at) return std::unexpected(at.error());
    return one(a.apply(args, dovel_engine::edit::DuplicatePages{std::move(*pages), *at}));
}

Output page_move(Automation& a, std::string_view, const Json& args) {
    auto pages = listed_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    // The range check runs before anything moves, so the count it uses still includes the pages
    // being moved.
    auto to = a.position(args);
    if (!to) return std::unexpected(to.error());
    return one(a.apply(args, dovel_engine::edit::MovePages{std::move(*pages), *to}));
}

Output page_reverse(Automation& a, std::string_view, const Json& args) {
    auto pages = pages_or_all(a, args);
    if (!pages) return std::unexpected(pages.error());
    return one(a.apply(args, dovel_engine::edit::ReversePages{std::move(*pages)}));
}

Output page_rotate(Automation& a, std::string_view, const Json& args) {
    using dovel_engine::page_filter::Orientation;
    using dovel_engine::page_filter::Subset;
    const Args given(args);
    auto degrees = given.int_("degrees");
    if (!degrees) return std::unexpected(degrees.error());
    // Zero and negative multiples pass: -90 % 90 is 0, so -90 is accepted, while 45 is refused.
    if (*degrees % 90 != 0) return refused("degrees must be a multiple of 90");
    auto pages = pages_or_all(a, args);
    if (!pages) return std::unexpected(pages.error());
    auto subset_text = given.opt_str("subset");
    if (!subset_text) return std::unexpected(subset_text.error());
    // An absent filter behaves like "all". Subset and orientation both narrow the page list, and a
    // page must pass the two of them to be rotated.
    Subset subset = Subset::All;
    if (*subset_text) {
        if (**subset_text == "even") {
            subset = Subset::Even;
        } else if (**subset_text == "odd") {
            subset = Subset::Odd;
        } else if (**subset_text != "all") {
            return refused(fmt::format("unknown subset {} (all, even, odd)", in_quotes(**subset_text)));
        }
    }
    auto orientation_text = given.opt_str("orientation");
    if (!orientation_text) return std::unexpected(orientation_text.error());
    Orientation orientation = Orientation::All;
    if (*orientation_text) {
        if (**orientation_text == "landscape") {
            orientation = Orientation::Landscape;
        } else if (**orientation_text == "portrait") {
            orientation = Orientation::Portrait;
        } else if (**orientation_text != "all") {
            return refused(fmt::format("unknown orientation {} (all, landscape, portrait)",
                                       in_quotes(**orientation_text)));
        }
    }
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // filter_pages is given size_t indices while the edit takes Pages, so the list is copied into
    // one type here and back into the other below.
    const std::vector<std::size_t> wanted(pages->begin(), pages->end());
    const auto kept =
        dovel_engine::page_filter::filter_pages((*found)->info(), wanted, subset, orientation);
    // This isn't reported as a bad argument, since each argument may be valid and the document
    // just has no page that fits.
    if (kept.empty()) return std::unexpected(error::failed("no pages match the filters"));
    // Counts the pages left after filtering, which can be fewer than the caller listed. It is
    // added to apply's result as "rotated".
    const std::size_t rotated = kept.size();
    auto result = a.apply(args, dovel_engine::edit::RotatePages{Pages(kept.begin(), kept.end()),
                                                                 *degrees});
    if (!result) return std::unexpected(result.error());
    (*result)["rotated"] = rotated;
    return one(std::move(result));
}

Output page_number(Automation& a, std::string_view, const Json& args) {
    using dovel_engine::edit::LabelStyle;
    const Args given(args);
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const std::uint64_t count = (*found)->info().pages.size();
    auto from = given.int_("from");
    if (!from) return std::unexpected(from.error());
    auto to = given.int_("to");
    if (!to) return std::unexpected(to.error());
    // The order of the tests matters: once from is at least 1 and not above to, to is positive and
    // can be cast to unsigned. With 10 pages, 3 to 5 is accepted and becomes 2 to 4, and from may
    // equal to for a single page.
    if (*from < 1 || *from > *to || static_cast<std::uint64_t>(*to) > count) {
        return refused(fmt::format("from and to must satisfy 1 ≤ from ≤ to ≤ {}", count));
    }
    auto style_text = given.opt_str("style");
    if (!style_text) return std::unexpected(style_text.error());
    // An empty optional stands for "none", a label without a number. It differs from an absent
    // "style", which keeps decimal.
    std::optional<LabelStyle> style = LabelStyle::Decimal;
    if (*style_text) {
        const std::string_view s = **style_text;
        if (s == "decimal") {
            style = LabelStyle::Decimal;
        } else if (s == "upper-roman") {
            style = LabelStyle::UpperRoman;
        } else if (s == "lower-roman") {
            style = LabelStyle::LowerRoman;
        } else if (s == "upper-alpha") {
            style = LabelStyle::UpperAlpha;
        } else if (s == "lower-alpha") {
            style = LabelStyle::LowerAlpha;
        } else if (s == "none") {
            style = std::nullopt;
        } else {
            return refused(fmt::format("unknown style {}", in_quotes(s)));
        }
    }
    auto prefix = given.opt_str("prefix");
    if (!prefix) return std::unexpected(prefix.error());
    auto start = given.opt_int("start");
    if (!start) return std::unexpected(start.error());
    // Values out of range are pulled in rather than refused: 0 becomes 1 and 5000000000 becomes
    // 4294967295. That also keeps the cast to uint32_t below from wrapping.
    const std::int64_t first = std::clamp<std::int64_t>(
        start->value_or(1), 1, std::numeric_limits<std::uint32_t>::max());
    dovel_engine::edit::NumberPages edit;
    edit.from = static_cast<std::uint64_t>(*from - 1);
    edit.to = static_cast<std::uint64_t>(*to - 1);
    edit.style = style;
    edit.prefix = std::string(prefix->value_or(""));
    edit.first = static_cast<std::uint32_t>(first);
    auto result = a.apply(args, std::move(edit));
    if (!result) return std::unexpected(result.error());
    // The document is looked up again so that the labels describe it after the edit, instead of
    // relying on the pointer taken before apply.
    auto after = a.doc(args);
    if (!after) return std::unexpected(after.error());
    (*result)["labels"] = page_labels(**after);
    return one(std::move(result));
}

Output page_replace(Automation& a, std::string_view, const Json& args) {
    auto pages = listed_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    auto path = Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    // The replacement file is read in full before the edit is built, so an unreadable file ends
    // the call with the document unchanged.
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    Pages source_pages;
    auto from = Args(args).opt_ints("from_pages");
    if (!from) return std::unexpected(from.error());
    if (*from) {
        auto zero_based = dovel_automation::json::one_based(**from);
        if (!zero_based) return std::unexpected(zero_based.error());
        source_pages.assign(zero_based->begin(), zero_based->end());
    } else {
        // Without "from_pages", as many pages as are being replaced are taken from the start of
        // the source. Replacing pages 4 and 7 uses source indices 0 and 1. This needs the size of
        // pages, so it must run before the list is moved into the edit.
        for (std::uint64_t i = 0; i < pages->size(); ++i) source_pages.push_back(i);
    }
    dovel_engine::edit::ReplacePages edit;
    edit.pages = std::move(*pages);
    edit.source.name = dovel_engine::document::path_text(resolved->filename());
    edit.source.bytes = std::move(*bytes);
    edit.source_pages = std::move(source_pages);
    return one(a.apply(args, std::move(edit)));
}

// ---- inserting pages ----------------------------------------------------------------

Output page_insert_file(Automation& a, std::string_view, const Json& args) {
    auto at = a.opt_position(args, "at");
    if (!at) return std::unexpected(at.error());
    // opt_position treats absence as fine, so the requirement is enforced here, with a message
    // that names "at".
    if (!*at) return refused("missing argument at");
    auto path = Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    auto list = Args(args).opt_ints("pages");
    if (!list) return std::unexpected(list.error());
    // Stays empty when "pages" is absent, so the edit can tell "no list given" from a list, even
    // an empty one.
    std::optional<Pages> source_pages;
    if (*list) {
        auto zero_based = dovel_automation::json::one_based(**list);
        if (!zero_based) return std::unexpected(zero_based.error());
        source_pages = Pages(zero_based->begin(), zero_based->end());
    }
    dovel_engine::edit::InsertPagesFromFile edit;
    edit.source.name = dovel_engine::document::path_text(resolved->filename());
    edit.source.bytes = std::move(*bytes);
    edit.source_pages = std::move(source_pages);
    edit.position = **at;
    edit.keep_field_names = false;
    return one(a.apply(args, std::move(edit)));
}

Output page_insert_blank(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto at = a.opt_position(args, "at");
    if (!at) return std::unexpected(at.error());
    if (!*at) return refused("missing argument at");
    const auto& pages = (*found)->info().pages;
    // Used when the document has no pages to copy a size from: US Letter, in points.
    double width = 612;
    double height = 792;
    if (!pages.empty()) {
        // The new page takes the size of the page before the insertion point, or of the first page
        // when inserted at the front. An "at" of 4 becomes 3 and copies index 2. opt_position
        // limits the index to the page count, so subtracting one stays within the list.
        const auto& next_to = pages[**at == 0 ? 0 : **at - 1];
        width = next_to.width;
        height = next_to.height;
    }
    const Args given(args);
    auto w = given.opt_num("width");
    if (!w) return std::unexpected(w.error());
    // Width and height override separately, so giving only one keeps the neighbour's value for the
    // other.
    if (*w) width = **w;
    auto h = given.opt_num("height");
    if (!h) return std::unexpected(h.error());
    if (*h) height = **h;
    // Tests the final values, so a size copied from a neighbouring page must fit too. NaN fails
    // both comparisons and is refused. The message below spells out the limit, so it has to change
    // together with kMaxBlankSide.
    const auto fits = [](double v) { return v >= 1 && v <= kMaxBlankSide; };
    if (!fits(width) || !fits(height)) {
        return refused("width and height must be between 1 and 14400 points");
    }
    return one(a.apply(args, dovel_engine::edit::InsertBlankPage{**at, width, height}));
}

// ---- page boxes, transitions, opening view ------------------------------------

Output page_set_box(Automation& a, std::string_view, const Json& args) {
    using dovel_engine::edit::BoxChange;
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto pages = pages_or_all(a, args);
    if (!pages) return std::unexpected(pages.error());
    auto box = box_kind(args);
    if (!box) return std::unexpected(box.error());
    auto margins = four_numbers(args, "margins");
    if (!margins) return std::unexpected(margins.error());
    auto rect = four_numbers(args, "rect");
    if (!rect) return std::unexpected(rect.error());
    if (*margins && *rect) return refused("pass margins or rect, not both");
    // With neither "margins" nor "rect" the call removes the chosen box from the pages.
    BoxChange change = BoxChange::remove();
    if (*rect) {
        // The rectangle is given in the coordinates of the page as viewed, and the conversion
        // depends on that page, so one rectangle can't serve several. An empty page list is
        // refused here too, before front() is called on it.
        if (pages->size() != 1) return refused("rect applies to a single page; use margins for several");
        const auto& view = (*found)->info().pages[pages->front()];
        const auto& r = **rect;
        const auto p0 = view.view_to_user(static_cast<float>(r[0]), static_cast<float>(r[1]));
        const auto p1 = view.view_to_user(static_cast<float>(r[2]), static_cast<float>(r[3]));
        // The conversion may swap or flip axes and the caller may name the corners in either
        // order, so the bounds are sorted again. Converted corners (50, 700) and (300, 100) give
        // 50, 100, 300, 700.
        change = BoxChange::rect(std::min(p0[0], p1[0]), std::min(p0[1], p1[1]),
                                 std::max(p0[0], p1[0]), std::max(p0[1], p1[1]));
    } else if (*margins) {
        const auto& m = **margins;
        change = BoxChange::margins(m[0], m[1], m[2], m[3]);
    }
    auto result =
        a.apply(args, dovel_engine::edit::SetPageBoxes{std::move(*pages), *box, change});
    if (!result) return std::unexpected(result.error());
    // A box change can alter the page sizes, so they are read from the document as it stands after
    // the edit.
    auto after = a.doc(args);
    if (!after) return std::unexpected(after.error());
    (*result)["page_sizes"] = page_sizes(**after);
    return one(std::move(result));
}

Output page_transition_set(Automation& a, std::string_view, const Json& args) {
    using dovel_engine::edit::Transition;
    using dovel_engine::edit::TransitionSpec;
    const Args given(args);
    auto pages = pages_or_all(a, args);
    if (!pages) return std::unexpected(pages.error());
    TransitionSpec change;
    const Json* style = given.get("style");
    if (style && !style->is_string()) return refused("style must be a string");
    // With "style" absent or "none", change.transition stays as constructed and the options inside
    // this block are neither read nor checked. "display" lies outside the block and applies either
    // way.
    if (style && style->get_ref<const std::string&>() != "none") {
        // The style name isn't checked against a list here. Options the caller leaves out keep the
        // values this constructor sets.
        Transition t(style->get<std::string>());
        auto duration = given.opt_num("duration");
        if (!duration) return std::unexpected(duration.error());
        if (*duration) t.duration = static_cast<float>(**duration);
        auto dimension = given.opt_str("dimension");
        if (!dimension) return std::unexpected(dimension.error());
        if (*dimension) {
            if (**dimension == "vertical") {
                t.horizontal = false;
            } else if (**dimension == "horizontal") {
                t.horizontal = true;
            } else {
                return refused(fmt::format("dimension must be horizontal or vertical, not {}",
                                           in_quotes(**dimension)));
            }
        }
        auto motion = given.opt_str("motion");
        if (!motion) return std::unexpected(motion.error());
        if (*motion) {
            if (**motion == "outward") {
                t.inward = false;
            } else if (**motion == "inward") {
                t.inward = true;
            } else {
                return refused(
                    fmt::format("motion must be inward or outward, not {}", in_quotes(**motion)));
            }
        }
        if (const Json* direction = given.get("direction")) {
            if (direction->is_string() && direction->get_ref<const std::string&>() == "none") {
                // The word "none" clears the direction, whereas leaving the argument out keeps the
                // Transition's own default.
                t.direction = std::nullopt;
            } else if (direction->is_number_integer() &&
                       (direction->is_number_unsigned() || direction->get<std::int64_t>() >= 0) &&
                       direction->get<std::uint64_t>() <= 65535) {
                t.direction = static_cast<std::uint16_t>(direction->get<std::uint64_t>());
            } else {
                return refused("direction must be 0, 90, 180, 270, 315 or \"none\"");
            }
        }
        auto scale = given.opt_num("scale");
        if (!scale) return std::unexpected(scale.error());
        if (*scale) t.fly_scale = static_cast<float>(**scale);
        auto opaque = given.opt_bool("opaque");
        if (!opaque) return std::unexpected(opaque.error());
        if (*opaque) t.opaque = **opaque;
        change.transition = std::move(t);
    }
    auto display = given.opt_num("display");
    if (!display) return std::unexpected(display.error());
    if (*display) change.display = static_cast<float>(**display);
    return one(
        a.apply(args, dovel_engine::edit::SetTransitions{std::move(*pages), std::move(change)}));
}

Output doc_initial_view(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // A document without an editor has no stored settings to read, so default values serve as the
    // starting point.
    const InitialView current = (*found)->editor
                                    ? dovel_organize::view::initial_view((*found)->editor->cos)
                                    : InitialView{};
    // Changes go into a copy, so settings the caller doesn't mention keep their value and the
    // original remains for the comparison at the end.
    InitialView view = current;
    if (const Json* v = given.get("navigation")) {
        if (!v->is_string()) return refused("navigation must be a string");
        const auto i = choice_index(kNavigation, v->get_ref<const std::string&>());
        if (!i) return refused(fmt::format("unknown navigation {}", in_quotes(v->get_ref<const std::string&>())));
        view.navigation = static_cast<Navigation>(*i);
    }
    if (const Json* v = given.get("layout")) {
        if (!v->is_string()) return refused("layout must be a string");
        const auto i = choice_index(kLayout, v->get_ref<const std::string&>());
        if (!i) return refused(fmt::format("unknown layout {}", in_quotes(v->get_ref<const std::string&>())));
        view.layout = static_cast<Layout>(*i);
    }
    if (const Json* v = given.get("magnification")) {
        if (v->is_string()) {
            const auto i = choice_index(kMagnification, v->get_ref<const std::string&>());
            if (!i) {
                return refused(fmt::format("unknown magnification {}",
                                           in_quotes(v->get_ref<const std::string&>())));
            }
            view.magnification = Magnification(static_cast<Magnification::Kind>(*i));
        } else if (v->is_number()) {
            // Percentages are clamped, not refused: 0.2 becomes 1 and 9000 becomes 6400.
            view.magnification = Magnification(Magnification::Percent,
                                                std::clamp(v->get<double>(), 1.0, kMaxPercent));
        } else {
            return refused("magnification is a name or a percentage");
        }
    }
    auto page = given.opt_int("page");
    if (!page) return std::unexpected(page.error());
    // Raising the number to at least 1 before subtracting keeps the unsigned result from wrapping,
    // so 0 and -3 both open at the first page.
    if (*page) view.page = static_cast<std::uint64_t>(std::max<std::int64_t>(**page, 1) - 1);
    // Each switch pairs its argument name with the field it sets, so one loop checks them all. A
    // new switch needs a row here and a line in view_json.
    const std::pair<std::string_view, bool InitialView::*> flags[] = {
        {"fit_window", &InitialView::fit_window},     {"center_window", &InitialView::center_window},
        {"full_screen", &InitialView::full_screen},   {"display_title", &InitialView::display_title},
        {"hide_menubar", &InitialView::hide_menubar}, {"hide_toolbar", &InitialView::hide_toolbar},
        {"hide_window_ui", &InitialView::hide_window_ui},
    };
    for (const auto& [key, member] : flags) {
        const Json* v = given.get(key);
        if (!v) continue;
        if (!v->is_boolean()) return refused(fmt::format("{} must be true or false", key));
        view.*member = v->get<bool>();
    }
    auto language = given.opt_str("language");
    if (!language) return std::unexpected(language.error());
    if (*language) {
        std::string tag = trimmed(**language);
        // Blank text removes the language, while leaving the argument out keeps the current one.
        if (tag.empty()) {
            view.language = std::nullopt;
        } else {
            view.language = std::move(tag);
        }
    }
    auto binding = given.opt_str("binding");
    if (!binding) return std::unexpected(binding.error());
    if (*binding) {
        if (**binding == "right") {
            view.right_to_left = true;
        } else if (**binding == "left") {
            view.right_to_left = false;
        } else {
            return refused(fmt::format("binding is left or right, not {}", in_quotes(**binding)));
        }
    }
    Json out = Json::object();
    // Skips the edit when nothing differs, so a call with only "doc" simply reports the settings,
    // and setting a value to what it already is doesn't modify the document.
    if (!(view == current)) {
        auto result = a.apply(args, dovel_engine::edit::SetInitialView{view});
        if (!result) return std::unexpected(result.error());
        out = std::move(*result);
    }
    // Added whether or not an edit ran. It shows the view as requested, built from the local copy
    // rather than read back from the document.
    out["initial_view"] = view_json(view);
    return one(std::move(out));
}

}  // namespace page_tools

}  // namespace dovel_automation
