// The backdrop scan: the start of a page's own content walked with a small
// graphics-state model until the first operation that paints decides
// whether the page lays down an opaque white fill or an opaque picture
// over its whole crop box first.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "content/matrix.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/backdrop.h"
#include "edit/images/listing.h"
#include "model/document_source.h"

namespace dovel_edit::backdrop {

namespace {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using BdRect = std::array<double, 4>;

// Finite rather than infinite, so a clip edge still at its starting value passes the isfinite
// tests below.
constexpr double kHuge = std::numeric_limits<double>::max();
// White for gray and RGB components, and the largest CMYK component that
// still counts as no ink (1 − 0.98 as a double).
constexpr double kWhiteLevel = 0.98;
// The subtraction gives slightly more than 0.02, so a component written as 0.02 still counts as no
// ink.
constexpr double kNoInk = 1.0 - 0.98;

// What q saves and Q restores. The current path is kept outside it, in Walk, because q and Q don't
// affect the path. The defaults are those at the start of a page: the fill colour is black, so a
// fill before any colour operator is not white.
struct WalkState {
    bool clip_known = true;
    BdRect clip{-kHuge, -kHuge, kHuge, kHuge};
    Matrix ctm{};
    unsigned fill_components = 1;
    bool opaque_fill = true;
    bool no_soft_mask = true;
    bool normal_blend = true;
    bool identity_transfer = true;
    bool white_fill = false;
};

// The vectors refs, starts and data run in parallel: index k means the same accepted stream in
// each. The number in refs is the position in /Contents, which can be larger than k because
// skipped entries leave gaps. The list in all also holds the skipped references.
struct Collected {
    std::vector<std::pair<std::size_t, ObjRef>> refs;
    std::vector<std::size_t> starts;
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<ObjRef> all;  // every reference of /Contents, in order
};

// Drops operands that aren't numbers, such as the pattern name of scn, so callers have to check
// the count themselves.
std::vector<double> numbers_of(const Op& op) {
    std::vector<double> out;
    for (const Object& o : op.operands)
        if (o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real) out.push_back(*o.as_f64());
    return out;
}

// Allows one unit of slack on each edge. For a crop box of 0 0 612 792, a rectangle ending at x =
// 611 still covers it, but one ending at 610.9 doesn't, since 611.9 < 612. A NaN edge fails the
// comparison and so never covers.
bool covers(const BdRect& r, const BdRect& crop) {
    return crop[0] >= r[0] - 1 && crop[1] >= r[1] - 1 && r[2] + 1 >= crop[2] && r[3] + 1 >= crop[3];
}

// True for plain scaling (b and c near zero) and for quarter turns (a and d near zero). Only then
// is the bounding box of a mapped rectangle the rectangle itself; turned by 45 degrees, the box
// would claim corners that are never painted.
bool axis_aligned(const Matrix& m) {
    return (std::abs(m.b) < 1e-9 && std::abs(m.c) < 1e-9) || (std::abs(m.a) < 1e-9 && std::abs(m.d) < 1e-9);
}

const Dict* dict_of(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const Stream* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// The content streams of the page, decoded under the scan's budget; none
// when the page can't have a recognised backdrop.
std::optional<Collected> collect(const dovel_cos::document::Document& doc, const Dict& page,
                                 const std::optional<Replacement>& replacement) {
    const Object* contents = page.get("Contents");
    if (!contents) return std::nullopt;
    std::vector<Object> elements;
    {
        auto resolved = doc.resolve(*contents);
        if (resolved && resolved->as_array()) {
            if (resolved->as_array()->size() > kMaxContentsEntries) return std::nullopt;
            elements.assign(resolved->as_array()->begin(), resolved->as_array()->end());
        } else {
            // Keeps the unresolved value, because the loop below needs the reference and not the
            // stream behind it.
            elements.push_back(*contents);
        }
    }
    Collected out;
    for (const Object& e : elements)
        if (auto r = e.as_ref()) out.all.push_back(*r);
    dovel_cos::budget::DecodeBudget budget(kScanBytes, 0);
    std::size_t running = 0;
    // Here running is at most kScanBytes - 1, so the subtractions below can't wrap. A first stream
    // of 65535 bytes brings running to 65536 with its separator; the loop then ends and later
    // entries are left unread, without failing the page.
    for (std::size_t i = 0; i < elements.size() && running <= kScanBytes - 1; ++i) {
        const auto ref = elements[i].as_ref();
        if (!ref) return std::nullopt;
        auto loaded = doc.try_get_reference(ref->num, ref->generation);
        if (!loaded || !*loaded) continue;
        const Stream* stream = (*loaded)->as_stream();
        if (!stream) continue;
        // Marked streams are passed over, so the joined text and its offsets hold only the
        // remaining streams. Entries that don't load or aren't streams are skipped in the same
        // way.
        if (stream->dict.contains("DVMark")) continue;
        // An F entry means the data lives in an external file, so the page's content can't be read
        // from here.
        if (stream->dict.contains("F")) return std::nullopt;
        std::vector<std::uint8_t> bytes;
        if (replacement && replacement->stream == *ref) {
            if (replacement->bytes.size() > kScanBytes - running) return std::nullopt;
            // The empty dictionary names no filter, so the replacement bytes are taken as already
            // decoded while still passing through the same budget as the other streams.
            const Stream raw = Stream::from_raw(Dict{}, {replacement->bytes.begin(), replacement->bytes.end()});
            auto charged = budget.decode_strict(doc, raw);
            if (!charged) return std::nullopt;
            bytes = std::move(*charged);
        } else {
            auto decoded = budget.decode_strict(doc, *stream);
            if (!decoded) return std::nullopt;
            bytes = std::move(*decoded);
        }
        // The extra byte is the space that follows each stream in the joined content. It must be
        // counted here and in running, or starts would drift from the joined offsets.
        if (bytes.size() > kScanBytes - 1 - running) return std::nullopt;
        out.starts.push_back(running);
        out.refs.emplace_back(elements.size() == 1 ? 0 : i, *ref);
        running += bytes.size() + 1;
        out.data.push_back(std::move(bytes));
    }
    return out;
}

// The shared object under resources[category][name], each step resolved.
std::shared_ptr<const Object> sub(const dovel_cos::document::Document& doc, const Dict& resources,
                                      std::string_view category, std::string_view name) {
    const Object* cat = resources.get(category);
    if (!cat) return nullptr;
    auto c = doc.resolve(*cat);
    const Dict* d = c ? dict_of(*c) : nullptr;
    if (!d) return nullptr;
    const Object* entry = d->get(name);
    if (!entry) return nullptr;
    // The caller has to keep the returned pointer for as long as it uses a dictionary or stream
    // taken from the object.
    return doc.resolve(*entry);
}

// Takes operations in content order, one step call each, until the verdict is no longer Undecided.
// Graphics state lives in s_ and the path being built in path_, irregular_ and pending_clip_. The
// document and resources are held by reference and must outlive the walk.
class Walk {
public:
    Walk(const dovel_cos::document::Document& doc, const Dict& resources, const BdRect& crop)
        : doc_(doc), resources_(resources), crop_(crop) {}

    // Nothing while undecided; a verdict (possibly "no backdrop") once one
    // operation decides.
    enum class Verdict : std::uint8_t { Undecided, None, Fill, Image };

    // Operators not listed here, such as those setting line width or font, leave the verdict open.
    // Whatever paints must return a verdict, because a backdrop only counts when nothing was
    // painted before it.
    Verdict step(const Op& op) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            // A 65th nested q ends the walk without a backdrop, as does a Q with nothing saved.
            if (saved_.size() >= kMaxSavedStates) return Verdict::None;
            saved_.push_back(s_);
        } else if (o == "Q") {
            if (saved_.empty()) return Verdict::None;
            s_ = saved_.back();
            saved_.pop_back();
        } else if (o == "cm") {
            if (op.operands.size() < 6) return Verdict::None;
            auto m = Matrix::from_operands(std::span(op.operands).last(6));
            if (!m) return Verdict::None;
            for (double v : {m->a, m->b, m->c, m->d, m->e, m->f})
                if (!std::isfinite(v)) return Verdict::None;
            // The new matrix applies first and the old one after it. With 2 0 0 2 0 0 cm and then
            // 1 0 0 1 10 20 cm, the point (0, 0) moves to (10, 20) and then to (20, 40).
            s_.ctm = m->then(s_.ctm);
        } else if (o == "re") {
            auto v = op.nums<4>();
            if (!v) return Verdict::None;
            // The rectangle is mapped with the matrix in force now, so a later cm doesn't move it.
            // Taking min and max handles negative sizes: 0 792 612 -792 re gives 0 0 612 792. A
            // rectangle that is tilted or not finite makes the whole path irregular, and it stays
            // so until the path ends.
            const auto [x, y, w, h] = *v;
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) irregular_ = true;
            else if (axis_aligned(s_.ctm) && !irregular_)
                path_.push_back(s_.ctm.bbox(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w),
                                            std::max(y, y + h)));
            else irregular_ = true;
        } else if (o == "m" || o == "l" || o == "c" || o == "v" || o == "y" || o == "h") {
            irregular_ = true;
        } else if (o == "W" || o == "W*") {
            // W only announces the clip; it takes effect when n ends the path.
            pending_clip_ = true;
        } else if (o == "n") {
            end_path();
        } else if (o == "cs") {
            if (op.operands.empty() || !op.operands[0].as_name()) return Verdict::None;
            const std::string_view space = *op.operands[0].as_name();
            // Any space other than the three device names gets 0 components, and sc or scn can
            // then never give white. Choosing a space also resets the colour, which for these
            // three is black, hence the false below.
            s_.fill_components = space == "DeviceGray" ? 1 : space == "DeviceRGB" ? 3 : space == "DeviceCMYK" ? 4 : 0;
            s_.white_fill = false;
        } else if (o == "g" || o == "rg" || o == "k") {
            s_.fill_components = o == "g" ? 1 : o == "rg" ? 3 : 4;
            s_.white_fill = white(numbers_of(op), s_.fill_components);
        } else if (o == "sc" || o == "scn") {
            const auto nums = numbers_of(op);
            s_.white_fill = s_.fill_components != 0 && nums.size() == s_.fill_components &&
                            white(nums, s_.fill_components);
        } else if (o == "gs") {
            if (!graphics_state(op)) return Verdict::None;
        } else if (o == "f" || o == "F" || o == "f*") {
            return fill_decision();
        } else if (o == "BI") {
            bool opaque = true;
            if (op.image)
                for (const char* key : {"IM", "ImageMask"})
                    if (const Object* v = op.image->dict.get(key); v && v->as_bool() == true) opaque = false;
            return covers_unit_square(s_, crop_, opaque) ? Verdict::Image : Verdict::None;
        } else if (o == "Do") {
            if (op.operands.empty() || !op.operands[0].as_name()) return Verdict::None;
            auto x = sub(doc_, resources_, "XObject", *op.operands[0].as_name());
            // A form XObject is a stream too, but its Subtype isn't Image, so it ends as None
            // below without its content being walked.
            const Stream* image = x ? x->as_stream() : nullptr;
            if (!image) return Verdict::None;
            // The mere presence of a mask entry rules the picture out; the mask isn't examined.
            bool opaque = !image->dict.contains("SMask") && !image->dict.contains("Mask");
            if (const Object* im = image->dict.get("ImageMask")) {
                auto r = doc_.resolve(*im);
                if (r && r->as_bool() == true) opaque = false;
            }
            const Object* subtype = image->dict.get("Subtype");
            if (!subtype || subtype->as_name() != std::optional<std::string_view>("Image")) opaque = false;
            return covers_unit_square(s_, crop_, opaque) ? Verdict::Image : Verdict::None;
        } else if (o == "B" || o == "B*" || o == "b" || o == "b*" || o == "S" || o == "s" || o == "sh" ||
                   o == "EI" || o == "Tj" || o == "TJ" || o == "d0" || o == "d1" || o == "'" || o == "\"") {
            return Verdict::None;
        }
        return Verdict::Undecided;
    }

    // An image fills the unit square, so the matrix alone decides where it lands: 612 0 0 792 0 0
    // cm gives the box 0 0 612 792. That box is cut down to the clip before it is compared with
    // the crop box. The fill opacity counts as well, because it applies to images.
    static bool covers_unit_square(const WalkState& s, const BdRect& crop, bool opaque) {
        if (!opaque || !s.opaque_fill || !s.no_soft_mask || !s.normal_blend || !s.identity_transfer) return false;
        if (!s.clip_known || !axis_aligned(s.ctm)) return false;
        BdRect box = s.ctm.bbox(0, 0, 1, 1);
        box = {std::isnan(s.clip[0]) ? box[0] : std::max(box[0], s.clip[0]),
               std::isnan(s.clip[1]) ? box[1] : std::max(box[1], s.clip[1]),
               std::isnan(s.clip[2]) ? box[2] : std::min(box[2], s.clip[2]),
               std::isnan(s.clip[3]) ? box[3] : std::min(box[3], s.clip[3])};
        if (!std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); })) return false;
        // An empty box has to be refused before the slack in covers applies: a box of 0 0 0 0
        // would otherwise pass for a crop box of 0 0 1 1.
        if (!(box[0] < box[2]) || !(box[1] < box[3])) return false;
        return covers(box, crop);
    }

