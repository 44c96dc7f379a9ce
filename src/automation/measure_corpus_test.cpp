// Measurements on real pages: on page 1 of every basic, annotations and
// PDF/A corpus file that opens for editing, a distance (two displayed
// points 72 apart), a perimeter and an area (100 x 50 rectangles) are added
// through the tools and saved. The saved file passes qpdf's check (where the
// source does); qpdf reads each new annotation's /Subtype, /IT and a
// rectilinear /Measure whose X, D and A are one-element arrays with X's /C
// our scale; mutool shows the same subtype and intent; pdftoppm draws ink
// inside each new /Rect; the distance reads 1.00 in under the default scale,
// and on turned pages its ink runs across the rendered image. Every page's
// viewport set and looked up again gives its scale back, and every Measure
// dictionary qpdf finds in the whole corpus reads or is refused with one of
// the reader's messages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "automation/automation.h"
#include "measure/annotation.h"
#include "measure/viewport.h"
#include "automation/excused_failures.h"
#include "testing/corpus.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation {
namespace measure_corpus_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Both tests start at their shard number and step by this value, so each corpus file falls in
// exactly one shard: shard 1 takes files 1, 5, 9 and so on. The suite's parameter range is built
// from the same constant; if the two differed, files would be left out or checked twice.
constexpr std::size_t kShards = 4;

// Files excused from a check, with the cause.
const std::map<std::string, std::string> kExcused = {};

// The refusals a Measure dictionary may meet.
const std::set<std::string> kReaderMessages = {
    "invalid measure dictionary",
    "only rectilinear measurement scales are supported",
    "Y scale requires CYX for lengths and areas",
    "different coordinate and distance units are not supported yet",
    "measurement scale lacks a number format",
    "invalid measurement number format",
    "compound measurement units are not supported yet",
    "invalid number format dictionary",
    "fractional measurement formats are not supported yet",
    "unsupported measurement precision",
    "missing conversion factor",
    "scale factors must be finite and between 1e-12 and 1e12",
    "precision must be between 0 and 6 decimal places",
    "unit labels must be 1 to 24 printable characters",
    "invalid scale ratio",
};

// Counts of one shard, mostly in pairs of attempted and succeeded, which the test compares at the
// end: `added` with the agreements of the outside tools, `turned` with `turned_across`, `pages`
// with `viewports_back`.
struct Tally {
    std::size_t files = 0, added = 0, qpdf_agrees = 0, mutool_agrees = 0, inked = 0;
    std::size_t distances = 0, one_inch = 0, turned = 0, turned_across = 0;
    std::size_t pages = 0, viewports_back = 0;
    std::size_t listed_back = 0, csv_files = 0, csv_agree = 0, csv_rows = 0;
    // Filled with emplace, so the first message under a key stays and a later one under the same
    // key is dropped. Keys come from fail_key.
    std::map<std::string, std::string> failing;
};

