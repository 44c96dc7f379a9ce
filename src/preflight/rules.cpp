/*
 * Judges a document against PDF/A rules that can be settled from its objects, its content streams
 * and the raw bytes of the file, and hands what it finds to the sink. `check` drives the passes:
 * first those over the file's bytes, then groups, content and colour, then one loop that sends
 * single objects to the small checks, and last the rules on the catalog and the metadata. The
 * passes pass no results to one another; they share the lookup that resolves references, the
 * object list and the sink. Several stop at their first finding, so a finding says that a break
 * exists and not how many there are. A value that is absent or of an unexpected type is mostly
 * passed over, without a finding.
 */
#include "preflight/rules.h"

#include <pugixml.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/utf8.h"
#include "preflight/catalog.h"
#include "preflight/colour.h"
#include "preflight/jpx.h"

namespace dovel_preflight::rules {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Compared exactly and by case, so "b" and "B" are entries of their own. BX and EX are known
// operators, but an unknown operator between them is still reported, since `check_content` keeps
// no track of such sections.
constexpr std::string_view kOperators[] = {
    "b",  "B",  "b*", "B*", "BDC", "BI", "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0", "d1",
    "Do", "DP", "EI", "EMC", "ET", "EX", "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",  "ID", "j",
    "J",  "K",  "k",  "l",  "m",  "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg", "ri", "s",  "S",
    "SC", "sc", "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ", "TL", "Tm", "Tr", "Ts",
    "Tw", "Tz", "v",  "w",  "W",  "W*", "y",  "'",  "\"",
};

// The names CS and cs can take without an entry in the resources. "Pattern" is among them because
// the plain pattern space needs no ColorSpace entry either.
bool device_name(std::string_view n) {
    return n == "DeviceRGB" || n == "DeviceCMYK" || n == "DeviceGray" || n == "Pattern";
}

// The device colour model a transparency group's /CS names: "DeviceRGB",
// "DeviceCMYK" or "DeviceGray"; empty for any other space.
std::string_view group_device_space(const Lookup& lookup, const Object& cs) {
    // `v` keeps the looked-up value alive while it is read.
    Held v = lookup.held(cs);
    // A space may be written as an array of one name: [/DeviceRGB] gives the same answer as
    // /DeviceRGB, while [/ICCBased 7 0 R] has two elements and falls through to the empty result.
    // `a` points into the old `v`, so it must not be used once `v` is replaced.
    if (const auto* a = v->as_array(); a != nullptr && a->size() == 1) v = lookup.held(a->front());
    // The view returned is that of the literal, not of the document's own name, so it stays valid
    // after `v` is gone.
    for (std::string_view n : {"DeviceRGB", "DeviceCMYK", "DeviceGray"})
        if (v->is_name(n)) return n;
    return {};
}

// Transparency groups of pages, forms, annotations' appearances, soft masks
// and patterns: a device space needs an output intent of its model.
void check_groups(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    // Read once, because the one profile decides for all groups of the document.
    const IntentProfile profile = pdfa_intent_profile(lookup.document());
    auto judge = [&](const Dict& group) {
        if (group.name("S") != "Transparency") return;
        const auto* cs = group.get("CS");
        if (cs == nullptr) return;
        const std::string_view space = group_device_space(lookup, *cs);
        if (space.empty()) return;
        // Gray is satisfied by an intent profile of any kind, while RGB and CMYK need one usable
        // with 3 or 4 components. With no profile at all, a group in any of the three spaces is
        // reported.
        const bool covered = space == "DeviceGray" ? profile.kind != IntentProfile::Kind::None
                             : space == "DeviceRGB" ? profile.usable_with(3)
                                                    : profile.usable_with(4);
        if (!covered) sink.report(Finding::GroupDeviceSpace, std::string(space));
    };
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr) continue;
        if (const auto* g = d->get("Group")) {
            const Held gv = lookup.held(*g);
            if (const Dict* gd = dict_of(*gv)) judge(*gd);
        }
        // A soft mask's group is its /G form, which the list holds.
    }
}

// Whether an inline image filter name is one PDF/A allows: a standard
// filter (full or abbreviated) other than LZW and Crypt.
bool inline_filter_allowed(std::string_view f) {
    // Full and abbreviated names stand side by side and are compared exactly. The list says what
    // is allowed, so a name nobody knows is refused just as LZWDecode or LZW is.
    constexpr std::string_view kAllowed[] = {
        "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85", "FlateDecode", "Fl", "RunLengthDecode", "RL",
        "CCITTFaxDecode", "CCF", "DCTDecode", "DCT", "JBIG2Decode", "JPXDecode"};
    return std::find(std::begin(kAllowed), std::end(kAllowed), f) != std::end(kAllowed);
}

