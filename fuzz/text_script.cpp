// Superscript and subscript toggling over arbitrary text: a selection and
// the form from the first bytes, then the text.
//
// Input: flags byte (bit 0: subscript; bit 1: a selection), the selection's
// start and end (two bytes each), then the text.
#include <string>
#include <string_view>

#include "common.h"
#include "engine/text_script.h"

namespace {

namespace ts = dovel_engine::text_script;

bool boundary(std::string_view s, std::size_t at) {
    return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const bool subscript = flags & 1;
    const std::size_t start = in.u16(), end = in.u16();
    const auto rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    const std::optional<ts::Selection> selection =
        flags & 2 ? std::optional<ts::Selection>(ts::Selection{start, end}) : std::nullopt;
    const bool was_in = ts::is_in(text, selection, subscript);
    const auto got = ts::toggle(text, selection, subscript);
    if (!got) return 0;
    const auto [from, to] = got->selection;
    dovel_fuzz::check(from <= to && to <= got->text.size(), "the new selection lies outside the new text");
    dovel_fuzz::check(boundary(got->text, from) && boundary(got->text, to), "the new selection splits a character");
    dovel_fuzz::check(got->text.substr(0, from) == text.substr(0, from), "the text before the selection changed");
    const std::size_t tail = got->text.size() - to;
    dovel_fuzz::check(tail <= text.size() && got->text.substr(to) == text.substr(text.size() - tail),
                      "the text after the selection changed");
    // The changed part reads in the form exactly when it was raised.
    dovel_fuzz::check(ts::is_in(got->text, got->selection, subscript) == !was_in,
                      "the changed part reads in the form it was taken out of, or not in the one it was put in");
    return 0;
}
