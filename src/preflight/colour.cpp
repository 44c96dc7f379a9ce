/*
 * Sets one flag for each device colour space a document uses, finds how many components the PDF/A
 * output intent's profile has, and turns the two into findings. The scan first maps page content
 * streams and images to the default spaces that stand in for device spaces there. It then walks
 * the object list once and marks resources, /ColorSpace entries and decoded content. What a single
 * place uses is gathered in a fresh DeviceColour and merged into the document's flags less the
 * covered spaces. Profiles are checked apart from this, under a decode allowance that each check
 * draws down.
 */
#include "preflight/colour.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <vector>
#include <span>
#include <string_view>

#include "content/ops.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "preflight/catalog.h"
#include "preflight/icc_header.h"

namespace dovel_preflight {

namespace {

using dovel_cos::document::Document;

bool is_indexed(std::string_view family) { return family == "Indexed" || family == "I"; }

// The device spaces a resource dictionary's /DefaultGray, /DefaultRGB and
// /DefaultCMYK stand in for (bits 1, 2 and 4): each a space that itself
// uses no device colour.
std::uint8_t covered_by_defaults(const Lookup& lookup, const Dict& resources) {
    // A default counts when marking it sets no flag. /DefaultRGB [/ICCBased 5 0 R] marks nothing
    // and gives bit 2, while /DefaultRGB /DeviceRGB marks rgb and gives no bit, since device
    // colour would still be what gets painted.
    const auto* cs = resources.get("ColorSpace");
    if (cs == nullptr) return 0;
    const Held v = lookup.held(*cs);
    const Dict* spaces = dict_of(*v);
    if (spaces == nullptr) return 0;
    std::uint8_t out = 0;
    const std::pair<const char*, std::uint8_t> keys[] = {{"DefaultGray", 1}, {"DefaultRGB", 2}, {"DefaultCMYK", 4}};
    for (const auto& [key, bit] : keys) {
        const auto* space = spaces->get(key);
        if (space == nullptr) continue;
        DeviceColour own;
        mark_cs_object(lookup, *space, own, 0);
        if (!own.gray && !own.rgb && !own.cmyk) out |= bit;
    }
    return out;
}

// `found` marked into `flags`, leaving out the spaces `covered` stands in for.
void merge_uncovered(const DeviceColour& found, std::uint8_t covered, DeviceColour& flags) {
    // With gray and rgb found and covered 6 (RGB and CMYK), gray alone reaches `flags`. Nothing is
    // cleared here, so results of many places can be merged in any order.
    if (found.gray && !(covered & 1)) flags.gray = true;
    if (found.rgb && !(covered & 2)) flags.rgb = true;
    if (found.cmyk && !(covered & 4)) flags.cmyk = true;
}

// The device spaces of one dictionary's colour-space resources.
void mark_resources(const Lookup& lookup, const Dict& d, DeviceColour& flags) {
    // Serves dictionaries that may or may not be resources: an image's /ColorSpace is a name or an
    // array, so `dict_of` gives null and nothing is marked.
    const auto* cs = d.get("ColorSpace");
    if (cs == nullptr) return;
    const Held v = lookup.held(*cs);
    const Dict* spaces = dict_of(*v);
    if (spaces == nullptr) return;
    // These two flags record that the key is there, whatever space it holds;
    // `report_device_colour` reads them. The bits of `covered_by_defaults` are stricter and apply
    // to this dictionary.
    if (spaces->contains("DefaultRGB")) flags.default_rgb = true;
    if (spaces->contains("DefaultCMYK")) flags.default_cmyk = true;
    DeviceColour found;
    for (const auto& [key, value] : *spaces) {
        // The defaults are substitutes and not spaces the content picks by name, so a device space
        // inside one isn't counted as a use.
        if (key == "DefaultRGB" || key == "DefaultCMYK" || key == "DefaultGray") continue;
        mark_cs_object(lookup, value, found, 0);
    }
    merge_uncovered(found, covered_by_defaults(lookup, d), flags);
}

// The resources of a page, inherited through /Parent (kMaxInheritance steps).
constexpr int kMaxInheritance = 32;

Held page_resources(const Lookup& lookup, const Dict& page) {
    // `cur` points into the object `keep` holds, so `keep` has to live as long as `cur` is read.
    // The nearest /Resources wins, and the step limit also ends a /Parent chain that loops.
    // Callers test the result with `dict_of`, as a page may have no resources.
    const Dict* cur = &page;
    Held keep = Held::owned(unreadable());
    for (int i = 0; i < kMaxInheritance && cur != nullptr; ++i) {
        if (cur->contains("Resources")) return resolved_entry(lookup, *cur, "Resources");
        if (!cur->contains("Parent")) break;
        keep = resolved_entry(lookup, *cur, "Parent");
        cur = dict_of(*keep);
    }
    return Held::owned(unreadable());
}

// The default spaces standing in for device spaces in each page content
// stream: those of every page drawing it (the bits all of them share).
std::unordered_map<ObjRef, std::uint8_t> content_defaults(const Lookup& lookup, const ObjectList& list) {
    std::unordered_map<ObjRef, std::uint8_t> out;
    for (const auto& [ref, object] : list) {
        const Dict* d = object->as_dict();
        if (d == nullptr || d->name("Type") != "Page" || !d->contains("Contents")) continue;
        const Held res = page_resources(lookup, *d);
        const Dict* rd = dict_of(*res);
        const std::uint8_t bits = rd != nullptr ? covered_by_defaults(lookup, *rd) : 0;
        for (const ObjRef c : content_references(lookup, d->get("Contents"))) {
            const auto [it, fresh] = out.emplace(c, bits);
            // A stream shared by pages keeps the bits they have in common: 6 from one page and 2
            // from another leave 6 & 2 = 2. A page with no resources brings 0 and clears them all,
            // because there the device colour is painted as it is.
            if (!fresh) it->second &= bits;
        }
    }
    return out;
}

// The same for the images of /XObject resources: the bits every resource
// dictionary listing the image shares; an image listed nowhere has none.
std::unordered_map<ObjRef, std::uint8_t> image_defaults(const Lookup& lookup, const ObjectList& list) {
    std::unordered_map<ObjRef, std::uint8_t> out;
    // A resource dictionary that is an object of its own is met both by itself and through the
    // objects naming it. Its bits are the same each time, so combining them again with & changes
    // nothing.
    auto from = [&](const Dict& resources) {
        const Held x = resolved_entry(lookup, resources, "XObject");
        const Dict* xd = dict_of(*x);
        if (xd == nullptr) return;
        const std::uint8_t bits = covered_by_defaults(lookup, resources);
        for (const auto& [name, value] : *xd) {
            const auto r = value.as_ref();
            // Image streams are indirect objects, so an entry that isn't a reference can't be
            // matched to an object of the list.
            if (!r) continue;
            const auto [it, fresh] = out.emplace(*r, bits);
            if (!fresh) it->second &= bits;
        }
    };
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr) continue;
        if (d->contains("XObject")) from(*d);
        if (d->contains("Resources")) {
            const Held r = d->name("Type") == "Page" ? page_resources(lookup, *d) : resolved_entry(lookup, *d, "Resources");
            if (const Dict* rd = dict_of(*r); rd != nullptr && rd->get("XObject") != nullptr && rd != d) from(*rd);
        }
    }
    return out;
}

