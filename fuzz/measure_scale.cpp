// Measurement scales and viewports: the bytes read as COS objects one after
// another; the first through the Measure dictionary reader, then the first
// as a page dictionary (the others objects 4, 5, ... it may reference) whose
// scales are looked up at points from a table, whose points are converted
// to and from the displayed page, and on which a viewport is stored. A scale
// read is valid and writes a dictionary that reads back to it; converted
// points are finite; a stored viewport decides at its centre.
#include <cmath>
#include <limits>

#include "common.h"
#include "cos/document/document.h"
#include "cos/parser.h"
#include "measure/annotation.h"
#include "measure/viewport.h"

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_measure::Point;

constexpr int kMaxObjects = 16;
constexpr double kValues[] = {0, 1, -1, 72, 306, 1e9, -1e9, 2e9, 1e-300, 0.5,
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};

double pick(std::uint8_t b) { return kValues[b % std::size(kValues)]; }

void check_scale(const dovel_cos::document::Document& doc, const dovel_measure::Scale& s) {
    dovel_fuzz::check(s.validate().has_value(), "a scale handed out is valid");
    auto dict = s.dictionary();
    dovel_fuzz::check(dict.has_value(), "a valid scale writes its dictionary");
    auto back = dovel_measure::Scale::read(doc, Object(std::move(*dict)));
    dovel_fuzz::check(back && *back == s, "a written scale reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t picks[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
    const auto rest = in.rest();
    std::vector<Object> objects;
    dovel_cos::parser::Lexer lexer(rest, 0);
    while (objects.size() < kMaxObjects && lexer.pos < rest.size()) {
        const std::size_t before = lexer.pos;
        auto o = lexer.object();
        if (!o || lexer.pos <= before) break;
        objects.push_back(std::move(*o));
    }
    if (objects.empty()) return 0;

    dovel_cos::document::Document doc(dovel_fuzz::buffer({}));
    doc.trailer.set("Root", Object(ObjRef{1, 0}));
    Dict catalog;
    catalog.set("Type", Object::name("Catalog"));
    catalog.set("Pages", Object(ObjRef{2, 0}));
    doc.set(1, 0, Object(std::move(catalog)));
    Dict pages;
    pages.set("Type", Object::name("Pages"));
    pages.set("Kids", Object(dovel_cos::object::Array{Object(ObjRef{3, 0})}));
    pages.set("Count", Object::integer(1));
    doc.set(2, 0, Object(std::move(pages)));
    for (std::size_t i = 1; i < objects.size(); ++i) doc.set(static_cast<std::uint32_t>(3 + i), 0, objects[i]);

    if (auto s = dovel_measure::Scale::read(doc, objects[0])) check_scale(doc, *s);

    const Dict* given = objects[0].as_dict();
    Dict page = given ? *given : Dict();
    page.set("Type", Object::name("Page"));
    page.set("Parent", Object(ObjRef{2, 0}));
    doc.set(3, 0, Object(std::move(page)));

    const Point at{pick(picks[0]), pick(picks[1])};
    if (auto s = dovel_measure::scale_at(doc, 0, at)) check_scale(doc, *s);
    if (auto user = dovel_measure::view_to_user(doc, 0, at)) {
        dovel_fuzz::check(std::isfinite((*user)[0]) && std::isfinite((*user)[1]), "user point finite");
        if (auto view = dovel_measure::user_to_view(doc, 0, *user)) {
            dovel_fuzz::check(std::isfinite((*view)[0]) && std::isfinite((*view)[1]), "view point finite");
        }
    }
    auto copy = doc;
    const dovel_measure::Rect box{pick(picks[2]), pick(picks[3]), pick(picks[2]) + 10, pick(picks[3]) + 20};
    auto scale = dovel_measure::Scale::make(0.25, "m", 3);
    if (scale && dovel_measure::set_scale(copy, 0, box, "fuzz", *scale)) {
        const Point centre{(box[0] + box[2]) / 2, (box[1] + box[3]) / 2};
        auto decided = dovel_measure::scale_at(copy, 0, centre);
        dovel_fuzz::check(decided && *decided == *scale, "a stored viewport decides at its centre");
    }
    return 0;
}
