// The layout of a large text holds the document it builds and one page of
// lines, never a copy of the text or its whole line list; its save adds less
// than the new file to that.
#include <gtest/gtest.h>

#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "create/text.h"
#include "testing/generated_files.h"

namespace dovel_create {
namespace {

// The undecoded bytes of every stream of the document.
std::uint64_t stream_bytes(const dovel_cos::document::Document& doc) {
    std::uint64_t sum = 0;
    for (const std::uint32_t n : doc.object_numbers())
        if (const auto* s = doc.get(n, 0)->as_stream()) sum += s->data.size();
    return sum;
}

TEST(TextLayoutMemory, LargeTextHoldsOnlyTheDocumentAndOnePage) {
    constexpr std::size_t kText = 64u << 20;
    static const char* const kWords[] = {"alpha", "bravo",  "charlie", "delta", "echo",   "foxtrot", "golf",
                                         "hotel", "india",  "juliett", "kilo",  "lima",   "mike",    "november",
                                         "oscar", "papa",   "quebec",  "romeo", "sierra", "tango",   "uniform"};
    std::string text;
    text.reserve(kText);
    std::uint32_t seed = 12345;
    std::size_t column = 0;
    while (text.size() < kText) {
        seed = seed * 1103515245u + 12345u;
        const std::string word = kWords[(seed >> 16) % std::size(kWords)];
        text += word;
        column += word.size() + 1;
        if (column > 90) {
            text += '\n';
            column = 0;
        } else {
            text += ' ';
        }
    }
    dovel_testing::reset_peak_resident();
    const double before_mib = dovel_testing::status_mib("VmRSS:");
    if (dovel_testing::status_mib("VmHWM:") > before_mib + 16) GTEST_SKIP() << "the peak resident memory can't be reset here";
    const auto before = static_cast<std::uint64_t>(before_mib * 1048576);
    auto doc = from_text("Large", text, 612, 792, 11);
    const auto peak = static_cast<std::uint64_t>(dovel_testing::status_mib("VmHWM:") * 1048576);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const std::uint64_t held = stream_bytes(*doc);
    const std::uint64_t pages = doc->object_numbers().size() / 2;
    // The document's streams, its page objects (well under 1 KiB each) and
    // a few pages of working room; a copy of the text alone is 64 MiB.
    const std::uint64_t allowed = held + pages * 1024 + (8u << 20);
    // Pages given back while the layout runs can leave the reported peak a
    // little below the resident size read before it.
    const std::uint64_t grown = peak > before ? peak - before : 0;
    EXPECT_LE(grown, allowed) << "streams " << held << ", pages " << pages << ", peak growth " << grown;
    // Holding the text again, or its line list, would not fit.
    EXPECT_LT(allowed, kText * 3 / 4);
    RecordProperty("peak_growth", std::to_string(grown));

    // Saved as a new document is (handed over): the save lets each object go
    // once it is written, and the new file takes the memory they held, so
    // the save adds less than the file's size to what the layout holds.
    dovel_testing::reset_peak_resident();
    const auto laid = static_cast<std::uint64_t>(dovel_testing::status_mib("VmRSS:") * 1048576);
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    const auto saved = dovel_cos::writer::write_full(std::move(*doc), options);
    const auto save_peak = static_cast<std::uint64_t>(dovel_testing::status_mib("VmHWM:") * 1048576);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    // The save gives pages back, and the peak the system reports can then
    // read a little below the resident size read before it.
    const std::uint64_t growth = save_peak > laid ? save_peak - laid : 0;
    EXPECT_LT(growth, saved->size()) << "file " << saved->size() << ", save's peak growth " << growth;
    RecordProperty("save_peak_growth", std::to_string(growth));
}

}  // namespace
}  // namespace dovel_create
