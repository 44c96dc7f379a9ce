/*
 * Rebuilds a bare CFF program around a chosen glyph list: it parses the source table, works out
 * where every output part will stand, then writes the parts in that order. Source items are mostly
 * held as views into the input span, so the input must stay alive until the result is returned.
 * Offsets are written as five-byte integers, which lets the size of the Top DICT be known before
 * the offsets in it are. The parsers return nullopt on bad input, and `reorder` turns that into
 * the shared damage error. The glyph programs themselves are copied byte for byte and never
 * interpreted.
 */
#include "fonts/cff_order.h"

#include <optional>

namespace dovel_fonts::cff {

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

const FontError kDamaged("the font program's CFF table is damaged");

// An INDEX: its items' ranges in the table, and where it ends.
struct Index {
    // Positions count from the start of the span given to `read_index`, not from the INDEX itself.
    std::vector<std::pair<std::size_t, std::size_t>> items;  // [begin, end)
    std::size_t end = 0;
};

// Reads `size` bytes as a big-endian number. `read_index` passes sizes 1 to 4, so the value fits
// 32 bits.
std::optional<std::uint32_t> read_offset(View t, std::size_t at, std::size_t size) {
    if (at + size > t.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = v << 8 | t[at + i];
    return v;
}

// On success every item lies inside `t` and begins where the one before it ended, so callers take
// subspans of the items without checking them again. Items may have zero length.
std::optional<Index> read_index(View t, std::size_t at) {
    if (at + 2 > t.size()) return std::nullopt;
    const std::size_t count = std::size_t{t[at]} << 8 | t[at + 1];
    Index out;
    // An empty INDEX is its two count bytes alone, with no offset size and no offsets.
    if (count == 0) {
        out.end = at + 2;
        return out;
    }
    if (at + 3 > t.size()) return std::nullopt;
    const std::size_t off_size = t[at + 2];
    if (off_size < 1 || off_size > 4) return std::nullopt;
    const std::size_t offsets = at + 3;
    // There is one more offset than items, the last marking the end of the data. With `at` 10, two
    // items and one-byte offsets, the offsets stand at 13 to 15 and `data` is 15, so offset 1
    // means byte 16, the first after them.
    const std::size_t data = offsets + (count + 1) * off_size - 1;  // offsets count from 1
    std::optional<std::uint32_t> prev = read_offset(t, offsets, off_size);
    if (!prev || *prev != 1) return std::nullopt;
    out.items.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        auto next = read_offset(t, offsets + i * off_size, off_size);
        // Offsets that run backwards or past the table are refused here, which is what makes the
        // ranges usable unchecked.
        if (!next || *next < *prev || data + *next > t.size()) return std::nullopt;
        out.items.emplace_back(data + *prev, data + *next);
        prev = next;
    }
    out.end = data + *prev;
    return out;
}

// One DICT entry: the operator (escaped ones as 1200 + second byte) and the
// bytes of its operands, with the integer values where they are integers.
struct Entry {
    int op;
    View operands;
    std::vector<std::int64_t> ints;
};

// Operands come before their operator, so bytes and integers gather until an operator byte closes
// the entry. The `operands` views point into `d`, and re-emitting those bytes keeps numbers, reals
// included, exactly as the source wrote them. Operands with no operator after them are dropped.
std::optional<std::vector<Entry>> read_dict(View d) {
    std::vector<Entry> out;
    std::size_t i = 0, start = 0;
    std::vector<std::int64_t> ints;
    while (i < d.size()) {
        const std::uint8_t b = d[i];
        if (b <= 21) {
            int op = b;
            std::size_t next = i + 1;
            if (b == 12) {
                if (i + 1 >= d.size()) return std::nullopt;
                // Adding 1200 keeps two-byte operators apart from the one-byte ones: bytes 12 30
                // become 1230, while a plain 30 starts a real number.
                op = 1200 + d[i + 1];
                next = i + 2;
            }
            out.push_back({op, d.subspan(start, i - start), std::move(ints)});
            // A moved-from vector has no guaranteed content, so it is emptied before the next
            // entry collects into it.
            ints.clear();
            i = start = next;
        } else if (b == 28) {
            if (i + 3 > d.size()) return std::nullopt;
            // The cast to 16 bits restores the sign: bytes FF FE give -2.
            ints.push_back(static_cast<std::int16_t>(d[i + 1] << 8 | d[i + 2]));
            i += 3;
        } else if (b == 29) {
            if (i + 5 > d.size()) return std::nullopt;
            ints.push_back(static_cast<std::int32_t>(std::uint32_t(d[i + 1]) << 24 | std::uint32_t(d[i + 2]) << 16 |
                                                     std::uint32_t(d[i + 3]) << 8 | d[i + 4]));
            i += 5;
        } else if (b == 30) {
            // A real is packed two digits to a byte and ends at the first byte with an F in either
            // half.
            ++i;
            while (i < d.size() && (d[i] & 0x0F) != 0x0F && (d[i] >> 4) != 0x0F) ++i;
            if (i >= d.size()) return std::nullopt;
            ++i;
            // The zero holds the operand's place, so `ints.size()` still equals the number of
            // operands when callers check it.
            ints.push_back(0);  // a real: not used as an offset
        } else if (b >= 32 && b <= 246) {
            // Gives -107 to 107 from a single byte.
            ints.push_back(b - 139);
            ++i;
        } else if (b >= 247 && b <= 250) {
            if (i + 2 > d.size()) return std::nullopt;
            // Gives 108 to 1131: byte 247 followed by 0 is 108, byte 250 followed by 255 is 1131.
            ints.push_back((b - 247) * 256 + d[i + 1] + 108);
            i += 2;
        } else if (b >= 251 && b <= 254) {
            if (i + 2 > d.size()) return std::nullopt;
            // The mirror of the branch above, giving -108 to -1131.
            ints.push_back(-(b - 251) * 256 - d[i + 1] - 108);
            i += 2;
        } else {
            // Bytes 22 to 27, 31 and 255 start no operand or operator accepted here.
            return std::nullopt;
        }
    }
    return out;
}

// Returns the first entry with the operator, or null. The pointer goes into `dict`, so it holds
// only while that vector is alive and unchanged.
const Entry* find(const std::vector<Entry>& dict, int op) {
    for (const Entry& e : dict)
        if (e.op == op) return &e;
    return nullptr;
}

// Always takes five bytes, however small the value: 300 becomes 1D 00 00 01 2C. The layout sums in
// `reorder` and `private_block` count on this width. The value must fit a signed 32-bit integer.
void put_int5(Bytes& out, std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    out.push_back(29);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
}

// Undoes the 1200 numbering of `read_dict`, so an escaped operator takes two bytes and the others
// one.
void put_op(Bytes& out, int op) {
    if (op >= 1200) {
        out.push_back(12);
        out.push_back(static_cast<std::uint8_t>(op - 1200));
    } else {
        out.push_back(static_cast<std::uint8_t>(op));
    }
}

// Offsets are always four bytes wide, so n items cost 2 + 1 + 4 * (n + 1) bytes plus their data,
// and `reorder` uses that sum before writing. Only the low 16 bits of the count are stored, so the
// caller must keep the number of items within 65535.
void put_index(Bytes& out, const std::vector<View>& items) {
    out.push_back(static_cast<std::uint8_t>(items.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(items.size()));
    if (items.empty()) return;
    out.push_back(4);
    std::uint32_t offset = 1;
    auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    put32(offset);
    // Items of 3 and 5 bytes give the offsets 1, 4, 9.
    for (View item : items) put32(offset += static_cast<std::uint32_t>(item.size()));
    for (View item : items) out.insert(out.end(), item.begin(), item.end());
}

// The SID of each glyph from a custom charset (formats 0, 1, 2); glyph 0 is
// .notdef. A predefined charset (offset 0 to 2) gives SID = glyph for ISOAdobe
// and 0 otherwise.
std::vector<std::uint16_t> charset_sids(View t, std::int64_t offset, std::size_t glyphs) {
    std::vector<std::uint16_t> sids(glyphs, 0);
    if (offset == 0) {
        // ISOAdobe ends at SID 228, and later glyphs keep 0.
        for (std::size_t g = 0; g < glyphs && g <= 228; ++g) sids[g] = static_cast<std::uint16_t>(g);
        return sids;
    }
    if (offset < 3 || static_cast<std::size_t>(offset) >= t.size()) return sids;
    std::size_t at = static_cast<std::size_t>(offset);
    const std::uint8_t format = t[at++];
    // The charset does not store glyph 0, so its first entry belongs to glyph 1.
    std::size_t g = 1;
    auto u16 = [&](std::size_t p) { return static_cast<std::uint16_t>(t[p] << 8 | t[p + 1]); };
    while (g < glyphs) {
        if (format == 0) {
            // A charset cut short ends the loop without an error, and the glyphs not reached keep
            // SID 0.
            if (at + 2 > t.size()) break;
            sids[g++] = u16(at);
            at += 2;
        } else if (format == 1 || format == 2) {
            const std::size_t step = format == 1 ? 3 : 4;
            if (at + step > t.size()) break;
            const std::uint16_t first = u16(at);
            const std::size_t left = format == 1 ? t[at + 2] : u16(at + 2);
            // `left` counts the glyphs after the first, hence the inclusive bound: first 100 with
            // 2 left names 100, 101 and 102.
            for (std::size_t k = 0; k <= left && g < glyphs; ++k) sids[g++] = static_cast<std::uint16_t>(first + k);
            at += step;
        } else {
            break;
        }
    }
    return sids;
}

// A Private DICT rewritten to stand anywhere: its Subrs entry (if any) at a
// fixed width pointing just past the dictionary, the subroutines after it.
struct PrivateBlock {
    // The source entries in their order, with the Subrs entry moved to the end.
    Bytes dict;
    View subrs;  // the local Subr INDEX, whole (empty: none)
};

// The Private operands are a size and then an offset from the start of the table. Fails if either
// is out of range, if the dictionary does not parse, or if it names a Subrs INDEX that cannot be
// read.
std::optional<PrivateBlock> private_block(View t, const Entry& entry) {
    if (entry.ints.size() != 2) return std::nullopt;
    const std::int64_t size = entry.ints[0], offset = entry.ints[1];
    // The size is compared with what remains after the offset, so no sum is formed that could
    // overflow.
    if (size < 0 || offset < 0 || static_cast<std::size_t>(offset) > t.size() ||
        static_cast<std::size_t>(size) > t.size() - static_cast<std::size_t>(offset))
        return std::nullopt;
    auto dict = read_dict(t.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)));
    if (!dict) return std::nullopt;
    PrivateBlock out;
    const Entry* subrs_at = nullptr;
    for (const Entry& e : *dict) {
        // The old Subrs offset would be wrong once the block moves, so the entry is held back and
        // written anew below.
        if (e.op == 19) {
            subrs_at = &e;
            continue;
        }
        out.dict.insert(out.dict.end(), e.operands.begin(), e.operands.end());
        put_op(out.dict, e.op);
    }
    if (subrs_at) {
        if (subrs_at->ints.size() != 1 || subrs_at->ints[0] < 0) return std::nullopt;
        // Subrs is counted from the start of the Private DICT, not from the start of the table.
        const std::size_t begin = static_cast<std::size_t>(offset + subrs_at->ints[0]);
        auto subrs = read_index(t, begin);
        if (!subrs) return std::nullopt;
        out.subrs = t.subspan(begin, subrs->end - begin);
        // The 6 is the entry about to be added, a five-byte integer and its operator. With 40
        // bytes so far it stores 46, the finished dictionary's size, so the subroutines must be
        // written directly after it.
        put_int5(out.dict, static_cast<std::int64_t>(out.dict.size()) + 6);
        put_op(out.dict, 19);
    }
    return out;
}

