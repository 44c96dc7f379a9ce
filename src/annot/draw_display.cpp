// Display and print copies: every comment listed by reference on a page that
// lacks a normal appearance and can be drawn gets one in a copy of the
// document, through a cache of drawn appearances kept by the caller; other
// programs' stamps with a standard name get the framed label, any other
// such stamp a grey crossed box. A cached drawing is used only while what it
// read is unchanged, and the last copy is given again for the very same
// document.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/met_refs.h"
#include "annot/modify.h"
#include "cos/document/same.h"
#include "cos/document/unkept.h"
#include "crypt/random.h"
#include "fonts/shaping.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_annot::draw {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_cos::document::state::Slot;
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

std::uint64_t fresh_seed() { return dovel_crypt::random::seed64(); }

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

using dovel_cos::document::reads_unchanged;
using dovel_cos::document::slot_of;

// The annotation's object, read from the file without a place in the
// document's object cache: the copy replaces it, and whatever the drawing
// keeps holds its own share. On a file of many comments each cached copy
// would push out an entry still of use.
dovel_cos::document::SharedObject unkept_resolve(const Document& doc, ObjRef ref) {
    const dovel_cos::document::UnkeptLoad unkept(ref.num);
    return doc.resolve(Object(ref));
}

AppearanceCache::Faces current_faces() { return dovel_fonts::shaping::faces_version(); }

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

AppearanceCache::AppearanceCache() : entries(0, Hash{fresh_seed()}), skipped(0, entries.hash_function()) {}

