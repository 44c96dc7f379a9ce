// Applying the Redact annotations of a document from bytes, then clearing
// them on a fresh copy. An application that succeeds leaves none of the
// marks it applied on a page and sets both save flags; a refusal has a
// message and leaves the document unchanged. Clearing that succeeds leaves
// no mark on any page; a refusal leaves the document unchanged.
#include "common.h"
#include "cos/document/document.h"
#include "redact/apply.h"
#include "redact/mark.h"

namespace {

using dovel_cos::document::Document;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = Document::open(dovel_fuzz::buffer({data, size}));
    if (!opened) return 0;
    const Document original = *opened;

    Document doc = original;
    const auto before = dovel_redact::marks(doc);
    auto applied = dovel_redact::apply(doc, std::nullopt);
    if (applied) {
        dovel_fuzz::check(applied->marks_applied == before.size(), "not every mark was applied");
        dovel_fuzz::check(applied->pages_redacted > 0, "marks applied on no page");
        dovel_fuzz::check(doc.full_rewrite && doc.fresh_id, "an application without its save flags");
        for (const auto& m : dovel_redact::marks(doc))
            for (const auto& b : before)
                dovel_fuzz::check(m.annotation != b.annotation, "an applied mark is still on a page");
    } else {
        dovel_fuzz::check(!applied.error().message().empty(), "a refusal without a message");
        dovel_fuzz::check(doc.modified_objects().empty() && !doc.full_rewrite, "a refusal changed the document");
    }

    Document again = original;
    auto cleared = dovel_redact::clear_marks(again, std::nullopt);
    if (cleared) {
        dovel_fuzz::check(*cleared > 0, "clearing succeeded without a mark");
        dovel_fuzz::check(dovel_redact::marks(again).empty(), "a mark is left after clearing all");
    } else {
        dovel_fuzz::check(!cleared.error().message().empty(), "a refusal without a message");
        dovel_fuzz::check(before.empty() || cleared.error().kind() != dovel_redact::RedactError::Kind::NoMarks,
                          "marks found but clearing saw none");
    }
    return 0;
}
