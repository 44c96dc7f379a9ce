// Form fields as they are shown, for flattening: the copy whose widgets
// carry the appearances drawn where the form asks viewers to draw them
// (NeedAppearances) or where a widget's own can't be kept, each redrawn text
// or choice widget marked with the first character its font can't draw so
// that flattening refuses it instead of baking "?" into the page.
#include "cos/document/document.h"
#include "edit/flatten.h"
#include "fonts/undrawn.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"

namespace dovel_edit::flatten {

std::optional<Document> fields_as_shown(const Document& doc) {
    auto drawn = dovel_forms::appearances::with_field_appearances(doc);
    if (!drawn) return std::nullopt;
    for (const auto& field : dovel_forms::read::fields(doc)) {
        const auto kind = field.kind;
        if (kind != dovel_forms::FieldKind::Text && kind != dovel_forms::FieldKind::Combo &&
            kind != dovel_forms::FieldKind::List)
            continue;
        for (const auto& w : field.widgets) {
            auto before = doc.get(w.reference.num, w.reference.generation);
            auto after = drawn->get(w.reference.num, w.reference.generation);
            if (*before == *after) continue;  // its own appearance is kept
            const auto look = dovel_forms::appearance::field_appearance_fit(doc, field, w, field.values, true);
            if (!look.undrawn) continue;
            Object changed = *after;
            Dict* d = changed.as_dict_mut();
            if (!d)
                if (auto* s = changed.as_stream_mut()) d = &s->dict;
            if (!d) continue;
            dovel_fonts::set_undrawn_mark(*d, look.undrawn);
            (void)drawn->set_existing(w.reference.num, w.reference.generation, std::move(changed));
        }
    }
    return drawn;
}

}  // namespace dovel_edit::flatten
