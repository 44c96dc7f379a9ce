// Full saves through a memo of the saves before them: after each of a few
// edits (a changed catalog, an added object every later number moves for,
// a freed object), a save through the memo, once filling it and once
// writing from it, gives exactly the bytes (or the error) of a save made
// afresh. The first input byte chooses object streams; the rest is the file.
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/save_memo.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;

void same_as_fresh(const Document& doc, const dovel_cos::writer::WriteOptions& options) {
    dovel_cos::writer::WriteOptions fresh = options;
    fresh.memo = nullptr;
    const auto cold = dovel_cos::writer::write_full(doc, fresh);
    for (int round = 0; round < 2; ++round) {
        const auto warm = dovel_cos::writer::write_full(doc, options);
        if (cold.has_value() != warm.has_value()) dovel_fuzz::fail("a save through the memo succeeded differently");
        if (cold && *cold != *warm) dovel_fuzz::fail("a save through the memo wrote other bytes");
        if (!cold && cold.error().message() != warm.error().message())
            dovel_fuzz::fail("a save through the memo failed with another error");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    dovel_cos::writer::WriteOptions options;
    options.object_streams = in.flag();
    options.id_seed = 5;
    options.memo = std::make_shared<dovel_cos::writer::SaveMemo>();
    const auto rest = in.rest();
    auto opened = Document::open(dovel_fuzz::buffer(rest));
    if (!opened) return 0;
    Document doc = std::move(*opened);
    same_as_fresh(doc, options);
    const auto root = doc.root();
    if (!root) return 0;
    const auto held = doc.get(root->num, root->generation);
    if (const auto* catalog = held->as_dict()) {
        dovel_cos::object::Dict changed = *catalog;
        changed.set("Lang", Object(dovel_cos::object::PdfString::from_bytes("en")));
        doc.set(root->num, root->generation, Object(changed));
        same_as_fresh(doc, options);
        changed.set("Extra", Object::reference(doc.add(Object(std::int64_t{7})), 0));
        doc.set(root->num, root->generation, Object(std::move(changed)));
        same_as_fresh(doc, options);
    }
    const auto numbers = doc.object_numbers();
    if (numbers.size() > 2) {
        const std::uint32_t n = numbers[numbers.size() / 2];
        if (n != root->num) doc.free(n, doc.generation(n));
        same_as_fresh(doc, options);
    }
    return 0;
}
