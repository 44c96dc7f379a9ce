// Test-only: the words pdftotext -bbox lists on each page, and the page
// geometry the corpus checks compare them in (the display space of the
// crop box, annotation rectangles).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "model/pages.h"
#include "redact/page.h"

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

}  // namespace dovel_redact::interp::page_words