// The first filter of an inline image PDF/A doesn't allow.
std::optional<std::string> inline_filter_refused(const Dict& image) {
    // The short key wins when both are there. With neither, the data is unfiltered and there is
    // nothing to refuse.
    const auto* f = image.get("F");
    if (f == nullptr) f = image.get("Filter");
    if (f == nullptr) return std::nullopt;
    auto judge = [](const Object& o) -> std::optional<std::string> {
        // An entry that isn't a name is refused too, under a fixed text that the caller can use
        // like a filter name when it drops duplicates.
        const auto n = o.as_name();
        if (!n) return std::string("(not a name)");
        if (!inline_filter_allowed(*n)) return dovel_cos::utf8::lossy(*n);
        return std::nullopt;
    };
    // For [/A85 /LZW] the first entry passes and "LZW" is returned; an empty array refuses
    // nothing.
    if (const auto* a = f->as_array()) {
        for (const auto& e : *a)
            if (auto r = judge(e)) return r;
        return std::nullopt;
    }
    return judge(*f);
}

// Whether an operation names a resource.
bool uses_resource(const dovel_content::Op& op) {
    const std::string_view o = op.operator_;
    if (o == "Tf" || o == "Do" || o == "gs" || o == "sh") return true;
    // "/CS0 cs" needs the resources, "/DeviceRGB cs" does not.
    if (o == "CS" || o == "cs") {
        const auto n = op.name_back(0);
        return n && !device_name(*n);
    }
    // A name as last operand means a pattern: "/P1 scn" needs the resources, "0.2 0.4 0.1 scn"
    // gives numbers alone and does not.
    if (o == "SCN" || o == "scn") return op.name_back(0).has_value();
    // The property list is the last operand. Written as a name it is looked up in the resources;
    // written as a dictionary in place it is not.
    if (o == "BDC" || o == "DP") return op.name_back(0).has_value();
    return false;
}

// Content operators ISO 32000-1 doesn't define, and forms that use
// resources without a Resources dictionary of their own.
void check_content(const ObjectList& list, const RefSet& content, Sink& sink) {
    // One budget of decoded bytes for all streams together. When it is used up the pass ends, and
    // the streams left are not judged.
    std::uint64_t left = kContentBudget;
    // Names reported so far, kept across all streams, so an operator or filter used in a hundred
    // streams gives one finding.
    std::set<std::string> unknown, filters;
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr) continue;
        const bool form = s->dict.name("Subtype") == "Form";
        // A form is read wherever it stands in the list; another stream is read only if the caller
        // has named it as content, since image or font data would yield nonsense operators.
        if (!form && !content.contains(ref)) continue;
        if (left == 0) return;
        // One stream may take at most 64 MiB, or what is left of the budget if that is less. A
        // stream that doesn't decode within this is skipped and costs nothing.
        const auto decoded = s->decoded_within(std::min<std::uint64_t>(left, 64u << 20));
        if (!decoded) continue;
        // The minimum keeps the unsigned counter from wrapping below zero.
        left -= std::min<std::uint64_t>(left, decoded->size());
        const bool resources = s->dict.contains("Resources");
        bool reported_resources = false;
        dovel_content::Ops ops(*decoded);
        dovel_content::Op op;
        while (ops.next_into(op)) {
            // The size is tested before the insertion, so the set stops growing at the limit, and
            // data that is no real content can't flood the sink. `insert` says whether the name is
            // new.
            if (!defined_operator(op.operator_) && unknown.size() < kMaxUnknownOperators &&
                unknown.insert(op.operator_).second)
                sink.report(Finding::UnknownOperator, dovel_cos::utf8::lossy(op.operator_));
            // The set takes its copy of the name before the string is moved into the report, so
            // these two steps can't change places.
            if (op.operator_ == "BI" && op.image)
                if (auto refused = inline_filter_refused(op.image->dict); refused && filters.insert(*refused).second)
                    sink.report(Finding::InlineFilter, std::move(*refused));
            // One finding per form, however many of its operators name a resource. A form that
            // uses none may do without the dictionary.
            if (form && !resources && !reported_resources && uses_resource(op)) {
                sink.report(Finding::NoResources);
                reported_resources = true;
            }
        }
    }
}

// Several output intents must share one profile object.
void check_output_intents(const Lookup& lookup, Sink& sink) {
    const Dict cat = catalog(lookup.document());
    const Held intents = resolved_entry(lookup, cat, "OutputIntents");
    const auto* a = intents->as_array();
    if (a == nullptr) return;
    // A copy, since the entry it is taken from may go away with `v` at the end of the turn.
    std::optional<Object> first;
    for (const auto& e : *a) {
        const Held v = lookup.held(e);
        const Dict* d = dict_of(*v);
        const auto* dest = d ? d->get("DestOutputProfile") : nullptr;
        // Intents without a profile don't count, so a single profile among several intents is no
        // difference.
        if (dest == nullptr) continue;
        if (!first) {
            first = *dest;
            continue;
        }
        // It is the identity of the object that counts, not its content: 12 0 R twice passes, 12 0
        // R with 15 0 R is reported even if both streams hold the same bytes. A profile that isn't
        // a reference can't be shared and is reported as well.
        if (!dest->as_ref() || !first->as_ref() || *dest->as_ref() != *first->as_ref()) {
            sink.report(Finding::OutputIntentsDiffer);
            return;
        }
    }
}

