// The editable recognition output: a new document whose pages carry the
// recognised words of the document's pages as ordinary visible text, each
// page the displayed size of its source page, nothing else of the source
// kept.
#include <cmath>

#include "cos/document/document.h"
#include "create/pages.h"
#include "edit/place.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "ocr/text_layer.h"
#include "ocr/word_plan.h"

namespace dovel_engine::session {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_ocr::PlacedWord;

constexpr const char* kNoEditableWords = "the recognition found no words, so there is no editable text to write";

// A point of the source page's user space on the new, unrotated page.
std::array<double, 2> moved(const ocr::PageInfo& info, double px, double py) {
    // The point becomes a fraction of the page box, gx from the left edge and gy from the top, so
    // the turn below needs no page size. Both sides are held to at least 0.001, which keeps an
    // empty box from dividing by zero.
    const float x = static_cast<float>(px), y = static_cast<float>(py);
    const float w = std::max(info.box[2] - info.box[0], 0.001f), h = std::max(info.box[3] - info.box[1], 0.001f);
    const float gx = (x - info.box[0]) / w, gy = (info.box[3] - y) / h;
    float fx = gx, fy = gy;
    // The turn is clockwise, on fractions counted from the top left. With rotation 90 the box's
    // top left corner (gx 0, gy 0) gets fx 1 and fy 0, the top right corner; on a new page 800
    // wide and 600 high it lands at (800, 600). A rotation other than 90, 180 or 270 leaves the
    // point unturned.
    switch (info.rotation) {
        case 90: fx = 1 - gy, fy = gx; break;
        case 180: fx = 1 - gx, fy = 1 - gy; break;
        case 270: fx = gy, fy = 1 - gx; break;
        default: break;
    }
    const float sx = info.width * fx, sy = info.height * fy;
    // fy counts downwards while PDF user space counts upwards, hence the subtraction from the
    // height.
    return {double(sx), double(info.height) - double(sy)};
}

// A word is an origin with two vectors, u and v. The point map also shifts, so the vectors can't
// go through it directly: their end points are mapped and the mapped origin is taken off again,
// which cancels the shift.
PlacedWord moved(const ocr::PageInfo& info, const PlacedWord& w) {
    PlacedWord out = w;
    const auto p0 = moved(info, w.origin[0], w.origin[1]);
    const auto p1 = moved(info, w.origin[0] + w.u[0], w.origin[1] + w.u[1]);
    const auto p2 = moved(info, w.origin[0] + w.v[0], w.origin[1] + w.v[1]);
    out.origin = p0;
    out.u = {p1[0] - p0[0], p1[1] - p0[1]};
    out.v = {p2[0] - p0[0], p2[1] - p0[1]};
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies the value when it is itself a dictionary. Null or another kind of object gives an empty
// one, so the caller can add entries without a check of its own.
Dict direct_dict(const Object* value) {
    if (value && value->as_dict()) return *value->as_dict();
    return {};
}

}  // namespace

// Checks the words, moves them onto unrotated pages, plans the text of them all, then builds a
// blank document and fills in its pages. Pages without words are kept too, so an index means the
// same page in infos, mapped and the new document.
std::expected<document::Bytes, std::string> Session::editable_ocr_bytes(DocId id,
                                                                         const std::vector<ocr::OcrPage>& pages) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(std::string("no such document"));
    dovel_ocr::WordCheck given;
    bool any = false;
    for (const auto& page : pages) {
        if (auto failed = given.check(page.words)) return std::unexpected(std::string(*failed));
        any = any || !page.words.empty();
    }
    if (!any) return std::unexpected(std::string(kNoEditableWords));

    const auto& infos = doc->info().pages;
    std::vector<std::vector<PlacedWord>> mapped(infos.size());
    for (std::size_t p = 0; p < infos.size(); ++p) {
        // The first result for a page counts: a second one for the same page is ignored, and so is
        // a result for a page the document does not have.
        const auto first = std::find_if(pages.begin(), pages.end(), [&](const auto& r) { return r.page == p; });
        if (first == pages.end()) continue;
        mapped[p].reserve(first->words.size());
        for (const auto& w : first->words) mapped[p].push_back(moved(infos[p], w));
    }
    // The words passed in source coordinates; the mapping has computed new ones, so they are
    // checked again where they will be written.
    dovel_ocr::WordCheck again;
    for (const auto& words : mapped)
        if (auto failed = again.check(words)) return std::unexpected(std::string(*failed));

