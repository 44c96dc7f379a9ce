/*
 * Measures a document against the implementation limits and reports what exceeds them. An Exceeded
 * object collects flags, first from the trailer and all objects, then from decoded content, and
 * the work stops early once every flag is set. CID mappings and page boxes are checked separately,
 * without those flags. Content and CMaps each have their own decode budget, and streams left when
 * it runs out aren't examined.
 */
#include "preflight/limits.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "content/ops.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "preflight/held.h"

namespace dovel_preflight::limits {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::PdfString;

// An entry number: a non-negative Integer, or a string of up to 4 bytes
// read big-endian; none otherwise.
std::optional<std::uint64_t> entry_number(const Object& o) {
    if (o.kind() == Object::Kind::Integer) {
        const auto i = *o.as_int();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (const PdfString* s = o.as_string()) {
        // Four bytes keep the number within 32 bits. An empty string gives 0, and the bytes 01 F4
        // give 1 × 256 + 244 = 500.
        if (s->bytes.size() > 4) return std::nullopt;
        std::uint64_t n = 0;
        for (const auto b : s->bytes) n = (n << 8) | b;
        return n;
    }
    return std::nullopt;
}

// Tests the last CID of a range, cid + (hi - lo): codes 0 to 10 starting at CID 500 end at 510. If
// an operand can't be read as a number, the range counts as within the limit.
bool range_past(const Object& lo, const Object& hi, const Object& cid) {
    const auto l = entry_number(lo);
    const auto h = entry_number(hi);
    const auto c = entry_number(cid);
    if (!l || !h || !c) return false;
    // Every number fits 32 bits or an integer's 63, so the sum cannot wrap.
    const std::uint64_t span = *h >= *l ? *h - *l : 0;
    if (*c > UINT64_MAX - span) return true;
    return *c + span > kMaxCid;
}

}  // namespace

bool real_out_of_range(double r) {
    if (!std::isfinite(r)) return true;
    // The sign doesn't matter, and zero is exempt from the lower bound, which would otherwise
    // reject it.
    const double m = std::fabs(r);
    return m > kMaxReal || (m != 0 && m < kMinReal);
}

// Walks a value recursively and only ever sets flags, so results from many calls add up. Values
// nested deeper than kMaxDepth are ignored, which also bounds the recursion.
void Exceeded::value(const Object& v, std::uint8_t depth) {
    if (depth > kMaxDepth || full()) return;
    switch (v.kind()) {
        case Object::Kind::Integer: {
            const auto i = *v.as_int();
            // The cast changes a number that doesn't fit 32 bits: 2147483648 becomes -2147483648,
            // and the difference raises the flag.
            if (i != static_cast<std::int32_t>(i)) integer = true;
            break;
        }
        case Object::Kind::Real:
            if (real_out_of_range(*v.as_f64())) real = true;
            break;
        case Object::Kind::String:
            if (v.as_string()->bytes.size() > kMaxStringBytes) string = true;
            break;
        case Object::Kind::Name:
            if (v.as_name()->size() > kMaxNameBytes) name = true;
            break;
        case Object::Kind::Array:
            for (const auto& e : *v.as_array()) {
                if (full()) return;
                value(e, static_cast<std::uint8_t>(depth + 1));
            }
            break;
        case Object::Kind::Dictionary:
        case Object::Kind::Stream: {
            // For a stream only the dictionary is examined here; its data goes through content, if
            // at all.
            const Dict& d = v.as_dict() ? *v.as_dict() : v.as_stream()->dict;
            for (const auto& [k, e] : d) {
                if (full()) return;
                key(k);
                value(e, static_cast<std::uint8_t>(depth + 1));
            }
            break;
        }
        default: break;
    }
}

// Operands start at depth 0, while an inline image's entries start at 1, like the entries of any
// other dictionary.
void Exceeded::content(std::span<const std::uint8_t> bytes) {
    dovel_content::Ops ops(bytes);
    dovel_content::Op op;
    while (!full() && ops.next_into(op)) {
        for (const auto& operand : op.operands) value(operand, 0);
        if (op.image) {
            for (const auto& [k, e] : op.image->dict) {
                key(k);
                value(e, 1);
            }
        }
    }
}

bool maps_past_limit(dovel_content::Ops& ops) {
    dovel_content::Op op;
    while (ops.next_into(op)) {
        const auto& o = op.operands;
        if (op.operator_ == "endcidrange") {
            // Operands come in rows of three: low code, high code, first CID. Writing the test as
            // i + 3 <= size avoids a subtraction that would wrap for short lists; seven operands
            // give two rows and the last is ignored.
            for (std::size_t i = 0; i + 3 <= o.size(); i += 3)
                if (range_past(o[i], o[i + 1], o[i + 2])) return true;
        } else if (op.operator_ == "endcidchar") {
            // Rows of two, code and CID; the code itself isn't checked.
            for (std::size_t i = 0; i + 2 <= o.size(); i += 2) {
                const auto cid = entry_number(o[i + 1]);
                if (cid && *cid > kMaxCid) return true;
            }
        }
    }
    return false;
}

}  // namespace dovel_preflight::limits

// ---- the scan of one document ----