bool true_entry(const Lookup& lookup, const Dict& d, std::string_view key) {
    // The comparison with `true` matters: an absent or non-boolean entry compares unequal, while
    // testing the optional alone would take a present `false` for a yes.
    return resolved_entry(lookup, d, key)->as_bool() == true;
}

// Whether a colour-space value is ICCBased with four components.
bool icc_cmyk(const Lookup& lookup, const Object& cs) {
    const Held v = lookup.held(cs);
    const auto* a = v->as_array();
    // The size is tested first, so both elements can be read. The array, the family name and the
    // stream may each be written as a reference, hence a lookup at each step.
    if (a == nullptr || a->size() < 2 || !lookup.held((*a)[0])->is_name("ICCBased")) return false;
    const Held s = lookup.held((*a)[1]);
    const Dict* d = dict_of(*s);
    return d != nullptr && resolved_entry(lookup, *d, "N")->as_int() == 4;
}

// Overprint mode 1 with overprinting on, in resources that hold an
// ICCBased CMYK space.
void check_overprint(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    // Judged from the resources alone: a graphics state and a CMYK space in the same dictionary
    // are enough, whether or not the content uses them together. The first such state ends the
    // pass.
    for (const auto& [ref, object] : list) {
        const Dict* owner = dict_of(*object);
        if (owner == nullptr || !owner->contains("Resources")) continue;
        const Held r = resolved_entry(lookup, *owner, "Resources");
        const Dict* res = dict_of(*r);
        if (res == nullptr) continue;
        const Held gs = resolved_entry(lookup, *res, "ExtGState");
        const Held spaces = resolved_entry(lookup, *res, "ColorSpace");
        const Dict* gsd = dict_of(*gs);
        const Dict* csd = dict_of(*spaces);
        if (gsd == nullptr || csd == nullptr) continue;
        const bool cmyk = std::any_of(csd->begin(), csd->end(), [&](const auto& e) { return icc_cmyk(lookup, e.second); });
        if (!cmyk) continue;
        for (const auto& [name, value] : *gsd) {
            const Held g = lookup.held(value);
            const Dict* gd = dict_of(*g);
            if (gd == nullptr) continue;
            const auto opm = resolved_entry(lookup, *gd, "OPM")->as_int();
            // Either kind of overprinting will do, for stroking (OP) or for other painting (op).
            // An absent OPM is not 1, so it reports nothing.
            if (opm == 1 && (true_entry(lookup, *gd, "OP") || true_entry(lookup, *gd, "op"))) {
                sink.report(Finding::OverprintMode);
                return;
            }
        }
    }
}

// JPEG 2000 image data as PDF/A takes it (the filter the only or last one).
void check_jpx(const Lookup& lookup, const dovel_cos::object::Stream& s, Sink& sink) {
    if (s.dict.name("Subtype") != "Image") return;
    const Held f = resolved_entry(lookup, s.dict, "Filter");
    bool jpx = f->is_name("JPXDecode");
    // The header is read from the stored bytes, undecoded, which are JPEG 2000 data only if no
    // other filter lies over them. So [/JPXDecode] is taken, and an array of two filters leaves
    // `jpx` false.
    if (const auto* a = f->as_array(); a != nullptr && a->size() == 1) jpx = (*a)[0].is_name("JPXDecode");
    if (!jpx) return;
    const auto header = jpx::read_header(s.data.view());
    // Data whose header can't be read gives no finding here.
    if (!header) return;
    const auto p = jpx::problems(*header);
    // The problems are independent, so one image can give several findings.
    if (p.channels) sink.report(Finding::JpxChannels, std::to_string(*p.channels));
    if (p.approx) sink.report(Finding::JpxApprox);
    if (p.method) sink.report(Finding::JpxMethod, std::to_string(*p.method));
    if (p.cie_jab) sink.report(Finding::JpxCieJab);
    if (p.depth) sink.report(Finding::JpxDepth);
}

void check_xobject(const Dict& d, Sink& sink) {
    if (d.name("Subtype") != "Form") return;
    // Three marks of PostScript in a form, reported as one finding however many are there. The
    // presence of a key is enough; its value is not looked at. A reference XObject is judged
    // separately and can add a second finding.
    if (d.contains("OPI") || d.contains("PS") || d.name("Subtype2") == "PS") sink.report(Finding::FormPostScript);
    if (d.contains("Ref")) sink.report(Finding::ReferenceXObject);
}

