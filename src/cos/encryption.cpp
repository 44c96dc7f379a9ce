// The object encryption transform of the security module (security.h).
#include <algorithm>

#include "cos/document/document.h"
#include "cos/security.h"
#include "crypt/handler.h"

namespace dovel_cos::security {

using document::Document;
using document::objects::Held;
using dovel_crypt::Method;
using object::Array;
using object::Dict;
using object::Object;
using object::PdfString;
using object::Stream;

namespace {

// The null has static storage, so a Held that borrows it stays valid after the function that made
// it returns.
const Object& null_object() {
    static const Object null;
    return null;
}

// The value, followed when it is a reference.
Held follow_ref(const Document& doc, const Object& value) {
    // A direct value is borrowed without calling following(), so it uses up none of the follows
    // the open scope allows.
    if (!value.as_ref()) return Held::borrowed(value);
    return following(doc, value);
}

// The value of `key`, followed when it is a reference; null when absent.
Held looked_up(const Document& doc, const Dict& dict, object::KeyView key) {
    const Object* v = dict.get(key);
    return v ? follow_ref(doc, *v) : Held::borrowed(null_object());
}

// A stream counts as its dictionary here, so decode parameters that turn out to be a stream are
// still read.
const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const Stream* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// Below version 4 the method is RC4 whatever the handler's table says; from 4 on, the table's
// string method is used.
Object transformed_string(const PdfString& s, const Context& ctx) {
    const dovel_crypt::SecurityHandler& h = *ctx.handler;
    Method m = h.dict().v < 4 ? Method::Rc4 : h.methods().strings();
    std::vector<std::uint8_t> out = h.apply(m, ctx.num, ctx.gen, s.bytes, !ctx.decrypt);
    // Encrypted bytes can take any value, so they are marked to be written as hex; a decrypted
    // string keeps the form it had.
    return Object(PdfString(std::move(out), s.hex || !ctx.decrypt));
}

// Only values are transformed, and keys are copied as they are. A reference comes back from walk()
// unchanged, because the object it points to is transformed separately under its own number and
// generation.
Dict walked_dict(const Dict& dict, const Context& ctx) {
    Dict out;
    out.reserve(dict.size());
    for (const auto& [k, v] : dict) out.set(k, walk(v, ctx));
    return out;
}

// Settles the cases that leave the data alone first, then finds the stream's own crypt filter,
// then transforms the dictionary's strings and the data under the same object number and
// generation.
Object transform_stream(const Document& doc, const Stream& stream, const Context& ctx,
                        Direction direction) {
    Held type = looked_up(doc, stream.dict, "Type");
    const dovel_crypt::SecurityHandler& h = *ctx.handler;
    // A cross-reference stream is never encrypted, its dictionary's strings
    // (the file identifier) included.
    if (ctx.decrypt && type->is_name("XRef")) return Object(stream);
    // With metadata encryption off only the data stays as it is; strings in the dictionary still
    // go through walk().
    if (type->is_name("Metadata") && !h.dict().encrypt_metadata) {
        return Object(Stream{walked_dict(stream.dict, ctx), stream.data});
    }
    std::optional<std::string> own = named_crypt_filter(doc, stream.dict);
    const Dict* source = &stream.dict;
    Dict dropped;
    // A new encryption can only use filters that its handler lists. If the stream names another
    // one (the identity name counts as unknown too unless it is listed), the Crypt entry is taken
    // out and `own` is cleared, so that the written dictionary and the method chosen below agree.
    if (direction == Direction::EncryptNew && own) {
        const auto& filters = h.dict().crypt_filters;
        bool known = std::any_of(filters.begin(), filters.end(),
                                 [&](const auto& f) { return f.first == *own; });
        if (!known) {
            dropped = drop_crypt_filter(doc, stream);
            // `dropped` is declared outside this block because `source` points at it until the
            // dictionary has been walked.
            source = &dropped;
            own.reset();
        }
    }
    Dict dict = walked_dict(*source, ctx);
    Method m = stream_method(h, own, type->is_name("EmbeddedFile"));
    std::vector<std::uint8_t> out = h.apply(m, ctx.num, ctx.gen, stream.data.view(), !ctx.decrypt);
    return Object(Stream{std::move(dict), bytes::Bytes(std::move(out))});
}

}  // namespace

// The scope is asked before the value is looked at, so each call counts as one follow. A refused
// follow yields null, which callers can't tell from a missing value except through
// FollowScope::refused().
Held following(const Document& doc, const Object& value) {
    if (!FollowScope::take_follow()) return Held::borrowed(null_object());
    if (!value.as_ref()) return Held::borrowed(value);
    return Held::owned(doc.resolve(value));
}

// The order of the tests is the precedence: the version first, then the stream's own filter, then
// the embedded file method, then the default. An embedded file that names its own filter at
// version 4 therefore gets that filter's method.
Method stream_method(const dovel_crypt::SecurityHandler& handler,
                     const std::optional<std::string>& own_filter, bool embedded_file) {
    if (handler.dict().v < 4) return Method::Rc4;
    if (own_filter) return handler.methods().get(*own_filter);
    if (embedded_file) return handler.methods().embedded_files();
    return handler.methods().streams();
}

// Rebuilds strings, arrays and dictionaries recursively. It has no document at hand, so it can't
// follow references and leaves them in place.
Object walk(const Object& object, const Context& ctx) {
    switch (object.kind()) {
        case Object::Kind::String: return transformed_string(*object.as_string(), ctx);
        case Object::Kind::Array: {
            Array out;
            out.reserve(object.as_array()->size());
            for (const Object& e : *object.as_array()) out.push_back(walk(e, ctx));
            return Object(std::move(out));
        }
        case Object::Kind::Dictionary: {
            const Dict& d = *object.as_dict();
            // With no document, a nested dictionary is judged by its direct values alone: a Type
            // given as a reference is neither null nor a matching name, so the answer is no.
            if (is_signature_dict(nullptr, d)) return Object(signature_dict(d, ctx));
            return Object(walked_dict(d, ctx));
        }
        // Streams also end up here unchanged; their data is handled only by transform(), at the
        // top level.
        default: return object;
    }
}

// Needs a Contents string stored directly, then lets Type decide, and falls back to ByteRange only
// when Type is absent or null. For example, Contents with a ByteRange array and no Type is a
// signature, while the same dictionary with Type /Annot is not.
bool is_signature_dict(const Document* doc, const Dict& dict) {
    const Object* contents = dict.get("Contents");
    if (!contents || !contents->as_string()) return false;
    auto value = [&](const char* key) -> Held {
        const Object* v = dict.get(key);
        if (!v) return Held::borrowed(null_object());
        return doc ? follow_ref(*doc, *v) : Held::borrowed(*v);
    };
    // Annotations also carry a Contents string, and their Subtype tells them apart. A Subtype that
    // resolves to null counts as absent.
    if (dict.contains("Subtype") && !value("Subtype")->is_null()) return false;
    if (dict.contains("Type")) {
        Held type = value("Type");
        if (!type->is_null()) return type->is_name("Sig") || type->is_name("DocTimeStamp");
    }
    return dict.contains("ByteRange") && value("ByteRange")->as_array() != nullptr;
}

// A signature's Contents is stored unencrypted in a PDF, so that one string is copied as it is in
// both directions; all other entries are transformed as usual.
Dict signature_dict(const Dict& dict, const Context& ctx) {
    Dict out;
    out.reserve(dict.size());
    for (const auto& [k, v] : dict) {
        bool kept = k == "Contents" && v.as_string();
        out.set(k, kept ? v : walk(v, ctx));
    }
    return out;
}

// Returns nothing when the stream has no Crypt filter, and the identity name when it has one
// without a usable Name. For Filter [/FlateDecode /Crypt] and DecodeParms [null <</Name /StdCF>>],
// `at` becomes 1 and the result is "StdCF".
std::optional<std::string> named_crypt_filter(const Document& doc, const Dict& dict) {
    // The count at entry is compared at the end, to learn whether any lookup in between was
    // refused and gave null in place of the real value.
    const std::uint32_t refused = FollowScope::refused();
    auto cut_short = [&] { return FollowScope::refused() != refused; };
    Held filter = looked_up(doc, dict, "Filter");
    std::optional<std::size_t> at;
    if (filter->is_name("Crypt")) {
        at = 0;
    } else if (const Array* a = filter->as_array(); a && a->size() < kMaxCryptSearch) {
        for (std::size_t i = 0; i < a->size() && !at; ++i) {
            if (follow_ref(doc, (*a)[i])->is_name("Crypt")) at = i;
        }
    }
    if (!at) return std::nullopt;
    Held parms_value = looked_up(doc, dict, "DecodeParms");
    std::optional<Held> parms;
    // Parameters pair with filters by index. The chosen entry may borrow from inside
    // `parms_value`, which therefore has to live as long as `parms`.
    if (const Array* a = parms_value->as_array(); a && *at < a->size()) {
        parms = follow_ref(doc, (*a)[*at]);
    } else if (dict_of(*parms_value) && *at == 0) {
        parms = std::move(parms_value);
    }
    if (parms) {
        if (const Dict* p = dict_of(**parms)) {
            if (const Object* name = p->get("Name")) {
                Held n = follow_ref(doc, *name);
                if (auto s = n->as_name()) return std::string(*s);
            }
        }
    }
    // After a refused follow the Name may exist but be unread, so the identity default, which
    // would leave the data unencrypted, must not be assumed.
    if (cut_short()) return std::nullopt;
    return std::string(dovel_crypt::kIdentityName);
}

// Removes the Crypt entries from Filter together with the DecodeParms entries at the same
// positions. `filters` and `marked` grow in step, one slot per stored entry, so an index means the
// same filter in both and in the parameters.
Dict drop_crypt_filter(const Document& doc, const Stream& stream) {
    Array filters;
    std::vector<bool> marked;
    auto add_entry = [&](const Object& v) {
        // The followed value decides whether the entry is a Crypt filter, but a reference to any
        // other filter is kept as a reference.
        bool crypt = follow_ref(doc, v)->is_name("Crypt");
        marked.push_back(crypt);
        if (crypt) filters.push_back(Object::name("Crypt"));
        else if (auto n = v.as_name(); n && n->size() <= kMaxFilterName) filters.push_back(v);
        else if (v.as_ref()) filters.push_back(v);
        else filters.push_back(Object());
    };
    if (const Object* f = stream.dict.get("Filter")) {
        if (const Array* a = f->as_array()) {
            for (const Object& e : *a) add_entry(e);
        } else {
            add_entry(*f);
        }
    }
    Stream view{stream.dict, stream.data};
    view.dict.set("Filter", Object(filters));
    Stream direct = doc.with_direct_parms(view);
    const Object* resolved = direct.dict.get("DecodeParms");

    std::optional<Object> parms;
    if (const Array* a = resolved ? resolved->as_array() : nullptr) {
        Array kept;
        // The two arrays may differ in length, and parameters beyond the last filter are dropped.
        // With filters [Crypt, FlateDecode] and parameters [A, B], `kept` becomes [B].
        for (std::size_t i = 0; i < std::min(a->size(), filters.size()); ++i) {
            if (!marked[i]) kept.push_back((*a)[i]);
        }
        parms = Object(std::move(kept));
    } else if (resolved && resolved->as_dict() && !marked.empty() && marked[0]) {
        // A single dictionary belongs to the first filter, so it goes when that filter is the
        // Crypt entry.
        parms.reset();
    } else if (const Object* stored = stream.dict.get("DecodeParms")) {
        parms = *stored;
    }

    Dict out = stream.dict;
    if (parms) out.set("DecodeParms", *parms);
    else out.remove("DecodeParms");
    Array unmarked;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        if (!marked[i]) unmarked.push_back(filters[i]);
    }
    if (!unmarked.empty()) {
        out.set("Filter", Object(std::move(unmarked)));
    } else {
        out.remove("Filter");
        const Object* p = out.get("DecodeParms");
        // With no filter left, an empty parameter array has nothing to describe and goes too.
        if (p && p->as_array() && p->as_array()->empty()) out.remove("DecodeParms");
    }
    return out;
}

// Entry point for one indirect object; `num` and `gen` must be its own, because they are passed to
// the handler with every string and stream.
Object transform(const Document& doc, const dovel_crypt::SecurityHandler& handler,
                 const Object& object, std::uint32_t num, std::uint16_t gen, Direction direction) {
    // The scope must stay open for the whole call, since each reference followed below draws on
    // it.
    auto scope = FollowScope::enter();
    Context ctx{direction == Direction::Decrypt, &handler, num, gen};
    if (const Dict* d = object.as_dict()) {
        // The top-level dictionary is checked with the document, so its Type, Subtype and
        // ByteRange may be references.
        if (is_signature_dict(&doc, *d)) return Object(signature_dict(*d, ctx));
        return walk(object, ctx);
    }
    if (const Stream* s = object.as_stream()) return transform_stream(doc, *s, ctx, direction);
    return walk(object, ctx);
}

}  // namespace dovel_cos::security