// Renders one page to an image, with or without its annotations, so that two calls give a pair to
// compare. None comes back when pdftoppm fails or its output cannot be read.
std::optional<dovel_testing::pixels::Image> poppler_page(const std::string& file, std::size_t page, bool annotations,
                                                         const dovel_testing::TempDir& dir) {
    // Two prefixes keep the two renderings in separate files. Renderings of later pages overwrite
    // them, which is harmless as each image is read into memory before the function returns.
    const std::string prefix = (dir / (annotations ? "with" : "without")).string();
    const std::string number = std::to_string(page + 1);
    // At 72 dpi one point becomes one pixel, and the crop box puts the image's origin where the
    // displayed page has its own. pdftoppm counts pages from 1, hence page + 1 above. With
    // -singlefile no page number is added to the name, so the output is exactly the prefix plus
    // ".ppm".
    std::vector<std::string> argv{"pdftoppm", "-q", "-cropbox", "-r", "72", "-f", number, "-l", number, "-singlefile"};
    if (!annotations) argv.push_back("-hide-annotations");
    argv.push_back(file);
    argv.push_back(prefix);
    if (dovel_testing::run_tool(argv, "", 120).exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(prefix + ".ppm");
    if (!bytes) return std::nullopt;
    return dovel_testing::pixels::read_pnm(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The box [x0, y0, x1, y1] of the pixels that differ inside the displayed
// rectangle; none when none does.
std::optional<std::array<std::uint32_t, 4>> ink_box(const dovel_testing::pixels::Image& a,
                                                    const dovel_testing::pixels::Image& b,
                                                    const std::array<double, 4>& r) {
    // Images of different sizes cannot be compared pixel by pixel; this counts as no ink.
    if (a.width != b.width || a.height != b.height) return std::nullopt;
    // The clamp comes before the cast because converting a negative or too large double to an
    // unsigned integer is undefined. It also handles the inverted rectangle add_one leaves when no
    // corner could be converted: 1e300 becomes the width and -1e300 becomes 0, so the loops below
    // don't run.
    const auto clamp_to = [](double v, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    // Rounded outwards so that partly covered pixels count: 10.4 to 20.2 gives x0 = 10 and x1 =
    // 21, that is columns 10 to 20. The upper bounds here are exclusive, while those of the
    // returned box are inclusive.
    const auto x0 = clamp_to(std::floor(r[0]), a.width), x1 = clamp_to(std::ceil(r[2]), a.width);
    const auto y0 = clamp_to(std::floor(r[1]), a.height), y1 = clamp_to(std::ceil(r[3]), a.height);
    std::optional<std::array<std::uint32_t, 4>> box;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            // Three bytes a pixel, row after row. The cast widens the product before it is formed,
            // so it isn't computed in 32 bits.
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
            if (std::memcmp(&a.rgb[at], &b.rgb[at], 3) == 0) continue;
            if (!box) box = std::array<std::uint32_t, 4>{x, y, x, y};
            (*box)[0] = std::min((*box)[0], x), (*box)[1] = std::min((*box)[1], y);
            (*box)[2] = std::max((*box)[2], x), (*box)[3] = std::max((*box)[3], y);
        }
    }
    return box;
}

// What add_one expects of one annotation, kept so that the saved file can be compared with it by
// qpdf, mutool, pdftoppm and a fresh session.
struct NewOne {
    std::string tool, subtype, intent;
    std::size_t page = 0;  // 0-based
    // 0-based position in the page's /Annots; the listing shows it plus one.
    std::size_t index = 0;
    std::array<double, 4> view_rect{};  // displayed
    std::string value;
    // Stays 0 when the first point could not be taken to user space.
    double x = 0;  // the scale's factor
    std::optional<dovel_measure::Reading> reading;  // measured again from the tool's points
};

// What qpdf reads of the page's annotation `index`: whether it is the
// measurement described.
std::string qpdf_disagrees(const dovel_testing::QpdfObjects& objects, const Json& page, const NewOne& n) {
    // An empty string means agreement; otherwise the first difference found is returned. Page,
    // /Annots, annotation, /Measure and its arrays may each be a reference or a direct value, so
    // each is resolved before it is looked into.
    const Json dict = objects.resolve(page);
    const Json annots = dict.is_object() && dict.contains("/Annots") ? objects.resolve(dict["/Annots"]) : Json();
    if (!annots.is_array() || annots.size() <= n.index) return "no such annotation";
    const Json a = objects.resolve(annots[n.index]);
    if (!a.is_object()) return "not a dictionary";
    if (a.value("/Subtype", Json()) != "/" + n.subtype) return "subtype " + a.value("/Subtype", Json()).dump();
    if (a.value("/IT", Json()) != "/" + n.intent) return "intent " + a.value("/IT", Json()).dump();
    const Json m = a.contains("/Measure") ? objects.resolve(a["/Measure"]) : Json();
    if (!m.is_object() || m.value("/Subtype", Json()) != "/RL") return "no rectilinear /Measure";
    for (const char* key : {"/X", "/D", "/A"}) {
        const Json list = m.contains(key) ? objects.resolve(m[key]) : Json();
        if (!list.is_array() || list.size() != 1) return std::string(key) + " is not one number format";
    }
    const Json x = objects.resolve(objects.resolve(m["/X"])[0]);
    const Json c = x.is_object() && x.contains("/C") ? objects.resolve(x["/C"]) : Json();
    // The tolerance is absolute up to a factor of 1 and relative above it: 1e-12 for 1/72, 1e-10
    // for a factor of 100. This leaves room for the decimal digits written to the file.
    if (!c.is_number() || std::abs(c.get<double>() - n.x) > 1e-12 * std::max(1.0, n.x))
        return "X's /C is " + c.dump();
    return "";
}

// The object number of the page's annotation `index` in qpdf's view.
std::optional<std::string> object_number(const dovel_testing::QpdfObjects& objects, const Json& page, std::size_t index) {
    // The array entry itself is wanted here, not what it refers to, so it is not resolved: "12 0
    // R" gives "12", the form `mutool show` takes. A dictionary written directly in the array has
    // no number and gives none.
    const Json dict = objects.resolve(page);
    const Json annots = dict.is_object() && dict.contains("/Annots") ? objects.resolve(dict["/Annots"]) : Json();
    if (!annots.is_array() || annots.size() <= index || !annots[index].is_string()) return std::nullopt;
    const std::string ref = annots[index].get<std::string>();
    return ref.substr(0, ref.find(' '));
}

// Joins the corpus path and the check with a space, as in "basic/a.pdf save".
std::string fail_key(const std::string& name, const std::string& what) { return name + " " + what; }

// Sets a scale on the lower left quarter of each page's crop box, then looks it up at the centre
// of that quarter. A failure is noted and the next page is still tried, so viewports_back falls
// short of pages by the number of failures.
void check_viewports(const dovel_cos::document::Document& source, const std::string& name, Tally& t) {
    // The viewports go into a copy. In the session's own document they would change the scale that
    // the measurements added afterwards are made with.
    auto doc = source;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ++t.pages;
        const auto crop = pages[i].crop(doc);
        const dovel_measure::Rect box{crop[0], crop[1], crop[0] + (crop[2] - crop[0]) / 2, crop[1] + (crop[3] - crop[1]) / 2};
        // Each page gets its own factor, 0.5 on page 1, 1.5 on page 2, so a scale looked up from
        // the wrong page doesn't compare equal. The result is dereferenced without a check because
        // factor, unit and precision stay within the limits the reader's messages name.
        const auto scale = *dovel_measure::Scale::make(0.5 + static_cast<double>(i), "ft", 2);
        auto set = dovel_measure::set_scale(doc, i, box, "Drawing scale", scale);
        if (!set) {
            t.failing.emplace(fail_key(name, fmt::format("viewport of page {}", i + 1)), set.error().message());
            continue;
        }
        const auto back = dovel_measure::scale_at(doc, i, {(box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
        if (back && *back == scale) {
            ++t.viewports_back;
        } else {
            t.failing.emplace(fail_key(name, fmt::format("viewport of page {}", i + 1)),
                              back ? "another scale came back" : back.error().message());
        }
    }
}

// Adds one measurement through its tool on the 0-based page and notes
// where it went.
void add_one(Automation& a, DocId id, std::size_t page, const char* tool, const char* subtype, const char* intent,
             const Json& points, const std::string& name, std::vector<NewOne>& added, Tally& t) {
    const std::string what = fmt::format("{} page {}", tool, page + 1);
    // The position must be taken before the tool runs: the new annotation is expected at the end
    // of /Annots, so the old size is its index. With three entries it is 3; with no array it is 0.
    const auto* before = a.session().get(id);
    const auto pg = dovel_measure::page(before->editor->cos, page);
    const auto* annots = pg ? pg->dict.get("Annots") : nullptr;
    const auto list = annots ? before->editor->cos.resolve(*annots) : nullptr;
    const std::size_t index = list && list->as_array() ? list->as_array()->size() : 0;
    // The tool counts pages from 1 and takes points in displayed coordinates. The label is fixed
    // so that check_listing can look for it after the save.
    auto r = a.call(tool, {{"doc", id}, {"page", page + 1}, {"points", points}, {"label", "corpus"}});
    if (!r) {
        t.failing.emplace(fail_key(name, what), r.error().message());
        return;
    }
    // The session entry is fetched again, as the call has changed the document.
    const auto* now = a.session().get(id);
    // A tool that reports success but leaves nothing at the expected position is a failure too.
    // `added` grows only past this point, so the later checks deal with annotations that were
    // really found.
    const auto found = dovel_measure::annot(now->editor->cos, page, index);
    if (!found) {
        t.failing.emplace(fail_key(name, what), "not found: " + found.error().message());
        return;
    }
    NewOne n;
    n.tool = tool, n.subtype = subtype, n.intent = intent, n.page = page, n.index = index;
    // A missing or non-text entry leaves the value empty, which then fails the "1.00 in"
    // comparison where that applies.
    const auto* value = found->second.get("DVMeasureValue");
    n.value = value && value->as_string() ? value->as_string()->to_text() : "";
    // The scale is looked up at the first point, because viewports can give parts of one page
    // different scales. The lookup takes user space, so the displayed point is converted first.
    const auto first = now->measurement_to_user(page, {points[0][0].get<double>(), points[0][1].get<double>()});
    n.x = first ? now->measurement_scale(page, *first).value_or(dovel_measure::Scale{}).x : 0;
    std::vector<dovel_measure::Point> user;
    // The points are converted and measured here apart from the tool's own result. check_listing
    // later holds the listing of the reopened file against this reading.
    for (const auto& p : points) {
        if (auto u = now->measurement_to_user(page, {p[0].get<double>(), p[1].get<double>()})) user.push_back(*u);
    }
    const auto kind = n.subtype == "Line"       ? dovel_measure::MeasurementKind::Distance
                      : n.subtype == "PolyLine" ? dovel_measure::MeasurementKind::Perimeter
                                                : dovel_measure::MeasurementKind::Area;
    if (first) {
        if (auto scale = now->measurement_scale(page, *first)) {
            if (auto r = dovel_measure::reading(kind, user, *scale)) n.reading = *r;
        }
    }
    // The displayed rectangle: the view box of the four user corners.
    const auto* rect = found->second.get("Rect");
    // Starts inside out so that the first converted corner sets all four sides. If no corner
    // converts it stays that way, and ink_box finds nothing in it.
    std::array<double, 4> view{1e300, 1e300, -1e300, -1e300};
    if (rect && rect->as_array() && rect->as_array()->size() == 4) {
        const auto& rv = *rect->as_array();
        // A /Rect is two opposite corners, x at 0 and 2 and y at 1 and 3. All four combinations
        // are converted because on a turned page a corner that is lowest in user space need not be
        // the top or left one on display.
        const double ux[2] = {*rv[0].as_f64(), *rv[2].as_f64()}, uy[2] = {*rv[1].as_f64(), *rv[3].as_f64()};
        for (double ax : ux) {
            for (double ay : uy) {
                if (auto v = now->measurement_to_view(page, {ax, ay})) {
                    view[0] = std::min(view[0], (*v)[0]), view[1] = std::min(view[1], (*v)[1]);
                    view[2] = std::max(view[2], (*v)[0]), view[3] = std::max(view[3], (*v)[1]);
                }
            }
        }
    }
    n.view_rect = view;
    added.push_back(n);
    ++t.added;
}

// A small RFC 4180 reader: records of cells, CR LF between records.
std::optional<std::vector<std::vector<std::string>>> read_csv(const std::string& text) {
    // Starts with one open row. Each CR LF closes the current cell and opens another row, so text
    // that ends properly leaves an empty row at the back, which is dropped at the end. For example
    // `a,"b""c"` and CR LF gives one row of two cells, a and b"c.
    std::vector<std::vector<std::string>> rows(1);
    std::string cellv;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted cell stands for one quote, and the second is
            // skipped. This has to be tested before the single quote, which closes the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cellv += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cellv += c;
            }
            // Within quotes, commas and line breaks are text and must not reach the separators
            // below.
            continue;
        }
        if (c == '"') {
            // An opening quote is accepted just at the start of a cell; after other text the file
            // is refused.
            if (!cellv.empty()) return std::nullopt;
            quoted = was_quoted = true;
        } else if (c == ',') {
            rows.back().push_back(cellv), cellv.clear(), was_quoted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(cellv), cellv.clear(), was_quoted = false;
            rows.emplace_back();
            ++i;
        } else {
            cellv += c;
        }
    }
    // The text must end right after a CR LF. An open quote, a pending cell or a row already begun
    // means the last record was cut off. `was_quoted` catches a last cell written as "", which
    // would otherwise look like no cell at all. Empty text passes and gives no rows.
    if (quoted || !cellv.empty() || was_quoted || !rows.back().empty()) return std::nullopt;
    rows.pop_back();
    return rows;
}

// The saved file reopened: each measurement added lists back as it was
// made, and the exported CSV holds the listing.
void check_listing(const std::string& out, const std::vector<NewOne>& added, const std::string& name, Tally& t,
                   const dovel_testing::TempDir& dir) {
    auto bytes = dovel_testing::read_file(out);
    // A session of its own, opened from the bytes on disk, so nothing held in memory by the
    // session that made the measurements can make the check pass.
    Automation again;
    std::optional<DocId> id;
    if (bytes) {
        auto opened = again.session().open("out.pdf", out,
                                           std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
        if (opened) id = *opened;
    }
    if (!id) {
        // Returning here or below leaves listed_back short of added, so the totals of the test
        // fail as well.
        t.failing.emplace(fail_key(name, "reopen"), "the saved file does not reopen");
        return;
    }
    const auto listed = again.call("measure_list", Json{{"doc", *id}});
    if (!listed) {
        t.failing.emplace(fail_key(name, "measure_list"), listed.error().message());
        return;
    }
    // Refers into `listed`, which therefore has to live as long as j and the pointers taken from
    // it.
    const Json& j = std::get<Json>(listed->front());
    for (const auto& n : added) {
        const Json* found = nullptr;
        for (const auto& m : j["measurements"]) {
            // The listing counts pages and positions from 1, NewOne from 0.
            if (m["page"] == n.page + 1 && m["index"] == n.index + 1) found = &m;
        }
        const auto& r = n.reading;
        // The value may differ by one part in 1e9, enough for coordinates rounded when written; a
        // reading of 0 has to match exactly. Kind, unit and label are compared as text. Without a
        // reading of our own the entry counts as not the same.
        const bool same = found && r && (*found)["reading"]["kind"] == std::string(dovel_measure::type_word(r->kind)) &&
                          std::abs((*found)["reading"]["value"].get<double>() - r->value) <= 1e-9 * std::abs(r->value) &&
                          (*found)["reading"]["unit"] == r->unit && (*found)["label"] == "corpus";
        if (same) {
            ++t.listed_back;
        } else {
            t.failing.emplace(fail_key(name, fmt::format("{} page {} listed", n.tool, n.page + 1)),
                              found ? found->dump().substr(0, 300) : "not listed");
        }
    }
    const std::string csv_path = (dir / "out.csv").string();
    const auto exported = again.call("measure_export", Json{{"doc", *id}, {"out", csv_path}});
    auto csv_bytes = exported ? dovel_testing::read_file(csv_path) : std::nullopt;
    const auto rows = csv_bytes ? read_csv(std::string(csv_bytes->begin(), csv_bytes->end())) : std::nullopt;
    ++t.csv_files;
    const Json& ms = j["measurements"];
    // The header and the row count come first, so that rows[i + 1] below exists for each
    // measurement listed.
    bool agree = rows && !rows->empty() &&
                 (*rows)[0] == std::vector<std::string>{"Page", "Index", "Type", "Value", "Unit", "Label", "Author", "Scale"} &&
                 rows->size() == ms.size() + 1;
    for (std::size_t i = 0; agree && i < ms.size(); ++i) {
        const auto& row = (*rows)[i + 1];
        const Json& m = ms[i];
        // The cell count is tested first, since the comparisons after it index up to cell 7. The
        // value has to come back exactly equal through stod, so the CSV must carry enough digits.
        // A label may have an apostrophe in front, which the writer can use to keep a spreadsheet
        // from taking it as a formula.
        agree = row.size() == 8 && row[0] == std::to_string(m["page"].get<int>()) &&
                row[1] == std::to_string(m["index"].get<int>()) && row[2] == m["reading"]["kind"] &&
                std::stod(row[3]) == m["reading"]["value"].get<double>() && row[4] == m["reading"]["unit"] &&
                row[6] == m["author"] && row[7] == m["scale"]["ratio"] &&
                (row[5] == m["label"] || row[5] == "'" + m["label"].get<std::string>());
        // The cells from Unit on hold text, partly taken from the corpus file itself. Their first
        // character that isn't blank may not be =, +, - or @, with which a spreadsheet would start
        // a formula. The number cells before them are not tested for this.
        for (std::size_t c = 4; agree && c < 8; ++c) {
            const auto at = row[c].find_first_not_of(" \t\r\n");
            agree = at == std::string::npos || std::string_view("=+-@").find(row[c][at]) == std::string_view::npos;
        }
        ++t.csv_rows;
    }
    if (agree) {
        ++t.csv_agree;
    } else {
        t.failing.emplace(fail_key(name, "csv"), "the exported CSV does not hold the listing");
    }
}

void check_file(const fs::path& source, const std::string& name, Tally& t, const dovel_testing::TempDir& dir) {
    auto bytes = dovel_testing::read_file(source);
    // A file that can't be read or opened, has no pages or has no editor is passed over before
    // `files` is counted, so the test's minimum of three measurements a file doesn't include it.
    if (!bytes) return;
    Automation a;
    auto id = a.session().open(name, source, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                               std::nullopt);
    if (!id) return;
    const auto* doc = a.session().get(*id);
    if (doc->info().pages.empty() || !doc->editor) return;
    ++t.files;
    // Must come before the measurements, so that the viewports are tried on the document as it was
    // opened.
    check_viewports(doc->editor->cos, name, t);

    const auto& info = doc->info().pages[0];
    const double w = info.width, h = info.height;
    // The distance is centred: on a page 612 x 792 it runs from x = 270 to 342 at y = 158.4, which
    // is 72 points.
    const double cx = w / 2, top = h * 0.2;
    // Left edges of the perimeter and the area, 61.2 and 306 on a page 612 wide, so that there the
    // two rectangles lie apart. The lower limit of 1 matters on very narrow pages.
    const double lx = std::max(1.0, w * 0.1), rx = std::max(1.0, w * 0.5);
    const struct {
        const char* tool;
        const char* subtype;
        const char* intent;
        Json points;
    } wanted[] = {
        {"measure_distance", "Line", "LineDimension", Json::array({{cx - 36, top}, {cx + 36, top}})},
        {"measure_perimeter", "PolyLine", "PolyLineDimension",
         Json::array({{lx, h * 0.5}, {lx + 100, h * 0.5}, {lx + 100, h * 0.5 + 50}, {lx, h * 0.5 + 50}, {lx, h * 0.5}})},
        {"measure_area", "Polygon", "PolygonDimension",
         Json::array({{rx, h * 0.5}, {rx + 100, h * 0.5}, {rx + 100, h * 0.5 + 50}, {rx, h * 0.5 + 50}})},
    };
    std::vector<NewOne> added;
    for (const auto& one : wanted) add_one(a, *id, 0, one.tool, one.subtype, one.intent, one.points, name, added, t);
    // A distance across the middle of every turned page (the first 64 pages).
    const auto& listed = a.session().get(*id)->info().pages;
    for (std::size_t p = 0; p < std::min<std::size_t>(listed.size(), 64); ++p) {
        // Just the quarter turns swap width and height, so only there does the direction of the
        // ink show whether the turn was taken into account. Page 1 can be among them and then gets
        // a second distance, at 0.35 of the height instead of 0.2.
        if (listed[p].rotation != 90 && listed[p].rotation != 270) continue;
        const double mx = listed[p].width / 2, my = listed[p].height * 0.35;
        add_one(a, *id, p, "measure_distance", "Line", "LineDimension", Json::array({{mx - 36, my}, {mx + 36, my}}),
                name, added, t);
    }
    const std::string out = (dir / "out.pdf").string();
    // A signed file is not saved in full: rewriting it would change the bytes its signatures
    // cover, while an incremental save appends to them.
    const bool signed_file = a.session().get(*id)->signatures && !a.session().get(*id)->signatures->empty();
    auto saved = a.call("doc_save", {{"doc", *id}, {"path", out}, {"full", !signed_file}});
    if (!saved) {
        t.failing.emplace(fail_key(name, "save"), saved.error().message());
        return;
    }
    // The source is checked as well, so that damage it already had is not counted against the
    // save. Warnings also give qpdf an exit code other than 0, so such a source is let off too.
    const bool source_passes = dovel_testing::run_tool({"qpdf", "--check", source.string()}, "", 120).exit_code == 0;
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out}, "", 120);
    if (source_passes && check.exit_code != 0) t.failing.emplace(fail_key(name, "qpdf --check"), check.out.substr(0, 300));

    const auto json_run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", out}, "", 120);
    // Parsed without exceptions; broken output gives a discarded value, which `readable` tests
    // before anything is looked up in it.
    const Json whole = Json::parse(json_run.out, nullptr, false);
    const auto objects = dovel_testing::qpdf_objects(json_run.out);
    const bool readable = objects && !whole.is_discarded() && whole.contains("pages") && !whole["pages"].empty();
    // One pair of renderings a page, with and without annotations. Page 1 holds at least three
    // measurements when the tools succeed, and pdftoppm is run twice for the page, not for each of
    // them.
    std::map<std::size_t, std::pair<std::optional<dovel_testing::pixels::Image>, std::optional<dovel_testing::pixels::Image>>> drawn;
    for (const auto& n : added) {
        const std::string what = fmt::format("{} page {}", n.tool, n.page + 1);
        if (!drawn.contains(n.page)) drawn[n.page] = {poppler_page(out, n.page, true, dir), poppler_page(out, n.page, false, dir)};
        const auto& [with, without] = drawn[n.page];
        const unsigned rotation = a.session().get(*id)->info().pages[n.page].rotation;
        const Json page = readable && whole["pages"].size() > n.page ? whole["pages"][n.page]["object"] : Json();
        const std::string disagree = readable ? qpdf_disagrees(*objects, page, n) : "qpdf --json failed";
        if (disagree.empty()) {
            ++t.qpdf_agrees;
        } else {
            t.failing.emplace(fail_key(name, what + " qpdf"), disagree);
        }
        // Without an object number mutool is not run, and its empty output fails the searches
        // below.
        const auto num = readable ? object_number(*objects, page, n.index) : std::nullopt;
        const auto shown = num ? dovel_testing::run_tool({"mutool", "show", out, *num}, "", 60) : dovel_testing::ToolRun{};
        if (shown.exit_code == 0 && shown.out.find("/Subtype /" + n.subtype) != std::string::npos &&
            shown.out.find("/IT /" + n.intent) != std::string::npos && shown.out.find("/Measure") != std::string::npos) {
            ++t.mutool_agrees;
        } else {
            t.failing.emplace(fail_key(name, what + " mutool"), shown.out.substr(0, 200));
        }
        // pdftoppm draws a point of user space as one pixel at 72 dpi and
        // leaves /UserUnit out, so the displayed rectangle is taken back to
        // its scale.
        const auto& cos_now = a.session().get(*id)->editor->cos;
        const auto turned_page = dovel_measure::page(cos_now, n.page);
        const double u = turned_page ? turned_page->user_unit(cos_now) : 1;
        // With a /UserUnit of 2, a displayed edge at 200 is pixel 100. A page that can't be looked
        // up counts as 1.
        const std::array<double, 4> pixels{n.view_rect[0] / u, n.view_rect[1] / u, n.view_rect[2] / u, n.view_rect[3] / u};
        const auto box = with && without ? ink_box(*with, *without, pixels) : std::nullopt;
        if (box) {
            ++t.inked;
        } else {
            t.failing.emplace(fail_key(name, what + " ink"), "no ink inside the annotation's rectangle");
        }
        // What follows concerns the reading and the direction of a distance.
        if (n.tool != "measure_distance") continue;
        ++t.distances;
        const auto& cos = a.session().get(*id)->editor->cos;
        const auto first_page = dovel_measure::page(cos, n.page);
        // The exact comparison picks the pages where 1/72 inch a point is in force; a page with a
        // scale or a /UserUnit of its own reads differently and is left out. Here 72 points times
        // 1/72 must be shown as "1.00 in".
        const bool default_scale = first_page && first_page->user_unit(cos) == 1 && n.x == 1.0 / 72;
        if (default_scale) {
            if (n.value == "1.00 in") {
                ++t.one_inch;
            } else {
                t.failing.emplace(fail_key(name, "distance reading"), n.value);
            }
        }
        if (rotation == 90 || rotation == 270) {
            ++t.turned;
            // The two points lie side by side on display, so the ink must be wider than high. A
            // line laid along the unturned page's x axis would come out upright on a quarter turn.
            if (box && (*box)[2] - (*box)[0] > (*box)[3] - (*box)[1]) {
                ++t.turned_across;
            } else {
                t.failing.emplace(fail_key(name, "turned distance"), "its ink does not run across the image");
            }
        }
    }
    check_listing(out, added, name, t, dir);
}

