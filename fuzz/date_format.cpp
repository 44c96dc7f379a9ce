// Date patterns through the checker and the formatter: the input's first
// bytes choose a language and a day (years far outside 0 to 9999, months
// and days outside their ranges), the rest is the pattern. A pattern the
// checker accepts is its own trimmed form and checks again to itself; the
// formatter writes every pattern, accepted or not, in every language, and
// the unwritable characters of its text are characters of that text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dates = dovel_engine::dates;
    if (size < 6) return 0;
    const std::size_t language = data[0] % dates::kDateLanguageCount;
    std::int16_t year = 0;
    std::memcpy(&year, data + 1, 2);
    dates::Day day{static_cast<std::int64_t>(year) * (data[5] & 0x80 ? 7 : 1), data[3] % 16u, data[4] % 40u};
    const std::string_view pattern(reinterpret_cast<const char*>(data + 6), size - 6);
    auto checked = dates::check_date_format(pattern);
    if (checked) {
        auto again = dates::check_date_format(*checked);
        if (!again || *again != *checked) __builtin_trap();
    }
    (void)dates::runs(pattern);
    const std::string text = dates::format_day(checked ? std::string_view(*checked) : pattern, day,
                                               dates::DATE_LANGUAGES[language]);
    const std::string bad = dates::unwritable(text);
    if (bad.size() > text.size()) __builtin_trap();
    (void)dates::date_language(pattern);
    (void)dates::quoted_debug(pattern);
    return 0;
}
