#include "fonts/cff_order.h"

#include <optional>

namespace dovel_fonts::cff {

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

const FontError kDamaged("the font program's CFF table is damaged");

// An INDEX: its items' ranges in the table, and where it ends.
struct Index {
    std::vector<std::pair<std::size_t, std::size_t>> items;  // [begin, end)
    std::size_t end = 0;
};

std::optional<std::uint32_t> read_offset(View t, std::size_t at, std::size_t size) {
    if (at + size > t.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v = v << 8 | t[at + i];
    return v;
}

std::optional<Index> read_index(View t, std::size_t at) {
    if (at + 2 > t.size()) return std::nullopt;
    const std::size_t count = std::size_t{t[at]} << 8 | t[at + 1];
    Index out;
    if (count == 0) {
        out.end = at + 2;
        return out;
    }
    if (at + 3 > t.size()) return std::nullopt;
    const std::size_t off_size = t[at + 2];
    if (off_size < 1 || off_size > 4) return std::nullopt;
    const std::size_t offsets = at + 3;
    const std::size_t data = offsets + (count + 1) * off_size - 1;  // offsets count from 1
    std::optional<std::uint32_t> prev = read_offset(t, offsets, off_size);
    if (!prev || *prev != 1) return std::nullopt;
    out.items.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        auto next = read_offset(t, offsets + i * off_size, off_size);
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
                op = 1200 + d[i + 1];
                next = i + 2;
            }
            out.push_back({op, d.subspan(start, i - start), std::move(ints)});
            ints.clear();
            i = start = next;
        } else if (b == 28) {
            if (i + 3 > d.size()) return std::nullopt;
            ints.push_back(static_cast<std::int16_t>(d[i + 1] << 8 | d[i + 2]));
            i += 3;
        } else if (b == 29) {
            if (i + 5 > d.size()) return std::nullopt;
            ints.push_back(static_cast<std::int32_t>(std::uint32_t(d[i + 1]) << 24 | std::uint32_t(d[i + 2]) << 16 |
                                                     std::uint32_t(d[i + 3]) << 8 | d[i + 4]));
            i += 5;
        } else if (b == 30) {
            ++i;
            while (i < d.size() && (d[i] & 0x0F) != 0x0F && (d[i] >> 4) != 0x0F) ++i;
            if (i >= d.size()) return std::nullopt;
            ++i;
            ints.push_back(0);  // a real: not used as an offset
        } else if (b >= 32 && b <= 246) {
            ints.push_back(b - 139);
            ++i;
        } else if (b >= 247 && b <= 250) {
            if (i + 2 > d.size()) return std::nullopt;
            ints.push_back((b - 247) * 256 + d[i + 1] + 108);
            i += 2;
        } else if (b >= 251 && b <= 254) {
            if (i + 2 > d.size()) return std::nullopt;
            ints.push_back(-(b - 251) * 256 - d[i + 1] - 108);
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

const Entry* find(const std::vector<Entry>& dict, int op) {
    for (const Entry& e : dict)
        if (e.op == op) return &e;
    return nullptr;
}

void put_int5(Bytes& out, std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    out.push_back(29);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
}

void put_op(Bytes& out, int op) {
    if (op >= 1200) {
        out.push_back(12);
        out.push_back(static_cast<std::uint8_t>(op - 1200));
    } else {
        out.push_back(static_cast<std::uint8_t>(op));
    }
}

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
    for (View item : items) put32(offset += static_cast<std::uint32_t>(item.size()));
    for (View item : items) out.insert(out.end(), item.begin(), item.end());
}

// The SID of each glyph from a custom charset (formats 0, 1, 2); glyph 0 is
// .notdef. A predefined charset (offset 0 to 2) gives SID = glyph for ISOAdobe
// and 0 otherwise.
std::vector<std::uint16_t> charset_sids(View t, std::int64_t offset, std::size_t glyphs) {
    std::vector<std::uint16_t> sids(glyphs, 0);
    if (offset == 0) {
        for (std::size_t g = 0; g < glyphs && g <= 228; ++g) sids[g] = static_cast<std::uint16_t>(g);
        return sids;
    }
    if (offset < 3 || static_cast<std::size_t>(offset) >= t.size()) return sids;
    std::size_t at = static_cast<std::size_t>(offset);
    const std::uint8_t format = t[at++];
    std::size_t g = 1;
    auto u16 = [&](std::size_t p) { return static_cast<std::uint16_t>(t[p] << 8 | t[p + 1]); };
    while (g < glyphs) {
        if (format == 0) {
            if (at + 2 > t.size()) break;
            sids[g++] = u16(at);
            at += 2;
        } else if (format == 1 || format == 2) {
            const std::size_t step = format == 1 ? 3 : 4;
            if (at + step > t.size()) break;
            const std::uint16_t first = u16(at);
            const std::size_t left = format == 1 ? t[at + 2] : u16(at + 2);
            for (std::size_t k = 0; k <= left && g < glyphs; ++k) sids[g++] = static_cast<std::uint16_t>(first + k);
            at += step;
        } else {
            break;
        }
    }
    return sids;
}

}  // namespace