// An inline image's /CS (or /ColorSpace) value.
void mark_inline(const Dict& image, DeviceColour& flags) {
    // /CS is read first and /ColorSpace stands in when it is missing. Only names written in the
    // image itself count: /RGB marks rgb, and so does [/I /RGB 1 <...>] through its base.
    const auto* cs = image.get("CS");
    if (cs == nullptr) cs = image.get("ColorSpace");
    if (cs == nullptr) return;
    if (const auto n = cs->as_name()) {
        flags.mark(*n, true);
        return;
    }
    const auto* a = cs->as_array();
    if (a == nullptr || a->size() < 2) return;
    const auto family = (*a)[0].as_name();
    const auto base = (*a)[1].as_name();
    if (family && is_indexed(*family) && base) flags.mark(*base, true);
}

void mark_content(std::span<const std::uint8_t> bytes, DeviceColour& flags) {
    dovel_content::Ops ops(bytes);
    dovel_content::Op op;
    // Reading stops once all three families are set, as more operators could add nothing to
    // `flags`.
    while (!flags.all() && ops.next_into(op)) {
        const std::string_view o = op.operator_;
        if (o == "G" || o == "g") {
            flags.gray = true;
        } else if (o == "K" || o == "k") {
            flags.cmyk = true;
        } else if (o == "RG" || o == "rg") {
            flags.rgb = true;
        } else if (o == "CS" || o == "cs") {
            // A name such as /Cs1 refers to the resources and is ignored by `mark`; the space
            // behind it is marked when the scan reaches those resources.
            if (!op.operands.empty())
                if (const auto n = op.operands.front().as_name()) flags.mark(*n, false);
        } else if (o == "BI" && op.image) {
            mark_inline(op.image->dict, flags);
        }
    }
}

}  // namespace

