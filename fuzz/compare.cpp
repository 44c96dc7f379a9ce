// Word comparison and image comparison from bytes: a flags byte (bit 0
// repeats every word byte 64 times, so middles pass the exact-alignment
// size; bit 1 makes the image buffers one byte short), the threshold, the
// old list's length (two bytes), then word bytes (each picks a text from a
// small table, optionally made unique by its position, a page and a box,
// NaN among the coordinates); then two images (width and height bytes, 0 to
// 63) filled from the remaining bytes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common.h"
#include "compare/compare.h"

namespace {

using dovel_compare::Op;
using dovel_compare::Word;

// Sixteen entries, so the low four bits of a byte pick one without a range check. No text is empty
// or holds a space, which the counting in words_in depends on.
const char* const kTexts[] = {"the", "The", "a", "word", "Word", "__", "_", "caf\xC3\xA9", "fin", "x",
                              "{}", "\xE2\x80\x94", "end.", "1", "lorem", "ipsum"};

std::vector<Word> words_from(dovel_fuzz::Bytes bytes, std::size_t repeat) {
    std::vector<Word> out;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        for (std::size_t r = 0; r < repeat; ++r) {
            Word w;
            w.text = kTexts[b & 15];
            // The suffix is the word's index in its own list, so it never repeats there: byte 2,
            // repeat 64, copy 3 gives 131. Both lists count from zero, so equal bytes at equal
            // positions still match across them.
            if (b & 0x10) w.text += std::to_string(i * repeat + r);
            w.page = static_cast<std::uint32_t>(b >> 5);
            const double x = static_cast<double>((i + r) % 40) * 15, y = 700.0 - static_cast<double>(b >> 4) * 12;
            // The same bits serve several fields. Byte 0xD3 at the start gives "word0" on page 6
            // with y 544, height 3 and a NaN right edge, since both top bits are set.
            w.rect = {x, y, (b & 0x80) && (b & 0x40) ? nan : x + 10, y + static_cast<double>(b & 7)};
            out.push_back(std::move(w));
        }
    }
    return out;
}

