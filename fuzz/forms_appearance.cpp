// Field appearances over a document opened from bytes: every widget of every
// field drawn (text, combo and list appearances with and without the format
// script, check-box and radio states, push-button captions, frames), the
// content framed as the builder promises and every stream decoding again;
// and the display copy's field pass kept across an edit that touches no
// field (a comment's colour, an object added): the kept field list and copy
// must equal a cold reading and a cold copy, byte for byte; a copy drawn for
// every widget is the whole copy.
#include <algorithm>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "forms/appearances.h"
#include "forms/appearance/caption.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearance/frame.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
namespace ap = dovel_forms::appearance;

// The result is dereferenced right after the test, so this relies on fail() not returning.
std::string decoded(const dovel_cos::object::Stream& s) {
    auto bytes = s.decoded();
    if (!bytes) dovel_fuzz::fail("an appearance stream does not decode");
    return std::string(bytes->begin(), bytes->end());
}

// Draws the field's own values once and checks the stream's framing, fonts and overflow report.
// The format flag is passed on, so the caller can cover both the formatted and the raw text.
void text_appearance(const dovel_cos::document::Document& doc, const dovel_forms::Field& f,
                     const dovel_forms::Widget& w, bool format) {
    const auto drawn = ap::field_appearance_fit(doc, f, w, f.values, format);
    const std::string content = decoded(drawn.appearance);
    // The ending closes what was opened in reverse order: the text object, the saved graphics
    // state, then the marked content. A field without a value has to carry the same frame.
    if (!content.starts_with("/Tx BMC\nq\n") || !content.ends_with("ET\nQ\nEMC\n"))
        dovel_fuzz::fail("a field appearance is not framed by its marked content");
    // The resources must be a dictionary held directly in the stream's own dictionary; a reference
    // to one would fail here, because nothing is resolved.
    const auto* resources = drawn.appearance.dict.get("Resources");
    if (!resources || !resources->as_dict() || !resources->as_dict()->get("Font"))
        dovel_fuzz::fail("a field appearance without its fonts");
    if (drawn.overflow && drawn.overflow->display().empty()) dovel_fuzz::fail("an overflow without a text");
}

