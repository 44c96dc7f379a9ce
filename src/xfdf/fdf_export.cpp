// Writing a document's field values and comments as an FDF file. Every
// object a comment reaches is copied and renumbered, so the file stands on
// its own; the two allowances bound the whole export, and a passed one
// ends it without any bytes.
#include <fmt/format.h>

#include <limits>
#include <optional>
#include <unordered_set>

#include "cos/writer.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "model/document_source.h"
#include "xfdf/fdf.h"

namespace dovel_xfdf::fdf {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

namespace {

// The second line is a comment of bytes above 127, the usual PDF sign of binary content.
constexpr std::string_view kFdfHeader = "%FDF-1.2\n%\xE2\xE3\xCF\xD3\n";

DataError fdf_limit(std::string_view name) { return DataError::FdfLimit{std::string(name)}; }

// Pins an overflowing sum at the largest value. A wrapped sum could come out small and slip under
// the allowance, while a pinned one is refused by any smaller allowance.
std::uint64_t fdf_sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t fdf_sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

const Dict* fdf_dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

void fdf_put(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// One comment found on the pages: where it sits and how it was listed.
struct FdfListed {
    std::size_t page = 0;
    ObjRef page_ref;
    // Empty for a comment written directly in /Annots. Such a comment is exported but gets no
    // entry in numbers, so no reply can be linked to it.
    std::optional<ObjRef> ref;
    // Index in the whole /Annots array, entries that were passed over included, so the copying
    // pass can index the array again with it.
    std::size_t position = 0;
};

// The /Annots array of a page dictionary, resolved.
dovel_cos::document::SharedObject fdf_annots_of(const dovel_cos::document::Document& doc, const Dict& page) {
    const Object* a = page.get("Annots");
    if (!a) return nullptr;
    auto resolved = doc.resolve(*a);
    if (!resolved || !resolved->as_array()) return nullptr;
    return resolved;
}

}  // namespace

bool is_comment_subtype(std::string_view s) {
    static constexpr std::string_view kSubtypes[] = {"Ink",      "Text",     "Line",      "Stamp",    "Caret",
                                                     "Sound",    "Square",   "Circle",    "Redact",   "Polygon",
                                                     "FreeText", "PolyLine", "Squiggly",  "Highlight", "Underline",
                                                     "StrikeOut", "FileAttachment"};
    for (auto k : kSubtypes)
        if (k == s) return true;
    return false;
}

std::vector<std::uint8_t> pdf_string(std::string_view text) {
    std::vector<std::uint8_t> out;
    dovel_cos::writer::write_string(PdfString::text(text), out);
    return out;
}

// Spends n from the shared allowance. The comparison comes before the subtraction so the unsigned
// count cannot wrap, and a refused charge leaves it unchanged.
std::expected<void, DataError> FdfCopy::charge_values(std::uint64_t n) {
    if (n > values) return std::unexpected(fdf_limit(kLimitValues));
    values -= n;
    return {};
}

std::expected<void, DataError> FdfCopy::charge_data(std::uint64_t n) {
    if (n > data) return std::unexpected(fdf_limit(kLimitData));
    data -= n;
    return {};
}

// Checks without spending: the elements pay for themselves in copy(). It lets a container with
// more elements than the allowance fail before its memory is reserved.
std::expected<void, DataError> FdfCopy::need_values(std::uint64_t n) const {
    if (values < n) return std::unexpected(fdf_limit(kLimitValues));
    return {};
}

// Adds an empty slot and returns its index. Slot i is written as object i + 2, because object 1 is
// the root.
std::expected<std::size_t, DataError> FdfCopy::reserve() {
    if (objects.size() >= kMaxSlots) return std::unexpected(fdf_limit(kLimitObjects));
    objects.emplace_back();
    return objects.size() - 1;
}

// Follows /Type through references and compares the name it ends at. A stale generation, a loop or
// an object that fails to load gives false; too long a chain is an error.
std::expected<bool, DataError> FdfCopy::is_page_type(const Dict& dict) const {
    const Object* type = dict.get("Type");
    if (!type) return false;
    Object value = *type;
    std::unordered_set<ObjRef> seen;
    std::size_t hops = 0;
    while (auto r = value.as_ref()) {
        if (hops > kMaxTypeHops) return std::unexpected(fdf_limit(kLimitType));
        if (doc_.generation(r->num) != r->generation) return false;
        if (!seen.insert(*r).second) return false;
        auto loaded = doc_.get(r->num, r->generation);
        value = loaded ? *loaded : Object();
        ++hops;
    }
    return value.is_name("Page") || value.is_name("Pages");
}

// Recurses through direct values and merely queues references, so depth measures direct nesting
// and a cycle of objects cannot recurse without end. Errors pass straight up and end the export.
std::expected<Object, DataError> FdfCopy::copy(const Object& value, std::size_t depth) {
    if (depth > kMaxDirectDepth) return std::unexpected(fdf_limit(kLimitDepth));
    if (auto c = charge_values(1); !c) return std::unexpected(c.error());
    // Flat cost of one value; strings and names add to it. A string of 10 bytes is charged 330 +
    // 40 = 370.
    if (auto c = charge_data(330); !c) return std::unexpected(c.error());
    switch (value.kind()) {
        case Object::Kind::String:
            if (auto c = charge_data(fdf_sat_mul(4, value.as_string()->bytes.size())); !c) return std::unexpected(c.error());
            return value;
        case Object::Kind::Name:
            if (auto c = charge_data(fdf_sat_mul(3, value.as_name()->size())); !c) return std::unexpected(c.error());
            return value;
        case Object::Kind::Array: {
            const Array& items = *value.as_array();
            if (auto c = need_values(items.size()); !c) return std::unexpected(c.error());
            Array out;
            out.reserve(items.size());
            for (const auto& item : items) {
                auto copied = copy(item, depth + 1);
                if (!copied) return std::unexpected(copied.error());
                out.push_back(std::move(*copied));
            }
            return Object(std::move(out));
        }
        case Object::Kind::Dictionary: {
            auto page = is_page_type(*value.as_dict());
            if (!page) return std::unexpected(page.error());
            // A page or page tree node becomes an empty object, which keeps a comment's links from
            // drawing the pages into the export.
            if (*page) return Object();
            auto copied = dict(*value.as_dict(), depth);
            if (!copied) return std::unexpected(copied.error());
            return Object(std::move(*copied));
        }
        case Object::Kind::Stream:
            // A stream is an indirect object in PDF. Those are handled in the queue loop of
            // comment_objects before copy() is reached, so one that gets here was nested in
            // another value.
            return std::unexpected(DataError::unreadable("FDF export encountered a direct stream"));
        case Object::Kind::Reference: {
            const ObjRef r = *value.as_ref();
            // An object seen before keeps its number, so a shared object is copied once and a
            // reference to a comment leads to that comment's slot.
            if (auto it = numbers.find(r); it != numbers.end()) return Object::reference(it->second, 0);
            if (objects.size() >= kMaxSlots) return std::unexpected(fdf_limit(kLimitObjects));
            if (auto c = charge_data(100); !c) return std::unexpected(c.error());
            auto slot = reserve();
            if (!slot) return std::unexpected(slot.error());
            const auto number = static_cast<std::uint32_t>(*slot + 2);
            // The number is recorded before the object is copied. If A refers to B and B back to
            // A, the second reference to A finds this entry and is not queued again.
            numbers.emplace(r, number);
            queue.emplace_back(r, *slot);
            return Object::reference(number, 0);
        }
        default: return value;
    }
}

std::expected<Dict, DataError> FdfCopy::dict(const Dict& source, std::size_t depth) {
    if (auto c = need_values(source.len()); !c) return std::unexpected(c.error());
    Dict out;
    for (const auto& [key, value] : source) {
        if (auto e = dict_entry(out, key, value, depth + 1); !e) return std::unexpected(e.error());
    }
    return out;
}

std::expected<void, DataError> FdfCopy::dict_entry(Dict& target, const std::string& key, const Object& value,
                                                   std::size_t depth) {
    if (auto c = charge_data(fdf_sat_add(fdf_sat_mul(3, key.size()), 2)); !c) return std::unexpected(c.error());
    auto copied = copy(value, depth);
    if (!copied) return std::unexpected(copied.error());
    target.set(key, std::move(*copied));
    return {};
}

namespace {

// The field dictionaries of the root, each followed by a blank.
std::expected<std::string, DataError> field_pieces(const dovel_cos::document::Document& doc, FdfCopy& copier) {
    using dovel_forms::FieldKind;
    std::vector<std::uint8_t> out;
    const auto read = dovel_forms::read::enumerate(doc);
    for (const auto& field : read.fields) {
        if (field.kind == FieldKind::PushButton || field.kind == FieldKind::Signature) continue;
        const bool many = field.kind == FieldKind::List && field.values.size() >= 2;
        // Three values for a single entry, or three plus the number of list items: a list with 4
        // selected values is charged 7.
        if (auto c = copier.charge_values(many ? field.values.size() + 3 : 3); !c) return std::unexpected(c.error());
        // A field with a name of 5 bytes and one value of 3 costs (40 + 100) + (24 + 100) = 264.
        // The charge comes before the text is built, so an oversized field stops the export early.
        std::uint64_t cost = fdf_sat_add(fdf_sat_mul(8, field.name.size()), 100);
        for (const auto& v : field.values) cost = fdf_sat_add(cost, fdf_sat_add(fdf_sat_mul(8, v.size()), 100));
        if (auto c = copier.charge_data(cost); !c) return std::unexpected(c.error());
        Object value;
        if (field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio) {
            const auto exports = field.export_values();
            // Button states are written as names, and a box or radio group with none chosen gives
            // Off.
            value = Object::name(exports.empty() ? std::string("Off") : dovel_forms::name_bytes(exports.front()));
        } else if (many) {
            Array items;
            for (const auto& v : field.values) items.emplace_back(PdfString::text(v));
            value = Object(std::move(items));
        } else {
            value = Object(PdfString::text(field.values.empty() ? std::string() : field.values.front()));
        }
        fdf_put(out, "<< /T ");
        const auto name = pdf_string(field.name);
        out.insert(out.end(), name.begin(), name.end());
        fdf_put(out, " /V ");
        dovel_cos::writer::serialize(value, out);
        fdf_put(out, " >> ");
    }
    return std::string(out.begin(), out.end());
}

// Finds, numbers and copies the comments, then every object they reach.
std::expected<std::size_t, DataError> comment_objects(const dovel_cos::document::Document& doc, FdfCopy& copier) {
    const auto pages = dovel_model::pages(doc);
    std::unordered_set<ObjRef> page_refs;
    for (const auto& p : pages) page_refs.insert(p.reference);
    std::vector<FdfListed> listed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto annots = fdf_annots_of(doc, pages[i].dict);
        if (!annots) continue;
        const Array& items = *annots->as_array();
        for (std::size_t k = 0; k < items.size(); ++k) {
            std::optional<ObjRef> ref = items[k].as_ref();
            auto resolved = ref ? doc.resolve(items[k]) : nullptr;
            const Object& entry = ref ? (resolved ? *resolved : Object()) : items[k];
            const Dict* d = fdf_dict_of(entry);
            if (!d) continue;
            const Object* subtype = d->get("Subtype");
            if (!subtype || !subtype->as_name() || !is_comment_subtype(*subtype->as_name())) continue;
            if (listed.size() >= kMaxComments) return std::unexpected(fdf_limit(kLimitComments));
            listed.push_back({i, pages[i].reference, ref, k});
        }
    }
    // Slots for the comments are reserved before any comment is copied. This gives them the
    // numbers 2 to n + 1, which export_fdf relies on for /Annots, and lets a reply point to a
    // comment listed later. For an object listed twice, numbers keeps the first slot while both
    // slots are filled.
    for (const auto& c : listed) {
        if (copier.objects.size() >= kMaxSlots) return std::unexpected(fdf_limit(kLimitObjects));
        if (auto e = copier.charge_data(100); !e) return std::unexpected(e.error());
        auto slot = copier.reserve();
        if (!slot) return std::unexpected(slot.error());
        if (c.ref) copier.numbers.emplace(*c.ref, static_cast<std::uint32_t>(*slot + 2));
    }
    for (std::size_t n = 0; n < listed.size(); ++n) {
        const FdfListed& c = listed[n];
        auto annots = fdf_annots_of(doc, pages[c.page].dict);
        if (!annots || c.position >= annots->as_array()->size()) {
            return std::unexpected(DataError::unreadable("FDF annotation slot is missing"));
        }
        const Object& item = (*annots->as_array())[c.position];
        auto resolved = doc.resolve(item);
        const Dict* d = resolved ? fdf_dict_of(*resolved) : nullptr;
        if (!d) return std::unexpected(DataError::unreadable("FDF comment is not a dictionary"));
        std::optional<std::uint32_t> irt;
        // The reply link is kept if its target already has a number, as listed comments do, and
        // dropped otherwise. Looking it up instead of copying it adds no new object.
        if (const Object* i = d->get("IRT"); i && i->as_ref()) {
            if (auto it = copier.numbers.find(*i->as_ref()); it != copier.numbers.end()) irt = it->second;
        }
        if (auto e = copier.charge_values(1); !e) return std::unexpected(e.error());
        if (auto e = copier.charge_data(330); !e) return std::unexpected(e.error());
        const bool stamp = d->name("Subtype") == std::optional<std::string_view>("Stamp");
        Dict out;
        for (const auto& [key, value] : *d) {
            // P, Popup and Parent lead to other parts of the source document, and IRT is set again
            // below with its new number. Without FS and Sound, file attachment and sound comments
            // go out without their embedded data.
            if (key == "P" || key == "IRT" || key == "FS" || key == "Popup" || key == "Parent" || key == "Sound") {
                continue;
            }
            // An appearance is copied for stamps alone, so for other kinds its streams and
            // resources are not reached through AP.
            if (key == "AP" && !stamp) continue;
            if (auto e = copier.dict_entry(out, key, value, 1); !e) return std::unexpected(e.error());
        }
        if (irt) out.set("IRT", Object::reference(*irt, 0));
        out.set("Page", Object::integer(static_cast<std::int64_t>(c.page)));
        if (n >= copier.objects.size()) return std::unexpected(DataError::unreadable("FDF comment slot is missing"));
        // Comment n owns slot n, as the slots were reserved in list order and nothing was reserved
        // before them.
        copier.objects[n] = Object(std::move(out));
    }
    // Copying an object may append further ones to the queue. It still runs dry because a source
    // reference is queued once, when it gets its number.
    while (!copier.queue.empty()) {
        const auto [ref, slot] = copier.queue.front();
        copier.queue.pop_front();
        // Stays empty for a stale reference, a page or a missing object. The slot is filled even
        // so, because other objects may already refer to its number.
        Object result;
        if (doc.generation(ref.num) == ref.generation && !page_refs.contains(ref)) {
            auto loaded = doc.try_get(ref.num);
            if (!loaded) {
                if (!loaded.error().is<dovel_cos::CosError::Missing>()) return std::unexpected(DataError(loaded.error()));
            } else if (*loaded) {
                const Object& object = **loaded;
                if (const auto* s = object.as_stream()) {
                    if (auto e = copier.charge_data(s->data.size()); !e) return std::unexpected(e.error());
                    if (auto e = copier.need_values(s->dict.len()); !e) return std::unexpected(e.error());
                    Dict copied;
                    for (const auto& [key, value] : s->dict) {
                        if (auto e = copier.dict_entry(copied, key, value, 1); !e) return std::unexpected(e.error());
                    }
                    dovel_cos::object::Stream out;
                    out.dict = std::move(copied);
                    out.data = s->data;
                    result = Object(std::move(out));
                } else {
                    auto copied = copier.copy(object, 0);
                    if (!copied) return std::unexpected(copied.error());
                    result = std::move(*copied);
                }
            }
        }
        if (slot >= copier.objects.size()) return std::unexpected(DataError::unreadable("FDF object slot is missing"));
        copier.objects[slot] = std::move(result);
    }
    return listed.size();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DataError> export_fdf(const dovel_cos::document::Document& doc,
                                                               std::string_view name, bool comments, bool fields) {
    // The name is paid for up front at 8 units a byte, so 20 bytes take 160. The length test comes
    // first because it bounds what is subtracted from the allowance below.
    if (name.size() > kMaxFileText) return std::unexpected(fdf_limit(kLimitData));
    FdfCopy copier(doc, kExportData - 8 * name.size());
    std::string field_text;
    // Fields spend from the same allowances as the comments but reserve no slots, so the comments
    // start at slot 0 with or without them.
    if (fields) {
        auto pieces = field_pieces(doc, copier);
        if (!pieces) return std::unexpected(pieces.error());
        field_text = std::move(*pieces);
    }
    std::size_t comment_count = 0;
    if (comments) {
        auto counted = comment_objects(doc, copier);
        if (!counted) return std::unexpected(counted.error());
        comment_count = *counted;
    }
    std::vector<std::uint8_t> out;
    fdf_put(out, kFdfHeader);
    // offsets[i] belongs to object i + 1, which requires the objects to be written in order of
    // their numbers.
    std::vector<std::uint64_t> offsets;
    offsets.push_back(out.size());
    fdf_put(out, "1 0 obj\n<< /FDF << ");
    if (fields) {
        fdf_put(out, "/Fields [");
        fdf_put(out, field_text);
        fdf_put(out, "] ");
    }
    if (comments) {
        fdf_put(out, "/Annots [");
        // With 3 comments this gives 2 0 R 3 0 R 4 0 R. Objects that were only reached from
        // comments have higher numbers and are not listed.
        for (std::size_t i = 0; i < comment_count; ++i) fdf_put(out, fmt::format("{} 0 R ", i + 2));
        fdf_put(out, "] ");
    }
    fdf_put(out, "/F ");
    const auto file_text = pdf_string(name);
    out.insert(out.end(), file_text.begin(), file_text.end());
    fdf_put(out, " >> >>\nendobj\n");
    for (std::size_t i = 0; i < copier.objects.size(); ++i) {
        offsets.push_back(out.size());
        dovel_cos::writer::write_indirect(static_cast<std::uint32_t>(i + 2), 0, copier.objects[i], out);
    }
    const std::uint64_t xref_at = out.size();
    // The count is one more than the objects written, for the free entry 0: a root and 3 further
    // objects give "0 5".
    fdf_put(out, fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
    // The xref format needs entries of exactly 20 bytes, hence the ten and five digits and the
    // blank before the line feed.
    for (auto at : offsets) fdf_put(out, fmt::format("{:010} 00000 n \n", at));
    fdf_put(out, fmt::format("trailer\n<< /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref_at));
    return out;
}

}  // namespace dovel_xfdf::fdf