// Counts separators plus one, so "a word" gives 2; empty text is a side without words.
std::size_t words_in(const std::string& text) {
    if (text.empty()) return 0;
    std::size_t n = 1;
    for (char c : text) n += c == ' ';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const std::uint8_t threshold = in.byte();
    const std::size_t old_length = in.u16();
    const std::size_t repeat = (flags & 1) ? 64 : 1;
    auto rest = in.rest();
    // At 64 copies each, 2048 bytes already make 131072 words. The images get only what lies past
    // this cap, so a shorter input leaves all four of their sizes zero.
    const std::size_t word_bytes = std::min<std::size_t>(rest.size(), 2048);
    const std::size_t split = std::min(old_length, word_bytes);
    const auto old_words = words_from(rest.first(split), repeat);
    const auto new_words = words_from(rest.subspan(split, word_bytes - split), repeat);

    // The script turns the old hashes into the new ones.
    std::vector<std::uint64_t> a, b;
    for (const auto& w : old_words) a.push_back(dovel_compare::hash(w.text));
    for (const auto& w : new_words) b.push_back(dovel_compare::hash(w.text));
    std::vector<Op> script;
    dovel_compare::diff(a, b, script, 0);
    // i and j are the words consumed on each side. For old {x, y} and new {y}, Delete then Equal
    // ends at 2 and 1.
    std::size_t i = 0, j = 0;
    for (Op op : script) {
        if (op == Op::Equal) {
            // The bounds tests must come first, as they keep both index reads in range.
            if (i >= a.size() || j >= b.size() || a[i] != b[j]) dovel_fuzz::fail("an equal step joins different words");
            ++i;
            ++j;
        } else if (op == Op::Delete) {
            if (++i > a.size()) dovel_fuzz::fail("a deletion past the old words");
        } else if (++j > b.size()) {
            dovel_fuzz::fail("an insertion past the new words");
        }
    }
    // Without this, a script that stops early, even an empty one, would pass.
    if (i != a.size() || j != b.size()) dovel_fuzz::fail("the script does not reach both ends");

    const auto result = dovel_compare::compare(old_words, new_words);
    if (result.old_words != old_words.size() || result.new_words != new_words.size())
        dovel_fuzz::fail("word counts differ from the lists");
    std::size_t changed_old = 0, changed_new = 0;
    for (const auto& c : result.changes) {
        const std::size_t o = words_in(c.old.text), n = words_in(c.new_.text);
        changed_old += o;
        changed_new += n;
        const auto want = o && n ? dovel_compare::ChangeKind::Replaced
                          : o    ? dovel_compare::ChangeKind::Deleted
                                 : dovel_compare::ChangeKind::Inserted;
        if (!o && !n) dovel_fuzz::fail("a change without words");
        if (c.kind != want) dovel_fuzz::fail("a change's kind does not match its sides");
        // Only a side without words may carry an anchor, such as the old side of an insertion.
        if ((o && c.old.anchor) || (n && c.new_.anchor)) dovel_fuzz::fail("a side with words has an anchor");
        if ((o == 0) != c.old.rects.empty() || (n == 0) != c.new_.rects.empty())
            dovel_fuzz::fail("boxes without words or words without boxes");
        if (c.old.rects.size() > o || c.new_.rects.size() > n) dovel_fuzz::fail("more boxes than words");
    }
    // Words outside every change are paired, so both remainders agree: 5 old with 2 changed and 4
    // new with 1 changed both leave 3.
    if (old_words.size() - changed_old != new_words.size() - changed_new)
        dovel_fuzz::fail("unchanged words differ in number between the sides");
    const std::string text = dovel_compare::report(result, "old", "new");
    // Searching backwards from position 0 tests for a prefix only. back() runs only once the
    // prefix matched, so the text is not empty there.
    if (text.rfind("Compare Report\n\nOld file: old\nNew file: new\n\n", 0) != 0 || text.back() != '\n')
        dovel_fuzz::fail("the report's header or last line");

    // Two images from the bytes after the words.
    dovel_fuzz::Input pix(rest.data() + word_bytes, rest.size() - word_bytes);
    const std::uint32_t w1 = pix.byte() % 64, h1 = pix.byte() % 64, w2 = pix.byte() % 64, h2 = pix.byte() % 64;
    const auto fill = pix.rest();
    std::vector<std::uint8_t> first(std::size_t{w1} * h1 * 4), second(std::size_t{w2} * h2 * 4);
    for (std::size_t k = 0; k < first.size(); ++k) first[k] = fill.empty() ? 0 : fill[k % fill.size()];
    // A different stride and offset make images of equal size differ: with ten fill bytes this one
    // reads 3, 0, 7, 4 where the first reads 0, 1, 2, 3.
    for (std::size_t k = 0; k < second.size(); ++k) second[k] = fill.empty() ? 0 : fill[(k * 7 + 3) % fill.size()];
    const bool short_buffers = flags & 2;
    const std::span<const std::uint8_t> s1(first), s2(second);
    // The empty test keeps size() - 1 from wrapping around.
    const dovel_compare::Image i1{short_buffers && !s1.empty() ? s1.first(s1.size() - 1) : s1, w1, h1};
    const dovel_compare::Image i2{s2, w2, h2};
    const auto regions = dovel_compare::visual_regions(i1, i2, threshold);
    if (short_buffers && !s1.empty() && !regions.empty()) dovel_fuzz::fail("regions from a short buffer");
    for (const auto& r : regions) {
        // Regions are left, top, right, bottom with exclusive ends. Only the starts must be
        // multiples of 8, because an edge cell may be cut: in a 20 pixel wide image the last one
        // spans 16 to 20.
        if (r[0] >= r[2] || r[1] >= r[3] || r[2] > w1 || r[3] > h1 || r[0] % 8 || r[1] % 8)
            dovel_fuzz::fail("a region outside the first image or off the cell grid");
    }
    const auto same = dovel_compare::visual_regions(i1, i1, threshold);
    if (!same.empty()) dovel_fuzz::fail("an image differs from itself");
    return 0;
}