std::vector<std::uint8_t> update_of(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // The fixed date keeps the clock out of the bytes, so two updates can be compared exactly.
    options.mod_date = "D:20261229000000Z";
    auto bytes = dovel_cos::writer::write_incremental(doc, options);
    // A failed write turns into an empty vector, so two copies that both fail to write compare as
    // equal.
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// The first annotation of the first page that is no widget, recoloured.
void recolour_a_comment(dovel_cos::document::Document& doc) {
    const auto pages = dovel_forms::read::page_refs(doc);
    if (pages.empty()) return;
    auto page = doc.get(pages[0].num, pages[0].generation);
    const Dict* pd = page ? page->as_dict() : nullptr;
    const Object* annots = pd ? pd->get("Annots") : nullptr;
    if (!annots) return;
    // The annotation list may sit in the page or behind a reference, so it is resolved before it
    // is read as an array.
    auto array = doc.resolve(*annots);
    if (!array || !array->as_array()) return;
    for (const auto& e : *array->as_array()) {
        // An annotation written directly into the array is passed over, as the update below needs
        // an object reference.
        auto ref = e.as_ref();
        if (!ref) continue;
        auto a = doc.get(ref->num, ref->generation);
        // An annotation without a Subtype is not equal to Widget either, so it counts as a comment
        // and may be recoloured.
        if (!a || !a->as_dict() || a->as_dict()->name("Subtype") == std::optional<std::string_view>("Widget")) continue;
        dovel_cos::object::Array blue{Object(0), Object(0), Object(1)};
        (void)doc.update_dict(*ref, [&](Dict& d) { d.set("C", Object(std::move(blue))); });
        return;
    }
}

void kept_pass(const dovel_cos::document::Document& opened) {
    namespace fa = dovel_forms::appearances;
    // The edits go to a copy, so the caller's later comparisons still see its document as it was.
    dovel_cos::document::Document doc = opened;
    fa::FieldAppearanceCache cache;
    (void)fa::with_field_appearances_cached(doc, cache);
    recolour_a_comment(doc);
    // This changes the document even when the first page has no comment to recolour, so the cache
    // is tested against an edit every time.
    doc.add(Object(Dict{}));
    // The order matters: the cache was filled before the edits, and this asks it for the list
    // after them, against a fresh reading of the edited document.
    if (*cache.fields_for(doc) != dovel_forms::read::fields(doc)) dovel_fuzz::fail("a kept field list differs");
    auto kept = fa::with_field_appearances_cached(doc, cache);
    auto cold = fa::with_field_appearances(doc);
    // Two missing copies count as agreement. The bytes are compared once both are known to exist,
    // since a missing one cannot be dereferenced.
    if (kept.has_value() != cold.has_value() || (kept && update_of(*kept) != update_of(*cold)))
        dovel_fuzz::fail("a kept display copy differs from a cold one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!opened) return 0;
    dovel_cos::document::Document doc = std::move(*opened);
    const auto fields = dovel_forms::read::enumerate(doc).fields;
    for (const auto& f : fields) {
        for (const auto& w : f.widgets) {
            auto object = doc.get(w.reference.num, w.reference.generation);
            const Dict empty;
            const Dict* found = object && object->as_dict() ? object->as_dict() : nullptr;
            // A widget whose object is missing or is no dictionary is drawn from an empty one, so
            // the frame code must manage without any entries.
            const Dict widget = found ? *found : empty;
            const auto box = ap::form_box(w.rect, w.rotation);
            const auto frame = ap::frame(doc, widget, box.width, box.height);
            // Without the closing newline, content appended after the frame would run into its
            // last operator. An empty frame is fine.
            if (!frame.content.empty() && frame.content.back() != '\n') dovel_fuzz::fail("a frame line without its end");
            switch (f.kind) {
                case dovel_forms::FieldKind::Text:
                case dovel_forms::FieldKind::Combo:
                case dovel_forms::FieldKind::List:
                    text_appearance(doc, f, w, true);
                    text_appearance(doc, f, w, false);
                    (void)ap::value_overflow(doc, f, w);
                    break;
                case dovel_forms::FieldKind::CheckBox:
                case dovel_forms::FieldKind::Radio: {
                    // A widget that names no on state is drawn under "Yes". The call may add
                    // objects to the document, which is why the states are looked up there below.
                    const Dict states = ap::check_box_states(doc, w, f.kind, w.on_state.value_or("Yes"), f.da);
                    const auto* normal = states.get("N");
                    if (!normal || !normal->as_dict() || normal->as_dict()->size() < 1 || normal->as_dict()->size() > 2)
                        dovel_fuzz::fail("check-box states without their normal appearances");
                    for (const auto& [key, value] : *normal->as_dict()) {
                        const auto ref = value.as_ref();
                        // PDF streams have to be indirect objects, so the state dictionary must
                        // hold references, and each must lead to a stream that decodes.
                        if (!ref) dovel_fuzz::fail("a check-box state is not a new object");
                        auto stream = doc.get(ref->num, ref->generation);
                        if (!stream || !stream->as_stream()) dovel_fuzz::fail("a check-box state is not a stream");
                        (void)decoded(*stream->as_stream());
                    }
                    break;
                }
                case dovel_forms::FieldKind::PushButton: {
                    if (!w.caption || w.caption->empty()) break;
                    // The fallback size follows the box height within 4 to 14: height 20 gives
                    // 9.6, height 44 would give 24 and is cut to 14, height 5 would give 0.6 and
                    // is raised to 4.
                    const double fallback = std::clamp((box.height - 4) * 0.6, 4.0, 14.0);
                    const auto caption = ap::button_caption(doc, f.da, *w.caption, box.width, box.height, fallback);
                    if (!caption.content.starts_with("BT /") || !caption.content.ends_with(" Tj ET\n"))
                        dovel_fuzz::fail("a caption is not one text object");
                    break;
                }
                // For a signature, nothing beyond the frame checked above is drawn here.
                case dovel_forms::FieldKind::Signature: break;
            }
        }
    }
    // This runs after the drawing loop, so the document it copies includes whatever objects the
    // check-box states added.
    kept_pass(doc);
    // A copy drawn for every widget is the whole copy; one drawn for none
    // draws nothing.
    std::vector<dovel_cos::object::ObjRef> every;
    for (const auto& f : fields)
        for (const auto& w : f.widgets) every.push_back(w.reference);
    auto all = dovel_forms::appearances::with_field_appearances_of(doc, every);
    auto whole = dovel_forms::appearances::with_field_appearances(doc);
    if (all.has_value() != whole.has_value() || (all && update_of(*all) != update_of(*whole)))
        dovel_fuzz::fail("a copy drawn for every widget differs from the whole copy");
    // An empty list must give no copy at all, rather than an unchanged one.
    if (dovel_forms::appearances::with_field_appearances_of(doc, {})) dovel_fuzz::fail("a copy drawn for no widget");
    return 0;
}
