// Taking the XFA out of a PDF: the first byte chooses whether a dynamic form
// is laid out first; then the document's XFA shape, the SOM map of its
// fields and its stored overrides are read, and the XFA is taken out of a
// copy. A document without XFA is left unchanged; after a removal the copy
// has no XFA (unless its form dictionary is its catalog), and when it saves
// the saved bytes read back without XFA.
#include <memory>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "xfa/lib.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dovel_cos::document::Document;
    namespace strip = dovel_xfa::pdf::strip;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    auto opened = Document::open(dovel_fuzz::buffer(in.rest()));
    if (!opened) return 0;
    Document doc = std::move(*opened);
    if (flags & 1) {
        Document laid = doc.clone();
        if (dovel_xfa::render_into(laid)) doc = std::move(laid);
    }
    const auto shape = strip::xfa_shape(doc);
    (void)dovel_xfa::script::field_objects_by_som(doc);
    if (const auto form = dovel_xfa::script::acroform(doc)) (void)dovel_xfa::pdf::markers::overrides(doc, form->dict);
    Document copy = doc.clone();
    const auto stripped = strip::strip(copy);
    if (!stripped) {
        dovel_fuzz::check(!stripped.error().message().empty(), "a failure without a message");
        return 0;
    }
    (void)stripped->notes();
    if (!shape) {
        dovel_fuzz::check(stripped->packets.empty() && copy.modified_objects().empty(),
                          "a document without XFA was changed");
        return 0;
    }
    const auto form = dovel_xfa::script::acroform(doc);
    const bool form_is_catalog = form && form->reference && doc.root() && *form->reference == *doc.root();
    if (form_is_catalog) return 0;
    dovel_fuzz::check(!strip::xfa_shape(copy), "XFA left after its removal");
    if (!(flags & 2)) return 0;
    const auto saved = dovel_cos::writer::write_full(copy, {});
    if (!saved) return 0;
    auto back = Document::open(std::make_shared<const std::vector<std::uint8_t>>(saved->begin(), saved->end()));
    dovel_fuzz::check(back.has_value(), "the saved document does not read back");
    dovel_fuzz::check(!strip::xfa_shape(*back), "XFA in the saved document");
    return 0;
}