bool valid_utf8(std::string_view s) {
    // A view of the same bytes under another type; nothing is copied.
    return dovel_cos::utf8::valid(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void judge_name(std::optional<std::string_view> n, Sink& sink) {
    // An absent name passes. The report gets the lossy form because the name itself is, by this
    // very test, not valid text.
    if (n && !valid_utf8(*n)) sink.report(Finding::NameNotUtf8, dovel_cos::utf8::lossy(*n));
}

// Separation and DeviceN colourant names written directly in a value,
// kMaxNameDepth levels deep.
constexpr int kMaxNameDepth = 8;

// Works on what is written inside the value and does not follow references, so a loop of
// references can't trap it; a colour space that is an object of its own is judged when the list
// comes to it. Depth starts at 0, so values at depths 0 to 8 are read and deeper ones left.
void check_colourants(const Object& value, int depth, Sink& sink) {
    if (depth > kMaxNameDepth) return;
    if (const auto* a = value.as_array()) {
        // An empty array has no first element to read; it gets no family and matches neither
        // branch.
        const auto family = a->empty() ? std::nullopt : (*a)[0].as_name();
        if (family == "Separation" && a->size() >= 2) {
            judge_name((*a)[1].as_name(), sink);
        } else if (family == "DeviceN" && a->size() >= 2) {
            if (const auto* list = (*a)[1].as_array())
                for (const auto& n : *list) judge_name(n.as_name(), sink);
        }
        // Colour space arrays are descended into as well, because their further elements can hold
        // other spaces, such as the colourants in a DeviceN attributes dictionary.
        for (const auto& e : *a) check_colourants(e, depth + 1, sink);
    } else if (const Dict* d = dict_of(value)) {
        for (const auto& [key, v] : *d) check_colourants(v, depth + 1, sink);
    }
}

// Font names, colourants and structure types.
void check_names(const Object& object, const Dict* d, Sink& sink) {
    // These three look at the object's own dictionary and go by its /Type; dictionaries nested in
    // it are not tried for font or structure names.
    if (d != nullptr) {
        if (d->name("Type") == "Font") judge_name(d->name("BaseFont"), sink);
        if (d->name("Type") == "FontDescriptor") judge_name(d->name("FontName"), sink);
        if (d->name("Type") == "StructElem") judge_name(d->name("S"), sink);
    }
    check_colourants(object, 0, sink);
}

void check_permissions(const Lookup& lookup, Sink& sink) {
    const Dict cat = catalog(lookup.document());
    const Held perms = resolved_entry(lookup, cat, "Perms");
    const Dict* d = dict_of(*perms);
    // A catalog without /Perms ends here. Otherwise each key besides the two allowed ones gives a
    // finding of its own.
    if (d == nullptr) return;
    for (const auto& [key, value] : *d)
        if (key != "UR3" && key != "DocMDP") sink.report(Finding::PermsKey, dovel_cos::utf8::lossy(key.view()));
}

// A signature's references.
void check_signature(const Lookup& lookup, const Dict& d, Sink& sink) {
    if (d.name("Type") != "Sig" || !d.contains("Reference")) return;
    const Held refs = resolved_entry(lookup, d, "Reference");
    const auto* a = refs->as_array();
    if (a == nullptr) return;
    for (const auto& e : *a) {
        const Held v = lookup.held(e);
        const Dict* r = dict_of(*v);
        // The keys count by their presence. One finding is made per signature, even if several of
        // its references carry them.
        if (r != nullptr && (r->contains("DigestLocation") || r->contains("DigestMethod") || r->contains("DigestValue"))) {
            sink.report(Finding::SignatureDigest);
            return;
        }
    }
}

// The field type of a widget, inherited through /Parent.
std::optional<std::string> field_type(const Lookup& lookup, const Dict& d) {
    const Dict* cur = &d;
    // Keeps the parent alive while `cur` points into it. Each step up replaces it, so `cur` must
    // be set anew right after, and the type is returned as a string of its own.
    Held keep = Held::owned(unreadable());
    // The limit ends a chain of parents that runs in a circle: the widget itself and at most 31
    // ancestors are read.
    for (int i = 0; i < 32 && cur != nullptr; ++i) {
        if (const auto ft = cur->name("FT")) return std::string(*ft);
        if (!cur->contains("Parent")) break;
        keep = resolved_entry(lookup, *cur, "Parent");
        cur = dict_of(*keep);
    }
    return std::nullopt;
}

void check_annotation(const Lookup& lookup, const Dict& d, Sink& sink) {
    // /Type is optional in an annotation, so a dictionary with both /Subtype and /Rect is taken
    // for one too.
    if (d.name("Type") != "Annot" && !(d.contains("Subtype") && d.contains("Rect"))) return;
    const auto subtype = d.name("Subtype");
    if (!subtype) return;
    const std::string name = dovel_cos::utf8::lossy(*subtype);
    if (d.contains("AP")) {
        const Held ap = resolved_entry(lookup, d, "AP");
        if (const Dict* apd = dict_of(*ap)) {
            // A rollover (/R) or down (/D) appearance, or any other key beside /N, is enough.
            const bool others = std::any_of(apd->begin(), apd->end(), [](const auto& e) { return e.first != "N"; });
            if (others) sink.report(Finding::AppearanceKeys, name);
            if (const auto* n = apd->get("N"); n != nullptr && *subtype == "Widget") {
                const Held nv = lookup.held(*n);
                const bool button = field_type(lookup, d) == "Btn";
                const auto flags = resolved_entry(lookup, d, "Ff")->as_int().value_or(0);
                // Bit 16, counted from 0, marks a push button. Ff 65536 has it set; Ff 49152
                // (32768 + 16384) has not, so such a button is held to the rule below.
                const bool push = (flags & (1 << 16)) != 0;
                // A check box or radio button needs a dictionary of states under /N. A single
                // stream there is no plain dictionary, so `as_dict` gives null and it is reported.
                if (button && !push && nv->as_dict() == nullptr) sink.report(Finding::ButtonAppearance);
            }
        }
    }
    if (*subtype == "Widget" && (d.contains("A") || d.contains("AA"))) sink.report(Finding::WidgetActions);
}

void check_metadata_streams(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        if (d == nullptr || !d->contains("Metadata")) continue;
        const Held m = resolved_entry(lookup, *d, "Metadata");
        const auto* s = m->as_stream();
        if (s == nullptr) continue;
        // A missing name counts as a wrong one. The first bad stream ends the pass, so the
        // document gets one finding at most.
        if (s->dict.name("Type") != "Metadata" || s->dict.name("Subtype") != "XML") {
            sink.report(Finding::MetadataStreamType);
            return;
        }
    }
}

void check_packet(const Lookup& lookup, Sink& sink) {
    const auto packet = metadata(lookup.document());
    if (!packet) return;
    pugi::xml_document doc;
    // The tree is thrown away; the outcome of parsing is all that counts, so "well formed" means
    // what this parser accepts. The encoding is fixed to UTF-8 and not detected from the data.
    const auto result = doc.load_buffer(packet->data(), packet->size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) sink.report(Finding::XmpNotWellFormed);
}

void check_file_spec(const Dict& d, Sink& sink) {
    if (!d.contains("EF")) return;
    // A dictionary with /EF alone, without the type or either name, is not taken for a file
    // specification. One with /EF and /F but no /UF is, and it is reported.
    if (d.name("Type") != "Filespec" && !d.contains("F") && !d.contains("UF")) return;
    if (!d.contains("F") || !d.contains("UF")) sink.report(Finding::FileSpecNames);
}

void check_optional_content(const Lookup& lookup, Sink& sink) {
    const Dict cat = catalog(lookup.document());
    const Held props = resolved_entry(lookup, cat, "OCProperties");
    const Dict* p = dict_of(*props);
    if (p == nullptr) return;
    // Used for the default configuration and for those in /Configs alike. An empty name counts as
    // none, and a configuration can give both findings.
    auto judge = [&](const Object& config) {
        const Held c = lookup.held(config);
        const Dict* d = dict_of(*c);
        if (d == nullptr) return;
        const Held name = resolved_entry(lookup, *d, "Name");
        if (name->as_string() == nullptr || name->as_string()->bytes.empty()) sink.report(Finding::OcConfigNoName);
        if (d->contains("AS")) sink.report(Finding::OcConfigAs);
    };
    if (const auto* d = p->get("D")) judge(*d);
    const Held configs = resolved_entry(lookup, *p, "Configs");
    if (const auto* a = configs->as_array())
        for (const auto& c : *a) judge(c);
}

// The /Length a stream's dictionary writes in the file (the reader keeps
// the extent it found instead): the last "/Length" key between the
// object's start and its data, an integer or a reference to one.
std::optional<std::int64_t> written_length(const Lookup& lookup, std::span<const std::uint8_t> text) {
    const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t at = std::string_view::npos;
    for (std::size_t from = 0;;) {
        const auto k = t.find("/Length", from);
        if (k == std::string_view::npos) break;
        const std::size_t after = k + 7;
        // White space must follow the key, so that /Length1 is not taken for it: in "/Length1 1200
        // /Length 340" the first match is passed over and 340 is read.
        if (after < t.size() && (t[after] == ' ' || t[after] == '\r' || t[after] == '\n' || t[after] == '\t'))
            at = after;
        from = after;
    }
    if (at == std::string_view::npos) return std::nullopt;
    // Skips white space, reads the digits and moves `i` past them. At most 12 digits are taken, so
    // the conversion can't overflow and throw.
    auto number = [&](std::size_t& i) -> std::optional<std::int64_t> {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\r' || t[i] == '\n' || t[i] == '\t')) ++i;
        const std::size_t b = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - b < 12) ++i;
        if (i == b) return std::nullopt;
        return std::stoll(std::string(t.substr(b, i - b)));
    };
    std::size_t i = at;
    const auto n = number(i);
    if (!n) return std::nullopt;
    // The second number is tried on a copy of the position. For "12 0 R" it finds 0 and then the
    // R, so object 12 is looked up; for "340 >>" it finds none and 340 is the length.
    std::size_t j = i;
    const auto g = number(j);
    while (j < t.size() && (t[j] == ' ' || t[j] == '\r' || t[j] == '\n')) ++j;
    // The ranges are tested before the casts below, which would otherwise cut a large number down
    // to that of another object.
    if (g && j < t.size() && t[j] == 'R' && *n <= UINT32_MAX && *g <= UINT16_MAX) {
        const auto o = lookup.get(ObjRef{static_cast<std::uint32_t>(*n), static_cast<std::uint16_t>(*g)});
        return o ? o->as_int() : std::nullopt;
    }
    return n;
}

