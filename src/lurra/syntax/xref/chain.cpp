// Reading the cross-reference chain from the last "startxref": classic
// tables and cross-reference streams, linked by /Prev and /XRefStm, merged
// newest first.
#include <algorithm>
#include <cstring>

#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::xref {

using object::Dict;
using object::Stream;
using reader::ReaderContext;

namespace {

// root_xref builds its store only after the chain has been read, so the values read up to then
// share this one detached context, created on first use.
const ReaderContext& bare() {
    static const ReaderContext c = ReaderContext::detached();
    return c;
}

void skip_white(Reader& r) { r.skip_while(byte_reader::is_white_space); }

// Counts the entries a subsection holds (free ones too) against the chain's
// limit, before any of them is read.
bool admit(ChainState& state, std::uint64_t count) {
    // Comparing the count with what is left of the limit, instead of adding first, keeps a huge
    // count from wrapping the sum. With 5 entries left, a subsection of 5 passes and one of 6
    // fails. The total runs over the whole chain, not one section.
    if (count > CHAIN_ENTRY_LIMIT - std::min<std::uint64_t>(state.entries, CHAIN_ENTRY_LIMIT)) return false;
    state.entries += count;
    return true;
}

// A number listed twice in one section keeps its later entry.
bool record(EntryMap& section, ChainState&, ObjectIdentifier id, EntryType entry) {
    section.insert_or_assign(id, entry);
    return true;
}

// Call this only after read_linked has merged the older sections: entries already in the map are
// overwritten, so the last section merged wins.
void merge(ChainState& state, EntryMap& section) {
    // The first section to get here, normally the oldest, has nothing to override and is swapped
    // in whole.
    if (state.map.empty()) {
        state.map.swap(section);
        return;
    }
    section.for_each([&](ObjectIdentifier id, EntryType entry) { state.map.insert_or_assign(id, entry); });
    section.clear();
}

// n ASCII digits at p as a number, or nothing.
std::optional<std::uint64_t> digits(Bytes file, std::size_t p, std::size_t n) {
    // The caller must make sure that n bytes exist at p. The callers here pass at most 10 digits,
    // so the value stays far below the 64-bit range.
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t b = file[p + k];
        if (b < '0' || b > '9') return std::nullopt;
        v = v * 10 + (b - '0');
    }
    return v;
}

// Older sections named by /Prev, then the hybrid /XRefStm (tables only).
bool read_linked(Bytes file, const Dict& trailer, const EntryMap& section, ChainState& state,
                 bool table) {
    // Read as any object first, since /Prev may be a reference; prev_offset then decides whether
    // it names an offset. A /Prev that yields none is passed over, while one that leads to an
    // unreadable section fails the chain unless the state is tolerant.
    auto raw_prev = trailer.get_raw<object::Object>("Prev");
    if (raw_prev) {
        auto prev = prev_offset(file, trailer, section);
        if (prev && !populate_xref_impl_inner(file, *prev, state) && !state.tolerant) return false;
    }
    // Merged after /Prev and before the caller's own section, so the hybrid stream overrides older
    // sections and the table overrides the stream. A missing /XRefStm, or one given as a
    // reference, is ignored.
    if (table) {
        auto stm = trailer.get_raw<std::int32_t>("XRefStm");
        if (stm && !stm->is_ref) {
            if (*stm->value < 0) return state.tolerant;
            if (!populate_xref_impl_inner(file, static_cast<std::uint64_t>(*stm->value), state) && !state.tolerant)
                return false;
        }
    }
    return true;
}