    auto plan = dovel_fonts::plan::TextPlan::default_();
    dovel_ocr::WordPlanner planner(dovel_fonts::plan::document_faces());
    // Words go into the plan page by page in reading order of mapped. first_rows below counts on
    // exactly this order to find a page's words in the plan again.
    for (const auto& words : mapped)
        for (const auto& w : words) planner.add(plan, w.text);

    std::vector<dovel_create::PageContent> contents;
    contents.reserve(infos.size());
    for (const auto& info : infos) contents.push_back({Dict{}, {}, double(info.width), double(info.height)});
    auto made = dovel_create::from_contents(contents);
    if (!made) return std::unexpected(made.error().message());
    dovel_cos::document::Document& out = *made;

    Dict helvetica;
    helvetica.set("Type", Object::name("Font"));
    helvetica.set("Subtype", Object::name("Type1"));
    helvetica.set("BaseFont", Object::name("Helvetica"));
    helvetica.set("Encoding", Object::name("WinAnsiEncoding"));
    const ObjRef helv{out.add(Object(std::move(helvetica))), 0};

    const auto root = out.dict(Object(out.root().value_or(ObjRef{0, 0})));
    const Object* tree = root ? root->get("Pages") : nullptr;
    const auto node = tree ? out.dict(*tree) : std::nullopt;
    const Object* kids_value = node ? node->get("Kids") : nullptr;
    const auto kids_object = kids_value ? out.resolve(*kids_value) : nullptr;
    const auto* kids = kids_object ? kids_object->as_array() : nullptr;
    // The index in the plan of each page's first word, as a running sum. Pages with 3, 0 and 2
    // words give 0, 3, 3, 5, so the third page's words start at 3.
    std::vector<std::size_t> first_rows(mapped.size() + 1, 0);
    for (std::size_t p = 0; p < mapped.size(); ++p) first_rows[p + 1] = first_rows[p] + mapped[p].size();
    for (std::size_t k = 0; kids && k < kids->size(); ++k) {
        const auto ref = (*kids)[k].as_ref();
        if (!ref) continue;
        const auto page_object = out.get(ref->num, ref->generation);
        if (!page_object || !page_object->as_dict()) continue;
        Dict page = *page_object->as_dict();
        Dict resources = direct_dict(page.get("Resources"));
        Dict fonts = direct_dict(resources.get("Font"));
        fonts.set("DVHelv", Object(helv));
        resources.set("Font", Object(std::move(fonts)));
        page.set("Resources", Object(std::move(resources)));
        out.set(ref->num, ref->generation, Object(std::move(page)));
        if (k >= mapped.size() || mapped[k].empty()) continue;
        if (auto added = dovel_edit::place::add_type3_fonts(out, k, plan); !added)
            return std::unexpected(added.error().message());
        const std::string content = dovel_ocr::visible_text_layer_at(mapped[k], plan, first_rows[k]);
        const ObjRef stream{
            out.add(Object(dovel_cos::object::Stream::flate(dovel_edit::place::tagged(dovel_edit::place::kOcr),
                                                              bytes_of(content)))),
            0};
        // The page is fetched afresh, since add_type3_fonts has worked on the document after the
        // earlier copy was stored. Setting the contents on that earlier copy would lose whatever
        // was added to the page in between.
        auto again_page = out.get(ref->num, ref->generation);
        Dict updated = again_page && again_page->as_dict() ? *again_page->as_dict() : Dict{};
        updated.set("Contents", Object(stream));
        out.set(ref->num, ref->generation, Object(std::move(updated)));
    }
    auto written = write_new(std::move(out));
    if (!written) return std::unexpected(written.error().message());
    return *written;
}

}  // namespace dovel_engine::session
