// The address scan of links_from_urls over a document opened from bytes in
// a session: every page's text read for web and e-mail addresses, with the
// user-space rectangles links over them would take; then the links made.
#include "annot/links.h"
#include "common.h"
#include "engine/edit.h"
#include "engine/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_engine::session::Session s;
    auto id = s.open("f.pdf", std::nullopt, dovel_fuzz::buffer({data, size}), std::nullopt);
    if (!id) return 0;
    const std::size_t pages = s.get(*id)->info().page_count();
    const auto found = s.find_urls(*id);
    dovel_fuzz::check(found.size() <= dovel_engine::session::Session::UrlLimits{}.total, "more addresses than the limit");
    std::vector<std::size_t> per_page(pages, 0);
    for (const auto& f : found) {
        dovel_fuzz::check(f.page < pages, "an address on a page past the end");
        dovel_fuzz::check(!f.address.empty() && !f.rects.empty(), "an address without text or place");
        dovel_fuzz::check(++per_page[f.page] <= dovel_engine::session::Session::UrlLimits{}.page_addresses,
                          "more addresses on a page than the limit");
        for (const auto& r : f.rects)
            dovel_fuzz::check(r[0] <= r[2] && r[1] <= r[3], "a rectangle not normalised");
    }
    if (!found.empty()) (void)s.apply(*id, dovel_engine::edit::AddLinks{found, {}});
    return 0;
}