// The Font DICT index of each glyph from an FDSelect (formats 0 and 3).
std::optional<std::vector<std::uint8_t>> fd_select(View t, std::int64_t offset, std::size_t glyphs) {
    // Offset 0 would point at the table's header, so it is refused like one past the end.
    if (offset <= 0 || static_cast<std::size_t>(offset) >= t.size()) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(offset);
    std::vector<std::uint8_t> fds(glyphs, 0);
    if (t[at] == 0) {
        if (at + 1 + glyphs > t.size()) return std::nullopt;
        for (std::size_t g = 0; g < glyphs; ++g) fds[g] = t[at + 1 + g];
        return fds;
    }
    if (t[at] != 3 || at + 3 > t.size()) return std::nullopt;
    const std::size_t ranges = std::size_t{t[at + 1]} << 8 | t[at + 2];
    // Three bytes for each range, then the two-byte sentinel that closes the last one. The check
    // also covers the read of `t[p + 4]` in the loop.
    if (at + 3 + 3 * ranges + 2 > t.size()) return std::nullopt;
    for (std::size_t r = 0; r < ranges; ++r) {
        const std::size_t p = at + 3 + 3 * r;
        const std::size_t first = std::size_t{t[p]} << 8 | t[p + 1];
        const std::size_t next = std::size_t{t[p + 3]} << 8 | t[p + 4];  // the next range's first, or the sentinel
        // A range from 0 to a next first of 5 covers glyphs 0 to 4. Glyphs that no range covers
        // stay with Font DICT 0.
        for (std::size_t g = first; g < next && g < glyphs; ++g) fds[g] = t[p + 2];
    }
    return fds;
}

}  // namespace

