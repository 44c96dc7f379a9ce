// Page forms: one source page's content and its printed annotation
// appearances as a Form XObject; the annotation print rule; reference walks
// for layer data and annotation entries.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "content/matrix.h"
#include "cos/budget.h"
#include "cos/writer.h"
#include "print/imposition.h"

namespace dovel_print::imposition {

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using dovel_content::Matrix;

// Bits of an annotation's /F entry. They all lie in the low byte, which is all that
// annotation_flags returns.
constexpr std::uint8_t kInvisible = 1, kHidden = 2, kPrint = 4, kNoRotate = 16;

// Consulted only for the Invisible flag: prints ignores that flag for a subtype in this list and
// obeys it for others.
constexpr std::array<std::string_view, 28> kStandardSubtypes = {
    "Text",       "Link",       "FreeText",  "Line",      "Square",   "Circle", "Polygon",
    "PolyLine",   "Highlight",  "Underline", "Squiggly",  "StrikeOut", "Caret", "Stamp",
    "Ink",        "Popup",      "FileAttachment", "Sound", "Movie",    "Screen", "Widget",
    "PrinterMark", "TrapNet",   "Watermark", "3D",        "Redact",   "Projection", "RichMedia"};

PrintError message(std::string text) { return PrintError::Message{std::move(text)}; }

// A stream counts as its dictionary. The pointer reaches into the object, so callers keep the
// resolved object in a local while they use it; other kinds give null.
const Dict* dict_of(const Object& o) {
    if (const Stream* s = o.as_stream()) return &s->dict;
    return o.as_dict();
}

// The kind is checked before as_f64 is dereferenced. NaN and infinities give none, so they never
// enter a rectangle.
std::optional<double> finite_number(const Object& o) {
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    const double v = *o.as_f64();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A name "{prefix}{counter}" not yet a key of `dict`, the counter taking each
// value once; none when the counter would pass its largest value.
struct Counter {
    // Kept between calls, so a search goes on from the last value tried. With "DVPrA0" already in
    // the dictionary, the first take returns "DVPrA1" and leaves 2 here.
    std::uint64_t next = 0;
    // Set once the largest value has been tried, so the counter stops instead of wrapping to 0 and
    // offering old names again.
    bool spent = false;
    std::optional<std::string> take(std::string_view prefix, const Dict& dict) {
        while (!spent) {
            std::string name = fmt::format("{}{}", prefix, next);
            if (next == std::numeric_limits<std::uint64_t>::max())
                spent = true;
            else
                ++next;
            if (!dict.contains(name)) return name;
        }
        return std::nullopt;
    }
};

// Everything one page form collects while it is built.
struct Form {
    Dict resources;
    // Starts as the page's own XObject entries and gains one entry for each drawn annotation;
    // form_resources puts it back into the resources.
    Dict xobjects;
    // Empty until an annotation with a layer is met. Once set, it also makes form_resources write
    // the collected dictionary.
    std::optional<Dict> properties;
    Counter appearance_names, layer_names;
    bool took_appearance = false;
    std::string content;
    // The page's /Resources as the strict walk found it.
    bool has_resources = false;
    // Held back instead of returned at once: a page with unreadable resources fails only when an
    // annotation layer has to be added to them.
    std::optional<PrintError> resources_error;
    Object resources_object;
};

// The appearance chosen for one printed annotation and where it goes.
struct Placement {
    // The reference as the annotation names it; drawable may swap it for a copy when it is drawn.
    ObjRef appearance;
    Dict appearance_dict;
    Matrix matrix;
};

// Finds the normal appearance and the matrix that fits it to /Rect. Any missing or unusable part
// gives nullopt, which makes the caller skip the annotation. On success rect holds the rectangle
// with its corners in order.
std::optional<Placement> choose_appearance(const Document& doc, const Dict& annot,
                                           std::array<double, 4>& rect) {
    const Object* rect_value = annot.get("Rect");
    if (!rect_value) return std::nullopt;
    auto r = annotation_value(doc, *rect_value);
    const Array* ra = r ? r->as_array() : nullptr;
    if (!ra || ra->size() != 4) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) {
        auto e = annotation_value(doc, (*ra)[k]);
        auto v = e ? finite_number(*e) : std::nullopt;
        if (!v) return std::nullopt;
        rect[k] = *v;
    }
    const Object* ap_value = annot.get("AP");
    if (!ap_value) return std::nullopt;
    auto ap = doc.resolve(*ap_value);
    const Dict* ap_dict = dict_of(*ap);
    if (!ap_dict) return std::nullopt;
    const Object* n_entry = ap_dict->get("N");
    if (!n_entry) return std::nullopt;
    // The entry is kept unresolved beside its resolved form: the resolved object tells a stream
    // from a dictionary of states, while the reference can be read only from the entry itself. A
    // stream that is not reached by a reference leaves no appearance.
    const Object n_copy = *n_entry;
    auto normal = doc.resolve(n_copy);
    std::optional<ObjRef> appearance;
    if (normal->as_stream()) {
        appearance = n_copy.as_ref();
    } else if (const Dict* states = normal->as_dict()) {
        // With several states, /AS names the one to draw. Without a name there, or with a name
        // that is no key of the dictionary, nothing is drawn.
        const Object* as_value = annot.get("AS");
        auto as = as_value ? annotation_value(doc, *as_value) : std::nullopt;
        auto state = as ? as->as_name() : std::nullopt;
        const Object* chosen = state ? states->get(*state) : nullptr;
        if (chosen) appearance = chosen->as_ref();
    }
    if (!appearance) return std::nullopt;
    auto loaded = doc.get(appearance->num, appearance->generation);
    const Dict* ad = dict_of(*loaded);
    Placement p{*appearance, ad ? *ad : Dict{}, Matrix{}};
    auto box = numbers(doc, p.appearance_dict, "BBox");
    if (!box || box->size() != 4) return std::nullopt;
    Matrix m;
    // A /Matrix that does not yield exactly six numbers is ignored and the default one stays in
    // place.
    if (auto mv = numbers(doc, p.appearance_dict, "Matrix"); mv && mv->size() == 6)
        m = Matrix{(*mv)[0], (*mv)[1], (*mv)[2], (*mv)[3], (*mv)[4], (*mv)[5]};
    const auto b = m.bbox((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
    // Written as negated comparisons so that NaN is refused along with empty boxes; the widths are
    // divisors below.
    if (!(b[2] - b[0] > 0) || !(b[3] - b[1] > 0)) return std::nullopt;
    // The transformed box mapped onto the rectangle.
    const double xmin = std::min(rect[0], rect[2]), ymin = std::min(rect[1], rect[3]);
    const double xmax = std::max(rect[0], rect[2]), ymax = std::max(rect[1], rect[3]);
    // Scale and offset are worked out separately for each axis. A box from x 10 to 60 on a
    // rectangle from x 100 to 200 gives sx = 100 / 50 = 2 and an offset of 100 - 2 * 10 = 80, so
    // 10 lands on 100 and 60 on 200.
    const double sx = (xmax - xmin) / (b[2] - b[0]), sy = (ymax - ymin) / (b[3] - b[1]);
    p.matrix = Matrix{sx, 0, 0, sy, xmin - sx * b[0], ymin - sy * b[1]};
    // Hands the ordered corners back: draw_annotation reads rect[0] as the left edge and rect[3]
    // as the top edge.
    rect = {xmin, ymin, xmax, ymax};
    return p;
}

// The placement of a NoRotate annotation: turned by the page's rotation
// about the rectangle's upper-left corner.
Matrix unrotated(const Matrix& a, unsigned rotation, double xmin, double ymax) {
    // Only scales and offsets are read, which is enough because choose_appearance builds no
    // rotation or skew into this matrix.
    const double sx = a.a, sy = a.d, tx = a.e, ty = a.f;
    switch (rotation) {
        // A quarter turn counterclockwise that leaves the corner where it is. With xmin 100 and
        // ymax 240, the placed point (100, 240) stays put and (200, 240) moves to (100, 340).
        case 90: return {0, sx, -sy, 0, xmin + ymax - ty, tx + ymax - xmin};
        case 180: return {-sx, 0, 0, -sy, 2 * xmin - tx, 2 * ymax - ty};
        case 270: return {0, -sx, sy, 0, xmin - ymax + ty, xmin + ymax - tx};
        default: return a;
    }
}

// Text annotations count as NoRotate even when the flag is not set.
bool is_no_rotate(const Document& doc, const Dict& annot) {
    if (annotation_flags(annot) & kNoRotate) return true;
    const Object* subtype = annot.get("Subtype");
    return subtype && doc.resolve(*subtype)->is_name("Text");
}

// The layer membership of an annotation: none, or the reference of its OCG
// or OCMD.
std::expected<std::optional<ObjRef>, PrintError> annotation_membership(Document& doc, const Dict& annot) {
    const Object* oc = annot.get("OC");
    if (!oc) return std::nullopt;
    auto reached = optional_object(doc, *oc);
    if (!reached) return std::unexpected(reached.error());
    // An entry that resolves to null is treated like an absent one: the annotation is drawn
    // without a layer.
    if (reached->object.is_null()) return std::nullopt;
    const Dict* d = reached->object.as_dict();
    if (!d) return std::unexpected(message("an annotation's optional-content entry is not an OCG or OCMD dictionary"));
    const char* kBadType = "an annotation's optional-content dictionary must have Type OCG or OCMD";
    const Object* type_value = d->get("Type");
    if (!type_value) return std::unexpected(message(kBadType));
    auto type = optional_object(doc, *type_value);
    if (!type) return std::unexpected(type.error());
    if (type->object.is_name("OCMD")) {
        if (reached->reference) return reached->reference;
        // The Properties entry is written as a reference, so a membership dictionary held directly
        // in the annotation first becomes an object of its own.
        return ObjRef{doc.add(Object(*d)), 0};
    }
    if (type->object.is_name("OCG")) {
        if (reached->reference) return reached->reference;
        // A group is identified by its reference. Adding a copy, as is done for an OCMD, would
        // make a different group that the document's layer settings do not know.
        return std::unexpected(message("an annotation's optional-content group must be indirect"));
    }
    return std::unexpected(message(kBadType));
}

// Loads the page's Properties the first time a layer needs them; later calls return at once and
// keep the names already added. Unreadable resources are an error here, because layer names the
// page content uses could otherwise be lost.
std::expected<void, PrintError> prepare_properties(const Document& doc, Form& form) {
    if (form.properties) return {};
    const std::string lead = "cannot preserve annotation layers: ";
    if (form.resources_error) return std::unexpected(message(lead + form.resources_error->message()));
    if (form.has_resources && !form.resources_object.as_dict() && !form.resources_object.is_null())
        return std::unexpected(message(lead + "page Resources is not a dictionary"));
    Dict properties;
    if (const Object* p = form.resources.get("Properties")) {
        auto reached = optional_object(doc, *p);
        if (!reached) return std::unexpected(reached.error());
        if (const Dict* d = reached->object.as_dict())
            properties = *d;
        else if (!reached->object.is_null())
            return std::unexpected(message(lead + "page Properties is not a dictionary"));
    }
    // Assigned only after every check has passed, so a set value means the page's own entries were
    // taken over.
    form.properties = std::move(properties);
    return {};
}

// The appearance as it can be drawn: a stream without /Subtype replaced by
// a copy that has /Subtype /Form, made once per imposition.
ObjRef drawable(Document& doc, const Placement& p, AppearanceCache& cache) {
    // The presence of the key is enough; its value is not looked at.
    if (p.appearance_dict.contains("Subtype")) return p.appearance;
    auto loaded = doc.get(p.appearance.num, p.appearance.generation);
    const Stream* s = loaded->as_stream();
    if (!s) return p.appearance;
    // Keyed by the original reference, so annotations that share an appearance also share its one
    // copy.
    if (auto hit = cache.find(p.appearance); hit != cache.end()) return hit->second;
    Stream copy = *s;
    // Only the copy is changed; the appearance object in the document keeps its dictionary.
    copy.dict.set("Subtype", Object::name("Form"));
    const ObjRef made{doc.add(Object(std::move(copy))), 0};
    cache.emplace(p.appearance, made);
    return made;
}

// Six numbers in the operand order of the cm operator.
std::string matrix_text(const Matrix& m) {
    return fmt::format("{} {} {} {} {} {}", geometry_number(m.a), geometry_number(m.b), geometry_number(m.c),
                       geometry_number(m.d), geometry_number(m.e), geometry_number(m.f));
}

// One annotation of the page: skipped quietly when it can't be drawn, an
// error when its placement or layer can't be kept.
std::expected<void, PrintError> draw_annotation(Document& doc, const dovel_model::Page& page, std::size_t index,
                                                const Object& element, PrintContent content,
                                                AppearanceCache& cache, Form& form) {
    auto resolved = doc.resolve(element);
    const Dict* d = dict_of(*resolved);
    if (!d) return {};
    // A copy, since the steps below may add objects to the document while the annotation is still
    // being read.
    const Dict annot = *d;
    if (!prints(doc, annot, content)) return {};
    std::array<double, 4> rect{};
    auto placement = choose_appearance(doc, annot, rect);
    if (!placement) return {};
    if (is_no_rotate(doc, annot)) {
        // The appearance is turned along with the page's rotation so that it reads upright once
        // the page is shown rotated. The corner passed in relies on choose_appearance having
        // ordered rect.
        placement->matrix = unrotated(placement->matrix, page.rotation(doc), rect[0], rect[3]);
        const Matrix& m = placement->matrix;
        // Finite inputs can still overflow in the scale or the sums, and a value that is not
        // finite cannot be written as a PDF number.
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
            if (!std::isfinite(v))
                return std::unexpected(
                    message(fmt::format("page {} has a non-finite NoRotate annotation placement", index + 1)));
    }
    auto membership = annotation_membership(doc, annot);
    if (!membership) return std::unexpected(membership.error());
    std::optional<std::string> layer;
    if (*membership) {
        if (auto ok = prepare_properties(doc, form); !ok) return ok;
        // Checked against the page's own Properties, so a layer name used by the page content is
        // never replaced.
        layer = form.layer_names.take("DVPrOC", *form.properties);
        if (!layer) return std::unexpected(message("too many annotation layer resources"));
        form.properties->set(*layer, Object(**membership));
    }
    // Comes after the layer checks, so an annotation that fails there leaves no copied appearance
    // behind.
    const ObjRef appearance = drawable(doc, *placement, cache);
    auto name = form.appearance_names.take("DVPrA", form.xobjects);
    if (!name) return std::unexpected(message("too many annotation appearance resources"));
    // From here on form_resources may no longer return the page's own value, which lacks the new
    // name.
    form.took_appearance = true;
    // A layered annotation becomes "/OC /DVPrOC0 BDC", then the drawing line, then "EMC", so its
    // visibility follows the layer.
    if (layer) fmt::format_to(std::back_inserter(form.content), "/OC /{} BDC\n", *layer);
    // The q and Q pair confines the matrix to this annotation; without it the placements would
    // multiply from one to the next.
    fmt::format_to(std::back_inserter(form.content), "q {} cm /{} Do Q\n", matrix_text(placement->matrix), *name);
    if (layer) form.content += "EMC\n";
    form.xobjects.set(*name, Object(appearance));
    return {};
}

// The page content wrapped in a save/restore pair; empty without content.
std::expected<std::string, PrintError> page_content(const Document& doc, const dovel_model::Page& page,
                                                    std::size_t index, ContentAllowance* allowance) {
    std::string text;
    const Object* contents = page.dict.get("Contents");
    if (!contents) return text;
    // The page limit applies in any case; a shared allowance can only lower it. Null means there
    // is no limit across pages.
    const std::uint64_t own = allowance ? std::min(dovel_cos::budget::kPageBytes, allowance->remaining)
                                        : dovel_cos::budget::kPageBytes;
    DecodeBudget budget(own, dovel_cos::budget::kPageItems);
    auto streams = budget.decode_contents(doc, *contents);
    // Charges what this page used, failed streams included. The inner min keeps the unsigned
    // remainder from wrapping below zero.
    if (allowance) allowance->remaining -= std::min(allowance->remaining, budget.total - budget.remaining);
    bool failed_when_spent = false;
    // A stream that fails while budget is left is dropped and the rest is still printed. A failure
    // with the budget used up refuses the page instead of printing it cut short.
    for (auto& s : streams) {
        if (s) {
            text.append(s->begin(), s->end());
            // Keeps tokens of neighbouring streams apart: "Q" followed by "q" would otherwise read
            // as "Qq".
            text.push_back(' ');
        } else if (budget.remaining == 0) {
            failed_when_spent = true;
        }
    }
    if (failed_when_spent)
        return std::unexpected(message(fmt::format("page {} has more content than can be printed", index + 1)));
    // Keeps the page's graphics state from reaching the annotations appended later. The newline
    // before Q also ends a comment left open at the end of the content.
    if (!text.empty()) text = "q\n" + text + "\nQ\n";
    return text;
}

// Which resources the form carries: the page's own /Resources value when
// nothing was added, else the collected dictionary.
Object form_resources(const Document& doc, const dovel_model::Page& page, Form& form) {
    // The value is handed on as it stands, so a reference stays a reference and the resources are
    // not duplicated.
    if (const Object* own = page.dict.get("Resources");
        own && !form.took_appearance && !form.properties && dict_of(*doc.resolve(*own)))
        return *own;
    // Moves the collected parts out of the form, so this runs once, after the last annotation is
    // drawn.
    Dict out = std::move(form.resources);
    if (!form.xobjects.empty()) out.set("XObject", Object(std::move(form.xobjects)));
    if (form.properties) out.set("Properties", Object(std::move(*form.properties)));
    return Object(std::move(out));
}

}  // namespace

// Goes through the document writer, so numbers in content streams are spelled like those in
// objects.
std::string geometry_number(double value) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(Object::real(value), out);
    return std::string(out.begin(), out.end());
}

Object real_array(std::initializer_list<double> values) {
    Array a;
    a.reserve(values.size());
    for (double v : values) a.push_back(Object::real(v));
    return Object(std::move(a));
}

// Reads /F as it stands, without following a reference: anything but an integer or a whole real
// gives 0, which carries no Print flag.
std::uint8_t annotation_flags(const Dict& annotation) {
    const Object* f = annotation.get("F");
    if (!f) return 0;
    std::int64_t value = 0;
    if (f->kind() == Object::Kind::Integer) {
        value = *f->as_int();
    } else if (f->kind() == Object::Kind::Real) {
        const double r = *f->as_f64();
        // 4.0 passes and counts as 4, while 4.5 gives 0.
        if (!std::isfinite(r) || std::trunc(r) != r) return 0;
        constexpr double kTop = 9223372036854775808.0;  // 2^63
        // Clamped before the cast, because converting a double outside the integer range is
        // undefined. The upper test uses >= since 2^63 itself no longer fits.
        value = r >= kTop ? std::numeric_limits<std::int64_t>::max()
                : r < -kTop ? std::numeric_limits<std::int64_t>::min()
                            : static_cast<std::int64_t>(r);
    }
    // Going through the unsigned type keeps the low bits of negative values: -1 gives 255, and 260
    // gives 4.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF);
}

// Decides from the flags first and the subtype second. Print must be set and Hidden clear: a value
// of 4 passes, 6 does not.
bool prints(const Document& doc, const Dict& annotation, PrintContent content) {
    if (!annotation.contains("F")) return false;
    const std::uint8_t flags = annotation_flags(annotation);
    if (!(flags & kPrint) || (flags & kHidden)) return false;
    std::optional<std::string> subtype;
    if (const Object* s = annotation.get("Subtype")) {
        auto resolved = doc.resolve(*s);
        if (auto name = resolved->as_name()) subtype = std::string(*name);
    }
    if (subtype == "Link") return content != PrintContent::FormFieldsOnly;
    if (subtype == "Stamp")
        return content == PrintContent::DocumentAndMarkups || content == PrintContent::DocumentAndStamps;
    if (subtype == "Popup") return false;
    // Form fields print in every mode; FormFieldsOnly lets nothing else through.
    if (subtype == "Widget") return true;
    const bool standard = subtype && std::find(kStandardSubtypes.begin(), kStandardSubtypes.end(),
                                               std::string_view(*subtype)) != kStandardSubtypes.end();
    // With flags 5 (Invisible and Print) a Square goes on to the next test, while an unlisted or
    // missing subtype stops here.
    if ((flags & kInvisible) && !standard) return false;
    // Whatever is left counts as markup and needs the mode that prints markups.
    return content == PrintContent::DocumentAndMarkups;
}

// Changes the pages of the document itself, unlike page_form, which adds a new object and leaves
// the page as it is.
void keep_printed(Document& doc, PrintContent content) {
    for (const dovel_model::Page& page : dovel_model::pages(doc)) {
        Array kept;
        if (const Object* annots = page.dict.get("Annots")) {
            auto resolved = doc.resolve(*annots);
            if (const Array* list = resolved->as_array()) {
                for (const Object& element : *list) {
                    auto target = doc.resolve(element);
                    const Dict* d = dict_of(*target);
                    // The element is kept as it was written, so references in the list stay
                    // references.
                    if (d && prints(doc, *d, content)) kept.push_back(element);
                }
            }
        }
        auto loaded = doc.try_get_reference(page.reference.num, page.reference.generation);
        if (!loaded) continue;
        // Edited as a copy and stored under the same number below, so references to the page stay
        // valid.
        Object object = **loaded;
        Dict* d = object.as_dict_mut();
        if (!d) {
            Stream* s = object.as_stream_mut();
            d = s ? &s->dict : nullptr;
        }
        if (!d) continue;
        if (content == PrintContent::FormFieldsOnly) d->remove("Contents");
        // The list is replaced even when nothing was kept, leaving an empty array; a page object
        // without the key does not gain one.
        if (d->contains("Annots")) d->set("Annots", Object(std::move(kept)));
        (void)doc.set_existing(page.reference.num, page.reference.generation, std::move(object));
    }
}

// The strict walk: a cycle, an overlong chain or a failed load is an error. The reference returned
// is the last one followed: if 5 0 R leads to 6 0 R and that to a dictionary, the result names 6 0
// R. A direct value has none.
std::expected<Followed, PrintError> optional_object(const Document& doc, const Object& value) {
    std::unordered_set<ObjRef> seen;
    Followed out{std::nullopt, value};
    while (auto ref = out.object.as_ref()) {
        // Tested before the insert, so exactly kMaxChain references may be followed and the next
        // one fails.
        if (seen.size() >= kMaxChain || seen.contains(*ref))
            return std::unexpected(
                message("an optional-content resource has a cyclic reference or more than 64 references"));
        seen.insert(*ref);
        auto loaded = doc.try_get(ref->num);
        if (!loaded) return std::unexpected(PrintError(loaded.error()));
        out.reference = *ref;
        out.object = **loaded;
    }
    return out;
}

// The lenient counterpart of optional_object: a cycle or an overlong chain gives nullopt, so the
// annotation is skipped and the page still prints.
std::optional<Object> annotation_value(const Document& doc, const Object& value) {
    std::unordered_set<ObjRef> seen;
    Object cur = value;
    while (auto ref = cur.as_ref()) {
        if (seen.size() >= kMaxChain || seen.contains(*ref)) return std::nullopt;
        seen.insert(*ref);
        cur = *doc.get(ref->num, ref->generation);
    }
    return cur;
}

// Items that are not numbers are left out, so the result can be shorter than the array and callers
// check its size. An empty array gives an empty list, not nullopt.
std::optional<std::vector<double>> numbers(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    if (!v) return std::nullopt;
    auto resolved = doc.resolve(*v);
    const Array* a = resolved->as_array();
    if (!a) return std::nullopt;
    std::vector<double> out;
    for (const Object& e : *a) {
        auto item = doc.resolve(e);
        if (item->kind() == Object::Kind::Integer || item->kind() == Object::Kind::Real)
            out.push_back(*item->as_f64());
    }
    return out;
}

// Builds the form in a fixed order: resources, page content, annotations, then the dictionary that
// ties them together. The page object is left unchanged; the result refers to a newly added
// object.
std::expected<ObjRef, PrintError> page_form(Document& doc, const std::vector<dovel_model::Page>& pages,
                                            std::size_t index, PrintContent content, AppearanceCache& cache,
                                            ContentAllowance* allowance) {
    if (index >= pages.size()) return std::unexpected(message(fmt::format("there is no page {}", index + 1)));
    const dovel_model::Page& page = pages[index];
    const dovel_model::Rect crop = page.crop(doc);
    Form form;
    if (const Object* res = page.dict.get("Resources")) {
        form.has_resources = true;
        auto reached = optional_object(doc, *res);
        if (!reached) {
            // Remembered for prepare_properties; without layers the page goes on with empty
            // collected resources.
            form.resources_error = reached.error();
        } else {
            if (const Dict* d = dict_of(reached->object)) form.resources = *d;
            form.resources_object = std::move(reached->object);
        }
    }
    if (content != PrintContent::FormFieldsOnly) {
        auto text = page_content(doc, page, index, allowance);
        if (!text) return std::unexpected(text.error());
        form.content = std::move(*text);
    }
    // The list is copied because drawing adds objects to the document while the loop runs.
    Array annots;
    if (const Object* a = page.dict.get("Annots")) {
        auto resolved = doc.resolve(*a);
        if (const Array* list = resolved->as_array()) annots = *list;
    }
    // Has to be loaded before the first annotation, so that new appearance names avoid the page's
    // own.
    if (const Object* x = form.resources.get("XObject")) {
        auto resolved = doc.resolve(*x);
        if (const Dict* d = dict_of(*resolved)) form.xobjects = *d;
    }
    // List order is drawing order, so later annotations cover earlier ones and all of them cover
    // the page content. The first error gives up the whole page.
    for (const Object& element : annots)
        if (auto ok = draw_annotation(doc, page, index, element, content, cache, form); !ok)
            return std::unexpected(ok.error());
    Dict dict;
    dict.set("Type", Object::name("XObject"));
    dict.set("Subtype", Object::name("Form"));
    // The crop box in page coordinates: content keeps its positions and is clipped to this box
    // when the form is drawn.
    dict.set("BBox", real_array({crop[0], crop[1], crop[2], crop[3]}));
    // Only now is it known whether annotations added names, which decides between the page's own
    // value and the collected one.
    dict.set("Resources", form_resources(doc, page, form));
    // Carried over so that a page's transparency group still applies when its content is drawn as
    // a form.
    if (const Object* group = page.dict.get("Group")) dict.set("Group", *group);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(form.content.data());
    Stream stream = Stream::flate(std::move(dict), {bytes, form.content.size()});
    return ObjRef{doc.add(Object(std::move(stream))), 0};
}

}  // namespace dovel_print::imposition