using dovel_cos::object::Object;
// A way down from an object to a value: dictionary keys (without the slash)
// and array positions.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// The paths, within one object's JSON, of every /Measure entry.
void find_measures(const Json& v, Path path, std::vector<Path>& out, int depth) {
    if (depth > 32) return;
    if (v.is_object()) {
        for (const auto& [k, child] : v.items()) {
            Path next = path;
            // The slash is taken off because the dictionaries of our reader are asked for names
            // without it, as in get("Annots").
            next.emplace_back(k.substr(k.starts_with("/") ? 1 : 0));
            if (k == "/Measure") out.push_back(next);
            // The walk goes on below a /Measure too, so one nested deeper is also recorded.
            find_measures(child, next, out, depth + 1);
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            Path next = path;
            next.emplace_back(i);
            find_measures(v[i], next, out, depth + 1);
        }
    }
}

// The value our reader finds along the path (references of the steps
// before the last followed).
std::optional<Object> follow(const dovel_cos::document::Document& doc, Object at, const Path& path) {
    // For the path VP, 0, Measure, the object, its /VP and the array's first entry are resolved in
    // turn. The value at the end is returned as it stands and may itself be a reference. A missing
    // key, a position past the end or a step that doesn't fit the object gives none.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto here = doc.resolve(at);
        if (!here) return std::nullopt;
        const Object* next = nullptr;
        if (const auto* key = std::get_if<std::string>(&path[i])) {
            // A stream is searched through its dictionary, matching measure_readings, which hands
            // find_measures the stream's "dict".
            const auto* d = here->as_dict() ? here->as_dict() : here->as_stream() ? &here->as_stream()->dict : nullptr;
            next = d ? d->get(*key) : nullptr;
        } else if (const auto* a = here->as_array(); a && std::get<std::size_t>(path[i]) < a->size()) {
            next = &(*a)[std::get<std::size_t>(path[i])];
        }
        if (!next) return std::nullopt;
        at = *next;
    }
    return at;
}

