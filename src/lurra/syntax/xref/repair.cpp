// The whole-file repair scan: object headers, trailer dictionaries, catalogs
// and object streams found by one forward pass, with a second, decrypting
// pass for encrypted files.
#include <cstring>
#include <shared_mutex>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lurra/syntax/object.h"
#include "lurra/syntax/util.h"
#include "lurra/syntax/xref.h"
#include "lurra/syntax/object/literal_memo.h"
#include "lurra/syntax/object/skip_memo.h"
#include "lurra/syntax/xref/object_stream.h"
#include "platform/resident.h"

namespace lurra_syntax::xref {

thread_local std::uint64_t LAST_SCAN_STRING_BYTES = 0;
thread_local std::uint64_t LAST_SCAN_SKIPS_REUSED = 0;
thread_local std::uint64_t LAST_SCAN_DICTS_EXAMINED = 0;
thread_local std::uint64_t SCANS_RUN = 0;

using object::Dict;
using object::Name;
using object::Object;
using object::Stream;
using reader::ReaderContext;

namespace {

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// The first white-space byte at or after `pos`, else `n`: sixteen bytes at
// a time, since the words of compressed data run long between white space.
std::size_t next_white(const std::uint8_t* d, std::size_t n, std::size_t pos) {
#if defined(__SSE2__)
    while (n - pos >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos));
        auto is = [&](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
        const __m128i white = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(0), is(9)), _mm_or_si128(is(10), is(12))),
                                           _mm_or_si128(is(13), is(32)));
        const int mask = _mm_movemask_epi8(white);
        if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        pos += 16;
    }
#endif
    while (pos < n && !byte_reader::is_white_space(d[pos])) ++pos;
    return pos;
}

// Object-stream bytes one scan may still decode.
class DecodeBudget {
public:
    explicit DecodeBudget(std::size_t file_size) {
        const std::uint64_t by_file = std::uint64_t{file_size} * SCAN_DECODE_FILE_FACTOR;
        left_ = std::max(SCAN_DECODE_MIN, by_file);
    }
    std::optional<std::vector<std::uint8_t>> decode(const Stream& s) {
        if (left_ == 0) return std::nullopt;
        auto d = s.decoded_within(left_ + 1);
        if (!d) return std::nullopt;
        if (d->size() > left_) {
            left_ = 0;
            return std::nullopt;
        }
        left_ -= d->size();
        return std::move(*d).into_vec();
    }

private:
    std::uint64_t left_;
};

// Skips one object as the scan's checks do: literal strings nest at most
// 128 deep, like arrays and dictionaries.
bool skip_checked(Reader& r) {
    object::string::LiteralNestingLimit limit(SCAN_STRING_NESTING_LIMIT);
    return Object::skip(r, false);
}

// What the scan notes of a dictionary's top-level keys.
struct Examined {
    bool root = false;  // a "Root" key
    bool type = false;  // a "Type" key
    // The dictionary has one "Type" key, whose value is a name other than
    // the two the scan looks for: reading it whole would tell nothing more.
    bool other_type = false;
};

// Steps over a dictionary key by key, noting its top-level "Root" and
// "Type" keys; the reader ends after ">>".
bool examine_dict(Reader& r, Examined& seen) {
    r.pos += 2;
    r.nesting = 1;
    for (;;) {
        r.skip_white_spaces_and_comments();
        if (r.at_end()) return false;
        if (r.eat(">>")) return true;
        if (r.data[r.pos] == '/') {
            auto key = Name::read(r);
            if (!key) return false;
            if (key->is("Root")) seen.root = true;
            const bool type = key->is("Type");
            if (type) {
                seen.other_type = !seen.type;
                seen.type = true;
            }
            r.skip_white_spaces_and_comments();
            Reader ref = r;
            if (ObjRef::skip(ref)) {
                r = ref;
                if (type) seen.other_type = false;
                continue;
            }
            if (type && seen.other_type) {
                Reader value = r;
                auto name = value.at_end() || value.data[value.pos] != '/' ? std::nullopt : Name::read(value);
                seen.other_type = name && !name->is("Catalog") && !name->is("ObjStm");
            }
        }
        if (!skip_checked(r)) return false;
    }
}

