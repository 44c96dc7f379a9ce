// comment_add on real pages: on a generated four-page file (turned 0, 90,
// 180 and 270 degrees) and on page 1 of every unencrypted basic and text
// corpus file, one comment of every kind the appearance layer draws, each in
// a cell of its own; the saved file passes qpdf's check (where the source
// does), and mutool draws each comment's displayed rectangle differently
// from the page before, and pdftoppm inside it from the page drawn without
// annotations; qpdf reads each page's /Annots as we do and returns the
// attached bytes, pdftotext the text box's words. Reopened, the comment list
// shows the same comments.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "annot/lookup.h"
#include "automation/comment_tools.h"
#include "cos/document/document.h"
#include "automation/excused_failures.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/pixel_compare.h"
#include "testing/qpdf_objects.h"

namespace dovel_automation {
namespace comment_add_corpus_test {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kShards = 4;
constexpr int kDpi = 18;
// The kinds placed, one a cell of a 4 x 5 grid over the displayed page.
constexpr std::size_t kColumns = 4, kRows = 5;

const char* const kTypes[] = {"note",    "highlight", "underline", "strikeout", "squiggly",  "rectangle",
                              "oval",    "textbox",   "line",      "arrow",     "polygon",   "cloud",
                              "polyline", "ink",      "freehand_highlight",     "callout",   "caret",
                              "stamp",   "attachment"};

// Files whose comments do not all show, with the cause.
const std::map<std::string, std::string> kExcused = {};

struct Gray {
    std::size_t width = 0, height = 0;
    std::string pixels;
    bool ok() const { return width > 0 && pixels.size() == width * height; }
};

// A binary PGM from mutool.
Gray pgm(const std::string& bytes) {
    Gray g;
    std::size_t at = 0;
    std::vector<std::size_t> fields;
    if (!bytes.starts_with("P5")) return g;
    at = 2;
    while (fields.size() < 3 && at < bytes.size()) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        std::size_t v = 0;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) v = v * 10 + (bytes[at++] - '0');
        fields.push_back(v);
    }
    if (fields.size() < 3 || at >= bytes.size()) return g;
    ++at;
    g.width = fields[0];
    g.height = fields[1];
    g.pixels = bytes.substr(at);
    return g;
}

Gray draw(const std::string& file, int page) {
    const auto run = dovel_testing::run_tool(
        {"mutool", "draw", "-q", "-r", std::to_string(kDpi), "-F", "pgm", "-o", "-", file, std::to_string(page)}, "",
        120);
    return run.exit_code == 0 ? pgm(run.out) : Gray{};
}

// Whether any pixel inside the displayed rectangle (points) differs.
bool differs_inside(const Gray& a, const Gray& b, const json& rect) {
    if (!a.ok() || !b.ok() || a.width != b.width || a.height != b.height || !rect.is_array()) return false;
    const double s = kDpi / 72.0;
    const auto clampi = [](double v, std::size_t hi) {
        return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    const std::size_t x0 = clampi(std::floor(rect[0].get<double>() * s), a.width);
    const std::size_t y0 = clampi(std::floor(rect[1].get<double>() * s), a.height);
    const std::size_t x1 = clampi(std::ceil(rect[2].get<double>() * s), a.width);
    const std::size_t y1 = clampi(std::ceil(rect[3].get<double>() * s), a.height);
    for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) {
            if (a.pixels[y * a.width + x] != b.pixels[y * a.width + x]) return true;
        }
    }
    return false;
}

