/*
 * Answers the comment tools: listing, hiding, copying, pasting, previewing and editing annotations
 * of an open document. Arguments arrive as JSON with 1-based pages and indexes and positions as
 * shown on the page; they are checked, converted to 0-based references and user space, and handed
 * to the session or to Automation::apply as an edit. The tools for a single comment first resolve
 * it through Automation::comment_target. Results go the other way, from user space to the
 * displayed page. Failures come back as a ToolError, so a tool that refuses its arguments does so
 * before it changes the document.
 */
#include "automation/comment_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "automation/args.h"
#include "automation/comments.h"
#include "automation/json.h"
#include "automation/pages.h"
#include "automation/view.h"
#include "xfdf/xfdf.h"

namespace dovel_automation::comment_tools {

namespace {

using Json = nlohmann::json;
using dovel_render::inspect::model::Annotation;
using dovel_render::inspect::model::Location;
using dovel_render::inspect::model::LocationHash;
using Related = std::unordered_map<Location, std::vector<const Annotation*>, LocationHash>;
namespace model = dovel_render::inspect::model;

// Keeps the key in the result with a null value when the document has no such entry, so a caller
// can tell missing text from empty text.
Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Resolution of a picture signature's background preview, by default and
// at most.
constexpr double kPreviewDpi = 96, kMaxPreviewDpi = 600;

// A number of a result: the 32-bit value widened, null when not finite.
Json num(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// A stored rectangle as shown on the page.
Json view_rect(const model::PageInfo& p, const model::Rect4& r) {
    const auto v = comments::rect_to_view(p, r);
    return Json{num(v[0]), num(v[1]), num(v[2]), num(v[3])};
}

// Components are clamped to 0–1 before scaling, and a non-finite one counts as 0, so two digits
// per component always suffice. {1, 0.5, 0} gives "#FF8000": 0.5 × 255 is 127.5, which rounds to
// 128. No colour gives null.
Json hex(const std::optional<model::Rgb>& c) {
    if (!c) return nullptr;
    std::string out = "#";
    for (float v : *c) {
        const float x = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        out += fmt::format("{:02X}", static_cast<unsigned>(std::lround(x * 255.0f)));
    }
    return out;
}

// The box a NoRotate comment shows, in user space.
model::Rect4 shown_box(const Annotation& c, std::uint16_t rotation) {
    // The corners are put in order first, as a stored rectangle may name any two opposite ones.
    // The box then pivots on the upper left corner (x0, y1): {100, 200, 150, 220} is 50 wide and
    // 20 high, and on a page turned by 90 becomes {100, 220, 120, 270}. The function turned()
    // undoes this for comment_edit, so the two must change together.
    const model::Rect4& r = c.rect;
    const float x0 = std::min(r[0], r[2]), x1 = std::max(r[0], r[2]);
    const float y0 = std::min(r[1], r[3]), y1 = std::max(r[1], r[3]);
    const float w = x1 - x0, h = y1 - y0;
    switch (rotation) {
        case 90: return {x0, y1, x0 + h, y1 + w};
        case 180: return {x0 - w, y1, x0, y1 + h};
        case 270: return {x0 - h, y1 - w, x0, y1};
        default: return {x0, y0, x1, y1};
    }
}

// Groups and threads are worked out once for the whole document, then entry() looks them up per
// comment. The maps hold pointers into the document's annotation list and doc is a reference, so a
// Listing must not outlive the document or be used across an edit.
struct Listing {
    const dovel_engine::document::Document& doc;
    Related members;
    Related replies;
    model::ReviewStates states;

    explicit Listing(const dovel_engine::document::Document& d) : doc(d), states(d.info().annotations) {
        const auto& list = d.info().annotations;
        // Holds, per annotation, the list position of its group's primary, or nothing. Members are
        // filed under the primary's location, so the primary's entry can name them.
        const auto primaries = model::group_primaries(list);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (primaries[i]) members[list[*primaries[i]].location()].push_back(&list[i]);
        }
        // A reply is filed under the top of its thread and not under its direct parent, so replies
        // to replies end up in one flat list, in the document's order.
        const auto tops = model::thread_tops(list);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Review states are reported through the status fields, and group members through the
            // group array; neither is a reply here.
            if (list[i].state || primaries[i]) continue;
            if (auto top = tops.find(list[i].location()); top != tops.end()) replies[top->second].push_back(&list[i]);
        }
    }

