// The form reader over a document opened from bytes: every field read, then
// every value operation of each field asked; a second reading gives the same
// fields, tab positions are distinct and every widget claimed once.
#include <set>

#include "common.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
    if (!doc) return 0;
    const auto read = dovel_forms::read::enumerate(*doc);
    if (read.adopted > read.fields.size()) dovel_fuzz::fail("more adopted fields than fields");
    std::set<dovel_cos::object::ObjRef> widgets;
    std::set<std::uint64_t> tabs;
    for (const auto& f : read.fields) {
        for (std::size_t i = 0; i < f.widgets.size(); ++i) {
            const auto& w = f.widgets[i];
            if (!widgets.insert(w.reference).second) dovel_fuzz::fail("a widget belongs to two fields");
            if (w.page && !tabs.insert(w.tab).second) dovel_fuzz::fail("two widgets share a tab position");
            if (!w.page && w.tab != dovel_forms::kNoTab) dovel_fuzz::fail("a widget on no page has a tab position");
            (void)f.widget_on(i);
            (void)f.export_of(i);
        }
        (void)f.export_values();
        for (const auto& v : f.values) {
            (void)f.state_for(v);
            (void)f.state_for_export(v);
            (void)f.check_box_value(v);
            (void)f.export_for_state(v);
        }
        (void)f.state_for_number(1);
        for (auto s : f.selected)
            if (s >= f.options.size()) dovel_fuzz::fail("a selected option past the list");
    }
    if (dovel_forms::read::enumerate(*doc).fields != read.fields) dovel_fuzz::fail("a second reading differs");
    return 0;
}
