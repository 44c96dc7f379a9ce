// The classification of edits that history and refresh depend on.
#include <algorithm>

#include "engine/edit.h"
#include "engine/history.h"

namespace dovel_engine::history {

namespace {

using edit::Edit;
using K = Edit::Kind;

unsigned tag(K k) { return static_cast<unsigned>(k); }

// The first rule that fits decides. Several rules are ranges over the numeric order of Edit::Kind,
// so adding or moving an enumerator there can silently change the scope of a kind; check these
// ranges whenever the enum changes.
Scope scope_of_kind(const Edit& e) {
    const unsigned t = tag(e.kind());
    if (t == tag(K::SetInfo)) return Scope::Info;
    if (const auto* add = e.get<edit::AddAnnotation>()) {
        using Shape = dovel_annot::types::Shape;
        // The kind alone does not settle this one: an added file attachment needs the full
        // rebuild, while other shapes stay within the annotations.
        return add->annotation.shape.kind() == Shape::Kind::FileAttachment ? Scope::Full
                                                                         : Scope::Annotations;
    }
    if (t == tag(K::AddMeasurement) ||
        (t >= tag(K::AddPictureStamp) && t <= tag(K::SetAnnotationInfo)) ||
        t == tag(K::PasteComments)) {
        return Scope::Annotations;
    }
    if (t == tag(K::FillField) || t == tag(K::ResetFields) || t == tag(K::SetFieldImage) ||
        t == tag(K::SetFieldImageObject) || t == tag(K::ApplyScriptChanges)) {
        return Scope::FieldValues;
    }
    if (t >= tag(K::AddLink) && t <= tag(K::AddLinks)) return Scope::Links;
    if (t == tag(K::FixHairlines) || t == tag(K::ConvertColours) ||
        (t >= tag(K::AddOcrText) && t <= tag(K::PrepareGroupedText)) ||
        (t >= tag(K::AddHeaderFooter) && t <= tag(K::PasteObjects))) {
        return Scope::Content;
    }
    // A kind that no rule names gets the widest refresh, so forgetting to list one costs time and
    // does not leave something stale.
    return Scope::Full;
}

}  // namespace

// Works through nested batches by calling itself. SetPopup with AddAnnotation gives Annotations;
// SetPopup with AddLink differs and gives Full.
Scope scope_of(const Edit& edit) {
    const auto* batch = edit.get<edit::Batch>();
    if (!batch) return scope_of_kind(edit);
    // front() needs at least one member, so the empty batch is answered before it.
    if (batch->edits.empty()) return Scope::Full;
    const Scope first = scope_of(batch->edits.front());
    const bool same = std::all_of(batch->edits.begin(), batch->edits.end(),
                                  [&](const Edit& e) { return scope_of(e) == first; });
    return same ? first : Scope::Full;
}

bool uses_scripts(const Edit& edit) {
    switch (edit.kind()) {
        case K::FillField:
        case K::ResetFields:
        case K::SetFieldScript:
        case K::ApplyScriptChanges:
        case K::SetCalculationOrder: return true;
        default: break;
    }
    const auto* batch = edit.get<edit::Batch>();
    // An empty batch holds no script edit and gives false; a nested batch is searched in the same
    // way.
    return batch && std::any_of(batch->edits.begin(), batch->edits.end(), [](const Edit& e) { return uses_scripts(e); });
}

std::optional<Keys> keys_after(const Edit& edit) {
    if (const auto* protect = edit.get<edit::Protect>()) {
        const auto& p = protect->settings;
        Keys keys;
        keys.open = p.open_password;
        // Without a permissions password the open password serves as both: "u" alone gives "u" and
        // "u". The reverse does not hold: "o" for permissions alone leaves the open password
        // unset.
        keys.permissions = p.permissions_password ? p.permissions_password : p.open_password;
        return keys;
    }
    // Keys without passwords are a result of their own, meaning that the next save has none.
    // nullopt instead means that the current keys stay.
    if (edit.kind() == K::RemoveSecurity) return Keys{};
    if (const auto* batch = edit.get<edit::Batch>()) {
        // Searched from the end because later members override earlier ones. Members that yield no
        // keys are passed over, so Protect followed by SetInfo still gives the keys of Protect.
        for (auto it = batch->edits.rbegin(); it != batch->edits.rend(); ++it) {
            if (auto keys = keys_after(*it)) return keys;
        }
    }
    return std::nullopt;
}

}  // namespace dovel_engine::history
