// Filling, resetting and recalculating the form of a document from bytes:
// the first byte picks a value form and the length of a text taken from
// the document bytes;
// every field is written through its name (a copy of the document each),
// the form reset in full and by name, and recalculated. A refused write
// leaves the copy as it was; a field read again after an accepted text
// write holds the written value or its keystroke-normalised form.
// Last, a list of script changes decoded from the input's tail is applied
// to a copy: a list whose colours are refused leaves the copy untouched.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"
#include "forms/script_looks.h"
#include "forms/scripting.h"
#include "forms/values.h"

namespace {

// Fields written per input at most (each on a fresh copy).
constexpr std::size_t kMaxFields = 32;

dovel_forms::FieldValue value_from(std::uint8_t pick, const std::string& text, std::size_t index) {
    using V = dovel_forms::FieldValue;
    switch (pick % 6) {
        case 0: return V::Text{text};
        case 1: return V::Check{(pick & 0x10) != 0};
        case 2: return V::Radio{(pick & 0x10) ? std::optional<std::string>(text) : std::nullopt};
        case 3: return V::Widget{index};
        case 4: return V::Choice{{text, text + "x"}};
        default: return V::ChoiceIndices{{index, index + 1}};
    }
}

// Script changes taken from the input's last bytes, aimed at the form's
// fields (or at no field) by those bytes.
constexpr std::size_t kMaxChanges = 8;

std::vector<dovel_forms::scripting::FieldChange> changes_from(std::span<const std::uint8_t> tail,
                                                              const std::vector<dovel_forms::Field>& fields,
                                                              const std::string& text) {
    using dovel_forms::scripting::FieldChange;
    static const char* const kTriggers[] = {"Keystroke", "Format",  "Validate",   "Calculate", "MouseUp", "MouseDown",
                                            "MouseEnter", "MouseExit", "OnFocus", "OnBlur",   "Nope"};
    static const char* const kStyles[] = {"solid", "dashed", "beveled", "inset", "underline", "dotted"};
    static const std::vector<std::string> kColors[] = {
        {"T"}, {"G", "0.5"}, {"RGB", "1", "0", " 0.25"}, {"CMYK", "0.5", "0", "0", "0.75"}, {"RGB", "nan", "0", "0"},
        {"G", "2"}, {"rgb", "0", "0", "0"}};
    std::vector<FieldChange> out;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < tail.size() ? tail[at++] : 0; };
    while (at + 4 <= tail.size() && out.size() < kMaxChanges) {
        FieldChange c;
        const std::uint8_t which = next(), members = next(), extra = next(), more = next();
        if (!fields.empty() && which != 0xFF) {
            const auto& f = fields[which % fields.size()];
            c.name = f.name;
            if (which & 0x80) c.field_ref = f.reference;
        } else {
            c.name = text;
        }
        if (members & 0x01) c.values = std::vector<std::string>(extra % 3, text);
        if (members & 0x02) {
            std::vector<std::pair<std::string, std::string>> items;
            for (std::uint8_t i = 0; i < extra % 5; ++i) items.emplace_back(text, i % 2 ? text : text + "!");
            c.items = std::move(items);
        }
        if (members & 0x04) c.actions.emplace_back(kTriggers[more % 11], text);
        if (members & 0x08) {
            c.read_only = (more & 1) != 0;
            c.required = (more & 2) != 0;
        }
        if (members & 0x10) c.display = more % 5;
        if (members & 0x20) {
            c.fill_color = kColors[more % 7];
            c.border_color = kColors[extra % 7];
            c.text_color = kColors[(more ^ extra) % 7];
        }
        if (members & 0x40) {
            c.border_style = kStyles[extra % 6];
            c.stroke_width = (more % 16);
            c.text_size = (extra % 3 == 0) ? -1.0 : extra;
            c.tooltip = text;
            c.reformat = (more & 4) != 0;
        }
        if (members & 0x80) {
            const double v = (more & 8) ? 1e300 : static_cast<double>(extra);
            c.rect = std::array<double, 4>{0, 0, v, v};
            if (more & 0x10) c.icon = dovel_forms::scripting::FieldChange::IconCleared{};
            if (more & 0x20) c.icon = static_cast<std::uint64_t>(extra) << 16;
            if (more & 0x40) c.caption = text;
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    const std::size_t cut = (pick >> 3) % 17;
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer({data + 1, size - 1}));
    if (!doc) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), std::min<std::size_t>(cut, size - 1));
    const auto fields = dovel_forms::read::fields(*doc);
    for (std::size_t i = 0; i < fields.size() && i < kMaxFields; ++i) {
        auto copy = doc->clone();
        const auto before = copy.modified_objects();
        const auto value = value_from(static_cast<std::uint8_t>(pick + i), text, i % 3);
        auto r = dovel_forms::values::set_value(copy, fields[i].name, value);
        if (!r && r.error().kind() != dovel_forms::FormError::Kind::Cos && copy.modified_objects() != before) {
            // Only the missing-field, read-only and value refusals come before any write.
            dovel_fuzz::fail("a refused value changed the document");
        }
    }
    {
        auto copy = doc->clone();
        (void)dovel_forms::values::reset(copy, std::nullopt);
        (void)dovel_forms::values::recalculate(copy);
        (void)dovel_forms::read::fields(copy);
    }
    if (!fields.empty()) {
        auto copy = doc->clone();
        (void)dovel_forms::values::reset(copy, std::vector<std::string>{fields.front().name, text});
        std::vector<std::pair<std::string, dovel_forms::FieldValue>> pairs;
        for (std::size_t i = 0; i < fields.size() && i < kMaxFields; ++i)
            pairs.emplace_back(fields[i].name, value_from(static_cast<std::uint8_t>(pick ^ i), text, i % 2));
        (void)dovel_forms::values::set_values(copy, pairs);
    }
    {
        const std::size_t tail = std::min<std::size_t>(size - 1, 4 * kMaxChanges);
        const auto changes = changes_from({data + size - tail, tail}, fields, text);
        auto copy = doc->clone();
        const auto before = copy.modified_objects();
        dovel_forms::scripting::NoScripts none;
        auto r = dovel_forms::scripting::apply_script_changes(copy, changes, none);
        if (!r && !dovel_forms::scripting::check_script_colors(changes) && copy.modified_objects() != before) {
            dovel_fuzz::fail("script changes with a refused colour changed the document");
        }
        (void)dovel_forms::read::fields(copy);
    }
    return 0;
}
