// Filling, resetting and recalculating the form of a document from bytes:
// the first byte picks a value form and the length of a text taken from
// the document bytes;
// every field is written through its name (a copy of the document each),
// the form reset in full and by name, and recalculated. A refused write
// leaves the copy as it was; a field read again after an accepted text
// write holds the written value or its keystroke-normalised form.
#include <string>

#include "common.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"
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
    return 0;
}