// Reads a table in two passes, so that one without a readable trailer dictionary is refused before
// any of its entries count against the chain's limit.
std::optional<Bytes> classic_table(Bytes file, Reader r, ChainState& state) {
    if (!r.eat("xref")) return std::nullopt;
    skip_white(r);
    const std::size_t entries_start = r.pos;
    // First pass: jump over the entries to the trailer.
    while (auto h = SubsectionHeader::read(r)) {
        // Each entry takes 20 bytes, so a header of "0 3" moves the reader 60 bytes on. The
        // product is taken in 64 bits, since a 32-bit count times 20 can exceed 32 bits.
        const std::uint64_t step = std::uint64_t{h->count} * 20;
        if (step > UINT64_MAX - r.pos) return std::nullopt;
        const std::uint64_t next = r.pos + step;
        // A count that reaches past the file leaves the reader at its end, where no further header
        // and no "trailer" can match, so the table is refused.
        r.pos = next > file.size() ? file.size() : static_cast<std::size_t>(next);
    }
    skip_white(r);
    if (!r.eat("trailer")) return std::nullopt;
    skip_white(r);
    const std::size_t dict_start = r.pos;
    auto trailer = reader::read<Dict>(r, bare());
    if (!trailer) return std::nullopt;
    const Bytes trailer_bytes = file.subspan(dict_start, r.pos - dict_start);

    // Second pass: the entries.
    EntryMap section;
    Reader e(file);
    e.pos = entries_start;
    while (auto h = SubsectionHeader::read(e)) {
        // Keeps h->first + i below from wrapping in 32 bits.
        if (std::uint64_t{h->first} + h->count > UINT32_MAX) return std::nullopt;
        if (!admit(state, h->count)) return std::nullopt;
        for (std::uint32_t i = 0; i < h->count; ++i) {
            const std::size_t p = e.pos;
            // All 20 bytes must be present before the fixed positions below are read. Testing p
            // first keeps the subtraction from wrapping.
            if (p > file.size() || file.size() - p < 20) return std::nullopt;
            // Bytes 0 to 9 hold the offset, 11 to 15 the generation and 17 the kind: "0000000017
            // 00000 n" gives offset 17, generation 0. Both numbers must be digits even in an entry
            // that is not recorded.
            auto offset = digits(file, p, 10);
            auto generation = digits(file, p + 11, 5);
            if (!offset || !generation || *offset > UINT32_MAX) return std::nullopt;
            if (file[p + 17] == 'n') {
                const ObjectIdentifier id{static_cast<std::int32_t>(h->first + i),
                                          static_cast<std::int32_t>(*generation)};
                if (!record(section, state, id, EntryType::InFile(*offset))) return std::nullopt;
            }
            e.pos = p + 20;
        }
    }
    // The section must be complete by now, because prev_offset may look up a referenced /Prev in
    // it, and it must stay out of state.map until the older sections are in.
    if (!read_linked(file, *trailer, section, state, true)) return std::nullopt;
    merge(state, section);
    return trailer_bytes;
}

// A big-endian field of 0 to 4 or 8 bytes (8 with its first four zero) at
// `p`, which the caller has checked to hold `width` bytes.
[[gnu::always_inline]] inline std::optional<std::uint64_t> field(const std::uint8_t* p, std::uint8_t width) {
    // The accepted widths keep the result within 32 bits, which the casts in subsection_rows rely
    // on. Width 0 gives 0, and the two bytes 01 02 give 258.
    if (width > 8 || (width > 4 && width < 8)) return std::nullopt;
    std::uint64_t v = 0;
    std::uint8_t k = 0;
    if (width == 8) {
        if (p[0] | p[1] | p[2] | p[3]) return std::nullopt;
        k = 4;
    }
    for (; k < width; ++k) v = (v << 8) | p[k];
    return v;
}

std::optional<Bytes> stream_section(Bytes file, Reader r, ChainState& state) {
    if (!ObjectIdentifier::read(r)) return std::nullopt;
    r.skip_white_spaces_and_comments();
    auto stream = reader::read<Stream>(r, bare());
    if (!stream) return std::nullopt;
    const Dict& dict = stream->dict;
    auto size = dict.get_raw<std::uint32_t>("Size");
    if (!size || size->is_ref) return std::nullopt;
    auto w = dict.get_raw<std::array<std::uint8_t, 3>>("W");
    if (!w || w->is_ref) return std::nullopt;
    const auto [w0, w1, w2] = *w->value;
    // A width of 5 to 7 gets past this test and is refused by field() at the first row that reads
    // it.
    if (w0 > 8 || w1 > 8) return std::nullopt;
    auto decoded = stream->decoded();
    if (!decoded) return std::nullopt;

    EntryMap section;
    // One reader serves all the subsections: each moves it past its own rows, and the next starts
    // there.
    Reader d(decoded->bytes());
    auto index = dict.get_raw<object::Array>("Index");
    // Without a direct /Index the rows form one subsection, numbered from 0 and /Size long.
    if (!index || index->is_ref) {
        if (!xref_stream_subsection(d, 0, *size->value, w0, w1, w2, section, state)) return std::nullopt;
    } else {
        Reader ir(index->value->content);
        // One element: an unsigned 32-bit integer written directly.
        auto element = [&]() -> std::optional<std::uint32_t> {
            ir.skip_white_spaces_and_comments();
            const std::size_t at = ir.pos;
            // The start of a reference such as "5 0 R" would otherwise pass for the integer 5.
            // When it is no reference, the reader goes back and reads the number alone.
            if (ObjRef::read(ir)) return std::nullopt;
            ir.pos = at;
            return reader::read<std::uint32_t>(ir, bare());
        };
        // Takes pairs until an element is not an integer; a first number without a count is
        // dropped. [0 3 10 2] reads five rows, for objects 0 to 2 and then 10 and 11.
        for (;;) {
            auto first = element();
            if (!first) break;
            auto count = element();
            if (!count) break;
            if (!xref_stream_subsection(d, static_cast<std::int32_t>(*first), *count, w0, w1, w2, section,
                                        state))
                return std::nullopt;
        }
    }
    if (!read_linked(file, dict, section, state, false)) return std::nullopt;
    merge(state, section);
    // The stream's own dictionary plays the part of the trailer.
    return dict.text();
}

}  // namespace

