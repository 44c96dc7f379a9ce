// The structure-tree clean-up over a document from bytes: for each of the
// first 64 pages (content decoded under 4 MiB), the marked content of the
// page compared with itself and with the page without one operation (the
// first byte of the input, counted from the end of the operations, picks
// which), the tree cleaned for that change, and each page's annotations
// dropped from the tree; then each of the first 16 form XObjects of the
// page's resources as if replaced by a copy. An input starting "%PDF" is the
// file alone, the last operation removed.
// A content compared with itself changed nothing; what paints nothing was
// in the content before; a refusal has a text; a clean-up run twice changes
// nothing the second time.
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "redact/page.h"
#include "redact/tags.h"

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using namespace dovel_redact;

constexpr std::size_t kPages = 64;
constexpr std::size_t kForms = 16;

Dict page_resources(const Document& doc, const Dict& page) {
    const Object* r = page.get("Resources");
    auto held = r ? doc.resolve(*r) : nullptr;
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

// The content without the operation `back` places from the end.
std::vector<std::uint8_t> without_one(const std::vector<std::uint8_t>& bytes, std::size_t back) {
    const auto parsed = dovel_content::parse(bytes);
    if (parsed.ops.empty()) return bytes;
    const auto& op = parsed.ops[parsed.ops.size() - 1 - back % parsed.ops.size()];
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(op.start));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(op.end), bytes.end());
    return out;
}

void refusal(const RedactError& e) { dovel_fuzz::check(!e.message().empty(), "a refusal has a text"); }

// Cleans twice: the second run finds nothing left to clean.
void clean_twice(Document& doc, ObjRef page, const std::optional<tags::StreamPair>& pair, const tags::Touched& t) {
    auto first = tags::clean_within(doc, page, pair, t.changed_mcids, t.unpainted_mcids);
    if (!first) return refusal(first.error());
    auto second = tags::clean_within(doc, page, pair, t.changed_mcids, t.unpainted_mcids);
    if (!second) return refusal(second.error());
    dovel_fuzz::check(*second == 0, "a second clean-up changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const bool plain = size >= 4 && std::memcmp(data, "%PDF", 4) == 0;
    const std::size_t back = plain ? 0 : in.byte();
    auto opened = Document::open(dovel_fuzz::buffer(in.rest()));
    if (!opened) return 0;
    Document doc = *opened;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size() && i < kPages; ++i) {
        DecodeBudget budget{dovel_fuzz::kDecodeLimit, dovel_cos::budget::kPageItems};
        auto content = page_streams_within(doc, pages[i].dict, i, budget);
        if (!content) {
            refusal(content.error());
            continue;
        }
        const auto bytes = dovel_content::Pieces::join(content->bytes).bytes;
        const Dict resources = page_resources(doc, pages[i].dict);
        const auto same = tags::touched(doc, resources, bytes, bytes);
        dovel_fuzz::check(same.changed_mcids.empty(), "a content compared with itself changed nothing");
        const auto marked = tags::by_mcid(doc, resources, bytes);
        const auto t = tags::touched(doc, resources, bytes, without_one(bytes, back));
        for (const auto m : t.unpainted_mcids)
            dovel_fuzz::check(marked.sequences.contains(m), "what paints nothing was there before");
        for (const auto m : t.changed_mcids)
            dovel_fuzz::check(marked.sequences.contains(m), "what changed was there before");
        clean_twice(doc, pages[i].reference, std::nullopt, t);

        std::unordered_set<ObjRef> removed;
        for (const auto& annot : annots_of(doc, pages[i].dict))
            if (auto r = annot.as_ref()) removed.insert(*r);
        auto dropped = tags::drop_object_refs(doc, removed);
        if (!dropped) {
            refusal(dropped.error());
        } else if (auto again = tags::drop_object_refs(doc, removed); again) {
            dovel_fuzz::check(*again == 0, "a second drop removes nothing");
        }

        std::size_t forms = 0;
        const Object* xobjects = resources.get("XObject");
        auto held = xobjects ? doc.resolve(*xobjects) : nullptr;
        if (const Dict* x = dict_of(held.get()))
            for (const auto& [name, value] : *x) {
                const auto ref = value.as_ref();
                if (!ref || forms++ >= kForms) continue;
                const ObjRef fresh{doc.add(Object()), 0};
                clean_twice(doc, pages[i].reference, tags::StreamPair{*ref, fresh}, t);
            }
    }
    return 0;
}
