// The optimiser's clean-ups of actions, links, bookmarks and named
// destinations over a document from bytes (the first byte's low four bits
// switch the form-action, invalid-link, external-reference and unused-name
// passes; all four when none is set), then a full save that must reopen with
// every page.
#include "annot/lookup.h"
#include "common.h"
#include "saved_pages.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "optimize/external_refs.h"
#include "optimize/form_actions.h"
#include "optimize/lib.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;

// Whether a link on one of the pages still runs an action that leads
// elsewhere.
bool external_link_left(const Document& doc, const std::vector<dovel_cos::object::ObjRef>& pages) {
    for (const auto& page : pages) {
        auto pd = doc.dict(Object(page));
        if (!pd) continue;
        const Object* annots = pd->get("Annots");
        if (annots == nullptr) continue;
        auto list = doc.resolve(*annots);
        if (!list->as_array()) continue;
        for (const Object& entry : *list->as_array()) {
            auto a = doc.dict(entry);
            if (!a) continue;
            const Object* subtype = a->get("Subtype");
            if (subtype == nullptr || !doc.resolve(*subtype)->is_name("Link")) continue;
            const Object* action = a->get("A");
            if (action == nullptr) continue;
            // The /Next chain, a bounded walk.
            std::vector<Object> stack{*action};
            for (int steps = 0; !stack.empty() && steps < 4096; ++steps) {
                Object v = std::move(stack.back());
                stack.pop_back();
                auto r = doc.resolve(v);
                if (const auto* arr = r->as_array()) {
                    stack.insert(stack.end(), arr->begin(), arr->end());
                } else if (auto d = doc.dict(*r)) {
                    if (dovel_optimize::external_refs::is_external(doc, *d)) return true;
                    if (const Object* next = d->get("Next")) stack.push_back(*next);
                }
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    std::uint8_t choice = in.byte() & 15;
    if (choice == 0) choice = 15;
    auto opened = Document::open(dovel_fuzz::buffer(in.rest()));
    if (!opened) return 0;
    Document doc = *opened;
    dovel_optimize::Settings settings;
    settings.discard_form_actions = (choice & 1) != 0;
    settings.remove_invalid_links = (choice & 2) != 0;
    settings.discard_external_refs = (choice & 4) != 0;
    settings.remove_unreferenced_dests = (choice & 8) != 0;
    auto stats = dovel_optimize::optimize_with_progress(doc, settings, {});
    if (!stats) {
        dovel_fuzz::check(!stats.error().message().empty(), "an error has a text");
        return 0;
    }
    auto pages = dovel_annot::lookup::page_refs(doc);
    dovel_fuzz::check(pages.has_value(), "a run without a page tree fails");
    if (settings.discard_form_actions) {
        Document again = doc;
        auto second = dovel_optimize::form_actions::discard(again);
        dovel_fuzz::check(!second || *second == 0, "no form action is left to find");
    }
    if (settings.discard_external_refs)
        dovel_fuzz::check(!external_link_left(doc, *pages), "no link leads elsewhere");
    const auto plain = dovel_fuzz::saved_pages(*opened);
    const auto cleaned = dovel_fuzz::saved_pages(doc);
    dovel_fuzz::check(plain.has_value() == cleaned.has_value(), "saved with and without the passes");
    dovel_fuzz::check(plain == cleaned, "the cleaned save keeps every page");
    return 0;
}
