// Automatic tagging over a document from bytes, each edit on its own copy:
// the text of every page tagged (the tagged copy written as an incremental
// update and read again), the page widgets tagged, and each of the first 4
// Table tags turned into blocks.
#include <memory>
#include <string>
#include <vector>

#include "a11y/autotag.h"
#include "a11y/form_tags.h"
#include "a11y/layout_table.h"
#include "a11y/structure.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace {

using dovel_cos::document::Document;

// Works on a clone, so the caller's document stays the same for the steps after it. A refusal is a
// valid result, but it must have a message and leave no modified object.
void text_tagging(const Document& original, std::size_t pages) {
    Document doc = original.clone();
    const auto r = dovel_a11y::autotag::autotag_text(doc);
    if (!r) {
        dovel_fuzz::check(!r.error().message().empty(), "a refusal has a message");
        dovel_fuzz::check(doc.modified_objects().empty(), "a refusal writes nothing");
        return;
    }
    dovel_fuzz::check(r->first <= pages && pages <= dovel_a11y::autotag::kMaxPages, "tagged pages of the document");
    // The pair holds the number of tagged pages and the number of P elements.
    dovel_fuzz::check(r->second >= r->first, "every tagged page has a P element");
    const auto bytes = dovel_cos::writer::write_incremental(doc, {});
    // Arbitrary input may fail to be written or read again, so neither counts as an error here.
    if (!bytes) return;
    auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!again) return;
    const auto elements = dovel_a11y::structure::elements(*again);
    // Three P elements must read back as 4. The count leaves no room for older elements, so it
    // also demands that a document which already has some is refused.
    dovel_fuzz::check(elements.size() == std::size_t{r->second} + 1, "the Document element and every P read back");
}

// A document without anything to tag must be refused, because a success with a count of 0 fails
// the check.
void form_tagging(const Document& original) {
    Document doc = original.clone();
    const auto r = dovel_a11y::autotag_fields::tag_form_fields(doc);
    if (!r) {
        dovel_fuzz::check(!r.error().empty(), "a refusal has a message");
        return;
    }
    dovel_fuzz::check(*r > 0, "a success tags a widget");
    dovel_fuzz::check(dovel_a11y::structure::tree_root(doc).has_value(), "a structure tree after tagging");
}

void layout_tables(const Document& original) {
    const auto root = dovel_a11y::structure::tree_root(original);
    if (!root) return;
    const auto role_map = dovel_a11y::structure::role_map(original, *root);
    std::size_t tried = 0;
    // The elements are read from the original while each conversion edits a fresh clone, so the
    // object numbers stay valid from one table to the next.
    for (const auto& e : dovel_a11y::structure::elements(original)) {
        if (tried == 4) break;
        const auto s = e.dict.name("S");
        // The type is resolved through the role map first, so a custom type mapped to Table counts
        // as one. Other elements are skipped without using up one of the 4 tries.
        if (!s || dovel_a11y::structure::standard(original, role_map, *s) != "Table") continue;
        ++tried;
        Document doc = original.clone();
        const auto r = dovel_a11y::layout_table::layout_table_to_blocks(doc, e.id.num, e.id.generation);
        if (!r) {
            dovel_fuzz::check(!r.error().message().empty(), "a refusal has a message");
            continue;
        }
        dovel_fuzz::check(*r >= 1, "the table itself is converted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The decode limit bounds the data that compressed streams in a small input can expand to.
    auto doc = Document::open_with_stream_limit(dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)), std::nullopt,
                                                dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    // Counted on the untouched document, as the upper bound for the tagged pages.
    const auto pages = dovel_model::pages(*doc).size();
    text_tagging(*doc, pages);
    form_tagging(*doc);
    layout_tables(*doc);
    return 0;
}