// The arguments of one kind inside the cell [x, y, w, h] (points).
json args_for(std::string_view type, double x, double y, double w, double h, const std::string& attachment) {
    const double l = x + w * 0.15, t = y + h * 0.2, r = x + w * 0.85, b = y + h * 0.8;
    const json quad = {l, t, r, t, l, b, r, b};
    json a = {{"type", type}, {"contents", "Dovel comment"}};
    if (type == "note" || type == "attachment") a["at"] = {l, t};
    if (type == "attachment") a["path"] = attachment;
    if (type == "highlight" || type == "underline" || type == "strikeout" || type == "squiggly") {
        a["quads"] = {quad};
    }
    if (type == "rectangle" || type == "oval" || type == "textbox") a["rect"] = {l, t, r, b};
    // A font size at which the text fits its box on one line on small
    // pages too (its words are about 7 em wide).
    if (type == "textbox") a["font_size"] = std::min({12.0, (r - l - 8) / 7.5, (b - t - 6) / 1.5});
    if (type == "line" || type == "arrow") {
        a["from"] = {l, t};
        a["to"] = {r, b};
    }
    if (type == "polygon" || type == "cloud" || type == "polyline") a["points"] = {{l, b}, {(l + r) / 2, t}, {r, b}};
    if (type == "ink" || type == "freehand_highlight") a["strokes"] = {{{l, b}, {(l + r) / 2, t}, {r, b}}};
    if (type == "callout") {
        a["rect"] = {(l + r) / 2, t, r, (t + b) / 2};
        a["to"] = {l, b};
    }
    if (type == "caret") a["at"] = {(l + r) / 2, t};
    if (type == "stamp") a["at"] = {(l + r) / 2, (t + b) / 2};
    return a;
}

struct Tally {
    std::size_t files = 0, comments = 0, shown = 0;
    // pdftoppm: comments drawn inside their rectangle where the page drawn
    // without annotations differs; qpdf: pages whose /Annots it reads as we
    // do; attachments whose bytes qpdf returns; text boxes whose words
    // pdftotext reads inside them.
    std::size_t poppler_shown = 0, pages = 0, pages_agreeing = 0, attachments = 0, attached_bytes = 0,
                text_boxes = 0, text_read = 0;
    std::set<std::string> undrawn;  // kinds the appearance layer refuses for now
    std::map<std::string, std::string> failing;
};

// Page `page` drawn by pdftoppm at 72 dpi in its crop box (as the comment
// list gives rectangles), with or without annotations.
std::optional<dovel_testing::pixels::Image> poppler_page(const std::string& file, int page, bool annotations,
                                                         const dovel_testing::TempDir& dir) {
    const std::string prefix = (dir / (annotations ? "with" : "without")).string();
    std::vector<std::string> argv{"pdftoppm", "-q", "-cropbox", "-r", "72", "-f", std::to_string(page), "-l",
                                  std::to_string(page), "-singlefile"};
    if (!annotations) argv.push_back("-hide-annotations");
    argv.push_back(file);
    argv.push_back(prefix);
    if (dovel_testing::run_tool(argv, "", 120).exit_code != 0) return std::nullopt;
    auto bytes = dovel_testing::read_file(prefix + ".ppm");
    if (!bytes) return std::nullopt;
    return dovel_testing::pixels::read_pnm(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool poppler_differs(const dovel_testing::pixels::Image& a, const dovel_testing::pixels::Image& b,
                     const json& rect) {
    if (a.width != b.width || a.height != b.height || !rect.is_array() || rect.size() != 4) return false;
    const auto clamp_to = [](double v, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
    };
    const auto x0 = clamp_to(std::floor(rect[0].get<double>()), a.width);
    const auto y0 = clamp_to(std::floor(rect[1].get<double>()), a.height);
    const auto x1 = clamp_to(std::ceil(rect[2].get<double>()), a.width);
    const auto y1 = clamp_to(std::ceil(rect[3].get<double>()), a.height);
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
            if (std::memcmp(&a.rgb[at], &b.rgb[at], 3) != 0) return true;
        }
    }
    return false;
}

// One annotation as both readers see it: subtype and rectangle.
struct Listed {
    std::string subtype;
    std::vector<double> rect;
};

