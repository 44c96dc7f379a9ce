/*
 * Writes the program's private marker entries into PDF dictionaries and reads them back as plain
 * values. Writers build objects directly, with strings mostly made by text; readers fetch an entry
 * through resolved, check its type and return none, false or an empty part when it does not fit.
 * The two sides share key names and caps, so a change to the shape one writes must be matched in
 * the other. The caps on overrides hold in both directions, while those on the layout marker apply
 * on reading.
 */
#include "xfa/pdf/markers.h"

#include <algorithm>

#include "cos/utf8.h"
#include "xfa/cos_dict.h"
#include "xfa/pdf/common.h"

namespace dovel_xfa::pdf::markers {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;

// The first string is both what group writes and what relevance compares with, so changing it
// makes groups in existing PDFs unrecognisable. The last two are the states for viewing and for
// printing, opposite in the two groups.
constexpr GroupKind kScreen{"Screen", "DVXfaScreen", "Form: screen only", "ON", "OFF"};
constexpr GroupKind kPrint{"Print", "DVXfaPrint", "Form: print only", "OFF", "ON"};

// Null when the key is missing. Callers keep the result in a local variable for as long as they
// use pointers taken from it.
SharedObject resolved(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The sign is tested before the cast, since -1 as an unsigned number would be huge and come out as
// the cap instead of 0. With a cap of 100000, 250000 reads as 100000.
std::uint64_t count(const Dict& dict, std::string_view key, std::uint64_t cap) {
    const auto v = dict.int_(key);
    if (!v || *v < 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(*v), cap);
}

// The map iterates in ascending key order, so when there are too many entries the lowest paths are
// the ones kept, and the same input gives the same output.
void write_map(Dict& out, std::string_view key, const std::map<std::string, std::string>& map) {
    if (map.empty()) return;
    Dict inner;
    std::size_t written = 0;
    for (const auto& [som, value] : map) {
        if (written++ == kMaxOverrides) break;
        inner.set(som, text(value));
    }
    out.set(key, Object(std::move(inner)));
}

// Entries with a value of the wrong type still count towards the limit, which bounds the work and
// not just the result. Two keys that become equal once invalid UTF-8 is replaced collapse into
// one, the later value winning.
void read_map(const Document& doc, const Dict& dict, std::string_view key,
              std::map<std::string, std::string>& out) {
    const SharedObject v = resolved(doc, dict, key);
    const Dict* inner = dict_of(v.get());
    if (!inner) return;
    std::size_t read = 0;
    for (const auto& [k, value] : *inner) {
        if (read++ == kMaxOverrides) break;
        const SharedObject r = doc.resolve(value);
        const auto* s = r ? r->as_string() : nullptr;
        if (!s) continue;
        out.insert_or_assign(dovel_cos::utf8::lossy(k.view()), s->to_text());
    }
}

}  // namespace

const GroupKind& group_kind(Relevance r) { return r == Relevance::Screen ? kScreen : kPrint; }

Object text(std::string_view value) { return Object(PdfString::text(value)); }

void set_text(Dict& dict, std::string_view key, std::string_view value) {
    dict.set(key, text(value));
}

void set_flag(Dict& dict, std::string_view key) { dict.set(key, Object::boolean(true)); }

void set_items(Dict& dict, const std::vector<std::string>& items) {
    Array a;
    a.reserve(items.size());
    for (const auto& i : items) a.push_back(text(i));
    dict.set(kItems, Object(std::move(a)));
}

void set_sha256(Dict& dict, const std::array<std::uint8_t, 32>& digest) {
    dict.set(kSha256, Object(PdfString::from_bytes(common::hex32(digest))));
}

// For Screen the usage says View ON and Print OFF, for Print the reverse. The private key is what
// relevance later goes by; the visible name is not consulted.
Object group(Relevance r) {
    const GroupKind& k = group_kind(r);
    Dict usage;
    for (const auto& [category, state] :
         {common::usage_pair("View", "ViewState", k.view_state),
          common::usage_pair("Print", "PrintState", k.print_state)})
        usage.set(category, Object(state));
    Dict d;
    d.set("Type", Object::name("OCG"));
    d.set("Name", text(k.name));
    d.set("Usage", Object(std::move(usage)));
    d.set(kRelevant, Object::name(k.relevant));
    return Object(std::move(d));
}

// Counts and warnings are written in full, but layout caps them on reading, so a Layout beyond
// those caps does not compare equal after a round trip.
Object layout_marker(const Layout& layout) {
    Array warnings;
    warnings.reserve(layout.warnings.size());
    for (const auto& w : layout.warnings) warnings.push_back(text(w));
    Dict d;
    d.set("Pages", Object::integer(static_cast<std::int64_t>(layout.pages)));
    d.set("Fields", Object::integer(static_cast<std::int64_t>(layout.fields)));
    d.set("Warnings", Object(std::move(warnings)));
    return Object(std::move(d));
}

void set_overrides(Dict& acroform, const Overrides& overrides) {
    // Removing the key clears what an earlier call left behind, and makes overrides return none
    // instead of an empty value.
    if (overrides.empty()) {
        acroform.remove(kOverrides);
        return;
    }
    Dict d;
    write_map(d, "Presence", overrides.presence);
    write_map(d, "Access", overrides.access);
    if (!overrides.items.empty()) {
        Dict lists;
        std::size_t written = 0;
        // A list without items is still written, as an empty array, and is read back as such: a
        // choice list emptied by a script stays distinct from one that was never changed.
        for (const auto& [som, items] : overrides.items) {
            if (written++ == kMaxOverrides) break;
            Array a;
            // The cap counts pairs, while the array holds two strings for each: three items make
            // six elements.
            const std::size_t n = std::min(items.size(), kMaxOverrideItems);
            a.reserve(2 * n);
            for (std::size_t i = 0; i < n; ++i) {
                a.push_back(text(items[i].first));
                a.push_back(text(items[i].second));
            }
            lists.set(som, Object(std::move(a)));
        }
        d.set("Items", Object(std::move(lists)));
    }
    acroform.set(kOverrides, Object(std::move(d)));
}

std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key) {
    const SharedObject v = resolved(doc, dict, key);
    const auto* s = v ? v->as_string() : nullptr;
    if (!s) return std::nullopt;
    return s->to_text();
}

