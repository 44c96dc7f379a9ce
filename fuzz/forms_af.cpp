// AF value texts as the form layer reads them without a script engine. The
// first byte picks a setting (decimals, separator style, mask or range); the
// second a split point: the text before it is a mask or name, the rest the
// value. Numbers read are finite; masked texts keep the mask's shape; name
// texts turn back into the same bytes; outputs stay bounded by their input.
#include <cmath>
#include <string>
#include <string_view>

#include "common.h"
#include "forms/af/number.h"
#include "forms/af/script.h"
#include "forms/field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_forms;
    using namespace dovel_forms::af;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t decimals = in.byte();
    const std::uint8_t style = in.byte();
    const std::size_t split = in.u16();
    const auto rest = in.rest();
    const std::string_view all(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::string_view head = all.substr(0, split < all.size() ? split : all.size());
    const std::string_view value = all.substr(head.size());

    if (const auto n = format::make_number(value)) {
        dovel_fuzz::check(std::isfinite(*n), "numbers read are finite");
        const std::string shown = format::number_text(*n, decimals, style);
        dovel_fuzz::check(shown.size() <= 4 * 330 + 256, "number text bounded");
        const std::string plain = format::plain_number_text(*n);
        dovel_fuzz::check(format::make_number(plain) == *n,
                          "a plain number text reads back as the same number");
        Validate range = Validate::Range{format::make_number(head), *n};
        (void)format::validate(range, value);
    }
    if (const auto masked = format::apply_mask(head, value)) {
        dovel_fuzz::check(masked->size() <= head.size() * 4, "masked text within four bytes a mask character");
    }
    (void)format::apply_mask(format::special_mask(style), value);
    const std::string text = name_text(all);
    dovel_fuzz::check(name_bytes(text) == all, "name bytes survive text and back");
    dovel_fuzz::check(quote(all).size() <= all.size() * 10 + 2, "quoted form bounded");
    dovel_fuzz::check(script::js_str(all).size() <= all.size() * 12 + 2, "literal bounded");
    (void)script::hex4(head);
    return 0;
}