// Takes both numbers or nothing: on failure the reader returns to where it was, so classic_table
// can go on to look for "trailer". On success it stands on the first entry, past the white space.
std::optional<SubsectionHeader> SubsectionHeader::read(Reader& r) {
    const std::size_t start = r.pos;
    skip_white(r);
    auto first = reader::read<std::uint32_t>(r, bare());
    if (first) {
        skip_white(r);
        auto count = reader::read<std::uint32_t>(r, bare());
        if (count) {
            skip_white(r);
            return SubsectionHeader{*first, *count};
        }
    }
    r.pos = start;
    return std::nullopt;
}

namespace {

// The rows of one subsection, `size` bytes each and known to fit, read in
// place. With W0, W1 and W2 at or above 0 the widths are those constants
// (the same reads as with the widths given at run time); -1 takes them from
// the arguments.
template <int W0, int W1, int W2>
bool subsection_rows(const std::uint8_t* row, std::int32_t first, std::uint32_t count, std::uint8_t w0,
                     std::uint8_t w1, std::uint8_t w2, std::uint64_t size, EntryMap& section, ChainState& state) {
    // Overwriting the arguments with constants lets the compiler settle the field widths and the
    // row step in advance.
    if constexpr (W0 >= 0) w0 = W0, w1 = W1, w2 = W2, size = W0 + W1 + W2;
    for (std::uint32_t i = 0; i < count; ++i, row += size) {
        // Added in 64 bits, so a number past INT32_MAX is refused instead of wrapping to a
        // negative one.
        const std::int64_t num = std::int64_t{first} + i;
        if (num > INT32_MAX) return false;
        const ObjectIdentifier base{static_cast<std::int32_t>(num), 0};
        // A first field of width 0 means that every row is of type 1.
        std::uint64_t type = 1;
        if (w0) {
            auto t = field(row, w0);
            if (!t) return false;
            type = *t;
        }
        const std::uint8_t* second = row + w0;
        switch (type) {
            case 0: break;
            case 1: {
                auto offset = field(second, w1);
                if (!offset) return false;
                auto generation = field(second + w1, w2);
                if (!generation) return false;
                const ObjectIdentifier id{base.num, static_cast<std::int32_t>(*generation)};
                if (!record(section, state, id, EntryType::InFile(*offset))) return false;
                break;
            }
            // The second field is the containing stream's number and the third the position in it.
            // With widths 1, 2, 1 the row 02 00 0F 03 places the object in stream 15 at position
            // 3, filed under generation 0.
            case 2: {
                if (w1 == 0) return false;
                auto stream = field(second, w1);
                if (!stream) return false;
                auto index = field(second + w1, w2);
                if (!index) return false;
                if (!record(section, state, base,
                            EntryType::Compressed(static_cast<std::uint32_t>(*stream),
                                                  static_cast<std::uint32_t>(*index))))
                    return false;
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace

bool xref_stream_subsection(Reader& r, std::int32_t first, std::uint32_t count, std::uint8_t w0,
                            std::uint8_t w1, std::uint8_t w2, EntryMap& section, ChainState& state) {
    const std::uint64_t size = std::uint64_t{w0} + w1 + w2;
    // Rows of no bytes would let any count pass the fit test below.
    if (size == 0) return false;
    if (std::uint64_t{count} * size > r.remaining()) return false;
    if (!admit(state, count)) return false;
    // Reserved only once the rows are known to fit and are admitted, so a false count cannot cause
    // a huge allocation.
    section.reserve_numbers(static_cast<std::int64_t>(first), count);
    // Every row is `size` bytes, and the rows fit: fields are read in place.
    const std::uint8_t* row = r.data.data() + r.pos;
    const auto rows = [&]<int W0, int W1, int W2>() {
        return subsection_rows<W0, W1, W2>(row, first, count, w0, w1, w2, size, section, state);
    };
    bool read = false;
    // The widths writers use most, with the fields' widths fixed.
    if (w0 == 1 && w2 == 0 && w1 >= 2 && w1 <= 4)
        read = w1 == 2 ? rows.operator()<1, 2, 0>() : w1 == 3 ? rows.operator()<1, 3, 0>() : rows.operator()<1, 4, 0>();
    else if (w0 == 1 && w2 == 1 && w1 >= 2 && w1 <= 4)
        read = w1 == 2 ? rows.operator()<1, 2, 1>() : w1 == 3 ? rows.operator()<1, 3, 1>() : rows.operator()<1, 4, 1>();
    else if (w0 == 1 && w2 == 2 && w1 >= 2 && w1 <= 4)
        read = w1 == 2 ? rows.operator()<1, 2, 2>() : w1 == 3 ? rows.operator()<1, 3, 2>() : rows.operator()<1, 4, 2>();
    else
        read = rows.operator()<-1, -1, -1>();
    // A bad row leaves the reader unmoved but may leave earlier rows in the section;
    // stream_section then drops the section whole.
    if (!read) return false;
    r.pos += static_cast<std::size_t>(std::uint64_t{count} * size);
    return true;
}

// Tries in turn a direct integer, the reference resolved through the trailer's context, the object
// read in place through the section's own entry, and last the reference's number itself: "/Prev
// 1234 0 R" that leads nowhere gives 1234.
std::optional<std::uint64_t> prev_offset(Bytes file, const Dict& trailer, const EntryMap& section) {
    auto raw = trailer.get_raw<std::int32_t>("Prev");
    auto accept = [](std::int64_t v) -> std::optional<std::uint64_t> {
        if (v < 0 || v > INT32_MAX) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    };
    if (raw && !raw->is_ref) return accept(*raw->value);
    if (!raw) {
        // Not an integer: only a reference may still name an offset.
        auto obj = trailer.get_raw<object::Object>("Prev");
        if (!obj || !obj->is_ref) return std::nullopt;
        raw = object::MaybeRef<std::int32_t>::Ref(obj->ref);
    }
    if (auto resolved = reader::resolve<std::int32_t>(raw->ref.id(), trailer.context())) return accept(*resolved);
    const ObjRef ref = raw->ref;
    if (auto entry = section.find(ref.id());
        entry && entry->kind == EntryType::Kind::InFile && entry->offset < file.size()) {
        Reader r(file);
        r.pos = static_cast<std::size_t>(entry->offset);
        auto v = object::indirect::read_indirect<std::int64_t>(r, bare());
        // The entry counts only if the object found there carries the id asked for; otherwise the
        // reference's number is used.
        if (v && v->id == ref.id() && v->body >= 0) return accept(v->body);
    }
    return accept(ref.num);
}

std::optional<Bytes> populate_xref_impl_inner(Bytes file, std::uint64_t offset, ChainState& state) {
    // An empty result here is success, not failure: sections below the floor are taken as already
    // known, and the chain ends there. fallback_over sets the floor to the earlier file's length.
    if (offset < state.floor) return Bytes();
    // An offset met a second time fails, which ends a /Prev loop. The section limit also bounds
    // the recursion through read_linked.
    if (!state.visited.insert(offset).second) return std::nullopt;
    if (state.visited.size() > SECTION_LIMIT) return std::nullopt;
    Reader r(file);
    r.pos = offset < file.size() ? static_cast<std::size_t>(offset) : file.size();
    r.skip_white_spaces_and_comments();
    // Probing a copy leaves r on the object header, which stream_section reads again.
    Reader probe = r;
    if (ObjectIdentifier::read(probe)) return stream_section(file, r, state);
    return classic_table(file, r, state);
}

EntryMap salvaged_entries(Bytes file) {
    auto last = util::findr_needle(file);
    if (!last) return {};
    Reader r(file);
    r.pos = *last + 9;
    r.skip_white_spaces_and_comments();
    auto offset = object::read_i32(r);
    if (!offset || *offset < 0) return {};
    ChainState state;
    state.tolerant = true;
    // The result is not needed: a broken older section loses itself and what lies behind it, while
    // newer ones are still merged. If the newest section itself is broken, the map stays empty.
    populate_xref_impl_inner(file, static_cast<std::uint64_t>(*offset), state);
    return std::move(state.map);
}

// The bool tells whether the store was repaired. A failure to read the chain gives Unreadable, and
// an error from XRef::make is passed on as it is.
std::expected<std::pair<XRef, bool>, OpenFailure> root_xref(PdfData data, Bytes password,
                                                           std::shared_ptr<const DictDonor> donor) {
    const Bytes file = data ? Bytes(*data) : Bytes();
    auto last = util::findr_needle(file);
    if (!last) return std::unexpected(OpenFailure::Unreadable());
    Reader r(file);
    r.pos = *last + 9;
    r.skip_white_spaces_and_comments();
    auto offset = object::read_i32(r);
    if (!offset || *offset < 0) return std::unexpected(OpenFailure::Unreadable());
    ChainState state;
    auto trailer_bytes = populate_xref_impl_inner(file, static_cast<std::uint64_t>(*offset), state);
    if (!trailer_bytes) return std::unexpected(OpenFailure::Unreadable());
    state.visited.clear();

    bool has_prev = false;
    {
        Reader t(*trailer_bytes);
        if (auto trailer = reader::read<Dict>(t, bare())) has_prev = prev_offset(file, *trailer, {}).has_value();
    }
    auto store = XRef::make(data, std::move(state.map), *trailer_bytes, false, password, std::move(donor));
    if (!store) return std::unexpected(store.error());
    // The page tree is checked only when no /Prev was found. If it does not resolve and an earlier
    // "startxref" exists, the file has older sections that this trailer does not link to, so the
    // store is repaired.
    if (has_prev) return std::pair(std::move(*store), false);
    const SomeRepr& repr = *store->repr();
    if (reader::resolve<Dict>(repr.pages_ref.id(), ReaderContext::make(*store, false)))
        return std::pair(std::move(*store), false);
    static constexpr std::uint8_t word[] = {'s', 't', 'a', 'r', 't', 'x', 'r', 'e', 'f'};
    if (util::find_needle(file.first(*last), word)) {
        store->repair();
        return std::pair(std::move(*store), true);
    }
    return std::pair(std::move(*store), false);
}

// Looks for an object header such as "12 0 obj" after the last "startxref", but only if that
// keyword lies before the final 4096 bytes. In a file of 10000 bytes it must start before 5904; a
// file of 4096 bytes or less always gives false.
bool cut_off_update_follows(Bytes file) {
    auto last = util::findr_needle(file);
    if (!last) return false;
    const std::size_t len = file.size();
    const std::size_t bound = len < 4096 ? 0 : len - 4096;
    if (*last >= bound) return false;
    auto digit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    auto white = byte_reader::is_white_space;
    const std::size_t start = *last + 9;
    std::size_t k = start;
    while (k < len) {
        // A number counts only at the start of a word or after '>', so the digits inside "abc12"
        // are passed over.
        const bool may_start = k == start || file[k - 1] == '>' || white(file[k - 1]);
        if (!may_start || !digit(file[k])) {
            ++k;
            continue;
        }
        // The object number: digits fitting 32 bits unsigned.
        std::size_t p = k;
        std::uint64_t v = 0;
        bool fits = true;
        while (p < len && digit(file[p])) {
            v = v * 10 + (file[p] - '0');
            // Once cleared, the flag stays so, even if a very long run of digits wraps v back into
            // range.
            if (v > UINT32_MAX) fits = false;
            ++p;
        }
        const std::size_t after_number = p;
        auto run = [&](auto pred) {
            const std::size_t from = p;
            while (p < len && pred(file[p])) ++p;
            return p > from;
        };
        // Evaluated left to right, each run moving p on, so the length is tested before the
        // compare. The byte after "obj" must end the word, which rules out "objx".
        const bool ok = fits && run(white) && run(digit) && run(white) && len - p >= 3 &&
                        std::memcmp(file.data() + p, "obj", 3) == 0 &&
                        (p + 3 == len || white(file[p + 3]) || byte_reader::is_delimiter(file[p + 3]));
        if (ok) return true;
        // Goes on after the first number, not after all that was matched: in "7 12 0 obj" the try
        // at 7 fails, and the header starts at 12.
        k = after_number;
    }
    return false;
}

}  // namespace lurra_syntax::xref
