// Field detection on drawn content. An input starting with "%PDF" is opened
// as a document and its first pages read with `page_shapes`; any other
// input gives, from its front, up to 15 words (a length byte, the text and
// four coordinates from a table holding NaN, infinities and 1e308) and up
// to 7 widget rectangles, and the rest is read as a content stream with
// `content_shapes`. The shapes, words and widgets then go through `detect`.
//
// Invariants: boxes are ordered (x0 <= x1, y0 <= y1, where not NaN) and
// rules flat; every candidate's name is non-empty, new against the names
// passed in and unique; no candidate overlaps a widget or an earlier one;
// labels are at most 40 characters; the same input gives the same answer.
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "forms/detect/detect.h"
#include "forms/detect/page_shapes.h"

namespace {

namespace detect = dovel_forms::detect;

double detect_coord(dovel_fuzz::Input& in) {
    static const double kOdd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1e308, -1e308, 0.5, 1e-300};
    const std::uint16_t v = in.u16();
    if ((v & 0xF000) == 0xF000) return kOdd[v % std::size(kOdd)];
    return static_cast<double>(v & 0x0FFF) / 4.0;
}

void check_shapes(const detect::Shapes& s) {
    for (const auto& b : s.boxes) {
        if (!std::isnan(b[0]) && !std::isnan(b[2])) dovel_fuzz::check(b[0] <= b[2], "box x order");
        if (!std::isnan(b[1]) && !std::isnan(b[3])) dovel_fuzz::check(b[1] <= b[3], "box y order");
    }
    for (const auto& r : s.rules) {
        if (!std::isnan(r[1])) dovel_fuzz::check(r[1] == r[3], "rule not flat");
        if (!std::isnan(r[0]) && !std::isnan(r[2])) dovel_fuzz::check(r[0] <= r[2], "rule x order");
    }
}

void run_detect(const std::vector<detect::Word>& words, const detect::Shapes& shapes,
                const std::vector<detect::Box>& widgets) {
    check_shapes(shapes);
    const std::vector<std::string> taken = {"Text1", "Check Box1", "Name"};
    const auto found = detect::detect(words, shapes, widgets, taken);
    std::set<std::string> names(taken.begin(), taken.end());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& c = found[i];
        dovel_fuzz::check(!c.name.empty(), "empty name");
        dovel_fuzz::check(names.insert(c.name).second, "name taken");
        for (const auto& w : widgets) dovel_fuzz::check(!detect::overlaps(c.rect, w), "overlaps a widget");
        // Candidates are compared pairwise only on small answers.
        if (found.size() <= 256)
            for (std::size_t j = 0; j < i; ++j)
                dovel_fuzz::check(!detect::overlaps(c.rect, found[j].rect), "overlaps a candidate");
    }
    for (const auto& w : words) {
        const auto label = detect::label_for(words, w.rect, w.text.size() % 2 == 0);
        std::size_t chars = 0;
        for (unsigned char ch : label) chars += (ch & 0xC0) != 0x80;
        dovel_fuzz::check(chars <= detect::kLabelChars, "label too long");
    }
    const auto again = detect::detect(words, shapes, widgets, taken);
    dovel_fuzz::check(again.size() == found.size(), "not repeatable");
    for (std::size_t i = 0; i < found.size(); ++i)
        dovel_fuzz::check(again[i].name == found[i].name && again[i].kind == found[i].kind, "not repeatable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dovel_fuzz::Bytes all(data, size);
    if (size >= 4 && data[0] == '%' && data[1] == 'P' && data[2] == 'D' && data[3] == 'F') {
        auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(all));
        if (!doc) return 0;
        for (std::size_t page = 0; page < 3; ++page) run_detect({}, detect::page_shapes(*doc, page), {});
        return 0;
    }
    dovel_fuzz::Input in(data, size);
    std::vector<detect::Word> words;
    const int nwords = in.byte() % 16;
    for (int i = 0; i < nwords; ++i) {
        detect::Word w;
        const int length = in.byte() % 12;
        for (int k = 0; k < length; ++k) w.text += static_cast<char>(in.byte());
        for (auto& v : w.rect) v = detect_coord(in);
        words.push_back(std::move(w));
    }
    std::vector<detect::Box> widgets;
    const int nwidgets = in.byte() % 8;
    for (int i = 0; i < nwidgets; ++i) {
        detect::Box b;
        for (auto& v : b) v = detect_coord(in);
        widgets.push_back(b);
    }
    const auto rest = in.rest();
    run_detect(words, detect::content_shapes(rest.data(), rest.size()), widgets);
    return 0;
}
