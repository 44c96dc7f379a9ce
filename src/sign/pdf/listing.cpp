/*
 * Walks the interactive form's field tree and collects its signature fields, next to small readers
 * for text, numbers, widget visibility and rotation, and a sampling hash of byte sequences. The
 * walk uses an explicit stack: the top-level nodes are queued first, then each visit reads one
 * node, may append one field and pushes its kid fields. The name prefix and the inherited
 * signature type travel down in the stack entries, while the seen set, the widget map and the
 * counters span the whole walk. Trouble that may hide a signature clears the `complete` flag
 * instead of raising an error.
 */
#include "sign/pdf/listing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "annot/lookup.h"
#include "cos/utf8.h"
#include "sign/keys.h"

namespace dovel_sign::pdf::listing {

namespace {

using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;
using dovel_cos::object::Object;

using dovel_annot::lookup::dict_of;

// Gives null when the key is absent, so callers test the pointer first. They also hold it in a
// local for as long as they use the dictionary that dict_of finds in it.
SharedObject resolved(const Document& doc, const Dict& dict, KeyView key) {
    const Object* v = dict.get(key);
    return v ? doc.resolve(*v) : nullptr;
}

// The identity of a node or widget: its reference, or the reference of the
// indirect array holding it and its index there.
struct Identity {
    ObjRef ref;
    std::uint32_t index = 0;  // index + 1; 0 for the object itself
    friend bool operator==(const Identity&, const Identity&) = default;
};
struct IdentityHash {
    std::size_t operator()(const Identity& i) const noexcept {
        std::uint64_t h = (std::uint64_t{i.ref.num} << 16 | i.ref.generation) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h ^ (std::uint64_t{i.index} * 0xC2B2AE3D27D4EB4FULL));
    }
};

// A node waiting for its visit. `parent` is the full name above it and `sig` the type it inherits;
// neither can be read from the node itself.
struct Entry {
    Object node;
    std::string parent;
    bool sig = false;
};

// Is the code point white space (Unicode White_Space)?
bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trims characters matching `drop` from both ends of UTF-8 text.
template <class Pred>
std::string_view trim(std::string_view s, Pred drop) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    std::size_t first = s.size(), last = 0, at = 0;
    while (at < in.size()) {
        auto st = dovel_cos::utf8::step(in.subspan(at));
        if (!drop(st.c)) {
            first = std::min(first, at);
            last = at + st.used;
        }
        at += st.used;
    }
    return first >= last ? std::string_view() : s.substr(first, last - first);
}

// Serves a single walk: run() moves the result out and the seen set and counters are never reset.
class Walker {
public:
    explicit Walker(const Document& doc) : doc_(doc) {}

    // A missing catalog, form or /Fields gives an empty but complete result, since there is
    // nothing to miss. A form that is present with the wrong kind of value gives an incomplete
    // one.
    FieldWalk run() {
        const Object* root = doc_.trailer.get("Root");
        if (!root || !root->as_ref()) return std::move(out_);
        SharedObject catalog = doc_.resolve(*root);
        const Dict* cat = dict_of(catalog.get());
        if (!cat) return std::move(out_);
        const Object* form_entry = cat->get("AcroForm");
        if (!form_entry) return std::move(out_);
        SharedObject form = doc_.resolve(*form_entry);
        if (!form || form->is_null()) return std::move(out_);
        const Dict* acroform = dict_of(form.get());
        if (!acroform) return incomplete();
        const Object* fields_entry = acroform->get("Fields");
        if (!fields_entry) return std::move(out_);
        SharedObject fields = doc_.resolve(*fields_entry);
        if (!fields || fields->is_null()) return std::move(out_);
        if (!fields->as_array()) return incomplete();
        const auto array_ref = fields_entry->as_ref();
        const Array& arr = *fields->as_array();
        for (std::size_t i = 0; i < arr.size(); ++i) {
            if (!examine()) break;
            queue(arr[i], array_ref, i, std::string(), false);
        }
        // The stack is popped from the back, so the top-level nodes are reversed once to be
        // visited in /Fields order.
        std::reverse(stack_.begin(), stack_.end());
        while (!stack_.empty() && !stopped_) {
            Entry e = std::move(stack_.back());
            stack_.pop_back();
            visit(e);
        }
        return std::move(out_);
    }

private:
    FieldWalk incomplete() {
        out_.complete = false;
        return std::move(out_);
    }

