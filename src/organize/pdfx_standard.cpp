/*
 * Reads the print standard a document declares, compares two readings and writes one into another
 * document. Reading starts from the catalog, then looks in the Info dictionary, and turns to the
 * XMP text for a value that Info does not supply. Output intents are held twice: as decoded fields
 * for comparison and as the raw catalog value for copying. Writing stores the intents first, then
 * the Info entries, then a newly built packet, and stops at the first error with the earlier steps
 * left in the target.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "cos/utf8.h"
#include "organize/info.h"
#include "organize/pdfx.h"
#include "organize/text.h"

namespace dovel_organize::pdfx {

using text::trim;

namespace {

using dovel_cos::bytes::Bytes;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// A malformed step becomes one U+FFFD, and the scan moves on by at least one byte so that the loop
// ends even if a step reports no bytes used.
std::string lossy_text(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        auto st = dovel_cos::utf8::step(in);
        std::size_t used = std::max<std::size_t>(st.used, 1);
        if (st.ok) out.append(reinterpret_cast<const char*>(in.data()), used);
        else dovel_cos::utf8::append(0xFFFD, out);
        in = in.subspan(std::min(used, in.size()));
    }
    return out;
}

// A stream counts as its dictionary. Null gives null, so the result of a failed lookup can be
// passed straight in; the returned pointer lives no longer than the object.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Takes the name and the string form alike, /True or (True), but only in these three spellings.
// Anything else, such as /true, counts as absent, which lets the XMP value be tried.
std::optional<std::string> word(const Object* o) {
    if (!o) return std::nullopt;
    std::string text;
    if (auto n = o->as_name()) text = std::string(*n);
    else if (const auto* s = o->as_string()) text = std::string(s->bytes.begin(), s->bytes.end());
    else return std::nullopt;
    if (text == "True" || text == "False" || text == "Unknown") return text;
    return std::nullopt;
}

std::optional<std::string> exact_word(std::optional<std::string> v) {
    if (v && (*v == "True" || *v == "False" || *v == "Unknown")) return v;
    return std::nullopt;
}

// Decodes output profiles once per stream and within one allowance for the
// whole reading; past it, or on failure, the stored bytes stand in.
class Profiles {
public:
    explicit Profiles(const Document& doc) : doc_(doc) {}
    Bytes get(const Object& value) {
        std::optional<ObjRef> ref = value.as_ref();
        // Intents naming the same object get the cached bytes, so the allowance is spent on them
        // once. A direct value has no reference to serve as a key and is not cached.
        if (ref)
            if (auto it = cache_.find(*ref); it != cache_.end()) return it->second;
        auto resolved = doc_.resolve(value);
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        Bytes out;
        if (stream) {
            // The per-stream limit is 67108864 bytes and the allowance 268435456, so four profiles
            // decoding to the full limit use it up.
            auto decoded = stream->decoded_spending(kMaxProfileBytes, allowance_);
            out = decoded ? Bytes(std::move(*decoded)) : stream->data;
        }
        // A reference that leads to no stream is cached too, as empty bytes.
        if (ref) cache_.emplace(*ref, out);
        return out;
    }

private:
    const Document& doc_;
    std::uint64_t allowance_ = kProfileAllowance;
    std::unordered_map<ObjRef, Bytes> cache_;
};

// Info wins when its trimmed value is not empty. An entry of blanks only, such as ( ), falls
// through to the XMP property, here pdfxid: followed by the key.
std::optional<std::string> pdfx_entry(const Document& doc, const std::optional<std::string>& xmp,
                                      std::string_view key) {
    if (auto v = info(doc, key)) {
        std::string_view t = trim(*v);
        if (!t.empty()) return std::string(t);
    }
    if (xmp) return xmp_value(*xmp, fmt::format("pdfxid:{}", key));
    return std::nullopt;
}

// Changes a copy of the catalog and writes it back whole. It loads the catalog afresh on each
// call, so that storing Metadata keeps the OutputIntents stored just before. A catalog that is
// missing or has no dictionary gives the NotDictionary error.
std::expected<void, OrganizeError> store_catalog(Document& target, ObjRef root, const char* key, Object value) {
    auto loaded = target.try_get_reference(root.num, root.generation);
    Object catalog = (loaded && *loaded) ? **loaded : Object();
    Dict* d = catalog.as_dict_mut();
    if (!d && catalog.as_stream_mut()) d = &catalog.as_stream_mut()->dict;
    if (!d) return std::unexpected(OrganizeError(dovel_cos::CosError(dovel_cos::CosError::NotDictionary{root})));
    d->set(key, std::move(value));
    auto r = target.set_existing(root.num, root.generation, std::move(catalog));
    if (!r) return std::unexpected(OrganizeError(r.error()));
    return {};
}

}  // namespace

// Profiles are compared by content, so one profile held under different object numbers still
// compares equal.
bool operator==(const Intent& a, const Intent& b) {
    auto x = a.profile.view(), y = b.profile.view();
    return a.subtype == b.subtype && a.condition == b.condition && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

std::string unescape(std::string_view text) {
    std::string s(text);
    auto replace_all = [&](std::string_view from, std::string_view to) {
        std::string out;
        out.reserve(s.size());
        std::size_t pos = 0;
        // Output goes to a new string and the search resumes after the match, so replaced text is
        // not searched again in the same pass.
        for (std::size_t i; (i = s.find(from, pos)) != std::string::npos; pos = i + from.size()) {
            out.append(s, pos, i - pos);
            out.append(to);
        }
        out.append(s, pos);
        s = std::move(out);
    };
    replace_all("&lt;", "<");
    replace_all("&gt;", ">");
    replace_all("&quot;", "\"");
    replace_all("&apos;", "'");
    // Last, so that what it produces is not resolved again: &amp;lt; ends as &lt;, whereas an
    // earlier turn would let the &lt; pass make it a bare less-than sign.
    replace_all("&amp;", "&");
    return s;
}

// The first form found decides. A double-quoted attribute that is empty or lacks its closing quote
// gives nullopt, even if a usable single-quoted or element form follows.
std::optional<std::string> xmp_value(std::string_view xmp, std::string_view name) {
    for (char quote : {'"', '\''}) {
        std::string pattern = fmt::format("{}={}", name, quote);
        std::size_t at = xmp.find(pattern);
        if (at == std::string_view::npos) continue;
        std::size_t start = at + pattern.size();
        std::size_t end = xmp.find(quote, start);
        if (end == std::string_view::npos) return std::nullopt;
        std::string v = unescape(xmp.substr(start, end - start));
        if (v.empty()) return std::nullopt;
        return v;
    }
    // The opening tag must match literally, so an element whose tag carries attributes is not
    // found.
    std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
    std::size_t at = xmp.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at + open.size();
    std::size_t end = xmp.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    // Trimmed because element text often sits on its own indented line; attribute values above are
    // taken without trimming.
    std::string v = unescape(trim(xmp.substr(start, end - start)));
    if (v.empty()) return std::nullopt;
    return v;
}

// Reports no errors: a part that cannot be loaded or has the wrong type leaves its field at the
// default, and the other parts are still read.
PrintStandard PrintStandard::of(const Document& doc) {
    PrintStandard out;
    // Keeps the loaded catalog alive while the raw pointer below points into it.
    std::shared_ptr<const Object> catalog_obj;
    if (auto root = doc.trailer.reference("Root")) {
        auto loaded = doc.try_get_reference(root->num, root->generation);
        if (loaded && *loaded) catalog_obj = *loaded;
    }
    static const Dict empty;
    const Dict* catalog = dict_of(catalog_obj.get());
    if (!catalog) catalog = &empty;

    std::vector<Object> intents;
    if (const Object* oi = catalog->get("OutputIntents")) {
        // Stored as found, possibly a reference into this document, so it has meaning only
        // together with that document; carry therefore asks for the source.
        out.output_intents = *oi;
        auto resolved = doc.resolve(*oi);
        if (resolved && resolved->as_array()) intents = *resolved->as_array();
    }

    std::optional<std::string> xmp;
    if (const Object* md = catalog->get("Metadata")) {
        auto resolved = doc.resolve(*md);
        if (const auto* s = resolved ? resolved->as_stream() : nullptr) {
            auto decoded = s->decoded_within(kMaxProfileBytes);
            if (decoded) xmp = lossy_text(*decoded);
        }
    }
    // Metadata that fails to decode counts as none, so carry will write no packet for it.
    out.has_metadata = xmp.has_value();

    if (const Object* info_ref = doc.trailer.get("Info")) {
        auto resolved = doc.resolve(*info_ref);
        if (const Dict* d = dict_of(resolved.get()))
            if (const Object* t = d->get("Trapped")) {
                auto tv = doc.resolve(*t);
                out.trapped = word(tv.get());
            }
    }
    if (!out.trapped && xmp) out.trapped = exact_word(xmp_value(*xmp, "pdf:Trapped"));

    out.version = pdfx_entry(doc, xmp, "GTS_PDFXVersion");
    out.conformance = pdfx_entry(doc, xmp, "GTS_PDFXConformance");

    Profiles profiles(doc);
    for (const Object& item : intents) {
        Intent intent;
        auto resolved = doc.resolve(item);
        if (const Dict* d = dict_of(resolved.get())) {
            if (auto s = d->name("S")) intent.subtype = std::string(*s);
            if (const Object* c = d->get("OutputConditionIdentifier")) {
                auto cv = doc.resolve(*c);
                if (const auto* str = cv ? cv->as_string() : nullptr)
                    intent.condition = std::string(str->bytes.begin(), str->bytes.end());
            }
            if (const Object* p = d->get("DestOutputProfile")) intent.profile = profiles.get(*p);
        }
        // An item that is not a dictionary still adds an empty Intent, which keeps the count and
        // order of the array.
        out.intents.push_back(std::move(intent));
    }
    return out;
}

// The order of intents matters. The raw output_intents value and has_metadata are left out, so
// different object numbers or the mere presence of a packet do not make two standards differ.
bool PrintStandard::same_as(const PrintStandard& a, const PrintStandard& b) {
    return a.intents == b.intents && a.version == b.version && a.conformance == b.conformance &&
           a.trapped == b.trapped;
}

std::string packet(const Document& doc, const PrintStandard& standard, std::string_view version) {
    std::string out =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
        "    xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\">\n";
    // A title of blanks only is skipped, but any other is written with its surrounding blanks.
    if (auto title = info(doc, "Title"); title && !trim(*title).empty())
        out += fmt::format("   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></dc:title>\n",
                           esc(*title));
    // Written without escaping because the reading lets through only True, False and Unknown.
    if (standard.trapped) out += fmt::format("   <pdf:Trapped>{}</pdf:Trapped>\n", *standard.trapped);
    out += fmt::format("   <pdfxid:GTS_PDFXVersion>{}</pdfxid:GTS_PDFXVersion>\n", esc(version));
    if (standard.conformance)
        out += fmt::format("   <pdfxid:GTS_PDFXConformance>{}</pdfxid:GTS_PDFXConformance>\n",
                           esc(*standard.conformance));
    out += "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

std::expected<void, OrganizeError> carry(Document& target, const Document* source, PrintStandard standard,
                                         dovel_organize::import::RefMap object_map) {
    auto root = target.trailer.reference("Root");
    if (!root) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    if (standard.output_intents) {
        // A source is needed only for intents; without them a null source is accepted.
        if (!source) return std::unexpected(OrganizeError::message("the output intents' source document was not kept"));
        dovel_organize::import::copy::Copier copier(*source);
        copier.object_map = std::move(object_map);
        auto copied = copier.copy_value(target, *standard.output_intents, std::nullopt);
        if (!copied) return std::unexpected(copied.error());
        if (auto r = store_catalog(target, *root, "OutputIntents", std::move(*copied)); !r) return r;
    }
    // The version governs the rest: without it, conformance, Trapped and the packet are not
    // written either, though the intents above stay stored.
    if (!standard.version) return {};
    using dovel_cos::object::PdfString;
    if (auto r = set_info_entry(target, "GTS_PDFXVersion", Object(PdfString::text(*standard.version))); !r) return r;
    if (standard.conformance)
        if (auto r = set_info_entry(target, "GTS_PDFXConformance", Object(PdfString::text(*standard.conformance))); !r)
            return r;
    if (standard.trapped)
        if (auto r = set_info_entry(target, "Trapped", Object::name(*standard.trapped)); !r) return r;
    if (standard.has_metadata) {
        // Built from the target, so the title is the target's own and other properties of the
        // source's XMP do not come along.
        std::string text = packet(target, standard, *standard.version);
        Dict d;
        d.set("Type", Object::name("Metadata"));
        d.set("Subtype", Object::name("XML"));
        std::uint32_t num = target.add(
            Object(dovel_cos::object::Stream::from_raw(std::move(d), std::vector<std::uint8_t>(text.begin(), text.end()))));
        if (auto r = store_catalog(target, *root, "Metadata", Object(ObjRef{num, 0})); !r) return r;
    }
    return {};
}

}  // namespace dovel_organize::pdfx
