// The Type 3 clean-up over a document from bytes: `unlink_type3` on a copy
// (a run allowance the first byte picks: the full 4 GiB or a small one that
// spends part way; an input starting "%PDF" is the file alone, under the
// full allowance), then `prune_type3_from_resources` on the resources of
// every page (the first 64), with and without the page's appearances.
// Documents with a stream that decodes past 4 MiB are not run: one such
// stream may take 256 MiB.
// A refusal has a text; a successful clean-up keeps every glyph procedure
// still shown and a second run over its result drops nothing more; a prune
// only removes Type 3 fonts and leaves the resources unchanged when it
// refuses.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "small_streams.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/page.h"
#include "redact/type3.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using namespace dovel_redact;

constexpr std::size_t kPages = 64;
constexpr std::size_t kObjects = 20'000;

// The /CharProcs names of every Type 3 font dictionary of the document.
std::map<std::uint32_t, std::set<std::string>> glyph_names(const Document& doc) {
    std::map<std::uint32_t, std::set<std::string>> out;
    for (const auto n : doc.object_numbers()) {
        auto held = doc.get(n, doc.generation(n));
        const Dict* d = dict_of(held.get());
        if (!d || d->name("Subtype") != "Type3") continue;
        auto& names = out[n];
        const Object* procs = d->get("CharProcs");
        auto resolved = procs ? doc.resolve(*procs) : nullptr;
        if (const Dict* p = dict_of(resolved.get()))
            for (const auto& [name, value] : *p) names.emplace(name.view());
    }
    return out;
}

Dict page_resources(const Document& doc, const Dict& page) {
    const Object* r = page.get("Resources");
    auto held = r ? doc.resolve(*r) : nullptr;
    const Dict* d = dict_of(held.get());
    return d ? *d : Dict();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // A file as it is (from "%PDF") runs under the full allowance.
    const bool plain = size >= 4 && std::memcmp(data, "%PDF", 4) == 0;
    const std::uint8_t first = plain ? 0 : in.byte();
    auto opened = Document::open(dovel_fuzz::buffer(in.rest()));
    if (!opened || !dovel_fuzz::small_streams(*opened, kObjects)) return 0;
    const Document& original = *opened;

    Document doc = original;
    const std::uint64_t allowance_bytes = (first & 1) ? (std::uint64_t{1} << (first >> 4)) : type3::kRunAllowance;
    DecodeBudget allowance{allowance_bytes, dovel_cos::budget::kUnbounded};
    const auto before = glyph_names(doc);
    auto cleaned = type3::unlink_type3(doc, allowance);
    if (!cleaned) {
        dovel_fuzz::check(!cleaned.error().message().empty(), "a refusal has a text");
    } else {
        const auto after = glyph_names(doc);
        for (const auto& [num, names] : after) {
            const auto it = before.find(num);
            if (it == before.end()) continue;
            for (const auto& n : names) dovel_fuzz::check(it->second.contains(n), "no glyph procedure is added");
        }
        Document again = doc;
        if (type3::unlink_type3(again))
            dovel_fuzz::check(glyph_names(again) == after, "a second clean-up drops nothing more");
    }

    const auto pages = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size() && i < kPages; ++i) {
        DecodeBudget budget = DecodeBudget::page();
        auto content = page_streams_within(doc, pages[i].dict, i, budget);
        if (!content) continue;
        for (const bool with_page : {true, false}) {
            const Dict resources = page_resources(doc, pages[i].dict);
            Dict pruned = resources;
            auto done = type3::prune_type3_from_resources(doc, budget, pruned, content->bytes,
                                                          with_page ? &pages[i].dict : nullptr);
            if (!done) {
                dovel_fuzz::check(!done.error().message().empty(), "a refusal has a text");
                dovel_fuzz::check(pruned == resources, "a refused prune changes nothing");
                continue;
            }
            const Dict old_fonts = type3::res_dict(doc, resources, "Font");
            const Dict new_fonts = type3::res_dict(doc, pruned, "Font");
            for (const auto& [name, value] : old_fonts) {
                const Object* kept = new_fonts.get(name.view());
                if (!kept) {
                    dovel_fuzz::check(type3::is_type3(doc, value), "only Type 3 fonts are pruned");
                } else {
                    dovel_fuzz::check(*kept == value, "a kept font entry is unchanged");
                }
            }
            dovel_fuzz::check(new_fonts.size() <= old_fonts.size(), "a prune adds no font");
        }
    }
    return 0;
}