// The stream keywords and /Length of streams read from the file as it is
// (edited streams hold bytes of their own and are left out).
void check_stream_syntax(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    const auto& file = lookup.document().file;
    if (!file) return;
    const std::span<const std::uint8_t> all = *file;
    // One flag per finding: each kind is reported once for the document, and the loop ends when
    // all three are set.
    bool keyword = false, length = false, end = false;
    auto at = [&](std::size_t pos, std::string_view text) {
        // The bounds are tested first, so callers may ask about positions at or near the end of
        // the file and simply get false.
        return pos + text.size() <= all.size() &&
               std::equal(text.begin(), text.end(), all.begin() + static_cast<std::ptrdiff_t>(pos));
    };
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr || s->data.buffer() != file) continue;
        const std::size_t start = s->data.start(), stop = s->data.end();
        // What follows relies on this order: the length `stop - start`, the subspan up to `start`
        // and the byte before `stop`.
        if (start > stop || stop > all.size()) continue;
        if (!keyword) {
            // The tests of `start` keep the subtraction from wrapping at the head of the file. A
            // lone CR after the keyword is what gets reported; other bytes there give no finding
            // of this kind.
            const bool crlf = start >= 8 && at(start - 8, "stream\r\n");
            const bool lf = start >= 7 && at(start - 7, "stream\n");
            if (!crlf && !lf && start >= 7 && at(start - 7, "stream\r")) {
                sink.report(Finding::StreamKeyword);
                keyword = true;
            }
        }
        if (!length) {
            // The data the reader took must be as long as /Length and end
            // at the endstream keyword (after one end of line at most).
            std::optional<std::int64_t> declared;
            // The text from the object's offset to its data is where the dictionary stands.
            // Without an entry in use before `start` there is no declared length, and only the
            // endstream keyword is judged.
            if (const auto e = lookup.document().xref_entry(ref.num))
                if (const auto* u = std::get_if<dovel_cos::document::XrefEntry::InUse>(&e->value);
                    u != nullptr && u->offset < start)
                    declared = written_length(lookup, all.subspan(u->offset, start - u->offset));
            // The end of line before endstream is not part of the data. With data from 100 to 140
            // followed by CR LF and endstream, `after` becomes 142 and finds the keyword; /Length
            // must then be 40, and 42 is reported.
            std::size_t after = stop;
            if (at(after, "\r\n")) after += 2;
            else if (at(after, "\n") || at(after, "\r")) after += 1;
            const bool ends = at(stop, "endstream") || at(after, "endstream");
            if ((declared && *declared != static_cast<std::int64_t>(stop - start)) || !ends) {
                sink.report(Finding::StreamLength);
                length = true;
            }
        }
        // The keyword directly after the data is accepted if the data's own last byte is an end of
        // line, since the extent may include it. Empty data has no last byte to look at, hence the
        // test of `stop > start`.
        if (!end && (at(stop, "endstream") && !(stop > start && (all[stop - 1] == '\n' || all[stop - 1] == '\r')))) {
            sink.report(Finding::EndstreamEol);
            end = true;
        }
        if (keyword && length && end) return;
    }
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `i` (at most 19); none when there are none.
std::optional<std::uint64_t> digits_at(std::string_view t, std::size_t& i) {
    // Nineteen digits fit in 64 bits, twenty may not. A longer run is left half read, with `i` on
    // its twentieth digit.
    const std::size_t b = i;
    std::uint64_t v = 0;
    while (i < t.size() && digit(t[i]) && i - b < 19) v = v * 10 + static_cast<std::uint64_t>(t[i++] - '0');
    if (i == b) return std::nullopt;
    return v;
}

