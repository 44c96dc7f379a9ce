#include "automation/links.h"

#include <cmath>

#include "render/inspect/navigation.h"

namespace dovel_automation::links {

namespace {

using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::RemoteDestination;
using nlohmann::json;

constexpr const char* kNamedWarning = "The PDF opened, but the named destination was not applied.";
constexpr const char* kPageWarning = "The PDF opened, but the page destination is out of range.";

json number(const std::optional<float>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

}  // namespace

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
    out.applied = page < doc.info.page_count();
    if (!out.applied) out.warning = kPageWarning;
    return out;
}

}  // namespace dovel_automation::links