// Every Measure dictionary qpdf finds in a file, read by our reader: the
// messages of its refusals, "" for each read.
std::vector<std::string> measure_readings(const fs::path& file) {
    std::vector<std::string> out;
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=qpdf", file.string()}, "", 120);
    // A plain text search spares most of the work for files without a /Measure. A qpdf run without
    // output ends here as well.
    if (run.out.find("\"/Measure\"") == std::string::npos) return out;
    const auto objects = dovel_testing::qpdf_objects(run.out);
    auto bytes = dovel_testing::read_file(file);
    if (!objects || !bytes) return out;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return out;
    for (const auto& [key, o] : objects->objects.items()) {
        if (!key.starts_with("obj:")) continue;
        unsigned num = 0, gen = 0;
        // Keys look like "obj:12 0 R", which gives number 12 and generation 0.
        if (std::sscanf(key.c_str(), "obj:%u %u R", &num, &gen) != 2) continue;
        const Json v = o.contains("value") ? o["value"] : o.contains("stream") ? o["stream"]["dict"] : Json();
        std::vector<Path> found;
        find_measures(v, {}, found, 0);
        for (const auto& path : found) {
            auto at = follow(*doc, Object(dovel_cos::object::ObjRef{num, static_cast<std::uint16_t>(gen)}), path);
            if (!at) {
                // This text is not among kReaderMessages, so the test fails on a /Measure that
                // qpdf sees and our reader can't get to.
                out.push_back("our reader doesn't reach the /Measure of " + key);
                continue;
            }
            const auto s = dovel_measure::Scale::read(*doc, *at);
            out.push_back(s ? std::string() : s.error().message());
        }
    }
    return out;
}