private:
    // Gray and RGB are white near 1, CMYK near 0, so the comparison turns round for four
    // components.
    static bool white(const std::vector<double>& nums, unsigned components) {
        if (nums.size() != components) return false;
        if (components == 4) return std::all_of(nums.begin(), nums.end(), [](double v) { return v <= kNoInk; });
        if (components == 1 || components == 3)
            return std::all_of(nums.begin(), nums.end(), [](double v) { return v >= kWhiteLevel; });
        return false;
    }

    // Applies a pending clip and then clears the path. Only n needs this, because every operator
    // that paints a path ends the walk. A clip that isn't one plain rectangle makes the clip
    // unknown, and only a Q back to an earlier state makes it known again.
    void end_path() {
        if (pending_clip_) {
            if (!irregular_ && path_.size() == 1 && s_.clip_known) {
                const BdRect& r = path_[0];
                BdRect c = s_.clip;
                c = {std::isnan(r[0]) ? c[0] : std::max(c[0], r[0]), std::isnan(r[1]) ? c[1] : std::max(c[1], r[1]),
                     std::isnan(r[2]) ? c[2] : std::min(c[2], r[2]), std::isnan(r[3]) ? c[3] : std::min(c[3], r[3])};
                const bool finite = std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
                // A clip with no area is stored as four zeros. Clipping 0..100 with 200..300 gives
                // left 200 and right 100, so it becomes empty. Further clips can't reopen it,
                // since the left edge stays at or above 0 and the right edge at or below 0.
                if (!finite || !(c[2] > c[0]) || !(c[3] > c[1])) c = {0, 0, 0, 0};
                s_.clip = c;
            } else {
                s_.clip_known = false;
            }
        }
        path_.clear();
        irregular_ = false;
        pending_clip_ = false;
    }

    // Returns false when the entry can't be read, which ends the walk. Keys the entry lacks leave
    // the state as it was, so the effects of several gs operators add up.
    bool graphics_state(const Op& op) {
        if (op.operands.empty() || !op.operands[0].as_name()) return false;
        auto entry = sub(doc_, resources_, "ExtGState", *op.operands[0].as_name());
        const Dict* gs = entry ? dict_of(*entry) : nullptr;
        if (!gs) return false;
        auto value = [&](std::string_view key) -> std::shared_ptr<const Object> {
            const Object* v = gs->get(key);
            return v ? doc_.resolve(*v) : nullptr;
        };
        auto is_name = [](const std::shared_ptr<const Object>& v, std::string_view a, std::string_view b) {
            const auto name = v ? v->as_name() : std::nullopt;
            return name && (*name == a || *name == b);
        };
        if (gs->contains("ca")) {
            auto ca = value("ca");
            if (!ca || (ca->kind() != Object::Kind::Integer && ca->kind() != Object::Kind::Real)) return false;
            s_.opaque_fill = *ca->as_f64() >= 0.999;
        }
        // A soft mask dictionary isn't a name, so it turns the flag off until a later None or a Q.
        // Likewise a BM given as an array counts as not normal, even if it lists Normal.
        if (gs->contains("SMask")) s_.no_soft_mask = is_name(value("SMask"), "None", "None");
        if (gs->contains("BM")) s_.normal_blend = is_name(value("BM"), "Normal", "Compatible");
        // TR2 takes precedence when both are present, and the name Default is accepted for TR2
        // alone.
        if (gs->contains("TR2")) s_.identity_transfer = is_name(value("TR2"), "Default", "Identity");
        else if (gs->contains("TR")) s_.identity_transfer = is_name(value("TR"), "Identity", "Identity");
        return true;
    }

    // Always decides, since a fill that isn't the backdrop has still painted first. The one
    // rectangle, cut to the clip, must cover the crop box, and colour, opacity, mask, blend mode
    // and transfer must all leave it plain white. With a single rectangle f and f* paint the same
    // area, so the fill rule doesn't matter.
    Verdict fill_decision() {
        if (irregular_ || path_.size() != 1 || !s_.clip_known) return Verdict::None;
        const auto r = images::intersection(path_[0], s_.clip);
        if (!r || !covers(*r, crop_)) return Verdict::None;
        if (!s_.white_fill || !s_.opaque_fill || !s_.no_soft_mask || !s_.normal_blend || !s_.identity_transfer ||
            pending_clip_)
            return Verdict::None;
        return Verdict::Fill;
    }

    const dovel_cos::document::Document& doc_;
    const Dict& resources_;
    BdRect crop_;
    WalkState s_;
    std::vector<WalkState> saved_;
    std::vector<BdRect> path_;
    bool irregular_ = false;
    bool pending_clip_ = false;
};

}  // namespace