// The limit applies to strings collected, not to elements looked at. An empty array gives an empty
// vector, which differs from the none of a missing key.
std::optional<std::vector<std::string>> items(const Document& doc, const Dict& dict,
                                              std::size_t max) {
    const SharedObject v = resolved(doc, dict, kItems);
    const auto* a = v ? v->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const Object& e : *a) {
        if (out.size() >= max) break;
        if (const auto* s = e.as_string()) out.push_back(s->to_text());
    }
    return out;
}

bool has(const Dict& dict, std::string_view key) { return dict.contains(key); }

// Comparing with an engaged optional makes false and a value that is no Boolean come out alike, as
// not set.
bool flag(const Document& doc, const Dict& dict, std::string_view key) {
    const SharedObject v = resolved(doc, dict, key);
    return v && v->as_bool() == std::optional<bool>(true);
}

std::optional<std::array<std::uint8_t, 32>> sha256(const Document& doc, const Dict& dict) {
    const SharedObject v = resolved(doc, dict, kSha256);
    const auto* s = v ? v->as_string() : nullptr;
    // The length must be checked first, because the loop reads up to index 63.
    if (!s || s->bytes.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_digit(s->bytes[2 * i]), lo = hex_digit(s->bytes[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit of a pair is the high half: "A7" gives 10 * 16 + 7 = 167. A single bad
        // digit rejects the whole digest, so no partly filled one is returned.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::optional<Relevance> relevance(const Document& doc, const Dict& dict) {
    const SharedObject v = resolved(doc, dict, kRelevant);
    if (!v) return std::nullopt;
    if (v->is_name(kScreen.relevant)) return Relevance::Screen;
    if (v->is_name(kPrint.relevant)) return Relevance::Print;
    return std::nullopt;
}

std::optional<Layout> layout(const Document& doc, const Dict& acroform) {
    if (!acroform.contains(kLayout)) return std::nullopt;
    const SharedObject v = resolved(doc, acroform, kLayout);
    const Dict* marker = dict_of(v.get());
    if (!marker) return std::nullopt;
    Layout out;
    out.pages = count(*marker, "Pages", kMaxLayoutPages);
    out.fields = count(*marker, "Fields", kMaxLayoutFields);
    const SharedObject w = resolved(doc, *marker, "Warnings");
    if (const auto* array = w ? w->as_array() : nullptr)
        for (const Object& e : *array) {
            if (out.warnings.size() == kMaxLayoutWarnings) break;
            if (const auto* s = e.as_string()) out.warnings.push_back(s->to_text());
        }
    return out;
}

// A dictionary with nothing usable in it gives an empty Overrides, not none; none means that the
// entry is absent or no dictionary.
std::optional<Overrides> overrides(const Document& doc, const Dict& acroform) {
    const SharedObject v = resolved(doc, acroform, kOverrides);
    const Dict* d = dict_of(v.get());
    if (!d) return std::nullopt;
    Overrides out;
    read_map(doc, *d, "Presence", out.presence);
    read_map(doc, *d, "Access", out.access);
    const SharedObject lists_object = resolved(doc, *d, "Items");
    if (const Dict* lists = dict_of(lists_object.get())) {
        std::size_t read = 0;
        for (const auto& [k, value] : *lists) {
            if (read++ == kMaxOverrides) break;
            const SharedObject r = doc.resolve(value);
            const auto* a = r ? r->as_array() : nullptr;
            if (!a) continue;
            ListItems items;
            // Stepping by two keeps save and display texts aligned even after a pair is skipped
            // because one half is not a string. With five elements the pairs are 0-1 and 2-3, and
            // the last is ignored. Skipped pairs do not count towards the cap.
            for (std::size_t i = 0; i + 1 < a->size() && items.size() < kMaxOverrideItems; i += 2) {
                const auto* save = (*a)[i].as_string();
                const auto* shown = (*a)[i + 1].as_string();
                if (save && shown) items.emplace_back(save->to_text(), shown->to_text());
            }
            out.items.insert_or_assign(dovel_cos::utf8::lossy(k.view()), std::move(items));
        }
    }
    return out;
}

}  // namespace dovel_xfa::pdf::markers
