/*
 * Measures how images are placed on pages, then recodes them and their masks within decoding
 * budgets. A walk through page contents and nested Forms fills one shared inventory: the lowest
 * resolution per image, the colour-bound object numbers and the dictionary entries that led to
 * each object. Sample helpers turn image streams into raw bytes and raw bytes into JPEG by way of
 * libjpeg. `run` ties it together: walk, settle the colour-bound set, work through the drawn
 * images in batches, then through their masks. The colour-bound set has to be finished before the
 * first decision reads it.
 */
#include "optimize/images.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

#include "content/matrix.h"
#include "content/ops.h"
#include "optimize/dicts.h"
#include "optimize/pool.h"

namespace dovel_optimize::images {
namespace {

using dovel_content::Matrix;
using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;

// Stands for "no usable measurement": it loses against a real value in `record`, and `finish`
// writes it over the results when the walk was cut short.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A Form placement already walked: the Form, the bit patterns of its
// combined matrix's linear terms and the colour flag.
struct Placement {
    // Translation is left out because `record` measures with a, b, c and d alone, so a Form shown
    // at two spots in the same size is one placement. Bit patterns keep the comparison exact and
    // let a NaN match itself; 0.0 and -0.0 differ, which merely costs another walk.
    ObjRef form;
    std::uint64_t a, b, c, d;
    // Part of the key because a Form first walked without the flag must be walked again when it
    // turns up with it: that second pass puts its images into `colour_bound`.
    bool colour;
    friend bool operator==(const Placement&, const Placement&) = default;
};

struct PlacementHash {
    std::size_t operator()(const Placement& p) const noexcept {
        std::size_t h = std::hash<ObjRef>{}(p.form);
        for (std::uint64_t v : {p.a, p.b, p.c, p.d}) h = h * 1000003u ^ std::hash<std::uint64_t>{}(v);
        return h * 2 + (p.colour ? 1 : 0);
    }
};

// The object a value leads to, loaded by exact reference; Null otherwise.
SharedObject load(const Document& doc, ObjRef r) {
    // A failed lookup becomes an empty Object, not a null pointer, so callers can dereference at
    // once and simply find neither a dictionary nor a stream.
    auto got = doc.try_get_reference(r.num, r.generation);
    if (!got) return std::make_shared<const Object>();
    return *got;
}

bool colour_remapped(const Document& doc, const Dict& resources) {
    const Object* cs = resources.get("ColorSpace");
    if (cs == nullptr) return false;
    // May own the object that `follow` returns, so it has to live as long as `d` is used.
    SharedObject hold;
    const Dict* d = dict_of(follow(doc, *cs, hold));
    // In PDF these entries replace DeviceGray and DeviceRGB for whatever is drawn with the
    // dictionary, so moving an image from one device space to the other could change how it looks.
    return d != nullptr && (d->contains("DefaultGray") || d->contains("DefaultRGB"));
}

// One walker serves the whole page list: the node set, `visited_`, `seen_`, the re-entry count and
// `complete_` carry over from page to page, while `budget_` starts afresh for each page with
// contents. Call `page` for each page and `finish` once at the end, since it moves the inventory
// out.
class Walk {
public:
    Walk(const Document& doc, DecodedContents* keep) : document_(doc), keep_(keep) {}

    void page(ObjRef ref);
    Inventory finish();

private:
    void climb(ObjRef page);
    std::optional<std::vector<std::uint8_t>> page_bytes(const Object& contents);
    void content(std::span<const std::uint8_t> bytes, const Dict& resources, ObjRef holder, const Matrix& m,
                 bool inherited);
    void form(ObjRef ref, const Stream& form, const Dict& resources, ObjRef holder, const Matrix& m, bool colour);
    void record(ObjRef ref, const Dict& image, const Matrix& m);
    void note(std::uint32_t child, std::uint32_t holder, Entry entry) {
        out_.read.entries.insert(Holding{child, holder, std::move(entry)});
    }

