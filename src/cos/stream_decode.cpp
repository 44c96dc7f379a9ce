/*
 * Turns a stream's Filter and DecodeParms into a chain of filters and runs the stored data through
 * it. Every decoding form except decoded_spending goes through run_chain, which caps the limit,
 * refuses an unreadable Filter and answers an empty chain without the filter engine. The plain
 * forms then pass the result through bytes_of, which maps a filter error to a CosError; the
 * counted forms return the ChainResult, so the caller also sees what was spent. The builders at
 * the end work the other way and make streams from bytes.
 */
#include "cos/stream_decode.h"

#include <algorithm>

#include "cos/error.h"
#include "filters/flate.h"

namespace dovel_cos::object {
namespace {

using dovel_filters::Chain;
using dovel_filters::ChainResult;
using dovel_filters::FilterError;

std::uint64_t cap_of(std::uint64_t limit) { return std::min(limit, kMaxDecoded); }

CosError to_cos(const FilterError& e) { return CosError::decode(e.message()); }

// A parameter: the key's direct value as an integer, else the default.
std::int64_t param(const Dict* d, KeyView key, std::int64_t fallback) {
    if (d == nullptr) return fallback;
    const Object* v = d->get(key);
    if (v == nullptr) return fallback;
    // A whole real such as 12.0 counts as 12, while 12.5 or a reference such as 8 0 R gives the
    // default, since nothing is resolved here.
    return v->as_int().value_or(fallback);
}

dovel_filters::Params params_of(const Dict* d) {
    dovel_filters::Params p;
    p.predictor = param(d, "Predictor", p.predictor);
    p.colors = param(d, "Colors", p.colors);
    p.bits_per_component = param(d, "BitsPerComponent", p.bits_per_component);
    p.columns = param(d, "Columns", p.columns);
    p.early_change = param(d, "EarlyChange", p.early_change);
    return p;
}

// Parameter entries of /DecodeParms: one dictionary, or one per array
// element (null for an element that is neither a dictionary nor a stream).
std::vector<const Dict*> parameter_entries(const Dict& dict) {
    // The pointers lead into the given dictionary and hold only while it lives unchanged.
    std::vector<const Dict*> out;
    const Object* dp = dict.get("DecodeParms");
    if (dp == nullptr) return out;
    if (const Dict* d = dp->as_dict()) {
        out.push_back(d);
    } else if (const Array* a = dp->as_array()) {
        for (const Object& e : *a) {
            const Stream* s = e.as_stream();
            // A null is pushed, not skipped, so that positions still match those in Filter.
            out.push_back(e.as_dict() ? e.as_dict() : s ? &s->dict : nullptr);
        }
    }
    return out;
}

// The stored bytes as decoded: copied, or with `stored` given left where
// they are (the result's bytes empty, `*stored` set), charged and capped the
// same either way.
ChainResult empty_chain(const Stream& s, std::uint64_t cap, bool* stored) {
    const auto v = s.data.view();
    ChainResult r;
    // Charged before the limit is checked, so a refusal reports its cost too: 2000 stored bytes
    // under a limit of 10 give an error with 2000 spent.
    r.spent = v.size();
    // Data exactly as long as the cap still pass.
    if (v.size() > cap) {
        r.bytes = std::unexpected(FilterError::limit(cap));
    } else if (stored) {
        r.bytes = std::vector<std::uint8_t>();
        *stored = true;
    } else {
        r.bytes = std::vector<std::uint8_t>(v.begin(), v.end());
    }
    return r;
}

// The shared steps of every decoding: cap, chain check, empty chain, engine.
ChainResult run_chain(const Stream& s, std::uint64_t limit, bool strict, bool counted, bool first_only,
                      bool* stored = nullptr) {
    const std::uint64_t cap = cap_of(limit);
    auto chain = s.readable_filters();
    if (!chain) return ChainResult{std::unexpected(chain.error())};
    if (chain->empty()) return empty_chain(s, cap, stored);
    // The chain has at least one filter here, as the empty case has returned; begin() + 1 would
    // otherwise be out of range.
    if (first_only) chain->erase(chain->begin() + 1, chain->end());
    return dovel_filters::run(*chain, s.data.view(), cap, counted, cap, strict, false, std::nullopt);
}

Stream::DecodeResult bytes_of(ChainResult r) {
    if (!r.bytes) return std::unexpected(to_cos(r.bytes.error()));
    return std::move(*r.bytes);
}

}  // namespace

Chain Stream::filters() const {
    std::vector<std::string_view> names;
    if (const Object* f = dict.get("Filter")) {
        if (auto n = f->as_name()) {
            names.push_back(*n);
        } else if (const Array* a = f->as_array()) {
            for (const Object& e : *a) {
                if (auto n = e.as_name()) names.push_back(*n);
            }
        }
    }
    const auto entries = parameter_entries(dict);
    Chain chain;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Crypt is left out only now, after names and parameters are matched by index. In
        // [/ASCIIHexDecode /Crypt /FlateDecode] the third parameter entry must still reach
        // FlateDecode.
        if (names[i] == "Crypt") continue;
        // A single parameter dictionary goes to the first filter; filters beyond the last entry
        // get the defaults.
        const Dict* d = i < entries.size() ? entries[i] : nullptr;
        chain.push_back({dovel_filters::Filter::from_name(names[i]), params_of(d)});
    }
    return chain;
}

