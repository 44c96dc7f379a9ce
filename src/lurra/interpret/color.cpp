/*
 * Builds colour spaces from PDF objects and answers what the interpreter asks of them: component
 * counts, initial colours, decode ranges, ink tints. `ColorSpaceType::new_inner` picks the family
 * and hands arrays to a builder for each; builders make their nested spaces through
 * `ColorSpace::within`, which bounds the depth. Finished types are immutable and held by shared
 * pointer. Malformed input gives an empty optional rather than an error, and ICC profiles go
 * through an optional cache. `DefaultColorSpaces` sits on top, replacing device families with the
 * spaces that the resources name.
 */
#include "lurra/interpret/color.h"

#include <algorithm>
#include <cmath>

#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/context.h"

namespace lurra_interpret::color {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;
using lurra_syntax::object::Number;
using lurra_syntax::object::Stream;
using lurra_syntax::object::String;

namespace {

std::shared_ptr<const ColorSpaceType> shared_kind(ColorSpaceKind k) {
    return std::make_shared<const ColorSpaceType>(k);
}

// Outcome of an ICC profile stream, as the cache keeps it: null is a profile
// that cannot be used (an empty cache entry is one that cannot be read).
struct IccOutcome {
    std::shared_ptr<const ColorSpaceType> kind;
};

// Hashed first into each key, so that entries found by object number and by content stay apart in
// the one cache.
constexpr std::uint64_t ICC_BY_OBJECT = 0x4943432d6f626a00ULL;   // "ICC-obj"
constexpr std::uint64_t ICC_BY_CONTENT = 0x4943432d64617400ULL;  // "ICC-dat"

// Has three outcomes that `icc_based` treats differently: an empty optional when the stream cannot
// be decoded within the limit, a null kind when it decodes but the profile is refused, and
// otherwise a usable kind. An sRGB profile becomes plain DeviceRGB, so later tests of the kind do
// not see it as ICCBased.
std::optional<IccOutcome> read_icc(const Stream& stream, std::uint32_t n) {
    auto decoded = stream.decoded_within(icc::ICC_PROFILE_SIZE_LIMIT);
    if (!decoded) return std::nullopt;
    auto profile = icc::ICCProfile::make(decoded->bytes(), n);
    if (!profile) return IccOutcome{nullptr};
    if (profile->is_srgb()) return IccOutcome{shared_kind(ColorSpaceKind::DeviceRGB)};
    return IccOutcome{std::make_shared<const ColorSpaceType>(
        ColorSpaceKind::ICCBased, ColorSpaceType::Payload(std::move(profile)))};
}

// The key covers the dictionary's text and the undecoded bytes, so equal profiles embedded as
// different objects share one entry, and a hit needs no decoding.
std::optional<IccOutcome> icc_by_content(const Stream& stream, std::uint32_t n, cache::Cache* cache) {
    if (!cache) return read_icc(stream, n);
    auto raw = stream.raw_data();
    const auto key =
        cache::KeyHasher().u64(ICC_BY_CONTENT).bytes(stream.dict.text()).bytes(raw->bytes()).finish();
    return cache->get_or_insert_with<IccOutcome>(key, [&] { return read_icc(stream, n); });
}

// The cache key of what is kept under `tag` for an object.
cache::Key128 object_key(std::uint64_t tag, lurra_syntax::object::ObjectIdentifier id) {
    return cache::KeyHasher()
        .u64(tag)
        .u64(static_cast<std::uint32_t>(id.num))
        .u64(static_cast<std::uint32_t>(id.generation))
        .finish();
}

// The profile stream of an ICCBased array and the object it is, when it is
// an indirect one.
struct ProfileStream {
    std::optional<Stream> stream;
    std::optional<lurra_syntax::object::ObjectIdentifier> id;
};

// Walks the raw elements because a resolved one would no longer tell which object it came from,
// and the cache key needs that. `stream` stays empty when the second element is missing or is not
// a stream.
ProfileStream profile_stream(const Array& array) {
    ProfileStream out;
    auto raw = array.raw_iter();
    raw.next();  // the family name
    auto second = raw.next();
    if (!second) return out;
    if (second->is_ref) {
        out.id = second->ref.id();
        out.stream = lurra_syntax::reader::resolve<Stream>(*out.id, array.context);
    } else if (second->value) {
        if (const Stream* s = second->value->as<Stream>()) out.stream = *s;
    }
    return out;
}

std::optional<ColorSpaceType> icc_based(const Array& array, cache::Cache* cache, int depth) {
    auto [stream, id] = profile_stream(array);
    if (!stream) return std::nullopt;
    auto n = stream->dict.get<std::uint32_t>("N");
    if (!n) return std::nullopt;
    std::optional<IccOutcome> outcome;
    // Two levels of lookup: a hit on the object number avoids hashing the whole stream, and a miss
    // falls through to the lookup by content. The inner lookup runs inside the outer one's maker,
    // so the cache must allow nested calls. Without an id or a cache only `icc_by_content` is
    // used.
    if (id && cache) {
        outcome = cache->get_or_insert_with<IccOutcome>(
            object_key(ICC_BY_OBJECT, *id), [&] { return icc_by_content(*stream, *n, cache); });
    } else {
        outcome = icc_by_content(*stream, *n, cache);
    }
    if (!outcome) return std::nullopt;  // unreadable: no fallback
    if (outcome->kind) return *outcome->kind;
    // Reached only for a refused profile. `new_inner` does not check the depth itself, so it is
    // checked here; otherwise an alternate that leads back to this array would recurse without
    // end.
    if (depth + 1 < COLOR_SPACE_DEPTH_LIMIT)
        if (auto alt = stream->dict.get<Object>("Alternate"))
            if (auto t = ColorSpaceType::new_inner(*alt, cache, depth + 1)) return t;
    // With no usable alternate the component count picks the device space: 3 gives DeviceRGB,
    // while a count such as 2 gives nothing.
    switch (*n) {
        case 1: return ColorSpaceType(ColorSpaceKind::DeviceGray);
        case 3: return ColorSpaceType(ColorSpaceKind::DeviceRGB);
        case 4: return ColorSpaceType(ColorSpaceKind::DeviceCMYK);
        default: return std::nullopt;
    }
}

// Whether an ICC profile stream read for an image whose samples are never
// read decoded: its stream is decoded as a full reading decodes it (which
// may resolve its filters' objects), not parsed.
struct IccDecoded {};
// A tag of its own, because entries under it hold an `IccDecoded` and not the `IccOutcome` kept
// under `ICC_BY_OBJECT` for the same object.
constexpr std::uint64_t ICC_DECODED = 0x4943432d64656300ULL;  // "ICC-dec"

// The space of an ICCBased array for an image whose samples are never read,
// when every reading of the profile gives a space other than Indexed (no
// /Alternate, or an alternate that is a name): none, after resolving what
// `icc_based` resolves before it parses the profile. Otherwise the space as
// built in full (`full`).
template <class Full>
std::optional<ColorSpace> icc_based_unparsed(const Array& array, cache::Cache* cache, Full&& full) {
    auto [stream, id] = profile_stream(array);
    if (!stream) return std::nullopt;
    if (!stream->dict.get<std::uint32_t>("N")) return std::nullopt;
    // A refused profile gives its alternate, which an array or a reference
    // may make Indexed (whose table the image's reading checks).
    if (auto alt = stream->dict.get_raw<Object>("Alternate"); alt && (alt->is_ref || !alt->value || !alt->value->as<Name>()))
        return full();
    auto decode = [&]() -> std::optional<IccDecoded> {
        if (!stream->decoded_within(icc::ICC_PROFILE_SIZE_LIMIT)) return std::nullopt;
        return IccDecoded{};
    };
    // The result is dropped on purpose; only the effects of decoding matter. The cache spares
    // repeating it for an object used by several images.
    if (id && cache) {
        (void)cache->get_or_insert_with<IccDecoded>(object_key(ICC_DECODED, *id), decode);
    } else {
        (void)decode();
    }
    // Also the answer for a good profile, so a caller cannot read an empty result here as a broken
    // colour space.
    return std::nullopt;
}

// A missing function is not refused: `separation` and `device_n` store the result unchecked, so
// users of those spaces must expect an empty function.
std::optional<function::Function> tint_function(std::optional<Object> object, cache::Cache* cache) {
    if (!object) return std::nullopt;
    function::BuildState state;
    state.cache = cache;
    return function::Function::new_inner(*object, state, 0);
}

// Elements are taken strictly in order: family, colorant name, alternate space, tint function. The
// first three are required.
std::optional<ColorSpaceType> separation(const Array& array, cache::Cache* cache, int depth) {
    auto it = array.flex_iter();
    it.next<Name>();
    auto colorant = it.next<Name>();
    if (!colorant) return std::nullopt;
    auto alt_object = it.next<Object>();
    if (!alt_object) return std::nullopt;
    auto alternate = ColorSpace::within(*alt_object, cache, depth + 1);
    if (!alternate) return std::nullopt;
    Separation s{tint_function(it.next<Object>(), cache), *alternate, colorant->is("None"),
                 colorant->is("All")};
    return ColorSpaceType(ColorSpaceKind::Separation, std::move(s));
}

std::optional<ColorSpaceType> device_n(const Array& array, cache::Cache* cache, int depth) {
    auto it = array.flex_iter();
    it.next<Name>();
    auto names = it.next<Array>();
    if (!names) return std::nullopt;
    // Counting stops as soon as the limit is passed, so a huge names array is not walked to its
    // end. The count is later narrowed to eight bits, which requires `DEVICE_N_COLORANT_LIMIT` to
    // be at most 255.
    std::size_t count = 0;
    bool all_none = true;
    auto name_iter = names->iter<Name>();
    while (auto n = name_iter.next()) {
        ++count;
        // A single colorant other than None clears the flag for good.
        all_none = all_none && n->is("None");
        if (count > DEVICE_N_COLORANT_LIMIT) return std::nullopt;
    }
    if (count == 0) return std::nullopt;
    auto alt_object = it.next<Object>();
    if (!alt_object) return std::nullopt;
    auto alternate = ColorSpace::within(*alt_object, cache, depth + 1);
    if (!alternate) return std::nullopt;
    DeviceN d{tint_function(it.next<Object>(), cache), *alternate,
              static_cast<std::uint8_t>(count), all_none};
    return ColorSpaceType(ColorSpaceKind::DeviceN, std::move(d));
}

// Leaves `out` untouched when the key gives no array of N floats, so the defaults that the
// parameter types start with stand in for absent entries.
template <std::size_t N>
void read_floats(const Dict& d, std::string_view key, std::array<float, N>& out) {
    if (auto v = d.get<std::array<float, N>>(key)) out = *v;
}

// Truncates towards zero, so 3.9 gives 3 and -0.5 counts as 0, while -1 and values that are not
// finite are refused. There is no upper cap here; `make_indexed` applies it.
std::optional<double> hival_of(const Number& n) {
    const double v = std::trunc(n.as_f64());
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

}  // namespace

// ---- Parameters ----

CalGray CalGray::make(const Dict& d) {
    CalGray c;
    read_floats(d, "WhitePoint", c.white_point);
    read_floats(d, "BlackPoint", c.black_point);
    if (auto g = d.get<float>("Gamma")) c.gamma = *g;
    return c;
}

CalRgb CalRgb::make(const Dict& d) {
    CalRgb c;
    read_floats(d, "WhitePoint", c.white_point);
    read_floats(d, "BlackPoint", c.black_point);
    read_floats(d, "Matrix", c.matrix);
    read_floats(d, "Gamma", c.gamma);
    return c;
}

Lab Lab::make(const Dict& d) {
    Lab l;
    read_floats(d, "WhitePoint", l.white_point);
    read_floats(d, "Range", l.range);
    return l;
}

// ---- Building ----

std::optional<ColorSpaceType> ColorSpaceType::new_from_name(std::string_view name) {
    if (name == "G" || name == "DeviceGray") return ColorSpaceType(ColorSpaceKind::DeviceGray);
    if (name == "RGB" || name == "DeviceRGB") return ColorSpaceType(ColorSpaceKind::DeviceRGB);
    if (name == "CMYK" || name == "DeviceCMYK" || name == "CalCMYK")
        return ColorSpaceType(ColorSpaceKind::DeviceCMYK);
    // A bare Pattern name gets device RGB beneath it and so counts three components, unlike
    // `ColorSpace::pattern`, which puts gray there.
    if (name == "Pattern") return ColorSpaceType(ColorSpaceKind::Pattern, ColorSpace::device_rgb());
    return std::nullopt;
}

// Reads the base space, the highest index and the lookup table, in that order, and expands the
// table into floats. A missing or unreadable table is fatal unless `allow_tableless` is set; one
// that is merely too short is accepted and flagged.
std::optional<Indexed> make_indexed(const Array& array, cache::Cache* cache, int depth,
                                    bool allow_tableless) {
    auto it = array.flex_iter();
    it.next<Name>();
    auto base_object = it.next<Object>();
    if (!base_object) return std::nullopt;
    auto base = ColorSpace::within(*base_object, cache, depth + 1);
    if (!base) return std::nullopt;
    auto hival_number = it.next<Number>();
    if (!hival_number) return std::nullopt;
    auto hival_value = hival_of(*hival_number);
    if (!hival_value) return std::nullopt;
    Indexed ix{{}, *base, 0, 0, false, false};
    // A highest index of 300 is capped at 255 and flagged, since the palette then holds fewer
    // entries than were declared.
    if (*hival_value > 255) ix.short_table = true;
    ix.hival = static_cast<std::uint8_t>(std::min(*hival_value, 255.0));
    const std::size_t c = base->num_components();
    // Widened before adding one, so 255 gives 256 entries instead of wrapping to 0.
    const std::size_t entries = static_cast<std::size_t>(ix.hival) + 1;

    // Only what the palette can hold is decoded.
    std::optional<std::vector<std::uint8_t>> table;
    if (auto lookup = it.next<Object>()) {
        if (const Stream* s = lookup->as<Stream>()) {
            auto raw = s->raw_data();
            // The allowance is twice the palette plus a margin: 256 RGB entries need 768 bytes and
            // may decode to 1600.
            auto decoded = s->decoded_within(entries * c * 2 + 64);
            // Nothing decoded from a stream that does have raw bytes counts as a failed table. A
            // stream that is really empty still yields a table, with no entries.
            if (decoded && !(decoded->size() == 0 && raw && raw->size() != 0)) {
                auto b = decoded->bytes();
                table.emplace(b.begin(), b.begin() + std::min(b.size(), entries * c));
            }
        } else if (const String* str = lookup->as<String>()) {
            auto b = str->as_bytes();
            table.emplace(b.begin(), b.begin() + std::min(b.size(), entries * c));
        }
    }
    if (!table) {
        if (!allow_tableless) return std::nullopt;
        ix.tableless = true;
    }
    // Sized for all declared entries and zeroed, so an index past the end of a short table still
    // reads valid memory and gives zero components.
    ix.palette.assign(entries * c, 0.0f);
    // Only whole entries count: 10 bytes over an RGB base give 3, and the odd byte is ignored. The
    // test of `c` guards the division.
    const std::size_t k = table && c ? std::min(entries, table->size() / c) : 0;
    // Values are stored as byte / 255 whatever the base, so they are not yet mapped to ranges such
    // as those of Lab.
    for (std::size_t e = 0; e < k * c; ++e) ix.palette[e] = (*table)[e] / 255.0f;
    ix.backed = static_cast<std::uint32_t>(k);
    // Equivalent to `k` being less than `entries`: a highest index of 3 needs 4 entries, so 3
    // backed ones make the table short.
    if (k <= ix.hival) ix.short_table = true;
    return ix;
}

// Handles a bare name or an array that starts with a family name. It does not test `depth`, only
// passes it on, so callers that nest must check it first. `allow_tableless` applies to an Indexed
// space at this level alone, because `within` does not carry it to nested spaces.
std::optional<ColorSpaceType> ColorSpaceType::new_inner(const Object& object, cache::Cache* cache,
                                                        int depth, bool allow_tableless) {
    if (const Name* n = object.as<Name>()) return new_from_name(n->view());
    const Array* array = object.as<Array>();
    if (!array) return std::nullopt;
    auto it = array->flex_iter();
    auto family = it.next<Name>();
    if (!family) return std::nullopt;
    const std::string_view f = family->view();
    if (f == "G" || f == "DeviceGray" || f == "RGB" || f == "DeviceRGB" || f == "CMYK" ||
        f == "DeviceCMYK" || f == "CalCMYK")
        return new_from_name(f);
    if (f == "CalGray" || f == "CalRGB" || f == "Lab") {
        auto d = it.next<Dict>();
        if (!d) return std::nullopt;
        if (f == "CalGray") return ColorSpaceType(ColorSpaceKind::CalGray, CalGray::make(*d));
        if (f == "CalRGB") return ColorSpaceType(ColorSpaceKind::CalRGB, CalRgb::make(*d));
        return ColorSpaceType(ColorSpaceKind::Lab, Lab::make(*d));
    }
    if (f == "ICCBased") return icc_based(*array, cache, depth);
    if (f == "Indexed" || f == "I") {
        auto ix = make_indexed(*array, cache, depth, allow_tableless);
        if (!ix) return std::nullopt;
        return ColorSpaceType(ColorSpaceKind::Indexed, std::move(*ix));
    }
    if (f == "Separation") return separation(*array, cache, depth);
    if (f == "DeviceN") return device_n(*array, cache, depth);
    if (f == "Pattern") {
        // An underlying space that is absent or cannot be built does not spoil the pattern space;
        // device RGB takes its place.
        std::optional<ColorSpace> under;
        if (auto inner = it.next<Object>()) under = ColorSpace::within(*inner, cache, depth + 1);
        return ColorSpaceType(ColorSpaceKind::Pattern, under ? *under : ColorSpace::device_rgb());
    }
    return std::nullopt;
}

ColorSpace ColorSpace::device_gray() {
    // The type is allocated once and shared by every space this returns, so repeated calls cost no
    // more than copying a pointer.
    static const auto t = shared_kind(ColorSpaceKind::DeviceGray);
    return ColorSpace(t);
}
ColorSpace ColorSpace::device_rgb() {
    static const auto t = shared_kind(ColorSpaceKind::DeviceRGB);
    return ColorSpace(t);
}
ColorSpace ColorSpace::device_cmyk() {
    static const auto t = shared_kind(ColorSpaceKind::DeviceCMYK);
    return ColorSpace(t);
}
ColorSpace ColorSpace::pattern() {
    // Gray beneath makes this pattern space report one component.
    return ColorSpace(std::make_shared<const ColorSpaceType>(ColorSpaceKind::Pattern, device_gray()));
}

std::optional<ColorSpace> ColorSpace::new_from_name(std::string_view name) {
    auto t = ColorSpaceType::new_from_name(name);
    if (!t) return std::nullopt;
    return ColorSpace(std::make_shared<const ColorSpaceType>(std::move(*t)));
}

std::optional<ColorSpace> ColorSpace::within(const Object& object, cache::Cache* cache, int depth) {
    // Ends chains of nested spaces, including an array that reaches itself through its own base or
    // alternate.
    if (depth >= COLOR_SPACE_DEPTH_LIMIT) return std::nullopt;
    auto t = ColorSpaceType::new_inner(object, cache, depth);
    if (!t) return std::nullopt;
    return ColorSpace(std::make_shared<const ColorSpaceType>(std::move(*t)));
}

std::optional<ColorSpace> ColorSpace::new_allowing_tableless(const Object& object,
                                                             cache::Cache* cache) {
    // Calls `new_inner` directly at depth 0, since `within` has no way to pass the flag that
    // permits a missing table.
    auto t = ColorSpaceType::new_inner(object, cache, 0, true);
    if (!t) return std::nullopt;
    return ColorSpace(std::make_shared<const ColorSpaceType>(std::move(*t)));
}

// Only an ICCBased array takes the short path; everything else is built in full, with a missing
// Indexed table allowed. An empty result can therefore mean either an invalid space or a profile
// that did not need parsing.
std::optional<ColorSpace> ColorSpace::for_unread_samples(const Object& object, cache::Cache* cache) {
    auto full = [&] { return new_allowing_tableless(object, cache); };
    const Array* array = object.as<Array>();
    if (!array) return full();
    auto family = array->flex_iter().next<Name>();
    if (!family || family->view() != "ICCBased") return full();
    return icc_based_unparsed(*array, cache, full);
}

// ---- Properties ----

ColorSpaceKind ColorSpace::kind() const { return type_->kind; }

// Steps through Pattern layers to the space that colour components belong to. The chain is finite,
// because each space is made from one already built. The reference points at this object or into
// its shared type and must not outlive them.
const ColorSpace& ColorSpace::working() const {
    const ColorSpace* cs = this;
    while (cs->kind() == ColorSpaceKind::Pattern) cs = &std::get<ColorSpace>(cs->type_->payload);
    return *cs;
}

// Counts for the underlying space when this is a Pattern. The default of 1 covers the gray spaces,
// Indexed and Separation.
std::size_t ColorSpace::num_components() const {
    const ColorSpace& w = working();
    switch (w.kind()) {
        case ColorSpaceKind::DeviceCMYK: return 4;
        case ColorSpaceKind::DeviceRGB:
        case ColorSpaceKind::CalRGB:
        case ColorSpaceKind::Lab: return 3;
        case ColorSpaceKind::ICCBased:
            return std::get<std::shared_ptr<const icc::ICCProfile>>(w.type_->payload)->n();
        case ColorSpaceKind::DeviceN: return std::get<DeviceN>(w.type_->payload).colorants;
        default: return 1;
    }
}

// Like the count, this follows the underlying space of a Pattern. Subtractive spaces need a
// nonzero start: CMYK begins at full black ink, and Separation and DeviceN at full tint in each
// colorant. For Indexed the 0 is the first palette entry.
Components ColorSpace::initial_color() const {
    const ColorSpace& w = working();
    switch (w.kind()) {
        case ColorSpaceKind::DeviceCMYK: return {0, 0, 0, 1};
        case ColorSpaceKind::DeviceRGB:
        case ColorSpaceKind::CalRGB:
        case ColorSpaceKind::Lab: return {0, 0, 0};
        case ColorSpaceKind::ICCBased: {
            const auto n = w.num_components();
            if (n == 4) return {0, 0, 0, 1};
            if (n == 3) return {0, 0, 0};
            return {0};
        }
        case ColorSpaceKind::Separation: return {1};
        case ColorSpaceKind::DeviceN: {
            Components c;
            for (std::size_t k = 0; k < w.num_components(); ++k) c.push_back(1);
            return c;
        }
        default: return {0};
    }
}

// Looks at the space's own kind, not the underlying one, so a Pattern gives one pair whatever lies
// beneath it. `bits` matters only for Indexed, where 8 bits give 0 to 255 and samples thus decode
// to palette indices unchanged.
std::vector<F32Pair> ColorSpace::default_decode_arr(float bits) const {
    switch (kind()) {
        case ColorSpaceKind::Pattern: return {{0, 1}};
        case ColorSpaceKind::Indexed: return {{0, std::exp2(bits) - 1}};
        case ColorSpaceKind::Lab: {
            const auto& r = std::get<Lab>(type_->payload).range;
            return {{0, 100}, {r[0], r[1]}, {r[2], r[3]}};
        }
        default: return std::vector<F32Pair>(num_components(), F32Pair{0, 1});
    }
}

// Swapping each pair reverses the samples: Indexed at 8 bits runs from 255 down to 0.
std::vector<F32Pair> ColorSpace::inverted_default_decode_arr(float bits) const {
    auto d = default_decode_arr(bits);
    for (auto& p : d) std::swap(p.first, p.second);
    return d;
}

// ---- Families, keys, Default spaces ----

std::optional<DeviceFamily> device_family_of_name(std::string_view n) {
    if (n == "G" || n == "DeviceGray") return DeviceFamily::Gray;
    if (n == "RGB" || n == "DeviceRGB") return DeviceFamily::RGB;
    // CalCMYK is not matched here although it builds as DeviceCMYK, so it belongs to no device
    // family.
    if (n == "CMYK" || n == "DeviceCMYK") return DeviceFamily::CMYK;
    return std::nullopt;
}

// Looks only at the name or the array's first element and builds nothing, so [/DeviceRGB] counts
// as RGB and an ICCBased array as no family.
std::optional<DeviceFamily> device_family_of_object(const Object& object) {
    if (const Name* n = object.as<Name>()) return device_family_of_name(n->view());
    if (const Array* a = object.as<Array>()) {
        auto it = a->flex_iter();
        if (auto n = it.next<Name>()) return device_family_of_name(n->view());
    }
    return std::nullopt;
}

// Uses the same `hival_of` test as `make_indexed`, so both agree on which values are refused. One
// above 255 is usable, since it is merely capped. Anything but an Indexed array gives false.
bool has_unusable_hival(const Object& object) {
    const Array* a = object.as<Array>();
    if (!a) return false;
    auto raw = a->raw_iter();
    auto it = a->flex_iter();
    auto family = it.next<Name>();
    if (!family || !(family->is("Indexed") || family->is("I"))) return false;
    // The raw iterator is stepped separately to see whether a base element exists without
    // resolving it.
    raw.next();
    if (!raw.next()) return true;  // no base, so no hival either
    it.next<Object>();
    auto hival = it.next<Number>();
    return !hival || !hival_of(*hival);
}

// A slot has three states: unset before the first request, set but empty when there is no usable
// default, and set to an entry. Each family is thus looked up at most once.
std::optional<DefaultColorSpaces::Entry> DefaultColorSpaces::get(DeviceFamily family) {
    auto& slot = slots_[static_cast<std::size_t>(family)];
    if (slot) return *slot;
    // Recorded before the lookup, so each early return below leaves the negative answer
    // remembered.
    slot.emplace(std::nullopt);
    if (!resources_) return std::nullopt;
    static constexpr std::string_view NAMES[] = {"DefaultGray", "DefaultRGB", "DefaultCMYK"};
    // Both tables are indexed by the enum's value, so `DeviceFamily` must keep the order gray,
    // RGB, CMYK.
    static constexpr std::size_t COUNTS[] = {1, 3, 4};
    auto object = resources_->get_color_space(NAMES[static_cast<std::size_t>(family)]);
    if (!object) return std::nullopt;
    const auto key = cache::key_of_object(*object);
    auto build = [&]() -> std::optional<ColorSpace> {
        auto t = ColorSpaceType::new_inner(*object, cache_, 0);
        if (!t) return std::nullopt;
        return ColorSpace(std::make_shared<const ColorSpaceType>(std::move(*t)));
    };
    auto space = cache_ ? cache_->get_or_insert_with<ColorSpace>(key, build) : build();
    if (!space) return std::nullopt;
    // Device spaces fall to the default and are refused, which includes an ICC profile that
    // `read_icc` turned into DeviceRGB; `device` then returns the plain device space. Lab, Indexed
    // and Pattern are refused too.
    switch (space->kind()) {
        case ColorSpaceKind::ICCBased:
        case ColorSpaceKind::CalGray:
        case ColorSpaceKind::CalRGB:
        case ColorSpaceKind::Separation:
        case ColorSpaceKind::DeviceN: break;
        default: return std::nullopt;
    }
    // Colours given for the device family are reused in the replacement, so the counts must match:
    // a three-component profile cannot serve as DefaultCMYK.
    if (space->num_components() != COUNTS[static_cast<std::size_t>(family)]) return std::nullopt;
    slot.emplace(Entry{*space, key});
    return *slot;
}

// Always yields a space, falling back to the plain device one when `get` has no entry.
ColorSpace DefaultColorSpaces::device(DeviceFamily family) {
    if (auto e = get(family)) return e->space;
    switch (family) {
        case DeviceFamily::Gray: return ColorSpace::device_gray();
        case DeviceFamily::RGB: return ColorSpace::device_rgb();
        default: return ColorSpace::device_cmyk();
    }
}

// ---- Colours and the fallback flag ----

Color Color::from_rgba(float r, float g, float b, float a) {
    return Color{ColorSpace::device_rgb(), Components{r, g, b}, a};
}

// Gives C, M, Y, K and opacity, each clamped to 0 to 1, for colours that are ink amounts without
// any conversion. The test is on the space's own kind, so a Pattern over gray gives nothing.
std::optional<std::array<float, 5>> Color::ink_tints() const {
    auto c01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    const float alpha = c01(opacity);
    const auto n = components.size();
    if (space.kind() == ColorSpaceKind::DeviceGray) {
        // Gray is light and ink is its complement: 0.25 becomes 0.75 black. A colour without
        // components counts as gray 0, full black.
        const float g = n ? components[0] : 0.0f;
        return std::array<float, 5>{0, 0, 0, 1 - c01(g), alpha};
    }
    if (space.kind() == ColorSpaceKind::DeviceCMYK) {
        std::array<float, 5> out{0, 0, 0, 0, alpha};
        // Components that are missing stay at zero ink, and those past the fourth are ignored.
        for (std::size_t k = 0; k < 4 && k < n; ++k) out[k] = c01(components[k]);
        return out;
    }
    return std::nullopt;
}

// The flag itself is kept by `context`; these two functions only forward to it.
void note_color_fallback() { context::note_color_fallback(); }

bool take_color_fallback() { return context::take_color_fallback(); }

}  // namespace lurra_interpret::color