std::expected<Bytes, FontError> reorder(View t, std::span<const std::uint32_t> order) {
    if (t.size() < 4 || t[0] != 1) return std::unexpected(kDamaged);
    const std::size_t header = t[2];
    auto names = read_index(t, header);
    auto tops = names ? read_index(t, names->end) : std::nullopt;
    auto strings = tops ? read_index(t, tops->end) : std::nullopt;
    auto globals = strings ? read_index(t, strings->end) : std::nullopt;
    if (!globals || tops->items.size() != 1) return std::unexpected(kDamaged);
    auto top = read_dict(t.subspan(tops->items[0].first, tops->items[0].second - tops->items[0].first));
    if (!top) return std::unexpected(kDamaged);
    if (find(*top, 1230))
        return std::unexpected(FontError("a CID-keyed CFF font program can't be embedded glyph by glyph"));
    const Entry* charstrings_at = find(*top, 17);
    const Entry* private_at = find(*top, 18);
    if (!charstrings_at || charstrings_at->ints.size() != 1 || !private_at || private_at->ints.size() != 2)
        return std::unexpected(kDamaged);
    auto charstrings = read_index(t, static_cast<std::size_t>(std::max<std::int64_t>(0, charstrings_at->ints[0])));
    if (!charstrings || charstrings->items.empty()) return std::unexpected(kDamaged);
    const std::int64_t private_size = private_at->ints[0], private_offset = private_at->ints[1];
    if (private_size < 0 || private_offset < 0 || static_cast<std::size_t>(private_offset) > t.size() ||
        static_cast<std::size_t>(private_size) > t.size() - static_cast<std::size_t>(private_offset))
        return std::unexpected(kDamaged);
    const View private_dict = t.subspan(static_cast<std::size_t>(private_offset), static_cast<std::size_t>(private_size));
    auto priv = read_dict(private_dict);
    if (!priv) return std::unexpected(kDamaged);
    std::optional<Index> subrs;
    if (const Entry* s = find(*priv, 19)) {
        if (s->ints.size() != 1 || s->ints[0] < 0) return std::unexpected(kDamaged);
        subrs = read_index(t, static_cast<std::size_t>(private_offset + s->ints[0]));
        if (!subrs) return std::unexpected(kDamaged);
    }
    const std::size_t glyphs = charstrings->items.size();
    std::vector<View> new_charstrings;
    std::size_t total = 0;
    auto charstring = [&](std::size_t g) {
        const auto [b, e] = charstrings->items[g];
        return t.subspan(b, e - b);
    };
    new_charstrings.push_back(charstring(0));
    for (std::uint32_t g : order) {
        if (g >= glyphs) return std::unexpected(FontError("a mapped glyph is not in the font program"));
        new_charstrings.push_back(charstring(g));
        total += new_charstrings.back().size();
        if (total > kMaxOutputBytes) return std::unexpected(FontError("the glyph mapping makes too large a font program"));
    }
    if (new_charstrings.size() > 0xFFFF) return std::unexpected(FontError("the glyph mapping has too many glyphs"));
    const Entry* charset_at = find(*top, 15);
    const auto sids = charset_sids(t, charset_at && charset_at->ints.size() == 1 ? charset_at->ints[0] : 0, glyphs);

    // Private DICT without its Subrs entry, then Subrs pointing just past it.
    Bytes new_private;
    for (const Entry& e : *priv) {
        if (e.op == 19) continue;
        new_private.insert(new_private.end(), e.operands.begin(), e.operands.end());
        put_op(new_private, e.op);
    }
    if (subrs) {
        put_int5(new_private, static_cast<std::int64_t>(new_private.size()) + 6);
        put_op(new_private, 19);
    }
    Bytes charset = {0};
    for (std::uint32_t g : order) {
        charset.push_back(static_cast<std::uint8_t>(sids[g] >> 8));
        charset.push_back(static_cast<std::uint8_t>(sids[g]));
    }

    // The Top DICT without its offsets and Encoding, then the offsets at a
    // fixed width so the layout is known before they are written.
    Bytes top_fixed;
    for (const Entry& e : *top) {
        if (e.op == 15 || e.op == 16 || e.op == 17 || e.op == 18) continue;
        top_fixed.insert(top_fixed.end(), e.operands.begin(), e.operands.end());
        put_op(top_fixed, e.op);
    }
    const std::size_t top_size = top_fixed.size() + 5 + 1 + 5 + 1 + 5 + 5 + 1;
    Bytes out(t.begin(), t.begin() + static_cast<long>(names->end));  // header and Name INDEX
    const std::size_t top_index_size = 2 + 1 + 8 + top_size;
    const std::size_t strings_begin = out.size() + top_index_size;
    const View string_and_globals = t.subspan(tops->end, globals->end - tops->end);  // String and Global Subr INDEX
    const std::size_t charset_offset = strings_begin + string_and_globals.size();
    const std::size_t charstrings_offset = charset_offset + charset.size();
    Bytes charstrings_index;
    put_index(charstrings_index, new_charstrings);
    const std::size_t private_offset_new = charstrings_offset + charstrings_index.size();
    Bytes top_dict = top_fixed;
    put_int5(top_dict, static_cast<std::int64_t>(charset_offset));
    put_op(top_dict, 15);
    put_int5(top_dict, static_cast<std::int64_t>(charstrings_offset));
    put_op(top_dict, 17);
    put_int5(top_dict, static_cast<std::int64_t>(new_private.size()));
    put_int5(top_dict, static_cast<std::int64_t>(private_offset_new));
    put_op(top_dict, 18);
    put_index(out, {View(top_dict)});
    out.insert(out.end(), string_and_globals.begin(), string_and_globals.end());
    out.insert(out.end(), charset.begin(), charset.end());
    out.insert(out.end(), charstrings_index.begin(), charstrings_index.end());
    out.insert(out.end(), new_private.begin(), new_private.end());
    if (subrs) {
        const std::size_t begin = static_cast<std::size_t>(private_offset + find(*priv, 19)->ints[0]);
        out.insert(out.end(), t.begin() + static_cast<long>(begin), t.begin() + static_cast<long>(subrs->end));
    }
    return out;
}

}  // namespace dovel_fonts::cff
