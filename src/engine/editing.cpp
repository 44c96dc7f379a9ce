#include "engine/editing.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "annot/lookup.h"
#include "edit/backdrop.h"
#include "engine/history.h"
#include "fonts/undrawn.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"

namespace dovel_engine::session {

namespace icon_changed {

bool visit(const dovel_cos::object::Object& object, std::vector<dovel_cos::object::ObjRef>& work,
           std::uint64_t& budget, unsigned depth) {
    if (budget == 0) return false;
    --budget;
    if (depth >= editing::kIconMaxDepth) return false;
    if (const auto* array = object.as_array()) {
        for (const auto& item : *array) {
            if (!visit(item, work, budget, depth + 1)) return false;
        }
    } else if (const auto* dict = object.as_dict()) {
        for (const auto& [key, value] : *dict) {
            if (!visit(value, work, budget, depth + 1)) return false;
        }
    } else if (const auto* stream = object.as_stream()) {
        for (const auto& [key, value] : stream->dict) {
            if (!visit(value, work, budget, depth + 1)) return false;
        }
    } else if (auto ref = object.as_ref()) {
        work.push_back(*ref);
    }
    return true;
}

}  // namespace icon_changed

namespace editing {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using K = edit::Edit::Kind;

dovel_js::session::PackedRef packed(ObjRef r) {
    return (static_cast<std::uint64_t>(r.num) << 16) + r.generation;
}

ObjRef unpacked(dovel_js::session::PackedRef p) {
    return ObjRef{static_cast<std::uint32_t>(p >> 16), static_cast<std::uint16_t>(p & 0xFFFF)};
}

std::shared_ptr<const Object> read(const Document& doc, ObjRef r) {
    auto got = doc.get(r.num, r.generation);
    return got ? got : std::make_shared<const Object>();
}

// Whether the objects reachable from an icon's reference differ between the
// two states; a spent budget or too deep a graph counts as a change.
bool icon_differs(const Document& before, const Document& after, ObjRef start,
                  std::uint64_t& budget) {
    std::vector<ObjRef> work{start};
    std::unordered_set<ObjRef> visited;
    while (!work.empty()) {
        const ObjRef r = work.back();
        work.pop_back();
        if (!visited.insert(r).second) continue;
        if (budget == 0) return true;
        auto a = read(before, r);
        auto b = read(after, r);
        if (a != b && !(*a == *b)) return true;
        if (!icon_changed::visit(*a, work, budget, 0)) return true;
    }
    return false;
}

bool removes_backgrounds(const edit::Edit& edit) {
    if (const auto* batch = edit.get<edit::Batch>())
        return std::any_of(batch->edits.begin(), batch->edits.end(),
                           [](const edit::Edit& e) { return removes_backgrounds(e); });
    const auto* removal = edit.get<edit::RemoveMarks>();
    return removal && removal->kind == edit::MarkKind::Background;
}

}  // namespace

bool deletes_pages(const edit::Edit& edit) {
    if (edit.kind() == K::DeletePages) return true;
    if (const auto* batch = edit.get<edit::Batch>()) {
        return std::any_of(batch->edits.begin(), batch->edits.end(),
                           [](const edit::Edit& e) { return deletes_pages(e); });
    }
    return false;
}

namespace {

// Turning, moving and reversing pages and adding a blank one change the page
// objects and the page tree only: no comment or widget changes, so none can
// have a new undrawable character.
bool pages_only(const edit::Edit& edit) {
    if (const auto* batch = edit.get<edit::Batch>()) {
        return !batch->edits.empty() && std::all_of(batch->edits.begin(), batch->edits.end(),
                                                    [](const edit::Edit& e) { return pages_only(e); });
    }
    return edit.get<edit::RotatePages>() || edit.get<edit::MovePages>() ||
           edit.get<edit::ReversePages>() || edit.get<edit::InsertBlankPage>();
}

}  // namespace

std::unordered_map<ObjRef, std::string> undrawn_text_map(std::span<const WidgetTexts> lists) {
    std::unordered_map<ObjRef, std::string> out;
    for (const auto& list : lists)
        for (const auto& [widget, text] : list) out.insert_or_assign(widget, text);
    return out;
}

std::vector<document::EditNotice> edit_notices(const edit::Edit& edit, const Document& previous,
                                               const Document& edited) {
    std::vector<document::EditNotice> out;
    const auto scope = history::scope_of(edit);
    const bool may_draw = !pages_only(edit) && (scope == history::Scope::Full ||
                          scope == history::Scope::Annotations ||
                          scope == history::Scope::FieldValues);
    if (may_draw) {
        auto pages = dovel_annot::lookup::page_refs(edited);
        if (pages) {
            const bool redraw = dovel_forms::appearances::need_appearances(edited);
            std::optional<std::unordered_map<ObjRef, std::string>> widgets;
            for (std::size_t index = 0; index < pages->size(); ++index) {
                const ObjRef page_ref = (*pages)[index];
                auto page = read(edited, page_ref);
                const auto* page_dict = page->as_dict();
                const auto* annots_entry = page_dict ? page_dict->get("Annots") : nullptr;
                if (!annots_entry) continue;
                auto annots = edited.resolve(*annots_entry);
                const auto* list = annots ? annots->as_array() : nullptr;
                if (!list) continue;
                for (const auto& item : *list) {
                    auto ref = item.as_ref();
                    if (!ref) continue;
                    auto now = read(edited, *ref);
                    const auto* now_dict = now->as_dict();
                    if (!now_dict) continue;
                    auto mark = dovel_fonts::undrawn_mark(*now_dict);
                    if (!mark) continue;
                    auto before = read(previous, *ref);
                    if (const auto* before_dict = before->as_dict()) {
                        const auto* ap_now = now_dict->get("AP");
                        const auto* ap_before = before_dict->get("AP");
                        const bool same_ap = (!ap_now && !ap_before) ||
                                             (ap_now && ap_before && *ap_now == *ap_before);
                        if (same_ap && dovel_fonts::undrawn_mark(*before_dict) == mark) continue;
                    }
                    document::TextNotice notice;
                    notice.page = index;
                    notice.character = *mark;
                    if (now_dict->name("Subtype") == std::optional<std::string_view>("Widget")) {
                        if (!widgets) {
                            std::vector<WidgetTexts> lists;
                            for (const auto& field : dovel_forms::read::fields(edited)) {
                                auto& list = lists.emplace_back();
                                for (const auto& w : field.widgets) list.emplace_back(w.reference, field.name);
                            }
                            widgets = undrawn_text_map(lists);
                        }
                        if (auto found = widgets->find(*ref); found != widgets->end()) {
                            notice.field = found->second;
                            notice.redrawn_elsewhere = redraw;
                        }
                    }
                    out.push_back(document::EditNotice{std::move(notice)});
                }
            }
        }
    }
    // Backgrounds taken out: the pages whose own backdrop stays off with
    // nothing behind it any more.
    if (removes_backgrounds(edit)) {
        auto left = dovel_edit::backdrop::backdrops_left_off(edited);
        if (!left.empty()) out.push_back(document::EditNotice{document::EditNotice::BackdropLeftOff{std::move(left)}});
    }
    return out;
}

void sync_script_history(document::Document& doc, const Document& superseded,
                         const Document& current) {
    if (!doc.script_session) return;
    auto lock = doc.script_session->lock();
    auto& s = lock.session();
    if (s.icons_full) {
        s.retire_icon_handles();
    } else if (!s.icon_table->empty()) {
        auto own = std::make_shared<dovel_js::session::IconHandles>(*s.icon_table);
        std::uint64_t budget = kIconVisitBudget;
        for (auto& [key, stamp] : *own) {
            if (icon_differs(superseded, current, unpacked(key), budget)) ++stamp;
        }
        s.icon_table = std::move(own);
    }
    std::vector<dovel_js::session::PackedRef> refs;
    if (doc.fields) {
        refs.reserve(doc.fields->size());
        for (const auto& f : *doc.fields) refs.push_back(packed(f.reference));
    }
    s.field_instances.sync(refs);
}

void discard_edit_callbacks(edit::run::EditCtx& ctx,
                            const dovel_js::session::SharedScriptSession& session) {
    if (!ctx.script_runner || !ctx.script_runner->ran_callbacks || !session) return;
    auto lock = session->lock();
    lock->reset_after_refusal();
}

void take_xfa_output(document::Document& doc, const js::JsOutput& output, bool abandoned) {
    doc.js_output.append(output);
    if (abandoned) {
        doc.xfa_template.reset();
        doc.xfa_scripts_off = true;
        doc.js_output.add_error(std::string(kXfaAbandoned));
    }
}

std::vector<std::string> xfa_removed_lines(const std::vector<std::string>& removals) {
    std::vector<std::string> out;
    out.reserve(removals.size());
    for (const auto& r : removals) out.push_back(std::string(kXfaRemoved) + r);
    return out;
}

}  // namespace editing

}  // namespace dovel_engine::session