void AppearanceCache::clear() {
    entries = Map(0, Hash{fresh_seed()});
    skipped = Skips(0, entries.hash_function());
    cached_bytes = 0;
    object_bytes = 0;
    base.reset();
    faces = {};
    last.reset();
    walk.reset();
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

namespace {

// Records that the walk passed over `ref` after reading `reads` (the
// annotation's own number always among them, so an object added under a
// number that was missing is noticed); untracked reads are not kept.
void remember_skip(AppearanceCache& cache, const Document& doc, ObjRef ref,
                   const dovel_cos::document::state::Reads& reads) {
    if (!reads.tracked) return;
    if (cache.skipped.size() >= kMaxCacheEntries && !cache.skipped.contains(ref))
        cache.skipped = AppearanceCache::Skips(0, cache.entries.hash_function());
    std::vector<AppearanceCache::Read> kept;
    kept.reserve(reads.size() + 1);
    bool own = false;
    if (reads.numbers)
        for (std::uint32_t number : *reads.numbers) {
            own = own || number == ref.num;
            kept.push_back({number, slot_of(doc, number)});
        }
    if (!own) kept.push_back({ref.num, slot_of(doc, ref.num)});
    cache.skipped.insert_or_assign(ref, std::move(kept));
}

// Puts a kept drawing's stored objects into `copy`, as storing the drawing
// again would: the stream under the next number, the annotation's slot as
// kept when the number is the kept one (and below it, so the next number
// stays as storing leaves it), else the kept annotation naming the new
// number. Gives the stream's number.
std::uint32_t store_kept(Document& copy, ObjRef ref, const AppearanceCache::Entry::Stored& kept) {
    const std::uint32_t number = copy.allocate_num();
    copy.overlay.insert_or_assign(number, kept.stream_slot);
    if (number == kept.stream && ref.num < number) {
        copy.overlay.insert_or_assign(ref.num, kept.annot_slot);
        return number;
    }
    Object stored = **kept.annot_slot.object();
    Dict& target = stored.as_stream_mut() ? stored.as_stream_mut()->dict : *stored.as_dict_mut();
    Dict ap = *target.get("AP")->as_dict();
    ap.set("N", Object::reference(number, 0));
    target.set("AP", Object(std::move(ap)));
    (void)copy.set_existing(ref.num, ref.generation, std::move(stored));
    return number;
}

// Keeps what storing `ref`'s drawing just put into `copy` in its entry,
// when storing added only the stream (`slots` overlay slots before, `had`
// whether the annotation's was among them) and the appearance dictionary
// came from the annotation itself, within the kept-object bytes; past them
// the entry names call `run`, whose copy holds them.
void keep_stored(AppearanceCache& cache, const Document& copy, ObjRef ref, const Dict& dict,
                 AppearanceCache::Entry& entry, std::size_t slots, bool had, std::uint64_t run) {
    if (const Object* ap = dict.get("AP"); ap && ap->as_ref()) return;
    if (copy.overlay.size() != slots + (had ? 1 : 2)) return;
    auto annot = copy.overlay.find(ref.num);
    if (annot == copy.overlay.end() || !annot->second.object() || !*annot->second.object()) return;
    const Object& object = **annot->second.object();
    const Dict* d = lookup::dict_of(&object);
    const Object* ap = d ? d->get("AP") : nullptr;
    const Dict* apd = ap ? ap->as_dict() : nullptr;
    const Object* normal = apd ? apd->get("N") : nullptr;
    const auto number = normal ? normal->as_ref() : std::nullopt;
    if (!number || number->generation != 0) return;
    auto stream = copy.overlay.find(number->num);
    if (stream == copy.overlay.end() || !stream->second.as_stored()) return;
    // The stored objects serve every later hit, so the annotation's object
    // as read is no longer needed: its share goes back.
    const std::uint64_t held = dovel_cos::document::state::held_bytes(object, copy.file, 0);
    const std::uint64_t others = cache.object_bytes - entry.object_bytes;
    if (others + held > kMaxKeptObjectBytes) {
        entry.lent_run = run;
        entry.lent_stream = number->num;
        return;
    }
    cache.object_bytes = others + held;
    entry.object_bytes = held;
    entry.object = nullptr;
    entry.stored = AppearanceCache::Entry::Stored{number->num, stream->second, annot->second};
}


// The copy, with `cache` serving and keeping drawings when `restored` is
// given (it receives the annotation numbers the copy stored more than once);
// without it (a cache dropped after the copy) nothing is put into the cache,
// since one copy never meets the same reference twice.
using PageAnnots = std::vector<std::pair<ObjRef, std::vector<Object>>>;

// What a read frame noted, each number with the slot it has in `doc`; none
// when the frame could not track them.
std::optional<std::vector<AppearanceCache::Read>> slot_reads(const Document& doc,
                                                             const dovel_cos::document::state::Reads& reads) {
    if (!reads.tracked) return std::nullopt;
    std::vector<AppearanceCache::Read> out;
    if (reads.numbers) {
        out.reserve(reads.numbers->size());
        for (std::uint32_t number : *reads.numbers) out.push_back({number, dovel_cos::document::slot_of(doc, number)});
    }
    return out;
}

// Whether a walk step whose reads changed would still yield `page` as it
// did: every read but the page's own object is unchanged, and the page's
// object, read now, consults nothing the step did not and is a dictionary
// the walk takes for a page (no direct Kids, or Type Page). The page's read
// in `step` then takes its present slot.
bool step_still_yields(const Document& doc, std::vector<AppearanceCache::Read>& step, ObjRef page) {
    AppearanceCache::Read* own = nullptr;
    for (AppearanceCache::Read& r : step) {
        if (r.number == page.num) {
            own = &r;
        } else if (!dovel_cos::document::reads_unchanged(doc, std::span(&r, 1))) {
            return false;
        }
    }
    if (!own) return false;
    dovel_cos::document::state::Reads reads;
    bool leaf = false;
    {
        dovel_cos::document::state::ReadFrame frame;
        auto node = doc.resolve(Object(page));
        const Dict* d = lookup::dict_of(node.get());
        if (d) {
            const Object* kids = d->get("Kids");
            const Object* type = d->get("Type");
            leaf = !kids || (type && type->is_name("Page"));
        }
        reads = frame.reads();
    }
    if (!leaf || !reads.tracked) return false;
    if (reads.numbers)
        for (std::uint32_t number : *reads.numbers)
            if (std::none_of(step.begin(), step.end(), [&](const auto& r) { return r.number == number; })) return false;
    own->slot = dovel_cos::document::slot_of(doc, page.num);
    return true;
}

// The kept walk brought up to `doc`, or false when the tree must be walked
// again (the walk may then be left half brought up).
bool walk_holds(const Document& doc, AppearanceCache::Walk& walk) {
    using dovel_cos::document::reads_unchanged;
    if (!walk.tracked || !reads_unchanged(doc, walk.lead) || !reads_unchanged(doc, walk.tail)) return false;
    for (std::size_t i = 0; i < walk.steps.size(); ++i) {
        AppearanceCache::WalkStep& step = walk.steps[i];
        const ObjRef page = walk.pages[i].first;
        if (!reads_unchanged(doc, step.to_page) && !step_still_yields(doc, step.to_page, page)) return false;
        if (reads_unchanged(doc, step.list)) continue;
        std::optional<std::vector<AppearanceCache::Read>> list;
        {
            dovel_cos::document::state::ReadFrame frame;
            walk.pages[i].second = lookup::annots(doc, page);
            list = slot_reads(doc, frame.reads());
        }
        if (!list) return false;
        step.list = std::move(*list);
    }
    return true;
}

// Every page in page-tree order with its /Annots items, as
// `lookup::each_page_annots` hands them, from the cache's kept walk where it
// holds; none without a page tree.
const PageAnnots* walked_pages(const Document& doc, AppearanceCache& cache) {
    using dovel_cos::document::state::ReadFrame;
    if (cache.walk && walk_holds(doc, *cache.walk)) return &cache.walk->pages;
    cache.walk.reset();
    AppearanceCache::Walk walk;
    std::optional<ObjRef> tree;
    {
        ReadFrame frame;
        tree = lookup::page_tree(doc);
        auto reads = slot_reads(doc, frame.reads());
        if (reads) walk.lead = std::move(*reads);
        else walk.tracked = false;
    }
    if (!tree) return nullptr;
    lookup::PageWalk pages(doc, *tree);
    for (;;) {
        std::optional<ObjRef> page;
        std::optional<std::vector<AppearanceCache::Read>> to_page, list;
        {
            ReadFrame frame;
            page = pages.next();
            to_page = slot_reads(doc, frame.reads());
        }
        if (!to_page) walk.tracked = false;
        if (!page) {
            if (to_page) walk.tail = std::move(*to_page);
            break;
        }
        std::vector<Object> items;
        {
            ReadFrame frame;
            items = lookup::annots(doc, *page);
            list = slot_reads(doc, frame.reads());
        }
        if (!list) walk.tracked = false;
        walk.pages.emplace_back(*page, std::move(items));
        if (walk.tracked) walk.steps.push_back({std::move(*to_page), std::move(*list)});
    }
    if (!walk.tracked) walk.steps.clear();
    cache.walk = std::move(walk);
    return &cache.walk->pages;
}

std::optional<Document> drawn_copy(const Document& doc, AppearanceCache& cache,
                                   std::vector<std::uint32_t>* restored) {
    // The comments drawn here read their faces' glyphs through one opened
    // program per face.
    const dovel_fonts::shaping::GlyphProgramScope programs;
    using dovel_cos::document::state::ReadFrame;
    using dovel_cos::document::SharedObject;
    const bool keep = restored != nullptr;
    // The last copy lends the stored objects of the drawings kept without
    // them; this call's copy takes its place.
    std::optional<AppearanceCache::LastCopy> previous;
    if (keep) {
        previous = std::move(cache.last);
        cache.last.reset();
    }
    const std::uint64_t run = keep ? ++cache.runs : 0;
    // What storing `entry`'s drawing put into the last copy, when that copy
    // holds it still.
    const auto lent = [&](const AppearanceCache::Entry& entry,
                          ObjRef ref) -> std::optional<AppearanceCache::Entry::Stored> {
        if (entry.lent_run == 0 || !previous || !previous->copy || previous->run != entry.lent_run)
            return std::nullopt;
        if (std::binary_search(previous->restored.begin(), previous->restored.end(), ref.num))
            return std::nullopt;
        const auto& overlay = previous->copy->overlay;
        auto annot = overlay.find(ref.num);
        auto stream = overlay.find(entry.lent_stream);
        if (annot == overlay.end() || stream == overlay.end()) return std::nullopt;
        return AppearanceCache::Entry::Stored{entry.lent_stream, stream->second, annot->second};
    };
    std::uint64_t allowance = kDisplayAllowance;
    std::optional<Document> copy;
    lookup::MetRefs handled(doc.next_num, cache.entries.hash_function().seed);
    // Numbers whose object the copy already holds changed: an object read
    // from the document is no longer the copy's for them (kept as "n 0 R").
    lookup::MetRefs applied(doc.next_num, cache.entries.hash_function().seed);
    const auto applied_to = [&](std::uint32_t number) { return applied.contains(ObjRef{number, 0}); };
    std::optional<std::unordered_map<ObjRef, Crop, AppearanceCache::Hash>> crops;
    const auto build_crops = [&] {
        crops.emplace(0, cache.entries.hash_function());
        for (const auto& p : dovel_model::pages(doc)) crops->emplace(p.reference, p.crop(doc));
    };
    // Stores a drawing into the copy: `own` when given (taken), else a copy
    // of the drawing of `entry`, its cache entry, if any.
    const auto apply = [&](ObjRef ref, const Dict& dict, Built* own, SharedObject object,
                           AppearanceCache::Entry* entry) {
        if (!copy) copy = doc.clone();
        const bool first = applied.insert(ObjRef{ref.num, 0});
        if (!first) {
            object = nullptr;
            if (keep) restored->push_back(ref.num);
        }
        if (first && entry && entry->stored) {
            (void)store_kept(*copy, ref, *entry->stored);
            return;
        }
        const std::size_t slots = copy->overlay.size();
        const bool had = copy->overlay.contains(ref.num);
        const bool ok = (own ? apply_appearance(*copy, ref, dict, std::move(*own), std::move(object))
                             : apply_appearance(*copy, ref, dict, entry->built, std::move(object)))
                            .has_value();
        if (ok && first && entry) keep_stored(cache, *copy, ref, dict, *entry, slots, had, run);
    };
    static const Dict kNoDict;
    // Draws the comment `item` names, listed on `page`.
    const auto draw_item = [&](ObjRef page, const Object& item) {
        auto ref = item.as_ref();
        if (!ref || !handled.insert(*ref)) return;
        // An annotation passed over before is passed over again while
        // what that decision read is unchanged.
        if (auto skip = cache.skipped.find(*ref);
            skip != cache.skipped.end() && reads_unchanged(doc, skip->second))
            return;
        const std::uint64_t limit = std::min(allowance, kValueAllowance);
        // A kept drawing is tested before anything is read: its reads
        // begin with the annotation's own object, so while they are
        // unchanged so is everything decided from the dictionary.
        if (auto hit = cache.entries.find(*ref);
            hit != cache.entries.end() && hit->second.limit == limit && reads_unchanged(doc, hit->second.reads)) {
            const AppearanceCache::Entry& e = hit->second;
            std::optional<Crop> crop;
            if (e.from_points) {
                if (!crops) build_crops();
                if (auto found = crops->find(page); found != crops->end()) crop = found->second;
            }
            if (same_crop(e.crop, crop)) {
                allowance -= std::min(allowance, e.charged);
                AppearanceCache::Entry& kept = hit->second;
                if (kept.stored && !applied_to(ref->num)) {
                    apply(*ref, kNoDict, nullptr, nullptr, &kept);
                    return;
                }
                if (auto borrowed = applied_to(ref->num) ? std::nullopt : lent(kept, *ref)) {
                    if (!copy) copy = doc.clone();
                    applied.insert(ObjRef{ref->num, 0});
                    kept.lent_stream = store_kept(*copy, *ref, *borrowed);
                    kept.lent_run = run;
                    return;
                }
                SharedObject object = e.object ? e.object : unkept_resolve(doc, *ref);
                const Dict* d = lookup::dict_of(object.get());
                apply(*ref, d ? *d : kNoDict, nullptr, std::move(object), &kept);
                return;
            }
        }
        // Everything consulted from here to the drawing is what a cached
        // drawing depends on: the loading of the annotation itself too.
        std::optional<ReadFrame> frame(std::in_place);
        SharedObject object = unkept_resolve(doc, *ref);
        const Dict* found_dict = lookup::dict_of(object.get());
        const Dict* dict = found_dict ? found_dict : &kNoDict;
        auto subtype = dict->name("Subtype");
        if (!subtype || *subtype == "Widget" || *subtype == "Popup" || *subtype == "Link" ||
            has_normal(doc, *dict)) {
            if (keep) remember_skip(cache, doc, *ref, frame->reads());
            return;
        }
        cache.skipped.erase(*ref);
        std::optional<Crop> crop;
        const bool from_points = appearance::is_drawn_from_points(*dict);
        if (from_points) {
            if (!crops) {
                // The table reads every page: kept out of this drawing's
                // reads (the crop box is compared by value).
                frame.reset();
                build_crops();
                frame.emplace();
                object = unkept_resolve(doc, *ref);
                found_dict = lookup::dict_of(object.get());
                dict = found_dict ? found_dict : &kNoDict;
            }
            if (auto found = crops->find(page); found != crops->end()) crop = found->second;
        }
        const std::uint64_t before = allowance;
        const Resolved resolved = with_direct_values_within(doc, *dict, allowance);
        const Dict& used = resolved.of(*dict);
        auto stream = build_appearance(doc, *dict, used, crop);
        if (!stream) stream = standard_stamp(used);
        if (!stream) return;
        Built built(std::move(*stream), used);
        const auto reads = frame->reads();
        frame.reset();
        AppearanceCache::Entry* stored_in = nullptr;
        // A drawing whose reads were too many to track is not kept.
        if (keep && reads.tracked) {
            if (cache.entries.size() >= kMaxCacheEntries) {
                // The walk read the document alone, and this loop runs
                // over its pages: it stays.
                auto walk = std::move(cache.walk);
                cache.clear();
                cache.walk = std::move(walk);
                cache.base = doc;
                cache.base->overlay.clear();
                cache.faces = current_faces();
            }
            const std::uint64_t size = built.stream.data.size();
            const std::uint64_t total =
                cache.cached_bytes > UINT64_MAX - size ? UINT64_MAX : cache.cached_bytes + size;
            if (total <= kMaxCachedBytes) {
                cache.cached_bytes = total;
                AppearanceCache::Entry entry{crop, built, {}, limit, before - allowance, from_points, nullptr, std::nullopt, 0, 0, 0};
                if (reads.numbers) {
                    entry.reads.reserve(reads.numbers->size());
                    for (std::uint32_t number : *reads.numbers)
                        entry.reads.push_back({number, slot_of(doc, number)});
                }
                auto old = cache.entries.find(*ref);
                if (old != cache.entries.end()) cache.object_bytes -= old->second.object_bytes;
                if (found_dict) {
                    const std::uint64_t held = dovel_cos::document::state::held_bytes(*object, doc.file, 0);
                    if (cache.object_bytes + held <= kMaxKeptObjectBytes) {
                        entry.object = object;
                        entry.object_bytes = held;
                        cache.object_bytes += held;
                    }
                }
                if (old != cache.entries.end()) {
                    old->second = std::move(entry);
                    stored_in = &old->second;
                } else {
                    stored_in = &cache.entries.emplace(*ref, std::move(entry)).first->second;
                }
            }
        }
        apply(*ref, *dict, &built, std::move(object), stored_in);
    };
    if (keep) {
        const PageAnnots* pages = walked_pages(doc, cache);
        if (!pages) return std::nullopt;
        for (const auto& [page, items] : *pages)
            for (const Object& item : items) draw_item(page, item);
        return copy;
    }
    // A copy no cache keeps reads each page's items just before drawing
    // them, in the same order: holding every page's items first would read
    // them back cold.
    const bool walked = lookup::each_page_annots(doc, [&](ObjRef page, const std::vector<Object>& items) {
        for (const Object& item : items) draw_item(page, item);
    });
    if (!walked) return std::nullopt;
    return copy;
}

}  // namespace

std::optional<Document> with_missing_appearances_cached(const Document& doc,
                                                        AppearanceCache& cache) {
    const AppearanceCache::Faces faces = current_faces();
    if (cache.last && cache.last->faces == faces && dovel_cos::document::same_document(cache.last->doc, doc))
        return cache.last->copy;
    if (cache.base && (cache.faces != faces || !dovel_cos::document::same_file_reading(*cache.base, doc))) cache.clear();
    if (!cache.base) {
        cache.base = doc;
        cache.base->overlay.clear();
        cache.faces = faces;
    }
    std::vector<std::uint32_t> restored;
    auto copy = drawn_copy(doc, cache, &restored);
    std::sort(restored.begin(), restored.end());
    cache.last = AppearanceCache::LastCopy{doc, copy, faces, cache.runs, std::move(restored)};
    return copy;
}

std::optional<Document> with_missing_appearances(const Document& doc) {
    AppearanceCache cache;
    return drawn_copy(doc, cache, nullptr);
}

}  // namespace dovel_annot::draw
