#include "lurra/interpret/font/cid.h"

#include <numeric>

#include "lurra/syntax/object.h"

namespace lurra_interpret::font::cid {

namespace {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Number;
using lurra_syntax::object::Object;

constexpr std::uint32_t SLOTS = MAX_METRIC_CID + 1;

// Elements of an array in order, references resolved.
class Elements {
public:
    explicit Elements(const Array& a) : array_(a), it_(a.raw_iter()) {}
    // Nothing at the end.
    std::optional<std::optional<Object>> next() {
        auto e = it_.next();
        if (!e) return std::nullopt;
        if (e->is_ref) return std::optional<Object>(lurra_syntax::reader::resolve<Object>(e->ref.id(), array_.context));
        return std::optional<Object>(std::move(e->value));
    }

private:
    const Array& array_;
    lurra_syntax::object::array::ArrayIter it_;
};

std::optional<double> number_of(const std::optional<Object>& o) {
    if (!o) return std::nullopt;
    if (const Number* n = o->as<Number>()) return n->as_f64();
    return std::nullopt;
}

template <class V>
struct Entry {
    std::uint32_t first, last;
    V value;
};

// Fills slots from the last entry back: each slot is written once, set runs
// are jumped over.
template <class V>
void fill(const std::vector<Entry<V>>& entries, std::vector<V>& values, std::vector<bool>& set) {
    if (entries.empty()) return;
    values.assign(SLOTS, V{});
    set.assign(SLOTS, false);
    std::vector<std::uint32_t> next(SLOTS + 1);  // the first unset slot at or after i
    std::iota(next.begin(), next.end(), 0u);
    auto find = [&](std::uint32_t i) {
        std::uint32_t r = i;
        while (next[r] != r) r = next[r];
        while (next[i] != r) {
            const std::uint32_t n = next[i];
            next[i] = r;
            i = n;
        }
        return r;
    };
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        for (std::uint32_t c = find(e->first); c <= e->last; c = find(c)) {
            values[c] = e->value;
            set[c] = true;
            next[c] = c + 1;
        }
    }
}

// Reads the entries of W (N = 1) or W2 (N = 3). False when W2 must be
// emptied.
template <std::size_t N>
bool read_entries(const Array& a, std::vector<Entry<std::array<float, N>>>& out) {
    using V = std::array<float, N>;
    Elements el(a);
    for (;;) {
        auto first = el.next();
        if (!first) return true;
        auto c0 = number_of(*first);
        if (!c0) return true;
        auto second = el.next();
        if (!second) return true;
        if (*second && second->value().template as<Array>() && (*first)->as<Number>()->is_integer && *c0 >= 0) {
            // c [ ... ]
            const Array& inner = *second->value().template as<Array>();
            Elements in(inner);
            std::uint64_t cid = static_cast<std::uint64_t>(*c0);
            for (;; ++cid) {
                V v{};
                auto x = in.next();
                if (!x) break;
                auto n0 = number_of(*x);
                if (!n0) break;
                v[0] = static_cast<float>(*n0);
                for (std::size_t k = 1; k < N; ++k) {
                    auto y = in.next();
                    auto nk = y ? number_of(*y) : std::nullopt;
                    if (!nk) return false;  // an incomplete triple
                    v[k] = static_cast<float>(*nk);
                }
                if (cid > MAX_METRIC_CID) break;
                out.push_back({static_cast<std::uint32_t>(cid), static_cast<std::uint32_t>(cid), v});
            }
            continue;
        }
        // cfirst clast value...
        auto c1 = number_of(*second);
        if (!c1) return true;
        V v{};
        for (std::size_t k = 0; k < N; ++k) {
            auto x = el.next();
            auto n = x ? number_of(*x) : std::nullopt;
            if (!n) return true;
            v[k] = static_cast<float>(*n);
        }
        const double lo = *c0, hi = std::min<double>(*c1, MAX_METRIC_CID);
        if (!(lo <= hi) || lo < 0) continue;
        out.push_back({static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), v});
    }
}

}  // namespace

CidWidths read_widths(const Array& w) {
    CidWidths out;
    try {
        std::vector<Entry<std::array<float, 1>>> entries;
        read_entries<1>(w, entries);
        std::vector<std::array<float, 1>> values;
        fill(entries, values, out.set);
        out.width.reserve(values.size());
        for (const auto& v : values) out.width.push_back(v[0]);
    } catch (...) {  // out of memory: no widths
        return {};
    }
    return out;
}