    // Counts one array element examined; false once the allowance is spent.
    bool examine() {
        if (examined_ >= kMaxElementsExamined) {
            out_.complete = false;
            return false;
        }
        ++examined_;
        return true;
    }

    // The identity of an array element: its own reference, or the indirect
    // array's reference and the index; none for a direct element of a
    // direct array.
    static std::optional<Identity> identity_of(const Object& element, std::optional<ObjRef> array,
                                               std::size_t index) {
        if (auto r = element.as_ref()) return Identity{*r, 0};
        // Adding 1 keeps 0 for the object itself: element 0 of indirect array 12 becomes (12, 1),
        // while object 12 is (12, 0). The cap stops the addition from wrapping round to 0.
        if (array) return Identity{*array, static_cast<std::uint32_t>(std::min<std::size_t>(index, 0xFFFFFFFEu)) + 1};
        return std::nullopt;
    }

    // Pushes a node; a direct dictionary of an indirect array is checked
    // against the seen set here, a reference when it is popped.
    void queue(const Object& element, std::optional<ObjRef> array, std::size_t index,
               std::string parent, bool sig) {
        // The stack entry doesn't keep the array and index, so this is the last point where such
        // an element can be recognised as a repeat.
        if (!element.as_ref() && array) {
            if (!seen_.insert(*identity_of(element, array, index)).second) return;
        }
        // Counts the nodes ever pushed, not those now on the stack, so it bounds the work of the
        // whole walk.
        if (queued_ >= kMaxNodesQueued) {
            out_.complete = false;
            return;
        }
        ++queued_;
        stack_.push_back(Entry{element, std::move(parent), sig});
    }

