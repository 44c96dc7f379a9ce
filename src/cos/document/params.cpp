// Stream decoding parameters: direct /DecodeParms views, the parameters of
// an image codec's filter, CCITT fax parameters and indirect /Length values.
#include <array>
#include <string_view>

#include "cos/document/document.h"
#include <fmt/format.h>

#include "filters/filter.h"
#include "filters/pipeline.h"

namespace dovel_cos::document {

namespace {

// Decoded size of one JBIG2 globals stream, and of all cached ones together.
constexpr std::uint64_t kJbig2GlobalsLimit = 33554432;
// Globals that would take the total past this are still decoded and returned, but not kept.
constexpr std::size_t kJbig2CacheMaxBytes = 67108864;

// The keys that survive when parameters are rewritten; others, such as /Foo, are dropped.
// JBIG2Globals is handled apart, because its value has to stay a reference.
constexpr std::array<std::string_view, 13> kParmKeys = {
    "Predictor", "Colors",    "BitsPerComponent", "Columns",   "EarlyChange",
    "K",         "Rows",      "EndOfLine",        "EncodedByteAlign",
    "EndOfBlock", "BlackIs1", "DamagedRowsBeforeError", "ColorTransform"};

// Values of other kinds, such as names, strings or null, are left out of the rewritten dictionary.
bool scalar(const Object& o) {
    auto k = o.kind();
    return k == Object::Kind::Boolean || k == Object::Kind::Integer || k == Object::Kind::Real;
}

}  // namespace

// Builds a replacement for /DecodeParms with its references resolved. Returns nullopt if the entry
// is absent or no reference had to be followed, so that callers can go on with the stream as it
// is.
std::optional<Object> Document::direct_parms(const Dict& dict) const {
    const Object* parms = dict.get("DecodeParms");
    if (!parms) return std::nullopt;
    // One flag per filter, so its size is also the number of parameter entries that can matter.
    std::vector<bool> crypt;
    if (const Object* f = dict.get("Filter")) {
        if (const auto* arr = f->as_array()) {
            for (const Object& e : *arr) crypt.push_back(e.is_name("Crypt"));
        } else {
            crypt.push_back(f->is_name("Crypt"));
        }
    }
    bool indirect = false;
    // Notes that a reference was met, at whichever level: the whole entry, an array element or a
    // single value.
    auto follow = [&](const Object& o) -> SharedObject {
        if (o.as_ref()) {
            indirect = true;
            return resolve(o);
        }
        return std::make_shared<const Object>(o);
    };
    auto reduce = [&](const Object& entry) -> Object {
        SharedObject e = follow(entry);
        const Dict* d = e->as_dict();
        // Null keeps the place of an entry that is no dictionary, so later entries still line up
        // with their filters.
        if (!d) return Object();
        Dict out;
        for (std::string_view key : kParmKeys) {
            const Object* v = d->get(key);
            if (!v) continue;
            SharedObject value = follow(*v);
            if (scalar(*value)) out.set(key, *value);
        }
        // Copied without being followed, so this reference alone does not cause a rewrite. A value
        // that is not a reference is dropped.
        if (const Object* g = d->get("JBIG2Globals"); g && g->as_ref()) out.set("JBIG2Globals", *g);
        return Object(std::move(out));
    };
    SharedObject top = follow(*parms);
    Object result;
    if (const auto* arr = top->as_array()) {
        object::Array out;
        // Entries beyond the filters are cut: one filter with two parameter dictionaries keeps the
        // first. The entry of a Crypt filter becomes null without being looked into.
        std::size_t n = std::min(crypt.size(), arr->size());
        for (std::size_t i = 0; i < n; ++i) out.push_back(crypt[i] ? Object() : reduce((*arr)[i]));
        result = Object(std::move(out));
    } else {
        result = reduce(*top);
    }
    // Can be decided only after the whole walk, since the last value read may be the first
    // reference.
    if (!indirect) return std::nullopt;
    return result;
}

// Keeps the other dictionary keys, /Length among them, unlike decoding_view.
object::Stream Document::with_direct_parms(const object::Stream& stream) const {
    std::optional<Object> parms = direct_parms(stream.dict);
    if (!parms) return stream;
    object::Stream copy = stream;
    copy.dict.set("DecodeParms", std::move(*parms));
    return copy;
}

// When a rewrite is needed, the result carries only /Filter, /DecodeParms and the data; otherwise
// it is the stream with its whole dictionary.
object::Stream Document::decoding_view(const object::Stream& stream) const {
    std::optional<Object> parms = direct_parms(stream.dict);
    if (!parms) return stream;
    object::Stream view;
    if (const Object* f = stream.dict.get("Filter")) view.dict.set("Filter", *f);
    view.dict.set("DecodeParms", std::move(*parms));
    view.data = stream.data;
    return view;
}

// Finds the parameters of the last filter other than Crypt. For [/FlateDecode /CCITTFaxDecode
// /Crypt] the index is 1, so the second entry of /DecodeParms is used. Missing or unfitting
// parameters give an empty dictionary.
Dict Document::last_filter_parms(const Dict& dict) const {
    std::size_t index = 0;
    if (const Object* f = dict.get("Filter")) {
        if (const auto* arr = f->as_array(); arr && !arr->empty()) {
            // Tests before decrementing, so the unsigned index visits size - 1 down to 0 without
            // wrapping.
            for (std::size_t i = arr->size(); i-- > 0;) {
                if (!(*arr)[i].is_name("Crypt")) {
                    index = i;
                    break;
                }
            }
        }
    }
    const Object* parms = dict.get("DecodeParms");
    if (!parms) return {};
    SharedObject p = resolve(*parms);
    if (const auto* arr = p->as_array()) {
        if (index >= arr->size()) return {};
        // The parameter named dict hides the method, hence the explicit this.
        return this->dict((*arr)[index]).value_or(Dict{});
    }
    // Parameters that are not an array belong to the first filter alone; if the last filter stands
    // later in the chain, it gets none.
    if (index == 0) {
        if (const auto* d = p->as_dict()) return *d;
        if (const auto* s = p->as_stream()) return s->dict;
    }
    return {};
}

std::optional<FaxParams> Document::fax_params(const object::Stream& stream) const {
    // The chain must be readable (absent, null, a name or an array of names)
    // and its last filter other than Crypt must be CCITTFaxDecode.
    std::optional<dovel_filters::Filter> last;
    if (const Object* f = stream.dict.get("Filter"); f && !f->is_null()) {
        std::vector<std::string_view> names;
        if (auto n = f->as_name()) {
            names.push_back(*n);
        } else if (const auto* arr = f->as_array()) {
            for (const Object& e : *arr) {
                auto n2 = e.as_name();
                if (!n2) return std::nullopt;
                names.push_back(*n2);
            }
        } else {
            return std::nullopt;
        }
        for (std::string_view n : names) {
            auto k = dovel_filters::Filter::from_name(n);
            // The last assignment wins, so this ends on the final filter that is not Crypt.
            if (k.kind() != dovel_filters::Filter::Crypt) last = k;
        }
    }
    if (!last || last->kind() != dovel_filters::Filter::CcittFax) return std::nullopt;
    Dict parms = last_filter_parms(stream.dict);
    FaxParams out;
    // A key that is missing or of the wrong type leaves the field at its FaxParams default.
    auto int_of = [&](const char* key, std::int64_t& field) {
        if (const Object* v = parms.get(key)) {
            if (auto i = resolve(*v)->as_int()) field = *i;
        }
    };
    auto bool_of = [&](const char* key, bool& field) {
        if (const Object* v = parms.get(key)) {
            if (auto b = resolve(*v)->as_bool()) field = *b;
        }
    };
    int_of("K", out.k);
    int_of("Columns", out.columns);
    int_of("Rows", out.rows);
    bool_of("EndOfLine", out.end_of_line);
    bool_of("EncodedByteAlign", out.encoded_byte_align);
    bool_of("EndOfBlock", out.end_of_block);
    bool_of("BlackIs1", out.black_is_1);
    return out;
}

// Returns nullopt if there is no globals stream, an error if it can't be decoded, else the decoded
// bytes. Only globals that are given by reference and not edited go through the shared cache,
// which is keyed by object number alone. A cache hit spends nothing from the allowance.
std::expected<std::optional<bytes::Buffer>, CosError> Document::jbig2_globals(
    const object::Stream& stream, std::uint64_t& allowance) const {
    Dict parms = last_filter_parms(stream.dict);
    const Object* value = parms.get("JBIG2Globals");
    if (!value) return std::nullopt;
    std::optional<ObjRef> ref = value->as_ref();
    const bool looked_up = ref && !overlay.contains(ref->num);
    if (looked_up) {
        auto lock = jbig2_globals_cache->lock();
        // A poisoned lock counts as a miss, so the globals are then simply decoded.
        if (!lock.poisoned()) {
            if (auto it = lock->entries.find(ref->num); it != lock->entries.end()) return it->second;
        }
    }
    // The lock is no longer held here, so loading and decoding don't block other users of the
    // cache.
    SharedObject globals = resolve(*value);
    const object::Stream* gs = globals->as_stream();
    if (!gs) return std::nullopt;
    object::Stream view = with_direct_parms(*gs);
    // False if the globals' own parameters had references in them. The decoded bytes then depend
    // on further objects, and the result is not cached.
    const bool direct = view == *gs;
    auto decoded = view.decoded_spending(kJbig2GlobalsLimit, allowance);
    if (!decoded) {
        const CosError& e = decoded.error();
        std::string text = e.is<CosError::Decode>() ? e.get<CosError::Decode>()->message : e.message();
        return std::unexpected(CosError::decode(fmt::format("the JBIG2 globals can't be read: {}", text)));
    }
    // The cache counts size, not capacity, so spare capacity is released first.
    decoded->shrink_to_fit();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded));
    if (looked_up && direct) {
        auto lock = jbig2_globals_cache->lock();
        if (!lock.poisoned()) {
            state::Jbig2Globals& cache = *lock;
            std::size_t old = 0;
            // Another caller may have stored the same number since the lookup; its size is taken
            // off so that it isn't counted twice.
            if (auto it = cache.entries.find(ref->num); it != cache.entries.end()) old = it->second->size();
            // With 60000000 bytes cached and 10000000 new ones the total is 70000000, over the
            // limit: the cache stays as it was, and nothing is evicted to make room.
            std::size_t total = cache.bytes - old + bytes->size();
            if (total <= kJbig2CacheMaxBytes) {
                cache.entries[ref->num] = bytes;
                cache.bytes = total;
            }
        }
    }
    return bytes;
}