// The /Annots of each listed page as qpdf's JSON gives them, with the
// references of the comments' attached file streams (by /Contents).
std::vector<std::vector<Listed>> qpdf_annots(const std::string& file, const std::vector<int>& pages,
                                             std::vector<std::string>& attached_streams) {
    std::vector<std::vector<Listed>> out;
    const auto run = dovel_testing::run_tool({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", file}, "",
                                             120);
    const json whole = json::parse(run.out, nullptr, false);
    auto objects = dovel_testing::qpdf_objects(run.out);
    if (whole.is_discarded() || !objects || !whole.contains("pages")) return out;
    for (int page : pages) {
        out.emplace_back();
        if (static_cast<std::size_t>(page) > whole["pages"].size()) continue;
        const json dict = objects->resolve(whole["pages"][page - 1]["object"]);
        if (!dict.is_object() || !dict.contains("/Annots")) continue;
        const json items = objects->resolve(dict["/Annots"]);
        if (!items.is_array()) continue;
        for (const auto& item : items) {
            const json a = objects->resolve(item);
            Listed l;
            if (a.is_object()) {
                l.subtype = a.value("/Subtype", json("")).is_string() ? a.value("/Subtype", std::string()) : "";
                if (l.subtype.starts_with("/")) l.subtype.erase(0, 1);
                const json r = a.contains("/Rect") ? objects->resolve(a["/Rect"]) : json();
                if (r.is_array()) {
                    for (const auto& v : r) {
                        const json n = objects->resolve(v);
                        if (n.is_number()) l.rect.push_back(n.get<double>());
                    }
                }
                if (l.subtype == "FileAttachment" && a.value("/Contents", json("")) == "u:Dovel comment" &&
                    a.contains("/FS")) {
                    const json fs = objects->resolve(a["/FS"]);
                    const json ef = fs.is_object() && fs.contains("/EF") ? objects->resolve(fs["/EF"]) : json();
                    if (ef.is_object() && ef.contains("/F") && ef["/F"].is_string()) {
                        attached_streams.push_back(ef["/F"].get<std::string>());
                    }
                }
            }
            out.back().push_back(std::move(l));
        }
    }
    return out;
}

// The same pages' /Annots as our own reader finds them in the saved file.
std::vector<std::vector<Listed>> our_annots(const std::string& file, const std::vector<int>& pages) {
    std::vector<std::vector<Listed>> out;
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return out;
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return out;
    auto refs = dovel_annot::lookup::page_refs(*doc);
    if (!refs) return out;
    for (int page : pages) {
        out.emplace_back();
        if (static_cast<std::size_t>(page) > refs->size()) continue;
        for (const auto& item : dovel_annot::lookup::annots(*doc, (*refs)[page - 1])) {
            const auto resolved = doc->resolve(item);
            const auto* d = dovel_annot::lookup::dict_of(resolved.get());
            Listed l;
            if (d) {
                if (auto subtype = d->name("Subtype")) l.subtype = std::string(*subtype);
                if (const auto* r = d->get("Rect")) {
                    const auto rv = doc->resolve(*r);
                    if (const auto* a = rv->as_array()) {
                        for (const auto& v : *a) {
                            if (auto n = doc->resolve(v)->as_f64()) l.rect.push_back(*n);
                        }
                    }
                }
            }
            out.back().push_back(std::move(l));
        }
    }
    return out;
}

bool same_listing(const std::vector<Listed>& a, const std::vector<Listed>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].subtype != b[i].subtype || a[i].rect.size() != b[i].rect.size()) return false;
        for (std::size_t k = 0; k < a[i].rect.size(); ++k) {
            if (!(std::abs(a[i].rect[k] - b[i].rect[k]) <= 0.01)) return false;
        }
    }
    return true;
}

