/*
 * Converts destination views, link targets, outlines and flat bookmark rows into JSON. Views on a
 * known page go through the page's box and rotation and then through hundredths, so points and
 * rectangles share one rounding. Views in another document have no page data here, so link_target
 * passes them to view_text, which writes the raw user-space numbers as text. The recursive outline
 * uses link_target for its actions, while nest_rows rebuilds a tree from path lengths with a stack
 * and uses destination for its views. Page numbers are 0-based in the input and 1-based in the
 * JSON. The functions keep no state between calls.
 */
#include "automation/destinations.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "automation/view.h"

namespace dovel_automation::json {

namespace {

using Json = nlohmann::json;
namespace model = dovel_render::inspect::model;

// A converted coordinate as JSON: the double of its rounded float, or null.
Json coordinate(std::optional<float> fraction, float extent) {
    // The fraction is a share of the displayed width or height: 92/792 of a page 792 high gives
    // 92.0.
    if (!fraction) return nullptr;
    return static_cast<double>(hundredths(*fraction * extent));
}

// NaN and infinity have no JSON form, so they become null just like an absent value. Nothing is
// rounded here, so a zoom of 1.5 stays 1.5.
Json optional_number(std::optional<float> v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

// The shortest text that reads back to the same float, always with a
// decimal point unless it has an exponent.
std::string float_text(float v) {
    // The shortest form of a float is far below 64 characters, so the conversion cannot run out of
    // room and its error code is not looked at.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, static_cast<std::size_t>(res.ptr - buf));
    // The "n" in the set catches "nan" and "inf", which must not get a ".0"; 700 becomes "700.0"
    // and 1e+20 stays as it is.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

std::string optional_text(std::optional<float> v) {
    return v ? fmt::format("Some({})", float_text(*v)) : std::string("None");
}

// On and any value not listed both give "on".
const char* state_name(model::LayerChange::State s) {
    switch (s) {
        case model::LayerChange::State::Off: return "off";
        case model::LayerChange::State::Toggle: return "toggle";
        default: return "on";
    }
}

// The view is written as text in PDF user space, because converting it to displayed coordinates
// would need the size and rotation of a page in the other file.
Json remote_destination(const model::RemoteDestination& dest) {
    return std::visit(
        [](const auto& d) -> Json {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, model::RemoteDestination::Page>) {
                return {{"kind", "page"}, {"page", d.page + 1}, {"view", view_text(d.view)}};
            } else if constexpr (std::is_same_v<T, model::RemoteDestination::Named>) {
                return {{"kind", "named"}, {"name", d.name}};
            } else {
                return {{"kind", "default"}};
            }
        },
        dest.kind);
}

// One open node of the bookmark listing being nested.
struct OpenRow {
    // Path length minus one, so a root row has depth 0. Children are gathered apart from the node
    // and put into it when the row is closed.
    std::size_t depth = 0;
    Json node;
    Json children = Json::array();
};

// Finishes the node on top of the stack: its "children" set, then appended
// to its parent's children or to the roots.
void close_row(std::vector<OpenRow>& stack, Json& roots) {
    // The stack must not be empty. The node has to be popped before the target is chosen, because
    // only then is stack.back() its parent rather than the node itself.
    OpenRow top = std::move(stack.back());
    stack.pop_back();
    top.node["children"] = std::move(top.children);
    Json& into = stack.empty() ? roots : stack.back().children;
    into.push_back(std::move(top.node));
}

Json colour(const std::array<float, 3>& c) {
    return Json::array({static_cast<double>(c[0]), static_cast<double>(c[1]),
                        static_cast<double>(c[2])});
}

}  // namespace

// std::round takes halves away from zero: -0.125 becomes -12.5, then -13, then -0.13. The float
// constants keep the arithmetic in single precision; doubles would change the digits written to
// the JSON.
float hundredths(float v) { return std::round(v * 100.0f) / 100.0f; }

std::optional<Json> destination(const DestView& view, const PageInfo& page) {
    // A rotated page can swap the axes: x 72, y 700 on a 612 by 792 page turned by 90 gives left
    // 700 and top 72. An absent input therefore leaves null in whichever output it feeds.
    const auto point = [&](std::optional<float> x, std::optional<float> y) {
        const auto [left, top] = page.dest_fraction(x, y, 0);
        return std::pair{coordinate(left, page.width), coordinate(top, page.height)};
    };
    return std::visit(
        [&](const auto& v) -> std::optional<Json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DestView::Xyz>) {
                auto [left, top] = point(v.left, v.top);
                return Json{{"fit", "XYZ"}, {"left", left}, {"top", top}, {"zoom", optional_number(v.zoom)}};
            } else if constexpr (std::is_same_v<T, DestView::Fit>) {
                return Json{{"fit", "Fit"}};
            } else if constexpr (std::is_same_v<T, DestView::FitH>) {
                // Both keys are written although the view gives one value, since on a page turned
                // by 90 or 270 the value ends up in "left" and "top" is null.
                auto [left, top] = point(std::nullopt, v.top);
                return Json{{"fit", "FitH"}, {"left", left}, {"top", top}};
            } else if constexpr (std::is_same_v<T, DestView::FitV>) {
                auto [left, top] = point(v.left, std::nullopt);
                return Json{{"fit", "FitV"}, {"left", left}, {"top", top}};
            } else if constexpr (std::is_same_v<T, DestView::FitR>) {
                // The page is wrapped as a list of one, so index 0 always passes view_rect's range
                // check. Unlike the points, the rectangle is not clamped to the page.
                const auto r = view_rect(std::span(&page, 1), 0, v.rect);
                return Json{{"fit", "FitR"}, {"rect", Json(r)}};
            } else {
                // Reached by a view that names no place; callers then leave the key out.
                return std::nullopt;
            }
        },
        view.kind);
}

