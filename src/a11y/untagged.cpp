/*
 * Walks a page's operators and counts those that draw outside tagged or artifact marked content.
 * scan_page reads the page content and starts a Walk, whose content method calls itself for form
 * XObjects. The nested calls share the Scan, the decode budget and the set of open forms, while
 * the stack of marked content belongs to one call. A form therefore cannot close a mark its caller
 * opened; it gets the caller's state as a plain flag.
 */
#include "a11y/untagged.h"

#include "a11y/structure.h"
#include "content/ops.h"

namespace dovel_a11y::untagged {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using structure::dict_of;
using structure::resolved;
using structure::SharedObject;

// The path operator n is absent because it paints nothing. An operator that fills and strokes,
// such as B, is one item.
bool is_painting(std::string_view op) {
    static constexpr std::string_view kOps[] = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh"};
    for (const auto o : kOps)
        if (o == op) return true;
    return false;
}

bool is_text_showing(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

bool first_is_artifact(const dovel_content::Op& op) {
    return !op.operands.empty() && op.operands[0].is_name("Artifact");
}

// Whether a BDC's property list carries an /MCID.
bool has_mcid(const Document& doc, const Dict& properties, const dovel_content::Op& op) {
    // The list is operand 1, either an inline dictionary or a name to look up in /Properties. The
    // key's presence decides; its value is not read.
    if (op.operands.size() < 2) return false;
    const Object& list = op.operands[1];
    if (const Dict* d = list.as_dict()) return d->contains("MCID");
    const auto name = list.as_name();
    const Object* entry = name ? properties.get(*name) : nullptr;
    if (!entry) return false;
    SharedObject hold;
    const Dict* d = dict_of(resolved(doc, *entry, hold));
    return d && d->contains("MCID");
}

dovel_filters::ChainResult decode_form(const Stream& s, std::uint64_t limit) {
    return s.decoded_within_counted(limit);
}

}  // namespace

// Returns a copy because hold, which keeps a resolved object alive, ends with this call.
Dict Walk::sub(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* value = dict.get(key);
    if (!value) return {};
    SharedObject hold;
    const Dict* d = dict_of(resolved(doc, *value, hold));
    return d ? *d : Dict();
}

void Walk::content(std::span<const std::uint8_t> bytes, const Dict& resources, bool inherited, std::uint32_t depth) {
    const Dict fonts = sub(doc, resources, "Font");
    const Dict xobjects = sub(doc, resources, "XObject");
    const Dict properties = sub(doc, resources, "Properties");
    std::vector<bool> marks;
    std::uint64_t count = 0;
    // Looking at the top entry is enough: an entry is pushed as true when its surroundings were
    // already marked, so /Span inside an /MCID sequence stays tagged.
    const auto marked = [&] { return inherited || (!marks.empty() && marks.back()); };
    dovel_content::Ops ops(bytes);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        const std::string_view name = op.operator_;
        if (is_painting(name)) {
            if (!marked()) ++count;
        } else if (is_text_showing(name)) {
            scan.has_text = true;
            if (!marked()) ++count;
        } else if (name == "BI") {
            scan.has_images = true;
            if (!marked()) ++count;
        } else if (name == "Tf") {
            const auto font = op.operands.empty() ? std::nullopt : op.operands[0].as_name();
            const Object* entry = font ? fonts.get(*font) : nullptr;
            // Fonts are keyed by reference, so one written directly in the resources is not
            // recorded. The marked state plays no part here.
            if (const auto ref = entry ? entry->as_ref() : std::nullopt) scan.fonts[page].insert(*ref);
        } else if (name == "Do") {
            const auto xname = op.operands.empty() ? std::nullopt : op.operands[0].as_name();
            const Object* entry = xname ? xobjects.get(*xname) : nullptr;
            const auto ref = entry ? entry->as_ref() : std::nullopt;
            if (!ref) continue;
            const SharedObject loaded = doc.get(ref->num, ref->generation);
            const Stream* stream = loaded ? loaded->as_stream() : nullptr;
            const auto subtype = stream ? stream->dict.name("Subtype") : std::nullopt;
            if (!subtype) continue;
            if (*subtype == "Image") {
                scan.has_images = true;
                if (!marked()) ++count;
            } else if (*subtype == "Form") {
                // Tested before the budget, so a form skipped for depth or for drawing itself
                // costs nothing and does not make the page unread.
                if (depth > kMaxFormDepth || open_forms.contains(*ref)) continue;
                if (budget.items == 0) {
                    scan.unread.insert(page);
                    continue;
                }
                --budget.items;
                auto decoded = budget.charge(*stream, dovel_cos::budget::kUnbounded, decode_form);
                if (!decoded) {
                    // A form that fails to decode while bytes and items remain is passed over
                    // without marking the page unread.
                    if (budget.remaining == 0 || budget.items == 0) scan.unread.insert(page);
                    continue;
                }
                const Object* res = stream->dict.get("Resources");
                SharedObject hold;
                const Dict* form_resources = res ? dict_of(resolved(doc, *res, hold)) : nullptr;
                // The form is open just during its own walk. Erasing it afterwards lets a second
                // Do of the same form count again.
                open_forms.insert(*ref);
                content(decoded->first, form_resources ? *form_resources : resources, marked(), depth + 1);
                open_forms.erase(*ref);
            }
        } else if (name == "BMC" || name == "BDC") {
            bool tagged = marked();
            if (!tagged) tagged = first_is_artifact(op) || (name == "BDC" && has_mcid(doc, properties, op));
            marks.push_back(tagged);
        } else if (name == "EMC") {
            // A stray EMC finds the stack empty and is ignored.
            if (!marks.empty()) marks.pop_back();
        }
    }
    // Without this test, operator[] would create an entry of 0 for a fully tagged page.
    if (count > 0) scan.untagged[page] += count;
}

void scan_page(const Document& doc, const Dict& page, std::size_t index, Scan& scan) {
    DecodeBudget budget = DecodeBudget::page();
    const auto bytes = structure::page_content_within(doc, page, budget);
    if (budget.remaining == 0) scan.unread.insert(index);
    const Object* res = page.get("Resources");
    SharedObject hold;
    const Dict* resources = res ? dict_of(resolved(doc, *res, hold)) : nullptr;
    // The walk goes on with the budget the page content left over, and with the bytes that were
    // read even if it ran out.
    Walk walk(doc, scan, budget, index);
    walk.content(bytes, resources ? *resources : Dict(), false, 0);
}

}  // namespace dovel_a11y::untagged
