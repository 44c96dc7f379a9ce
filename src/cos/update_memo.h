// The text an incremental update wrote for each changed object, kept for
// the next update written through the same memo, so that objects stored
// unchanged between updates are copied instead of written again.
#pragma once

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/file_id.h"
#include "cos/writer.h"

namespace dovel_cos::writer {

// Text an update memo keeps at most; objects past it are written afresh
// each time.
inline constexpr std::uint64_t kMaxUpdateMemoBytes = 67'108'864;

// Per object number: the generation and the very stored object an update
// wrote there (held, so that its address names it alone) and the text it
// was written as; for a stream, the text before its data (the data and
// the closing words are taken from the object each time). Used only while
// nothing is encrypted on output, when an object's text depends on its
// number, generation and value alone. Each update keeps only what it
// wrote.
class UpdateMemo {
public:
    struct Text {
        std::uint16_t generation = 0;
        document::SharedObject object;
        std::vector<std::uint8_t> text;
    };
    std::unordered_map<std::uint32_t, Text> texts;
    std::uint64_t bytes = 0;
    // Objects the last update copied from the memo.
    std::uint64_t reused = 0;

    void clear() {
        texts.clear();
        bytes = 0;
        reused = 0;
    }
};

// write_incremental, reading and refilling `memo`: the same bytes.
std::expected<Buffer, CosError> write_incremental(const document::Document& doc,
                                                  const WriteOptions& options, UpdateMemo& memo);

}  // namespace dovel_cos::writer