std::optional<Scanned> scan(const dovel_cos::document::Document& doc, const dovel_model::Page& page,
                            std::optional<Replacement> replacement) {
    // Anything thrown while reading the page counts as no backdrop, so callers need no handler of
    // their own for a damaged page.
    try {
        const BdRect crop = page.crop(doc);
        auto collected = collect(doc, page.dict, replacement);
        if (!collected || collected->data.empty()) return std::nullopt;
        const auto joined = dovel_content::Pieces::join(std::span<const std::vector<std::uint8_t>>(collected->data));
        // Operations are read one at a time: the first that paints decides,
        // so the rest of the content is never parsed.
        dovel_content::Ops ops(joined.bytes, joined.ends);
        // A copy, because the walk keeps a reference to it and the resolved object is gone after
        // these lines. If the page has no readable resources the dictionary stays empty, and a gs
        // or Do then ends the walk without a backdrop.
        Dict resources;
        if (const Object* r = page.dict.get("Resources"))
            if (auto resolved = doc.resolve(*r))
                if (const Dict* d = dict_of(*resolved)) resources = *d;
        Walk walk(doc, resources, crop);
        // Content that ends, or reaches kMaxScanOps operations, before anything decides gives no
        // backdrop.
        for (std::size_t i = 0; i < kMaxScanOps; ++i) {
            const std::optional<Op> next = ops.next();
            if (!next) break;
            const Op& op = *next;
            const auto verdict = walk.step(op);
            if (verdict == Walk::Verdict::Undecided) continue;
            if (verdict == Walk::Verdict::None) return std::nullopt;
            Scanned out;
            if (verdict == Walk::Verdict::Image) {
                // For a picture only the kind is set; found, streams, text and end keep their
                // defaults.
                out.kind = Backdrop::Image;
                return out;
            }
            Found found;
            found.position = op.start;
            found.ends = joined.ends;
            found.starts = collected->starts;
            const auto where = found.place();
            // When place gives nothing, the stream is the first one whose end lies beyond the
            // operator. With ends 10 and 25, offset 9 gives stream 0, offset 10 gives stream 1,
            // and offset 30 is held to the last stream, 1.
            const std::size_t k = where ? where->first
                                        : std::min<std::size_t>(
                                              static_cast<std::size_t>(std::upper_bound(joined.ends.begin(),
                                                                                        joined.ends.end(), op.start) -
                                                                       joined.ends.begin()),
                                              joined.ends.size() - 1);
            const ObjRef holder = collected->refs[k].second;
            // The stream holding the fill must be listed once in /Contents. If it appeared twice,
            // its bytes would stand at two places in the page, and changing them for one would
            // change the other. The count uses every reference, including those of skipped
            // streams.
            if (std::count(collected->all.begin(), collected->all.end(), holder) != 1) return std::nullopt;
            out.kind = Backdrop::Fill;
            out.end = op.end;
            // Gives streams the same order and indexes as the starts and ends in found, so one
            // index serves all three.
            for (const auto& [position, ref] : collected->refs) out.streams.push_back(ref);
            out.found = std::move(found);
            out.text = joined.bytes;
            return out;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// The result lines up with the input, entry for entry, so a page listed twice is scanned twice.
// The page list is built outside the try block in scan, so what it throws reaches the caller.
std::vector<std::optional<Backdrop>> page_backdrops(const dovel_cos::document::Document& doc,
                                                    std::span<const std::uint64_t> pages) {
    std::vector<std::optional<Backdrop>> out(pages.size());
    const std::vector<dovel_model::Page> list = dovel_model::pages(doc);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i] >= list.size()) continue;
        if (auto found = scan(doc, list[pages[i]], std::nullopt)) out[i] = found->kind;
    }
    return out;
}

