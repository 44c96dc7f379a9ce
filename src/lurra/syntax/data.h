// A document's file bytes, with the positions of the proper "endstream"
// keywords found once per byte buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::data {

using byte_reader::Bytes;
using PdfData = std::shared_ptr<const std::vector<std::uint8_t>>;

// Every "endstream" of one buffer that is not followed by a regular byte,
// found on first use.
class EndstreamIndex {
public:
    // The first position p >= from with p + 9 <= end (offsets in the
    // buffer); an occurrence ending exactly at `end` counts as well.
    std::optional<std::size_t> first_at_or_after(Bytes buffer, std::size_t from,
                                                 std::size_t end) const;

private:
    mutable std::once_flag once_;
    mutable std::vector<std::size_t> positions_;
};

struct Data {
    PdfData bytes;
    EndstreamIndex endstreams;

    Bytes view() const { return bytes ? Bytes(*bytes) : Bytes(); }
};

}  // namespace lurra_syntax::data
