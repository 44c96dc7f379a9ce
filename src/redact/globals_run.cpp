/*
 * Works out which JBIG2 global data a stream's decode parameters lead to, and makes copies of
 * streams whose sizes, filters and parameters no longer hide behind references. Single values go
 * through follow, which walks a chain of references, converts what it ends at and remembers the
 * answer per reference and purpose. Global data goes from names_of through names_in to chain,
 * which gathers the object numbers on the way. The caches, counters and allowance in Run are
 * shared by these calls, so an answer stays as first computed even when the document changes
 * later. Each document fetch here is charged before it is made, and a refused charge is passed up
 * as an error.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "filters/filter.h"
#include "redact/globals.h"
#include "redact/page.h"

namespace dovel_redact::globals {

namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The scalar entries that parms keeps, in the order it writes them. A key missing here is dropped,
// except JBIG2Globals, which parms copies separately because it has to stay a reference.
constexpr std::array<std::string_view, 13> kParmKeys{
    "Predictor", "Colors",      "BitsPerComponent", "Columns",   "EarlyChange",
    "K",         "Rows",        "EndOfLine",        "EncodedByteAlign", "EndOfBlock",
    "BlackIs1",  "DamagedRowsBeforeError", "ColorTransform"};

SharedObject shared(Object o) { return std::make_shared<const Object>(std::move(o)); }

// A recognised filter name of at most 16 bytes.
bool recognised(const Object& o) {
    auto n = o.as_name();
    return n && n->size() <= kMaxFilterName &&
           dovel_filters::Filter::from_name(*n).kind() != dovel_filters::Filter::Kind::Other;
}

// Keeps the whole value, for entries whose shape, array or dictionary, is examined after
// following.
std::expected<Object, RedactError> as_is(const Object& o) { return o; }

}  // namespace

// The sum stops at the largest value instead of wrapping, so a huge charge can't look small.
// Spending exactly the limit is allowed: with a limit of 1 the first unit passes and the second
// refuses. The total is kept even on refusal, so later charges are refused too.
std::expected<void, RedactError> Run::charge(std::uint64_t units) {
    used = units > std::numeric_limits<std::uint64_t>::max() - used ? std::numeric_limits<std::uint64_t>::max()
                                                                    : used + units;
    if (used > limit) return std::unexpected(RedactError(RedactError::Jbig2ReadLimit{}));
    return {};
}

// Fetches at most kChainFetches objects, then converts whatever it stands on, even if that is
// still a reference; a loop of references therefore ends too. The role is part of the cache key
// because the same object can be converted differently for different purposes. A value written
// directly is converted anew on each call, and an error leaves nothing in the cache.
std::expected<SharedObject, RedactError> Run::follow(const Document& doc, const Object& value, How role,
                                                    const Conversion& convert) {
    std::vector<ObjRef> passed;
    // Owns the object that at points into once something has been fetched; before that, at points
    // to the caller's value.
    SharedObject cur;
    const Object* at = &value;
    for (int fetches = 0; at->as_ref() && fetches < kChainFetches; ++fetches) {
        const ObjRef ref = *at->as_ref();
        // The references passed before the hit lead to the same end, so they are given its answer
        // as well.
        if (auto hit = follow_cache.find({ref, role}); hit != follow_cache.end()) {
            SharedObject result = hit->second;
            for (ObjRef r : passed) follow_cache[{r, role}] = result;
            return result;
        }
        passed.push_back(ref);
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        ++fetched;
        cur = doc.get(ref.num, ref.generation);
        at = cur.get();
    }
    // The conversion may itself call follow, as those for colour spaces and filters do, so no
    // iterator into follow_cache is held across this call.
    auto converted = convert(*at);
    if (!converted) return std::unexpected(converted.error());
    SharedObject result = shared(std::move(*converted));
    for (ObjRef r : passed) follow_cache[{r, role}] = result;
    return result;
}

std::expected<bool, RedactError> Run::several_components(const Document& doc, const Dict& image) {
    const Object* cs = image.get("ColorSpace");
    if (!cs) return false;
    // Reduces a profile stream to its component count, so the cache holds a small integer.
    // Anything but 1, 3 or 4 becomes null, which counts as not several.
    const Conversion profile = [](const Object& o) -> std::expected<Object, RedactError> {
        const auto* s = o.as_stream();
        const auto n = s ? s->dict.int_("N") : std::nullopt;
        if (n && (*n == 1 || *n == 3 || *n == 4)) return Object(*n);
        return Object();
    };
    const Conversion components = [&](const Object& o) -> std::expected<Object, RedactError> {
        std::optional<std::string_view> name = o.as_name();
        const Array* a = o.as_array();
        // An array is judged by its first element, which isn't followed. [/Indexed /DeviceRGB ...]
        // is thus judged by Indexed and gives false, although its base has three components.
        if (!name && a && !a->empty()) name = (*a)[0].as_name();
        if (!name) return Object(false);
        static constexpr std::array<std::string_view, 6> kSeveral{"Lab",    "RGB",       "CMYK",
                                                                 "CalRGB", "DeviceRGB", "DeviceCMYK"};
        if (std::ranges::find(kSeveral, *name) != kSeveral.end()) return Object(true);
        if (*name == "ICCBased" && a && a->size() >= 2) {
            auto n = follow(doc, (*a)[1], How::IccComponents, profile);
            if (!n) return std::unexpected(n.error());
            const auto k = (*n)->as_int();
            // An empty k equals neither number, so a missing or odd component count gives false.
            return Object(k == 3 || k == 4);
        }
        return Object(false);
    };
    auto answer = follow(doc, *cs, How::Components, components);
    if (!answer) return std::unexpected(answer.error());
    return (*answer)->as_bool().value_or(false);
}

// Lists the object numbers from x to the end of its chain, intermediate references included: when
// 21 holds 22 0 R, the result is 21, 22. A loop stops at kChainFetches numbers, with repeats in
// the list.
std::expected<Numbers, RedactError> Run::chain(const Document& doc, ObjRef x) {
    if (auto it = chains.find(x.num); it != chains.end()) return it->second;
    std::vector<std::uint32_t> list{x.num};
    if (auto c = charge(1); !c) return std::unexpected(c.error());
    ++fetched;
    SharedObject obj = doc.get(x.num, x.generation);
    while (auto ref = obj->as_ref()) {
        // Appending a known tail can take the list past the cap, which is why it is cut after the
        // loop.
        if (auto known = chains.find(ref->num); known != chains.end()) {
            list.insert(list.end(), known->second->begin(), known->second->end());
            break;
        }
        if (list.size() >= static_cast<std::size_t>(kChainFetches)) break;
        list.push_back(ref->num);
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        ++fetched;
        obj = doc.get(ref->num, ref->generation);
    }
    if (list.size() > static_cast<std::size_t>(kChainFetches)) list.resize(kChainFetches);
    // The length is paid for on top of the fetches, so an uncached chain of two costs 2 + 2 units.
    if (auto c = charge(list.size()); !c) return std::unexpected(c.error());
    auto numbers = std::make_shared<const std::vector<std::uint32_t>>(std::move(list));
    chains[x.num] = numbers;
    return numbers;
}

// With arrays set, an array at the end of the chain is opened and its elements are read with the
// flag off, so nested arrays add nothing and the recursion is one level deep. The flag is in the
// cache key because the same object can answer differently under each setting.
std::expected<Names, RedactError> Run::names_in(const Document& doc, const Object& value, bool arrays) {
    std::vector<std::pair<std::uint32_t, bool>> passed;
    SharedObject cur;
    const Object* at = &value;
    for (int fetches = 0; at->as_ref() && fetches < kChainFetches; ++fetches) {
        const std::pair<std::uint32_t, bool> key{at->as_ref()->num, arrays};
        if (auto hit = names_cache.find(key); hit != names_cache.end()) {
            const Names result = hit->second;
            for (const auto& k : passed) names_cache[k] = result;
            return result;
        }
        passed.push_back(key);
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        ++fetched;
        // The generation comes from the document, not from the reference, in keeping with a key
        // that holds the number alone.
        cur = doc.get(key.first, doc.generation(key.first));
        at = cur.get();
    }
    ++examined;
    Numbers numbers;
    if (const Array* a = arrays ? at->as_array() : nullptr) {
        // A set, so that elements naming the same data count once and the union comes out
        // ascending.
        std::set<std::uint32_t> all;
        for (const Object& e : *a) {
            auto inner = names_in(doc, e, false);
            if (!inner) return std::unexpected(inner.error());
            all.insert(inner->numbers->begin(), inner->numbers->end());
        }
        numbers = std::make_shared<const std::vector<std::uint32_t>>(all.begin(), all.end());
    } else if (const Dict* d = dict_of(at); d && d->reference("JBIG2Globals")) {
        auto c = chain(doc, *d->reference("JBIG2Globals"));
        if (!c) return std::unexpected(c.error());
        numbers = *c;
    } else {
        numbers = std::make_shared<const std::vector<std::uint32_t>>();
    }
    Names result{numbers, std::nullopt};
    if (passed.empty()) return result;
    // The last reference passed is the object that holds the value itself, so different chains to
    // one object report the same holder. A direct value has none and isn't cached.
    result.holder = passed.back();
    if (auto c = charge(numbers->size()); !c) return std::unexpected(c.error());
    for (const auto& k : passed) names_cache[k] = result;
    return result;
}

// Gives one entry per key present, unmerged, so that callers can recognise each holder they have
// already handled.
std::expected<std::vector<Names>, RedactError> Run::names_of(const Document& doc, const Dict& stream) {
    std::vector<Names> out;
    for (auto key : {"DecodeParms", "DP", "FDecodeParms"}) {
        const Object* v = stream.get(key);
        if (!v) continue;
        auto names = names_in(doc, *v, true);
        if (!names) return std::unexpected(names.error());
        out.push_back(std::move(*names));
    }
    return out;
}

// A parameter that doesn't end at a boolean or number is left out, not written as null. Anything
// but a dictionary gives null. The value itself isn't followed here; readable does that first.
std::expected<Object, RedactError> Run::parms(const Document& doc, const Object& value) {
    const Dict* d = value.as_dict();
    if (!d) return Object();
    const Conversion scalar = [](const Object& o) -> std::expected<Object, RedactError> {
        const auto k = o.kind();
        if (k == Object::Kind::Boolean || k == Object::Kind::Integer || k == Object::Kind::Real) return o;
        return Object();
    };
    Dict out;
    for (auto key : kParmKeys) {
        const Object* v = d->get(key);
        if (!v) continue;
        auto followed = follow(doc, *v, How::ParmValue, scalar);
        if (!followed) return std::unexpected(followed.error());
        if (!(*followed)->is_null()) out.set(key, **followed);
    }
    if (auto g = d->reference("JBIG2Globals")) out.set("JBIG2Globals", Object(*g));
    return Object(std::move(out));
}

// The encoded data is carried over as it is; just the dictionary is rewritten. A size that is
// present but no number becomes null, while an absent one stays absent.
std::expected<dovel_cos::object::Stream, RedactError> Run::readable(const Document& doc,
                                                                   const dovel_cos::object::Stream& stream) {
    Dict dict = stream.dict;
    const Conversion size = [](const Object& o) -> std::expected<Object, RedactError> {
        if (o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real) return o;
        return Object();
    };
    for (auto key : {"Width", "Height"})
        if (const Object* v = stream.dict.get(key)) {
            auto f = follow(doc, *v, How::Size, size);
            if (!f) return std::unexpected(f.error());
            dict.set(key, **f);
        }
    // How many filters were read, which caps an array of parameters below. It stays 0 when the
    // filter is absent or unreadable, and the parameter array then comes out empty.
    std::size_t filters = 0;
    if (const Object* v = stream.dict.get("Filter")) {
        const Conversion entry = [](const Object& o) -> std::expected<Object, RedactError> {
            return recognised(o) ? o : Object();
        };
        const Conversion whole = [&](const Object& o) -> std::expected<Object, RedactError> {
            if (recognised(o)) return o;
            const Array* a = o.as_array();
            if (!a || a->size() > kMaxReadableFilters) return Object();
            Array out;
            for (const Object& e : *a) {
                // An unknown entry becomes null instead of being dropped, so later filters keep
                // their positions and still match their parameters.
                auto f = follow(doc, e, How::FilterEntry, entry);
                if (!f) return std::unexpected(f.error());
                out.push_back(**f);
            }
            return Object(std::move(out));
        };
        auto f = follow(doc, *v, How::FilterValue, whole);
        if (!f) return std::unexpected(f.error());
        if (const Array* a = (*f)->as_array())
            filters = a->size();
        else if ((*f)->as_name())
            filters = 1;
        dict.set("Filter", **f);
    }
    if (const Object* v = stream.dict.get("DecodeParms")) {
        auto f = follow(doc, *v, How::ParmsValue, as_is);
        if (!f) return std::unexpected(f.error());
        const Conversion rebuild = [&](const Object& o) { return parms(doc, o); };
        if (const Array* a = (*f)->as_array()) {
            Array out;
            for (std::size_t i = 0; i < a->size() && i < filters; ++i) {
                auto e = follow(doc, (*a)[i], How::ParmsEntry, rebuild);
                if (!e) return std::unexpected(e.error());
                out.push_back(**e);
            }
            dict.set("DecodeParms", Object(std::move(out)));
        } else {
            auto p = parms(doc, **f);
            if (!p) return std::unexpected(p.error());
            dict.set("DecodeParms", std::move(*p));
        }
    }
    return dovel_cos::object::Stream{std::move(dict), stream.data};
}

// A number without a recorded size adds nothing, and the sum stops at the largest value instead of
// wrapping.
std::uint64_t Run::size_sum(const std::set<std::uint32_t>& numbers) const {
    std::uint64_t total = 0;
    for (const auto n : numbers) {
        auto it = sizes.find(n);
        if (it == sizes.end()) continue;
        total = it->second > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + it->second;
    }
    return total;
}

}  // namespace dovel_redact::globals