std::expected<bytes::Bytes, CosError> Document::decoded_image_spending(
    const object::Stream& stream, std::uint64_t limit, const dovel_filters::Chain& filters,
    std::uint64_t& allowance) const {
    // Without filters the stored range is returned as it is, and neither limit nor allowance comes
    // into play.
    if (filters.empty()) return stream.data;
    auto out = dovel_filters::spending(filters, stream.data.view(), limit, allowance, false, std::nullopt);
    if (!out) return std::unexpected(CosError::decode(out.error().message()));
    return bytes::Bytes(std::move(*out));
}

// Reads an indirect /Length. While a load is running the answer is memoised together with what it
// was read from, so that a repeat can report the same reads without loading again.
std::optional<std::int64_t> Document::stream_length(std::uint32_t number,
                                                    std::uint16_t generation) const {
    if (overlay.contains(number)) state::add_overlay_read();
    const ObjRef ref{number, generation};
    const bool inside = state::loading();
    if (inside) {
        if (const state::LengthMemo* m = state::memo_length(ref)) {
            // A hit skips the load, so its overlay use and its reads are replayed here; the
            // enclosing load would otherwise miss what it depends on.
            if (m->read_overlay) state::add_overlay_read();
            state::note_read(number, &m->reads);
            return m->length;
        }
    }
    state::note_read(number, nullptr);
    const std::uint64_t before = state::overlay_reads();
    std::optional<std::int64_t> result;
    state::Reads reads;
    {
        // The frame gathers the reads of this one load, and they are copied out before it closes.
        state::ReadFrame frame;
        if (LoadResult r = try_get_reference(number, generation)) result = (*r)->as_int();
        reads = frame.reads();
    }
    // An empty result is stored too, so a length that can't be read is not tried again. The
    // changed counter tells whether the load touched the overlay.
    if (inside) state::store_length(ref, {result, state::overlay_reads() != before, std::move(reads)});
    return result;
}

}  // namespace dovel_cos::document