    // Order matters here: the name and type are settled first, then the kids are sorted into
    // widgets and fields, and the node's dictionary is moved into the result last.
    void visit(Entry& e) {
        if (auto r = e.node.as_ref()) {
            // Also what ends a cycle: a /Kids entry that refers back to an ancestor finds its
            // reference already seen.
            if (!seen_.insert(Identity{*r, 0}).second) return;
        }
        SharedObject resolved_node = doc_.resolve(e.node);
        const Dict* found = dict_of(resolved_node.get());
        if (!found) return;
        Dict node = *found;
        bool sig = e.sig;
        // The node's own /FT replaces the inherited type, in both directions: a text field below a
        // signature node is not a signature, and neither are its kids unless they say so.
        if (auto ft = node.name("FT")) sig = *ft == "Sig";
        // Only a signature node, or one with kids that could be signatures, makes the walk
        // incomplete when it is skipped. Leaving out a plain childless field loses nothing.
        const bool penalised = sig || node.contains("Kids");
        auto skip = [&] {
            if (penalised) out_.complete = false;
        };
        // Measures the raw bytes before text() decodes them, so an oversized name is turned away
        // without the cost of decoding.
        if (SharedObject t = resolved(doc_, node, "T")) {
            std::size_t len = 0;
            if (auto* s = t->as_string()) len = s->bytes.size();
            if (auto n = t->as_name()) len = n->size();
            if (len > kMaxPartialNameBytes) return skip();
        }
        std::optional<std::string> partial = text(doc_, node, "T");
        // A node without a partial name passes its parent's name on. Below "form", a /T of "sig1"
        // gives "form.sig1", and a node without /T stays "form".
        std::string full = !partial ? e.parent : e.parent.empty() ? *partial : e.parent + "." + *partial;
        if (full.size() > kMaxFullNameBytes) return skip();

        std::optional<Field> field;
        if (sig && partial) {
            field.emplace();
            field->name = full;
            // Field and widget may be one merged dictionary; the field then comes first in its own
            // widget list.
            if (node.name("Subtype") == "Widget") {
                auto self = std::make_shared<const Dict>(node);
                std::optional<ObjRef> ref = e.node.as_ref();
                if (ref) self = known_widget(Identity{*ref, 0}, self);
                field->widgets.push_back(Widget{ref, std::move(self)});
            }
        } else if (sig && holds_signature(node)) {
            out_.complete = false;
        }

        // Points into the local `node` for add_widget to compare with. It must be set before the
        // kids are read, and it can't be used once `node` is moved below.
        pending_v_ = node.get("V");
        std::vector<Entry> kids;
        const Object* kids_entry = node.get("Kids");
        SharedObject kids_value = kids_entry ? doc_.resolve(*kids_entry) : nullptr;
        if (kids_value && kids_value->as_array()) {
            const auto kids_ref = kids_entry->as_ref();
            const Array& arr = *kids_value->as_array();
            for (std::size_t i = 0; i < arr.size(); ++i) {
                if (!examine()) break;
                const Object& element = arr[i];
                SharedObject kid_value;
                const Dict* kid = nullptr;
                if (element.as_ref()) {
                    kid_value = doc_.resolve(element);
                    kid = dict_of(kid_value.get());
                } else {
                    kid = dict_of(&element);
                }
                if (!kid) continue;
                // A kid with /T or /Kids is a field node of its own; one with neither is taken as
                // a widget of this node.
                if (kid->contains("T") || kid->contains("Kids")) {
                    kids.push_back(Entry{element, full, sig});
                    // Kept in step with `kids`, one slot each. A reference gets none because its
                    // visit checks it, and a direct element of a direct array has no identity to
                    // check.
                    kid_ids_.push_back(!element.as_ref() && kids_ref
                                           ? identity_of(element, kids_ref, i)
                                           : std::nullopt);
                    continue;
                }
                // Without a field to attach it to, a widget is dropped; that matters only if it is
                // typed as a signature or holds one.
                if (field) {
                    add_widget(*field, element, *kid, identity_of(element, kids_ref, i));
                } else if (kid->name("FT") == "Sig" || holds_signature(*kid)) {
                    out_.complete = false;
                }
            }
        }
        // Kid fields go on the stack in reverse so that they are visited in order.
        for (std::size_t k = kids.size(); k-- > 0;) push_kid(std::move(kids[k]), kid_ids_[k]);
        kid_ids_.clear();

        if (field) {
            // The field that would pass the total isn't listed and the whole walk ends, whereas an
            // overlong single name skips just its own branch.
            if (name_bytes_ + field->name.size() > kMaxNameBytes) {
                out_.complete = false;
                stopped_ = true;
                return;
            }
            name_bytes_ += field->name.size();
            // Comes after the last use of `pending_v_` and `kids_entry`, which both point into
            // `node`.
            field->dict = std::move(node);
            field->reference = e.node.as_ref();
            out_.fields.push_back(std::move(*field));
        }
    }

    void push_kid(Entry kid, std::optional<Identity> id) {
        if (id && !seen_.insert(*id).second) return;
        if (queued_ >= kMaxNodesQueued) {
            out_.complete = false;
            return;
        }
        ++queued_;
        stack_.push_back(std::move(kid));
    }

    bool holds_signature(const Dict& d) const {
        SharedObject v = resolved(doc_, d, "V");
        return dict_of(v.get()) != nullptr;
    }

    // The first dictionary stored for an identity wins; `fresh` is used only if there was none.
    std::shared_ptr<const Dict> known_widget(const Identity& id, std::shared_ptr<const Dict> fresh) {
        auto [it, inserted] = widgets_.try_emplace(id, std::move(fresh));
        return it->second;
    }