std::string spelled(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Adds one comment of every kind to each listed page, saves, checks.
void check_file(const fs::path& source, const std::string& name, const std::vector<int>& pages, Tally& tally,
                const dovel_testing::TempDir& dir) {
    auto bytes = dovel_testing::read_file(source);
    if (!bytes) return;
    Automation a;
    auto id = a.session().open(name, source, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                               std::nullopt);
    if (!id) return;
    const auto* doc = a.session().get(*id);
    if (doc->info().pages.empty() || doc->info().encrypted) return;
    ++tally.files;
    const std::string attachment = (dir / "attached.txt").string();
    dovel_testing::write_file(attachment, "attached bytes", 14);
    struct Added {
        int page;
        std::size_t index;
        std::string type;
    };
    std::vector<Added> added;
    for (int page : pages) {
        const auto& info = a.session().get(*id)->info().pages[static_cast<std::size_t>(page - 1)];
        const double w = info.width / kColumns, h = info.height / kRows;
        std::size_t cell = 0;
        for (const char* type : kTypes) {
            json args = args_for(type, static_cast<double>(cell % kColumns) * w,
                                 static_cast<double>(cell / kColumns) * h, w, h, attachment);
            ++cell;
            args["doc"] = *id;
            args["page"] = page;
            auto r = a.call("comment_add", args);
            if (!r) {
                const std::string why = r.error().message();
                if (why.find("can't be restyled yet") != std::string::npos) {
                    tally.undrawn.insert(fmt::format("{}: {}", type, why));
                    continue;
                }
                tally.failing.emplace(fmt::format("{} page {} {}", name, page, type), why);
                continue;
            }
            const auto& j = std::get<json>(r->front());
            if (!j["comment"]["index"].is_number()) {
                tally.failing.emplace(fmt::format("{} page {} {}", name, page, type), "the new comment was not found");
                continue;
            }
            added.push_back({page, j["comment"]["index"].get<std::size_t>(), type});
        }
    }
    const std::string out = (dir / "out.pdf").string();
    // A signed file is saved as an update, which keeps its signatures.
    const bool signed_file = a.session().get(*id)->signatures && !a.session().get(*id)->signatures->empty();
    auto saved = a.call("doc_save", {{"doc", *id}, {"path", out}, {"full", !signed_file}});
    if (!saved) {
        tally.failing.emplace(name, "not saved: " + saved.error().message());
        return;
    }
    const bool source_passes = dovel_testing::run_tool({"qpdf", "--check", source.string()}, "", 120).exit_code == 0;
    const auto check = dovel_testing::run_tool({"qpdf", "--check", out}, "", 120);
    if (source_passes && check.exit_code != 0) tally.failing.emplace(name, "qpdf --check: " + check.out.substr(0, 300));
    const auto listed = a.call("comment_list", {{"doc", *id}});
    std::map<std::pair<int, std::size_t>, json> rects;
    if (listed) {
        for (const auto& c : std::get<json>(listed->front())["comments"]) rects[{c["page"], c["index"]}] = c["rect"];
    }
    // Reopened, the saved file lists the same comments.
    Automation again;
    auto reread = dovel_testing::read_file(out);
    std::optional<DocId> reopened;
    if (reread) {
        auto opened = again.session().open(
            "out.pdf", out, std::make_shared<const std::vector<std::uint8_t>>(std::move(*reread)), std::nullopt);
        if (opened) reopened = *opened;
    }
    if (!reopened || !listed) {
        tally.failing.emplace(name, "the saved file does not reopen");
    } else {
        const auto relisted = again.call("comment_list", {{"doc", *reopened}});
        if (!relisted || std::get<json>(relisted->front()) != std::get<json>(listed->front())) {
            tally.failing.emplace(name, "the reopened file lists other comments");
        }
    }
    // qpdf reads each page's /Annots of the saved file as we do (subtypes
    // and rectangles, in order), and returns the attached file's bytes.
    std::vector<std::string> streams;
    const auto theirs = qpdf_annots(out, pages, streams);
    const auto ours = our_annots(out, pages);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ++tally.pages;
        if (i < theirs.size() && i < ours.size() && same_listing(theirs[i], ours[i])) {
            ++tally.pages_agreeing;
        } else {
            tally.failing.emplace(fmt::format("{} page {} annots", name, pages[i]),
                                  fmt::format("qpdf lists {} annotations, we list {}, not the same",
                                              i < theirs.size() ? theirs[i].size() : 0,
                                              i < ours.size() ? ours[i].size() : 0));
        }
    }
    std::size_t attachments = 0, returned = 0;
    for (const auto& c : added) attachments += c.type == "attachment" ? 1 : 0;
    for (const auto& ref : streams) {
        const auto shown = dovel_testing::run_tool(
            {"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", out}, "", 60);
        if (shown.exit_code == 0 && shown.out == "attached bytes") ++returned;
    }
    tally.attachments += attachments;
    tally.attached_bytes += std::min(returned, attachments);
    if (returned != attachments) {
        tally.failing.emplace(name + " attachment",
                              fmt::format("qpdf returns the bytes of {} of {} attachments", returned, attachments));
    }
    for (int page : pages) {
        // pdftoppm draws every new comment: inside its rectangle the page
        // differs from the same page drawn without annotations; pdftotext
        // reads a text box's words inside it.
        const auto with = poppler_page(out, page, true, dir), without = poppler_page(out, page, false, dir);
        for (const auto& c : added) {
            if (c.page != page) continue;
            const auto rect = rects.find({c.page, c.index});
            if (rect != rects.end() && with && without && poppler_differs(*with, *without, rect->second)) {
                ++tally.poppler_shown;
            } else {
                tally.failing.emplace(fmt::format("{} page {} {} poppler", name, page, c.type), "not drawn by pdftoppm");
            }
            if (c.type != "textbox" || rect == rects.end()) continue;
            ++tally.text_boxes;
            const json& r = rect->second;
            // The words pdftotext finds with their boxes (points from the
            // crop box's top left), those centred inside the text box kept
            // in reading order.
            const auto listing = dovel_testing::run_tool({"pdftotext", "-q", "-bbox", "-cropbox", "-f",
                                                          std::to_string(page), "-l", std::to_string(page), out, "-"},
                                                         "", 60);
            std::string inside;
            for (std::size_t at = 0; (at = listing.out.find("<word ", at)) != std::string::npos; ++at) {
                const auto close = listing.out.find('>', at), end = listing.out.find("</word>", at);
                if (close == std::string::npos || end == std::string::npos) break;
                const std::string tag = listing.out.substr(at, close - at);
                const auto attr = [&](const char* key) {
                    const auto k = tag.find(std::string(key) + "=\"");
                    return k == std::string::npos ? 0.0 : std::stod(tag.substr(k + std::strlen(key) + 2));
                };
                const double cx = (attr("xMin") + attr("xMax")) / 2, cy = (attr("yMin") + attr("yMax")) / 2;
                if (cx >= r[0].get<double>() && cx <= r[2].get<double>() && cy >= r[1].get<double>() &&
                    cy <= r[3].get<double>()) {
                    inside += listing.out.substr(close + 1, end - close - 1) + " ";
                }
            }
            // Over the page's own text the words may come in another
            // order: the two words whole will do.
            std::istringstream tokens(inside);
            std::set<std::string> words;
            for (std::string w; tokens >> w;) words.insert(w);
            if (spelled(inside).find("Dovelcomment") != std::string::npos ||
                (words.contains("Dovel") && words.contains("comment"))) {
                ++tally.text_read;
            } else {
                tally.failing.emplace(fmt::format("{} page {} textbox text", name, page),
                                      "pdftotext reads \"" + spelled(inside).substr(0, 160) + "\" inside it");
            }
        }
    }
    for (int page : pages) {
        const Gray before = draw(source.string(), page), after = draw(out, page);
        for (const auto& c : added) {
            if (c.page != page) continue;
            ++tally.comments;
            const auto rect = rects.find({c.page, c.index});
            if (rect != rects.end() && differs_inside(before, after, rect->second)) {
                ++tally.shown;
            } else {
                tally.failing.emplace(fmt::format("{} page {} {}", name, page, c.type), "not drawn by mutool");
            }
        }
    }
}

