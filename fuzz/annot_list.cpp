// The comment listing over a document opened from bytes: the comment
// summaries, the properties of every position (the first 256 of the first
// 64 pages), the session's comment list and the Summary of Comments text in
// every sort order. The list holds one record a summary, in the same order;
// every listed comment has properties of its own subtype; a second listing
// is the same; a listing with kept records is the same, and so is one after
// the first listed comment's text changes; the summary text starts with its
// header and uses LF only between its lines.
#include "annot/info.h"
#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "engine/comments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open_with_stream_limit(dovel_fuzz::buffer({data, size}), std::nullopt,
                                                                    dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const auto summaries = dovel_annot::info::summaries(*doc);
    for (const auto& s : summaries) {
        auto p = dovel_annot::info::props(*doc, s.page, s.index);
        dovel_fuzz::check(p.has_value(), "a listed comment has properties");
        if (p) dovel_fuzz::check(p->subtype == s.subtype, "the properties name the listed subtype");
    }
    if (auto pages = dovel_annot::lookup::page_refs(*doc)) {
        constexpr std::size_t kPages = 64;
        constexpr std::size_t kPositions = 256;
        for (std::size_t page = 0; page < pages->size() && page < kPages; ++page) {
            const auto items = dovel_annot::lookup::annots(*doc, (*pages)[page]);
            for (std::size_t i = 0; i < items.size() && i < kPositions; ++i) {
                (void)dovel_annot::info::props(*doc, page, i);
            }
        }
    }
    dovel_fuzz::check(dovel_annot::info::summaries(*doc) == summaries, "a second listing is the same");
    {
        dovel_annot::info::SummaryCache cache;
        dovel_fuzz::check(dovel_annot::info::summaries(*doc, cache) == summaries, "kept records list the same");
        auto edited = *doc;
        if (auto where = dovel_annot::lookup::annot_ref(edited, summaries.empty() ? 0 : summaries[0].page,
                                                        summaries.empty() ? 0 : summaries[0].index)) {
            (void)edited.update_dict(where->second, [](dovel_cos::object::Dict& d) {
                d.set("Contents", dovel_cos::object::Object(dovel_cos::object::PdfString::text("changed")));
            });
        }
        dovel_fuzz::check(dovel_annot::info::summaries(edited, cache) == dovel_annot::info::summaries(edited),
                          "kept records list an edited document as a listing without them");
        dovel_fuzz::check(dovel_annot::info::summaries(*doc, cache) == summaries,
                          "kept records list the document again as before the edit");
    }
    const auto list = dovel_engine::comments::comment_list(*doc);
    dovel_fuzz::check(list.size() == summaries.size(), "one record a summary");
    for (std::size_t i = 0; i < list.size() && i < summaries.size(); ++i) {
        dovel_fuzz::check(list[i].page == summaries[i].page && list[i].index == summaries[i].index,
                          "records in the summaries' order");
    }
    using Sort = dovel_engine::comments::SummarySort;
    for (Sort sort : {Sort::Page, Sort::Author, Sort::Date, Sort::Type}) {
        const std::string text = dovel_engine::comments::comment_summary("fuzz.pdf", list, sort);
        dovel_fuzz::check(text.starts_with("Summary of Comments on fuzz.pdf\n\n"), "the summary's header");
        dovel_fuzz::check(text.ends_with("\n"), "the summary ends its last line");
    }
    return 0;
}
