// Form authoring over a document from bytes: one field of each of the nine
// kinds (and a second radio button joining the first) added on page 0 of a
// copy, then one of them duplicated onto every page, one widget and one
// field deleted. An added field is found under the name it was given; a
// deleted field is gone; a duplicate lists a widget on every page it names.
// Last, the display copy of the result, again from its cache: the second
// call stores nothing new and the cache stays within its limit.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "forms/appearances.h"
#include "forms/author/lifecycle.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"

namespace {

using dovel_forms::author::NewField;
namespace lifecycle = dovel_forms::author::lifecycle;

bool has_field(const dovel_cos::document::Document& doc, const std::string& name) {
    for (const auto& f : dovel_forms::read::fields(doc))
        if (f.name == name) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!opened) return 0;
    auto doc = opened->clone();
    const std::array<double, 4> rect{20, 20, 140, 44};
    const NewField kinds[] = {NewField::Text{true}, NewField::Date{}, NewField::CheckBox{},
                              NewField::Radio{"A", "FuzzGroup"}, NewField::Radio{"B", "FuzzGroup"},
                              NewField::Combo{{"a", "b"}, true}, NewField::List{{"x"}, true},
                              NewField::Button{"Go"}, NewField::Image{}, NewField::Signature{}};
    std::vector<std::string> added;
    for (const auto& kind : kinds) {
        auto r = lifecycle::add_field(doc, 0, rect, kind, std::nullopt);
        if (!r) continue;
        dovel_fuzz::check(has_field(doc, *r), "an added field is not found under its name");
        added.push_back(*r);
    }
    if (added.empty()) return 0;
    const auto pages = dovel_forms::read::page_refs(doc);
    std::vector<std::uint64_t> all;
    for (std::uint64_t p = 0; p < pages.size() && p < 8; ++p) all.push_back(p);
    const std::string& copied = added.front();
    if (auto made = lifecycle::duplicate_field(doc, copied, all); made && *made > 0) {
        for (const auto& f : dovel_forms::read::fields(doc)) {
            if (f.name != copied) continue;
            for (auto p : all) {
                bool on = false;
                for (const auto& w : f.widgets) on = on || w.page == p;
                dovel_fuzz::check(on, "a duplicated field misses a page it was copied to");
            }
            break;
        }
        (void)lifecycle::delete_widget(doc, copied, 1);
    }
    const std::string& gone = added.back();
    if (lifecycle::delete_field(doc, gone)) {
        std::size_t same = 0;
        for (const auto& n : added) same += n == gone;
        if (same == 1) dovel_fuzz::check(!has_field(doc, gone), "a deleted field is still listed");
    }
    dovel_forms::appearances::FieldAppearanceCache cache;
    auto first = dovel_forms::appearances::with_field_appearances_cached(doc, cache);
    const auto stored = cache.stored_bytes();
    const auto entries = cache.size();
    auto second = dovel_forms::appearances::with_field_appearances_cached(doc, cache);
    dovel_fuzz::check(first.has_value() == second.has_value(), "a second display copy differs from the first");
    dovel_fuzz::check(cache.size() == entries && cache.stored_bytes() == stored, "an unchanged copy drew again");
    dovel_fuzz::check(cache.stored_bytes() <= dovel_forms::appearances::kMaxCachedBytes || cache.size() <= 1,
                      "the appearance cache passed its limit");
    return 0;
}
