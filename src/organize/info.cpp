/*
 * Reads, writes, lists and checks document properties. A write through set_info runs in a fixed
 * order: check the key, trim the value, change the Info dictionary, then edit the XMP packet's
 * text and store it as a new stream object. Failures in the key check or the Info step are
 * returned, while a packet that can't be read or edited is silently left alone. Reads reach the
 * packet through a per-thread cache, whereas writes decode it afresh with find_packet.
 */
#include "organize/info.h"

#include <fmt/format.h>

#include <array>

#include "organize/text.h"
#include "organize/xmp.h"

namespace dovel_organize {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using Dict = dovel_cos::object::Dict;
using Shared = std::shared_ptr<const Object>;

// A key in this list skips check_custom_key's character rules, is refused there as a custom name,
// is left out of custom_info and never becomes a pdfx property. Adding or removing one changes all
// four.
constexpr std::array<std::string_view, 9> kStandardKeys = {
    "Title",   "Author",       "Subject", "Keywords", "Creator",
    "Producer", "CreationDate", "ModDate", "Trapped"};

// A stream is accepted for its dictionary. The result points into `o`, so the caller must keep the
// owning object alive while using it.
const Dict* info_dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// Precondition: info_dict_of gave a dictionary for the same object. Anything that is neither a
// dictionary nor a stream would dereference null here.
Dict& info_dict_mut(Object& o) { return o.as_dict_mut() ? *o.as_dict_mut() : o.as_stream_mut()->dict; }

// The metadata stream object the catalog names: /Root and /Metadata must
// be references; the object itself is not checked.
std::optional<std::pair<ObjRef, Shared>> metadata_object(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    Shared catalog = doc.get(root_ref->num, root_ref->generation);
    const Dict* cat = info_dict_of(catalog.get());
    auto meta = cat ? cat->reference("Metadata") : std::nullopt;
    if (!meta) return std::nullopt;
    return std::pair{*meta, doc.get(meta->num, meta->generation)};
}

// The packet text of a metadata object: a stream decoding within the limit
// to valid UTF-8.
std::optional<std::string> packet_text(const Object& o) {
    const auto* s = o.as_stream();
    if (!s) return std::nullopt;
    auto decoded = s->decoded_within(xmp::kMaxPacketBytes);
    // The size is checked here again, whatever decoded_within let through; this test itself still
    // accepts exactly kMaxPacketBytes.
    if (!decoded || decoded->size() > xmp::kMaxPacketBytes) return std::nullopt;
    std::string t(decoded->begin(), decoded->end());
    if (!text::valid_utf8(t)) return std::nullopt;
    return t;
}

// One entry per thread: the metadata object last read by `info` (held
// weakly, matched by identity) and its packet, or the fact it gave none.
struct PacketCache {
    std::weak_ptr<const Object> object;
    std::shared_ptr<const std::string> packet;
};
thread_local PacketCache PACKET;

std::shared_ptr<const std::string> cached_packet(const Document& doc) {
    auto found = metadata_object(doc);
    if (!found) return nullptr;
    const Shared& obj = found->second;
    // Compares the object itself, not its number, so object 5 of another document doesn't match. A
    // freed object can't match either, because its weak pointer no longer locks. The stored packet
    // may be null, which spares decoding an unusable stream again on each read.
    if (auto held = PACKET.object.lock(); held && held == obj) return PACKET.packet;
    if (!obj->as_stream()) return nullptr;
    auto t = packet_text(*obj);
    // Both fields are replaced together; a packet left beside another object would be returned for
    // the wrong stream.
    PACKET.object = obj;
    PACKET.packet = t ? std::make_shared<const std::string>(std::move(*t)) : nullptr;
    return PACKET.packet;
}

// Whether a custom key names an XML name without colons.
bool name_start(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    // The gaps are deliberate parts of the XML name rules: 0xD7 and 0xF7, the multiplication and
    // division signs, are left out. A colon is refused as well, since the caller puts its own
    // "pdfx:" prefix before the name.
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
    return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool is_xml_name(std::string_view key) {
    if (key.empty()) return false;
    bool first = true;
    for (std::size_t i = 0; i < key.size();) {
        auto st = text::char_at(key, i);
        if (!st.ok) return false;
        // The first character has the stricter rule: "9lives" fails on '9', while "K9" passes
        // because digits are allowed from the second character on.
        if (first ? !name_start(st.c) : !name_char(st.c)) return false;
        first = false;
        i += st.used;
    }
    return true;
}

// The PDF delimiter characters, plus '#', which starts a hex escape in a PDF name.
bool is_delimiter(char32_t c) {
    switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}':
        case '/': case '%': case '#':
            return true;
        default: return false;
    }
}

