/*
 * Turns the links of an open PDF into JSON and JSON arguments into link edits. The tools look up
 * the document, page or link through Automation, check their arguments with shared helpers, and
 * hand one edit command to apply; the first error on the way ends the call. link_open instead
 * follows a link into another file, opens that in the session and reports the destination. Pages
 * and indexes count from 1 in JSON and from 0 inside, and link rectangles are converted between
 * view points and user space at that same border.
 */
#include "automation/links.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "automation/args.h"
#include "automation/destinations.h"
#include "automation/summary.h"
#include "automation/view.h"
#include "engine/links.h"
#include "engine/edit.h"
#include "render/inspect/navigation.h"
#include "render/link_area.h"

namespace dovel_automation::links {

namespace {

using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::RemoteDestination;
using nlohmann::json;

// These two warnings go with a successful result: the target document is open, but its first view
// is not the one the link asked for.
constexpr const char* kNamedWarning = "The PDF opened, but the named destination was not applied.";
constexpr const char* kPageWarning = "The PDF opened, but the page destination is out of range.";
// An error, not a warning: link_open stops with it before the target file is read.
constexpr const char* kAbsoluteLink =
    "this GoToR link names an absolute local path; review the target with link_list and pass "
    "allow_absolute: true to open it";

// JSON has no token for NaN or infinity, so they become null just like a value that is absent.
json number(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

}  // namespace

// The kind names the view, and a view carries just the members it has, so top and fit give a kind
// alone. The final else takes the rectangle view; a further alternative in the variant would land
// there and fail to compile unless it had a rect.
json view_json(const DestView& view) {
    json out = json::object();
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, DestView::Top>) {
                out["kind"] = "top";
            } else if constexpr (std::is_same_v<V, DestView::Xyz>) {
                out["kind"] = "xyz";
                out["left"] = number(v.left);
                out["top"] = number(v.top);
                out["zoom"] = number(v.zoom);
            } else if constexpr (std::is_same_v<V, DestView::Fit>) {
                out["kind"] = "fit";
            } else if constexpr (std::is_same_v<V, DestView::FitH>) {
                out["kind"] = "fit_h";
                out["top"] = number(v.top);
            } else if constexpr (std::is_same_v<V, DestView::FitV>) {
                out["kind"] = "fit_v";
                out["left"] = number(v.left);
            } else {
                json rect = json::array();
                for (float c : v.rect) rect.push_back(number(c));
                out["kind"] = "fit_r";
                out["rect"] = std::move(rect);
            }
        },
        view.kind);
    return out;
}

// Reduces the three kinds of destination to one report. The default one has no page and counts as
// applied. A page destination brings its page and view along, while a named one must first be
// looked up in the target's bytes. An unknown name returns early with the name and a warning,
// without a page or view.
DestinationReport destination_report(const dovel_engine::document::Document& doc,
                                     const RemoteDestination& dest) {
    DestinationReport out;
    std::optional<std::string> name;
    std::size_t page = 0;
    DestView view;
    if (std::holds_alternative<RemoteDestination::Default>(dest.kind)) {
        out.report = json{{"kind", "default"}};
        out.applied = true;
        return out;
    }
    if (const auto* p = std::get_if<RemoteDestination::Page>(&dest.kind)) {
        page = static_cast<std::size_t>(p->page);
        view = p->view;
    } else {
        name = std::get<RemoteDestination::Named>(dest.kind).name;
        std::optional<std::pair<std::size_t, DestView>> found;
        found = dovel_render::inspect::navigation::named_destination(doc.file_bytes, doc.render_password,
                                                                     *name);
        if (!found) {
            out.report = json{{"kind", "named"}, {"name", *name}};
            out.warning = kNamedWarning;
            return out;
        }
        page = found->first;
        view = found->second;
    }
    out.report = json::object();
    out.report["kind"] = name ? "named" : "page";
    if (name) out.report["name"] = *name;
    out.report["page"] = static_cast<std::uint64_t>(page) + 1;
    out.report["view"] = view_json(view);
    // page counts from 0 here: in a document of 10 pages, 9 is applied and 10 gets the warning.
    // The report then still shows page 11, so the caller sees what the link asked for.
    out.applied = page < doc.info().page_count();
    if (!out.applied) out.warning = kPageWarning;
    return out;
}

}  // namespace dovel_automation::links