    // With top set, the entry also carries the opacities, the lock and the replies. Replies are
    // built by the same function with top false, which ends the recursion after one level.
    Json entry(const Annotation& c, bool top) const {
        // A page number beyond the page list falls back to a default PageInfo, so the conversions
        // below have something to work on. The fallback is a local that p refers to, so p must not
        // leave this function.
        const model::PageInfo* page = c.page < doc.info().pages.size() ? &doc.info().pages[c.page] : nullptr;
        const model::PageInfo none{};
        const model::PageInfo& p = page ? *page : none;
        Json out = {{"author", opt(c.author)},
                    {"color", hex(c.color)},
                    {"contents", opt(c.contents)},
                    {"id", opt(c.name)},
                    {"index", c.index + 1},
                    {"intent", opt(c.intent)},
                    {"modified", opt(c.modified)},
                    {"page", c.page + 1},
                    {"type", c.subtype}};
        // A NoRotate comment stays upright on a turned page, so its stored rectangle is not the
        // place where it shows.
        out["rect"] = view_rect(p, c.no_rotate ? shown_box(c, p.rotation) : c.rect);
        Json group = Json::array();
        // Filled for a group's primary; a comment that leads no group gets an empty array.
        if (auto m = members.find(c.location()); m != members.end()) {
            for (const auto* g : m->second) {
                group.push_back({{"id", opt(g->name)}, {"index", g->index + 1}, {"page", g->page + 1}, {"type", g->subtype}});
            }
        }
        out["group"] = std::move(group);
        out["popup"] = c.popup ? Json{{"open", c.popup->open},
                                      {"rect", view_rect(p, c.popup->rect)}}
                               : Json(nullptr);
        if (c.subtype == "FreeText") {
            // Other shapes, and a text box without one, leave the key out.
            if (auto props = doc.comment_props(c.page, c.index); props && props->border_shape) {
                if (*props->border_shape == dovel_annot::types::BorderShape::Oval) out["border_shape"] = "oval";
                if (*props->border_shape == dovel_annot::types::BorderShape::Circle) out["border_shape"] = "circle";
            }
        }
        if (top) {
            // If the properties can't be had, the opacity keys are absent. The fill and text
            // opacities appear just when the comment has its own.
            if (auto props = doc.comment_props(c.page, c.index)) {
                out["opacity"] = std::isfinite(props->opacity) ? Json(props->opacity) : Json(nullptr);
                if (props->fill_opacity) out["fill_opacity"] = *props->fill_opacity;
                if (props->text_opacity) out["text_opacity"] = *props->text_opacity;
            }
        }
        // The key is absent, not an empty array, for a comment without points.
        if (!c.points.empty()) {
            Json points = Json::array();
            for (const auto& pt : c.points) {
                // Each point goes through the page's own conversion, so points and rect in one
                // entry share the same displayed coordinates.
                auto v = dispatch::user_to_view(p, pt[0], pt[1]);
                points.push_back({num(comments::round_hundredths(v[0])), num(comments::round_hundredths(v[1]))});
            }
            out["points"] = std::move(points);
        }
        if (c.callout_box) out["text_box"] = view_rect(p, *c.callout_box);
        // Three views of the same review data: the latest status or null, the status by author,
        // and below them the authors whose checkmark is set. The marked flag is simply whether
        // that last list has entries.
        auto status = states.latest_status(c);
        out["status"] = status ? Json(std::string(*status)) : Json(nullptr);
        Json statuses = Json::array();
        for (const auto& [author, state] : states.statuses(c)) statuses.push_back({{"author", author}, {"status", state}});
        out["statuses"] = std::move(statuses);
        auto marked = states.marked(c);
        out["marked"] = !marked.empty();
        out["marked_by"] = marked;
        if (top) {
            out["locked"] = c.locked;
            Json list = Json::array();
            if (auto r = replies.find(c.location()); r != replies.end()) {
                for (const auto* reply : r->second) list.push_back(entry(*reply, false));
            }
            out["replies"] = std::move(list);
        }
        return out;
    }
};

}  // namespace

