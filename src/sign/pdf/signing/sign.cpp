// The signing road up to the finished document copy: permissions, the
// signature dictionary, the new or existing field and its widget, the
// catalog and form changes, the appearance; then sealing.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annot/lookup.h"
#include "cos/incremental.h"
#include "cos/utf8.h"
#include "crypt/types.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"
#include "sign/pdf.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/validate.h"

namespace dovel_sign::pdf::signing {
namespace {

using dovel_cos::CosError;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// /P bits of the standard security handler.
constexpr std::int32_t kModify = 8;
// These are mask values, not bit positions: 32 is bit position 6 and 256 is position 9 when
// counted from 1, so they are tested with & and not shifted.
constexpr std::int32_t kAnnotate = 32;
constexpr std::int32_t kFillForms = 256;

// Annotation flags of a signature widget: Print and Locked.
constexpr std::int64_t kWidgetFlags = 132;
// The sum of SignaturesExist (1) and AppendOnly (2). flags_signatures tests only the 1.
constexpr std::int64_t kSigFlags = 3;

SignError refuse(std::string message) { return SignError::pdf(std::move(message)); }

// The argument completes the phrase "don't allow ...", so callers pass a phrase such as
// "certifying it".
std::string not_permitted(std::string_view what) {
    return fmt::format(
        "the document's security settings don't allow {}; open it with the permissions password, or sign an "
        "existing signature field",
        what);
}

// A field name as a quoted string with escapes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Each pass drops the bytes that one decoded character took, so the loop ends only if step
    // uses at least one byte of a nonempty span.
    while (!in.empty()) {
        const auto step = dovel_cos::utf8::step(in);
        in = in.subspan(step.used);
        switch (step.c) {
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            default: out += dovel_fonts::shown_character(step.c);
        }
    }
    return out + "\"";
}

// Absent, empty and whitespace-only text are all blank, since all_of holds for an empty range.
// Only the six ASCII whitespace bytes count, so a no-break space in UTF-8 makes the text nonblank.
bool blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// /Contents resolves to a string holding a nonzero byte: a hexadecimal
// string by its bytes, a literal by its bytes read as hexadecimal text.
bool contents_signed(const Document& doc, const Dict& dict) {
    // A missing entry, a failed lookup and a value of another type all read as unsigned. So does
    // the zero-filled /Contents that signature_dictionary writes.
    const Object* contents = dict.get("Contents");
    if (!contents) return false;
    const auto value = doc.resolve(*contents);
    const PdfString* s = value ? value->as_string() : nullptr;
    if (!s) return false;
    const auto nonzero = [](std::span<const std::uint8_t> b) {
        return std::any_of(b.begin(), b.end(), [](std::uint8_t x) { return x != 0; });
    };
    // The string <0000> holds two zero bytes and is unsigned. The literal (0000) holds four '0'
    // characters, each of them a nonzero byte, so it must first be read as hexadecimal; text that
    // doesn't decode counts as unsigned.
    if (s->hex) return nonzero(s->bytes);
    const auto decoded = validate::unhex(s->bytes);
    return decoded && nonzero(*decoded);
}

// Returns a pointer into the object it is given, so that object must outlive the result. Any kind
// other than a dictionary or stream gives null.
const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The form's /SigFlags has its SignaturesExist bit.
bool flags_signatures(const Document& doc) {
    // Each lookup depends on the one before, and a break anywhere in the chain from catalog to
    // form to flags gives false, the same answer as a cleared bit.
    const auto root = doc.root();
    const auto catalog = root ? doc.dict(Object(*root)) : std::nullopt;
    const Object* entry = catalog ? catalog->get("AcroForm") : nullptr;
    const auto form = entry ? doc.dict(*entry) : std::nullopt;
    const Object* flags = form ? form->get("SigFlags") : nullptr;
    const auto value = flags ? doc.resolve(*flags) : nullptr;
    const auto bits = value ? value->as_int() : std::nullopt;
    return bits && (*bits & 1) != 0;
}

// The level of the certification the document names, when one of its
// applied signatures is it.
std::optional<std::uint8_t> certification_level(const Document& doc) {
    // Fields without an applied signature are skipped, so a certification that was prepared but
    // never filled in doesn't count. The first field that set_certification marks as certified
    // decides the level.
    for (const auto& field : listing::walk_sig_fields(doc).fields) {
        const auto sig = field.signature(doc);
        if (!sig || !contents_signed(doc, *sig)) continue;
        SignatureInfo info;
        validate::set_certification(doc, *sig, info);
        if (info.certified) return info.certify;
    }
    return std::nullopt;
}

// A document without a permissions record passes at once. Otherwise the demands depend on the job:
// a new field changes the page and the form, while an existing field is only filled in. As an
// example, a /P of -44 clears 8 and 32 but keeps 256, so at revision 3 a user without owner access
// may sign an existing field but not add one.
Result<void> check_permissions(const Document& doc, const SignOptions& options) {
    const auto p = doc.permissions();
    if (!p) return {};
    const bool owner = p->owner;
    const std::int32_t bits = p->bits;
    if (!options.field) {
        // Both bits are needed together, because a new signature field is a change to the document
        // and also an annotation on a page.
        if (!owner && !((bits & kModify) && (bits & kAnnotate))) {
            return std::unexpected(refuse(not_permitted("adding new signature fields")));
        }
    } else {
        bool allowed;
        if (p->revision >= 3) {
            allowed = (bits & kFillForms) || owner;
        } else {
            // The form-filling bit has a meaning only from revision 3 on, so at an older revision
            // it must not grant anything.
            allowed = owner;
        }
        // The annotation bit is enough by itself at any revision, since it also covers filling in
        // form fields.
        if (!allowed) allowed = (bits & kAnnotate) != 0;
        if (!allowed) {
            return std::unexpected(refuse(
                "the document's security settings don't allow filling in form fields or signing; open it with the "
                "permissions password to sign it"));
        }
    }
    // Certifying needs the modify bit even when an existing field is used, so this test stands
    // outside the branches above.
    if (options.certify && !owner && !(bits & kModify)) {
        return std::unexpected(refuse(not_permitted("certifying it")));
    }
    return {};
}

PdfString text_string(const std::string& text) { return PdfString::text(text); }

// Builds the signature value with its two late parts, /ByteRange and /Contents, as placeholders.
// The n given here must be the same n that goes to seal, because it fixes how much room the
// signature gets.
Dict signature_dictionary(const DigitalId& id, const SignOptions& options, std::size_t n) {
    Dict sig;
    sig.set("Type", Object::name("Sig"));
    sig.set("Filter", Object::name("Adobe.PPKLite"));
    sig.set("SubFilter", Object::name("ETSI.CAdES.detached"));
    Array range;
    for (std::int64_t v : kRangePlaceholder) range.push_back(Object::integer(v));
    sig.set("ByteRange", Object(std::move(range)));
    // n zero bytes, with true marking the string as hexadecimal, which takes two digits a byte: n
    // = 8000 reserves 16000 digits.
    sig.set("Contents", Object(PdfString(std::vector<std::uint8_t>(n, 0), true)));
    sig.set("M", Object(PdfString::from_bytes(options.date)));
    sig.set("Name", Object(text_string(id.certificate.display_name())));
    // Blank reason, location and contact entries are left out rather than written as empty
    // strings.
    if (!blank(options.reason)) sig.set("Reason", Object(text_string(*options.reason)));
    if (!blank(options.location)) sig.set("Location", Object(text_string(*options.location)));
    if (!blank(options.contact)) sig.set("ContactInfo", Object(text_string(*options.contact)));
    Dict app;
    app.set("Name", Object::name("Dovel"));
    Dict build;
    build.set("App", Object(std::move(app)));
    sig.set("Prop_Build", Object(std::move(build)));
    if (options.certify) {
        // The level is forced into 1 to 3, the values DocMDP defines: 0 becomes 1 and 7 becomes 3.
        const std::uint8_t level = std::clamp<std::uint8_t>(*options.certify, 1, 3);
        Dict params;
        params.set("Type", Object::name("TransformParams"));
        params.set("P", Object::integer(level));
        params.set("V", Object::name("1.2"));
        Dict reference;
        reference.set("Type", Object::name("SigRef"));
        reference.set("TransformMethod", Object::name("DocMDP"));
        reference.set("TransformParams", Object(std::move(params)));
        sig.set("Reference", Object(Array{Object(std::move(reference))}));
    }
    return sig;
}

// Turns the outcome of a document update into this library's error type, so that callers can pass
// it on unchanged.
Result<void> stored(std::expected<void, CosError> done) {
    if (!done) return std::unexpected(SignError(done.error()));
    return {};
}

// The rotation of the page with this reference.
int page_rotation(const Document& doc, std::uint32_t index, ObjRef page) {
    // The index is only a shortcut. It counts when the page found there has the wanted reference;
    // otherwise all pages are searched by reference, and a page that isn't found is taken as
    // unrotated.
    const auto pages = dovel_model::pages(doc);
    if (index < pages.size() && pages[index].reference == page) {
        return static_cast<int>(pages[index].rotation(doc));
    }
    for (const auto& p : pages) {
        if (p.reference == page) return static_cast<int>(p.rotation(doc));
    }
    return 0;
}

// The first "Signature{n}" no field is named.
std::string free_name(const listing::FieldWalk& walk) {
    // The loop needs no upper bound, because the set of taken names is finite. With Signature1 and
    // Signature3 taken, the result is Signature2.
    std::set<std::string> taken;
    for (const auto& f : walk.fields) taken.insert(f.name);
    for (std::uint64_t n = 1;; ++n) {
        std::string name = fmt::format("Signature{}", n);
        if (!taken.contains(name)) return name;
    }
}

// Adds the widget to the page's /Annots where that array already lives: in its own object when
// held by reference, else in the page dictionary. A missing array is created.
Result<void> append_annotation(Document& copy, ObjRef page, ObjRef widget) {
    const auto page_dict = copy.dict(Object(page));
    if (!page_dict) return std::unexpected(SignError(CosError::not_dictionary(page)));
    const Object* annots = page_dict->get("Annots");
    if (annots && annots->as_ref()) {
        const ObjRef at = *annots->as_ref();
        const auto target = copy.resolve(*annots);
        Array items;
        // A reference that doesn't lead to an array leaves the list empty, and the object it names
        // is then replaced by an array with just the new widget.
        if (target && target->as_array()) items = *target->as_array();
        items.push_back(Object(widget));
        // Only the array object is written, under its own number and generation. The page
        // dictionary keeps its reference and needs no change.
        copy.set(at.num, at.generation, Object(std::move(items)));
        return {};
    }
    Array items;
    if (annots && annots->as_array()) items = *annots->as_array();
    items.push_back(Object(widget));
    // The callback moves the list out, so it is good for one call only.
    return stored(copy.update_dict(page, [&](Dict& d) { d.set("Annots", Object(std::move(items))); }));
}

// Appends the widget to the form's /Fields. The form is an indirect object
// afterwards (the one the catalog names, or a new one in place of a direct
// or missing form), and a /Fields array held by reference stays there, so
// that another program's later signature finds the fields where it looks.
Result<void> add_to_form(Document& copy, ObjRef root, ObjRef widget) {
    const auto catalog = copy.dict(Object(root));
    if (!catalog) return std::unexpected(SignError(CosError::not_dictionary(root)));
    const Object* acro = catalog->get("AcroForm");
    std::optional<ObjRef> form_ref = acro ? acro->as_ref() : std::nullopt;
    Dict form;
    if (form_ref) {
        // When the reference doesn't lead to a dictionary, the form starts out empty and is still
        // stored under that same number below.
        if (auto d = copy.dict(*acro)) form = std::move(*d);
    } else if (acro && acro->as_dict()) {
        form = *acro->as_dict();
    }
    Array fields;
    std::optional<ObjRef> fields_ref;
    if (const Object* f = form.get("Fields")) {
        if (f->as_array()) {
            fields = *f->as_array();
        } else if (f->as_ref()) {
            // fields_ref is set only once the target has proved to be an array. Otherwise the list
            // is written directly into the form and replaces the bad reference.
            const auto target = copy.resolve(*f);
            if (target && target->as_array()) {
                fields = *target->as_array();
                fields_ref = f->as_ref();
            }
        }
    }
    fields.push_back(Object(widget));
    if (fields_ref) {
        copy.set(fields_ref->num, fields_ref->generation, Object(std::move(fields)));
    } else {
        form.set("Fields", Object(std::move(fields)));
    }
    // Any earlier /SigFlags value is overwritten, not merged.
    form.set("SigFlags", Object::integer(kSigFlags));
    if (form_ref) {
        copy.set(form_ref->num, form_ref->generation, Object(std::move(form)));
        return {};
    }
    // This point is reached only when the catalog held no reference to a form. The form gets its
    // own object first, because the catalog entry needs its number.
    const ObjRef made{copy.add(Object(std::move(form))), 0};
    return stored(copy.update_dict(root, [&](Dict& d) { d.set("AcroForm", Object(made)); }));
}

// Applies `change` to the catalog's direct /AcroForm and then to the form a
// reference names.
Result<void> change_forms(Document& copy, ObjRef root, const std::function<void(Dict&)>& change) {
    // One place is changed, depending on how the catalog holds the form. A document without a form
    // counts as success with nothing done, so callers needn't check for one.
    const auto catalog = copy.dict(Object(root));
    if (!catalog) return std::unexpected(SignError(CosError::not_dictionary(root)));
    const Object* acro = catalog->get("AcroForm");
    if (!acro) return {};
    if (acro->as_dict()) {
        // A direct form has no object number of its own, so it can be changed only as part of the
        // catalog that contains it.
        return stored(copy.update_dict(root, [&](Dict& d) {
            if (Object* form = d.get_mut("AcroForm"); form && form->as_dict_mut()) change(*form->as_dict_mut());
        }));
    }
    if (const auto ref = acro->as_ref()) return stored(copy.update_dict(*ref, change));
    return {};
}

// Where the appearance goes.
struct Placement {
    // The object that receives /AP: the new widget, the existing field's first widget, or the
    // field itself where that widget has no reference of its own.
    ObjRef widget;
    // All zeros stands for no visible area; the appearance is still made, but with empty content.
    SignRect rect{0, 0, 0, 0};
    int rotation = 0;
};

// Creates one object that is both field and widget, and links it from the page and from the form.
// An error can leave the document half changed, which does no harm only because sign_update works
// on its own copy and drops it.
Result<Placement> new_field(Document& copy, ObjRef root, ObjRef signature, const std::vector<ObjRef>& pages,
                            const SignOptions& options) {
    if (options.page >= pages.size()) {
        // Pages are counted from 0 in the options and from 1 in the message. The value is widened
        // before the addition, so the largest 32-bit index can't wrap round to page 0.
        return std::unexpected(refuse(fmt::format("page {} does not exist", std::uint64_t{options.page} + 1)));
    }
    const ObjRef page = pages[options.page];
    const std::string name = options.new_field_name ? *options.new_field_name
                                                    : free_name(listing::walk_sig_fields(copy));
    Dict widget;
    widget.set("Type", Object::name("Annot"));
    widget.set("Subtype", Object::name("Widget"));
    widget.set("FT", Object::name("Sig"));
    widget.set("T", Object(text_string(name)));
    // The name is read back through the listing code instead of being tested as given, so a name
    // that the field walk couldn't read is refused before anything is added.
    if (!listing::text(copy, widget, "T")) {
        return std::unexpected(refuse("a signature field needs a name that isn't blank"));
    }
    Placement placed;
    if (options.rect) placed.rect = *options.rect;
    // A new widget takes over its page's rotation, so that its text stands upright when the page
    // is shown turned. It is recorded in /MK below, where existing_field looks for it.
    placed.rotation = page_rotation(copy, options.page, page);
    widget.set("V", Object(signature));
    Array rect;
    for (double v : placed.rect) rect.push_back(Object::real(v));
    widget.set("Rect", Object(std::move(rect)));
    widget.set("P", Object(page));
    widget.set("F", Object::integer(kWidgetFlags));
    if (placed.rotation != 0) {
        Dict mk;
        mk.set("R", Object::integer(placed.rotation));
        widget.set("MK", Object(std::move(mk)));
    }
    // The widget must be stored first, since both the page and the form refer to it by number.
    placed.widget = ObjRef{copy.add(Object(std::move(widget))), 0};
    if (auto done = append_annotation(copy, page, placed.widget); !done) return std::unexpected(done.error());
    if (auto done = add_to_form(copy, root, placed.widget); !done) return std::unexpected(done.error());
    // The walk is repeated with the new field in place, because that field may be the one that
    // goes over a limit. A form that was already too large to read is refused here too.
    if (!listing::walk_sig_fields(copy).complete) {
        return std::unexpected(refuse(
            "this form has too many fields, or a field name too long, for Dovel to read them all, so it can't add a "
            "signature field"));
    }
    return placed;
}

// Puts the signature into a field that is already there. Its place and rotation come from its
// first widget, and its rectangle is never changed.
Result<Placement> existing_field(Document& copy, ObjRef root, ObjRef signature, const std::string& name) {
    const auto walk = listing::walk_sig_fields(copy);
    const auto found = std::find_if(walk.fields.begin(), walk.fields.end(),
                                    [&](const listing::Field& f) { return f.name == name; });
    if (found == walk.fields.end()) {
        return std::unexpected(refuse(fmt::format("there is no signature field {}", quoted(name))));
    }
    const listing::Field& field = *found;
    // Any signature value blocks the field here, without asking contents_signed whether it was
    // ever filled in. This test comes before the one for foreign values so that the message fits
    // the case.
    if (field.signature(copy)) {
        return std::unexpected(refuse(fmt::format("the field {} is already signed", quoted(field.name))));
    }
    if (field.has_foreign_value(copy)) {
        return std::unexpected(refuse(fmt::format("the value of the field {} is not a signature", quoted(field.name))));
    }
    // A field written directly inside another object has no number under which an update could be
    // stored.
    if (!field.reference) return std::unexpected(refuse("the field is not an indirect object"));
    if (auto done = stored(copy.update_dict(*field.reference, [&](Dict& d) { d.set("V", Object(signature)); }));
        !done) {
        return std::unexpected(done.error());
    }
    if (field.widgets.empty()) return std::unexpected(refuse("the field has no widget"));
    const listing::Widget& first = field.widgets.front();
    Placement placed;
    // A widget without a reference of its own falls back to the object of its field.
    placed.widget = first.reference ? *first.reference : *field.reference;
    // The two corners may come in any order: [300 200 100 250] becomes 100, 200, 300, 250. A
    // missing /Rect, or one without four numbers, leaves the zeros and so an invisible signature.
    if (const auto r = listing::nums(copy, *first.dict, "Rect"); r && r->size() == 4) {
        const auto& v = *r;
        placed.rect = {std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
    }
    // Here the rotation comes from the widget's /MK and not from the page, so the field's own
    // setting decides.
    placed.rotation = listing::mk_rotation(copy, *first.dict);
    // The field is already listed in the form, so only the flags need setting, unlike in
    // add_to_form.
    if (auto done = change_forms(copy, root, [](Dict& form) { form.set("SigFlags", Object::integer(kSigFlags)); });
        !done) {
        return std::unexpected(done.error());
    }
    return placed;
}

}  // namespace

// Looks through the form's fields first and falls back on a scan of every object. The scan is slow
// but finds signatures that no field leads to.
bool has_signatures(const Document& doc) {
    const auto walk = listing::walk_sig_fields(doc);
    for (const auto& field : walk.fields) {
        const auto sig = field.signature(doc);
        if (sig && contents_signed(doc, *sig)) return true;
    }
    // A form read whole names every signature a reader shows. Every object
    // is searched only where it does not tell: part of the form did not
    // read, its /SigFlags says signatures exist that none of its fields
    // holds, or the file is to be written whole (a signature missed here
    // would then be rewritten and broken).
    if (walk.complete && !flags_signatures(doc) && !dovel_cos::writer::needs_full_write(doc)) return false;
    auto reader = doc.object_reader();
    for (const std::uint32_t number : doc.object_numbers()) {
        // An object that can't be loaded is passed over, so one damaged object doesn't stop the
        // search.
        const auto loaded = reader.try_get(number, doc.generation(number));
        if (!loaded || !*loaded) continue;
        const Dict* dict = dict_of(**loaded);
        if (!dict) continue;
        // /Contents alone proves nothing, as annotations and pages have one too. The dictionary
        // must first look like a signature, by its /ByteRange or as a document time stamp.
        if ((dict->contains("ByteRange") || listing::is_doc_timestamp(*dict)) && contents_signed(doc, *dict)) {
            return true;
        }
    }
    return false;
}

// Signs without a time stamp: the null transport also tells reserved_size not to allow room for
// one.
Result<der::Bytes> sign(const Document& doc, const DigitalId& id, const SignOptions& options) {
    return sign_inner(doc, id, options, nullptr);
}

// Joins the pieces of the update into one file and hands out the bytes only after check_reads_back
// has accepted them.
Result<der::Bytes> sign_inner(const Document& doc, const DigitalId& id, const SignOptions& options,
                              const TimestampTransport* transport) {
    auto update = sign_update(doc, id, options, transport);
    if (!update) return std::unexpected(update.error());
    auto shared = std::make_shared<der::Bytes>(dovel_cos::writer::joined(std::move(update->file)));
    if (auto read = check_reads_back(doc, *update, shared); !read) return std::unexpected(read.error());
    // The check is given shared ownership of the bytes. They can be moved out only if nobody else
    // still holds them; otherwise the caller gets a copy.
    if (shared.use_count() == 1) return std::move(*shared);
    return *shared;
}

// Runs every check that needs only the document before anything is changed, then builds the
// objects in the order in which they refer to each other, and seals last.
Result<SignedUpdate> sign_update(const Document& doc, const DigitalId& id, const SignOptions& options,
                                 const TimestampTransport* transport) {
    if (doc.security_changed) return std::unexpected(refuse("save the document's new security settings before signing it"));
    if (auto allowed = check_permissions(doc, options); !allowed) return std::unexpected(allowed.error());
    const std::optional<std::uint8_t> certified = certification_level(doc);
    // Level 1 rules out any further signature. Levels 2 and 3 still allow an ordinary one, so for
    // them only a second certification is refused below.
    if (certified == 1) {
        return std::unexpected(refuse("this document is certified with no changes allowed, so it can't be signed"));
    }
    if (options.certify && certified) {
        return std::unexpected(refuse(
            "this document is already certified, and a document has only one certification; sign it without "
            "certify"));
    }
    // All changes go to this copy, so the caller's document stays as it was whether signing
    // succeeds or fails.
    Document copy = doc;
    // Taken before the new signature dictionary goes in, and kept, because the answer is needed
    // again after the field has been placed.
    const bool signed_before = has_signatures(copy);
    if (options.certify && signed_before) {
        return std::unexpected(refuse(
            "this document is already signed, and a certification must be its first signature; sign it without "
            "certify"));
    }
    // Where the writer must rewrite the whole file, earlier signatures would
    // no longer cover what they signed.
    if (signed_before && dovel_cos::writer::needs_full_write(copy)) {
        return std::unexpected(
            refuse("this document is signed, and signing it again would rewrite it and invalidate its signatures"));
    }
    const auto root = copy.root();
    if (!root) return std::unexpected(refuse("the document has no catalog"));
    const keys::DigestAlg alg = digest_alg(id);
    // The room has to be settled before the signature dictionary is built, and it is larger or
    // smaller depending on whether a time stamp will be fetched.
    const std::size_t n = reserved_size(id, transport != nullptr);
    // Stored first, because /Perms and the field's /V both point to it.
    const ObjRef signature{copy.add(Object(signature_dictionary(id, options, n))), 0};
    if (options.certify) {
        // The catalog must name the certifying signature under /Perms; the /Reference entry in the
        // signature alone doesn't make it the document's certification. Any /Perms already there
        // is replaced.
        auto done = stored(copy.update_dict(*root, [&](Dict& d) {
            Dict perms;
            perms.set("DocMDP", Object(signature));
            d.set("Perms", Object(std::move(perms)));
        }));
        if (!done) return std::unexpected(done.error());
    }
    const auto pages = listing::page_refs(copy);
    if (!pages) return std::unexpected(refuse(pages.error().message()));
    // Both ways store the field's link to the signature and return where to draw. The page list is
    // used only for a new field.
    auto placed = options.field ? existing_field(copy, *root, signature, *options.field)
                                : new_field(copy, *root, signature, *pages, options);
    if (!placed) return std::unexpected(placed.error());
    // NeedAppearances asks viewers to build field appearances anew, which could replace the one
    // drawn here or count as a change after signing. In a document that was signed before, the
    // entry is left alone.
    if (!signed_before) {
        auto done = change_forms(copy, *root, [](Dict& form) { form.remove("NeedAppearances"); });
        if (!done) return std::unexpected(done.error());
    }
    auto drawn = appearance(copy, placed->rect, placed->rotation, id.certificate.display_name(), id.certificate,
                            options);
    if (!drawn) return std::unexpected(drawn.error());
    const ObjRef form{copy.add(Object(std::move(*drawn))), 0};
    // Replaces the whole /AP, so rollover or pressed looks from an earlier appearance go too.
    // Where the widget and the field are one object, this update keeps the /V set before.
    auto done = stored(copy.update_dict(placed->widget, [&](Dict& d) {
        Dict ap;
        ap.set("N", Object(form));
        d.set("AP", Object(std::move(ap)));
    }));
    if (!done) return std::unexpected(done.error());
    // Everything the signature is to cover must be in the copy by now, as sealing works on its
    // final state.
    return seal(copy, id, options, n, alg, transport);
}

}  // namespace dovel_sign::pdf::signing
