// Comment import from a document opened from bytes, into a copy of itself
// and into a document of the first byte's number of blank pages (0 to 7).
// The count never passes the comments on the paired source pages; a second
// import into the same copy returns the same count; the result saves in full
// and reopens with its pages.
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "organize/comments.h"
#include "organize/pages.h"

using namespace dovel_organize;
using dovel_cos::document::Document;

namespace {

Document blank_pages(std::uint8_t n) {
    Document doc = Document::new_empty();
    const auto catalog = *doc.root();
    const auto tree = *doc.get(catalog.num, 0)->as_dict()->reference("Pages");
    dovel_cos::object::Array kids;
    for (std::uint8_t i = 0; i < n; ++i) {
        dovel_cos::object::Dict page;
        page.set("Type", dovel_cos::object::Object::name("Page"));
        page.set("Parent", dovel_cos::object::Object(tree));
        kids.push_back(dovel_cos::object::Object(dovel_cos::object::ObjRef{doc.add(dovel_cos::object::Object(page)), 0}));
    }
    (void)doc.update_dict(tree, [&](dovel_cos::object::Dict& d) {
        d.set("Kids", dovel_cos::object::Object(std::move(kids)));
        d.set("Count", dovel_cos::object::Object(static_cast<std::int64_t>(n)));
    });
    return doc;
}

std::uint64_t comments_on(const Document& source, std::size_t pages) {
    auto walked = walk(source);
    if (!walked) return 0;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < pages && i < walked->size(); ++i) {
        n += comments::page_comments(source, (*walked)[i].first).size();
    }
    return n;
}

void saves_and_reopens(const Document& doc) {
    auto pages = page_count(doc);
    auto bytes = dovel_cos::writer::write_full(doc, {});
    if (!bytes) return;
    auto reopened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    dovel_fuzz::check(reopened.has_value(), "the saved result reopens");
    if (pages) {
        auto again = page_count(*reopened);
        dovel_fuzz::check(again.has_value() && *again == *pages, "the saved result keeps its pages");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t blank = in.byte() & 7;
    auto opened = Document::open_with_stream_limit(dovel_fuzz::buffer(in.rest()), std::nullopt,
                                                   dovel_fuzz::kDecodeLimit);
    if (!opened) return 0;
    const Document& source = *opened;

    Document copy = source.clone();
    auto own_pages = page_count(copy);
    auto first = comments::import_comments(copy, source);
    if (first) {
        dovel_fuzz::check(*first <= comments_on(source, own_pages ? *own_pages : 0), "count within the comments");
        auto second = comments::import_comments(copy, source);
        dovel_fuzz::check(second.has_value() && *second == *first, "a second import imports as many");
        saves_and_reopens(copy);
    }

    Document target = blank_pages(blank);
    if (auto r = comments::import_comments(target, source)) {
        dovel_fuzz::check(*r <= comments_on(source, blank), "count within the paired pages");
        saves_and_reopens(target);
    }
    return 0;
}
