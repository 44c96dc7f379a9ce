// The search for redacted words from bytes: the first byte says whether the
// collection is complete; the rest split at NUL bytes into collected texts
// and, last, a value that is tested against them.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "redact/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_redact::metadata;
    dovel_fuzz::Input in(data, size);
    const bool complete = in.flag();
    const auto rest = in.rest();
    std::vector<std::string> pieces;
    std::string current;
    for (const std::uint8_t b : rest) {
        if (b == 0) {
            pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(b));
        }
    }
    const std::string value = current;
    Search search(pieces, complete);
    if (const auto* t = search.terms()) {
        dovel_fuzz::check(!t->terms.empty(), "a search of terms has terms");
        dovel_fuzz::check(t->terms.size() <= kMaxTerms, "at most 20,000 terms");
        for (const auto& r : t->runs) dovel_fuzz::check(r.starts.size() == r.squeezed.size() + 1, "one flag per offset");
    }
    const bool mentions = search.mentions(value);
    const bool within = search.within(value);
    dovel_fuzz::check(search.holds(value) == (mentions || within) || search.terms() == nullptr ||
                          search.terms()->allowance == 0,
                      "the value test is mentions or within");
    if (search.is_everything()) dovel_fuzz::check(mentions && within, "Everything matches");
    if (search.is_empty()) dovel_fuzz::check(!mentions && !within, "Empty matches nothing");
    // A collected text with two alphanumerics is its own term.
    if (search.terms() != nullptr) {
        for (const auto& p : pieces) {
            const auto n = normalize(p);
            if (n && significant(*n, 2)) dovel_fuzz::check(search.mentions(p), "a collected text mentions itself");
        }
    }
    if (const auto n = normalize(value)) {
        dovel_fuzz::check(n->size() <= 4 * value.size() + 64, "normalising stays within its limit");
        dovel_fuzz::check(n->empty() || (n->front() != ' ' && n->back() != ' '), "whitespace trimmed");
        dovel_fuzz::check(n->find("  ") == std::string::npos, "whitespace collapsed");
    }
    return 0;
}