    const Document& document_;
    // Null when the caller doesn't want decoded streams; `page_bytes` and `form` test it before
    // use.
    DecodedContents* keep_;
    // The Forms being walked right now, outermost first; it stops a Form from drawing itself and
    // bounds the depth.
    std::vector<ObjRef> stack_;
    std::unordered_set<Placement, PlacementHash> visited_;
    // Forms met before in whatever placement; a further visit counts against `reentries_`.
    std::unordered_set<ObjRef> seen_;
    DecodeBudget budget_ = DecodeBudget::page();
    Inventory out_;
    std::uint64_t reentries_ = 0;
    // Turns false once some content couldn't be walked and doesn't turn back: what was missed
    // might have shown an image larger or under remapped colours.
    bool complete_ = true;
};

void Walk::climb(ObjRef page) {
    ObjRef node = page;
    for (std::size_t step = 0; step < kMaxClimb; ++step) {
        // The node set is shared by all pages, so an ancestor handled for an earlier page ends the
        // climb, its own ancestors having been climbed then. The same test breaks a loop of
        // /Parent references.
        if (!out_.read.nodes.insert(node.num).second) return;
        SharedObject obj = load(document_, node);
        const Dict* d = dict_of(*obj);
        if (d == nullptr) return;
        if (const Object* res = d->get("Resources")) {
            SharedObject hold;
            if (const Dict* rd = dict_of(follow(document_, *res, hold))) {
                ObjRef holder = node;
                if (auto r = res->as_ref()) {
                    note(r->num, node.num, Entry::resources());
                    holder = *r;
                }
                // Empty bytes make `content` record the dictionary's entries and colour flags
                // without running operators. This happens for ancestors too, even where a lower
                // dictionary hides theirs for drawing, because their references still count in
                // `exclusive_children`.
                content({}, *rd, holder, Matrix{}, false);
            }
        }
        auto parent = d->reference("Parent");
        if (!parent) return;
        node = *parent;
    }
}

void Walk::page(ObjRef ref) {
    SharedObject obj = load(document_, ref);
    const Dict* d = dict_of(*obj);
    if (d == nullptr) return;
    // Comes before the /Contents check, so a page that draws nothing still has its resource
    // entries recorded.
    climb(ref);
    const Object* contents = d->get("Contents");
    if (contents == nullptr) return;
    auto held = held_page_resources(document_, ref);
    // With no usable resources the page is walked against an empty dictionary: no name leads
    // anywhere, but the content is still decoded and, if wanted, kept.
    if (!held) held.emplace(Dict{}, ref);
    budget_ = DecodeBudget::page();
    auto bytes = page_bytes(*contents);
    if (!bytes) {
        complete_ = false;
        return;
    }
    // Scales the starting matrix so that lengths come out in 1/72 inch. With /UserUnit 2, an image
    // 300 pixels wide over 72 units covers 144 points, or 2 inches, and has 150 pixels per inch
    // instead of 300. A value below 1 or not a number leaves the unit at 1.
    double unit = 1;
    if (const Object* u = d->get("UserUnit")) {
        auto v = document_.resolve(*u)->as_f64();
        if (v && *v >= 1) unit = std::min(*v, kMaxUserUnit);
    }
    content(*bytes, held->first, held->second, Matrix{unit, 0, 0, unit, 0, 0}, false);
}

// The page's content streams joined as `content_bytes` joins them, each
// one met through a reference kept for the unused-entry scan.
std::optional<std::vector<std::uint8_t>> Walk::page_bytes(const Object& contents) {
    if (keep_ == nullptr) return content_bytes(document_, contents, budget_);
    std::vector<std::uint8_t> out;
    // False means a stream failed or decoded with damage, which gives up the whole page. A value
    // that isn't a stream is skipped and counts as success.
    const auto part = [&](const Object& value, const SharedObject& item) {
        const Stream* s = item ? item->as_stream() : nullptr;
        if (s == nullptr) return true;
        auto decoded = budget_.decode_with_damage(document_, *s, dovel_cos::budget::kUnbounded);
        if (!decoded || decoded->second) return false;
        // Kept under the object number of the reference, so a stream reached without one has no
        // key and isn't kept.
        if (auto r = value.as_ref()) keep_->keep(r->num, *s, decoded->first);
        out.insert(out.end(), decoded->first.begin(), decoded->first.end());
        // Keeps the last token of one stream apart from the first of the next: `1` followed by `0
        // cm` would otherwise read as `10 cm`.
        out.push_back(' ');
        return true;
    };
    auto resolved = document_.resolve(contents);
    if (!resolved) return out;
    if (resolved->as_stream()) {
        if (!part(contents, resolved)) return std::nullopt;
    } else if (const Array* a = resolved->as_array()) {
        for (const Object& element : *a)
            if (!part(element, document_.resolve(element))) return std::nullopt;
    }
    return out;
}

void Walk::content(std::span<const std::uint8_t> bytes, const Dict& resources, ObjRef holder, const Matrix& m,
                   bool inherited) {
    // Sticks on the way down: once an outer dictionary remaps colour, the Forms drawn from it
    // count as remapped even when their own resources say nothing about it.
    const bool colour = inherited || colour_remapped(document_, resources);
    static const Dict kEmpty;
    const Dict* xobjects = &kEmpty;
    // The object that physically holds the names: the resource holder when /XObject is direct, the
    // referenced object otherwise. `exclusive_children` matches references by this number, so a
    // wrong holder would make the child look as if something else used it.
    ObjRef names_holder = holder;
    SharedObject hold;
    if (const Object* x = resources.get("XObject")) {
        if (const Dict* xd = dict_of(follow(document_, *x, hold))) xobjects = xd;
        if (auto r = x->as_ref()) {
            note(r->num, holder.num, Entry::xobject());
            names_holder = *r;
        }
    }
    // Records each referenced name, drawn or not, and does so before the return on empty bytes,
    // because `climb` calls this method for these records alone. A direct value has no object
    // number to record.
    for (const auto& [key, value] : *xobjects) {
        auto r = value.as_ref();
        if (!r) continue;
        note(r->num, names_holder.num, Entry::name(key.view()));
        if (colour) out_.colour_bound.insert(r->num);
    }
    if (bytes.empty()) return;

    // One matrix per open `q`, above the one the content started with. A surplus `Q` leaves that
    // bottom entry in place, so `back()` stays valid on unbalanced content.
    std::vector<Matrix> matrices{m};
    dovel_content::Ops ops(bytes);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        const std::string& name = op.operator_;
        if (name == "q") {
            matrices.push_back(matrices.back());
        } else if (name == "Q") {
            if (matrices.size() > 1) matrices.pop_back();
        } else if (name == "cm") {
            // The new matrix applies first and the current one after it: under a current scale of
            // 2, `100 0 0 50 0 0 cm` gives the linear terms 200 and 100. Operands that don't form
            // a matrix leave the current one unchanged.
            if (auto cm = Matrix::from_operands(op.operands)) matrices.back() = cm->then(matrices.back());
        } else if (name == "Do") {
            if (op.operands.empty()) continue;
            auto xname = op.operands.front().as_name();
            if (!xname) continue;
            const Object* entry = xobjects->get(*xname);
            auto r = entry ? entry->as_ref() : std::nullopt;
            if (!r) continue;
            // Owns the stream `s` points to, and stays in scope through the nested `form` call
            // that reads it.
            SharedObject target = load(document_, *r);
            const Stream* s = target->as_stream();
            if (s == nullptr) continue;
            auto subtype = s->dict.name("Subtype");
            if (subtype == "Form") {
                form(*r, *s, resources, holder, matrices.back(), colour);
            } else if (subtype == "Image") {
                record(*r, s->dict, matrices.back());
                if (colour) out_.colour_bound.insert(r->num);
            }
        }
    }
}

void Walk::record(ObjRef ref, const Dict& image, const Matrix& m) {
    const std::int64_t w = image.int_("Width").value_or(0);
    const std::int64_t h = image.int_("Height").value_or(0);
    // Lengths on the page of the two edges of the image's unit square, so a rotated image measures
    // the same as an upright one.
    const double x = std::hypot(m.a, m.b);
    const double y = std::hypot(m.c, m.d);
    // Written as `!(x > 1e-6)` so that a NaN length is turned away as well as a zero one, before
    // the divisions below.
    if (w <= 0 || h <= 0 || !(x > 1e-6) || !(y > 1e-6)) return;
    // Pixels per inch along the weaker axis: 600 by 600 pixels over 144 by 216 points is 2 by 3
    // inches, so 300 and 200, and the result is 200.
    const double use = std::min(static_cast<double>(w) / (x / 72), static_cast<double>(h) / (y / 72));
    auto [it, fresh] = out_.resolutions.try_emplace(ref, kInf);
    // The largest showing of an image decides: 200 here and 120 on another page leave 120.
    it->second = std::min(it->second, use);
}

std::optional<Matrix> six_numbers(const Object& value) {
    const Array* a = value.as_array();
    if (a == nullptr || a->size() != 6) return std::nullopt;
    return Matrix::from_operands(*a);
}

void Walk::form(ObjRef ref, const Stream& form, const Dict& resources, ObjRef holder, const Matrix& m,
                bool colour) {
    // Skipping a Form that draws itself, directly or through others, loses nothing, so `complete_`
    // stays as it is. Nesting that is too deep clears it, because images further down go unseen.
    if (std::find(stack_.begin(), stack_.end(), ref) != stack_.end()) return;
    if (stack_.size() >= kMaxFormDepth) {
        complete_ = false;
        return;
    }
    Matrix f;
    if (const Object* mv = form.dict.get("Matrix")) {
        SharedObject hold;
        if (auto fm = six_numbers(follow(document_, *mv, hold))) f = *fm;
    }
    const Matrix placed = f.then(m);

    const Dict* own = nullptr;
    SharedObject own_hold;
    const Object* own_value = form.dict.get("Resources");
    if (own_value != nullptr) own = dict_of(follow(document_, *own_value, own_hold));
    // Repeated placements are skipped just for Forms with their own resources. Without them, names
    // are looked up in the caller's dictionary, so the same Form in the same placement may lead to
    // other images.
    if (own != nullptr) {
        Placement p{ref, std::bit_cast<std::uint64_t>(placed.a), std::bit_cast<std::uint64_t>(placed.b),
                    std::bit_cast<std::uint64_t>(placed.c), std::bit_cast<std::uint64_t>(placed.d), colour};
        if (!visited_.insert(p).second) return;
    }
    // The first visit to a Form is free, and each later one that gets this far uses up a re-entry.
    // This caps nests that multiply: if each Form drew the next one twice at different sizes, 20
    // levels would mean over a million walks.
    if (!seen_.insert(ref).second) {
        if (reentries_ >= kMaxReentries) {
            complete_ = false;
            return;
        }
        ++reentries_;
    }
    // Tested before the decrement so that the count can't pass below zero. Each Form decoded takes
    // one item from the current page's budget.
    if (budget_.items == 0) {
        complete_ = false;
        return;
    }
    --budget_.items;
    auto decoded = budget_.decode_with_damage(document_, form, dovel_cos::budget::kUnbounded);
    if (!decoded || decoded->second) {
        complete_ = false;
        return;
    }
    // Pushed after the last early return and popped right after the nested walk, so the two stay
    // paired.
    stack_.push_back(ref);
    if (own != nullptr) {
        ObjRef own_holder = ref;
        if (auto r = own_value->as_ref()) {
            note(r->num, ref.num, Entry::resources());
            own_holder = *r;
        }
        content(decoded->first, *own, own_holder, placed, colour);
    } else {
        // Names resolve in the caller's dictionary, with the caller as holder. Its entries are
        // noted again on the way, which the set absorbs without counting them twice.
        content(decoded->first, resources, holder, placed, colour);
    }
    stack_.pop_back();
    if (keep_ != nullptr) keep_->keep(ref.num, form, decoded->first);
}

Inventory Walk::finish() {
    // A walk cut short anywhere may have missed a larger placement or a colour remapping, so the
    // caution covers every measured image of the document. The keys stay, so `run` still lists
    // these images, with infinite resolution.
    if (!complete_) {
        for (auto& [ref, value] : out_.resolutions) {
            value = kInf;
            out_.colour_bound.insert(ref.num);
        }
    }
    return std::move(out_);
}

}  // namespace

