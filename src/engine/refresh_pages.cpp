// The refresh after page edits: the inspection model of the edited document
// is worked out from the model before the edit and the pages the edit
// changed, so that one page edit on a long document costs what the changed
// pages cost rather than a new reading of every page. Whatever the model
// can't be known for this way gets the full refresh.
#include <cmath>
#include <set>

#include "cos/incremental.h"
#include "engine/session.h"
#include "organize/pages.h"

namespace dovel_engine::session {

namespace {

using dovel_render::inspect::DocInfo;
using dovel_render::inspect::model::PageInfo;

// Box coordinates at most this large keep a page's shown size finite at
// every user unit, so turning the page only swaps its width and height.
constexpr float kPlainBoxLimit = 1e30f;

// The pages a batch of page turns (or one) names; none when any member is
// another kind of edit.
std::optional<std::set<std::uint64_t>> turned_pages(const edit::Edit& e) {
    if (const auto* turn = e.get<edit::RotatePages>()) {
        return std::set<std::uint64_t>(turn->pages.begin(), turn->pages.end());
    }
    const auto* batch = e.get<edit::Batch>();
    if (!batch || batch->edits.empty()) return std::nullopt;
    std::set<std::uint64_t> all;
    for (const auto& member : batch->edits) {
        const auto* turn = member.get<edit::RotatePages>();
        if (!turn) return std::nullopt;
        all.insert(turn->pages.begin(), turn->pages.end());
    }
    return all;
}

bool plain_box(const PageInfo& p) {
    for (float v : p.box) {
        if (!std::isfinite(v) || std::fabs(v) > kPlainBoxLimit) return false;
    }
    return std::isfinite(p.width) && std::isfinite(p.height);
}

// Quarter turns as the page reader counts a /Rotate value: multiples of 90
// in either direction, anything else none.
unsigned quarter_turns(std::int64_t degrees) {
    const std::int64_t d = ((degrees % 360) + 360) % 360;
    return d % 90 == 0 ? static_cast<unsigned>(d / 90) : 0u;
}

// The pages of the model after turning pages: each turned page's own
// /Rotate (the edit always writes one, a whole multiple of 90) gives its
// rotation, and its width and height swap when the turn is odd.
std::optional<Session::PagePatch> pages_after_turns(const DocInfo& before,
                                                    const dovel_cos::document::Document& cos,
                                                    const std::set<std::uint64_t>& turned) {
    if (turned.empty() || *turned.rbegin() >= before.pages.size()) return std::nullopt;
    // The page objects up to the last turned page, in page order: the pages
    // after it are not read.
    auto root = dovel_organize::pages_root(cos);
    if (!root) return std::nullopt;
    std::vector<dovel_cos::object::ObjRef> refs;
    dovel_organize::PageWalk walk(cos, *root);
    while (refs.size() <= *turned.rbegin()) {
        auto item = walk.next();
        if (!item) return std::nullopt;
        refs.push_back(item->first);
    }
    Session::PagePatch out;
    out.reserve(turned.size());
    for (std::uint64_t i : turned) {
        const auto& ref = refs[static_cast<std::size_t>(i)];
        auto node = cos.get(ref.num, ref.generation);
        const auto* d = node ? node->as_dict() : nullptr;
        const auto* rotate = d ? d->get("Rotate") : nullptr;
        if (!rotate || rotate->kind() != dovel_cos::object::Object::Kind::Integer) return std::nullopt;
        const auto degrees = rotate->as_int();
        if (!degrees || *degrees < INT32_MIN || *degrees > INT32_MAX) return std::nullopt;
        PageInfo p = before.pages[static_cast<std::size_t>(i)];
        if (!plain_box(p)) return std::nullopt;
        const unsigned now = quarter_turns(*degrees);
        const unsigned was = p.rotation / 90u;
        if ((now & 1u) != (was & 1u)) std::swap(p.width, p.height);
        p.rotation = static_cast<std::uint16_t>(now * 90u);
        out.emplace_back(static_cast<std::size_t>(i), std::move(p));
    }
    return out;
}

}  // namespace

std::expected<void, error::EditError> Session::refresh_after(document::Document& doc,
                                                            const edit::Edit& edit) const {
    std::optional<PagePatch> pages;
    // A model whose fonts wait for a content refresh is read again in full,
    // and so are bytes written anew (a new header, new object numbers):
    // only an update appended to the same file keeps the rest of the model.
    if (doc.editor && !doc.content_refresh_pending &&
        !dovel_cos::writer::needs_full_write(doc.editor->cos)) {
        if (auto turned = turned_pages(edit)) pages = pages_after_turns(doc.info(), doc.editor->cos, *turned);
    }
    if (!pages) return refresh_scoped(doc, history::Scope::Full);
    return refresh_derived(doc, true, &*pages);
}

}  // namespace dovel_engine::session