std::string shown(char32_t c) {
    switch (c) {
        case '\t': return "'\\t'";
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case 0: return "'\\0'";
        default: break;
    }
    if (c == ' ' || is_delimiter(c)) return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
}

// Edits one property in the packet; an empty value takes it out. Without a readable packet nothing
// happens, so no packet is ever created here.
void apply_property(Document& doc, std::string_view name, std::string_view ns, xmp::Form form,
                    std::string_view value, bool custom) {
    auto packet = xmp::find_packet(doc);
    if (!packet) return;
    if (custom) {
        // With the pdfx prefix bound to some other namespace, "pdfx:K" would name a foreign
        // property, so the packet is left as it is.
        if (xmp::binds_prefix_elsewhere(packet->text)) return;
        // A property may be written as an element or as an attribute, and both forms count as
        // present. One that exists is still updated or removed in a PDF/A packet.
        bool present = xmp::element_span(packet->text, name) ||
                       xmp::attribute_span(packet->text, name);
        if (!present && (xmp::element_span(packet->text, "pdfaid:part") ||
                         xmp::attribute_span(packet->text, "pdfaid:part"))) {
            return;  // a PDF/A packet gets no new pdfx property
        }
    }
    // No result means there is nothing to store; the stream then keeps its object and its filters.
    if (auto next = xmp::set_property(packet->text, name, ns, form, value)) {
        xmp::write_packet(doc, *packet, std::move(*next));
    }
}

}  // namespace

bool is_standard_key(std::string_view key) {
    for (auto k : kStandardKeys) {
        if (k == key) return true;
    }
    return false;
}

std::optional<std::string> info(const Document& doc, std::string_view key) {
    if (const Object* entry = doc.trailer.get("Info")) {
        Shared resolved = doc.resolve(*entry);
        if (const Dict* d = info_dict_of(resolved.get())) {
            if (const Object* v = d->get(key)) {
                Shared value = doc.resolve(*v);
                // A value that isn't a string, such as the name /True, is passed over like a
                // missing one and the XMP property is tried.
                if (const auto* s = value->as_string()) {
                    // Blank: nothing but NUL and white space, in any mix (so a
                    // NUL between blanks does not make a value).
                    std::string t = s->to_text();
                    if (!text::trim_nul_and_space(t).empty()) return t;
                }
            }
        }
    }
    // Looked up before the packet, so a key without an XMP property costs no decoding.
    auto prop = xmp::property(key);
    if (!prop) return std::nullopt;
    auto packet = cached_packet(doc);
    if (!packet) return std::nullopt;
    return xmp::get_property(*packet, prop->name, prop->form);
}

std::expected<void, OrganizeError> set_info(Document& doc, std::string_view key,
                                            std::string_view value) {
    if (!is_standard_key(key)) {
        // Runs before any change, so a refused key leaves the document as it was.
        if (auto r = check_custom_key(key); !r) return r;
    }
    std::string_view trimmed = text::trim(value);
    std::optional<Object> entry;
    // A value of blanks leaves `entry` empty, which set_info_entry takes as removal; sync_info
    // gets the same empty text and removes the XMP side.
    if (!trimmed.empty()) entry = Object(PdfString::text(trimmed));
    if (auto r = set_info_entry(doc, key, std::move(entry)); !r) return r;
    xmp::sync_info(doc, key, trimmed);
    return {};
}

// An Info reference that leads to a dictionary or stream is edited under its own number. In other
// cases (direct, missing, or a reference to something else) the result becomes a new object and
// the trailer is pointed at it.
std::expected<void, OrganizeError> set_info_entry(Document& doc, std::string_view key,
                                                  std::optional<Object> value) {
    const Object* info_entry = doc.trailer.get("Info");
    if (auto ref = info_entry ? info_entry->as_ref() : std::nullopt) {
        Shared obj = doc.get(ref->num, ref->generation);
        if (info_dict_of(obj.get())) {
            // The stored object is shared and const, so a copy is edited and then put back under
            // the same number and generation.
            Object copy = *obj;
            Dict& d = info_dict_mut(copy);
            if (value) {
                d.set(key, std::move(*value));
            } else {
                d.remove(key);
            }
            auto r = doc.set_existing(ref->num, ref->generation, std::move(copy));
            if (!r) return std::unexpected(OrganizeError(r.error()));
            return {};
        }
    }
    Dict d;
    // A direct dictionary is carried over with its entries; a reference that led nowhere starts
    // from an empty one.
    if (info_entry && info_entry->as_dict()) d = *info_entry->as_dict();
    if (value) {
        d.set(key, std::move(*value));
    } else if (!d.remove(key)) {
        return {};
    }
    std::uint32_t num = doc.add(Object(std::move(d)));
    doc.trailer.set("Info", Object(ObjRef{num, 0}));
    return {};
}