// Numbers are neither converted nor rounded, so 12.34 reads "12.34" here but 12.34000015258789 in
// the JSON of destination. The doubled braces are fmt's escape for a literal brace.
std::string view_text(const DestView& view) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DestView::Xyz>) {
                return fmt::format("Xyz {{ left: {}, top: {}, zoom: {} }}", optional_text(v.left),
                                   optional_text(v.top), optional_text(v.zoom));
            } else if constexpr (std::is_same_v<T, DestView::FitH>) {
                return fmt::format("FitH {{ top: {} }}", optional_text(v.top));
            } else if constexpr (std::is_same_v<T, DestView::FitV>) {
                return fmt::format("FitV {{ left: {} }}", optional_text(v.left));
            } else if constexpr (std::is_same_v<T, DestView::FitR>) {
                return fmt::format("FitR {{ rect: [{}, {}, {}, {}] }}", float_text(v.rect[0]),
                                   float_text(v.rect[1]), float_text(v.rect[2]),
                                   float_text(v.rect[3]));
            } else if constexpr (std::is_same_v<T, DestView::Fit>) {
                return "Fit";
            } else {
                return "Top";
            }
        },
        view.kind);
}

Json link_target(const LinkTarget& target, const std::vector<Layer>& layers) {
    return std::visit(
        [&](const auto& t) -> Json {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, LinkTarget::Page>) {
                // Widened to 64 bits before adding one, so the largest index of a narrower type
                // cannot wrap to 0.
                return {{"page", static_cast<std::uint64_t>(t.page) + 1}};
            } else if constexpr (std::is_same_v<T, LinkTarget::Uri>) {
                return {{"uri", t.uri}};
            } else if constexpr (std::is_same_v<T, LinkTarget::Layers>) {
                Json changes = Json::array();
                for (const auto& change : t.changes) {
                    // Stays null when no layer has the id. The search stops at the first match.
                    Json name = nullptr;
                    for (const auto& layer : layers) {
                        if (layer.id == change.layer) {
                            name = layer.name;
                            break;
                        }
                    }
                    changes.push_back({{"layer", std::move(name)}, {"state", state_name(change.state)}});
                }
                return {{"layers", std::move(changes)}, {"preserve_rb", t.preserve_rb}};
            } else if constexpr (std::is_same_v<T, LinkTarget::Remote>) {
                // new_window has three outcomes: true, false, and null when the link does not say.
                return {{"action", t.launch ? "Launch" : "GoToR"},
                        {"destination", remote_destination(t.destination)},
                        {"new_window", t.new_window ? Json(*t.new_window) : Json(nullptr)},
                        {"remote_document", t.file}};
            } else {
                return {{"other", t.kind}};
            }
        },
        target.kind);
}

