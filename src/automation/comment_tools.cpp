#include "automation/comment_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "automation/args.h"
#include "automation/comments.h"
#include "automation/view.h"

namespace dovel_automation::comment_tools {

namespace {

using Json = nlohmann::json;
using dovel_render::inspect::model::Annotation;
using dovel_render::inspect::model::Location;
using dovel_render::inspect::model::LocationHash;
using Related = std::unordered_map<Location, std::vector<const Annotation*>, LocationHash>;
namespace model = dovel_render::inspect::model;

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A number of a result: the 32-bit value widened, null when not finite.
Json num(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// A stored rectangle as shown on the page.
Json view_rect(const model::PageInfo& p, const model::Rect4& r) {
    const auto v = comments::rect_to_view(p, r);
    return Json{num(v[0]), num(v[1]), num(v[2]), num(v[3])};
}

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

struct Listing {
    const dovel_engine::document::Document& doc;
    Related members;
    Related replies;
    model::ReviewStates states;

    explicit Listing(const dovel_engine::document::Document& d) : doc(d), states(d.info.annotations) {
        const auto& list = d.info.annotations;
        const auto primaries = model::group_primaries(list);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (primaries[i]) members[list[*primaries[i]].location()].push_back(&list[i]);
        }
        const auto tops = model::thread_tops(list);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].state || primaries[i]) continue;
            if (auto top = tops.find(list[i].location()); top != tops.end()) replies[top->second].push_back(&list[i]);
        }
    }

    Json entry(const Annotation& c, bool top) const {
        const model::PageInfo* page = c.page < doc.info.pages.size() ? &doc.info.pages[c.page] : nullptr;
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
        out["rect"] = view_rect(p, c.no_rotate ? shown_box(c, p.rotation) : c.rect);
        Json group = Json::array();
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
            if (auto props = doc.comment_props(c.page, c.index); props && props->border_shape) {
                if (*props->border_shape == dovel_annot::types::BorderShape::Oval) out["border_shape"] = "oval";
                if (*props->border_shape == dovel_annot::types::BorderShape::Circle) out["border_shape"] = "circle";
            }
        }
        if (top) {
            if (auto props = doc.comment_props(c.page, c.index)) {
                out["opacity"] = std::isfinite(props->opacity) ? Json(props->opacity) : Json(nullptr);
                if (props->fill_opacity) out["fill_opacity"] = *props->fill_opacity;
                if (props->text_opacity) out["text_opacity"] = *props->text_opacity;
            }
        }
        if (!c.points.empty()) {
            Json points = Json::array();
            for (const auto& pt : c.points) {
                auto v = dispatch::user_to_view(p, pt[0], pt[1]);
                points.push_back({num(comments::round_hundredths(v[0])), num(comments::round_hundredths(v[1]))});
            }
            out["points"] = std::move(points);
        }
        if (c.callout_box) out["text_box"] = view_rect(p, *c.callout_box);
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

Output comment_list(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    std::optional<std::size_t> page;
    if (auto it = args.find("page"); it != args.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::unexpected(ToolError::argument("page must be an integer"));
        const auto n = it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
        const auto v = it->is_number_unsigned() ? 0 : it->get<std::int64_t>();
        page = n > 0 ? static_cast<std::size_t>(n - 1) : (v > 1 ? static_cast<std::size_t>(v - 1) : 0);
    }
    const Listing listing(**doc);
    Json comments = Json::array();
    for (const auto& c : (*doc)->info.annotations) {
        if (c.in_reply_to || c.state || (page && c.page != *page)) continue;
        comments.push_back(listing.entry(c, true));
    }
    const auto count = comments.size();
    return one(Json{{"comments", std::move(comments)}, {"count", count}});
}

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
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
    return v.is_number_integer() && v.get<std::int64_t>() >= 1;
}

std::unexpected<ToolError> not_built(std::string_view tool) {
    return std::unexpected(error::failed(fmt::format("{} is not built yet", tool)));
}

}  // namespace

Output comments_copy(Automation& a, std::string_view tool, const Json& args) {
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
    const auto& annotations = (*doc)->info.annotations;
    for (const Json& pair : *list) {
        const auto page = pair[0].get<std::uint64_t>(), index = pair[1].get<std::uint64_t>();
        const bool found = std::any_of(annotations.begin(), annotations.end(), [&](const Annotation& c) {
            return c.page + 1 == page && c.index + 1 == index;
        });
        if (!found) {
            return std::unexpected(
                error::failed(fmt::format("there is no comment {} on page {} (see comment_list)", index, page)));
        }
    }
    return not_built(tool);
}

Output comments_paste(Automation& a, std::string_view tool, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    const json::Args in(args);
    auto xfdf = in.str("xfdf");
    if (!xfdf) return std::unexpected(xfdf.error());
    auto at = in.nums<2>("at");
    if (!at) return std::unexpected(at.error());
    return not_built(tool);
}

}  // namespace dovel_automation::comment_tools