    // A widget reached again through the same identity reuses the stored dictionary, so fields
    // share one copy. Without an identity a new copy is made each time.
    void add_widget(Field& field, const Object& element, const Dict& widget,
                    std::optional<Identity> id) {
        std::shared_ptr<const Dict> shared;
        if (id) {
            auto it = widgets_.find(*id);
            if (it != widgets_.end()) shared = it->second;
        }
        if (!shared) {
            shared = std::make_shared<const Dict>(widget);
            if (id) widgets_.emplace(*id, shared);
        }
        if (holds_signature(widget)) {
            // The field's own /V (of the node being listed) must be the same value.
            const Object* own = widget.get("V");
            // Compares the two entries as written, not what they resolve to, so references to two
            // different objects count as different values.
            if (!pending_v_ || !(*pending_v_ == *own)) out_.complete = false;
        }
        field.widgets.push_back(Widget{element.as_ref(), std::move(shared)});
    }

    const Document& doc_;
    FieldWalk out_;
    std::vector<Entry> stack_;
    std::vector<std::optional<Identity>> kid_ids_;
    std::unordered_set<Identity, IdentityHash> seen_;
    std::unordered_map<Identity, std::shared_ptr<const Dict>, IdentityHash> widgets_;
    const Object* pending_v_ = nullptr;
    std::size_t examined_ = 0;
    std::size_t queued_ = 0;
    std::size_t name_bytes_ = 0;
    bool stopped_ = false;
};

}  // namespace

std::optional<Dict> Field::signature(const Document& doc) const {
    SharedObject v = resolved(doc, dict, "V");
    if (const Dict* d = dict_of(v.get())) return *d;
    return std::nullopt;
}

// An absent or null /V means unsigned and a dictionary or stream may be a signature, so none of
// these is foreign.
bool Field::has_foreign_value(const Document& doc) const {
    SharedObject v = resolved(doc, dict, "V");
    if (!v) return false;
    switch (v->kind()) {
        case Object::Kind::Null:
        case Object::Kind::Dictionary:
        case Object::Kind::Stream:
            return false;
        default:
            return true;
    }
}

FieldWalk walk_sig_fields(const Document& doc) {
    return Walker(doc).run();
}