// The dimension annotations qpdf finds referenced from page /Annots, and
// how many entries our listing gives (listed and unsupported), with the
// reasons of the unsupported ones.
struct Dimensions {
    std::size_t qpdf = 0, ours = 0;
    std::vector<std::string> reasons;
};
Dimensions dimensions(const fs::path& file) {
    Dimensions d;
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", file.string()}, "", 120);
    // The three intents looked for end in `Dimension"`, so a file without that text has none by
    // qpdf's count, and both counts stay 0.
    if (run.out.find("Dimension\"") == std::string::npos) return d;
    const Json whole = Json::parse(run.out, nullptr, false);
    const auto objects = dovel_testing::qpdf_objects(run.out);
    if (!objects || whole.is_discarded() || !whole.contains("pages")) return d;
    std::set<std::string> seen;
    for (const auto& page : whole["pages"]) {
        const Json dict = objects->resolve(page["object"]);
        const Json annots = dict.is_object() && dict.contains("/Annots") ? objects->resolve(dict["/Annots"]) : Json();
        if (!annots.is_array()) continue;
        for (const auto& entry : annots) {
            // An annotation referenced more than once, from one page or several, counts once. One
            // written directly in the array has no reference to compare and counts wherever it
            // stands.
            if (entry.is_string() && !seen.insert(entry.get<std::string>()).second) continue;
            const Json a = objects->resolve(entry);
            const Json it = a.is_object() && a.contains("/IT") ? objects->resolve(a["/IT"]) : Json();
            if (it == "/LineDimension" || it == "/PolyLineDimension" || it == "/PolygonDimension") ++d.qpdf;
        }
    }
    auto bytes = dovel_testing::read_file(file);
    // When the file can't be read, or opened below, `ours` stays 0 while `qpdf` keeps its count,
    // so the caller sees a difference if qpdf found any.
    if (!bytes) return d;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return d;
    const auto listing = dovel_measure::list(*doc);
    d.ours = listing.measurements.size() + listing.unsupported.size();
    for (const auto& u : listing.unsupported) d.reasons.push_back(u.reason);
    return d;
}