// ---- link listing and editing tools ----

namespace dovel_automation::links {

namespace {

namespace al = dovel_annot::links;
using Args = dovel_automation::json::Args;
using nlohmann::json;

// Returns a bare unexpected, which converts to whatever expected type the calling helper or tool
// returns.
std::unexpected<ToolError> argument(std::string text) { return std::unexpected(ToolError::argument(std::move(text))); }

// The document's link items.
std::expected<const std::vector<al::LinkItem>*, ToolError> items_of(Automation& a, const json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // The result is a borrowed pointer into a list the caller doesn't own. The callers here finish
    // reading it, or copy the item they need, before they apply an edit.
    auto items = a.session().links((*doc)->id);
    if (!items) return std::unexpected(error::failed(items.error()));
    return *items;
}

using dovel_render::inspect::model::Rect4;

// A page beyond the document has no geometry to convert with, so the rectangle then comes back in
// user space, unchanged.
json view_of(const dovel_engine::document::Document& doc, std::uint64_t page, const Rect4& user) {
    const auto& pages = doc.info().pages;
    const Rect4 r = page < pages.size() ? dispatch::user_rect_to_view(pages[page], user) : user;
    return json::array({r[0], r[1], r[2], r[3]});
}

Rect4 narrowed(const al::Rect& r) {
    return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3])};
}

// "rect" in view points as a user-space rectangle, for a checked page.
std::expected<std::optional<al::Rect>, ToolError> view_rect(Automation& a, const json& args, std::uint64_t page) {
    // An absent rect is not an error here but an empty optional: link_add refuses it, link_edit
    // takes it as no change.
    const json* given = Args(args).get("rect");
    if (!given) return std::nullopt;
    // A value that is not an array leaves n empty and so fails the count check with the same
    // message as a list of three.
    std::vector<float> n;
    if (given->is_array()) {
        for (const auto& e : *given) {
            if (e.is_number()) n.push_back(e.get<float>());
        }
    }
    if (n.size() != 4) return argument("rect must be 4 numbers");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& pages = (*doc)->info().pages;
    // Mirrors view_of: without a page to convert with, the numbers are taken as they are.
    if (page >= pages.size()) return al::Rect{n[0], n[1], n[2], n[3]};
    const Rect4 u = pages[page].view_rect_to_user({n[0], n[1], n[2], n[3]});
    return al::Rect{u[0], u[1], u[2], u[3]};
}

// The link "page" and "index" (1-based, link_list numbering) name.
std::expected<al::LinkItem, ToolError> link_index(Automation& a, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto index = Args(args).int_("index");
    if (!index) return std::unexpected(index.error());
    auto items = items_of(a, args);
    if (!items) return std::unexpected(items.error());
    // item.page and *page both count from 0, while the index argument counts from 1, so 1 is added
    // to the stored one. An index of 0 or below matches nothing and ends in the error below. The
    // item is returned as a copy, so it stays valid after later edits.
    for (const auto& item : **items) {
        if (item.page == *page && static_cast<std::int64_t>(item.index) + 1 == *index) return item;
    }
    return std::unexpected(
        error::failed(fmt::format("page {} has no link {} (see link_list)", *page + 1, *index)));
}