// Lists the comments that start something: replies and review states are passed over here and
// appear within the entry they belong to. The listing is built from the whole document even when
// one page is asked for, so replies and groups are still found.
Output comment_list(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    std::optional<std::size_t> page;
    if (auto it = args.find("page"); it != args.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::unexpected(ToolError::argument("page must be an integer"));
        // The library stores signed and unsigned integers apart, so one of n and v is always 0.
        // Page 3 becomes 2 in either form; 0 and negative numbers become 0, the first page. A page
        // past the end matches nothing and gives an empty list.
        const auto n = it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
        const auto v = it->is_number_unsigned() ? 0 : it->get<std::int64_t>();
        page = n > 0 ? static_cast<std::size_t>(n - 1) : (v > 1 ? static_cast<std::size_t>(v - 1) : 0);
    }
    const Listing listing(**doc);
    Json comments = Json::array();
    for (const auto& c : (*doc)->info().annotations) {
        if (c.in_reply_to || c.state || (page && c.page != *page)) continue;
        comments.push_back(listing.entry(c, true));
    }
    // Taken before the array is moved into the result, which leaves it without its elements.
    const auto count = comments.size();
    return one(Json{{"comments", std::move(comments)}, {"count", count}});
}

// Absent or null means hide; showing the comments again takes an explicit false.
Output comments_hide(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    bool hidden = true;
    if (auto it = args.find("hidden"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected(ToolError::argument("hidden must be true or false"));
        hidden = it->get<bool>();
    }
    const auto id = (*doc)->id;
    // The kept page renderer was built with the old setting; an unchanged
    // setting keeps it.
    if (a.session().set_hide_comments(id, hidden)) a.drop_renderer(id);
    return one(Json{{"hidden", hidden}});
}

namespace {

// A JSON integer of at least 1.
bool positive_int(const Json& v) {
    // An unsigned value is read as unsigned: one above the signed 64-bit range would turn negative
    // if read the other way.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
    return v.is_number_integer() && v.get<std::int64_t>() >= 1;
}

}  // namespace

// Checks the form of all pairs, then that each names an annotation, and exports after that. One
// bad pair therefore refuses the whole call and no partial copy is returned.
Output comments_copy(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const Json* list = json::Args(args).get("comments");
    const auto malformed = [] {
        return std::unexpected(ToolError::argument("comments: [[page, index], …] (1-based, as comment_list reports)"));
    };
    if (!list || !list->is_array()) return malformed();
    for (const Json& pair : *list) {
        if (!pair.is_array() || pair.size() != 2 || !positive_int(pair[0]) || !positive_int(pair[1])) return malformed();
    }
    const auto& annotations = (*doc)->info().annotations;
    for (const Json& pair : *list) {
        const auto page = pair[0].get<std::uint64_t>(), index = pair[1].get<std::uint64_t>();
        // The comparison adds 1 on the engine's side, so the 1-based numbers stay as given for the
        // error message.
        const bool found = std::any_of(annotations.begin(), annotations.end(), [&](const Annotation& c) {
            return c.page + 1 == page && c.index + 1 == index;
        });
        if (!found) {
            return std::unexpected(
                error::failed(fmt::format("there is no comment {} on page {} (see comment_list)", index, page)));
        }
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> selection;
    selection.reserve(list->size());
    // positive_int has ruled out 0, so the unsigned subtraction can't wrap.
    for (const Json& pair : *list) selection.emplace_back(pair[0].get<std::uint64_t>() - 1, pair[1].get<std::uint64_t>() - 1);
    auto text = a.session().export_comments((*doc)->id, selection);
    if (!text) return std::unexpected(error::failed(text.error()));
    const auto& bytes = **text;
    // The number of pairs asked for; a pair given twice counts twice.
    return one(Json{{"comments", static_cast<std::uint64_t>(list->size())},
                    {"xfdf", std::string(bytes.begin(), bytes.end())}});
}

// Pastes onto the page named in the arguments. The XFDF is checked before the edit, and the number
// of new comments is found by counting before and after it.
Output comments_paste(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    const json::Args in(args);
    auto xfdf = in.str("xfdf");
    if (!xfdf) return std::unexpected(xfdf.error());
    auto at = in.nums<2>("at");
    if (!at) return std::unexpected(at.error());
    const std::string text(*xfdf);
    if (!dovel_xfdf::xfdf::is_xfdf_comments(text)) {
        return std::unexpected(ToolError::argument("xfdf: the text comments_copy returned (XFDF with <annots>)"));
    }
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Moves the centre of the pasted comments' common box to the given point. With bounds {100,
    // 200, 160, 240} the centre is (130, 220), so a target of (300, 500) in user space gives the
    // offset (170, 280). Without "at" the edit receives no offset.
    std::optional<dovel_engine::edit::Point> offset;
    if (*at) {
        const auto point = comments::to_user((*doc)->info().pages[*page], (**at)[0], (**at)[1]);
        const auto bounds = dovel_xfdf::xfdf::comments_bounds(text);
        // Without a box there is no centre to move, so the placement is refused; a paste without
        // "at" doesn't come here.
        if (!bounds) return std::unexpected(ToolError::argument("xfdf: no comment with a rect to place"));
        offset = dovel_engine::edit::Point{point[0] - ((*bounds)[0] + (*bounds)[2]) / 2,
                                           point[1] - ((*bounds)[1] + (*bounds)[3]) / 2};
    }
    // Automation::comments leaves out pop-ups, so a pop-up pasted along with its comment doesn't
    // raise the number. It includes replies.
    auto before = a.comments(args);
    if (!before) return std::unexpected(before.error());
    const std::size_t count_before = before->size();
    auto applied = a.apply(args, dovel_engine::edit::PasteComments{text, *page, offset});
    if (!applied) return std::unexpected(applied.error());
    // Read again after the edit, because the first list is a copy from before it. The subtraction
    // below is guarded, as both sizes are unsigned and a smaller second count would wrap.
    auto after = a.comments(args);
    if (!after) return std::unexpected(after.error());
    (*applied)["comments"] = static_cast<std::uint64_t>(after->size() > count_before ? after->size() - count_before : 0);
    return one(std::move(*applied));
}

// Returns two items in a fixed order: a JSON object that tells where and how the picture lies,
// then the picture itself.
Output comment_image_preview(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    const json::Args in(args);
    double dpi = kPreviewDpi;
    if (const Json* v = in.get("dpi")) {
        if (!v->is_number()) return std::unexpected(ToolError::argument("dpi must be a number"));
        dpi = v->get<double>();
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(dpi >= 1 && dpi <= kMaxPreviewDpi)) return std::unexpected(ToolError::argument("dpi must be between 1 and 600"));
    }
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto preview = (*doc)->image_signature_preview(target->page, target->index);
    if (!preview) return std::unexpected(error::failed(preview.error()));
    // Two failures are kept apart: the preview could not be made, and the comment is of a kind
    // that has none.
    if (!*preview) return std::unexpected(error::failed("choose an image signature or initials"));
    const auto& annotations = (*doc)->info().annotations;
    // The preview does not serve for the position; the annotation itself is looked up for its
    // rect.
    const auto found = std::find_if(annotations.begin(), annotations.end(), [&](const Annotation& c) {
        return c.page == target->page && c.index == target->index;
    });
    if (found == annotations.end()) return std::unexpected(error::failed("no such comment"));
    const auto& pages = (*doc)->info().pages;
    if (target->page >= pages.size()) return std::unexpected(error::failed("no such page"));
    const auto& page = pages[target->page];
    auto layer = in.opt_str("layer");
    if (!layer) return std::unexpected(layer.error());
    const std::string_view chosen = layer->value_or("background");
    if (chosen != "background" && chosen != "image")
        return std::unexpected(ToolError::argument("layer must be background or image"));
    Image picture;
    // The background is drawn afresh at the requested resolution, while the image layer is handed
    // out as its stored PNG in its own pixel size, whatever dpi says.
    if (chosen == "background") {
        // User space has 72 units to the inch, so the scale is dpi / 72: 144 dpi draws at 2, the
        // default 96 at about 1.33.
        auto rendered = (**preview).render_background(static_cast<float>(dpi / 72.0));
        if (!rendered) return std::unexpected(error::failed(rendered.error()));
        auto png = pages::encode_png(rendered->width, rendered->height, rendered->pixels.bytes());
        if (!png) return std::unexpected(png.error());
        picture = std::move(*png);
    } else {
        const auto& image = (**preview).image;
        picture = Image{image.png, image.width, image.height};
    }
    // Signed on purpose, since the difference may be negative and % keeps the sign: page 0 less
    // preview 90 is -90, which becomes 270. The result lies in 0 to 359.
    const std::int64_t shown = page.rotation;
    std::int64_t turned = (shown - (**preview).rotation) % 360;
    if (turned < 0) turned += 360;
    Json out = Json::object();
    out["dpi"] = dpi;
    out["image_rotation"] = turned;
    out["index"] = target->index + 1;
    out["layer"] = std::string(chosen);
    out["opacity"] = num((**preview).opacity);
    out["page"] = target->page + 1;
    out["rect"] = view_rect(page, found->rect);
    out["rotation"] = shown;
    std::vector<Content> items;
    items.emplace_back(std::move(out));
    items.emplace_back(std::move(picture));
    return items;
}

}  // namespace dovel_automation::comment_tools

