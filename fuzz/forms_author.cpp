// Form authoring over a document from bytes: one field of each of the nine
// kinds (and a second radio button joining the first) added on page 0 of a
// copy; then a run of six cells added through one reading of the form,
// which answers and writes what adding each on its own does; then one of
// the fields duplicated onto every page, one widget and one field deleted.
// An added field is found under the name it was given; a deleted field is
// gone; a duplicate lists a widget on every page it names. Then one property
// change of members chosen by the input's last bytes on one of the fields:
// when it succeeds, a field is found under the name it returns; the same
// change to up to four fields as one run writes what the single changes
// write; every field reads again alone with its widgets. Last, the display
// copy of the result, again from its cache: the second call stores nothing
// new and the cache stays within its limit.
#include <limits>
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "forms/appearances.h"
#include "forms/author/edit.h"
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

// A property change whose members the bytes choose.
dovel_forms::author::FieldProps random_props(dovel_fuzz::Input& in, const std::vector<dovel_forms::Field>& fields) {
    namespace look = dovel_forms::author::look;
    dovel_forms::author::FieldProps p;
    const double odd[] = {0, 1, -0.0, 12, 12.5, -1, 1e300, std::numeric_limits<double>::quiet_NaN(), 0.5, 300};
    auto num = [&] { return odd[in.byte() % std::size(odd)]; };
    auto text = [&]() -> std::string {
        static const char* kTexts[] = {"", "Off", "x", "a.b", "Yes", " p ", "Choice1", "a..b", "\xC3\xA9t\xC3\xA9"};
        const std::uint8_t k = in.byte();
        if (k >= 200 && !fields.empty()) return fields[k % fields.size()].name;
        return kTexts[k % std::size(kTexts)];
    };
    const std::uint16_t members = in.u16();
    const std::uint16_t more = in.u16();
    if (members & 1) p.name = text();
    if (members & 2) p.tooltip = text();
    if (members & 4) p.caption.emplace(in.byte() % 3, text());
    if (members & 8) p.field_caption = text();
    if (members & 16) p.read_only = in.flag();
    if (members & 32) p.multiline = in.flag();
    if (members & 64) p.max_length = in.flag() ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>(in.byte());
    if (members & 128) {
        std::vector<std::string> options;
        for (std::uint8_t k = in.byte() % 5; k > 0; --k) options.push_back(text());
        p.options = std::move(options);
    }
    if (members & 256) p.export_value.emplace(in.byte() % 3, text());
    if (members & 512) p.font_size = num();
    if (members & 1024) p.rect.emplace(in.byte() % 3, std::array<double, 4>{num() * 40, num() * 40, num() * 90, num() * 90});
    if (members & 2048) {
        look::LookPatch patch;
        if (in.flag()) patch.border_width = num();
        if (in.flag()) patch.text_color = look::Rgb{num(), num(), num()};
        if (in.flag()) patch.border_color = look::ColorChange::set({num(), num(), num()});
        if (in.flag()) patch.background_color = look::ColorChange::remove();
        if (in.flag()) patch.font = static_cast<look::LookFont>(in.byte() % 3);
        if (in.flag()) patch.border_style = static_cast<look::BorderStyle>(in.byte() % 5);
        p.look_patch = patch;
    }
    if (members & 4096) {
        look::Look lk;
        lk.border_width = num();
        lk.border_color = look::Rgb{num(), num(), num()};
        lk.border_style = static_cast<look::BorderStyle>(in.byte() % 5);
        p.complete_look = lk;
    }
    if (members & 8192) p.format = dovel_forms::af::Format(dovel_forms::af::Format::Number{"$", true, 2, 1, 0});
    if (members & 16384) p.validate = dovel_forms::af::Validate(dovel_forms::af::Validate::Range{num(), num()});
    if (members & 32768) {
        if (in.flag()) p.calculate = dovel_forms::af::Calculate(dovel_forms::af::Calculate::Simple{dovel_forms::af::CalcOp::Sum, {text(), text()}});
        else p.calculate = dovel_forms::af::Calculate(dovel_forms::af::Calculate::Notation{text()});
    }
    for (std::uint8_t k = more & 3; k > 0; --k) p.flags.emplace_back(1u << (in.byte() % 32), in.flag());
    if (more & 4) p.align = in.byte() % 4;
    if (more & 8) p.default_ = in.flag() ? std::optional<std::string>() : std::optional<std::string>(text());
    if (more & 16) p.locked = in.flag();
    if (more & 32) p.check_style = static_cast<look::CheckStyle>(in.byte() % 6);
    if (more & 64) p.rotation.emplace(in.byte() % 3, static_cast<std::int64_t>(in.byte() % 4) * 90 - (in.flag() ? 45 : 0));
    return p;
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
    {
        // A run of cells added through one reading of the form answers and
        // writes what adding each cell on its own does. Names and pages come
        // from the input's last bytes: new names, repeats, names of the
        // form's fields, blank and dotted names, another kind between.
        const std::size_t tail = std::min<std::size_t>(size, 16);
        dovel_fuzz::Input in(data + size - tail, tail);
        const auto fields = dovel_forms::read::fields(doc);
        auto one = doc.clone();
        auto each = doc.clone();
        lifecycle::AddRun run;
        std::optional<std::string> refused_each, refused_run;
        for (int k = 0; k < 6; ++k) {
            const std::uint8_t b = in.byte();
            std::optional<std::string> name;
            if (b >= 200 && !fields.empty()) name = fields[b % fields.size()].name;
            else if (b % 8 == 6) name = " ";
            else if (b % 8 == 7) name = "cell.sub";
            else if (b % 8 != 5) name = "Cell" + std::to_string(b % 4);
            const NewField kind = b % 16 == 9 ? NewField(NewField::CheckBox{}) : NewField(NewField::Text{false});
            const std::uint64_t page = in.byte() % 3;
            const std::array<double, 4> cell{20.0 + k * 30, 60, 46.0 + k * 30, 72};
            if (!refused_each) {
                if (auto r = lifecycle::add_field(each, page, cell, kind, name); !r) refused_each = r.error().message();
            }
            if (!refused_run) {
                if (auto r = run.add(one, page, cell, kind, name); !r) refused_run = r.error().message();
            }
        }
        dovel_fuzz::check(refused_each == refused_run, "a run of additions refuses differently from single additions");
        dovel_fuzz::check(one.modified_objects() == each.modified_objects(),
                          "a run of additions writes other objects than single additions");
        for (std::uint32_t num : each.modified_objects()) {
            dovel_fuzz::check(*one.get(num, 0) == *each.get(num, 0), "a run of additions writes an object differently");
        }
    }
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
    {
        // The parameters come from the input's last bytes, so every seed
        // stays a document.
        const std::size_t tail = std::min<std::size_t>(size, 24);
        dovel_fuzz::Input in(data + size - tail, tail);
        const auto fields = dovel_forms::read::fields(doc);
        if (!fields.empty()) {
            const auto& target = fields[in.byte() % fields.size()];
            const auto props = random_props(in, fields);
            // The same change to up to four fields as one run through a
            // shared form index writes what the changes made one by one
            // write, refusing where they refuse.
            {
                namespace edit = dovel_forms::author::edit;
                auto one = doc.clone();
                auto each = doc.clone();
                std::vector<edit::PropsRequest> requests;
                const std::size_t start = in.byte() % fields.size();
                for (std::size_t k = 0; k < 4 && k < fields.size(); ++k) {
                    const auto& f = fields[(start + k) % fields.size()];
                    requests.push_back({f.name, f.reference, &props});
                }
                std::optional<std::string> refused;
                for (const auto& r : requests) {
                    if (auto done = edit::set_props_target(each, r.name, r.reference, props); !done) {
                        refused = done.error().message();
                        break;
                    }
                }
                auto run = edit::set_props_in_order(one, requests);
                dovel_fuzz::check(run.has_value() == !refused, "a run of changes refuses where single changes don't");
                if (!run && refused) dovel_fuzz::check(run.error().message() == *refused, "a run refuses differently");
                dovel_fuzz::check(one.modified_objects() == each.modified_objects(),
                                  "a run of changes writes other objects than single changes");
                for (std::uint32_t num : each.modified_objects()) {
                    dovel_fuzz::check(*one.get(num, 0) == *each.get(num, 0),
                                      "a run of changes writes an object differently");
                }
            }
            if (auto r = dovel_forms::author::edit::set_props_target(doc, target.name, target.reference, props)) {
                dovel_fuzz::check(has_field(doc, *r), "a changed field is not found under the name it was given");
            }
        }
        // Every field read again alone: none, or one field with its widgets.
        const auto map = dovel_forms::read::page_pass(doc);
        for (const auto& f : dovel_forms::read::enumerate(doc, map).fields) {
            if (auto alone = dovel_forms::read::field_again(doc, map, f)) {
                dovel_fuzz::check(alone->reference == f.reference && alone->widgets.size() == f.widgets.size(),
                                  "a field read again alone lost its widgets");
            }
        }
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
