/*
 * Compares a document's XMP metadata with its information dictionary and judges the properties in
 * its metadata streams, handing mismatches to a Sink. packet_text turns raw stream bytes into
 * UTF-8. check_identification works on such text by searching it for values, while
 * check_xmp_packets parses it into a tree, gathers findings from the packets and hands them to
 * report_xmp_findings in one go. Name ranges in a tree are offsets into the text it was parsed
 * from, so tree and text must be passed on together. A metadata stream that cannot be decoded or
 * parsed, or a date that cannot be read, gives no finding here.
 */
#include "preflight/xmp_checks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/utf8.h"
#include "preflight/catalog.h"
#include "preflight/held.h"
#include "preflight/xmp_types.h"

namespace dovel_preflight {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using xmp::Node;
using xmp::Tree;

// Matches the namespace and local name, not the prefix, so a packet that binds some other prefix
// to the RDF namespace is recognised too.
bool is_description(const Node& n) {
    return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == "Description";
}

bool is_rdf_root(const Node& n) { return n.kind == Node::Kind::Element && n.ns() == xmp_types::kRdf && n.local() == "RDF"; }

// Converts UTF-16 without its byte order mark to UTF-8. Only whole 16-bit units are read, so an
// odd last byte is dropped.
std::string utf16(std::span<const std::uint8_t> b, bool big) {
    std::string out;
    out.reserve(b.size());
    const std::size_t units = b.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return big ? (std::uint32_t(b[2 * i]) << 8) | b[2 * i + 1] : (std::uint32_t(b[2 * i + 1]) << 8) | b[2 * i];
    };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = unit(i);
        // A high surrogate counts only when a low one follows: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, and the extra increment steps over the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner becomes the replacement character; the unit after it
            // is still read on its own.
            c = dovel_cos::utf8::kReplacement;
        }
        dovel_cos::utf8::append(c, out);
    }
    return out;
}

// A text as the title comparison sees it: the XMP side with its numeric
// character references decoded, both with line ends made line feeds (as an
// XML reader does).
std::string comparable(std::string text, bool xml) {
    if (xml) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // References are decoded before line ends are handled, so a carriage return written as
            // "&#13;" also ends up as a line feed and can match a raw one in the other text.
            if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
                const bool hex = text[i + 2] == 'x';
                const std::size_t from = i + (hex ? 3 : 2);
                const auto semi = text.find(';', from);
                std::uint32_t c = 0;
                // At most eight digits are accepted, so the value fits 32 bits even as FFFFFFFF.
                // An empty reference such as "&#;" fails here and stays as written.
                bool ok = semi != std::string::npos && semi > from && semi - from <= 8;
                for (std::size_t k = from; ok && k < semi; ++k) {
                    const char d = text[k];
                    const int v = d >= '0' && d <= '9'                ? d - '0'
                                  : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                                      : -1;
                    ok = v >= 0;
                    c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v < 0 ? 0 : v);
                }
                if (ok && c <= 0x10FFFF) {
                    dovel_cos::utf8::append(c, out);
                    // Leaves i on the semicolon, and the loop's increment moves past it: for
                    // "&#x41;" from is 3 and semi is 5, 'A' is appended and reading resumes at 6.
                    i = semi;
                    continue;
                }
            }
            out.push_back(text[i]);
        }
        text = std::move(out);
    }
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n"; the line feed of a pair is skipped so that
        // it is not written twice.
        if (text[i] == '\r') {
            lines.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines.push_back(text[i]);
        }
    }
    return lines;
}


// Selects the comparison: Text compares strings, List does so only while the property has no more
// than one item, and Date compares moments.
enum class Kind : std::uint8_t { Text, List, Date };

// The document information entries the metadata repeats, each with the
// property that holds it.
struct InfoPair {
    std::string_view info;
    std::string_view qname;
    Kind kind;
    Finding finding;
};