// The new action "url", "to_page" and "zoom" ask for, given the link's
// current one.
std::expected<std::optional<al::LinkAction>, ToolError> link_action(Automation& a, const json& args,
                                                                    const al::LinkAction* current) {
    // There are three outcomes: an error, an action to set, or an empty optional when url, to_page
    // and zoom are all absent. zoom is parsed first because the later rules depend on whether it
    // was given: it may not go with url, and alone it needs a link that already goes to a page.
    const Args given(args);
    std::optional<al::LinkZoom> zoom;
    if (const json* z = given.get("zoom")) {
        if (z->is_number()) {
            const double v = z->get<double>();
            if (!std::isfinite(v) || !(v > 0)) return argument("zoom must be a positive percentage");
            // Zero, negative and non-finite values were refused above; the rest is pulled into
            // range, so 0.5 becomes 1 and 10000 becomes 6400.
            zoom = al::LinkZoom{al::LinkZoom::Percent, std::clamp(v, 1.0, 6400.0)};
        } else if (z->is_string()) {
            // These names must match those zoom_value writes, so that a listed zoom can be passed
            // back. actual is the exception: it is stored as 100 percent and listed as that
            // number.
            static const std::pair<const char*, al::LinkZoom> kNames[] = {
                {"fit_page", {al::LinkZoom::Fit, 0}},       {"fit_width", {al::LinkZoom::FitH, 0}},
                {"fit_height", {al::LinkZoom::FitV, 0}},    {"fit_visible", {al::LinkZoom::FitB, 0}},
                {"inherit", {al::LinkZoom::Inherit, 0}},    {"actual", {al::LinkZoom::Percent, 100}}};
            const std::string& text = z->get_ref<const std::string&>();
            for (const auto& [name, value] : kNames) {
                if (text == name) zoom = value;
            }
            if (!zoom) return argument(fmt::format("unknown zoom {}", json(text).dump()));
        } else {
            return argument("zoom is a name or a percentage");
        }
    }
    auto url = given.opt_str("url");
    if (!url) return std::unexpected(url.error());
    auto to_page = given.opt_int("to_page");
    if (!to_page) return argument("to_page must be an integer");
    if (*url && *to_page) return argument("pass url or to_page, not both");
    if (*url && zoom) return argument("zoom goes with to_page, not url");
    if (*url) return al::LinkAction{al::LinkUri{std::string(**url)}};
    // Null for a new link and for a link whose action is not a page; both have no zoom or page to
    // carry over.
    const auto* page_now = current ? std::get_if<al::LinkPage>(&current->value) : nullptr;
    if (*to_page) {
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        const auto n = static_cast<std::int64_t>((*doc)->info().page_count());
        if (**to_page < 1 || **to_page > n) return argument(fmt::format("to_page must be 1\u2013{}", n));
        // A zoom in the arguments wins, then the link's present one, then the default. A link to
        // page 3 at 150 percent that gets to_page 5 thus goes to stored page 4, still at 150
        // percent.
        const al::LinkZoom z = zoom ? *zoom : page_now ? page_now->zoom : al::LinkZoom{};
        return al::LinkAction{al::LinkPage{static_cast<std::uint64_t>(**to_page - 1), z}};
    }
    if (zoom) {
        // With zoom alone the page stays as it is, so there must be one; link_add passes no
        // current action and ends here too.
        if (!page_now) return argument("zoom needs to_page: the link doesn't go to a page");
        return al::LinkAction{al::LinkPage{page_now->page, *zoom}};
    }
    return std::nullopt;
}