// The two trims run once each, in this order. For a NUL, a space and "A" the result is "A"; for a
// space, a NUL and "A" the NUL remains, because the space shielded it from the first trim.
std::optional<std::string> text(const Document& doc, const Dict& dict, KeyView key) {
    SharedObject v = resolved(doc, dict, key);
    if (!v) return std::nullopt;
    std::string decoded;
    if (auto* s = v->as_string()) {
        decoded = s->to_text();
    } else if (auto n = v->as_name()) {
        decoded = dovel_cos::utf8::lossy(*n);
    } else {
        return std::nullopt;
    }
    std::string_view t = trim(decoded, [](char32_t c) { return c == 0; });
    t = trim(t, white);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Left-out elements close up: [1 /X 2] gives {1, 2}, so positions in the result may differ from
// those in the array. An array without numbers gives an empty vector, not none.
std::optional<std::vector<double>> nums(const Document& doc, const Dict& dict, KeyView key) {
    SharedObject v = resolved(doc, dict, key);
    if (!v || !v->as_array()) return std::nullopt;
    std::vector<double> out;
    for (const Object& element : *v->as_array()) {
        SharedObject e = doc.resolve(element);
        if (!e) continue;
        if (e->kind() == Object::Kind::Integer) out.push_back(static_cast<double>(*e->as_int()));
        else if (e->kind() == Object::Kind::Real) out.push_back(*e->as_f64());
    }
    return out;
}

namespace {

// An integer, or a finite whole real (saturated to 64 bits).
std::optional<std::int64_t> whole(const Object& o) {
    if (o.kind() == Object::Kind::Integer) return o.as_int();
    if (o.kind() != Object::Kind::Real) return std::nullopt;
    const double r = *o.as_f64();
    if (!std::isfinite(r) || std::trunc(r) != r) return std::nullopt;
    // The literal rounds to 2^63 as a double, the first value too large for the type. Both limits
    // are tested before the cast, which is undefined outside the range.
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

// A missing /F, or one that isn't a whole number, hides nothing, but a /Rect without exactly four
// finite numbers does.
bool widget_shown(const Document& doc, const Dict& widget) {
    if (SharedObject f = resolved(doc, widget, "F")) {
        // 0x22 joins the Hidden (0x02) and NoView (0x20) annotation flags; either one is enough.
        if (auto bits = whole(*f); bits && (*bits & 0x22) != 0) return false;
    }
    auto rect = nums(doc, widget, "Rect");
    if (!rect || rect->size() != 4) return false;
    for (double x : *rect) {
        if (!std::isfinite(x)) return false;
    }
    const auto& r = *rect;
    // Absolute differences accept the corners in either order. A side of exactly 0.5 is still too
    // small.
    return std::fabs(r[0] - r[2]) > 0.5 && std::fabs(r[1] - r[3]) > 0.5;
}

// Full turns and negative angles are folded into one turn: 450 gives 90, and -90 leaves a
// remainder of -90, which becomes 270. An angle such as 45 gives 0.
int mk_rotation(const Document& doc, const Dict& widget) {
    SharedObject mk = resolved(doc, widget, "MK");
    const Dict* mkd = dict_of(mk.get());
    if (!mkd) return 0;
    SharedObject r = resolved(doc, *mkd, "R");
    if (!r) return 0;
    std::optional<std::int64_t> degrees = whole(*r);
    // Only a fractional or non-finite real gets here. 89.6 rounds to 90, and the bound keeps the
    // cast within range.
    if (!degrees && r->kind() == Object::Kind::Real) {
        const double x = *r->as_f64();
        if (std::isfinite(x) && std::fabs(x) <= 1000000.0) degrees = static_cast<std::int64_t>(std::round(x));
    }
    if (!degrees) return 0;
    std::int64_t m = *degrees % 360;
    if (m < 0) m += 360;
    return m == 90 || m == 180 || m == 270 ? static_cast<int>(m) : 0;
}

// Both entries are required; a missing /Type matches neither name.
bool is_doc_timestamp(const Dict& dict) {
    auto type = dict.name("Type");
    return dict.name("SubFilter") == "ETSI.RFC3161" && (type == "Sig" || type == "DocTimeStamp");
}

std::array<std::uint8_t, 32> fingerprint(std::span<const std::uint8_t> bytes, const Bytes& file) {
    const std::size_t n = bytes.size();
    // The last possible sample start. With up to 1,024 bytes it is 0, so each sample then covers
    // the whole input.
    const std::size_t s = n >= kFingerprintSampleBytes ? n - kFingerprintSampleBytes : 0;
    std::vector<keys::View> parts;
    parts.reserve(kFingerprintSamples + 1);
    for (std::size_t i = 0; i < kFingerprintSamples; ++i) {
        // Spreads the starts from 0 to `s` inclusive, so the last sample ends exactly at the end
        // of the input. For 127,024 bytes `s` is 126,000 and the starts are 2,000 apart. The
        // 128-bit product can't overflow before the division.
        const std::size_t at = static_cast<std::size_t>(
            static_cast<unsigned __int128>(i) * s / (kFingerprintSamples - 1));
        parts.push_back(bytes.subspan(at, std::min(kFingerprintSampleBytes, n - at)));
    }
    std::array<std::uint8_t, 8> length{};
    // Puts the lowest byte last: a length of 1,024 ends in the bytes 4 and 0. Hashing it separates
    // inputs whose samples agree but whose lengths differ.
    for (int k = 0; k < 8; ++k) length[7 - k] = static_cast<std::uint8_t>(std::uint64_t{n} >> (8 * k));
    parts.push_back(length);
    std::array<std::uint8_t, 32> out{};
    // Samples far apart each bring in pages of their own: the file's are let
    // go after each.
    auto digest = keys::DigestAlg(keys::DigestAlg::Sha256).digest(parts, [&](keys::View) {
        if (file) file.drop_resident(*file);
    });
    if (digest.size() == out.size()) std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

}  // namespace dovel_sign::pdf::listing