// Findings for differing entries are reported in the order of this table. The qualified names are
// searched for literally, prefix included.
constexpr std::array<InfoPair, 8> kPairs = {{
    {"Title", "dc:title", Kind::Text, Finding::TitleDiffers},
    {"Author", "dc:creator", Kind::List, Finding::AuthorDiffers},
    {"Subject", "dc:description", Kind::Text, Finding::SubjectDiffers},
    {"Keywords", "pdf:Keywords", Kind::Text, Finding::KeywordsDiffer},
    {"Creator", "xmp:CreatorTool", Kind::Text, Finding::CreatorDiffers},
    {"Producer", "pdf:Producer", Kind::Text, Finding::ProducerDiffers},
    {"CreationDate", "xmp:CreateDate", Kind::Date, Finding::CreationDateDiffers},
    {"ModDate", "xmp:ModifyDate", Kind::Date, Finding::ModDateDiffers},
}};

// Whether the packet writes `qname` as an attribute, where xmp::value
// looks first.
bool attribute_form(std::string_view packet, std::string_view qname) {
    // The match is exact: no space may stand between the name, the '=' and the quote.
    for (const char quote : {'"', '\''})
        if (packet.find(std::string(qname) + '=' + quote) != std::string_view::npos) return true;
    return false;
}

// The rdf:li items of the first element form of `qname`.
std::size_t xmp_items(std::string_view packet, std::string_view qname) {
    // Only an opening tag without attributes matches; for a property written otherwise the count
    // is 0, which the caller treats like a single item.
    const std::string open = "<" + std::string(qname) + ">";
    const std::string close = "</" + std::string(qname) + ">";
    const auto o = packet.find(open);
    if (o == std::string_view::npos) return 0;
    const auto c = packet.find(close, o);
    // Without a closing tag the count runs to the end of the packet.
    const std::string_view content = packet.substr(o, c == std::string_view::npos ? packet.size() - o : c - o);
    std::size_t n = 0;
    for (auto at = content.find("<rdf:li"); at != std::string_view::npos; at = content.find("<rdf:li", at + 1)) ++n;
    return n;
}

// A date read from a PDF date ("D:20240305143000+01'00'") or an XMP date
// ("2024-03-05T14:30:00+01:00"): fields left out are their least values;
// fractions of seconds are ignored; the offset is none when not written.
struct Moment {
    std::array<int, 6> fields{};  // year, month, day, hour, minute, second
    std::optional<int> offset;    // minutes east of UTC
};

// Reads fields from the left and stops at the first one missing, keeping the defaults for the
// rest: "D:202403" gives 2024-03-01 00:00:00 without an offset. Only a missing four-digit year
// makes the whole date unreadable.
std::optional<Moment> moment(std::string_view text, bool pdf) {
    std::string_view t = xmp::trim(text);
    if (pdf && t.starts_with("D:")) t.remove_prefix(2);
    Moment m;
    // Month and day start at 1, so a bare year equals the first of January written in full.
    m.fields = {0, 1, 1, 0, 0, 0};
    std::size_t i = 0;
    // Moves i only when all n digits are there; after a failure the position is unchanged and the
    // next test sees the same character.
    auto digits = [&](std::size_t n) -> std::optional<int> {
        if (i + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char d = t[i + k];
            if (d < '0' || d > '9') return std::nullopt;
            v = v * 10 + (d - '0');
        }
        i += n;
        return v;
    };
    // The separator expected before each XMP field. The first is never looked at, as nothing
    // precedes the year, and PDF dates have no separators.
    constexpr std::array<char, 6> kBefore = {0, '-', '-', 'T', ':', ':'};
    for (std::size_t f = 0; f < m.fields.size(); ++f) {
        if (f > 0 && !pdf) {
            // A time without seconds ends here: in "14:30+01:00" the '+' is not the expected ':',
            // so seconds stay 0 and i still points at the offset.
            if (i >= t.size() || t[i] != kBefore[f]) break;
            ++i;
        }
        const auto v = digits(f == 0 ? 4 : 2);
        if (!v) {
            if (f == 0) return std::nullopt;
            break;
        }
        m.fields[f] = *v;
    }
    if (!pdf && i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    if (i < t.size() && t[i] == 'Z') {
        m.offset = 0;
    } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const int sign = t[i] == '-' ? -1 : 1;
        ++i;
        const auto h = digits(2);
        // The separator is optional and may be either character, so "+01'00'", "+01:00" and
        // "+0100" all give 60. Missing minutes count as 0, while missing hours leave the offset
        // unset.
        if (i < t.size() && (t[i] == '\'' || t[i] == ':')) ++i;
        const auto mi = digits(2);
        if (h) m.offset = sign * (*h * 60 + mi.value_or(0));
    }
    return m;
}