// Abbreviations have to be asked for because outside inline images /G or /RGB can be the resource
// name of any colour space.
void DeviceColour::mark(std::string_view name, bool abbreviations) {
    if (name == "DeviceGray" || (abbreviations && name == "G")) gray = true;
    else if (name == "DeviceRGB" || (abbreviations && name == "RGB")) rgb = true;
    else if (name == "DeviceCMYK" || (abbreviations && name == "CMYK")) cmyk = true;
}

void mark_cs_object(const Lookup& lookup, const Object& cs, DeviceColour& flags, std::uint8_t depth) {
    // Followed as a loop: each step goes one level deeper.
    SharedObject held;
    const Object* cur = &cs;
    // Each reference and each array stepped into costs a level, so a space that refers back to
    // itself ends too. [/Indexed [/Separation /S /DeviceCMYK 9 0 R] 1 <00>] goes from level 0 to
    // the Separation at 1 and to the name at 2, which marks cmyk.
    for (; depth < kMaxColourSpaceDepth; ++depth) {
        if (const auto n = cur->as_name()) {
            flags.mark(*n, false);
            return;
        }
        if (const auto r = cur->as_ref()) {
            held = lookup.get(*r);
            cur = held.get();
            continue;
        }
        const auto* a = cur->as_array();
        if (a == nullptr || a->empty()) return;
        const Held first = lookup.held(a->front());
        const auto family = first->as_name();
        if (!family) return;
        if (a->size() == 1) {
            flags.mark(*family, false);
            return;
        }
        // The index of the element to follow; 0 means there is none. ICCBased and the calibrated
        // families stay at 0 and mark nothing, as they aren't device colour.
        std::size_t next = 0;
        if (is_indexed(*family) || *family == "Pattern") next = 1;
        else if ((*family == "Separation" || *family == "DeviceN") && a->size() >= 3) next = 2;
        if (next == 0) return;
        // Keep the array alive while stepping into its element.
        const Object element = (*a)[next];
        // `a` may lie inside the object `held` owns, which this assignment can free; the element
        // is copied beforehand for that reason.
        held = std::make_shared<const Object>(element);
        cur = held.get();
    }
}

void mark_cs_object(const Document& doc, const Object& cs, DeviceColour& flags, std::uint8_t depth) {
    mark_cs_object(Lookup(doc), cs, flags, depth);
}

