/*
 * Reads a PDF's structure in two passes over one shared Reader. The first follows the
 * cross-reference sections from the newest to older ones and fills the map of object locations,
 * where an entry already present wins. The second starts from the trailer's /Root and walks the
 * page tree with an explicit stack, resolving objects through that map and turning each leaf into
 * a Sheet. The map has to be complete before the first object is resolved. A spent budget makes
 * lookups come back empty, so the walk checks for it once more before it reports success.
 */
#include "trelk/print/sheets/read.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>

#include "trelk/print/sheets/lexer.h"
#include "trelk/print/sheets/xref_stream.h"

namespace trelk_print::sheets {
namespace {

// The corpus test compares whole messages, so a change to this prefix or to a detail text has to
// be made there too.
Error failed(std::string_view detail) {
    return Error{fmt::format("the print-ready PDF could not be read for printing: {}", detail)};
}

// The offset of the last "startxref".
std::optional<std::uint64_t> last_startxref(Bytes data) {
    constexpr std::string_view kWord = "startxref";
    if (data.size() < kWord.size()) return std::nullopt;
    // The decrement in the condition makes the first offset tested the last one where the word
    // fits: with 20 bytes, at starts at 12 and 11 is tested first, then down to 0. The size check
    // above keeps the unsigned subtraction from wrapping.
    for (std::uint64_t at = data.size() - kWord.size() + 1; at-- > 0;)
        if (std::memcmp(data.data() + at, kWord.data(), kWord.size()) == 0) return at;
    return std::nullopt;
}

// What is left of a section once its entries are in the map: read_chain needs the trailer for
// /Prev and, for the newest section, both fields.
struct Section {
    Dict trailer;
    bool stream = false;
};

// A classic table after "xref" (the lexer stands after the keyword).
std::optional<Section> classic_section(Lexer& lx, Reader& r) {
    Budget& budget = r.budget;
    if (budget.exhausted || !budget.holds()) return std::nullopt;
    // Rows wait here until the trailer is read, because the stream named by /XRefStm must reach
    // the map before them.
    std::vector<std::pair<std::uint32_t, Entry>> rows;
    while (!lx.keyword("trailer")) {
        auto first = lx.unsigned_();
        auto count = first ? lx.unsigned_() : std::nullopt;
        if (!first || !count || *first > kMaxU32 || *count > kMaxU32) return std::nullopt;
        // The last number of the subsection must fit in 32 bits: first 4294967295 passes with
        // count 1 and fails with count 2. A count of 0 is let through first, since 0 + 0 - 1 would
        // wrap.
        if (*count > 0 && *first + *count - 1 > kMaxU32) return std::nullopt;
        // The min keeps the subtraction from wrapping when the budget is already over its limit.
        // The whole count is charged before any row is stored, so a huge count fails before memory
        // grows.
        if (*count > Budget::kMaxEntries - std::min(budget.entries, Budget::kMaxEntries)) {
            budget.exhausted = true;
            return std::nullopt;
        }
        budget.entries += *count;
        for (std::uint64_t k = 0; k < *count; ++k) {
            auto offset = lx.unsigned_();
            // The second number of a row is read only to step over it; the map does not keep it.
            if (!offset || !lx.unsigned_()) return std::nullopt;
            lx.skip();
            const std::string_view kind = lx.word();
            const auto number = static_cast<std::uint32_t>(*first + k);
            // Any word other than "n" makes a free entry, not an error.
            if (kind == "n") rows.emplace_back(number, InFile{*offset});
            else rows.emplace_back(number, Free{});
        }
    }
    auto trailer = lx.object(0);
    if (!budget.parsed(lx) || !trailer) return std::nullopt;
    Dict* dict = trailer->as<Dict>();
    if (!dict) return std::nullopt;
    if (const Obj* xrefstm = get(*dict, "XRefStm")) {
        // A negative offset, or one that leads to no stream object, is passed over. Only a stream
        // that xref_stream refuses fails the section.
        if (auto at = xrefstm->int_(); at && *at >= 0) {
            auto hybrid = indirect(r.data, static_cast<std::uint64_t>(*at), budget, &r.endstreams);
            const Dict* sd = hybrid ? hybrid->object.as<Dict>() : nullptr;
            if (sd && hybrid->stream && !xref_stream(*sd, *hybrid->stream, r.xref, budget)) return std::nullopt;
        }
    }
    // try_emplace leaves existing entries alone, so newer sections and the hybrid stream above win
    // over these rows, and of two rows with the same number the first stays.
    for (auto& [number, entry] : rows) r.xref.try_emplace(number, entry);
    return Section{std::move(*dict), false};
}

// The word "xref" at the offset decides the form. Without it an indirect object must stand there,
// and its stream dictionary doubles as the trailer.
std::optional<Section> read_section(std::uint64_t offset, Reader& r) {
    Lexer lx = Lexer::within(r.data, offset, r.budget);
    if (lx.keyword("xref")) return classic_section(lx, r);
    auto object = indirect(r.data, offset, r.budget, &r.endstreams);
    Dict* dict = object ? object->object.as<Dict>() : nullptr;
    if (!dict || !object->stream || !xref_stream(*dict, *object->stream, r.xref, r.budget)) return std::nullopt;
    return Section{std::move(*dict), true};
}

// Free entries count too. With objects up to 11 and /Size 10 the answer is 12; a missing, negative
// or too large /Size counts as 0. The cap on largest matters for object 4294967295, whose
// successor would not survive the cast to 32 bits.
std::uint32_t next_number(const XrefMap& map, const Dict& trailer) {
    std::uint64_t largest = 0;
    for (const auto& [number, entry] : map) largest = std::max<std::uint64_t>(largest, std::uint64_t{number} + 1);
    largest = std::min(largest, kMaxU32);
    std::uint64_t size = 0;
    if (const Obj* s = get(trailer, "Size"))
        if (auto v = s->int_(); v && *v >= 0 && static_cast<std::uint64_t>(*v) <= kMaxU32) size = static_cast<std::uint64_t>(*v);
    return static_cast<std::uint32_t>(std::max(largest, size));
}

// Looks only at the map entry: an object that has a location but can't be read still counts as
// present.
bool is_free_or_missing(const XrefMap& map, std::uint32_t number) {
    auto it = map.find(number);
    return it == map.end() || std::holds_alternative<Free>(it->second);
}

// A pending node: the siblings of one node share its effective attributes.
struct Frame {
    Obj node;
    std::shared_ptr<const Inherited> inherited;
    int depth = 0;
};

// Whether `rect` of the object needs no lookup (so that its answer can be
// reused for the next page that inherits the same object).
bool direct_numbers(const Obj* o) {
    const Array* a = o ? o->as<Array>() : nullptr;
    return a && std::none_of(a->begin(), a->end(), [](const Obj& e) { return e.is<Ref>(); });
}

// The last inherited box read, kept for the pages that share it.
struct BoxMemo {
    // The keys are compared by pointer, not by content. Holding them as shared pointers keeps the
    // objects alive, so a new box can't turn up at an old key's address and match by accident.
    std::shared_ptr<const Obj> media, crop;
    std::optional<Rect> media_rect, crop_rect;