// ---- the editing tools of one comment: its text and look, its place and
// points, its lock, checkmark, pop-up, replies and review status, and
// deleting it; each finds its comment first, then checks its own arguments
// and applies one edit ----

namespace dovel_automation {

namespace {

using Json = nlohmann::json;
using dovel_engine::edit::CommentRef;
using dovel_render::inspect::model::Annotation;
namespace E = dovel_engine::edit;

// For arguments that are wrong in themselves. Arguments that are well formed but match nothing in
// the document use error::failed instead.
std::unexpected<ToolError> refuse(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

// Equal ignoring ASCII letter case.
bool same_letters(std::string_view a, std::string_view b) {
    // Folds A to Z by hand, so the result doesn't depend on the locale and bytes beyond ASCII must
    // match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

// Returns copies, so a caller may keep the list across an edit. Replies and review states are
// included. Leaving out pop-ups doesn't renumber the rest, because each annotation carries its own
// index; the position in this vector is not that index.
std::expected<std::vector<Annotation>, ToolError> Automation::comments(const Json& args) const {
    auto d = doc(args);
    if (!d) return std::unexpected(d.error());
    std::vector<Annotation> out;
    for (const Annotation& c : (*d)->info().annotations) {
        if (c.subtype != "Popup") out.push_back(c);
    }
    return out;
}

// Finds the one comment a tool works on, by id or else by page and index, and returns its 0-based
// reference. An id wins when both are given, and page and index are then not looked at. The
// reference is a position, so it should be resolved anew after an edit.
std::expected<CommentRef, ToolError> Automation::comment_target(const Json& args) const {
    auto list = comments(args);
    if (!list) return std::unexpected(list.error());
    const json::Args in(args);
    if (const Json* id = in.get("id")) {
        if (!id->is_string()) return refuse("id must be a string");
        const std::string& wanted = id->get_ref<const std::string&>();
        const auto same = [&](const Annotation& c) { return c.name && *c.name == wanted; };
        auto first = std::find_if(list->begin(), list->end(), same);
        if (first == list->end()) {
            return std::unexpected(
                error::failed(fmt::format("no comment with id {} (see comment_list)", json::quote(wanted))));
        }
        // Nothing makes ids unique within a document, so a second match is refused rather than
        // editing whichever comes first.
        if (std::find_if(std::next(first), list->end(), same) != list->end()) {
            return std::unexpected(error::failed(fmt::format(
                "several comments have the id {}: pass page and index instead (see comment_list)",
                json::quote(wanted))));
        }
        return CommentRef{first->page, first->index};
    }
    std::optional<std::int64_t> page;
    if (const Json* p = in.get("page")) {
        // An unsigned value above the signed 64-bit range is refused here; the cast would
        // otherwise make it negative and the clamp below would turn it into page 1.
        if (p->is_number_unsigned() && p->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            page = static_cast<std::int64_t>(p->get<std::uint64_t>());
        } else if (p->is_number_integer() && !p->is_number_unsigned()) {
            page = p->get<std::int64_t>();
        } else {
            return refuse("page must be an integer");
        }
    }
    auto index = in.opt_int("index");
    if (!index) return std::unexpected(index.error());
    if (!page || !*index) return refuse("pass the comment's id, or page and index");
    // Numbers below 1 are taken as 1, as comment_list does for its page, so page 0 and index -2
    // mean the first. This also keeps the later subtraction of 1 from wrapping.
    const std::uint64_t pg = static_cast<std::uint64_t>(std::max<std::int64_t>(*page, 1));
    const std::uint64_t ix = static_cast<std::uint64_t>(std::max<std::int64_t>(**index, 1));
    // Searched in the list without pop-ups, so the index of a pop-up is reported as no comment.
    const bool found = std::any_of(list->begin(), list->end(),
                                   [&](const Annotation& c) { return c.page + 1 == pg && c.index + 1 == ix; });
    if (!found) {
        return std::unexpected(
            error::failed(fmt::format("there is no comment {} on page {} (see comment_list)", ix, pg)));
    }
    return CommentRef{pg - 1, ix - 1};
}

namespace comment_tools {

namespace {

// A flag read from the argument object directly: absent or null is none.
Read<std::optional<bool>> flag(const Json& args, std::string_view key) {
    // Returning an empty optional leaves the default to the caller: comment_lock and comment_mark
    // take it as true, comment_popup as no change.
    if (const Json* v = json::Args(args).get(key)) {
        if (!v->is_boolean()) return refuse(fmt::format("{} must be true or false", key));
        return v->get<bool>();
    }
    return std::optional<bool>();
}

// "author": "Dovel" when absent or null, any string (the empty one too).
Read<std::string> author_of(const Json& args) {
    if (const Json* v = json::Args(args).get("author")) {
        if (!v->is_string()) return refuse("author must be a string");
        return v->get<std::string>();
    }
    return std::string("Dovel");
}

// The common end of the editing tools: passes the original arguments on with the edit, so apply
// can find the document from them, and wraps its JSON as the single result.
Output applied(Automation& a, const Json& args, E::Edit edit) {
    auto r = a.apply(args, std::move(edit));
    if (!r) return std::unexpected(r.error());
    return one(std::move(*r));
}

// A page out of range yields a static default, so the returned reference is valid either way. For
// a real page it points into the document's own list and should not be kept past an edit.
const dovel_render::inspect::model::PageInfo& page_info(const dovel_engine::document::Document& doc,
                                                        std::uint64_t page) {
    static const dovel_render::inspect::model::PageInfo kNone{};
    return page < doc.info().pages.size() ? doc.info().pages[page] : kNone;
}

E::Colour floats(const json::Color& c) {
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

}  // namespace

Output comment_delete(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    return applied(a, args, E::DeleteAnnotation{*target});
}

// Without "locked" the comment is locked; unlocking takes an explicit false.
Output comment_lock(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto locked = flag(args, "locked");
    if (!locked) return std::unexpected(locked.error());
    return applied(a, args, E::SetLocked{*target, locked->value_or(true)});
}

// Works like the lock with true as the default, but a mark belongs to an author, so marking under
// another name concerns another person's checkmark.
Output comment_mark(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto marked = flag(args, "marked");
    if (!marked) return std::unexpected(marked.error());
    auto author = author_of(args);
    if (!author) return std::unexpected(author.error());
    return applied(a, args, E::SetMarked{*target, marked->value_or(true), std::move(*author)});
}

Output comment_set_status(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto status = json::Args(args).str("status");
    if (!status) return std::unexpected(status.error());
    auto state = dovel_annot::types::ReviewState::from_name(*status);
    if (!state) return refuse(fmt::format("unknown status {}", json::quote(*status)));
    auto author = author_of(args);
    if (!author) return std::unexpected(author.error());
    // The cast carries the number from one enumeration to the other, so both must give the same
    // value to the same status.
    const auto value = static_cast<E::ReviewState>(static_cast<dovel_annot::types::ReviewState::Value>(*state));
    return applied(a, args, E::SetReviewState{*target, value, std::move(*author)});
}

// The text is required here, unlike the author, which has a default.
Output comment_reply(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto author = author_of(args);
    if (!author) return std::unexpected(author.error());
    auto text = json::Args(args).str("text");
    if (!text) return std::unexpected(text.error());
    return applied(a, args, E::Reply{*target, std::string(*text), std::move(*author)});
}

Output comment_popup(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto open = flag(args, "open");
    if (!open) return std::unexpected(open.error());
    auto rect = json::Args(args).nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    // Both parts are optional, but a call with neither is refused rather than applied as an edit
    // that changes nothing.
    if (!*open && !*rect) return refuse("nothing to change: pass open and/or rect");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Starts as an edit that changes neither part; each argument that was given then replaces its
    // own. Leave differs from Close: it keeps the pop-up as it is.
    E::SetPopup edit{*target, std::nullopt, E::SetPopup::Open::Leave};
    if (*rect) edit.rect = comments::rect_to_user(page_info(**doc, target->page), **rect);
    if (*open) edit.open = **open ? E::SetPopup::Open::Open : E::SetPopup::Open::Close;
    return applied(a, args, std::move(edit));
}

namespace {

// The stored rectangle of a NoRotate comment: the size it shows, from the
// user-space point under the displayed top-left corner.
E::Rect turned(const std::array<double, 4>& r, std::uint16_t rotation) {
    // The reverse of shown_box: on a page turned by 90 the shown box {100, 220, 120, 270} has w 20
    // and h 50 and gives back {100, 200, 150, 220}. Width and height change places at 90 and 270.
    // The corners must come in ascending order, or w and h turn negative.
    const double w = r[2] - r[0], h = r[3] - r[1];
    switch (rotation) {
        case 90: return {r[0], r[1] - w, r[0] + h, r[1]};
        case 180: return {r[2], r[1] - h, r[2] + w, r[1]};
        case 270: return {r[2], r[3] - w, r[2] + h, r[3]};
        default: return r;
    }
}

constexpr std::string_view kNothing =
    "nothing to change: pass contents, color, opacity, fill_opacity, text_opacity, width, fill, border_color, "
    "border_shape, font_size, rect, move or points";

}  // namespace

// Turns each argument that was given into an edit and applies them together at the end. An
// argument found wrong returns at once, when nothing has been applied yet, so the comment is never
// left half changed by a refusal here.
Output comment_edit(Automation& a, std::string_view, const Json& args) {
    auto target = a.comment_target(args);
    if (!target) return std::unexpected(target.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& page = page_info(**doc, target->page);
    const json::Args in(args);
    std::vector<E::Edit> edits;

    auto contents = in.opt_str("contents");
    if (!contents) return std::unexpected(contents.error());
    // An empty string is a given value and makes an edit; an absent one makes none.
    if (*contents) edits.emplace_back(E::SetAnnotationText{*target, std::string(**contents)});

    // Colour, opacity and width travel in one edit. Fields left empty were not asked for, and the
    // edit is dropped if all three are.
    E::SetAnnotationStyle style{{*target}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (const Json* c = in.get("color")) {
        if (!c->is_string()) return refuse("color must be a string");
        auto colour = json::parse_color(c->get_ref<const std::string&>());
        if (!colour) return std::unexpected(colour.error());
        style.colour = *colour;
    }
    auto opacity = in.opt_num("opacity");
    if (!opacity) return std::unexpected(opacity.error());
    style.opacity = *opacity;
    auto width = in.opt_num("width");
    if (!width) return std::unexpected(width.error());
    style.width = *width;
    if (style.colour || style.opacity || style.width) edits.emplace_back(std::move(style));

    auto fill = in.opt_str("fill");
    if (!fill) return std::unexpected(fill.error());
    if (*fill) {
        // "none" in any letter case leaves the colour empty, which differs from not passing fill
        // at all, where no edit is made.
        E::SetAnnotationFill edit{*target, std::nullopt};
        if (!same_letters(**fill, "none")) {
            auto colour = json::parse_color(**fill);
            if (!colour) return std::unexpected(colour.error());
            edit.fill = floats(*colour);
        }
        edits.emplace_back(edit);
    }
    auto border = in.opt_str("border_color");
    if (!border) return std::unexpected(border.error());
    if (*border) {
        // Built the same way as the fill: "text" sends the edit without a colour, while another
        // value must parse as one.
        E::SetBorderColour edit{*target, std::nullopt};
        if (!same_letters(**border, "text")) {
            auto colour = json::parse_color(**border);
            if (!colour) return std::unexpected(colour.error());
            edit.colour = floats(*colour);
        }
        edits.emplace_back(edit);
    }
    auto shape = comments::border_shape(in);
    if (!shape) return std::unexpected(shape.error());
    if (*shape) {
        // The shape is passed on as its number, so the enumeration's values are part of what this
        // edit means.
        edits.emplace_back(E::SetBorderShape{*target, static_cast<std::uint8_t>(
                                                          static_cast<dovel_annot::types::BorderShape::Value>(**shape))});
    }
    auto fill_opacity = in.opt_num("fill_opacity");
    if (!fill_opacity) return std::unexpected(fill_opacity.error());
    auto text_opacity = in.opt_num("text_opacity");
    if (!text_opacity) return std::unexpected(text_opacity.error());
    // An absent value passes. A NaN fails both comparisons and is refused.
    const auto unit = [](const std::optional<double>& v) { return !v || (*v >= 0 && *v <= 1); };
    if (!unit(*fill_opacity) || !unit(*text_opacity)) return refuse("fill_opacity and text_opacity are 0–1");
    if (*fill_opacity || *text_opacity) edits.emplace_back(E::SetPartOpacity{*target, *fill_opacity, *text_opacity});
    auto font_size = in.opt_num("font_size");
    if (!font_size) return std::unexpected(font_size.error());
    if (*font_size) {
        // The negated range refuses a NaN as well, before the value is narrowed to float.
        if (!(**font_size >= 1 && **font_size <= 400)) return refuse("font_size must be 1–400 pt");
        edits.emplace_back(E::SetFontSize{*target, static_cast<float>(**font_size)});
    }
    auto rect = in.nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    if (*rect) {
        // The caller gives the box as it should show. For a NoRotate comment on a turned page that
        // is not the box to store, so it is turned back; thus a rect taken from comment_list can
        // be passed in again.
        auto user = comments::rect_to_user(page, **rect);
        const auto& list = (*doc)->info().annotations;
        const auto it = std::find_if(list.begin(), list.end(), [&](const Annotation& c) {
            return c.page == target->page && c.index == target->index;
        });
        if (it != list.end() && it->no_rotate) user = turned(user, page.rotation);
        edits.emplace_back(E::SetAnnotationRect{*target, user});
    }
    auto move = in.nums<2>("move");
    if (!move) return std::unexpected(move.error());
    if (*move) {
        // The argument is a distance, not a place, so the converted origin is subtracted and just
        // the page's turn and flip remain. If (0, 0) converts to (0, 792) and (10, 20) to (10,
        // 772), the move is (10, -20).
        const auto from = comments::to_user(page, 0, 0);
        const auto to = comments::to_user(page, (**move)[0], (**move)[1]);
        edits.emplace_back(E::MoveAnnotation{*target, {to[0] - from[0], to[1] - from[1]}});
    }
    if (const Json* points = in.get("points")) {
        const auto bad = [] {
            return refuse("points must be an array of [x, y] points (a line's two ends, or every corner)");
        };
        if (!points->is_array()) return bad();
        std::vector<E::Point> out;
        for (const Json& p : *points) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return bad();
            // Points are converted one by one in the order given, which the edit receives
            // unchanged.
            out.push_back(comments::to_user(page, p[0].get<double>(), p[1].get<double>()));
        }
        edits.emplace_back(E::SetAnnotationPoints{*target, std::move(out)});
    }
    if (edits.empty()) return refuse(std::string(kNothing));
    // Several edits go into one Batch and so through a single apply, in the order collected above:
    // the rectangle before the move, the move before the points. A lone edit is applied without
    // that wrapping.
    if (edits.size() == 1) return applied(a, args, std::move(edits.front()));
    return applied(a, args, E::Batch{"Edit comment", std::move(edits)});
}

}  // namespace comment_tools

}  // namespace dovel_automation