// Days from the civil date 1970-01-01.
long days(int y, int mo, int d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the shifted year.
    y -= mo <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Day of the shifted year, from 0 on the first of March; the integer division yields the
    // uneven month lengths. The first of January gives (153 * 10 + 2) / 5 = 306.
    const long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the
    // era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Whether a PDF date and an XMP date name the same moment; where either
// leaves its offset out, the same clock reading.
bool same_date(std::string_view pdf, std::string_view xmp_date) {
    const auto a = moment(pdf, true);
    const auto b = moment(xmp_date, false);
    if (!a || !b) return true;  // one we can't read isn't called different
    if (!a->offset || !b->offset) return a->fields == b->fields;
    auto minutes = [](const Moment& m) {
        const auto& f = m.fields;
        // Subtracting the offset gives UTC: 14:30 at +01:00 is 870 - 60 = 810 minutes into the
        // day, the same as 13:30Z.
        return (days(f[0], f[1], f[2]) * 24 + f[3]) * 60 + f[4] - *m.offset;
    };
    // Offsets are whole minutes and cannot change the seconds, so these are compared apart.
    return minutes(*a) == minutes(*b) && a->fields[5] == b->fields[5];
}

}  // namespace

// Chooses the encoding by the byte order mark, which is not copied to the result, and reads
// anything unmarked as UTF-8. Offsets found later refer to this result, not to the stream's bytes.
std::string packet_text(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), false);
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
    // Runs of ASCII copied at once; other sequences decoded one by one.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t j = i;
        // Tests eight bytes at a time for a set top bit, which no ASCII byte has. The byte loop
        // below then finds the exact place, or finishes a tail shorter than a word. memcpy is used
        // because the address may not be aligned.
        for (std::uint64_t word = 0; j + sizeof word <= bytes.size(); j += sizeof word) {
            std::memcpy(&word, bytes.data() + j, sizeof word);
            if ((word & 0x8080808080808080u) != 0) break;
        }
        while (j < bytes.size() && bytes[j] < 0x80) ++j;
        out.append(reinterpret_cast<const char*>(bytes.data()) + i, j - i);
        if (j == bytes.size()) break;
        const auto s = dovel_cos::utf8::step(bytes.subspan(j));
        dovel_cos::utf8::append(s.c, out);
        // The loop advances past a non-ASCII sequence only by s.used, so it relies on step
        // consuming at least one byte.
        i = j + s.used;
    }
    return out;
}

