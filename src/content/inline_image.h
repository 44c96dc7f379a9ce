// Reading an inline image ("BI" dictionary "ID" data "EI") out of content.
// The renderer's tokenizer delimits the data first; when it does not accept
// the image, a computed length, a stored length and finally a scan for an
// "EI" that skips false matches inside the data decide.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "content/ops.h"

namespace dovel_content {

struct InlineImageRead {
    std::optional<InlineImage> image;
    std::size_t end = 0;          // where tokenizing resumes
    std::uint64_t uncertain = 0;  // 0 or 1
};

// Reads the image whose "BI" token lies at `bi`; `after_bi` is just after it.
// Never fails.
InlineImageRead inline_image(ByteView bytes, std::size_t bi, std::size_t after_bi);

// The first acceptable "EI" at or after `from`: (data end, offset after
// "EI"). Without a suffix only an "EI" preceded by whitespace counts; with one
// (">" or "~>") an "EI" right after the suffix counts too.
std::optional<std::pair<std::size_t, std::size_t>> end_of_image(ByteView bytes, std::size_t from,
                                                                std::string_view suffix);

}  // namespace dovel_content