// Source glyphs may be repeated or left out of `order`, and an empty `order` gives a program
// holding just .notdef. A glyph number outside the source and an oversized result have their own
// messages; structural failures return `kDamaged`.
std::expected<Bytes, FontError> reorder(View t, std::span<const std::uint32_t> order) {
    if (t.size() < 4 || t[0] != 1) return std::unexpected(kDamaged);
    const std::size_t header = t[2];
    auto names = read_index(t, header);
    // Name, Top DICT, String and Global Subr INDEXes follow one another, each found from the end
    // of the one before. A failure passes down the chain, so testing `globals` covers all four.
    auto tops = names ? read_index(t, names->end) : std::nullopt;
    auto strings = tops ? read_index(t, tops->end) : std::nullopt;
    auto globals = strings ? read_index(t, strings->end) : std::nullopt;
    if (!globals || tops->items.size() != 1) return std::unexpected(kDamaged);
    auto top = read_dict(t.subspan(tops->items[0].first, tops->items[0].second - tops->items[0].first));
    if (!top) return std::unexpected(kDamaged);
    // Operator 1230 is ROS, which only CID-keyed programs carry. It decides between one Private
    // DICT and a Font DICT array in all that follows.
    const bool cid_keyed = find(*top, 1230) != nullptr;
    const Entry* charstrings_at = find(*top, 17);
    if (!charstrings_at || charstrings_at->ints.size() != 1) return std::unexpected(kDamaged);
    auto charstrings = read_index(t, static_cast<std::size_t>(std::max<std::int64_t>(0, charstrings_at->ints[0])));
    if (!charstrings || charstrings->items.empty()) return std::unexpected(kDamaged);
    const std::size_t glyphs = charstrings->items.size();

    // The Private DICTs: the Top DICT's one, or one per Font DICT of a CID-keyed program.
    std::vector<PrivateBlock> blocks;
    std::vector<Bytes> font_dicts;  // CID-keyed: each Font DICT without its Private entry
    std::vector<std::uint8_t> fds(glyphs, 0);
    if (!cid_keyed) {
        const Entry* private_at = find(*top, 18);
        auto block = private_at ? private_block(t, *private_at) : std::nullopt;
        if (!block) return std::unexpected(kDamaged);
        blocks.push_back(std::move(*block));
    } else {
        const Entry* array_at = find(*top, 1236);
        const Entry* select_at = find(*top, 1237);
        if (!array_at || array_at->ints.size() != 1 || !select_at || select_at->ints.size() != 1)
            return std::unexpected(kDamaged);
        auto array = read_index(t, static_cast<std::size_t>(std::max<std::int64_t>(0, array_at->ints[0])));
        auto selected = fd_select(t, select_at->ints[0], glyphs);
        // FDSelect stores one byte for each glyph, so it cannot address more than 256 Font DICTs.
        if (!array || array->items.empty() || array->items.size() > 256 || !selected) return std::unexpected(kDamaged);
        fds = std::move(*selected);
        for (const auto& [b, e] : array->items) {
            auto dict = read_dict(t.subspan(b, e - b));
            const Entry* private_at = dict ? find(*dict, 18) : nullptr;
            auto block = private_at ? private_block(t, *private_at) : std::nullopt;
            if (!block) return std::unexpected(kDamaged);
            Bytes font_dict;
            for (const Entry& entry : *dict) {
                // The Private entry holds a size and an offset that will change, so it is left out
                // now and added once the new offsets are known.
                if (entry.op == 18) continue;
                font_dict.insert(font_dict.end(), entry.operands.begin(), entry.operands.end());
                put_op(font_dict, entry.op);
            }
            font_dicts.push_back(std::move(font_dict));
            blocks.push_back(std::move(*block));
        }
        // All source glyphs are checked, chosen or not, so the numbers copied into the new
        // FDSelect always name an existing Font DICT.
        for (std::uint8_t fd : fds)
            if (fd >= blocks.size()) return std::unexpected(kDamaged);
    }

    std::vector<View> new_charstrings;
    std::size_t total = 0;
    auto charstring = [&](std::size_t g) {
        const auto [b, e] = charstrings->items[g];
        return t.subspan(b, e - b);
    };
    // Glyph 0 goes in first whatever `order` holds, which is why `order[k - 1]` becomes glyph k.
    new_charstrings.push_back(charstring(0));
    for (std::uint32_t g : order) {
        if (g >= glyphs) return std::unexpected(FontError("a mapped glyph is not in the font program"));
        new_charstrings.push_back(charstring(g));
        total += new_charstrings.back().size();
        // Tested inside the loop because a short source can grow large when `order` repeats a long
        // glyph many times.
        if (total > kMaxOutputBytes) return std::unexpected(FontError("the glyph mapping makes too large a font program"));
    }
    // An INDEX count has 16 bits, so with .notdef `order` can hold at most 65534 glyphs. This must
    // come before `put_index`, which would cut a larger count short.
    if (new_charstrings.size() > 0xFFFF) return std::unexpected(FontError("the glyph mapping has too many glyphs"));

    // charset: the source's glyph names, or for a CID-keyed program CID k for glyph k.
    Bytes charset = {0};
    if (cid_keyed) {
        for (std::size_t k = 1; k <= order.size(); ++k) {
            charset.push_back(static_cast<std::uint8_t>(k >> 8));
            charset.push_back(static_cast<std::uint8_t>(k));
        }
    } else {
        const Entry* charset_at = find(*top, 15);
        // Without a charset entry the offset defaults to 0, the ISOAdobe charset. The SIDs can be
        // copied as they are because the String INDEX is carried over unchanged.
        const auto sids = charset_sids(t, charset_at && charset_at->ints.size() == 1 ? charset_at->ints[0] : 0, glyphs);
        for (std::uint32_t g : order) {
            charset.push_back(static_cast<std::uint8_t>(sids[g] >> 8));
            charset.push_back(static_cast<std::uint8_t>(sids[g]));
        }
    }
    // Format 0, one byte for each glyph and, unlike the charset, glyph 0 included. It stays empty
    // for other programs and so adds nothing to the layout.
    Bytes select;
    if (cid_keyed) {
        select.push_back(0);
        select.push_back(fds[0]);
        for (std::uint32_t g : order) select.push_back(fds[g]);
    }

    // The Top DICT without its offsets, Encoding and CID count, then the
    // offsets at a fixed width so the layout is known before they are written.
    Bytes top_fixed;
    // Kept entries stay in source order, which leaves ROS first, as CFF requires.
    for (const Entry& e : *top) {
        if (e.op == 15 || e.op == 16 || e.op == 17 || e.op == 18 || e.op == 1234 || e.op == 1236 || e.op == 1237) continue;
        top_fixed.insert(top_fixed.end(), e.operands.begin(), e.operands.end());
        put_op(top_fixed, e.op);
    }
    if (cid_keyed) {
        // CIDs run from 0 to `order.size()`, so the CID count equals the glyph count.
        put_int5(top_fixed, static_cast<std::int64_t>(new_charstrings.size()));
        put_op(top_fixed, 1234);
    }
    // charset and CharStrings (6 bytes each), then FDArray and FDSelect (7:
    // escaped operators) or the Private size and offset (11)
    const std::size_t offsets_size = cid_keyed ? 2 * 6 + 2 * 7 : 2 * 6 + 11;
    // Count, offset size and two four-byte offsets make 11 bytes around the single dictionary.
    // With 30 fixed bytes and a program that is not CID-keyed, the INDEX takes 11 + 30 + 23 = 64.
    const std::size_t top_index_size = 2 + 1 + 8 + top_fixed.size() + offsets_size;
    Bytes out(t.begin(), t.begin() + static_cast<long>(names->end));  // header and Name INDEX
    const View strings_and_globals = t.subspan(tops->end, globals->end - tops->end);
    // From here `at` is the position of the next part. Parts must be added in the same order as
    // they are appended to `out` below, or the stored offsets point at the wrong bytes.
    std::size_t at = out.size() + top_index_size + strings_and_globals.size();
    const std::size_t charset_offset = at;
    at += charset.size();
    const std::size_t select_offset = at;
    at += select.size();
    Bytes charstrings_index;
    put_index(charstrings_index, new_charstrings);
    const std::size_t charstrings_offset = at;
    at += charstrings_index.size();
    // The Font DICTs, each with its Private entry at a fixed width.
    std::vector<View> fd_views;
    std::vector<Bytes> fd_dicts = font_dicts;
    std::size_t fd_index_size = 0;
    const std::size_t array_offset = at;
    if (cid_keyed) {
        std::size_t fd_data = 0;
        // The 11 bytes are the Private entry still to come: two five-byte integers and a one-byte
        // operator.
        for (const Bytes& d : fd_dicts) fd_data += d.size() + 11;
        fd_index_size = 2 + 1 + 4 * (fd_dicts.size() + 1) + fd_data;
        at += fd_index_size;
    }
    std::vector<std::size_t> private_offsets;
    for (const PrivateBlock& b : blocks) {
        private_offsets.push_back(at);
        // Dictionary and subroutines are placed as one run, as the Subrs offset made in
        // `private_block` needs.
        at += b.dict.size() + b.subrs.size();
    }
    Bytes top_dict = top_fixed;
    put_int5(top_dict, static_cast<std::int64_t>(charset_offset));
    put_op(top_dict, 15);
    put_int5(top_dict, static_cast<std::int64_t>(charstrings_offset));
    put_op(top_dict, 17);
    if (cid_keyed) {
        put_int5(top_dict, static_cast<std::int64_t>(array_offset));
        put_op(top_dict, 1236);
        put_int5(top_dict, static_cast<std::int64_t>(select_offset));
        put_op(top_dict, 1237);
    } else {
        // The Private size covers the dictionary alone, not the subroutines behind it.
        put_int5(top_dict, static_cast<std::int64_t>(blocks[0].dict.size()));
        put_int5(top_dict, static_cast<std::int64_t>(private_offsets[0]));
        put_op(top_dict, 18);
    }
    put_index(out, {View(top_dict)});
    out.insert(out.end(), strings_and_globals.begin(), strings_and_globals.end());
    out.insert(out.end(), charset.begin(), charset.end());
    out.insert(out.end(), select.begin(), select.end());
    out.insert(out.end(), charstrings_index.begin(), charstrings_index.end());
    if (cid_keyed) {
        for (std::size_t i = 0; i < fd_dicts.size(); ++i) {
            put_int5(fd_dicts[i], static_cast<std::int64_t>(blocks[i].dict.size()));
            put_int5(fd_dicts[i], static_cast<std::int64_t>(private_offsets[i]));
            put_op(fd_dicts[i], 18);
        }
        // The views are taken after the Private entries are added, since appending can move a
        // dictionary's bytes in memory.
        for (const Bytes& d : fd_dicts) fd_views.emplace_back(d);
        put_index(out, fd_views);
    }
    for (const PrivateBlock& b : blocks) {
        out.insert(out.end(), b.dict.begin(), b.dict.end());
        out.insert(out.end(), b.subrs.begin(), b.subrs.end());
    }
    // Confirms that the planned layout and the bytes written agree, since a difference would mean
    // wrong offsets in the program.
    if (out.size() != at) return std::unexpected(kDamaged);
    return out;
}

}  // namespace dovel_fonts::cff