// Whether one cross-reference table at `at` is written as PDF/A asks: the
// xref keyword followed by one end of line, each subsection header's two
// numbers separated by one space. `prev` gets the trailer's /Prev.
bool xref_table_sound(std::string_view t, std::size_t at, std::optional<std::uint64_t>& prev) {
    // The caller has made sure that "xref" stands at `at`; 4 is its length.
    std::size_t i = at + 4;
    if (i < t.size() && t[i] == '\r') ++i;
    // Takes the LF alone or as the second half of CR LF. After "xref" and two LFs, `i` stands on
    // the second one, which is no digit, and the table is unsound; a space before the line end
    // leaves `i` where it was, with the same result.
    if (i < t.size() && t[i] == '\n' && (i == at + 4 || t[i - 1] == '\r')) ++i;
    if (i == at + 4 || i >= t.size() || !digit(t[i])) return false;
    for (std::size_t sections = 0; i < t.size() && digit(t[i]) && sections < kMaxXrefSubsections; ++sections) {
        (void)digits_at(t, i);
        // The byte after the single space must be a digit, so "0 5" passes and "0", two spaces,
        // "5" does not.
        if (i + 1 >= t.size() || t[i] != ' ' || !digit(t[i + 1])) return false;
        ++i;
        const auto count = digits_at(t, i);
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        if (i < t.size() && t[i] == '\r') ++i;
        if (i < t.size() && t[i] == '\n') ++i;
        // Dividing what is left avoids the overflow that multiplying a huge count by 20 could
        // bring. A count the file can't hold is not judged here; `prev` stays empty, which ends
        // the caller's walk.
        if (!count || *count > (t.size() - i) / 20) return true;
        // Entries are 20 bytes long and are stepped over unread: a header "0 5" moves on by 100
        // bytes to the next header or the trailer.
        i += static_cast<std::size_t>(*count) * 20;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\r' || t[i] == '\n')) ++i;
    }
    const auto trailer = t.find("trailer", i);
    // A trailer further away than this is not taken to belong to the table. The table counts as
    // sound, and the walk goes no further.
    if (trailer == std::string_view::npos || trailer - i > 64) return true;
    const auto end = t.find("startxref", trailer);
    // The search stops at this section's startxref, so a /Prev of a later part of the file isn't
    // picked up. The result counts from `trailer`, hence the sum below, with 5 for the length of
    // "/Prev".
    const auto p = t.substr(trailer, end == std::string_view::npos ? std::string_view::npos : end - trailer).find("/Prev");
    if (p == std::string_view::npos) return true;
    std::size_t k = trailer + p + 5;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\r' || t[k] == '\n' || t[k] == '\t')) ++k;
    prev = digits_at(t, k);
    return true;
}

