// OCR user dictionaries from bytes: the text read into its words, and an
// update whose additions and removals are lines of the input's tail.
//
// Input: a split byte pair (where the tail begins, in 1/65536ths of the
// input), then the dictionary text and the tail; the tail's lines alternate
// between words to add and words to remove.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "engine/ocr/dictionary.h"

#define DICT_CHECK(x) dovel_fuzz::check((x), #x)

namespace d = dovel_engine::ocr::dictionary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::size_t split = in.u16();
    const auto rest = in.rest();
    const std::string all(rest.begin(), rest.end());
    const std::size_t at = all.size() * split / 65536;
    const std::string_view text = std::string_view(all).substr(0, at), tail = std::string_view(all).substr(at);

    auto read = d::words(text);
    if (read) {
        DICT_CHECK(read->size() <= d::kMaxWords);
        for (const auto& w : *read) {
            DICT_CHECK(!w.empty() && w.size() <= d::kMaxWordBytes);
            auto again = d::word(w);
            DICT_CHECK(again && *again == w);
        }
    } else {
        DICT_CHECK(!read.error().empty());
    }

    std::vector<std::string> add, remove;
    std::size_t line = 0;
    for (std::size_t start = 0; start <= tail.size(); ++line) {
        const std::size_t nl = tail.find('\n', start);
        const std::string_view piece = tail.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        (line % 2 ? remove : add).push_back(std::string(piece));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    auto updated = d::update(text, add, remove);
    if (!updated) {
        DICT_CHECK(!updated.error().empty());
        return 0;
    }
    DICT_CHECK(read.has_value());
    DICT_CHECK(updated->size() <= d::kMaxTextBytes);
    DICT_CHECK(updated->empty() || updated->back() == '\n');
    auto back = d::words(*updated);
    DICT_CHECK(back.has_value());
    std::string written;
    for (const auto& w : *back) written += w + "\n";
    DICT_CHECK(written == *updated);
    for (const auto& r : remove) {
        auto w = d::word(r);
        DICT_CHECK(w.has_value());
    }
    return 0;
}