struct Scanner {
    PdfData data;
    Bytes file;
    ReaderContext context;
    DecodeBudget budget;
    ObjectMap map;
    std::unordered_set<ObjectIdentifier> alias;
    std::vector<Dict> candidates;
    std::optional<ObjectIdentifier> last;
    std::optional<ObjectIdentifier> catalog;
    // The ends of the values skipped in the current object's checks.
    object::SkipMemo* skips = nullptr;

    void record(ObjectIdentifier h, std::size_t p) {
        map.insert_or_assign(h, EntryType::InFile(p));
        const ObjectIdentifier zero{h.num, 0};
        if (h.generation != 0) {
            if (!map.contains(zero) || alias.contains(zero)) {
                map.insert_or_assign(zero, EntryType::InFile(p));
                alias.insert(zero);
            }
        } else {
            alias.erase(zero);
        }
        last = h;
        if (context.is_shared()) context.make_mut().object_id = h;
    }

    void add_members(const Stream& stream) {
        auto decoded = budget.decode(stream);
        if (!decoded || !last) return;
        auto os = ObjectStream::make(stream, *decoded, context);
        if (!os) return;
        const auto& table = os->offsets();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ObjectIdentifier m{static_cast<std::int32_t>(table[i].first), 0};
            auto it = map.find(m);
            if (it != map.end() && it->second.kind == EntryType::Kind::InFile) continue;
            if (it == map.end() && map.size() >= CHAIN_ENTRY_LIMIT) continue;
            map.insert_or_assign(m, EntryType::Compressed(static_cast<std::uint32_t>(last->num),
                                                          static_cast<std::uint32_t>(i)));
        }
    }

    void dictionary(std::size_t p, const Examined& seen) {
        if (!seen.root && (!seen.type || seen.other_type)) return;
        const bool root = seen.root;
        Reader r(file);
        r.pos = p;
        auto d = reader::read<Dict>(r, context);
        if (!d) return;
        if (root && d->contains_key("Root")) candidates.push_back(*d);
        auto t = d->get<Name>("Type");
        if (t && t->is("Catalog") && last) catalog = last;
        // Only an object stream's data is of use here.
        if (!t || !t->is("ObjStm")) return;
        Reader s(file);
        s.pos = p;
        auto stream = reader::read<Stream>(s, context);
        if (stream) add_members(*stream);
    }

    void pass() {
        const std::size_t n = file.size();
        std::size_t pos = 0;
        while (pos < n) {
            const std::uint8_t b = file[pos];
            if (is_digit(b)) {
                Reader r(file);
                r.pos = pos;
                if (auto h = read_object_header(r)) {
                    if (skips) skips->clear();
                    Reader body = r;
                    body.skip_white_spaces_and_comments();
                    if (skip_checked(body)) record(*h, pos);
                    pos = r.pos;
                    continue;
                }
            } else if (b == '<' && pos + 1 < n && file[pos + 1] == '<') {
                Reader r(file);
                r.pos = pos;
                Examined seen;
                ++LAST_SCAN_DICTS_EXAMINED;
                if (examine_dict(r, seen)) {
                    dictionary(pos, seen);
                    pos = r.pos;
                    continue;
                }
                // Nested past the limit: the dictionaries opened on the way
                // down are values inside this broken one, not objects of
                // their own, so the scan goes on from where the limit
                // stopped it instead of descending again from each of them
                // (a run of a million opened dictionaries costs a million
                // steps, not a hundred million).
                if (r.too_deep && r.pos > pos) {
                    pos = r.pos;
                    continue;
                }
            }
            if (byte_reader::is_white_space(b)) {
                // A run of white space (padding, say) holds nothing to look at.
                const std::uint8_t* d = file.data();
                while (pos < n && byte_reader::is_white_space(d[pos])) pos = Reader::past_padding(d, n, pos);
                continue;
            }
            pos = next_white(file.data(), n, pos + 1);
        }
    }

    // Whether a trailer candidate's /Root leads to a dictionary with /Pages.
    bool passes(const Dict& trailer) {
        auto root = trailer.get_raw<Dict>("Root");
        if (!root) return false;
        if (!root->is_ref) return root->value->contains_key("Pages");
        auto it = map.find(root->ref.id());
        if (it == map.end()) return false;
        auto indirect_at = [&](std::uint64_t offset) {
            Reader r(file);
            r.pos = offset < file.size() ? static_cast<std::size_t>(offset) : file.size();
            return r;
        };
        if (it->second.kind == EntryType::Kind::InFile) {
            Reader r = indirect_at(it->second.offset);
            auto d = object::indirect::read_indirect<Dict>(r, context);
            return d && d->body.contains_key("Pages");
        }
        auto c = map.find(ObjectIdentifier{static_cast<std::int32_t>(it->second.stream_number), 0});
        if (c == map.end() || c->second.kind != EntryType::Kind::InFile) return false;
        Reader r = indirect_at(c->second.offset);
        auto stream = object::indirect::read_indirect<Stream>(r, context);
        if (!stream) return false;
        auto decoded = budget.decode(stream->body);
        if (!decoded) return false;
        auto os = ObjectStream::make(stream->body, *decoded, context);
        if (!os) return false;
        auto d = os->get<Dict>(it->second.index);
        return d && d->contains_key("Pages");
    }
};

}  // namespace

