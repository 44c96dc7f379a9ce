// Tag listing and editing over a document from bytes: the tags, the
// headings, the MCID texts of the first 8 pages and the content of the
// first tags; then, each on its own copy, the first tag's title, type and
// summary set, the last kid of the first parent moved before its first
// sibling, the first figure marked decorative and the first tag's content
// marked as an artifact, the last written as an incremental update.
#include <string>
#include <unordered_map>

#include "a11y/artifact.h"
#include "a11y/alt.h"
#include "a11y/headings.h"
#include "a11y/tags.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/incremental.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;

void check_tags(const std::vector<dovel_a11y::tags::TagInfo>& list, std::size_t pages) {
    std::unordered_map<ObjRef, std::uint64_t> depth;
    for (const auto& t : list) {
        dovel_fuzz::check(depth.emplace(ObjRef{t.object, t.generation}, t.depth).second, "each tag listed once");
        dovel_fuzz::check(!t.page || *t.page < pages, "a tag's page in the document");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_a11y;
    auto doc = Document::open_with_stream_limit(dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)), std::nullopt,
                                                dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);

    const auto list = tags::tags(*doc);
    check_tags(list, pages.size());
    for (const auto& h : headings::headings(*doc)) {
        dovel_fuzz::check(!h.text.empty() && h.text.front() != ' ' && h.text.back() != ' ', "a trimmed text");
        dovel_fuzz::check(h.page < pages.size(), "a heading's page in the document");
        dovel_fuzz::check(h.level >= 1, "a level from 1");
    }
    for (std::size_t i = 0; i < pages.size() && i < 8; ++i) {
        for (const auto& [mcid, text] : headings::mcid_texts(*doc, pages[i]))
            dovel_fuzz::check(!text.empty(), "an MCID with text");
    }
    for (std::size_t i = 0; i < list.size() && i < 4; ++i) {
        const auto content = tags::tag_content(*doc, list[i].object, list[i].generation);
        if (!content) continue;
        dovel_fuzz::check(content->size() <= tags::kMaxContentMcids, "at most the MCID cap");
        for (const auto& item : *content)
            dovel_fuzz::check(!item.page || *item.page < pages.size(), "content on a page of the document");
    }
    if (list.empty()) return 0;

    const auto& first = list.front();
    const struct {
        tags::TagProperty property;
        const char* value;
    } properties[] = {{tags::TagProperty::Title, "caf\xC3\xA9"},
                      {tags::TagProperty::Type, "H1"},
                      {tags::TagProperty::Summary, "s"},
                      {tags::TagProperty::Scope, "Row"},
                      {tags::TagProperty::AlternateText, ""}};
    for (const auto& p : properties) {
        auto copy = *doc;
        const auto r = tags::set_tag_property(copy, first.object, first.generation, p.property, std::string(p.value));
        if (!r) {
            dovel_fuzz::check(copy.modified_objects().empty(), "a refused property edit writes nothing");
            continue;
        }
        check_tags(tags::tags(copy), pages.size());
    }

    // The last kid of the first parent before its first sibling.
    for (const auto& parent : list) {
        std::vector<ObjRef> kids;
        for (const auto& t : list)
            if (t.parent == ObjRef{parent.object, parent.generation}) kids.push_back({t.object, t.generation});
        if (kids.size() < 2) continue;
        auto copy = *doc;
        const auto r = tags::move_tag(copy, kids.back(), kids.front(), false);
        if (!r) dovel_fuzz::check(copy.modified_objects().empty(), "a refused move writes nothing");
        else check_tags(tags::tags(copy), pages.size());
        break;
    }

    if (const auto figures = alt::figures(*doc); !figures.empty()) {
        auto copy = *doc;
        const auto id = figures.front().id;
        if (artifact::mark_decorative(copy, id.num, id.generation)) check_tags(tags::tags(copy), pages.size());
    }
    {
        auto copy = *doc;
        if (artifact::mark_tag_artifact(copy, first.object, first.generation)) {
            check_tags(tags::tags(copy), pages.size());
            (void)dovel_cos::writer::write_incremental(copy, {});
        }
    }
    return 0;
}
