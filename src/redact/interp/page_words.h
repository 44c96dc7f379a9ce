// Test-only: the words pdftotext -bbox lists on each page, and the page
// geometry the corpus checks compare them in (the display space of the
// crop box, annotation rectangles).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/page.h"
#include "testing/corpus.h"

namespace dovel_redact::interp::page_words {

struct Word {
    std::string text;
    Rect box;  // display space of the crop box: x right, y down
};

// pdftotext -bbox -cropbox's words of every page, in page order.
inline std::vector<std::vector<Word>> words_of(const std::string& html) {
    std::vector<std::vector<Word>> pages;
    std::size_t at = 0;
    const auto attr = [&](std::size_t from, std::size_t to, const char* name) {
        const std::string key = std::string(name) + "=\"";
        auto p = html.find(key, from);
        if (p == std::string::npos || p > to) return std::nan("");
        return std::strtod(html.c_str() + p + key.size(), nullptr);
    };
    while (true) {
        const auto page = html.find("<page ", at);
        const auto word = html.find("<word ", at);
        if (page == std::string::npos && word == std::string::npos) break;
        if (page != std::string::npos && (word == std::string::npos || page < word)) {
            pages.emplace_back();
            at = page + 6;
            continue;
        }
        const auto close = html.find('>', word);
        const auto end = html.find("</word>", word);
        if (close == std::string::npos || end == std::string::npos || pages.empty()) break;
        pages.back().push_back(Word{html.substr(close + 1, end - close - 1),
                                    {attr(word, close, "xMin"), attr(word, close, "yMin"), attr(word, close, "xMax"),
                                     attr(word, close, "yMax")}});
        at = end + 7;
    }
    return pages;
}

// A rectangle of user space in the display space of the crop box (y down).
inline Rect to_display(const Rect& r, const Rect& crop, unsigned rotation) {
    const auto map = [&](double x, double y) -> std::pair<double, double> {
        switch (rotation) {
            case 90: return {y - crop[1], x - crop[0]};
            case 180: return {crop[2] - x, y - crop[1]};
            case 270: return {crop[3] - y, crop[2] - x};
            default: return {x - crop[0], crop[3] - y};
        }
    };
    const auto [ax, ay] = map(r[0], r[1]);
    const auto [bx, by] = map(r[2], r[3]);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

inline double area(const Rect& r) { return std::max(0.0, r[2] - r[0]) * std::max(0.0, r[3] - r[1]); }

inline double overlap_area(const Rect& a, const Rect& b) {
    return area({std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])});
}

// The rectangles of a page's annotations in the display space of its crop box.
inline std::vector<Rect> annotation_boxes(const Document& doc, const dovel_model::Page& page) {
    std::vector<Rect> out;
    const auto crop = page.crop(doc);
    const unsigned rotation = page.rotation(doc);
    for (const Object& a : annots_of(doc, page.dict)) {
        auto held = doc.resolve(a);
        const Dict* d = dict_of(held.get());
        if (!d) continue;
        if (auto r = rect_of(doc, d->get("Rect"))) out.push_back(to_display(*r, crop, rotation));
    }
    return out;
}

using dovel_cos::object::Array;

// pdftotext -bbox -cropbox of a file (with its password), or none when it
// fails; `cached` keeps the answer for the run, for files that stay the same.
inline std::optional<std::string> bbox_text(const std::filesystem::path& file, const std::optional<std::string>& password,
                                            bool cached, int seconds) {
    std::vector<std::string> argv = {"pdftotext", "-bbox", "-cropbox", "-q"};
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.push_back(file.string());
    argv.push_back("-");
    const auto run = cached ? dovel_testing::peer_run(argv, seconds) : dovel_testing::run_tool(argv, "", seconds);
    if (run.exit_code != 0) return std::nullopt;
    return run.out;
}

// Whether the word is listed with its box within 0.5 pt.
inline bool listed(const std::vector<Word>& words, const Word& w) {
    return std::ranges::any_of(words, [&](const Word& v) {
        return v.text == w.text && std::fabs(v.box[0] - w.box[0]) <= 0.5 && std::fabs(v.box[1] - w.box[1]) <= 0.5 &&
               std::fabs(v.box[2] - w.box[2]) <= 0.5 && std::fabs(v.box[3] - w.box[3]) <= 0.5;
    });
}


// A display-space rectangle of the crop box back in user space.
inline Rect to_user(const Rect& r, const Rect& crop, unsigned rotation) {
    const auto map = [&](double dx, double dy) -> std::pair<double, double> {
        switch (rotation) {
            case 90: return {crop[0] + dy, crop[1] + dx};
            case 180: return {crop[2] - dx, crop[1] + dy};
            case 270: return {crop[2] - dy, crop[3] - dx};
            default: return {crop[0] + dx, crop[3] - dy};
        }
    };
    const auto [ax, ay] = map(r[0], r[1]);
    const auto [bx, by] = map(r[2], r[3]);
    return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The marks of one page, in display space.
struct Marked {
    std::size_t page = 0;
    std::vector<Rect> shown;
    std::vector<Rect> annotations;  // the page's annotations before
};

// Adds a Redact annotation over every third word of each page with text
// (the first `max_pages` such pages): referenced, with /QuadPoints and /IC,
// the first with `overlay` as its text.
inline std::vector<Marked> mark_words(Document& doc, const std::vector<std::vector<Word>>& words,
                                       std::size_t max_pages, std::string_view overlay) {
    std::vector<Marked> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size() && i < words.size() && out.size() < max_pages; ++i) {
        if (words[i].empty()) continue;
        const Rect crop = pages[i].crop(doc);
        const unsigned rotation = pages[i].rotation(doc);
        Marked m{i, {}, annotation_boxes(doc, pages[i])};
        Array refs;
        for (std::size_t w = 0; w < words[i].size(); w += 3) {
            const Rect& b = words[i][w].box;
            if (!std::isfinite(b[0] + b[1] + b[2] + b[3]) || area(b) <= 0) continue;
            const Rect u = to_user(b, crop, rotation);
            Dict annot;
            annot.set("Type", Object::name("Annot"));
            annot.set("Subtype", Object::name("Redact"));
            annot.set("Rect", Object(Array{Object(u[0]), Object(u[1]), Object(u[2]), Object(u[3])}));
            annot.set("QuadPoints", Object(Array{Object(u[0]), Object(u[3]), Object(u[2]), Object(u[3]), Object(u[0]),
                                                 Object(u[1]), Object(u[2]), Object(u[1])}));
            annot.set("IC", Object(Array{Object(0), Object(0), Object(0)}));
            if (w == 0) annot.set("OverlayText", Object(dovel_cos::object::PdfString::from_bytes(std::string(overlay))));
            refs.push_back(Object(ObjRef{doc.add(Object(std::move(annot))), 0}));
            m.shown.push_back(to_display(u, crop, rotation));
        }
        if (m.shown.empty()) continue;
        Array list;
        if (const Object* a = pages[i].dict.get("Annots")) {
            auto held = doc.resolve(*a);
            if (held && held->as_array()) list = *held->as_array();
        }
        list.insert(list.end(), refs.begin(), refs.end());
        if (!doc.update_dict(pages[i].reference, [&](Dict& d) { d.set("Annots", Object(list)); })) continue;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace dovel_redact::interp::page_words