std::vector<std::pair<std::string, std::string>> custom_info(const Document& doc) {
    std::vector<std::pair<std::string, std::string>> out;
    const Object* entry = doc.trailer.get("Info");
    if (!entry) return out;
    Shared resolved = doc.resolve(*entry);
    const Dict* d = info_dict_of(resolved.get());
    if (!d) return out;
    for (const auto& [key, v] : *d) {
        // Counts entries already listed, not entries looked at; skipped ones don't use up the
        // limit.
        if (out.size() >= kMaxCustomEntries) break;
        if (is_standard_key(key)) continue;
        Shared value = doc.resolve(v);
        const auto* s = value->as_string();
        if (!s) continue;
        std::string t = s->to_text();
        auto stripped = text::trim_nul_and_space(t);
        if (stripped.empty()) continue;
        out.emplace_back(text::lossy(key), std::string(stripped));
    }
    return out;
}

std::expected<void, OrganizeError> check_custom_key(std::string_view key) {
    if (key.empty()) return std::unexpected(OrganizeError::message("a custom property needs a name"));
    if (is_standard_key(key)) {
        return std::unexpected(OrganizeError::message(
            fmt::format("{} is a standard document property, not a custom one", key)));
    }
    // Bytes, not characters: an accented letter that takes two bytes in UTF-8 counts twice.
    if (key.size() > kMaxCustomKeyBytes) {
        return std::unexpected(OrganizeError::message(
            fmt::format("a custom property name is at most {} bytes", kMaxCustomKeyBytes)));
    }
    for (std::size_t i = 0; i < key.size();) {
        auto st = text::char_at(key, i);
        i += st.used;
        char32_t c = st.c;
        // Covers the control ranges 0x00-0x1F and 0x7F-0x9F. They are tested on decoded
        // characters, since U+0085 is stored as the two bytes C2 85.
        bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (control || text::is_white_space(c) || is_delimiter(c)) {
            return std::unexpected(OrganizeError::message(
                fmt::format("a custom property name can't contain {}", shown(c))));
        }
    }
    return {};
}

namespace xmp {

std::optional<Packet> find_packet(const Document& doc) {
    auto found = metadata_object(doc);
    if (!found) return std::nullopt;
    auto t = packet_text(*found->second);
    if (!t) return std::nullopt;
    // Reference and object are kept with the text, so write_packet can reuse the stream's
    // dictionary and store under the same number.
    return Packet{found->first, found->second, std::move(*t)};
}

void write_packet(Document& doc, const Packet& packet, std::string text) {
    const auto* s = packet.stream->as_stream();
    if (!s) return;
    Dict d = s->dict;
    // The new text is stored unencoded. A /Filter left behind would make readers decode plain
    // text, and the old lengths would describe the old data.
    for (auto key : {"Filter", "DecodeParms", "DL", "Length"}) d.remove(key);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Storing a new object also makes cached_packet miss on the next read, so no explicit reset is
    // needed.
    doc.set(packet.ref.num, packet.ref.generation,
            Object(dovel_cos::object::Stream::from_raw(std::move(d), std::move(bytes))));
}

void sync_info(Document& doc, std::string_view key, std::string_view value) {
    if (auto prop = property(key)) {
        apply_property(doc, prop->name, prop->namespace_, prop->form, value, false);
        return;
    }
    // What is left is a standard key without an XMP property, such as CreationDate, or a name XML
    // can't carry, such as "a:b". Both live in Info alone.
    if (is_standard_key(key) || !is_xml_name(key)) return;
    // "Dept" becomes "pdfx:Dept"; the last argument turns on the extra checks for custom
    // properties.
    apply_property(doc, fmt::format("pdfx:{}", key), kPdfxUri, Form::Text, value, true);
}

}  // namespace xmp

}  // namespace dovel_organize