DeviceColour uses_device_colour(const Document& doc, const ObjectList& list, const RefSet& content) {
    DeviceColour flags;
    const Lookup lookup(doc, list);
    dovel_cos::budget::DecodeBudget budget(kDeviceColourBudget, dovel_cos::budget::kPageItems);
    // Both maps are built before the walk, since a stream or image may come earlier in the list
    // than the pages and resources that name it.
    const auto defaults = content_defaults(lookup, list);
    const auto images = image_defaults(lookup, list);
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr) continue;
        // Covers resource dictionaries that are objects of their own; those under a /Resources key
        // are handled next. A dictionary reached both ways just sets the same flags twice.
        mark_resources(lookup, *d, flags);
        if (const auto* res = d->get("Resources")) {
            const Held r = lookup.held(*res);
            if (const Dict* rd = dict_of(*r)) mark_resources(lookup, *rd, flags);
        }
        // Handles images and groups, where the value is the colour space itself. For a resource
        // dictionary the value is a dictionary of spaces, which `mark_cs_object` leaves unmarked.
        if (const auto* cs = d->get("ColorSpace")) {
            DeviceColour found;
            mark_cs_object(lookup, *cs, found, 0);
            const auto it = d->name("Subtype") == "Image" ? images.find(ref) : images.end();
            merge_uncovered(found, it != images.end() ? it->second : 0, flags);
        }
        const auto* s = object->as_stream();
        // With all three families set no further stream is decoded, so `unreadable` speaks of the
        // streams tried up to then.
        if (s == nullptr || flags.all()) continue;
        if (!content.contains(ref) && !examined_alone(s->dict)) continue;
        auto decoded = budget.decode_with_damage(doc, *s, dovel_cos::budget::kUnbounded);
        if (!decoded) {
            flags.unreadable = true;
            continue;
        }
        // What the content uses, less what the default spaces of the
        // resources reaching it stand in for: a page's, or a Form's own.
        DeviceColour found;
        mark_content(decoded->first, found);
        found.unreadable = false;
        std::uint8_t covered = 0;
        // The page's bits go before the stream's own /Resources. A page with an ICC-based
        // /DefaultRGB and the content "1 0 0 rg" finds rgb, has covered 2, and leaves the
        // document's rgb flag as it was.
        if (const auto it = defaults.find(ref); it != defaults.end()) {
            covered = it->second;
        } else if (examined_alone(s->dict)) {
            const Held res = resolved_entry(lookup, s->dict, "Resources");
            if (const Dict* rd = dict_of(*res)) covered = covered_by_defaults(lookup, *rd);
        }
        merge_uncovered(found, covered, flags);
    }
    return flags;
}

DeviceColour uses_device_colour(const Document& doc, const ObjectList& list) {
    return uses_device_colour(doc, list, referenced_content(doc, list));
}

std::optional<std::int64_t> profile_signature_components(const dovel_cos::object::Stream& profile) {
    const auto decoded = profile.decoded_within(kMaxProfileBytes);
    // The signature ends at byte 19, so 20 bytes are the least that can be read. A result of 0
    // means a readable header with another signature; `pdfa_intent_profile` treats it like no
    // result.
    if (!decoded || decoded->size() < 20 || decoded->size() > kMaxProfileBytes) return std::nullopt;
    const std::string_view sig(reinterpret_cast<const char*>(decoded->data()) + 16, 4);
    if (sig == "GRAY") return 1;
    if (sig == "RGB ") return 3;
    if (sig == "CMYK") return 4;
    return 0;
}

SharedObject pdfa_intent_destination(const Document& doc) {
    const Lookup lookup(doc);
    const Dict cat = catalog(doc);
    const auto* intents = cat.get("OutputIntents");
    if (intents == nullptr) return nullptr;
    const Held list = lookup.held(*intents);
    const auto* a = list->as_array();
    if (a == nullptr) return nullptr;
    for (const auto& e : *a) {
        const Held v = lookup.held(e);
        const Dict* d = dict_of(*v);
        // An intent without a /DestOutputProfile is passed over and a later one can still be
        // chosen. The destination is returned whatever its type, so callers can tell "no intent"
        // (null) from "not a stream".
        if (d == nullptr || d->name("S") != "GTS_PDFA1") continue;
        const auto* dest = d->get("DestOutputProfile");
        if (dest == nullptr) continue;
        return lookup.resolve(*dest);
    }
    return nullptr;
}

std::optional<std::string> intent_profile_problem(const Lookup& lookup, std::uint64_t& allowance) {
    const SharedObject dest = pdfa_intent_destination(lookup.document());
    if (!dest) return std::nullopt;
    const auto* s = dest->as_stream();
    if (s == nullptr) return std::string("it isn't a stream");
    return profile_problem(lookup, *s, true, allowance);
}