std::size_t HoldingHash::operator()(const Holding& h) const noexcept {
    // Child and holder take separate halves, so the pairs (3, 7) and (7, 3) start from different
    // values.
    std::size_t v = (static_cast<std::size_t>(h.child) << 32) ^ h.holder;
    v = v * 31 + static_cast<std::size_t>(h.entry.kind);
    return v * 1000003u ^ std::hash<std::string>{}(h.entry.key);
}

Result<Inventory> walk_pages(const Document& doc, const std::vector<ObjRef>& pages, const PageProgress& progress,
                             DecodedContents* keep) {
    Walk walk(doc, keep);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Asked before each page, so a refusal leaves the remaining pages unread and drops the
        // partial inventory.
        if (!progress(i)) return fail(OptimizeError::cancelled());
        walk.page(pages[i]);
    }
    return walk.finish();
}

std::unordered_map<ObjRef, double> effective_resolutions(const Document& doc, const std::vector<ObjRef>& pages) {
    // The callback agrees to every page, so the empty map below is just a fallback. An infinite
    // value in the result marks a walk that was cut short.
    auto inv = walk_pages(doc, pages, [](std::uint64_t) { return true; });
    if (!inv) return {};
    return std::move(inv->resolutions);
}

std::optional<std::pair<Dict, ObjRef>> held_page_resources(const Document& doc, ObjRef page) {
    ObjRef node = page;
    for (std::size_t step = 0; step < kMaxClimb; ++step) {
        SharedObject obj = load(doc, node);
        const Dict* d = dict_of(*obj);
        if (d == nullptr) return std::nullopt;
        // The nearest node with a /Resources key decides even if the value turns out not to be a
        // dictionary: the answer is then nullopt, not a parent's dictionary.
        if (const Object* res = d->get("Resources")) {
            SharedObject hold;
            const Dict* rd = dict_of(follow(doc, *res, hold));
            if (rd == nullptr) return std::nullopt;
            // The dictionary is copied because its owners, `obj` and `hold`, end with this
            // iteration. The holder is the referenced object when /Resources is a reference, else
            // the node itself.
            return std::pair{*rd, res->as_ref().value_or(node)};
        }
        auto parent = d->reference("Parent");
        if (!parent) return std::nullopt;
        node = *parent;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> content_bytes(const Document& doc, const Object& contents,
                                                       DecodeBudget& budget) {
    std::vector<std::uint8_t> out;
    for (auto& part : budget.decode_contents_with_damage(doc, contents)) {
        // One failed or damaged part voids the whole result: operators lost from it could change
        // the matrix that later parts draw with.
        if (!part || part->second) return std::nullopt;
        out.insert(out.end(), part->first.begin(), part->first.end());
        out.push_back(' ');
    }
    return out;
}

}  // namespace dovel_optimize::images

// ---- sample access and JPEG coding ----

namespace dovel_optimize::images {
namespace {

using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Array;

// Filters that give back the exact bytes, with their short names. A chain made up of these goes
// through `decode_filters` in `pixels`.
constexpr std::string_view kLossless[] = {"FlateDecode", "Fl",  "LZWDecode",       "LZW",   "ASCII85Decode",
                                          "A85",         "AHx", "ASCIIHexDecode", "RL",    "RunLengthDecode"};

bool lossless(std::string_view n) {
    for (std::string_view l : kLossless)
        if (n == l) return true;
    return false;
}
bool dct_name(std::string_view n) { return n == "DCTDecode" || n == "DCT"; }

// A side of an image: a direct whole number from 1 to 2^32 - 1.
std::optional<std::uint64_t> side(const Dict& d, std::string_view key) {
    auto v = d.int_(key);
    if (!v || *v <= 0 || *v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// This and `sat_mul` stop at the largest value instead of wrapping, so an enormous charge in
// `pixels` compares as too expensive rather than as a small number.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// The state of /ColorTransform: absent, an integer, or malformed (none).
struct Transform {
    // When set, `ycc_encoded` refuses the image. When false with an empty `value`, nothing was
    // given and the default applies.
    bool malformed = false;
    std::optional<std::int64_t> value;
};

Transform colour_transform(const Document& doc, const Dict& d) {
    const Object* parms_value = d.get("DecodeParms");
    if (parms_value == nullptr) return {};
    SharedObject parms_hold = doc.resolve(*parms_value);
    const Object* parms = parms_hold.get();
    const Object* filter = d.get("Filter");
    SharedObject element;
    // The parameters must have the shape of the filter entry: an array of filters needs an array
    // with exactly one element, a filter name needs a dictionary, and null counts as absent. A
    // filter name with an array falls through to the dictionary test and is malformed.
    if (filter != nullptr && filter->as_array() && parms->as_array()) {
        if (parms->as_array()->size() != 1) return {true, {}};
        element = doc.resolve((*parms->as_array())[0]);
        parms = element.get();
    } else if (filter == nullptr || !filter->as_name()) {
        if (!parms->is_null()) return {true, {}};
        return {};
    }
    if (parms->is_null()) return {};
    const Dict* pd = parms->as_dict();
    if (pd == nullptr) return {true, {}};
    const Object* ct = pd->get("ColorTransform");
    if (ct == nullptr) return {};
    SharedObject v = doc.resolve(*ct);
    // A real number such as 1.0 is malformed too; the type must be integer.
    if (v->kind() != Object::Kind::Integer) return {true, {}};
    return {false, v->as_int()};
}

// The transform byte of the last Adobe segment before the scan: none when
// the marker structure is broken, nullopt inside when there is none.
std::optional<std::optional<std::uint8_t>> adobe_transform(std::span<const std::uint8_t> data) {
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::optional<std::uint8_t> found;
    std::size_t pos = 2;
    // Each step passes one marker or one fill byte; data that hasn't reached a scan after 4096 of
    // them counts as broken.
    for (int step = 0; step < 4096; ++step) {
        if (pos >= data.size() || data[pos] != 0xFF) return std::nullopt;
        if (pos + 1 >= data.size()) return std::nullopt;
        const std::uint8_t marker = data[pos + 1];
        // These markers stand alone with no length field, so reading one would take the next
        // marker for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // Repeated 0xFF bytes are padding. Moving on by one lets the last of them pair up with the
        // marker code.
        if (marker == 0xFF) {
            pos += 1;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return found;
        if (pos + 3 >= data.size()) return std::nullopt;
        // The length counts its own two bytes but not the marker. For FF EE 00 0E it is 14: the
        // payload is 12 bytes and the next marker starts 16 bytes after this one.
        const std::size_t len = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
        const std::size_t end = pos + 2 + len;
        if (len < 2 || end > data.size()) return std::nullopt;
        if (marker == 0xEE) {
            auto payload = data.subspan(pos + 4, len - 2);
            static constexpr std::uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e'};
            if (payload.size() >= 5 && std::equal(kAdobe, kAdobe + 5, payload.begin())) {
                // The transform byte sits at index 11, after the five letters and three two-byte
                // fields, so a shorter payload can't hold it.
                if (payload.size() < 12) return std::nullopt;
                found = payload[11];
            }
        }
        pos = end;
    }
    return std::nullopt;
}

// libjpeg reports errors by a jump back to the caller's setjmp; between the
// setjmp and the end of each function using it no object with a destructor
// is made.
struct JpegError {
    // Must stay the first member: libjpeg holds a pointer to it, and `jpeg_fail` casts that
    // pointer back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Warnings (damaged data the decoder would paper over) count as failures.
void jpeg_warn(j_common_ptr c, int level) {
    // libjpeg passes -1 for a warning and zero or more for trace messages, so traces are ignored
    // while corrupt data ends the decoding.
    if (level < 0) jpeg_fail(c);
}
void jpeg_quiet(j_common_ptr) {}

void jpeg_errors(JpegError& err) {
    // Fills in the library's defaults, so it has to run before the three overrides, which it would
    // otherwise wipe out.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.emit_message = jpeg_warn;
    err.pub.output_message = jpeg_quiet;
}

enum class Declared : std::uint8_t { Grey, YCbCr, Rgb, Other };

// The component ids R, G, B outrank the Adobe marker, and three components with neither count as
// YCbCr. The fields read here are filled by `jpeg_read_header`, so call it first.
Declared declared(const jpeg_decompress_struct& c) {
    if (c.num_components == 1) return Declared::Grey;
    if (c.num_components != 3) return Declared::Other;
    if (c.comp_info[0].component_id == 'R' && c.comp_info[1].component_id == 'G' &&
        c.comp_info[2].component_id == 'B')
        return Declared::Rgb;
    if (c.saw_Adobe_marker) {
        if (c.Adobe_transform == 0) return Declared::Rgb;
        if (c.Adobe_transform == 1) return Declared::YCbCr;
        return Declared::Other;
    }
    return Declared::YCbCr;
}

// Decodes into `out` (already sized); false on any failure.
bool jpeg_decode(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                 std::uint8_t comps, bool ycc, std::uint8_t* out, std::uint64_t out_size) {
    jpeg_decompress_struct c;
    JpegError err;
    jpeg_errors(err);
    c.err = &err.pub;
    // Set up before the object is created, so that an error from any later library call lands here
    // and releases what was built so far.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    // The header has to agree with the figures the caller took from the dictionary, because `out`
    // was sized from those.
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width != width || c.image_height != height ||
        c.num_components != comps) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    const Declared enc = declared(c);
    // Both colour spaces are set by hand instead of left to the library's guess. With `ycc`, YCbCr
    // is converted to RGB; without it, the stored channels come out unconverted. A file with no
    // Adobe marker and /ColorTransform 0 is declared YCbCr, yet passes through as it is. A file
    // declared RGB while `ycc` is true is refused.
    if (comps == 1 && enc == Declared::Grey) {
        c.jpeg_color_space = JCS_GRAYSCALE;
        c.out_color_space = JCS_GRAYSCALE;
    } else if (comps == 3 && ycc && enc == Declared::YCbCr) {
        c.jpeg_color_space = JCS_YCbCr;
        c.out_color_space = JCS_RGB;
    } else if (comps == 3 && !ycc && enc == Declared::YCbCr) {
        c.jpeg_color_space = JCS_YCbCr;
        c.out_color_space = JCS_YCbCr;
    } else if (comps == 3 && !ycc && enc == Declared::Rgb) {
        c.jpeg_color_space = JCS_RGB;
        c.out_color_space = JCS_RGB;
    } else {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_start_decompress(&c);
    const std::uint64_t row = std::uint64_t{c.output_width} * c.output_components;
    // Last check before rows are written into `out`: 100 by 50 with 3 components has rows of 300
    // bytes and needs exactly 15000.
    if (row * c.output_height != out_size) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    while (c.output_scanline < c.output_height) {
        JSAMPROW rows[1] = {out + std::uint64_t{c.output_scanline} * row};
        if (jpeg_read_scanlines(&c, rows, 1) != 1) {
            jpeg_destroy_decompress(&c);
            return false;
        }
    }
    // Reads on to the end of the image, so a problem found there still jumps to the setjmp branch
    // and counts as a failure.
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// The example tables, in natural order.
constexpr std::uint8_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The encoder's output: one growing buffer.
struct Sink {
    // First member, so that `c->dest` can be cast back to the Sink.
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

constexpr std::size_t kSinkStep = 65536;

void sink_init(j_compress_ptr c) {
    auto* s = reinterpret_cast<Sink*>(c->dest);
    s->out->resize(kSinkStep);
    s->pub.next_output_byte = s->out->data();
    s->pub.free_in_buffer = s->out->size();
}
// Called when the buffer is full, so its whole size is in use. Doubling can move the vector, which
// is why the write pointer is taken anew: 65536 becomes 131072, and writing goes on at offset
// 65536.
boolean sink_grow(j_compress_ptr c) {
    auto* s = reinterpret_cast<Sink*>(c->dest);
    const std::size_t used = s->out->size();
    s->out->resize(used * 2);
    s->pub.next_output_byte = s->out->data() + used;
    s->pub.free_in_buffer = s->out->size() - used;
    return TRUE;
}
void sink_term(j_compress_ptr c) {
    auto* s = reinterpret_cast<Sink*>(c->dest);
    // Cuts off the unused tail: 131072 bytes with 50000 free leave 81072.
    s->out->resize(s->out->size() - s->pub.free_in_buffer);
}

bool jpeg_encode(const std::uint8_t* samples, std::uint8_t comps, std::uint32_t width, std::uint32_t height,
                 std::uint8_t quality, std::vector<std::uint8_t>* out) {
    jpeg_compress_struct c;
    JpegError err;
    jpeg_errors(err);
    c.err = &err.pub;
    Sink sink;
    sink.out = out;
    sink.pub.init_destination = sink_init;
    sink.pub.empty_output_buffer = sink_grow;
    sink.pub.term_destination = sink_term;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // Set after the create call, which clears the struct apart from the error handler.
    c.dest = &sink.pub;
    c.image_width = width;
    c.image_height = height;
    c.input_components = comps == 1 ? 1 : 3;
    c.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above. This call and the next write their own quantisation
    // tables and sampling factors, so the settings below have to follow them.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, comps == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    for (int which = 0; which < 2; ++which) {
        auto table = quant_table(which, quality);
        unsigned int basic[64];
        for (int i = 0; i < 64; ++i) basic[i] = table[i];
        // Scale 100 takes the values unchanged, `quant_table` having already applied the quality.
        jpeg_add_quant_table(&c, which, basic, 100, TRUE);
    }
    for (int i = 0; i < c.num_components; ++i) {
        // Colour planes keep their full size; the library would otherwise halve them for YCbCr in
        // both directions.
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    c.optimize_coding = FALSE;
    c.restart_interval = 0;
    c.dct_method = JDCT_ISLOW;
    c.write_JFIF_header = TRUE;
    c.JFIF_major_version = 1;
    c.JFIF_minor_version = 2;
    c.density_unit = 0;
    c.X_density = 1;
    c.Y_density = 1;
    c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    const std::size_t row = std::size_t{width} * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {const_cast<std::uint8_t*>(samples + std::size_t{c.next_scanline} * row)};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Puts the frame header before the quantisation tables: the encoder writes
// the tables first. Both precede the scan, so the order is a choice.
void frame_first(std::vector<std::uint8_t>& out) {
    std::size_t pos = 2, dqt = 0;
    while (pos + 4 <= out.size() && out[pos] == 0xFF) {
        const std::uint8_t marker = out[pos + 1];
        // The length excludes the two marker bytes, hence the extra 2. A scan, or a segment
        // running past the end, leaves the data untouched.
        const std::size_t end = pos + 2 + ((std::size_t{out[pos + 2]} << 8) | out[pos + 3]);
        if (marker == 0xDA || end > out.size()) return;
        if (marker == 0xDB && dqt == 0) dqt = pos;
        if (marker == 0xC0) {
            // Swaps two neighbouring blocks in place. With the tables at offsets 20 to 157 and the
            // frame header at 158 to 176, the header moves to 20 and the tables follow from 39.
            if (dqt != 0) std::rotate(out.begin() + static_cast<std::ptrdiff_t>(dqt),
                                      out.begin() + static_cast<std::ptrdiff_t>(pos),
                                      out.begin() + static_cast<std::ptrdiff_t>(end));
            return;
        }
        pos = end;
    }
}

}  // namespace

// Answers 1 or 3, or nullopt for whatever else, such as DeviceCMYK or an ICCBased space with /N 4.
// Inside an array the family name has to be direct, since just the outer value and the profile are
// resolved.
std::optional<std::uint8_t> components(const Document& doc, const Object& colour_space) {
    SharedObject cs = doc.resolve(colour_space);
    if (auto n = cs->as_name()) {
        if (*n == "DeviceGray" || *n == "G") return 1;
        if (*n == "DeviceRGB" || *n == "RGB") return 3;
        return std::nullopt;
    }
    const Array* a = cs->as_array();
    if (a == nullptr || a->empty()) return std::nullopt;
    auto family = (*a)[0].as_name();
    if (!family) return std::nullopt;
    if (*family == "CalGray") return 1;
    if (*family == "CalRGB") return 3;
    if (*family == "ICCBased" && a->size() >= 2) {
        SharedObject profile = doc.resolve((*a)[1]);
        const Stream* s = profile->as_stream();
        if (s == nullptr) return std::nullopt;
        auto n = s->dict.int_("N");
        if (n == 1 || n == 3) return static_cast<std::uint8_t>(*n);
    }
    return std::nullopt;
}

// True for a single DCT filter, false for no filter or a lossless chain (an empty array included),
// nullopt for the rest. A chain of FlateDecode and DCTDecode gives nullopt, because `pixels` hands
// the raw stream bytes to libjpeg and so needs DCT to stand alone.
std::optional<bool> is_dct(const Dict& image) {
    const Object* f = image.get("Filter");
    if (f == nullptr) return false;
    if (auto n = f->as_name()) {
        if (dct_name(*n)) return true;
        if (lossless(*n)) return false;
        return std::nullopt;
    }
    const Array* a = f->as_array();
    if (a == nullptr) return std::nullopt;
    bool all_lossless = true;
    for (const Object& e : *a) {
        auto n = e.as_name();
        if (!n) return std::nullopt;
        if (!lossless(*n)) all_lossless = false;
    }
    if (a->size() == 1 && dct_name(*(*a)[0].as_name())) return true;
    if (all_lossless) return false;
    return std::nullopt;
}

// Three components need exactly [0 1 0 1 0 1]. An inverted pair, a missing pair or a value that
// isn't a number gives false.
bool is_identity_decode(const Document& doc, const Object& decode, std::uint8_t comps) {
    SharedObject v = doc.resolve(decode);
    const Array* a = v->as_array();
    if (a == nullptr || a->size() != 2 * std::size_t{comps}) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        auto x = doc.resolve((*a)[i])->as_f64();
        if (!x || *x != (i % 2 == 0 ? 0.0 : 1.0)) return false;
    }
    return true;
}

// An Adobe marker decides but must not contradict /ColorTransform: marker 1 with a dictionary
// value of 0 gives nullopt. With neither present the answer is true, PDF's default for three
// components. The callers here ask just for three-component images.
std::optional<bool> ycc_encoded(const Document& doc, const Stream& image) {
    const Transform given = colour_transform(doc, image.dict);
    if (given.malformed) return std::nullopt;
    auto adobe = adobe_transform(image.data.view());
    if (!adobe) return std::nullopt;
    if (*adobe) {
        const std::uint8_t t = **adobe;
        if (t >= 2) return std::nullopt;
        if (given.value && *given.value != t) return std::nullopt;
        return t == 1;
    }
    if (!given.value || *given.value == 1) return true;
    if (*given.value == 0) return false;
    return std::nullopt;
}

std::optional<Samples> jpeg_samples(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                                    std::uint8_t comps, bool ycc) {
    // Each side is checked by itself before the product is formed, so the multiplication works on
    // bounded numbers.
    if (width == 0 || height == 0 || width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
        return std::nullopt;
    const std::uint64_t size = width * height * comps;
    Samples out(size);
    if (!jpeg_decode(data, width, height, comps, ycc, out.data(), size)) return std::nullopt;
    return out;
}

std::optional<Samples> pixels(const Document& doc, const Stream& image, std::uint8_t comps,
                              dovel_cos::budget::ImageBudget& budget) {
    auto w = side(image.dict, "Width");
    auto h = side(image.dict, "Height");
    if (!w || !h) return std::nullopt;
    // Both sides are below 2^32, so the product can't wrap.
    if (*w * *h > kMaxPixels) {
        // Too large to decode within the budget: left as it is, and counted.
        ++budget.refused;
        return std::nullopt;
    }
    const std::uint64_t expected = *w * *h * comps;
    auto dct = is_dct(image.dict);
    if (!dct) return std::nullopt;
    if (!*dct) {
        // The output limit grows with the expected size: 100 by 50 in RGB expects 15000 bytes, the
        // sum is 15050 and the limit 49246. Decoded data beyond `expected` is cut off, while too
        // little is a failure.
        const std::uint64_t sum = *h + expected;
        if (sum > (UINT64_MAX - 4096) / 3) return std::nullopt;
        auto decoded = budget.decode_filters(doc, image, 3 * sum + 4096);
        if (!decoded || decoded->size() < expected) return std::nullopt;
        decoded->resize(expected);
        return std::move(*decoded);
    }
    bool ycc = false;
    if (comps == 3) {
        auto flag = ycc_encoded(doc, image);
        if (!flag) return std::nullopt;
        ycc = *flag;
    }
    auto data = image.data.view();
    // A JPEG is charged before decoding, at four times its bytes plus twice its samples: 10000
    // bytes for 100 by 50 in RGB cost 40000 + 30000 = 70000.
    const std::uint64_t charge = sat_add(sat_mul(4, data.size()), sat_mul(2, expected));
    if (budget.remaining < charge) {
        ++budget.refused;
        // Emptying the budget means that later JPEGs charged to it are refused too, however small,
        // as each charge is above zero.
        budget.remaining = 0;
        return std::nullopt;
    }
    budget.remaining -= charge;
    return jpeg_samples(data, *w, *h, comps, ycc);
}

// Asks without decoding whether the colour space, filters, /Decode array and colour transform are
// ones the sample code handles. True is no promise: size, budget and damaged data show up in
// `pixels`.
bool decodable(const Document& doc, const Stream& image) {
    const Object* cs = image.dict.get("ColorSpace");
    if (cs == nullptr) return false;
    auto comps = components(doc, *cs);
    if (!comps) return false;
    auto dct = is_dct(image.dict);
    if (!dct) return false;
    if (const Object* d = image.dict.get("Decode"); d != nullptr && !is_identity_decode(doc, *d, *comps))
        return false;
    if (*comps == 3 && *dct && !ycc_encoded(doc, image)) return false;
    return true;
}

std::array<std::uint16_t, 64> quant_table(int which, std::uint8_t quality) {
    const int q = std::clamp<int>(quality, 1, 100);
    // Quality 50 gives scale 100 and the tables as they stand. For the first entry, 16, quality 75
    // gives scale 50 and (800 + 50) / 100 = 8, and quality 10 gives scale 500 and 80. Quality 100
    // gives scale 0, where the lower clamp keeps the entries at 1, since a divisor of 0 isn't
    // usable.
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    const std::uint8_t* base = which == 0 ? kLuminance : kChrominance;
    std::array<std::uint16_t, 64> out{};
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<std::uint16_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
    return out;
}

std::optional<std::vector<std::uint8_t>> jpeg(std::span<const std::uint8_t> samples, std::uint8_t comps,
                                              std::uint32_t width, std::uint32_t height, std::uint8_t quality) {
    // JPEG stores each side in 16 bits.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
    const std::uint64_t per = comps == 1 ? 1 : 3;
    // Must match exactly, because the encoder reads rows by width and height without looking at
    // the span's length.
    if (samples.size() != std::uint64_t{width} * height * per) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (!jpeg_encode(samples.data(), comps, width, height, quality, &out)) return std::nullopt;
    frame_first(out);
    return out;
}

}  // namespace dovel_optimize::images

// ---- the pass ----

namespace dovel_optimize::images {
namespace pass {

using dovel_cos::budget::ImageBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_filters::Filter;

constexpr std::string_view kLowestJbig2Version = "1.4";

// The object of an exact reference; Null when it can't be read.
SharedObject fetch(const Document& doc, ObjRef r) {
    auto got = doc.try_get_reference(r.num, r.generation);
    if (!got || *got == nullptr) return std::make_shared<const Object>();
    return *got;
}

// Whether the black-and-white path could turn the image to one bit or
// resample it.
bool convertible(const Document& doc, const Stream& image, const Settings& settings) {
    const Dict& d = image.dict;
    const Object* cs = d.get("ColorSpace");
    if (cs == nullptr) return false;
    SharedObject hold;
    const Object& space = follow(doc, *cs, hold);
    if (settings.mono.compression != MonoCompression::retain && (space.is_name("RGB") || space.is_name("DeviceRGB")) &&
        d.int_("BitsPerComponent") == 8) {
        bool lossy = false;
        // A DCT, JPX or JBIG2 stage rules out this path. Such an RGB image falls through to the
        // tests below and ends as false, because its space is a name and not an Indexed array.
        for (const auto& stage : image.filters()) {
            const auto k = stage.filter.kind();
            lossy = lossy || k == Filter::Dct || k == Filter::Jpx || k == Filter::Jbig2;
        }
        if (!lossy) return true;
    }
    if (!settings.mono.downsample) return false;
    const auto* a = space.as_array();
    if (a == nullptr || a->empty()) return false;
    SharedObject first;
    return follow(doc, (*a)[0], first).is_name("Indexed");
}

// Calls `f` with every reference inside a value (arrays, dictionaries and
// stream dictionaries; never stream data).
template <class F>
void each_reference(const Object& value, F&& f) {
    // An explicit stack, so deep nesting doesn't use up the call stack. It points into `value`,
    // which `f` therefore must not change. References are reported, not followed.
    std::vector<const Object*> todo{&value};
    while (!todo.empty()) {
        const Object* o = todo.back();
        todo.pop_back();
        if (auto r = o->as_ref()) {
            f(*r);
        } else if (const auto* a = o->as_array()) {
            for (const Object& e : *a) todo.push_back(&e);
        } else if (const Dict* d = dict_of(*o)) {
            for (const auto& [k, v] : *d) todo.push_back(&v);
        }
    }
}

// The children every reference of which is one of the walked entries,
// held by a page-tree node or by another such child.
std::unordered_set<std::uint32_t> exclusive_children(const Document& doc, const Read& read) {
    std::unordered_set<std::uint32_t> known;
    for (const Holding& h : read.entries) known.insert(h.child);
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, std::uint64_t>> referrers;
    std::unordered_set<std::uint32_t> reached;
    std::vector<std::uint32_t> stack;
    for (const auto& [k, v] : doc.trailer) each_reference(v, [&](ObjRef r) { stack.push_back(r.num); });
    while (!stack.empty()) {
        const std::uint32_t num = stack.back();
        stack.pop_back();
        if (!reached.insert(num).second) continue;
        const SharedObject obj = doc.get(num, doc.generation(num));
        each_reference(*obj, [&](ObjRef c) {
            // Counts occurrences, not just holders: a dictionary that points to the same child
            // under two names adds 2. The totals are compared with the recorded entries below.
            if (known.contains(c.num)) ++referrers[c.num][num];
            if (!reached.contains(c.num)) stack.push_back(c.num);
        });
    }
    std::unordered_map<std::uint64_t, std::uint64_t> holds;
    // Child and holder share one 64-bit key; the value is the number of entries the walk recorded
    // for that pair.
    for (const Holding& h : read.entries) ++holds[(std::uint64_t{h.child} << 32) | h.holder];
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_of;
    std::unordered_set<std::uint32_t> exclusive;
    std::vector<std::uint32_t> work;
    for (const auto& [c, refs] : referrers) {
        exclusive.insert(c);
        work.push_back(c);
        for (const auto& [r, n] : refs) children_of[r].push_back(c);
    }
    // Starts with every referenced child as exclusive and strikes out those that fail. Striking
    // one out puts the children it holds back on the list, as their holder no longer qualifies. A
    // child is struck out once at most, so the loop ends even when children refer to each other.
    while (!work.empty()) {
        const std::uint32_t c = work.back();
        work.pop_back();
        if (!exclusive.contains(c)) continue;
        bool stays = true;
        for (const auto& [r, n] : referrers[c]) {
            auto h = holds.find((std::uint64_t{c} << 32) | r);
            // Fails on a holder the walk didn't record, on more references than recorded entries
            // (3 against 2, say), or on a holder that is neither a page-tree node nor still
            // exclusive.
            if (h == holds.end() || h->second != n || !(read.nodes.contains(r) || exclusive.contains(r))) {
                stays = false;
                break;
            }
        }
        if (stays) continue;
        exclusive.erase(c);
        if (auto it = children_of.find(c); it != children_of.end())
            for (std::uint32_t k : it->second) work.push_back(k);
    }
    return exclusive;
}

bool by_reference(const Item& a, const Item& b) {
    return a.id.num != b.id.num ? a.id.num < b.id.num : a.id.generation < b.id.generation;
}

// At least "1.4" by the byte rule of version texts.
bool at_least_jbig2_version(std::string_view v) {
    if (v.size() < 3) return false;
    // Compares three characters as text: "1.3" is too low, while "1.4", "1.7" and "2.0" pass.
    return v.substr(0, 3).compare(kLowestJbig2Version) >= 0;
}

// The catalog says PDF 1.4 when neither it nor the header says more.
Result<void> raise_version(Document& doc) {
    const auto root = doc.root();
    if (!root) return {};
    if (at_least_jbig2_version(doc.version)) return {};
    {
        const SharedObject cat = doc.get(root->num, root->generation);
        if (const Dict* d = dict_of(*cat)) {
            if (const Object* v = d->get("Version")) {
                const SharedObject held = doc.resolve(*v);
                if (auto n = held->as_name(); n && at_least_jbig2_version(*n)) return {};
            }
        }
    }
    // The change is made on a copy and handed over by `set_existing`, so a catalog that isn't a
    // dictionary is reported before anything is altered.
    Object copy = *doc.get(root->num, root->generation);
    Dict* d = dict_of_mut(copy);
    if (d == nullptr) return fail(CosError::not_dictionary(*root));
    d->set("Version", Object::name(kLowestJbig2Version));
    if (auto ok = doc.set_existing(root->num, root->generation, std::move(copy)); !ok) return fail(ok.error());
    return {};
}

}  // namespace pass

// Counts how many leading items can go into one batch, stopping at the first that depends on
// another or exceeds a limit. Zero is possible, when the first item itself breaks a rule on soft
// masks.
std::size_t drawn_batch(const MaskUsers& smask_users, bool jbig2, const dovel_cos::document::Document& doc,
                        std::span<const Item> items) {
    std::uint64_t sum = 0;
    std::unordered_set<std::uint32_t> seen;
    std::size_t count = 0;
    for (const Item& item : items) {
        if (count == kMaxBatch) break;
        const auto obj = pass::fetch(doc, item.id);
        const Stream* s = obj->as_stream();
        if (jbig2) {
            std::uint64_t packed = 0;
            if (s != nullptr) {
                const auto w = s->dict.int_("Width");
                const auto h = s->dict.int_("Height");
                std::uint64_t px = 0;
                // The size of the image at one bit per pixel with whole bytes per row: 100 by 10
                // pixels take 13 * 10 = 130 bytes. Missing or negative sides, and pixel counts
                // that overflow or exceed the limit, add nothing, so a single image can't pass the
                // limit by itself.
                if (w && h && *w >= 0 && *h >= 0 &&
                    !__builtin_mul_overflow(static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h), &px) &&
                    px <= kMaxBatchPacked)
                    packed = dovel_filters::sat_mul((static_cast<std::uint64_t>(*w) + 7) / 8,
                                                    static_cast<std::uint64_t>(*h));
            }
            sum = dovel_filters::sat_add(sum, packed);
            if (sum > kMaxBatchPacked) break;
        }
        // Ends the batch at an image that serves another as soft mask, at a repeated object
        // number, and at an image whose soft mask has more than one user. Items of one batch thus
        // don't share an object through /SMask.
        if (!smask_users.empty() && smask_users.contains(item.id.num)) break;
        if (!seen.insert(item.id.num).second) break;
        if (s != nullptr) {
            if (auto m = s->dict.reference("SMask")) {
                auto it = smask_users.find(m->num);
                if (it == smask_users.end() || it->second != 1) break;
            }
        }
        ++count;
    }
    return count;
}

std::size_t mask_batch(const dovel_cos::document::Document&, std::span<const Item> items) {
    // The count is the sole limit here: `picture_masks` lists each object number once.
    return std::min(items.size(), kMaxBatch);
}

Decision mask_work(const Settings& settings, const dovel_cos::document::Document& doc, ObjRef id,
                   dovel_cos::budget::ImageBudget& budget) {
    const auto obj = pass::fetch(doc, id);
    const Stream* s = obj->as_stream();
    if (s == nullptr) return Decision{};
    const Object* mask = s->dict.get("ImageMask");
    // A stencil counts whatever its /BitsPerComponent says; other masks need exactly 1 bit.
    const bool stencil = mask != nullptr && mask->as_bool() == true;
    if (!stencil && s->dict.int_("BitsPerComponent") != 1) return Decision{};
    // Compared afterwards to tell a mask turned down by the budget from one kept for another
    // reason.
    const std::uint64_t refused_before = budget.refused;
    // NaN stands in for the resolution, since masks are not measured by a placement of their own.
    auto coded = mono(doc, *s, std::numeric_limits<double>::quiet_NaN(), true, settings.mono, budget);
    Decision out;
    if (!coded) {
        out.kind = Decision::Kept;
        out.refused = budget.refused > refused_before;
        return out;
    }
    out.kind = Decision::Replace;
    out.image = std::move(coded->image);
    out.id = id;
    out.old_length = s->data.size();
    return out;
}

std::vector<Item> picture_masks(const dovel_cos::document::Document& doc, std::span<const Item> drawn) {
    std::unordered_set<std::uint32_t> drawn_nums;
    for (const Item& i : drawn) drawn_nums.insert(i.id.num);
    std::unordered_set<std::uint32_t> taken;
    std::vector<Item> out;
    for (const Item& i : drawn) {
        const auto obj = pass::fetch(doc, i.id);
        const Stream* s = obj->as_stream();
        if (s == nullptr) continue;
        for (std::string_view key : {"SMask", "Mask"}) {
            auto r = s->dict.reference(key);
            // Leaves out masks that are drawn themselves, as they are handled there, and takes a
            // mask shared by several images once. A /Mask given as an array of colour ranges isn't
            // a reference and is skipped too.
            if (!r || drawn_nums.contains(r->num) || !taken.insert(r->num).second) continue;
            out.push_back(Item{*r, std::numeric_limits<double>::quiet_NaN()});
        }
    }
    std::stable_sort(out.begin(), out.end(), pass::by_reference);
    return out;
}

Result<void> run(dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages, const Settings& settings,
                 Stats& stats, Progress& progress, dovel_cos::budget::ImageBudget& budget, DecodedContents* keep) {
    const std::uint64_t page_total = pages.size();
    auto inventory = walk_pages(
        doc, pages, [&](std::uint64_t n) { return !progress || progress(Stage::pages(n, page_total)); }, keep);
    if (!inventory) return fail(inventory.error());
    Inventory& inv = *inventory;

    std::unordered_set<std::uint32_t> candidates;
    for (const auto& [id, res] : inv.resolutions) {
        const auto obj = pass::fetch(doc, id);
        if (const Stream* s = obj->as_stream(); s && pass::convertible(doc, *s, settings)) candidates.insert(id.num);
    }
    // The scan over the whole document is made just when some image could be converted. A
    // candidate also referenced from somewhere the walk didn't record becomes colour bound, as its
    // use there is unknown.
    if (!candidates.empty()) {
        const auto exclusive = pass::exclusive_children(doc, inv.read);
        for (std::uint32_t n : candidates)
            if (!exclusive.contains(n)) inv.colour_bound.insert(n);
    }

    // An image used as a soft mask leaves the drawn list even if a page also draws it.
    // `picture_masks` then picks it up, provided an image in the drawn list refers to it.
    std::unordered_set<ObjRef> soft_masks;
    for (const auto& [id, res] : inv.resolutions) {
        const auto obj = pass::fetch(doc, id);
        if (const Stream* s = obj->as_stream())
            if (auto m = s->dict.reference("SMask")) soft_masks.insert(*m);
    }
    std::vector<Item> drawn;
    for (const auto& [id, res] : inv.resolutions)
        if (!soft_masks.contains(id)) drawn.push_back(Item{id, res});
    // The inventory is a hash map with no fixed order; sorting by object number makes the batches
    // and the order of work repeatable.
    std::stable_sort(drawn.begin(), drawn.end(), pass::by_reference);
    const std::vector<Item> masks = picture_masks(doc, drawn);
    MaskUsers smask_users;
    for (const Item& i : drawn) {
        const auto obj = pass::fetch(doc, i.id);
        if (const Stream* s = obj->as_stream())
            if (auto m = s->dict.reference("SMask")) ++smask_users[m->num];
    }

    const std::uint64_t total = drawn.size() + masks.size();
    Out out{doc, stats, budget, {}, false};
    const bool jbig2 = settings.mono.compression == MonoCompression::jbig2;
    // Refers into `inventory`, which lives until the end of `run` and gets no further colour
    // entries from here on.
    const auto& bound = inv.colour_bound;
    const BatchRule drawn_rule = [&](const dovel_cos::document::Document& d, std::span<const Item> rest) {
        return drawn_batch(smask_users, jbig2, d, rest);
    };
    const Worker decider = [&](const dovel_cos::document::Document& d, ObjRef id, double res, dovel_cos::budget::ImageBudget& b) {
        return decide(settings, bound, d, id, res, b);
    };
    ItemList list{drawn, threads_for_items(doc, drawn, settings.threads), 0, total};
    if (auto ok = work_through(out, list, drawn_rule, decider, progress); !ok) return ok;
    share(out);
    const Worker masker = [&](const dovel_cos::document::Document& d, ObjRef id, double, dovel_cos::budget::ImageBudget& b) {
        return mask_work(settings, d, id, b);
    };
    // Progress for masks starts where the drawn images ended: with 30 drawn images and 5 masks,
    // the first mask counts from 30 out of 35.
    list = ItemList{masks, threads_for_items(doc, masks, settings.threads), drawn.size(), total};
    if (auto ok = work_through(out, list, mask_batch, masker, progress); !ok) return ok;
    if (progress && !progress(Stage::images(total, total))) return fail(OptimizeError::cancelled());
    // The version is raised just when JBIG2 data was really used, not merely asked for in the
    // settings.
    if (out.jbig2_used) return pass::raise_version(doc);
    return {};
}

}  // namespace dovel_optimize::images
