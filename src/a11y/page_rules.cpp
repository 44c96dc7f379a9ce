/*
 * Checks the accessibility rules that are judged page by page and reports each failure as a
 * Finding. page_rules is the main entry: it answers the content and font rules from a finished
 * untagged::Scan, then loads the annotations of each selected page once and hands them to every
 * requested rule that needs them. page_rule is the same for a single rule. The helpers at the end,
 * resolved, text_of, trim_space and annotation_rect, turn missing or malformed values into empty
 * results, so the rules can read damaged documents without error paths.
 */
#include "a11y/page_rules.h"

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>

#include "a11y/structure.h"
#include "cos/utf8.h"

namespace dovel_a11y {

namespace {

using dovel_cos::object::Array;
using SharedObject = std::shared_ptr<const Object>;

// The set includes no-break spaces such as U+00A0 and U+202F, but not the zero width space U+200B,
// so a text made only of the latter isn't blank to trim_space.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Static, so that dict_or_empty can return a reference that stays valid after the call.
const Dict& empty_dict() {
    static const Dict kEmpty;
    return kEmpty;
}

// Page indexes count from zero inside the code and from one in messages: index 0 is shown as page
// 1.
std::string page_number(std::size_t page) { return std::to_string(page + 1); }

// The dictionary of a dictionary or a stream, else an empty one.
const Dict& dict_or_empty(const Object* object) {
    const Dict* d = object ? structure::dict_of(*object) : nullptr;
    return d ? *d : empty_dict();
}

// ---- rule 8 ----

std::vector<Finding> tagged_content(const untagged::Scan& scan, bool tagged) {
    // In an untagged document a single finding for the whole document replaces the list per page.
    // Without any untagged content in the scan there is no finding, even if the document isn't
    // tagged.
    if (!tagged && !scan.untagged.empty()) return doc_finding("The document isn't tagged, so none of its content is");
    std::vector<Finding> out;
    for (const auto& [page, count] : scan.untagged) {
        const std::string_view t =
            count == 1 ? "Page {p}: {n} untagged content item" : "Page {p}: {n} untagged content items";
        out.push_back(Finding::make(page, t, {{"{p}", page_number(page)}, {"{n}", std::to_string(count)}}));
    }
    return out;
}

// ---- rules 9, 12, 17 ----

bool judged_by(Rule rule, const std::optional<std::string_view>& subtype) {
    // Each subtype falls to at most one of the three rules. Widget goes to the form field rule,
    // the five media subtypes to the multimedia rule, and PrinterMark to none. A missing or
    // unknown subtype is judged as an ordinary annotation, since in() is false without a subtype.
    static constexpr std::array<std::string_view, 7> kNotAnnotation = {"Widget", "Screen", "3D", "Movie",
                                                                       "Sound", "RichMedia", "PrinterMark"};
    static constexpr std::array<std::string_view, 5> kMedia = {"Screen", "3D", "RichMedia", "Movie", "Sound"};
    const auto in = [&](const auto& list) {
        return subtype && std::find(list.begin(), list.end(), *subtype) != list.end();
    };
    switch (rule) {
        case Rule::TaggedAnnotations: return !in(kNotAnnotation);
        case Rule::TaggedMultimedia: return in(kMedia);
        case Rule::TaggedFormFields: return subtype && *subtype == "Widget";
        default: return false;
    }
}

void annotations(const Document& doc, Rule rule, std::size_t index, std::span<const PageAnnotation> annots,
                 bool tagged, std::vector<Finding>& out) {
    for (const auto& a : annots) {
        const Dict& d = a.dict();
        const auto subtype = d.name("Subtype");
        if (!judged_by(rule, subtype)) continue;
        // StructParent counts only in a tagged document. In an untagged one there is no structure
        // for it to point into, so every annotation the rule judges is reported.
        if (tagged && d.contains("StructParent")) continue;
        // A widget gets its own wording. Other annotations are named by subtype, decoded lossily
        // because a PDF name may hold bytes that aren't valid UTF-8.
        Finding f = subtype && *subtype == "Widget"
                        ? Finding::make(index, "Form field on page {p} isn't tagged", {{"{p}", page_number(index)}})
                        : Finding::make(index, "{} annotation on page {p} isn't tagged",
                                        {{"{p}", page_number(index)},
                                         {"{}", subtype ? dovel_cos::utf8::lossy(*subtype) : "Unknown"}});
        f.bbox = annotation_rect(doc, d);
        out.push_back(std::move(f));
    }
}

// ---- rule 10 ----

void tab_order(std::size_t index, const Dict& page, std::span<const PageAnnotation> annots, std::vector<Finding>& out) {
    // page_annotations leaves popups out, so a page with nothing but popups counts as having no
    // annotations and needs no tab order.
    if (annots.empty()) return;
    const Object* tabs = page.get("Tabs");
    if (tabs && tabs->is_name("S")) return;
    out.push_back(Finding::make(index, "Page {p} doesn't tab in structure order", {{"{p}", page_number(index)}}));
}

// ---- rule 11 ----

constexpr std::array<std::string_view, 62> kPredefinedCMaps = {
    "GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H", "GBKp-EUC-V",
    "GBK2K-H", "GBK2K-V", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V",
    "B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V",
    "CNS-EUC-H", "CNS-EUC-V", "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V",
    "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H", "Add-RKSJ-H",
    "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V",
    "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V",
    "KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V", "KSCpc-EUC-H",
    "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V",
    "UniAKR-UTF8-H", "UniAKR-UTF16-H", "UniAKR-UTF32-H",
};

// Compares raw bytes without decoding the string as text, so a value stored as UTF-16 doesn't
// match.
bool string_is(const Object& o, std::string_view text) {
    const auto* s = o.as_string();
    if (!s) return false;
    return std::string_view(reinterpret_cast<const char*>(s->bytes.data()), s->bytes.size()) == text;
}

// Follows DescendantFonts, its first entry, and that font's CIDSystemInfo, each of which may be a
// reference. The font passes if Registry is Adobe and Ordering is one of the listed character
// collections, for which CIDs have known Unicode values. Adobe with Identity fails, as does any
// missing step.
bool descendant_maps(const Document& doc, const Dict& font) {
    const Object* df = font.get("DescendantFonts");
    if (!df) return false;
    const SharedObject arr = resolved(doc, *df);
    const Array* a = arr->as_array();
    if (!a || a->empty()) return false;
    const SharedObject first = resolved(doc, (*a)[0]);
    const Dict* d = structure::dict_of(*first);
    const Object* info = d ? d->get("CIDSystemInfo") : nullptr;
    if (!info) return false;
    const SharedObject info_obj = resolved(doc, *info);
    const Dict* i = structure::dict_of(*info_obj);
    if (!i) return false;
    const Object* reg = i->get("Registry");
    const Object* ord = i->get("Ordering");
    if (!reg || !ord || !string_is(*resolved(doc, *reg), "Adobe")) return false;
    const SharedObject o = resolved(doc, *ord);
    for (const std::string_view name : {"GB1", "CNS1", "Japan1", "Korea1", "KR"})
        if (string_is(*o, name)) return true;
    return false;
}

// The checks run from the strongest evidence to the weakest, and their order matters. ToUnicode
// settles it for every font. Type3 and Type0 must return before the simple font checks below,
// because an Encoding name such as Identity-H would pass there although it says nothing about
// Unicode.
bool maps_to_unicode(const Document& doc, const Dict& font) {
    if (font.contains("ToUnicode")) return true;
    const Object* enc_entry = font.get("Encoding");
    // resolved never returns null, so encoding is null only when the font has no Encoding entry.
    const SharedObject encoding = enc_entry ? resolved(doc, *enc_entry) : nullptr;
    const auto subtype = font.name("Subtype");
    if (subtype && *subtype == "Type3") return enc_entry != nullptr;
    if (subtype && *subtype == "Type0") {
        const auto name = encoding ? encoding->as_name() : std::nullopt;
        if (name && std::find(kPredefinedCMaps.begin(), kPredefinedCMaps.end(), *name) != kPredefinedCMaps.end())
            return true;
        // A CMap that isn't predefined, Identity-H for example, leaves the decision to the
        // descendant font's character collection.
        return descendant_maps(doc, font);
    }
    if (encoding && (encoding->as_name() || encoding->as_dict())) return true;
    const Object* fd_entry = font.get("FontDescriptor");
    if (!fd_entry) return true;
    const SharedObject fd = resolved(doc, *fd_entry);
    const Dict* descriptor = structure::dict_of(*fd);
    if (!descriptor) return true;
    const Object* flags_obj = descriptor->get("Flags");
    const auto flags = flags_obj ? flags_obj->as_int() : std::nullopt;
    // Missing Flags pass, as do Flags without the bit of value 4: 32 & 4 is 0 and passes, while 4
    // & 4 or 36 & 4 is 4 and goes on to the font name. There only the two standard symbol fonts
    // pass, since their built-in encodings are known.
    if (!flags || (*flags & 4) == 0) return true;
    const auto base = font.name("BaseFont");
    return base && (*base == "Symbol" || *base == "ZapfDingbats");
}

std::vector<Finding> character_encoding(const Document& doc, const untagged::Scan& scan) {
    std::vector<Finding> out;
    std::set<ObjRef> judged;
    for (const auto& [page, fonts] : scan.fonts) {
        for (const ObjRef& ref : fonts) {
            // A font used on several pages is judged once and reported for the first page in the
            // scan's order that lists it. The reference is recorded before the check, so a font
            // that passes isn't examined again either.
            if (!judged.insert(ref).second) continue;
            const SharedObject loaded = doc.get(ref.num, ref.generation);
            const Dict* font = loaded ? structure::dict_of(*loaded) : nullptr;
            if (!font || maps_to_unicode(doc, *font)) continue;
            const auto base = font->name("BaseFont");
            if (base) {
                out.push_back(Finding::make(page, "Font {} on page {p} doesn't map its characters to Unicode",
                                            {{"{}", dovel_cos::utf8::lossy(*base)}, {"{p}", page_number(page)}}));
            } else {
                out.push_back(Finding::make(page, "Font (unnamed) on page {p} doesn't map its characters to Unicode",
                                            {{"{p}", page_number(page)}}));
            }
        }
    }
    return out;
}

// ---- rule 18 ----

std::string full_name(const Document& doc, ObjRef field) {
    // Collects partial names from the field up to its root, then joins them in reverse. A field
    // with /T city under a parent with /T address gives parts city, address and the result
    // address.city. Ancestors without a usable /T add nothing, but the walk goes on through them.
    std::vector<std::string> parts;
    std::optional<ObjRef> next = field;
    // The step limit ends the walk when Parent entries form a loop.
    for (std::size_t i = 0; next && i < kMaxFieldNameSteps; ++i) {
        const SharedObject loaded = doc.get(next->num, next->generation);
        const Dict* d = loaded ? structure::dict_of(*loaded) : nullptr;
        if (!d) break;
        if (auto t = text_of(doc, *d, "T")) parts.push_back(std::move(*t));
        const Object* parent = d->get("Parent");
        next = parent ? parent->as_ref() : std::nullopt;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

// judged is shared by the caller across pages, so a field with several widgets gives at most one
// finding, placed at the first widget met.
void field_descriptions(const Document& doc, std::size_t index, std::span<const PageAnnotation> annots,
                        std::unordered_set<ObjRef>& judged, std::vector<Finding>& out) {
    for (const auto& a : annots) {
        const Dict& widget = a.dict();
        const auto subtype = widget.name("Subtype");
        if (!subtype || *subtype != "Widget") continue;
        std::optional<ObjRef> field;
        // A widget with its own /T is merged with its field, so it is the field. Without /T it is
        // one of the field's kids, and the description is looked up on the parent. A widget with
        // neither, or with a Parent that isn't a reference, is skipped.
        if (widget.contains("T")) {
            field = a.id;
        } else if (const Object* parent = widget.get("Parent")) {
            field = parent->as_ref();
        }
        if (!field || !judged.insert(*field).second) continue;
        const SharedObject loaded = doc.get(field->num, field->generation);
        // text_of gives nothing for a blank string, so a tooltip made of spaces counts as missing.
        if (text_of(doc, dict_or_empty(loaded.get()), "TU")) continue;
        Finding f = Finding::make(index, "Field \"{}\" on page {p} has no description (tooltip)",
                                  {{"{}", full_name(doc, *field)}, {"{p}", page_number(index)}});
        f.bbox = annotation_rect(doc, widget);
        out.push_back(std::move(f));
    }
}

// Decides whether page_rules loads annotations at all. A rule handled in its per-page switch but
// left out here wouldn't run when requested alone.
bool reads_annotations(Rule rule) {
    return rule == Rule::TaggedAnnotations || rule == Rule::TaggedMultimedia || rule == Rule::TaggedFormFields ||
           rule == Rule::TabOrder || rule == Rule::FieldDescriptions;
}

}  // namespace

// Never fails: a null object or one without a dictionary gives an empty dictionary. The result
// refers into object, so it must not outlive this PageAnnotation.
const Dict& PageAnnotation::dict() const { return dict_or_empty(object.get()); }

std::vector<Finding> page_rule(const Document& doc, Rule rule, std::span<const dovel_model::Page> pages,
                               std::span<const std::size_t> selected, const untagged::Scan& scan, bool tagged) {
    auto found = page_rules(doc, RuleSet{rule}, pages, selected, scan, tagged);
    const auto it = found.find(rule);
    // The rule is absent from the map when it isn't a page rule, which gives an empty list just
    // like a rule without findings.
    return it == found.end() ? std::vector<Finding>() : std::move(it->second);
}

std::map<Rule, std::vector<Finding>> page_rules(const Document& doc, const RuleSet& rules,
                                                std::span<const dovel_model::Page> pages,
                                                std::span<const std::size_t> selected, const untagged::Scan& scan,
                                                bool tagged) {
    std::map<Rule, std::vector<Finding>> out;
    bool annotated = false;
    for (const Rule rule : rules) {
        if (!is_page_rule(rule)) continue;
        // Creates the entry even if nothing is found later, so callers can tell a rule that was
        // checked and passed from one that isn't in the map. The code below also uses these keys
        // as the list of rules to run.
        out[rule];
        annotated = annotated || reads_annotations(rule);
    }
    // These two rules take their pages from the scan and ignore selected.
    if (out.contains(Rule::TaggedContent)) out[Rule::TaggedContent] = tagged_content(scan, tagged);
    if (out.contains(Rule::CharacterEncoding)) out[Rule::CharacterEncoding] = character_encoding(doc, scan);
    if (!annotated) return out;
    // Lives outside the page loop so that a field with widgets on several pages is reported once.
    std::unordered_set<ObjRef> judged_fields;
    for (const std::size_t index : selected) {
        // Indexes past the last page are skipped, not reported.
        if (index >= pages.size()) continue;
        const auto annots = page_annotations(doc, pages[index].dict);
        for (auto& [rule, found] : out) {
            switch (rule) {
                case Rule::TaggedAnnotations:
                case Rule::TaggedMultimedia:
                case Rule::TaggedFormFields: annotations(doc, rule, index, annots, tagged, found); break;
                case Rule::TabOrder: tab_order(index, pages[index].dict, annots, found); break;
                case Rule::FieldDescriptions: field_descriptions(doc, index, annots, judged_fields, found); break;
                default: break;
            }
        }
    }
    return out;
}

// page_rules drops every rule that gives false here, so a new page rule has to be listed here
// before its code is reached.
bool is_page_rule(Rule rule) {
    switch (rule) {
        case Rule::TaggedContent:
        case Rule::TaggedAnnotations:
        case Rule::TabOrder:
        case Rule::CharacterEncoding:
        case Rule::TaggedMultimedia:
        case Rule::TaggedFormFields:
        case Rule::FieldDescriptions: return true;
        default: return false;
    }
}

// Lists the page's annotations in the order of /Annots. Entries that aren't references are passed
// over because a PageAnnotation is identified by its object reference, and popups because they
// only display the text of another annotation.
std::vector<PageAnnotation> page_annotations(const Document& doc, const Dict& page) {
    std::vector<PageAnnotation> out;
    const Object* annots = page.get("Annots");
    if (!annots) return out;
    const SharedObject list = doc.resolve(*annots);
    const Array* a = list ? list->as_array() : nullptr;
    if (!a) return out;
    for (const Object& item : *a) {
        const auto ref = item.as_ref();
        if (!ref) continue;
        SharedObject loaded = doc.get(ref->num, ref->generation);
        const Dict* d = loaded ? structure::dict_of(*loaded) : nullptr;
        if (!d) continue;
        const auto subtype = d->name("Subtype");
        if (subtype && *subtype == "Popup") continue;
        // The loaded object is kept along with its reference, so the rules can read its dictionary
        // without loading it again.
        out.push_back({*ref, std::move(loaded)});
    }
    return out;
}

// For findings about the document as a whole. No page or box is set, and the text is used
// unchanged as both message and template, so it should hold no placeholders.
std::vector<Finding> doc_finding(std::string_view template_) {
    Finding f;
    f.message = std::string(template_);
    f.template_ = template_;
    return {std::move(f)};
}

// Decodes character by character because the spaces to remove may take several bytes in UTF-8. For
// two spaces, "a b" and one space, start becomes 2 at a, end moves to 3 and then 5, and the result
// is the 3 bytes from 2. The inner space only advances at. The result is a view into text and
// lives no longer than it does.
std::string_view trim_space(std::string_view text) {
    const auto bytes = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    std::size_t start = 0;
    std::size_t end = 0;  // end of the last non-space character
    std::span<const std::uint8_t> in = bytes(text);
    std::size_t at = 0;
    bool seen = false;
    while (!in.empty()) {
        const auto st = dovel_cos::utf8::step(in);
        if (!is_unicode_space(st.c)) {
            if (!seen) start = at;
            seen = true;
            end = at + st.used;
        }
        at += st.used;
        in = in.subspan(st.used);
    }
    return seen ? text.substr(start, end - start) : std::string_view();
}

// A missing key, a value that isn't a string and a string of only spaces all give nullopt, so a
// returned text is never empty.
std::optional<std::string> text_of(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* value = dict.get(key);
    if (!value) return std::nullopt;
    const SharedObject v = doc.resolve(*value);
    const auto* s = v ? v->as_string() : nullptr;
    if (!s) return std::nullopt;
    const std::string text = s->to_text();
    const std::string_view trimmed = trim_space(text);
    if (trimmed.empty()) return std::nullopt;
    // Copied because trimmed points into the local text.
    return std::string(trimmed);
}

// Never returns null: a missing object, a chain that is too long and a circular one all give a
// default Object, which callers can query without a check.
std::shared_ptr<const Object> resolved(const Document& doc, const Object& object) {
    SharedObject cur = doc.resolve(object);
    if (!cur) return std::make_shared<const Object>();
    if (!cur->as_ref()) return cur;
    std::set<ObjRef> followed;
    for (;;) {
        const ObjRef ref = *cur->as_ref();
        // Insertion fails on a reference already followed. If object 5 holds 6 0 R and object 6
        // holds 5 0 R, both are followed once and the next repeat ends the loop.
        if (followed.size() >= kMaxResolveSteps || !followed.insert(ref).second) return std::make_shared<const Object>();
        cur = doc.get(ref.num, ref.generation);
        if (!cur) return std::make_shared<const Object>();
        if (!cur->as_ref()) return cur;
    }
}

// The box is optional detail for a finding, so any defect in /Rect gives nullopt and the finding
// is still reported without it.
std::optional<Box> annotation_rect(const Document& doc, const Dict& annotation) {
    const Object* rect = annotation.get("Rect");
    if (!rect) return std::nullopt;
    const SharedObject r = doc.resolve(*rect);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Each number in the array may itself be a reference.
        const SharedObject e = doc.resolve((*a)[i]);
        const auto n = e ? e->as_f64() : std::nullopt;
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v[i] = *n;
    }
    // A rectangle without width or height gives no box.
    if (v[0] == v[2] || v[1] == v[3]) return std::nullopt;
    // The corners may come in either order: [100 720 50 700] becomes 50, 700, 100, 720.
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

}  // namespace dovel_a11y