std::optional<std::string> profile_problem(const Lookup& lookup, const dovel_cos::object::Stream& profile,
                                           bool output_intent, std::uint64_t& allowance) {
    if (allowance == 0) return std::nullopt;
    const auto decoded = profile.decoded_spending(kMaxProfileBytes, allowance);
    if (!decoded) {
        // Decoding lowers `allowance`. If it has reached 0, the failure may be due to the shared
        // limit and not to the profile, so no problem is given.
        if (allowance == 0) return std::nullopt;
        return fmt::format("its stream can't be decoded within {} bytes", kMaxProfileBytes);
    }
    std::optional<std::int64_t> n;
    if (const auto* v = profile.dict.get("N")) {
        const Held nv = lookup.held(*v);
        // An /N that isn't a number leaves `n` empty, and the header is then checked without a
        // count to compare.
        if (nv->kind() == Object::Kind::Integer || nv->kind() == Object::Kind::Real) n = nv->as_int();
        if (!n) return std::string("its stream's /N isn't a whole number");
    }
    return icc::header_problem(*decoded, n, output_intent ? icc::Use::OutputIntent : icc::Use::ColourSpace);
}

void report_profiles(const Lookup& lookup, const RefSet& iccbased, Sink& sink) {
    // One allowance serves all the checks. The output intent is checked first and so has the whole
    // of it; once it is spent the remaining profiles give no finding.
    std::uint64_t allowance = kProfileCheckBudget;
    if (auto problem = intent_profile_problem(lookup, allowance))
        sink.report(Finding::BrokenIntentProfile, std::move(*problem));
    // Copied and sorted by object number so that the findings don't depend on the order in which
    // the set is walked.
    std::vector<ObjRef> refs(iccbased.begin(), iccbased.end());
    std::sort(refs.begin(), refs.end(), [](ObjRef a, ObjRef b) { return a.num < b.num; });
    for (const ObjRef ref : refs) {
        const SharedObject o = lookup.get(ref);
        const auto* s = o ? o->as_stream() : nullptr;
        if (s == nullptr) {
            sink.report(Finding::BrokenIccProfile, std::string("it isn't a stream"));
            continue;
        }
        if (auto problem = profile_problem(lookup, *s, false, allowance))
            sink.report(Finding::BrokenIccProfile, std::move(*problem));
    }
}

IntentProfile pdfa_intent_profile(const Document& doc) {
    const SharedObject dest = pdfa_intent_destination(doc);
    if (!dest) return {};
    const auto* s = dest->as_stream();
    if (s == nullptr) return {IntentProfile::Kind::Unusable, 0};
    const Lookup lookup(doc);
    // /N goes before the profile's own header. 3 and 3.0 both give 3 components; 3.5 or a missing
    // /N falls through to the signature. An /N of 2 counts as usable but matches neither test in
    // `report_device_colour`.
    if (const auto* n = s->dict.get("N")) {
        const Held nv = lookup.held(*n);
        if (nv->kind() == Object::Kind::Integer) return {IntentProfile::Kind::Usable, *nv->as_int()};
        if (nv->kind() == Object::Kind::Real) {
            const double r = *nv->as_f64();
            // The finite test is needed because infinity equals its own truncation and would pass
            // as a whole number.
            if (std::isfinite(r) && r == std::trunc(r)) return {IntentProfile::Kind::Usable, *nv->as_int()};
        }
    }
    const auto c = profile_signature_components(*s);
    if (c && *c != 0) return {IntentProfile::Kind::Usable, *c};
    return {IntentProfile::Kind::Unusable, 0};
}

void report_device_colour(const DeviceColour& flags, const IntentProfile& profile, Sink& sink) {
    if (flags.unreadable) sink.report(Finding::ColourUnreadable);
    // Without an intent any family gives the general finding, and CMYK adds one of its own. With
    // an intent gray gives none, and an unusable profile fails both tests below, so RGB and CMYK
    // can each be reported. CMYK with a 3-component profile and no /DefaultCMYK gives
    // CmykIntentNotCmyk.
    if (profile.kind == IntentProfile::Kind::None) {
        if (flags.gray || flags.rgb || flags.cmyk) {
            const CatalogueEntry& e = entry(Finding::DeviceColourNoIntent);
            sink.report(e.clause, e.template_, std::nullopt, std::nullopt, !flags.cmyk);
        }
        if (flags.cmyk) sink.report(Finding::CmykNeedsIntent);
        return;
    }
    if (flags.cmyk && !flags.default_cmyk && !profile.usable_with(4)) sink.report(Finding::CmykIntentNotCmyk);
    if (flags.rgb && !flags.default_rgb && !profile.usable_with(3)) sink.report(Finding::RgbIntentNotRgb);
}

}  // namespace dovel_preflight