// The parameter is the shard number, the first index into the file list.
class MeasureCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(MeasureCorpus, MeasurementsSaveAndShow) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "mutool", "pdftoppm"}) {
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // One directory serves the whole shard, and each file's out.pdf and renderings replace the
    // last one's, so the files have to be checked one after another.
    const dovel_testing::TempDir dir;
    // Each shard builds the list anew; the split covers each file once as long as the list has the
    // same order every time.
    std::vector<fs::path> files;
    for (const char* category : {"basic", "annotations", "pdfa"}) {
        for (const auto& f : dovel_testing::corpus_pdfs(category)) files.push_back(f);
    }
    Tally t;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        check_file(files[i], fs::relative(files[i], dovel_testing::corpus_dir()).string(), t, dir);
    }
    std::vector<std::string> listed;
    // Holds the names of this shard alone, since the files of the other shards were not checked
    // here.
    for (std::size_t i = GetParam(); i < files.size(); i += kShards)
        listed.push_back(fs::relative(files[i], dovel_testing::corpus_dir()).string());
    testing_excused::expect_only_excused(t.failing, kExcused, listed, "passes now");
    std::cout << fmt::format(
        "shard {}: {} files, {} measurements added; qpdf agrees {}, mutool {}, ink {}; distances {} ({} read 1.00 in, "
        "{} on turned pages of which {} run across); viewports back {} of {} pages\n",
        GetParam(), t.files, t.added, t.qpdf_agrees, t.mutool_agrees, t.inked, t.distances, t.one_inch, t.turned,
        t.turned_across, t.viewports_back, t.pages);
    // Three measurements on page 1 of each file, and more where pages are turned, hence at least.
    // This catches a tool that failed, which the comparisons with `added` below would not notice.
    EXPECT_GE(t.added, 3 * t.files);
    EXPECT_EQ(t.qpdf_agrees, t.added);
    EXPECT_EQ(t.mutool_agrees, t.added);
    EXPECT_EQ(t.inked, t.added);
    EXPECT_EQ(t.turned_across, t.turned);
    EXPECT_EQ(t.viewports_back, t.pages);
    EXPECT_EQ(t.listed_back, t.added);
    EXPECT_EQ(t.csv_agree, t.csv_files);
    std::cout << fmt::format("shard {}: listed back {} of {}; CSV {} of {} files ({} rows)\n", GetParam(), t.listed_back,
                             t.added, t.csv_agree, t.csv_files, t.csv_rows);
}