// Looks only at the dictionaries of the /Contents entries; nothing is decoded or scanned. The
// result holds 0-based page indexes in ascending order.
std::vector<std::uint64_t> backdrops_left_off(const dovel_cos::document::Document& doc) {
    std::vector<std::uint64_t> out;
    const std::vector<dovel_model::Page> list = dovel_model::pages(doc);
    for (std::size_t p = 0; p < list.size(); ++p) {
        const Object* contents = list[p].dict.get("Contents");
        if (!contents) continue;
        std::vector<Object> elements;
        if (auto resolved = doc.resolve(*contents); resolved && resolved->as_array())
            elements.assign(resolved->as_array()->begin(), resolved->as_array()->end());
        else elements.push_back(*contents);
        bool record = false, background = false;
        for (const Object& e : elements) {
            auto resolved = doc.resolve(e);
            const Dict* d = resolved ? dict_of(*resolved) : nullptr;
            if (!d) continue;
            if (d->contains("DVBackdrop")) record = true;
            // A DVMark with any other name doesn't count as a background, so such a page is still
            // reported if it has a record.
            if (const Object* mark = d->get("DVMark"); mark && mark->as_name() == std::optional<std::string_view>("Background"))
                background = true;
        }
        if (record && !background) out.push_back(p);
    }
    return out;
}

}  // namespace dovel_edit::backdrop