// The cross-reference tables of the file as it is, from the last startxref
// along /Prev (cross-reference streams end the walk).
void check_xref_syntax(const dovel_cos::document::Document& doc, Sink& sink) {
    if (!doc.file) return;
    const std::string_view t(reinterpret_cast<const char*>(doc.file->data()), doc.file->size());
    // The last one belongs to the newest revision; older ones are reached from it through /Prev.
    const auto last = t.rfind("startxref");
    if (last == std::string_view::npos) return;
    std::size_t i = last + 9;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\r' || t[i] == '\n' || t[i] == '\t')) ++i;
    std::optional<std::uint64_t> offset = digits_at(t, i);
    std::set<std::uint64_t> seen;
    // `seen` ends a chain that comes back to a table already read, and the count ends one that is
    // merely very long.
    for (std::size_t n = 0; offset && n < kMaxXrefSections && *offset < t.size() && seen.insert(*offset).second; ++n) {
        const auto at = static_cast<std::size_t>(*offset);
        if (t.substr(at, 4) != "xref") return;
        // Cleared first, so a table without /Prev leaves it empty and ends the loop.
        offset.reset();
        if (!xref_table_sound(t, at, offset)) {
            sink.report(Finding::XrefSyntax);
            return;
        }
    }
}

bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The six white-space characters of PDF, the null byte among them.
bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// Whether the object's text (up to endobj or its stream data) holds a
// hexadecimal string of an odd number of digits or with another character.
bool bad_hex_string(std::string_view t) {
    // A small scanner that steps over comments and literal strings, since a "<" inside them opens
    // no hexadecimal string.
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '%') {
            while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
        } else if (c == '(') {
            int depth = 1;
            for (++i; i < t.size() && depth > 0; ++i) {
                // Skips the escaped character, so "\)" doesn't close the string and "\(" doesn't
                // nest it.
                if (t[i] == '\\') ++i;
                else if (t[i] == '(') ++depth;
                else if (t[i] == ')') --depth;
            }
            // The inner loop stops one past the closing parenthesis and the outer loop adds one
            // again, so one is taken back.
            --i;
        } else if (c == '<') {
            if (i + 1 < t.size() && t[i + 1] == '<') {
                // Steps over the second "<" of a dictionary's opening, which would otherwise be
                // read as the start of a string.
                ++i;
                continue;
            }
            std::size_t n = 0;
            bool other = false;
            for (++i; i < t.size() && t[i] != '>'; ++i) {
                if (white(t[i])) continue;
                if (hex_digit(t[i])) ++n;
                else other = true;
            }
            // "<48 65 6>" has five digits and "<4G>" a character that isn't one; both are bad.
            // White space between digits doesn't count.
            if (other || n % 2 != 0) return true;
        } else if ((c == 'e' && t.substr(i, 6) == "endobj") ||
                   (c == 's' && t.substr(i, 6) == "stream" && i > 0 && (white(t[i - 1]) || t[i - 1] == '>'))) {
            // What follows is stream data or the next object. "stream" ends the scan only after
            // white space or ">", as in ">>stream", so a longer word that ends in it doesn't.
            return false;
        }
    }
    return false;
}

