// The scrub of document information and of the catalog's and pages' XMP.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/document_source.h"
#include "redact/identification.h"
#include "redact/metadata.h"
#include "redact/page.h"

namespace dovel_redact::metadata {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Stream;

// Leaves `x:xmpmeta` and `rdf:RDF` open for the tail to close. The bytes EF BB BF are the UTF-8
// byte order mark. Only the prefixes `x` and `rdf` are bound here, so a body has to declare the
// others it uses.
constexpr std::string_view kPacketHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr std::string_view kPacketTail = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

// The object stored under `ref` with `dict` as its dictionary (a stream
// keeps its data); the not-a-dictionary error for anything else.
std::expected<Object, CosError> with_dict(const Document& doc, ObjRef ref, Dict dict) {
    const auto stored = doc.get(ref.num, ref.generation);
    if (stored && stored->as_dict()) return Object(std::move(dict));
    if (const Stream* s = stored ? stored->as_stream() : nullptr) {
        Stream copy = *s;
        copy.dict = std::move(dict);
        return Object(std::move(copy));
    }
    return std::unexpected(CosError::not_dictionary(ref));
}

// Returns how many entries were removed. An Info that is absent or resolves to no dictionary
// counts as 0, not as an error.
std::expected<std::uint64_t, CosError> scrub_info(Document& doc, Search& search) {
    const Object* entry = doc.trailer.get("Info");
    if (entry == nullptr) return 0;
    const auto resolved = doc.resolve(*entry);
    const Dict* info = dict_of(resolved.get());
    if (info == nullptr) return 0;
    // Keys are gathered first, so the dictionary is not changed while it is walked, and with no
    // match the document stays unmodified.
    std::vector<std::string> doomed;
    for (const auto& [key, value] : *info) {
        const auto v = doc.resolve(value);
        const auto* s = v ? v->as_string() : nullptr;
        // Only strings are tested, after following a reference: `/Creator 10 0 R` is judged by
        // object 10, while the name in `/Keywords /Jane` stays.
        if (s != nullptr && search.holds(text_string(*s))) doomed.emplace_back(key.view());
    }
    if (doomed.empty()) return 0;
    Dict copy = *info;
    for (const std::string& k : doomed) copy.remove(k);
    // An indirect Info is rewritten under its own number, which keeps the trailer's reference
    // valid; a direct one goes back into the trailer itself.
    if (const auto ref = entry->as_ref()) {
        auto replacement = with_dict(doc, *ref, std::move(copy));
        if (!replacement) return std::unexpected(replacement.error());
        if (auto r = doc.set_existing(ref->num, ref->generation, std::move(*replacement)); !r)
            return std::unexpected(r.error());
    } else {
        doc.trailer.set("Info", Object(std::move(copy)));
    }
    return doomed.size();
}

// The identification-only stream that takes the place of the catalog's
// XMP, or none; sets the two outcomes.
std::optional<ObjRef> replacement(Document& doc, const Object& metadata, Search& search, Scrubbed& out) {
    // For XMP whose identification can't be read: the outcomes then come from a plain look for
    // markers in the bytes, and the caller removes the entry.
    auto give_up = [&](std::span<const std::uint8_t> bytes) -> std::optional<ObjRef> {
        std::tie(out.pdfa, out.pdfua) = identification::markers(bytes);
        return std::nullopt;
    };
    const auto text = xmp_text(doc, metadata);
    // Without decoded text, the markers are looked for in the stream's data as held.
    if (!text) {
        const auto resolved = doc.resolve(metadata);
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        if (stream == nullptr) return give_up({});
        return give_up(stream->data.view());
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // Checked before `read`, so a packet over the limit is not parsed; a count equal to the limit
    // still is.
    if (static_cast<std::size_t>(std::ranges::count(*text, '=')) > identification::kMaxEqualsSigns)
        return give_up(bytes);
    const auto found = identification::read(*text);
    if (!found) return give_up(bytes);
    const identification::Kept kept = identification::keep(*found, search);
    out.pdfa = kept.pdfa;
    out.pdfua = kept.pdfua;
    if (kept.body.empty()) return std::nullopt;
    const std::string p = packet(kept.body);
    Dict dict;
    dict.set("Type", Object::name("Metadata"));
    dict.set("Subtype", Object::name("XML"));
    // The packet becomes a new object and the old stream is not overwritten; only the caller's
    // change to the catalog puts it to use.
    const std::uint32_t num = doc.add(Object(Stream::from_raw(std::move(dict), std::vector<std::uint8_t>(p.begin(), p.end()))));
    return ObjRef{num, 0};
}

}  // namespace

std::string packet(std::string_view body) {
    std::string out;
    out.reserve(kPacketHead.size() + body.size() + kPacketTail.size());
    out.append(kPacketHead).append(body).append(kPacketTail);
    return out;
}

// The catalog comes first, and only if the trailer's Root is a reference, since holders are later
// rewritten by object number.
std::vector<ObjRef> catalog_and_pages(const Document& doc) {
    std::vector<ObjRef> out;
    if (const auto root = doc.trailer.reference("Root")) out.push_back(*root);
    for (const auto& page : dovel_model::pages(doc)) out.push_back(page.reference);
    return out;
}

std::expected<Scrubbed, CosError> scrub(Document& doc, std::span<const std::string> texts, bool complete) {
    Search search(texts, complete);
    // An incomplete collection is not empty even with no texts, so it still goes on to the scrub.
    if (search.is_empty()) return Scrubbed{};
    return scrub_within(doc, search);
}

std::expected<Scrubbed, CosError> scrub_within(Document& doc, Search& search) {
    Scrubbed out;
    const auto info = scrub_info(doc, search);
    if (!info) return std::unexpected(info.error());
    out.removed = *info;
    const auto root = doc.trailer.reference("Root");
    // The list is built before the loop, so rewriting holders does not disturb the walk.
    for (const ObjRef holder : catalog_and_pages(doc)) {
        const auto stored = doc.get(holder.num, holder.generation);
        const Dict* dict = dict_of(stored.get());
        const Object* metadata = dict ? dict->get("Metadata") : nullptr;
        if (metadata == nullptr || !search.xmp(doc, *metadata)) continue;
        std::optional<ObjRef> fresh;
        // Only the catalog can get a replacement, so `pdfa` and `pdfua` describe its XMP alone; a
        // page just loses its entry.
        if (root && holder == *root) fresh = replacement(doc, *metadata, search, out);
        // `replacement` may have added an object to the document, so the holder is read again
        // before it is copied and edited.
        const auto again = doc.get(holder.num, holder.generation);
        const Dict* current = dict_of(again.get());
        if (current == nullptr) return std::unexpected(CosError::not_dictionary(holder));
        Dict copy = *current;
        if (fresh)
            copy.set("Metadata", Object(*fresh));
        else
            copy.remove("Metadata");
        auto replaced = with_dict(doc, holder, std::move(copy));
        if (!replaced) return std::unexpected(replaced.error());
        if (auto r = doc.set_existing(holder.num, holder.generation, std::move(*replaced)); !r)
            return std::unexpected(r.error());
        // Counts a replaced entry like a removed one: a catalog and one page that both match add
        // 2.
        ++out.removed;
    }
    return out;
}

}  // namespace dovel_redact::metadata
