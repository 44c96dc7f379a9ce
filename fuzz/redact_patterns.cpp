// The sensitive-data finders from bytes. The first byte picks the use: the
// rest read as UTF-8 text (ill-formed parts as U+FFFD) searched with every
// built-in pattern and cleaned as a word list; or the rest split at the
// first NUL into an expression and a text, the expression compiled with a
// validator the second byte picks and run over the text and over a fixed
// page.
#include <algorithm>
#include <string>

#include "common.h"
#include "redact/patterns.h"
#include "redact/user_regex.h"

namespace {

using namespace dovel_redact;

constexpr std::u32string_view kPage =
    U"Call (555) 123-4567 or +49 30 1234567, write to jane.doe@example.com; card 4111 1111 1111 1111, "
    U"SSN 123-45-6789, IBAN DE89 3704 0044 0532 0130 00, on 5 March 2020 and 2020-03-05. Straße, 日本語.";

void check_ranges(const std::vector<patterns::Range>& ranges, std::size_t size) {
    std::size_t last = 0;
    for (const auto& r : ranges) {
        dovel_fuzz::check(r.start < r.end, "a match is not empty");
        dovel_fuzz::check(r.end <= size, "a match lies in the text");
        dovel_fuzz::check(r.start >= last, "matches in order, apart");
        last = r.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::u32string text = dovel_redact::patterns::chars(rest);
        for (patterns::Pattern::Value v : patterns::kPatterns) check_ranges(patterns::find(v, text), text.size());
        const auto words = patterns::word_list(text);
        dovel_fuzz::check(words.size() <= patterns::kMaxWords, "at most 1,000 words");
        for (const auto& w : words) dovel_fuzz::check(!w.empty() && w.size() <= patterns::kMaxWordLength, "word sizes");
        return 0;
    }
    const std::size_t nul = rest.find('\0');
    const std::string_view expression = rest.substr(0, nul);
    const std::u32string text = dovel_redact::patterns::chars(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));
    std::optional<user_regex::Validator> validator;
    if (size > 1 && data[0] & 2) validator = user_regex::Validator(static_cast<user_regex::Validator::Value>((data[0] >> 2) % 3));
    auto re = user_regex::UserRegex::compile(expression, validator);
    if (!re) {
        dovel_fuzz::check(!re.error().message().empty(), "a refusal has a text");
        return 0;
    }
    for (std::u32string_view t : {std::u32string_view(text), kPage}) {
        auto found = re->find(t);
        if (!found) {
            dovel_fuzz::check(std::holds_alternative<user_regex::RegexError::TooManyMatches>(found.error().value()),
                              "a page is refused only for too many matches");
            continue;
        }
        dovel_fuzz::check(found->size() <= user_regex::kMaxMatchesPerPage, "at most 10,000 matches");
        check_ranges(*found, t.size());
    }
    return 0;
}
