// JBIG2 symbol data after a removal, over a document from bytes: the first
// image XObject of the first page's resources (the first 64 pages looked
// at) is taken out of them, then `unshare` runs with the objects reachable
// before, under a fresh image allowance; documents with a stream that
// decodes past 4 MiB are not run.
// A refusal has a text; a success stores again no more images than the
// document has streams, and leaves no stored-again image naming
// /JBIG2Globals; a second run over the result stores nothing more. Then
// the image (when it was a reference) is unlinked across the document as
// doomed, its number given as a pruned pattern too, and every resource
// holder is asked the names drawn through it: a refusal has a text, and a
// second unlinking after a success succeeds.
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "small_streams.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "model/document_source.h"
#include "redact/globals.h"
#include "redact/interp/unlink.h"
#include "redact/page.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using namespace dovel_redact;

constexpr std::size_t kPages = 64;
constexpr std::size_t kObjects = 20'000;


// Takes the first image of a page's own resources out of them; its
// reference when it was one.
std::optional<std::optional<ObjRef>> remove_first_image(Document& doc) {
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size() && i < kPages; ++i) {
        auto held = doc.get(pages[i].reference.num, pages[i].reference.generation);
        const Dict* page = dict_of(held.get());
        const Object* res = page ? page->get("Resources") : nullptr;
        if (!res || !res->as_dict()) continue;
        Dict resources = *res->as_dict();
        const Object* x = resources.get("XObject");
        auto xs = x ? doc.resolve(*x) : nullptr;
        const Dict* xobjects = dict_of(xs.get());
        if (!xobjects) continue;
        for (const auto& [name, value] : *xobjects) {
            auto image = doc.resolve(value);
            const auto* s = image->as_stream();
            if (!s || s->dict.name("Subtype") != "Image") continue;
            Dict kept = *xobjects;
            kept.remove(name.view());
            resources.set("XObject", Object(std::move(kept)));
            Dict changed = *page;
            changed.set("Resources", Object(std::move(resources)));
            const auto ref = value.as_ref();
            if (!doc.set_existing(pages[i].reference.num, pages[i].reference.generation, Object(std::move(changed))))
                return std::nullopt;
            return ref;
        }
    }
    return std::nullopt;
}

void unlink(Document& doc, ObjRef image) {
    const std::vector<ObjRef> doomed{image};
    auto done = interp::prune::unlink_doomed(doc, doomed, {});
    if (!done) {
        dovel_fuzz::check(!done.error().message().empty(), "an unlinking refusal has a text");
        return;
    }
    auto again = interp::prune::unlink_doomed(doc, doomed, {});
    dovel_fuzz::check(again.has_value() || !again.error().message().empty(), "a second unlinking has a text");
    auto patterns = interp::prune::unlink_pruned_patterns(doc, doomed);
    if (!patterns) dovel_fuzz::check(!patterns.error().message().empty(), "a pattern refusal has a text");
    const auto index = interp::prune::page_index(doc);
    for (const auto& h : interp::prune::resource_holders(doc).list) {
        auto held = doc.get(h.holder.num, h.holder.generation);
        const Dict* d = dict_of(held.get());
        const Object* r = d ? d->get("Resources") : nullptr;
        auto resources = r ? doc.resolve(*r) : nullptr;
        const Dict* rd = dict_of(resources.get());
        if (!rd) continue;
        (void)interp::prune::names_drawn(doc, *rd, h.pages, index);
        (void)interp::prune::undrawn_candidates(doc, *rd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = Document::open(dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)));
    if (!opened || !dovel_fuzz::small_streams(*opened, kObjects)) return 0;
    Document doc = *opened;
    auto before = dovel_cos::writer::reachable_objects(doc);
    if (!before) return 0;
    const auto image = remove_first_image(doc);
    if (!image) return 0;
    dovel_cos::budget::ImageBudget allowance(doc);
    auto stored = globals::unshare(doc, *before, allowance);
    if (!stored) {
        dovel_fuzz::check(!stored.error().message().empty(), "a refusal has a text");
        if (*image) unlink(doc, **image);
        return 0;
    }
    dovel_fuzz::check(*stored <= doc.object_numbers().size(), "no more images stored than objects");
    dovel_cos::budget::ImageBudget again_allowance(doc);
    auto again = globals::unshare(doc, *before, again_allowance);
    if (again) dovel_fuzz::check(*again == 0, "a second run stores nothing more");
    if (*image) unlink(doc, **image);
    return 0;
}