ScanResult fallback_xref_map_inner(PdfData data, ReaderContext context, bool allow_rescan, Bytes password) {
    const Bytes file = data ? Bytes(*data) : Bytes();
    ++SCANS_RUN;
    Scanner s{data, file, std::move(context), DecodeBudget(file.size()), {}, {}, {}, {}, {}};
    {
        // The checks of every header and dictionary read the same strings
        // again: what one check learnt serves the others.
        object::string::LiteralMemo memo(file, SCAN_STRING_NESTING_LIMIT);
        object::string::LiteralMemoScope scope(memo);
        // The walk of a dictionary after its header's check, and the read
        // of a catalog or trailer, meet the same values again.
        object::SkipMemo skips(file, SCAN_STRING_NESTING_LIMIT);
        object::SkipMemoScope skip_scope(skips);
        s.skips = &skips;
        LAST_SCAN_DICTS_EXAMINED = 0;
        s.pass();
        s.skips = nullptr;
        LAST_SCAN_STRING_BYTES = memo.bytes_read();
        LAST_SCAN_SKIPS_REUSED = skips.hits();
    }
    const Dict* chosen = nullptr;
    for (auto it = s.candidates.rbegin(); it != s.candidates.rend(); ++it) {
        if (s.passes(*it)) {
            chosen = &*it;
            break;
        }
    }
    if (chosen) {
        const Bytes text = chosen->text();
        if (allow_rescan && chosen->contains_key("Encrypt")) {
            auto temporary = XRef::make(data, s.map, text, true, password);
            if (temporary) {
                ScanResult second =
                    fallback_xref_map_inner(data, ReaderContext::make(*temporary, false), false, password);
                s.map = std::move(second.map);
            }
        }
        return {std::move(s.map), TrailerData(text)};
    }
    if (s.catalog) return {std::move(s.map), TrailerData(*s.catalog)};
    return {std::move(s.map), std::nullopt};
}

namespace {

// Whether an object header of number `num` starts at `offset`.
bool header_at(Bytes file, std::uint64_t offset, std::int32_t num) {
    if (offset >= file.size()) return false;
    Reader r(file);
    r.pos = static_cast<std::size_t>(offset);
    auto h = read_object_header(r);
    return h && h->num == num;
}

}  // namespace

void prefer_sound_entries(Bytes file, const EntryMap& named, ObjectMap& scanned) {
    auto header_at = [&](std::uint64_t offset, std::int32_t num) { return xref::header_at(file, offset, num); };
    std::vector<std::pair<ObjectIdentifier, EntryType>> members;
    named.for_each([&](ObjectIdentifier id, EntryType entry) {
        if (entry.kind == EntryType::Kind::InFile) {
            if (header_at(entry.offset, id.num)) scanned.insert_or_assign(id, entry);
        } else {
            members.emplace_back(id, entry);
        }
    });
    // Members once every object stream's own entry is settled.
    for (const auto& [id, entry] : members) {
        if (entry.stream_number > static_cast<std::uint32_t>(INT32_MAX)) continue;
        const std::int32_t container = static_cast<std::int32_t>(entry.stream_number);
        auto c = scanned.find(ObjectIdentifier{container, 0});
        if (c != scanned.end() && c->second.kind == EntryType::Kind::InFile && header_at(c->second.offset, container))
            scanned.insert_or_assign(id, entry);
    }
}

