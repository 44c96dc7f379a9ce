// Display and print copies: every comment listed by reference on a page that
// lacks a normal appearance and can be drawn gets one in a copy of the
// document, through a cache of drawn appearances kept by the caller; other
// programs' stamps with a standard name get the framed label, any other
// such stamp a grey crossed box.
#include <fmt/format.h>

#include <cmath>
#include <random>
#include <unordered_set>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_annot::draw {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using appearance::Rgb;
using modify::n;

namespace {

using Crop = std::array<double, 4>;

struct StandardStamp {
    std::string_view name;
    std::string_view label;
    Rgb colour;
};

constexpr Rgb kGreen{0.13, 0.55, 0.13};
constexpr Rgb kBlue{0.1, 0.3, 0.7};
constexpr Rgb kRed{0.8, 0.1, 0.1};
constexpr StandardStamp kStandardStamps[] = {
    {"Approved", "APPROVED", kGreen},
    {"Final", "FINAL", kGreen},
    {"Sold", "SOLD", kGreen},
    {"Draft", "DRAFT", kBlue},
    {"ForComment", "FOR COMMENT", kBlue},
    {"ForPublicRelease", "FOR PUBLIC RELEASE", kBlue},
    {"AsIs", "AS IS", kBlue},
    {"Experimental", "EXPERIMENTAL", kBlue},
    {"Departmental", "DEPARTMENTAL", kBlue},
    {"Confidential", "CONFIDENTIAL", kRed},
    {"Expired", "EXPIRED", kRed},
    {"NotApproved", "NOT APPROVED", kRed},
    {"NotForPublicRelease", "NOT FOR PUBLIC RELEASE", kRed},
    {"TopSecret", "TOP SECRET", kRed},
};
constexpr double kPlaceholderGrey = 0.45;
constexpr double kPlaceholderInset = 0.5;

std::uint64_t fresh_seed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

bool same_crop(const std::optional<Crop>& a, const std::optional<Crop>& b) {
    if (!a || !b) return !a && !b;
    for (std::size_t i = 0; i < 4; ++i)
        if (!((*a)[i] == (*b)[i])) return false;
    return true;
}

// Whether the annotation already has a normal appearance.
bool has_normal(const Document& doc, const Dict& annot) {
    const Object* ap = annot.get("AP");
    if (!ap) return false;
    auto value = doc.resolve(*ap);
    const Dict* d = lookup::dict_of(value.get());
    return d && d->contains("N");
}

Stream placeholder(const std::array<double, 4>& r, double opacity, Dict resources) {
    const double x0 = r[0] + kPlaceholderInset, y0 = r[1] + kPlaceholderInset;
    const double x1 = r[2] - kPlaceholderInset, y1 = r[3] - kPlaceholderInset;
    std::string out = opacity < 1 ? "/GS0 gs\n" : "";
    out += appearance::rg_stroke(kPlaceholderGrey, kPlaceholderGrey, kPlaceholderGrey);
    out += "1 w\n";
    out += fmt::format("{} {} {} {} re\n", n(x0), n(y0), n(x1 - x0), n(y1 - y0));
    out += fmt::format("{} {} m {} {} l\n", n(x0), n(y0), n(x1), n(y1));
    out += fmt::format("{} {} m {} {} l\n", n(x0), n(y1), n(x1), n(y0));
    out += "S\n";
    return appearance::form(r, out, std::move(resources));
}

}  // namespace