void check_identification(std::string_view packet, const Document& doc, Level level, Sink& sink) {
    const auto part = xmp::identifier(packet, xmp::kPdfaId, "part");
    const auto conformance = xmp::identifier(packet, xmp::kPdfaId, "conformance");
    const char digit = static_cast<char>('0' + level.part());
    // The part must be exactly one character, so "2" can match but "02" cannot, and a conformance
    // value must be found as well.
    bool identified = part && part->size() == 1 && (*part)[0] == digit && conformance;
    if (identified) {
        std::string upper = *conformance;
        // Only ASCII letters are raised, so a conformance written "b" is accepted for "B".
        for (auto& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        identified = upper == level.conformance();
    }
    if (!identified) sink.report(Finding::NotIdentified, std::string(level.text()));

    // The title and the author of the document information need their
    // metadata equivalents, and every entry the metadata repeats the same
    // value.
    if (xmp::info(doc, "Title") && !xmp::value(packet, "dc:title")) sink.report(Finding::TitleNotInMetadata);
    // These two tests concern absence only; the loop below passes over values the packet lacks, so
    // nothing is reported twice.
    if (xmp::info(doc, "Author") && !xmp::value(packet, "dc:creator")) sink.report(Finding::AuthorNotInMetadata);

    const auto* info = doc.trailer.get("Info");
    if (info == nullptr) return;
    // i stays a named local because d, taken from it, is used throughout the loop; e does the same
    // for s.
    const Held i = held(doc, *info);
    const Dict* d = dict_of(*i);
    if (d == nullptr) return;
    for (const auto& pair : kPairs) {
        const auto* entry = d->get(pair.info);
        if (entry == nullptr) continue;
        const Held e = held(doc, *entry);
        const auto* s = e->as_string();
        if (s == nullptr) continue;
        // Unlike xmp::info, this keeps an empty string, so an empty entry is still compared with
        // the metadata and differs from a non-empty text there.
        const std::string ours = s->to_text();
        const auto theirs = xmp::value(packet, pair.qname);
        if (!theirs) continue;
        // xmp::value yields only the first item of a container, which cannot stand for a list of
        // several, so such lists are not compared.
        if (pair.kind == Kind::List && xmp_items(packet, pair.qname) > 1) continue;
        // The packet reader trims an element's text: the entry is trimmed
        // alike to meet it; an attribute's value is taken as written.
        const std::string_view info_text = attribute_form(packet, pair.qname) ? std::string_view(ours) : xmp::trim(ours);
        const bool same = pair.kind == Kind::Date ? same_date(ours, *theirs)
                                                  : comparable(*theirs, true) == comparable(std::string(info_text), false);
        if (!same) sink.report(pair.finding);
    }
}

// Judges the properties of descriptions directly under rdf:RDF, in both attribute and element
// form. Packet must be the text the tree was parsed from, because names as written are cut from it
// by the nodes' ranges.
std::vector<TypeFinding> type_findings(const Tree& tree, std::string_view packet, ObjRef object) {
    // Keyed by property and written name, so a repeated violation is kept once with its first
    // type, and the findings come out sorted.
    std::map<std::pair<std::string, std::string>, std::string> found;
    auto judge = [&](std::string_view ns, std::string_view local, std::string_view source, auto&& ok) {
        if (ns.empty()) return;
        const auto p = xmp_types::property(ns, local);
        // A property the type tables do not know is passed over, as is one whose value fits.
        if (!p || ok(*p->second)) return;
        // Named with the prefix from the tables, whatever the packet uses; the packet's own
        // spelling is kept in written.
        std::string property = std::string(p->first->prefix) + ":" + std::string(local);
        std::string written = xmp_types::written(source, local);
        found.emplace(std::pair{std::move(property), std::move(written)}, xmp_types::named(*p->second));
    };
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.at(i);
        // A description nested inside a property's value fails the parent test, so its fields are
        // not judged as top-level properties.
        if (!is_description(n) || !is_rdf_root(tree.at(n.parent))) continue;
        for (const auto& a : n.attributes()) {
            // Namespace declarations appear among the attributes but are not properties.
            if (a.ns == xmp::kXmlns) continue;
            judge(a.ns, a.local, xmp_types::source_of(packet, a.name, false),
                  [&](const xmp_types::ValueType& t) { return xmp_types::simple(t, a.value); });
        }
        for (const auto c : n.children()) {
            const Node& e = tree.at(c);
            if (e.kind != Node::Kind::Element) continue;
            judge(e.ns(), e.local(), xmp_types::source_of(packet, e.name(), true),
                  [&](const xmp_types::ValueType& t) { return xmp_types::fits(t, tree, c, 0); });
        }
    }
    std::vector<TypeFinding> out;
    out.reserve(found.size());
    // The map's keys are const and have to be copied; the type names can be moved out.
    for (auto& [key, type] : found) out.push_back({object, key.first, key.second, std::move(type)});
    return out;
}