// Hexadecimal strings of the objects read from the file as it is (edited
// objects and those of object streams left out), each object's text
// looked at within kMaxObjectText bytes and all of them within kSyntaxBudget.
void check_hex_strings(const Lookup& lookup, const ObjectList& list, Sink& sink) {
    const auto& doc = lookup.document();
    if (!doc.file) return;
    const std::string_view t(reinterpret_cast<const char*>(doc.file->data()), doc.file->size());
    std::uint64_t left = kSyntaxBudget;
    for (const auto& [ref, object] : list) {
        if (left == 0) return;
        // The file still holds the old text of an edited object, which no longer says what the
        // object is.
        if (doc.is_edited(ref.num)) continue;
        const auto e = doc.xref_entry(ref.num);
        const auto* u = e ? std::get_if<dovel_cos::document::XrefEntry::InUse>(&e->value) : nullptr;
        if (u == nullptr || u->offset >= t.size()) continue;
        // The least of the three limits also keeps the window inside the file.
        const std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>({kMaxObjectText, left, t.size() - u->offset}));
        // The whole window is charged, even if the scan stops early at endobj, so the budget
        // bounds the objects looked at more tightly than the bytes read.
        left -= length;
        if (bad_hex_string(t.substr(static_cast<std::size_t>(u->offset), length))) {
            sink.report(Finding::HexString);
            return;
        }
    }
}

}  // namespace

bool defined_operator(std::string_view op) {
    return std::find(std::begin(kOperators), std::end(kOperators), op) != std::end(kOperators);
}

// Findings reach the sink in the order of these calls. `list` should hold the document's objects,
// since most passes look nowhere else for them, and `content` the references of streams to be read
// as content besides forms.
void check(const Lookup& lookup, const ObjectList& list, const RefSet& content, Sink& sink) {
    // File structure.
    check_xref_syntax(lookup.document(), sink);
    check_hex_strings(lookup, list, sink);
    check_stream_syntax(lookup, list, sink);
    // Transparency.
    check_groups(lookup, list, sink);
    // Content streams.
    check_content(list, content, sink);
    // Colour.
    check_output_intents(lookup, sink);
    check_overprint(lookup, list, sink);
    // Objects one by one: XObjects, names, signatures, annotations, file
    // specifications.
    for (const auto& [ref, object] : list) {
        const Dict* d = dict_of(*object);
        // Comes before the test for a dictionary, because a colour space array can be an object of
        // its own and its colourant names need judging too.
        check_names(*object, d, sink);
        if (d == nullptr) continue;
        if (const auto* s = object->as_stream()) {
            check_xobject(*d, sink);
            check_jpx(lookup, *s, sink);
        }
        check_signature(lookup, *d, sink);
        // Streams have a dictionary in `d` as well, but `as_dict` is null for them, so annotations
        // and file specifications are sought among plain dictionaries.
        if (object->as_dict() != nullptr) {
            check_annotation(lookup, *d, sink);
            check_file_spec(*d, sink);
        }
    }
    // These start from the catalog, not from an object of the list, so they run once, outside the
    // loop.
    check_permissions(lookup, sink);
    // Metadata and optional content.
    check_metadata_streams(lookup, list, sink);
    check_packet(lookup, sink);
    check_optional_content(lookup, sink);
}

}  // namespace dovel_preflight::rules