std::size_t AppearanceCache::Hash::operator()(const ObjRef& r) const noexcept {
    std::uint64_t x = (static_cast<std::uint64_t>(r.num) << 16 | r.generation) ^ seed;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

AppearanceCache::AppearanceCache() : entries(0, Hash{fresh_seed()}) {}

void AppearanceCache::clear() {
    entries = Map(0, Hash{fresh_seed()});
    cached_bytes = 0;
}

std::optional<Stream> standard_stamp(const Dict& annot) {
    Dict d = annot;
    d.remove("AP");
    const Object* own = d.get("DVStamp");
    if ((own && own->as_bool() == true) || d.contains("DVPicture") || d.contains("DVOutline"))
        return std::nullopt;
    auto subtype = d.name("Subtype");
    if (!subtype || *subtype != "Stamp") return std::nullopt;
    auto rect = appearance::nums(d, "Rect");
    if (!rect || rect->size() != 4) return std::nullopt;
    const std::array<double, 4> r{std::min((*rect)[0], (*rect)[2]), std::min((*rect)[1], (*rect)[3]),
                                  std::max((*rect)[0], (*rect)[2]), std::max((*rect)[1], (*rect)[3])};
    for (double v : r)
        if (!std::isfinite(v)) return std::nullopt;
    if (!(r[2] - r[0] >= 1) || !(r[3] - r[1] >= 1)) return std::nullopt;
    double opacity = 1;
    if (const Object* ca = d.get("CA");
        ca && (ca->kind() == Object::Kind::Integer || ca->kind() == Object::Kind::Real)) {
        const double v = *ca->as_f64();
        if (std::isfinite(v)) opacity = std::clamp(v, 0.0, 1.0);
    }
    Dict resources;
    if (auto gs = appearance::ext_gstate({opacity, opacity, opacity}, false))
        resources.set("ExtGState", Object(std::move(*gs)));
    std::optional<std::string_view> name = d.name("Name");
    auto it = d.name("IT");
    if ((!it || *it == "Stamp") && !name) name = "Draft";
    if (name) {
        for (const auto& s : kStandardStamps) {
            if (s.name != *name) continue;
            Rgb colour = s.colour;
            const auto c = appearance::color(d, "C");
            if (c.kind == appearance::ColourRead::Kind::Rgb) colour = c.rgb;
            return appearance::symbols::stamp(s.label, false, r, colour, std::nullopt, opacity,
                                              std::move(resources));
        }
    }
    return placeholder(r, opacity, std::move(resources));
}

std::optional<Document> with_missing_appearances_cached(const Document& doc,
                                                        AppearanceCache& cache) {
    std::uint64_t allowance = kDisplayAllowance;
    std::optional<Document> copy;
    std::unordered_set<ObjRef, AppearanceCache::Hash> handled(0, cache.entries.hash_function());
    std::optional<std::unordered_map<ObjRef, Crop, AppearanceCache::Hash>> crops;
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::nullopt;
    for (const ObjRef page : *pages) {
        for (const Object& item : lookup::annots(doc, page)) {
            auto ref = item.as_ref();
            if (!ref || !handled.insert(*ref).second) continue;
            const Dict dict = lookup::annot_dict(doc, *ref);
            auto subtype = dict.name("Subtype");
            if (!subtype || *subtype == "Widget" || *subtype == "Popup" || *subtype == "Link")
                continue;
            if (has_normal(doc, dict)) continue;
            std::optional<Crop> crop;
            if (appearance::is_drawn_from_points(dict)) {
                if (!crops) {
                    crops.emplace(0, cache.entries.hash_function());
                    for (const auto& p : dovel_model::pages(doc)) crops->emplace(p.reference, p.crop(doc));
                }
                if (auto found = crops->find(page); found != crops->end()) crop = found->second;
            }
            std::optional<Built> built;
            if (auto hit = cache.entries.find(*ref);
                hit != cache.entries.end() && same_crop(hit->second.crop, crop)) {
                built = hit->second.built;
            } else {
                const Resolved resolved = with_direct_values_within(doc, dict, allowance);
                const Dict& used = resolved.of(dict);
                auto stream = build_appearance(doc, dict, used, crop);
                if (!stream) stream = standard_stamp(used);
                if (!stream) continue;
                built.emplace(std::move(*stream), used);
                if (cache.entries.size() >= kMaxCacheEntries) cache.clear();
                const std::uint64_t size = built->stream.data.size();
                const std::uint64_t total =
                    cache.cached_bytes > UINT64_MAX - size ? UINT64_MAX : cache.cached_bytes + size;
                if (total <= kMaxCachedBytes) {
                    cache.cached_bytes = total;
                    cache.entries.insert_or_assign(*ref, AppearanceCache::Entry{crop, *built});
                }
            }
            if (!copy) copy = doc.clone();
            (void)apply_appearance(*copy, *ref, dict, std::move(*built));
        }
    }
    return copy;
}

std::optional<Document> with_missing_appearances(const Document& doc) {
    AppearanceCache cache;
    return with_missing_appearances_cached(doc, cache);
}

}  // namespace dovel_annot::draw