// Fills in the catalogue messages, grouped by kind of finding. The braced names are the
// placeholders passed along with each template, so they must agree with the catalogue's wording.
void report_xmp_findings(const std::vector<TypeFinding>& types, const xmp_extension::Findings& extension,
                         Sink& sink) {
    auto report = [&](Finding f, std::vector<NamedValue> values, ObjRef object) {
        const CatalogueEntry& e = entry(f);
        sink.report_xmp(e.clause, e.template_, std::move(values), object);
    };
    for (const auto& t : types) {
        const std::string object = t.object.display();
        // The written name is mentioned only when it differs from the table's name for the
        // property.
        if (t.written == t.property)
            report(Finding::XmpType, {{"{property}", t.property}, {"{object}", object}, {"{type}", t.type}}, t.object);
        else
            report(Finding::XmpTypeWritten,
                   {{"{property}", t.property}, {"{object}", object}, {"{type}", t.type}, {"{written}", t.written}},
                   t.object);
    }
    for (const auto& m : extension.missing) {
        std::vector<NamedValue> values = {{"{schema}", m.schema}, {"{object}", m.object.display()}, {"{entry}", m.entry}};
        if (m.item) values.emplace_back("{item}", *m.item);
        // Two independent choices give four messages: whether the entry belongs to an item, and
        // whether it is present but empty or not there at all.
        const Finding f = m.item ? (m.empty ? Finding::ExtensionItemEmptyEntry : Finding::ExtensionItemNoEntry)
                                 : (m.empty ? Finding::ExtensionEmptyEntry : Finding::ExtensionNoEntry);
        report(f, std::move(values), m.object);
    }
    for (const auto& b : extension.not_bag) {
        // An empty found selects the message that there is no bag; otherwise the message names
        // what the container holds.
        if (b.found.empty())
            report(Finding::ExtensionNoBag, {{"{object}", b.object.display()}}, b.object);
        else
            report(Finding::ExtensionContainerHolds, {{"{object}", b.object.display()}, {"{found}", b.found}}, b.object);
    }
    for (const auto& p : extension.prefix) {
        std::vector<NamedValue> values = {
            {"{object}", p.object.display()}, {"{namespace}", p.namespace_}, {"{prefix}", p.prefix}};
        // An empty written prefix means there is none to quote, so that message goes without the
        // placeholder.
        if (p.written.empty()) {
            report(Finding::NamespaceNoPrefix, std::move(values), p.object);
        } else {
            values.emplace_back("{written}", p.written);
            report(Finding::NamespacePrefix, std::move(values), p.object);
        }
    }
    for (const auto& u : extension.undescribed)
        report(Finding::Undescribed,
               {{"{property}", u.property}, {"{object}", u.object.display()}, {"{namespace}", u.namespace_}},
               u.object);
}

void check_xmp_packets(const Document& doc, const ObjectList& list, Sink& sink) {
    // One budget serves all metadata streams, so many streams together cannot exceed the
    // allowance; once it is used up the remaining ones are left unread.
    dovel_cos::budget::DecodeBudget budget(kMetadataAllowance, dovel_cos::budget::kPageItems);
    std::vector<TypeFinding> types;
    xmp_extension::Findings extension;
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr || s->dict.name("Type") != "Metadata") continue;
        if (budget.remaining == 0) break;
        auto decoded = budget.decode_within(doc.decoding_view(*s), kMaxMetadataBytes);
        // Streams that fail to decode or exceed the size limit are passed over, and the loop goes
        // on to the next.
        if (!decoded || decoded->size() > kMaxMetadataBytes) continue;
        const std::string text = packet_text(*decoded);
        const auto tree = xmp::parse(text);
        if (!tree) continue;
        // The findings own their strings, so they outlast this round's text and tree.
        auto found = type_findings(*tree, text, ref);
        types.insert(types.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        xmp_extension::check(*tree, text, ref, extension);
    }
    // Reporting waits until the loop is done, so findings of one kind from different packets come
    // out together.
    report_xmp_findings(types, extension, sink);
}

}  // namespace dovel_preflight