// The style with "visible", "color", "width" and "highlight" applied.
std::expected<al::LinkStyle, ToolError> link_style(const json& args, al::LinkStyle style) {
    // style comes in by value and is changed where an argument is present, so absent ones keep the
    // link's look. The outer check of each option catches a value of the wrong kind, the inner one
    // tells whether it was given.
    const Args given(args);
    auto visible = given.opt_bool("visible");
    if (!visible) return std::unexpected(visible.error());
    if (*visible) style.visible = **visible;
    auto color = given.opt_str("color");
    if (!color) return std::unexpected(color.error());
    if (*color) {
        auto c = dovel_automation::json::parse_color(**color);
        if (!c) return std::unexpected(c.error());
        style.color = *c;
    }
    auto width = given.opt_num("width");
    if (!width) return std::unexpected(width.error());
    // Out-of-range widths are clamped, not refused: 0.5 becomes 1 and 5 becomes 3.
    if (*width) style.width = std::clamp(**width, 1.0, 3.0);
    auto highlight = given.opt_str("highlight");
    if (!highlight) return std::unexpected(highlight.error());
    if (*highlight) {
        static constexpr std::string_view kModes[] = {"none", "invert", "outline", "inset"};
        // The position in kModes is the stored value, none 0 to inset 3, so the order of the names
        // must not change.
        const auto* at = std::ranges::find(kModes, **highlight);
        if (at == std::end(kModes)) return argument(fmt::format("unknown highlight {}", json(std::string(**highlight)).dump()));
        style.highlight = static_cast<std::uint8_t>(at - std::begin(kModes));
    }
    return style;
}

// A new link's look before its arguments: blue, width 1, invert, no border.
al::LinkStyle new_link_style() {
    al::LinkStyle s;
    s.visible = false;
    return s;
}

}  // namespace

// The reverse of the zoom names in link_action. A percentage is given as a number, or as null when
// it isn't finite.
json zoom_value(const al::LinkZoom& zoom) {
    switch (zoom.kind) {
        case al::LinkZoom::Fit: return "fit_page";
        case al::LinkZoom::FitH: return "fit_width";
        case al::LinkZoom::FitV: return "fit_height";
        case al::LinkZoom::FitB: return "fit_visible";
        case al::LinkZoom::Inherit: return "inherit";
        case al::LinkZoom::Percent: return std::isfinite(zoom.percent) ? json(zoom.percent) : json(nullptr);
    }
    return "fit_page";
}