// Stricter than filters(), which passes over elements that are not names: [/FlateDecode 5] would
// give a chain of one there, and decoding would run only part of what the stream declares. An
// absent or null Filter and an empty array are accepted as no filters; an indirect reference is
// refused.
std::expected<Chain, FilterError> Stream::readable_filters() const {
    const Object* f = dict.get("Filter");
    bool ok = f == nullptr || f->is_null() || f->as_name().has_value();
    if (const Array* a = f ? f->as_array() : nullptr) {
        ok = std::all_of(a->begin(), a->end(), [](const Object& e) { return e.as_name().has_value(); });
    }
    if (!ok) return std::unexpected(FilterError::unsupported("/Filter is not a name or an array of names"));
    return filters();
}

Stream::DecodeResult Stream::decoded() const { return decoded_within(kDefaultDecoded); }

Stream::DecodeResult Stream::decoded_within(std::uint64_t limit) const {
    // The three flags are strict, counted and first_only, in that order.
    return bytes_of(run_chain(*this, limit, false, false, false));
}

Stream::DecodeResult Stream::decoded_strict() const { return decoded_strict_within(kMaxDecoded); }

Stream::DecodeResult Stream::decoded_strict_within(std::uint64_t limit) const {
    return bytes_of(run_chain(*this, limit, true, false, false));
}

ChainResult Stream::decoded_within_counted(std::uint64_t limit) const {
    return run_chain(*this, limit, false, true, false);
}

ChainResult decoded_within_counted(const Stream& stream, std::uint64_t limit, bool& stored) {
    // Cleared first, because the shared steps only ever set it, and only for an empty chain within
    // the cap.
    stored = false;
    return run_chain(stream, limit, false, true, false, &stored);
}

ChainResult Stream::decoded_strict_within_counted(std::uint64_t limit) const {
    return run_chain(*this, limit, true, true, false);
}

Stream::DecodeResult Stream::decoded_spending(std::uint64_t limit, std::uint64_t& allowance) const {
    auto chain = readable_filters();
    // An unreadable Filter returns before the allowance is touched.
    if (!chain) return std::unexpected(to_cos(chain.error()));
    // An empty chain goes through the allowance too: copying stored bytes is
    // work the allowance must cover.
    auto r = dovel_filters::spending(*chain, data.view(), cap_of(limit), allowance, false, std::nullopt);
    if (!r) return std::unexpected(to_cos(r.error()));
    return std::move(*r);
}

Stream::DecodeResult Stream::decoded_first_filter_strict(std::uint64_t limit) const {
    return bytes_of(run_chain(*this, limit, true, false, true));
}

// The dictionary is taken as it stands: Length is neither set nor corrected, and the bytes must
// already be encoded as its Filter says.
Stream Stream::from_raw(Dict dict, std::vector<std::uint8_t> bytes) {
    return Stream{std::move(dict), bytes::Bytes(std::move(bytes))};
}

Stream Stream::flate(Dict dict, std::span<const std::uint8_t> bytes) {
    dict.set("Filter", Object::name("FlateDecode"));
    // Old parameters must go: a leftover Predictor 12 would be applied on decoding to data that
    // were encoded without one.
    dict.remove("DecodeParms");
    return from_raw(std::move(dict), dovel_filters::flate::encode(bytes));
}

Stream Stream::flate_strongest(Dict dict, std::span<const std::uint8_t> bytes) {
    dict.set("Filter", Object::name("FlateDecode"));
    dict.remove("DecodeParms");
    return from_raw(std::move(dict), dovel_filters::flate::encode_strongest(bytes));
}

}  // namespace dovel_cos::object
