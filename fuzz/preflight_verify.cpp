// PDF/A verification of a document opened from bytes, at both levels.
// Nothing may escape; every finding is a catalogue entry filled from its
// own argument and values, no two agree in clause, message and page, and a
// page finding names a page of the document. Each page's transparency
// painting lists at most 32 distinct undefined blend modes and paints with
// transparency only where it contains some.
#include <set>
#include <string>
#include <tuple>

#include "common.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "preflight/transparency.h"
#include "preflight/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_preflight;
    auto doc = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const auto page_list = dovel_model::pages(*doc);
    const std::size_t pages = page_list.size();
    transparency::Shared shared;
    for (const auto& page : page_list) {
        const auto p = transparency::page_painting(*doc, page.dict, shared);
        dovel_fuzz::check(p.unknown_blend_modes.size() <= transparency::kMaxBlendModes, "at most 32 blend modes");
        const std::set<std::string> names(p.unknown_blend_modes.begin(), p.unknown_blend_modes.end());
        dovel_fuzz::check(names.size() == p.unknown_blend_modes.size(), "blend modes listed once");
        dovel_fuzz::check(!p.paints_transparency || p.contains_transparency, "painting implies containing");
        transparency::Shared fresh;
        const bool alone = transparency::page_painting(*doc, page.dict, fresh).paints_transparency;
        dovel_fuzz::check(page_uses_transparency(*doc, page) == alone, "the print answer is the painting's");
    }
    for (const Level level : {Level(Level::A2b), Level(Level::A3b)}) {
        const auto issues = verify(*doc, level);
        std::set<std::tuple<std::string, std::string, std::size_t>> seen;
        for (const auto& i : issues) {
            bool listed = false;
            for (const auto& e : kCatalogue) listed = listed || (e.template_ == i.template_ && e.clause == i.clause);
            dovel_fuzz::check(listed, "a catalogue finding");
            dovel_fuzz::check(i.message == fill(i.template_, i.argument, i.values), "the message is its template filled");
            dovel_fuzz::check(!i.page || *i.page < pages, "a page of the document");
            const bool fresh = seen.emplace(std::string(i.clause), i.message, i.page ? *i.page + 1 : 0).second;
            dovel_fuzz::check(fresh, "no duplicate finding");
        }
    }
    return 0;
}