namespace dovel_preflight::limits {

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;

// Values of the trailer and every object; false once every flag is set.
bool scan_values(const Document& doc, const ObjectList& list, Exceeded& e) {
    // The trailer is a dictionary, so its values start one level down.
    for (const auto& [k, v] : doc.trailer) {
        e.key(k);
        e.value(v, 1);
    }
    for (const auto& [ref, object] : list) {
        if (e.full()) return false;
        e.value(*object, 0);
    }
    return !e.full();
}

std::optional<std::vector<std::uint8_t>> decode(const Document& doc, const dovel_cos::object::Stream& s,
                                                DecodeBudget& budget) {
    auto r = budget.decode_with_damage(doc, s, dovel_cos::budget::kUnbounded);
    if (!r) return std::nullopt;
    // Hands on the bytes alone and drops the damage result, so content that decodes with damage is
    // still scanned.
    return std::move(r->first);
}

void scan_content(const Document& doc, const ObjectList& list, const std::vector<dovel_model::Page>& pages,
                  const RefSet& content, Exceeded& e) {
    DecodeBudget budget(kContentBudget, dovel_cos::budget::kPageItems);
    const Lookup lookup(doc, list);
    RefSet done;
    std::vector<std::uint8_t> joined;
    for (const auto& page : pages) {
        if (e.full() || budget.remaining == 0) return;
        // A page's streams form one sequence in which an operator may take operands from the
        // stream before, so they are joined before parsing. The space keeps tokens apart: "10"
        // followed by "20 Td" would otherwise read as "1020 Td".
        joined.clear();
        for (const auto& r : content_references(lookup, page.dict.get("Contents"))) {
            // Marked before decoding, so the loop below won't parse the stream alone, even if
            // decoding failed. A stream shared by several pages is still decoded for each of them.
            done.insert(r);
            const auto object = lookup.get(r);
            const auto* s = object->as_stream();
            if (s == nullptr) continue;
            if (auto bytes = decode(doc, *s, budget)) {
                joined.insert(joined.end(), bytes->begin(), bytes->end());
                joined.push_back(' ');
            }
        }
        e.content(joined);
    }
    for (const auto& [ref, object] : list) {
        if (e.full() || budget.remaining == 0) return;
        const auto* s = object->as_stream();
        if (s == nullptr || done.contains(ref)) continue;
        // Leaves out streams that aren't content, such as image data, whose bytes would be parsed
        // as operators.
        if (!content.contains(ref) && !examined_alone(s->dict)) continue;
        if (auto bytes = decode(doc, *s, budget)) e.content(*bytes);
    }
}

bool cmaps_past_limit(const Document& doc, const ObjectList& list) {
    DecodeBudget budget(kCMapBudget, dovel_cos::budget::kPageItems);
    const Lookup lookup(doc, list);
    RefSet seen;
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr || d->name("Subtype") != "Type0") continue;
        const auto* encoding = d->get("Encoding");
        // Only an Encoding given by reference is followed; a predefined CMap's name leaves `at`
        // empty and the loop doesn't run.
        auto at = encoding ? encoding->as_ref() : std::nullopt;
        for (int n = 0; at && n < kMaxCMapChain; ++n) {
            // `seen` is shared by all fonts, so a CMap is decoded at most once, and a UseCMap
            // cycle ends at the first repeat.
            if (!seen.insert(*at).second) break;
            // False here means that nothing was found before the budget ran out.
            if (budget.remaining == 0) return false;
            const auto cmap = lookup.get(*at);
            const auto* s = cmap->as_stream();
            if (s == nullptr) break;
            if (auto bytes = decode(doc, *s, budget)) {
                dovel_content::Ops ops(*bytes);
                if (maps_past_limit(ops)) return true;
            }
            // The chain continues even when this CMap couldn't be decoded, since the link is in
            // its dictionary.
            const auto* use = s->dict.get("UseCMap");
            at = use ? use->as_ref() : std::nullopt;
        }
    }
    return false;
}

bool box_out_of_range(const Lookup& lookup, const Object* value) {
    const auto n = numbers_in(value, [&lookup](const Object& o) { return lookup.held(o); });
    // A missing box, or one without exactly four numbers, isn't judged here.
    if (n.size() != 4) return false;
    // Stated as "not inside", so a NaN side counts as bad.
    auto bad = [](double side) { return !(side >= kMinBoxSide && side <= kMaxBoxSide); };
    // Absolute differences make the order of corners irrelevant: 612 792 0 0 has sides of 612 and
    // 792.
    return bad(std::fabs(n[2] - n[0])) || bad(std::fabs(n[3] - n[1]));
}

}  // namespace

void scan(const Document& doc, const ObjectList& list, const std::vector<dovel_model::Page>& pages,
          const RefSet& content, Sink& sink) {
    Exceeded e;
    // Content is decoded only while some flag is still unset.
    if (scan_values(doc, list, e)) scan_content(doc, list, pages, content, e);
    if (e.integer) sink.report(Finding::Integer);
    if (e.real) sink.report(Finding::Real);
    if (e.string) sink.report(Finding::String);
    if (cmaps_past_limit(doc, list)) sink.report(Finding::CidPastLimit);
    if (e.name) sink.report(Finding::Name);
    const Lookup lookup(doc, list);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
            if (box_out_of_range(lookup, pages[i].dict.get(box))) {
                sink.report(Finding::PageBoundary, fmt::format("{}", i + 1), i);
                // One finding a page, however many boxes are out of range. The text counts pages
                // from 1, the index from 0.
                break;
            }
        }
    }
}

}  // namespace dovel_preflight::limits
