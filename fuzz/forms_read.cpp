// The form reader over a document opened from bytes: every field read, then
// every value operation of each field asked; a second reading gives the same
// fields, tab positions are distinct and every widget claimed once. Then the
// raw readers around the form: the password fields, the document-level
// scripts and document actions, the page tab orders and every field's
// trigger actions with the scripts behind its first widget's triggers. The
// quick reading of field objects from their stored bytes agrees with loading
// every object it answers for, and the quick password test with the search
// that loads every object.
#include <algorithm>
#include <set>

#include "common.h"
#include "cos/document/document.h"
#include "forms/actions/actions.h"
#include "forms/passwords.h"
#include "forms/read/lookups.h"
#include "forms/read/raw_field.h"
#include "forms/read/reader.h"
#include "forms/read/recording.h"
#include "forms/scripts.h"
#include "forms/tab_order.h"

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
    {
        // A reading told by another handle's reading of every object which
        // of them are no form objects, and given the page-tree nodes' parts,
        // walks the same pages and finds the same fields.
        auto taker = dovel_cos::document::Document::open(dovel_fuzz::buffer({data, size}));
        if (!taker) dovel_fuzz::fail("a second opening fails");
        taker->open_handoff(&dovel_forms::read::is_read_whole, &dovel_forms::read::page_node_part);
        dovel_cos::document::Document giver = *taker;
        giver.reset_stores();
        giver.gives_handoff = true;
        for (std::uint32_t num : giver.object_numbers()) (void)giver.try_get(num);
        const auto told = dovel_forms::read::page_pass(*taker);
        const auto own = dovel_forms::read::page_pass(*doc);
        if (told.pages != own.pages || told.widget_listings != own.widget_listings)
            dovel_fuzz::fail("a told page pass differs");
        if (dovel_forms::read::enumerate(*taker).fields != read.fields) dovel_fuzz::fail("a told reading differs");
        taker->close_handoff();
    }

    const auto passwords = dovel_forms::values::password_fields(*doc);
    for (const auto& f : passwords) {
        if (f.kind != dovel_forms::FieldKind::Text || !(f.flags & dovel_forms::kFlagPassword)) {
            dovel_fuzz::fail("a password field that is no password text field");
        }
    }
    if (!passwords.empty() && !dovel_forms::values::has_password_flag(*doc)) {
        dovel_fuzz::fail("password fields without a password flag");
    }
    if (dovel_forms::values::password_values(*doc).size() > passwords.size()) dovel_fuzz::fail("more typed pairs");
    if (dovel_forms::values::has_password_flag(*doc) != dovel_forms::values::has_password_flag_loading(*doc)) {
        dovel_fuzz::fail("the quick password test differs from loading every object");
    }
    for (std::uint32_t num : doc->object_numbers()) {
        const dovel_cos::object::ObjRef ref{num, doc->generation(num)};
        auto raw = dovel_forms::read::raw_field_entries(*doc, ref, true);
        if (!raw) continue;
        auto o = doc->get(ref.num, ref.generation);
        const auto* d = o->as_dict();
        if (!d) dovel_fuzz::fail("an object read raw loads as no dictionary");
        const auto* ff = d->get("Ff");
        if (ff ? !raw->ff || !(*ff == *raw->ff) : raw->ff.has_value()) dovel_fuzz::fail("raw Ff differs");
        if (d->reference("Parent") != raw->parent) dovel_fuzz::fail("raw Parent differs");
        std::vector<dovel_cos::object::ObjRef> kids;
        std::optional<dovel_cos::object::ObjRef> kids_array;
        if (const auto* k = d->get("Kids")) {
            if (auto r = k->as_ref()) kids_array = *r;
            else if (const auto* a = k->as_array())
                for (const auto& e : *a)
                    if (auto r = e.as_ref()) kids.push_back(*r);
        }
        if (kids != raw->kids || kids_array != raw->kids_array) dovel_fuzz::fail("raw Kids differ");
    }
    const auto named = dovel_forms::scripting::document_scripts_named(*doc);
    if (!std::is_sorted(named.begin(), named.end())) dovel_fuzz::fail("document scripts out of order");
    if (named.size() != dovel_forms::scripting::document_scripts(*doc).size()) dovel_fuzz::fail("script lists differ");
    for (std::uint8_t event = 0; event < 3; ++event) {
        if (dovel_forms::scripting::document_action_scripts(*doc, event).size() >
            dovel_forms::scripting::kMaxChainValues) {
            dovel_fuzz::fail("a document action chain past its limit");
        }
    }
    if (dovel_forms::tab_order::tab_orders(*doc).size() != dovel_forms::read::page_refs(*doc).size()) {
        dovel_fuzz::fail("a tab order per page");
    }
    for (const auto& f : read.fields) {
        auto listed = dovel_forms::actions::field_actions(*doc, f.name);
        if (!listed) dovel_fuzz::fail("a field's actions not found");
        if (listed->size() > 6) dovel_fuzz::fail("more than one action per trigger");
        if (f.widgets.empty()) continue;
        for (auto t : dovel_forms::actions::kTriggers) {
            (void)dovel_forms::actions::widget_scripts(*doc, f.widgets.front().reference, t);
        }
    }
    return 0;
}