CidVerticalMetrics read_vertical_metrics(const Array& w2) {
    CidVerticalMetrics out;
    try {
        std::vector<Entry<std::array<float, 3>>> entries;
        if (!read_entries<3>(w2, entries)) return {};
        fill(entries, out.metrics, out.set);
    } catch (...) {
        return {};
    }
    return out;
}

CidMetrics read_metrics(const lurra_syntax::object::Dict& d) {
    CidMetrics m;
    if (auto dw = d.get<Number>("DW")) m.default_width = static_cast<float>(dw->as_f64());
    if (auto dw2 = d.get<Array>("DW2")) {
        Elements el(*dw2);
        std::array<float, 2> v{};
        bool ok = true;
        for (float& x : v) {
            auto e = el.next();
            auto n = e ? number_of(*e) : std::nullopt;
            if (!n) {
                ok = false;
                break;
            }
            x = static_cast<float>(*n);
        }
        if (ok && !el.next()) m.default_vertical_metrics = v;
    }
    if (auto w = d.get<Array>("W")) m.widths = read_widths(*w);
    if (auto w2 = d.get<Array>("W2")) m.vertical_metrics = read_vertical_metrics(*w2);
    return m;
}

namespace {
std::uint32_t cid_or_zero(const cmap::CMap& encoding, std::uint32_t code) {
    for (int n = 1; n <= 4; ++n)
        if (auto cid = encoding.lookup_cid(code, n)) return *cid;
    return 0;
}
}  // namespace

Vector2 code_advance(const cmap::CMap& encoding, const CidMetrics& m, bool horizontal, std::uint32_t code) {
    const std::uint32_t cid = cid_or_zero(encoding, code);
    if (horizontal) return {m.widths.get(cid).value_or(m.default_width), 0};
    if (auto v = m.vertical_metrics.get(cid)) return {0, (*v)[0]};
    return {0, m.default_vertical_metrics[1]};
}

Vector2 origin_displacement(const cmap::CMap& encoding, const CidMetrics& m, bool horizontal, std::uint32_t code) {
    if (horizontal) return {};
    const std::uint32_t cid = cid_or_zero(encoding, code);
    if (auto v = m.vertical_metrics.get(cid)) return {-double{(*v)[1]}, -double{(*v)[2]}};
    const float w = m.widths.get(cid).value_or(m.default_width);
    return {-double{w} / 2, -double{m.default_vertical_metrics[0]}};
}

std::optional<cmap::CMap> read_encoding(const lurra_syntax::object::Dict& type0, const cmap::Loader& loader) {
    using lurra_syntax::object::Name;
    using lurra_syntax::object::Stream;
    if (auto n = type0.get<Name>("Encoding")) {
        const std::string_view name = n->view();
        if (name == "Identity-H" || name == "Identity-V") return cmap::CMap::identity(name == "Identity-V");
        if (!loader) return std::nullopt;
        auto bytes = loader(name);
        if (!bytes || !*bytes) return std::nullopt;
        return cmap::CMap::parse(**bytes, loader, 0);
    }
    if (auto s = type0.get<Stream>("Encoding")) {
        auto data = s->decoded_within(ENCODING_CMAP_DECODE_LIMIT);
        if (!data) return std::nullopt;
        return cmap::CMap::parse(data->bytes(), loader, 0);
    }
    return std::nullopt;
}

std::optional<std::string_view> ucs2_map_name(cmap::Family family) {
    switch (family) {
        case cmap::Family::AdobeJapan1: return "Adobe-Japan1-UCS2";
        case cmap::Family::AdobeGB1: return "Adobe-GB1-UCS2";
        case cmap::Family::AdobeCNS1: return "Adobe-CNS1-UCS2";
        case cmap::Family::AdobeKorea1: return "Adobe-Korea1-UCS2";
        default: return std::nullopt;
    }
}

std::optional<cmap::CMap> Ucs2::parse(std::span<const std::uint8_t> bytes, const cmap::Loader& loader) {
    return cmap::CMap::parse(bytes, loader, 0);
}

const cmap::CMap* Ucs2::cmap() const {
    std::call_once(once_, [this] {
        if (bytes_) map_ = parse(*bytes_, loader_);
        bytes_.reset();  // the bytes and the loader are not needed again
        loader_ = nullptr;
    });
    return map_ ? &*map_ : nullptr;
}

}  // namespace lurra_interpret::font::cid