// Joins two descriptions of the same links: the session's items, which hold the editable action
// and style, and the inspected links, which hold active areas and resolved targets. They are
// matched by page and index. An item without an inspected partner is still listed, from its own
// data.
Output link_list(Automation& a, std::string_view, const json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& d = **doc;
    std::map<std::pair<std::size_t, std::size_t>, const dovel_render::inspect::model::Link*> inspected;
    for (const auto& l : d.info().links) inspected[{l.page, l.index}] = &l;
    auto items = items_of(a, args);
    if (!items) return std::unexpected(items.error());
    json list = json::array();
    for (const auto& item : **items) {
        json o = json::object();
        o["page"] = item.page + 1;
        o["index"] = item.index + 1;
        o["rect"] = view_of(d, item.page, narrowed(item.rect));
        o["visible"] = item.style.visible;
        auto it = inspected.find({item.page, item.index});
        const dovel_render::inspect::model::Link* seen = it == inspected.end() ? nullptr : it->second;
        if (seen && !seen->quads.empty()) {
            json areas = json::array();
            for (const auto& q : seen->quads) {
                // The box starts inside out, so the first real coordinate replaces both bounds. x
                // and y alternate in q: the corners (10,20), (50,20), (10,8), (50,8) give 10, 8,
                // 50, 20. A NaN coordinate is skipped. The comma keeps both updates under one if.
                Rect4 box{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
                for (std::size_t k = 0; k < 8; k += 2) {
                    if (!std::isnan(q[k])) box[0] = std::min(box[0], q[k]), box[2] = std::max(box[2], q[k]);
                    if (!std::isnan(q[k + 1])) box[1] = std::min(box[1], q[k + 1]), box[3] = std::max(box[3], q[k + 1]);
                }
                areas.push_back(view_of(d, item.page, box));
            }
            o["active_areas"] = std::move(areas);
        }
        const auto* target_page =
            seen ? std::get_if<dovel_render::inspect::model::LinkTarget::Page>(&seen->target.kind) : nullptr;
        // A web address stored in the item takes precedence, even if inspection found a page;
        // otherwise the inspected page is preferred to the one in the item's action.
        const bool web = std::holds_alternative<al::LinkUri>(item.action.value);
        if (target_page && !web) {
            o["to_page"] = target_page->page + 1;
            if (target_page->page < d.info().pages.size()) {
                if (auto dest = dovel_automation::json::destination(target_page->view, d.info().pages[target_page->page]))
                    o["destination"] = std::move(*dest);
            }
            if (const auto* p = std::get_if<al::LinkPage>(&item.action.value)) o["zoom"] = zoom_value(p->zoom);
            // The item's own action is of the other kind, yet inspection led to a page; the flag
            // sets such a link apart from a plain page link.
            if (std::holds_alternative<al::LinkOther>(item.action.value)) o["named"] = true;
        } else if (const auto* p = std::get_if<al::LinkPage>(&item.action.value)) {
            o["to_page"] = p->page + 1;
            o["zoom"] = zoom_value(p->zoom);
        } else if (const auto* u = std::get_if<al::LinkUri>(&item.action.value)) {
            o["url"] = u->address;
            std::optional<std::string> resolved;
            const auto* seen_uri =
                seen ? std::get_if<dovel_render::inspect::model::LinkTarget::Uri>(&seen->target.kind) : nullptr;
            // An inspected address is already resolved. The address is resolved here just when the
            // link was not inspected at all; if inspection found some other target, resolved stays
            // empty.
            if (seen_uri) {
                resolved = seen_uri->uri;
            } else if (!seen) {
                resolved = dovel_render::link_area::resolve_uri(d.info().base_uri, u->address);
            }
            if (resolved && *resolved != u->address) o["resolved_url"] = *resolved;
        } else {
            // std::get throws if the variant holds anything else, so a new kind of action needs
            // its own branch above.
            o["other"] = std::get<al::LinkOther>(item.action.value).description;
        }
        list.push_back(std::move(o));
    }
    json out = json::object();
    // The size must be read before the list is moved out on the next line.
    out["count"] = list.size();
    out["links"] = std::move(list);
    auto text_links = Args(args).opt_bool("text_links");
    if (!text_links) return std::unexpected(text_links.error());
    if (!text_links->value_or(false)) return one(std::move(out));
    // At least 1, so the default first page passes even for a document without pages.
    const std::uint64_t last = std::max<std::uint64_t>(d.info().page_count(), 1);
    auto from = Args(args).opt_int("text_links_from");
    if (!from) return std::unexpected(from.error());
    const std::int64_t first = from->value_or(1);
    if (first < 1 || static_cast<std::uint64_t>(first) > last) {
        return argument(fmt::format("text_links_from must be a page from 1 to {}", last));
    }
    // The scan counts from 0 and may stop before the last page. Its next_page is returned plus 1,
    // the numbering of text_links_from, so the caller can pass it back to go on: 20 inside becomes
    // 21.
    auto scan = a.session().text_links(d.id, static_cast<std::uint64_t>(first - 1));
    json found = json::array();
    for (const auto& [page, link] : scan.links) {
        json o = json::object();
        o["page"] = page + 1;
        json rects = json::array();
        for (const auto& r : link.rects) rects.push_back(json::array({r[0], r[1], r[2], r[3]}));
        o["rects"] = std::move(rects);
        o["url"] = link.url;
        // A refused address stays in the list, with the reason under blocked.
        if (auto checked = dovel_engine::links::document_url(link.url); !checked) o["blocked"] = checked.error().message();
        found.push_back(std::move(o));
    }
    out["text_links"] = std::move(found);
    if (scan.next_page) out["text_links_next_page"] = *scan.next_page + 1;
    return one(std::move(out));
}

// Both a rectangle and an action are required here, unlike in link_edit, because there is no
// existing link to take them from. The page is checked first since view_rect needs its geometry.
Output link_add(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto rect = view_rect(a, args, *page);
    if (!rect) return std::unexpected(rect.error());
    if (!*rect) return argument("link_add needs rect");
    auto action = link_action(a, args, nullptr);
    if (!action) return std::unexpected(action.error());
    if (!*action) return argument("pass url or to_page");
    auto style = link_style(args, new_link_style());
    if (!style) return std::unexpected(style.error());
    return one(a.apply(args, dovel_engine::edit::AddLink{*page, **rect, **action, *style}));
}

// Parts that were not given go into the edit as empty optionals. The link's own action and style
// are the starting point for the new ones, which is how a lone zoom keeps the page and a lone
// color keeps the width.
Output link_edit(Automation& a, std::string_view, const json& args) {
    auto link = link_index(a, args);
    if (!link) return std::unexpected(link.error());
    auto rect = view_rect(a, args, link->page);
    if (!rect) return std::unexpected(rect.error());
    auto action = link_action(a, args, &link->action);
    if (!action) return std::unexpected(action.error());
    auto style = link_style(args, link->style);
    if (!style) return std::unexpected(style.error());
    std::optional<al::LinkStyle> new_style;
    // The style is sent just when it differs: width 1 on a link of width 1 is no style change.
    if (*style != link->style) new_style = *style;
    return one(a.apply(args, dovel_engine::edit::SetLink{{link->page, link->index}, *rect, *action, new_style}));
}

Output link_delete(Automation& a, std::string_view, const json& args) {
    auto link = link_index(a, args);
    if (!link) return std::unexpected(link.error());
    return one(a.apply(args, dovel_engine::edit::DeleteLink{{link->page, link->index}}));
}

Output links_remove(Automation& a, std::string_view, const json& args) {
    auto listed = Args(args).opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    std::optional<std::vector<std::uint64_t>> pages;
    // pages is resolved just when it was listed. Otherwise the optional stays empty, which the
    // count below treats as the whole document.
    if (*listed) {
        auto p = a.pages(args);
        if (!p) return std::unexpected(p.error());
        pages = *p;
    }
    auto items = items_of(a, args);
    if (!items) return std::unexpected(items.error());
    std::set<std::uint64_t> chosen;
    if (pages) chosen.insert(pages->begin(), pages->end());
    // Counted before the edit, while the links are still listed. With pages 1 and 3 chosen and
    // links on pages 1, 1, 2 and 3 the result is 3.
    std::size_t count = 0;
    for (const auto& item : **items) count += !pages || chosen.contains(item.page);
    auto result = a.apply(args, dovel_engine::edit::RemoveAllLinks{pages});
    if (!result) return std::unexpected(result.error());
    (*result)["removed"] = count;
    return one(std::move(result));
}

Output links_from_urls(Automation& a, std::string_view, const json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto found = a.session().find_urls((*doc)->id);
    if (found.empty()) return std::unexpected(error::failed(std::string("no unlinked web addresses were found in the text")));
    // The addresses are copied first because found is moved into the edit below.
    json created = json::array();
    for (const auto& f : found) created.push_back(f.address);
    auto result = a.apply(args, dovel_engine::edit::AddLinks{std::move(found), new_link_style()});
    if (!result) return std::unexpected(result.error());
    (*result)["created"] = std::move(created);
    return one(std::move(result));
}

// Steps run from cheap to costly: arguments, the link, its path, the file's bytes, then the open.
// An error before the open leaves the session without a new document. A destination that can't be
// reached is no error: the document stays open and the result carries a warning.
Output link_open(Automation& a, std::string_view, const json& args) {
    namespace el = dovel_engine::links;
    const Args given(args);
    auto page = given.int_("page");
    if (!page) return std::unexpected(page.error());
    auto index = given.int_("index");
    if (!index) return std::unexpected(index.error());
    if (*page < 1) return argument("page must be 1 or more");
    if (*index < 1) return argument("index must be 1 or more");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& d = **doc;
    const std::uint64_t count = d.info().page_count();
    // The check for page below 1 must come first, or the subtraction would turn into a huge
    // unsigned number.
    if (static_cast<std::uint64_t>(*page - 1) >= count) {
        return argument(fmt::format("page {} is out of range: the document has {} pages", *page, count));
    }
    const auto& found = d.info().links;
    // Searches the inspected links, not the session's items, because the remote target is found
    // there; link_list matches the two by the same page and index.
    const auto link = std::ranges::find_if(found, [&](const dovel_render::inspect::model::Link& l) {
        return l.page == static_cast<std::size_t>(*page - 1) && l.index == static_cast<std::size_t>(*index - 1);
    });
    if (link == found.end()) {
        return std::unexpected(error::failed(fmt::format("page {} has no link {} (see link_list)", *page, *index)));
    }
    const auto* remote = std::get_if<dovel_render::inspect::model::LinkTarget::Remote>(&link->target.kind);
    if (!remote || remote->launch) return argument("the selected link is not a supported local PDF GoToR link");
    // The link is copied: opening the target adds a document to the session.
    const auto target = *remote;
    std::optional<std::string> source;
    if (d.path) source = dovel_engine::document::path_text(*d.path);
    auto resolved = el::resolve_remote_document_path(source, target.file);
    if (!resolved) return std::unexpected(error::failed(resolved.error()));
    auto allow = given.opt_bool("allow_absolute");
    if (!allow) return std::unexpected(allow.error());
    // The test looks at the file name as the link gives it, not at the resolved path. An absent
    // allow_absolute counts as false.
    if (el::remote_document_path_is_absolute(target.file) && !allow->value_or(false)) {
        return std::unexpected(error::failed(kAbsoluteLink));
    }
    auto checked = a.resolve_for(*resolved, false, false);
    if (!checked) return std::unexpected(checked.error());
    const std::string path = dovel_engine::document::path_text(*checked);
    auto within = a.held_root(false);
    if (!within) return std::unexpected(within.error());
    auto bytes = el::read_remote_document(*checked, *within);
    if (!bytes) return std::unexpected(error::failed(fmt::format("{}: {}", path, bytes.error().message())));
    std::string name = dovel_engine::document::path_text(checked->filename());
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    auto password = given.opt_str("password");
    if (!password) return std::unexpected(password.error());
    // An absent password stays an empty optional, distinct from an empty string.
    std::optional<std::string> secret;
    if (*password) secret = std::string(**password);
    auto id = a.session().open(std::move(name), *checked, std::move(shared), std::move(secret));
    if (!id) return std::unexpected(error::failed(id.error()));
    const auto* opened = a.session().get(*id);
    if (!opened) return std::unexpected(error::failed(std::string("the linked document vanished")));
    // Uses the copied target against the newly opened document, so page numbers are checked
    // against its page count.
    auto report = destination_report(*opened, target.destination);
    json out = json::object();
    out["document"] = dovel_automation::json::summary(*opened);
    out["path"] = path;
    if (const auto& root = a.root()) {
        const std::string prefix = dovel_engine::document::path_text(*root);
        // Under the root: the rest after its last separator.
        const bool folder = prefix.ends_with('/');
        // The separator check keeps a root of /docs from matching /docs2/x.pdf. For /docs/a/b.pdf
        // the path becomes a/b.pdf, cut at 5 + 1; a root that ends in a slash already includes the
        // separator, so nothing is added. Otherwise the full path stays.
        if (!prefix.empty() && path.size() > prefix.size() && path.starts_with(prefix) &&
            (folder || path[prefix.size()] == '/')) {
            out["path"] = path.substr(prefix.size() + (folder ? 0 : 1));
        }
    }
    out["destination"] = std::move(report.report);
    out["destination_applied"] = report.applied;
    // warning and new_window_hint are present in every successful result, as null when there is
    // nothing to say.
    out["warning"] = report.warning ? json(*report.warning) : json(nullptr);
    out["new_window_hint"] = target.new_window ? json(*target.new_window) : json(nullptr);
    return one(std::move(out));
}

}  // namespace dovel_automation::links