// Recurses once per level with the same model, which is needed for the layer names in actions.
// Page and action are independent, so either may be null while the other is set.
Json outline(const DocInfo& model, const std::vector<OutlineItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        Json page = item.page ? Json(static_cast<std::uint64_t>(*item.page) + 1) : Json(nullptr);
        Json action = item.target ? link_target(*item.target, model.layers) : Json(nullptr);
        out.push_back({{"action", std::move(action)},
                       {"children", outline(model, item.children)},
                       {"page", std::move(page)},
                       {"title", item.title}});
    }
    return out;
}

// Expects rows in listing order, parents before their children. Paths [0], [0,0], [0,1], [1] have
// depths 0, 1, 1, 0: the second row stays open under the first, the third closes the second, and
// the fourth closes the third and then the first.
Json nest_rows(std::span<const BookmarkRow> rows, std::span<const PageInfo> pages) {
    Json roots = Json::array();
    std::vector<OpenRow> stack;
    for (const auto& row : rows) {
        // The empty path is handled apart because size() - 1 would wrap to a huge depth. Open rows
        // at this depth or deeper are closed next, which leaves the nearest shallower row, the
        // parent, on top.
        const std::size_t depth = row.path.empty() ? 0 : row.path.size() - 1;
        while (!stack.empty() && stack.back().depth >= depth) close_row(stack, roots);
        Json path = Json::array();
        for (auto p : row.path) path.push_back(p + 1);
        Json node = {{"path", std::move(path)},
                     {"title", row.title},
                     {"page", row.page ? Json(*row.page + 1) : Json(nullptr)},
                     {"open", row.open}};
        if (row.colour) node["color"] = colour(*row.colour);
        if (row.bold) node["bold"] = true;
        if (row.italic) node["italic"] = true;
        // The range test must come before the lookup in pages. A row pointing past the list keeps
        // its page number but gets no destination.
        if (row.page && *row.page < pages.size() && row.view) {
            if (auto dest = destination(*row.view, pages[*row.page])) node["destination"] = std::move(*dest);
        }
        // Left open rather than appended now, because later rows may still add children to it.
        stack.push_back(OpenRow{depth, std::move(node)});
    }
    while (!stack.empty()) close_row(stack, roots);
    // Complete only because the stack was emptied first; otherwise the last root and its open
    // descendants would be missing.
    return roots;
}

// Attachments of another kind are skipped, so a position in the result is not a position in the
// input.
std::vector<std::string> document_attachment_keys(const std::vector<Attachment>& attachments) {
    std::vector<std::string> keys;
    for (const auto& a : attachments) {
        if (const auto* file = std::get_if<Attachment::EmbeddedFile>(&a.source)) keys.push_back(file->key);
    }
    return keys;
}

// For an unknown page the rectangle comes back in user space and unrounded, so a caller that needs
// displayed coordinates must pass a valid index.
Rect4 view_rect(std::span<const PageInfo> pages, std::size_t page, const Rect4& rect) {
    if (page >= pages.size()) return rect;
    const auto v = dispatch::user_rect_to_view(pages[page], rect);
    return {hundredths(v[0]), hundredths(v[1]), hundredths(v[2]), hundredths(v[3])};
}

}  // namespace dovel_automation::json