std::optional<XRef> fallback(PdfData data, Bytes password, bool prefer_named) {
    ScanResult scan = fallback_xref_map_inner(data, ReaderContext::detached(), true, password);
    if (prefer_named) {
        const Bytes file = data ? Bytes(*data) : Bytes();
        prefer_sound_entries(file, salvaged_entries(file), scan.map);
    }
    // The scan brought in every page of a mapped file; the objects read
    // from here on bring back their own.
    if (data.is_mapped()) dovel_platform::resident::release(*data);
    if (!scan.trailer) return std::nullopt;
    auto store = XRef::make(std::move(data), std::move(scan.map), *scan.trailer, true, password);
    if (!store) return std::nullopt;
    return std::move(*store);
}

std::optional<XRef> fallback_over(PdfData data, Bytes password, const XRef& earlier) {
    if (!data || earlier.empty() || earlier.has_decryptor()) return std::nullopt;
    const Bytes file(*data);
    const Bytes before = earlier.bytes();
    if (before.empty() || file.size() <= before.size()) return std::nullopt;
    if (file.data() != before.data() && std::memcmp(file.data(), before.data(), before.size()) != 0)
        return std::nullopt;
    // The compare brought in every page of a mapped file; its objects read
    // from here on come from the update's bytes, which hold the same.
    if (earlier.repr()->data->file.is_mapped()) dovel_platform::resident::release(before);
    const auto last = util::findr_needle(file);
    if (!last || *last < before.size()) return std::nullopt;
    Reader r(file);
    r.pos = *last + 9;
    r.skip_white_spaces_and_comments();
    const auto offset = object::read_i32(r);
    if (!offset || static_cast<std::uint64_t>(std::max(*offset, 0)) < before.size()) return std::nullopt;
    ChainState state;
    state.floor = before.size();
    const auto trailer_bytes = populate_xref_impl_inner(file, static_cast<std::uint64_t>(*offset), state);
    if (!trailer_bytes || trailer_bytes->empty()) return std::nullopt;
    {
        Reader t(*trailer_bytes);
        const auto trailer = reader::read<Dict>(t, ReaderContext::detached());
        if (!trailer || !trailer->contains_key("Root") || trailer->contains_key("Encrypt")) return std::nullopt;
    }
    EntryMap map;
    {
        std::shared_lock lock(earlier.repr()->table->lock);
        if (!earlier.repr()->table->repr.repaired) return std::nullopt;
        map = earlier.repr()->table->repr.map;
    }
    // In-file entries first, as the scan records the update's headers;
    // members once their streams' entries are settled.
    bool sound = true;
    std::vector<std::pair<ObjectIdentifier, EntryType>> members;
    state.map.for_each([&](ObjectIdentifier id, EntryType entry) {
        if (!sound) return;
        if (entry.kind != EntryType::Kind::InFile) {
            members.emplace_back(id, entry);
            return;
        }
        if (!header_at(file, entry.offset, id.num)) {
            sound = false;
            return;
        }
        if (id.generation != 0) {
            // The scan also files a later generation under generation 0
            // when the file has none there of its own; which of the
            // earlier map's generation-0 entries were such stand-ins is
            // not known here.
            const ObjectIdentifier zero{id.num, 0};
            if (map.contains(zero) && !state.map.contains(zero)) {
                sound = false;
                return;
            }
            if (!map.contains(zero)) map.insert_or_assign(zero, entry);
        }
        map.insert_or_assign(id, entry);
    });
    if (!sound) return std::nullopt;
    for (const auto& [id, entry] : members) {
        if (entry.stream_number > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
        const std::int32_t container = static_cast<std::int32_t>(entry.stream_number);
        const auto c = map.find(ObjectIdentifier{container, 0});
        if (!c || c->kind != EntryType::Kind::InFile || !header_at(file, c->offset, container)) return std::nullopt;
        map.insert_or_assign(id, entry);
    }
    auto store = XRef::make(std::move(data), std::move(map), *trailer_bytes, true, password);
    if (!store) return std::nullopt;
    // The scan takes the newest trailer whose /Root leads to a catalog
    // with /Pages; where this one's does not, it takes an older one.
    const auto catalog = store->get(store->root_id().num, store->root_id().generation);
    if (!catalog || !catalog->contains_key("Pages")) return std::nullopt;
    return std::move(*store);
}

}  // namespace lurra_syntax::xref