TEST_P(MeasureCorpus, EveryMeasureDictionaryReadsOrIsRefused) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    // The whole corpus this time, not just the three categories that are edited above.
    const auto files = dovel_testing::corpus_pdfs();
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        for (const auto& message : measure_readings(files[i])) {
            // An empty message stands for a dictionary that was read and is counted under "read".
            ++outcomes[message.empty() ? "read" : message];
            if (!message.empty()) {
                std::cout << fs::relative(files[i], dovel_testing::corpus_dir()).string() << ": " << message << "\n";
                EXPECT_TRUE(kReaderMessages.contains(message)) << files[i] << ": " << message;
            }
        }
    }
    for (const auto& [what, count] : outcomes) std::cout << fmt::format("shard {}: {} x {}\n", GetParam(), count, what);
    std::size_t found = 0, listed = 0;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        const auto d = dimensions(files[i]);
        found += d.qpdf;
        listed += d.ours;
        // Compared file by file, so that one too many in one file can't hide one missing in
        // another. Entries we list as unsupported count as found.
        EXPECT_EQ(d.ours, d.qpdf) << files[i];
        for (const auto& reason : d.reasons) std::cout << files[i].filename().string() << ": unsupported: " << reason << "\n";
    }
    std::cout << fmt::format("shard {}: dimension annotations: qpdf finds {}, listed or unsupported {}\n", GetParam(), found,
                             listed);
}

// The end of the range is exclusive, so the shards are 0 to 3.
INSTANTIATE_TEST_SUITE_P(Shards, MeasureCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace measure_corpus_test
}  // namespace dovel_automation