    std::optional<Rect> rect(Reader& r, const std::shared_ptr<const Obj>& box, bool is_media) {
        std::shared_ptr<const Obj>& key = is_media ? media : crop;
        std::optional<Rect>& value = is_media ? media_rect : crop_rect;
        if (box && box == key) return value;
        auto got = r.rect(box.get());
        if (direct_numbers(box.get())) {
            key = box;
            value = got;
        }
        return got;
    }
};

}  // namespace

std::optional<Obj> Reader::resolve(const Obj& object) {
    const Ref* ref = object.as<Ref>();
    if (!ref) return object;
    std::optional<Obj> current;
    Ref at = *ref;
    // The bound also ends cycles: an object that is a reference to itself is looked up 8 times and
    // then gives none.
    for (int lookups = 1; lookups <= kMaxLookups; ++lookups) {
        current = lookup(at);
        // The last lookup's result is never used, reference or not.
        if (!current || lookups == kMaxLookups) return std::nullopt;
        const Ref* next = current->as<Ref>();
        if (!next) return current;
        at = *next;
    }
    return std::nullopt;
}

// Only the number of the reference is used. No value comes back alike for a missing, free, damaged
// or mismatched object and for a spent budget, so callers can't tell these apart here.
std::optional<Obj> Reader::lookup(Ref ref) {
    if (budget.exhausted || xref.empty()) return std::nullopt;
    auto it = xref.find(ref.num);
    if (it == xref.end()) return std::nullopt;
    if (const InFile* f = std::get_if<InFile>(&it->second)) {
        if (unreadable.contains(ref.num)) return std::nullopt;
        auto got = indirect(data, f->offset, budget, &endstreams);
        // The object header at the offset must carry the number asked for; otherwise the offset
        // points at some other object. The number is remembered so that the same bytes are not
        // parsed for every reference to it.
        if (!got || got->number != ref.num) {
            unreadable.insert(ref.num);
            return std::nullopt;
        }
        return std::move(got->object);
    }
    if (const InStream* s = std::get_if<InStream>(&it->second)) {
        const std::uint32_t index = s->index;
        const std::optional<ObjStm>& stm = object_stream(s->stream);
        // The index from the cross-reference entry is checked, not searched for: with a header
        // listing objects 5, 9 and 12, index 2 is good for object 12 only.
        if (!stm || index >= stm->offsets.size() || stm->offsets[index].first != ref.num) return std::nullopt;
        Lexer lx = Lexer::within(stm->data, stm->offsets[index].second, budget);
        auto object = lx.object(0);
        if (!budget.parsed(lx)) return std::nullopt;
        return object;
    }
    return std::nullopt;
}

const std::optional<ObjStm>& Reader::object_stream(std::uint32_t number) {
    // Failed loads are cached as well, so a broken stream is tried once. The returned reference
    // stays valid while more streams are added, since unordered_map does not move its elements.
    if (auto it = streams.find(number); it != streams.end()) return it->second;
    auto loaded = load_object_stream(number);
    return streams.emplace(number, std::move(loaded)).first->second;
}

// Goes to the map directly instead of through lookup, so a stream that is itself placed in an
// object stream is refused and loading can't recurse. /Type, /N and /First are taken as written,
// without resolving references.
std::optional<ObjStm> Reader::load_object_stream(std::uint32_t number) {
    auto it = xref.find(number);
    const InFile* f = it == xref.end() ? nullptr : std::get_if<InFile>(&it->second);
    if (!f) return std::nullopt;
    auto got = indirect(data, f->offset, budget, &endstreams);
    if (!got || got->number != number || !got->stream) return std::nullopt;
    const Dict* dict = got->object.as<Dict>();
    if (!dict) return std::nullopt;
    const Obj* type = get(*dict, "Type");
    if (!type || !type->is_name("ObjStm")) return std::nullopt;
    const Obj* n_obj = get(*dict, "N");
    auto n = n_obj ? n_obj->int_() : std::nullopt;
    if (!n || *n < 0) return std::nullopt;
    // /N is charged before decoding, so an oversized count is refused before any work is done for
    // it. Marking the budget exhausted makes the whole read fail later, not just this stream.
    if (static_cast<std::uint64_t>(*n) > Budget::kMaxEntries - std::min(budget.entries, Budget::kMaxEntries) ||
        !budget.holds()) {
        budget.exhausted = true;
        return std::nullopt;
    }
    budget.entries += static_cast<std::uint64_t>(*n);
    auto decoded = decode(*dict, *got->stream, budget);
    if (!decoded) return std::nullopt;
    const Obj* first_obj = get(*dict, "First");
    auto first = first_obj ? first_obj->int_() : std::nullopt;
    if (!first || *first < 0) return std::nullopt;
    ObjStm out;
    out.data = std::move(*decoded);
    // The lexer must run over out.data, after the move, because decoded no longer holds the bytes.
    Lexer lx(out.data, 0);
    for (std::int64_t k = 0; k < *n; ++k) {
        auto num = lx.unsigned_();
        auto rel = num ? lx.unsigned_() : std::nullopt;
        // A bad pair ends the header but keeps the pairs before it, so the objects they name can
        // still be found.
        if (!num || !rel || *num > kMaxU32) break;
        if (*rel > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(*first)) break;
        // Header offsets count from /First: with /First 100, a relative offset of 20 is stored as
        // 120. The check above rules out overflow of this sum.
        out.offsets.emplace_back(static_cast<std::uint32_t>(*num), static_cast<std::uint64_t>(*first) + *rel);
    }
    if (!budget.parsed(lx)) return std::nullopt;
    return out;
}

std::optional<Rect> Reader::rect(const Obj* object) {
    if (!object) return std::nullopt;
    auto resolved = resolve(*object);
    const Array* a = resolved ? resolved->as<Array>() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<double> x;
        if ((*a)[i].is<Ref>()) {
            auto e = resolve((*a)[i]);
            if (const Number* n = e ? e->as<Number>() : nullptr) x = real(*n);
        } else if (const Number* n = (*a)[i].as<Number>()) {
            x = real(*n);
        }
        // One element that is not a number, even after resolving, makes the whole box unusable.
        if (!x) return std::nullopt;
        v[i] = *x;
    }
    // The corners may come in any order: [600 800 0 0] becomes 0 0 600 800.
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

Result<Chain> read_chain(Bytes data) {
    auto at = last_startxref(data);
    if (!at) return std::unexpected(failed("no cross-reference table"));
    // 9 is the length of "startxref".
    Lexer lx(data, *at + 9);
    auto startxref = lx.unsigned_();
    if (!startxref) return std::unexpected(failed("no cross-reference table"));
    Chain chain;
    chain.reader.data = data;
    chain.startxref = *startxref;
    std::set<std::uint64_t> visited;
    bool kept = false;
    std::uint64_t offset = *startxref;
    for (;;) {
        // An offset seen before ends the chain without an error, and what was gathered so far is
        // used. The same happens at the 257th distinct offset, after 256 sections.
        if (!visited.insert(offset).second || visited.size() > kMaxSections) break;
        auto section = read_section(offset, chain.reader);
        if (!section) {
            // Once the newest section is in, a damaged older one only cuts the chain short. A
            // spent budget is still an error, as the map would be incomplete for lack of memory
            // allowance.
            if (kept && !chain.reader.budget.exhausted) break;
            return std::unexpected(failed("the cross-reference table is damaged"));
        }
        const Obj* prev_obj = get(section->trailer, "Prev");
        // The value is copied out here because prev_obj points into the trailer that is moved away
        // below.
        auto prev = prev_obj ? prev_obj->int_() : std::nullopt;
        if (!kept) {
            chain.trailer = std::move(section->trailer);
            chain.newest_is_stream = section->stream;
            kept = true;
        }
        if (!prev || *prev < 0) break;
        offset = static_cast<std::uint64_t>(*prev);
    }
    return chain;
}

namespace {

// The page's sheet from its own entries D, the effective attributes and the
// inherited /Resources.
Result<Sheet> make_sheet(Reader& r, BoxMemo& boxes, Dict d, const Inherited& effective,
                         const std::shared_ptr<const Obj>& inherited_resources, std::optional<Ref> reference) {
    Sheet sheet;
    // An entry that does not resolve to a number, an explicit null included, is refused just like
    // a unit of 2.
    if (const Obj* unit = get(d, "UserUnit")) {
        auto v = r.resolve(*unit);
        const Number* n = v ? v->as<Number>() : nullptr;
        auto x = n ? real(*n) : std::nullopt;
        if (!x || *x != 1.0) return std::unexpected(failed("nondefault or invalid UserUnit is not supported"));
    }
    if (const Obj* contents = get(d, "Contents")) {
        // After resolving, a dictionary written in place and one reached by reference look the
        // same. A stream exists only as an indirect object, so the difference has to be noted
        // beforehand.
        const bool through_ref = contents->is<Ref>();
        auto resolved = r.resolve(*contents);
        if (!resolved) return std::unexpected(failed("page content is missing"));
        // contents points into d and must not be used once this has run.
        const auto drop = [&d] {
            std::erase_if(d, [](const auto& e) { return e.first == "Contents"; });
        };
        if (resolved->is<Null>()) {
            drop();
        } else if (const Array* a = resolved->as<Array>()) {
            if (!std::all_of(a->begin(), a->end(), [](const Obj& e) { return e.is<Ref>(); }))
                return std::unexpected(failed("a content array must contain stream references"));
            // An array reached by reference is written into the page directly, so later code finds
            // either a reference to a stream or an array in place. The old entry goes first to
            // keep the key unique.
            Obj direct = std::move(*resolved);
            drop();
            d.emplace_back("Contents", std::move(direct));
        } else if (!(resolved->is<Dict>() && through_ref)) {
            return std::unexpected(failed("page content must be a stream or an array of streams"));
        }
    }
    auto media = boxes.rect(r, effective.media_box, true);
    // A box without positive width and height falls back to the default, as does a missing one.
    sheet.media_box = media && media->llx < media->urx && media->lly < media->ury ? *media : kDefaultMediaBox;
    sheet.crop_box = sheet.media_box;
    if (auto crop = boxes.rect(r, effective.crop_box, false)) {
        const Rect& m = sheet.media_box;
        const Rect c{std::max(crop->llx, m.llx), std::max(crop->lly, m.lly), std::min(crop->urx, m.urx),
                     std::min(crop->ury, m.ury)};
        // A crop box of [-10 0 700 792] on a 612 by 792 page is clipped to 0 0 612 792. If nothing
        // of positive area remains, the media box assigned above stays.
        if (c.llx < c.urx && c.lly < c.ury) sheet.crop_box = c;
    }
    if (effective.rotate) {
        auto v = r.resolve(*effective.rotate);
        auto i = v ? v->int_() : std::nullopt;
        if (i) {
            // The second remainder brings negative angles into range: -90 gives 270 and 450 gives
            // 90. An angle such as 45 is treated as 0.
            const std::int64_t turn = ((*i % 360) + 360) % 360;
            sheet.rotate = turn % 90 == 0 ? static_cast<std::uint32_t>(turn) : 0;
        }
    }
    const Obj* annots = get(d, "Annots");
    if (annots && !annots->is<Null>()) {
        auto resolved = r.resolve(*annots);
        if (!resolved) {
            // Annotations that can't be examined are reported as present and not print-only, the
            // cautious answer.
            sheet.annots = true;
            sheet.annots_print_only = false;
        } else if (const Array* a = resolved->as<Array>()) {
            sheet.annots = !a->empty();
            for (const Obj& e : *a) {
                auto annot = r.resolve(e);
                const Dict* ad = annot ? annot->as<Dict>() : nullptr;
                const Obj* f = ad ? get(*ad, "F") : nullptr;
                auto fv = f ? r.resolve(*f) : std::nullopt;
                auto flags = fv ? fv->int_() : std::nullopt;
                // An annotation without /F fails as well, and one failure settles the answer for
                // the page.
                if (!flags || *flags != 4) {
                    sheet.annots_print_only = false;
                    break;
                }
            }
        } else if (!resolved->is<Null>()) {
            sheet.annots = true;
            sheet.annots_print_only = false;
        }
    }
    const Obj* own = get(d, "Resources");
    // A null entry, or a reference to a free or unlisted number, counts as no /Resources. A
    // reference to a listed but unreadable object still counts as the page's own, so nothing is
    // inherited then.
    const bool usable = own && !own->is<Null>() && (!own->is<Ref>() || !is_free_or_missing(r.xref, own->as<Ref>()->num));
    if (!usable) sheet.resources = inherited_resources;
    sheet.reference = reference;
    // Moved last, because own and annots point into d.
    sheet.dict = std::move(d);
    return sheet;
}

}  // namespace

Result<Sheets> read(Bytes data) {
    auto chain = read_chain(data);
    if (!chain) return std::unexpected(chain.error());
    Reader& r = chain->reader;
    Sheets out;
    out.data = data;
    out.startxref = chain->startxref;
    out.newest_is_stream = chain->newest_is_stream;
    out.next_number = next_number(r.xref, chain->trailer);
    const Obj* root = get(chain->trailer, "Root");
    auto catalog = root ? r.resolve(*root) : std::nullopt;
    Dict* catalog_dict = catalog ? catalog->as<Dict>() : nullptr;
    if (!catalog_dict) return std::unexpected(failed("no document catalog"));
    // Moved only now, since next_number and root above read from chain->trailer.
    out.trailer = std::move(chain->trailer);
    out.catalog = std::move(*catalog_dict);
    const Obj* pages = get(out.catalog, "Pages");
    if (!pages) return std::unexpected(failed("no page tree"));

    std::vector<Frame> stack;
    stack.push_back(Frame{*pages, std::make_shared<const Inherited>(), 0});
    BoxMemo boxes;
    std::unordered_set<std::uint32_t> visited;
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        // Tested for each node taken off the stack: exactly 100,000 pages pass if nothing is left
        // pending, while any further node, even one without pages, is refused.
        if (frame.depth > kMaxTreeDepth || out.pages.size() >= kMaxPages)
            return std::unexpected(failed("the page tree is too deep or too large"));
        std::optional<Ref> reference;
        if (const Ref* ref = frame.node.as<Ref>()) {
            // Numbers stay in the set for the whole walk, so a node listed twice under different
            // parents is refused too, not just a true cycle.
            if (!visited.insert(ref->num).second) return std::unexpected(failed("the page tree loops"));
            reference = *ref;
        }
        auto node = r.resolve(frame.node);
        Dict* dict = node ? node->as<Dict>() : nullptr;
        if (!dict) return std::unexpected(failed("a page is missing"));
        // A node that sets no attribute shares its parent's set; a copy is made at the first
        // attribute it does set. A null value leaves the inherited one in force.
        std::shared_ptr<const Inherited> effective = frame.inherited;
        std::optional<Inherited> changed;
        const auto take = [&](std::string_view key, std::shared_ptr<const Obj> Inherited::*slot) {
            const Obj* v = get(*dict, key);
            if (!v || v->is<Null>()) return;
            if (!changed) changed = *frame.inherited;
            (*changed).*slot = std::make_shared<const Obj>(*v);
        };
        take("MediaBox", &Inherited::media_box);
        take("CropBox", &Inherited::crop_box);
        take("Rotate", &Inherited::rotate);
        take("Resources", &Inherited::resources);
        if (changed) effective = std::make_shared<const Inherited>(std::move(*changed));
        // "Kids" resolved (absent or unresolvable: no kids). The node is a copy
        // of its own, so the elements of a direct array are taken from it.
        auto kids_at = std::find_if(dict->begin(), dict->end(), [](const auto& e) { return e.first == "Kids"; });
        Obj* kids = kids_at == dict->end() ? nullptr : &kids_at->second;
        std::optional<Obj> resolved_kids;
        if (kids && kids->is<Ref>()) {
            resolved_kids = r.resolve(*kids);
            kids = resolved_kids ? &*resolved_kids : nullptr;
        }
        const Obj* type = get(*dict, "Type");
        // Without /Type, the presence of kids decides. With a /Type other than Pages the node is a
        // page even if it has /Kids.
        const bool intermediate = (type && type->is_name("Pages")) || (!type && kids);
        if (intermediate) {
            Array* list = kids ? kids->as<Array>() : nullptr;
            if (!list) continue;
            // Limits pending nodes before they are pushed: with 99,990 on the stack, a list of 11
            // is refused.
            if (list->size() > kMaxPages - std::min<std::uint64_t>(stack.size(), kMaxPages))
                return std::unexpected(failed("the page tree is too large"));
            // Pushed in reverse so that the first kid is popped first and pages come out in
            // document order.
            for (auto it = list->rbegin(); it != list->rend(); ++it)
                stack.push_back(Frame{std::move(*it), effective, frame.depth + 1});
            continue;
        }
        // Resources come from the parent's set, because effective may already hold the page's own
        // entry.
        auto sheet = make_sheet(r, boxes, std::move(*dict), *effective, frame.inherited->resources, reference);
        if (!sheet) return std::unexpected(sheet.error());
        out.pages.push_back(std::move(*sheet));
    }
    // A lookup that failed for lack of budget may have passed as a missing box or an absent kid
    // list, so the pages gathered can't be relied on.
    if (r.budget.exhausted) return std::unexpected(failed("the parser memory budget was exceeded"));
    if (out.pages.empty()) return std::unexpected(Error{"the print-ready PDF has no pages"});
    return out;
}

}  // namespace trelk_print::sheets