std::string turned_pages(const dovel_testing::TempDir& dir) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < 4; ++i) {
        b.object(static_cast<std::uint32_t>(3 + i),
                 "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(90 * i) + " >>");
    }
    const std::string text = b.build();
    const auto path = dir / "turned.pdf";
    dovel_testing::write_file(path, text.data(), text.size());
    return path.string();
}

class CommentAddCorpus : public testing::TestWithParam<std::size_t> {};

TEST_P(CommentAddCorpus, EveryKindSavesAndShows) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) {
        GTEST_SKIP() << "qpdf or mutool is not installed";
    }
    const dovel_testing::TempDir dir;
    Tally generated, corpus;
    if (GetParam() == 0) {
        check_file(turned_pages(dir), "turned.pdf", {1, 2, 3, 4}, generated, dir);
        for (const auto& [where, why] : generated.failing) ADD_FAILURE() << where << ": " << why;
        EXPECT_EQ(generated.shown, generated.comments);
        EXPECT_EQ(generated.poppler_shown, generated.comments);
        EXPECT_EQ(generated.pages_agreeing, generated.pages);
        EXPECT_EQ(generated.text_read, generated.text_boxes);
        EXPECT_EQ(generated.text_boxes, 4u);
        EXPECT_EQ(generated.attachments, 4u);
        EXPECT_GE(generated.comments, 4 * 15u);
    }
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::vector<fs::path> files;
    for (const char* category : {"basic", "text"}) {
        for (const auto& f : dovel_testing::corpus_pdfs(category)) files.push_back(f);
    }
    for (std::size_t i = GetParam(); i < files.size(); i += kShards) {
        check_file(files[i], fs::relative(files[i], dovel_testing::corpus_dir()).string(), {1}, corpus, dir);
    }
    std::vector<std::string> listed;
    for (std::size_t i = GetParam(); i < files.size(); i += kShards)
        listed.push_back(fs::relative(files[i], dovel_testing::corpus_dir()).string());
    testing_excused::expect_only_excused(corpus.failing, kExcused, listed, "shows every comment now");
    std::cout << fmt::format("shard {}: generated {} of {} shown; corpus {} files, {} of {} comments shown\n",
                             GetParam(), generated.shown, generated.comments, corpus.files, corpus.shown,
                             corpus.comments);
    std::cout << fmt::format("shard {}: pdftoppm {} of {} (generated {} of {}); qpdf's /Annots {} of {} pages; "
                             "attached bytes {} of {}; text boxes read {} of {}\n",
                             GetParam(), corpus.poppler_shown, corpus.comments, generated.poppler_shown,
                             generated.comments, corpus.pages_agreeing + generated.pages_agreeing,
                             corpus.pages + generated.pages, corpus.attached_bytes + generated.attached_bytes,
                             corpus.attachments + generated.attachments, corpus.text_read + generated.text_read,
                             corpus.text_boxes + generated.text_boxes);
    EXPECT_GE(static_cast<double>(corpus.poppler_shown), 0.99 * static_cast<double>(corpus.comments));
    for (const auto& why : generated.undrawn) std::cout << "not drawn yet: " << why << "\n";
    EXPECT_GE(static_cast<double>(corpus.shown), 0.99 * static_cast<double>(corpus.comments));
}

INSTANTIATE_TEST_SUITE_P(Shards, CommentAddCorpus, testing::Range<std::size_t>(0, kShards));

}  // namespace comment_add_corpus_test
}  // namespace dovel_automation
