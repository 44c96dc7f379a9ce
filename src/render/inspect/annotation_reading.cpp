// The annotation reading of the summary: comment records, links and the
// attachments of file-attachment annotations, from every page's /Annots.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_set>

#include "render/inspect/annotations.h"
#include "render/inspect/core.h"
#include "render/link_area.h"

namespace dovel_render::inspect::core {

namespace {

using model::Location;
using structure::array_of;
using structure::bool_of;
using structure::dict_or_stream;
using structure::entry;
using structure::integer_of;
using structure::name_of;
using structure::number_of;
using structure::reference_of;
using structure::string_of;

// Bytes one quadrilateral and one point cost in a record, and a record's base cost.
constexpr std::uint64_t kQuadCost = 32;
constexpr std::uint64_t kPointCost = 8;
// The base is charged even for a record with no text, so it also caps how many records fit:
// annotations() divides the budget by it to bound its reservation.
constexpr std::uint64_t kRecordBaseCost = 360;
// Bytes one link quadrilateral takes from the fill allowance.
constexpr std::uint64_t kLinkQuadCost = 32;
// Colour components beyond this magnitude cancel a /C colour.
constexpr float kMaxColour = 10000000.0f;

// The test subtracts from the maximum and so cannot wrap itself. A sum that would overflow sticks
// at the maximum and still compares as over budget, where a wrapped one would look small.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// CR LF and a lone CR each become one line feed, and a lone line feed stays: "a\r\nb\rc" gives
// "a\nb\nc". The extra ++i steps over the LF of a pair, which would otherwise be written twice.
std::string line_feeds(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The comparison is exact and case-sensitive. Popup is here because a popup is read through the
// /Popup entry of the annotation that owns it; Link is not, since annotations() handles it on its
// own path.
bool is_skipped_subtype(std::string_view s) {
    // Screen, Movie and 3D annotations are listed with the comments.
    static constexpr std::string_view kSkipped[] = {"RichMedia", "Watermark", "PrinterMark", "Popup", "Widget",
                                                    "TrapNet"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), s) != std::end(kSkipped);
}

// /F as a signed 64-bit integer: a Real truncated toward zero, saturating, NaN as 0.
std::optional<std::int64_t> flags_value(const Object& f) {
    if (auto i = integer_of(f)) return i;
    if (const auto* r = f.get_if<float>()) {
        const double v = *r;
        if (std::isnan(v)) return 0;
        // Both bounds are tested before the cast, because converting an out-of-range floating
        // value to an integer is undefined. The literal rounds to 2^63 as a double, hence >= and
        // not >.
        if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// The whole token has to be a number: "0.5" gives 0.5, while "0.5x", an empty token and "+1"
// (from_chars takes no leading plus) give 0.
float parse_decimal(std::string_view token) {
    float v = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size()) return 0;
    return v;
}

}  // namespace

bool Inspector::is_fill_sign(const Dictionary& annot, std::string_view subtype) const {
    // A true flag settles the question for any subtype. A false, missing or non-boolean one
    // decides nothing, and the subtype rules below still apply.
    if (const Object* v = get(annot, "DVFillSign"); v && bool_of(*v) == true) return true;
    if (subtype == "FreeText") return name(annot, "IT") == "FreeTextTypeWriter";
    if (subtype == "Stamp") {
        auto n = name(annot, "Name");
        if (!n) return false;
        if (*n == "DVDot" || *n == "DVLine" || *n == "DVCheck" || *n == "DVCross" || *n == "DVTypedSignature") {
            return true;
        }
        // These two names count only together with a true /DVPictureImage, unlike the names above,
        // which are enough alone.
        if (*n == "DVCustomSignature" || *n == "DVCustomInitials") {
            const Object* p = get(annot, "DVPictureImage");
            return p && bool_of(*p) == true;
        }
        return false;
    }
    if (subtype == "Ink") return text(annot, "Subj") == "Signature";
    return false;
}

// Works in two steps. A three-element /C is first read leniently into colour, which is the answer
// wherever the second step gives up. Then FreeText looks for a colour in its /DA string, and other
// subtypes read /C again strictly, as grey, RGB or CMYK, and clamp it.
std::optional<model::Rgb> Inspector::annotation_colour(const Dictionary& annot, std::string_view subtype) const {
    std::optional<model::Rgb> colour;
    const Object* c = get(annot, "C");
    const auto* arr = c ? array_of(*c) : nullptr;
    if (arr && arr->size() == 3) {
        model::Rgb rgb;
        // References are followed here and a component that is no number counts as 0, so three
        // elements always give a fallback colour.
        for (std::size_t i = 0; i < 3; ++i) rgb[i] = number_of(resolve((*arr)[i])).value_or(0.0f);
        colour = rgb;
    }
    if (subtype == "FreeText") {
        auto da = text(annot, "DA");
        if (!da) return colour;
        std::vector<std::string_view> tokens;
        std::string_view rest = *da;
        auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\0'; };
        while (!rest.empty()) {
            while (!rest.empty() && white(rest.front())) rest.remove_prefix(1);
            std::size_t n = 0;
            while (n < rest.size() && !white(rest[n])) ++n;
            // White space was just skipped, so an empty token means the end of the string; without
            // this break the loop would go on with nothing left to remove.
            if (n == 0) break;
            if (rest.substr(0, n) == "rg") {
                // The operands are the last three tokens before the first "rg": "/Helv 12 Tf 1 0 0
                // rg" gives 1, 0, 0. With fewer than three tokens the /C fallback is returned, and
                // a later "rg" is not looked for.
                if (tokens.size() >= 3) {
                    const std::size_t k = tokens.size();
                    return model::Rgb{parse_decimal(tokens[k - 3]), parse_decimal(tokens[k - 2]),
                                      parse_decimal(tokens[k - 1])};
                }
                return colour;
            }
            tokens.push_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        return colour;
    }
    if (!arr) return colour;
    std::vector<float> v;
    v.reserve(arr->size());
    for (const auto& e : *arr) {
        // Elements are taken as listed, without following references. In a four-element array a
        // direct value that is no number counts as 0; a reference there, or a non-number in an
        // array of another size, ends in the fallback.
        if (auto n = number_of(e)) {
            v.push_back(*n);
        } else if (arr->size() == 4 && !reference_of(e)) {
            v.push_back(0.0f);
        } else {
            return colour;
        }
    }
    model::Rgb rgb;
    if (v.size() == 1) {
        rgb = {v[0], v[0], v[0]};
    } else if (v.size() == 3) {
        rgb = {v[0], v[1], v[2]};
    } else if (v.size() == 4) {
        // CMYK to RGB, each ink darkened by black: 0 1 1 0 gives 1, 0, 0, and 0 1 1 0.5 gives 0.5,
        // 0, 0.
        rgb = {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
    } else {
        // An empty array or one of two, five or more elements ends here, and colour is then
        // absent, since only three elements fill it.
        return colour;
    }
    for (float x : rgb) {
        // This has to come before the clamp, which would turn an infinity into a plausible 1 or 0.
        if (!std::isfinite(x) || !(std::fabs(x) < kMaxColour)) return colour;
    }
    for (float& x : rgb) x = std::clamp(x, 0.0f, 1.0f);
    return rgb;
}

// Builds one record from the dictionary annot. The parameter listed is the element as it stands in
// /Annots, needed because only a reference there gives the annotation an id to compare with its
// popup's /Parent. The map first holds the listings reached so far, so a reply to a later chunk's
// annotation leaves in_reply_to empty for annotations() to fill.
std::optional<model::Annotation> Inspector::annotation_record(const Dictionary& annot, const Object& listed,
                                                              std::string subtype, Location at,
                                                              const FirstListing& first) const {
    model::Annotation a;
    a.page = at.first;
    a.index = at.second;
    const Object* rect = entry(annot, "Rect");
    a.rect = rect ? annotations::rect4(resolve(*rect)) : annotations::rect4(Object());
    a.author = text(annot, "T");
    if (auto c = text(annot, "Contents")) a.contents = line_feeds(std::move(*c));
    if (auto m = text(annot, "M")) a.modified = pretty_date(*m);
    a.name = text(annot, "NM");
    a.state = text(annot, "State");
    // A state model without a state gets that model's neutral state; a /State that is present is
    // kept whatever the model says.
    if (!a.state) {
        auto model_name = text(annot, "StateModel");
        if (model_name == "Marked") a.state = "Unmarked";
        else if (model_name == "Review") a.state = "None";
    }
    a.intent = name(annot, "IT");
    if (const Object* irt = entry(annot, "IRT")) {
        // The target's /NM is taken even when /IRT is a direct dictionary or names an annotation
        // that is not listed; in_reply_to needs a reference found in first.
        if (const Dictionary* target = dict(*irt)) a.reply_to_name = text(*target, "NM");
        if (auto id = reference_of(*irt)) {
            if (auto it = first.find(*id); it != first.end()) a.in_reply_to = it->second;
        }
    }
    a.grouped = name(annot, "RT") == "Group";
    if (const Object* f = get(annot, "F")) {
        // The two flags are read under different rules: locked takes any integer, while no_rotate
        // needs a value that fits 32 unsigned bits. /F 148 (128 + 16 + 4) sets both; -1 sets
        // locked and leaves no_rotate false.
        if (auto i = integer_of(*f)) a.locked = (*i & 0x80) != 0;
        if (auto v = flags_value(*f); v && *v >= 0 && *v <= 4294967295LL) a.no_rotate = (*v & 16) != 0;
    }
    a.fill_sign = is_fill_sign(annot, subtype);
    a.color = annotation_colour(annot, subtype);
    if (const Object* q = get(annot, "QuadPoints")) {
        if (const auto* arr = array_of(*q)) {
            // Only whole groups of eight count: 20 values give two quadrilaterals and the last
            // four are ignored. A missing or non-finite number drops its own group and leaves the
            // others.
            for (std::size_t i = 0; i + 8 <= arr->size(); i += 8) {
                std::array<float, 8> quad;
                bool usable = true;
                for (std::size_t k = 0; k < 8 && usable; ++k) {
                    auto n = number_of(resolve((*arr)[i + k]));
                    usable = n && std::isfinite(*n);
                    if (usable) quad[k] = *n;
                }
                if (usable) a.quads.push_back(quad);
            }
        }
    }
    // Reads a flat list as x, y pairs. A value that is no number becomes 0, so later pairs keep
    // their places, and an odd last value is dropped.
    auto pairs = [&](const Object* v) {
        std::vector<std::array<float, 2>> out;
        const auto* arr = v ? array_of(*v) : nullptr;
        if (!arr) return out;
        for (std::size_t i = 0; i + 2 <= arr->size(); i += 2) {
            out.push_back({number_of((*arr)[i]).value_or(0.0f), number_of((*arr)[i + 1]).value_or(0.0f)});
        }
        return out;
    };
    if (subtype == "Polygon" || subtype == "PolyLine") {
        a.points = pairs(get(annot, "Vertices"));
    } else if (subtype == "Line") {
        a.points = pairs(get(annot, "L"));
        // A line has exactly two ends. An /L of six numbers gives three points, and the record
        // then keeps none.
        if (a.points.size() != 2) a.points.clear();
    } else if (subtype == "FreeText") {
        // Reads a.rect, so it has to come after the rectangle is set above.
        callout(annot, a);
    }
    if (const Object* p = get(annot, "Popup")) {
        const Dictionary* popup = dict_or_stream(*p);
        if (popup && name(*popup, "Subtype") == "Popup") {
            // A popup without /Parent is accepted. With one, the parent must be a reference to
            // this very annotation, so an annotation written directly in /Annots cannot claim a
            // popup that names a parent.
            bool owned = true;
            if (const Object* parent = entry(*popup, "Parent")) {
                auto parent_id = reference_of(*parent);
                auto own_id = reference_of(listed);
                owned = parent_id && own_id && *parent_id == *own_id;
            }
            const Object* r = owned ? get(*popup, "Rect") : nullptr;
            const auto* arr = r ? array_of(*r) : nullptr;
            if (arr) {
                std::vector<float> v;
                for (const auto& e : *arr) {
                    if (auto n = number_of(resolve(e))) v.push_back(*n);
                }
                if (v.size() == 4 && std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) {
                    model::AnnotationPopup pop;
                    // Corners may come in either order: 200 300 100 150 becomes 100, 150, 200,
                    // 300.
                    pop.rect = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                std::max(v[1], v[3])};
                    const Object* open = get(*popup, "Open");
                    pop.open = open && bool_of(*open).value_or(false);
                    a.popup = pop;
                }
            }
        }
    }
    // Moved only now, because the subtype is still compared above.
    a.subtype = std::move(subtype);
    return a;
}

// Sets the callout box and line together or not at all: each check returns before a is changed. It
// needs four or six numbers in /CL and four non-negative ones in /RD.
void Inspector::callout(const Dictionary& annot, model::Annotation& a) const {
    auto numbers = [&](std::string_view key) -> std::optional<std::vector<float>> {
        const Object* v = get(annot, key);
        const auto* arr = v ? array_of(*v) : nullptr;
        if (!arr) return std::nullopt;
        std::vector<float> out;
        for (const auto& e : *arr) {
            auto n = number_of(resolve(e));
            // One element that is no number cancels the whole list, since skipping it would shift
            // the coordinates after it.
            if (!n) return std::nullopt;
            out.push_back(*n);
        }
        return out;
    };
    auto cl = numbers("CL");
    if (!cl || (cl->size() != 4 && cl->size() != 6)) return;
    if (!std::all_of(cl->begin(), cl->end(), [](float x) { return std::isfinite(x); })) return;
    auto rd = numbers("RD");
    if (!rd || rd->size() != 4) return;
    if (!std::all_of(rd->begin(), rd->end(), [](float x) { return std::isfinite(x) && x >= 0; })) return;
    // /RD insets the rectangle from its left, bottom, right and top edges: 0 0 200 100 with insets
    // 50 10 0 0 gives the box 50, 10, 200, 100.
    const model::Rect4 box = {a.rect[0] + (*rd)[0], a.rect[1] + (*rd)[1], a.rect[2] - (*rd)[2], a.rect[3] - (*rd)[3]};
    // Written as a negated >= so that a NaN side is refused along with a box less than one unit
    // wide or high.
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return;
    a.callout_box = box;
    // The last pair of /CL is left out: six numbers give two points and four give one.
    for (std::size_t i = 0; i + 2 < cl->size(); i += 2) a.points.push_back({(*cl)[i], (*cl)[i + 1]});
}

// Reads one link annotation into info. A link without a rectangle or a usable target is dropped.
// The allowance is shared with the other readings and is charged for URI growth and
// quadrilaterals; when it runs short the link is kept with less detail.
void Inspector::link(DocInfo& info, const Dictionary& annot, Location at, std::uint64_t& allowance,
                     std::unordered_set<ObjectId, ObjectIdHash>& refused_quads) const {
    const Object* a_value = entry(annot, "A");
    const Dictionary* action = a_value ? dict(*a_value) : nullptr;
    // Set before the early returns, so a script is reported even when its link is dropped.
    if (action && name(*action, "S") == "JavaScript") info.has_javascript = true;
    const Object* rect_value = entry(annot, "Rect");
    if (!rect_value) return;
    std::optional<model::LinkTarget> target;
    // /Dest takes precedence over /A. One that leads nowhere drops the link, with no second try
    // through the action.
    if (const Object* d = entry(annot, "Dest")) {
        auto found = dest(*d, 0);
        if (!found) return;
        target = model::LinkTarget{model::LinkTarget::Page{found->first, found->second}};
    } else {
        if (!action) return;
        target = action_target(*action, allowance);
        if (!target) return;
    }
    model::Link link{at.first, at.second, annotations::rect4(resolve(*rect_value)), {}, std::move(*target)};
    if (auto* uri = std::get_if<model::LinkTarget::Uri>(&link.target.kind)) {
        if (auto resolved = link_area::resolve_uri(info.base_uri, uri->uri)) {
            // Only the added bytes are charged: a 20-byte URI that resolves to 50 costs 30, and a
            // shorter result costs nothing. If the growth does not fit, the URI stays as written.
            const std::uint64_t growth = resolved->size() > uri->uri.size() ? resolved->size() - uri->uri.size() : 0;
            if (allowance >= growth) {
                allowance -= growth;
                uri->uri = std::move(*resolved);
            }
        }
    }
    const Object* qp = entry(annot, "QuadPoints");
    auto qp_id = qp ? reference_of(*qp) : std::nullopt;
    // With less than one quadrilateral's cost left, the array is not read at all. An array refused
    // once by reference stays refused, so many links sharing one large array do not each read it
    // again.
    bool refused = qp_id ? (allowance <= 31 || refused_quads.contains(*qp_id)) : allowance < kLinkQuadCost;
    if (!refused && qp) {
        const auto* arr = array_of(resolve(*qp));
        if (arr && arr->size() <= link_area::kMaxQuadValues) {
            std::vector<std::optional<float>> values;
            values.reserve(arr->size());
            // A value that is no number keeps its place as an empty optional, so the groups after
            // it do not shift.
            for (const auto& e : *arr) values.push_back(number_of(resolve(e)));
            auto quads = link_area::link_quads(values, link.rect);
            // All quadrilaterals or none: three cost 96 bytes, and with 95 left the link goes
            // without them.
            const std::uint64_t cost = kLinkQuadCost * quads.size();
            if (allowance < cost) {
                if (qp_id) refused_quads.insert(*qp_id);
            } else {
                allowance -= cost;
                link.quads = std::move(quads);
            }
        }
    }
    if (const auto* other = std::get_if<model::LinkTarget::Other>(&link.target.kind); other && other->kind == "JavaScript") {
        info.has_javascript = true;
    }
    // Counted only after the checks above, so the count equals the number of links a listing run
    // would add for the same input and allowance.
    if (CountingLinks::active()) {
        info.links_counted = info.links_counted.value_or(0) + 1;
        return;
    }
    info.links.push_back(std::move(link));
}

// The caller must have checked that /FS is present, because the entry is dereferenced without a
// test. The name is the first non-empty of the file's own name, the annotation's /Contents and the
// word "attachment".
void Inspector::annotation_attachment(DocInfo& info, const Dictionary& annot, Location at,
                                      std::uint64_t& allowance) const {
    model::Attachment a;
    a.source = model::Attachment::AnnotationFile{at.first, at.second};
    const Dictionary* file_entry = dict_or_stream(resolve(*entry(annot, "FS")));
    if (file_entry) {
        a.size = embedded_file_size(*file_entry);
        a.name = attachment_name(*file_entry, allowance);
    }
    if (a.name.empty()) {
        if (auto t = budgeted_text_within(annot, "Contents", allowance); t && *t) a.name = std::move(**t);
    }
    if (a.name.empty()) a.name = "attachment";
    if (file_entry) {
        if (auto d = budgeted_text_within(*file_entry, "Desc", allowance); d && *d) a.description = std::move(**d);
        // Records that /Desc exists even when its text could not be taken within the allowance.
        a.has_description = file_entry->has("Desc");
    }
    info.attachments.push_back(std::move(a));
}

// True only for an element listed by reference whose object the structure reports as released. The
// flag spares the lookup until annotations() has let something go.
bool Inspector::plain_annotation(const Object& element) const {
    if (!released_any_) return false;
    auto ref = reference_of(element);
    return ref && structure_.released(*ref);
}

const structure::Array* Inspector::page_annots(ObjectId page, std::unordered_set<ObjectId, ObjectIdHash>& read) const {
    auto dict = structure_.get_dictionary(page);
    if (!dict) return nullptr;
    const Object* annots = entry(**dict, "Annots");
    if (!annots) return nullptr;
    // The insert both tests and marks, so the order of calls decides which page gets a shared
    // array. An array written directly in the page has no id and is not checked.
    if (auto ref = reference_of(*annots); ref && !read.insert(*ref).second) return nullptr;
    return array_of(resolve(*annots));
}

// Lists links, attachments and comment records from the pages in one walk. Two budgets apply:
// allowance, shared with the caller, pays for links and attachments, while total counts record
// bytes against kRecordBudget. Running out of the second stops records only.
void Inspector::annotations(DocInfo& info, std::uint64_t& allowance) const {
    // Pages in index order (an id listed twice keeps its later index).
    std::vector<std::pair<std::size_t, ObjectId>> order;
    order.reserve(page_index_.size());
    for (const auto& [id, index] : page_index_) order.emplace_back(index, id);
    // Page order matters beyond the output: the lowest page that lists a shared array or
    // annotation is the one it is recorded for.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // The pages' /Annots arrays, read before any annotation: an array
    // several pages list by one reference is listed for the first of them.
    struct Listing {
        std::size_t page;
        const structure::Array* elements;
    };
    std::vector<Listing> listings;
    std::size_t elements_total = 0;
    {
        std::unordered_set<ObjectId, ObjectIdHash> arrays_read;
        for (const auto& [index, id] : order) {
            const auto* arr = page_annots(id, arrays_read);
            // Empty arrays have to stay out, because the chunk loop reads an element of a listing
            // before it tests for its end.
            if (!arr || arr->empty()) continue;
            listings.push_back({index, arr});
            elements_total += arr->size();
        }
    }

    struct Entry {
        Location at;
        const Object* element;
        const Object* resolved;  // the element with its references followed
    };
    std::vector<Entry> entries;
    std::vector<ObjectId> refs, fresh, released;
    FirstListing first;
    // Records whose /IRT names an annotation not listed yet when they were
    // made: a reply may come before what it answers.
    std::vector<std::pair<std::size_t, ObjectId>> replies;
    // The lists may already hold items, so the reservation bounds are counted from here.
    const std::size_t records_before = info.annotations.size();
    const std::size_t links_before = info.links.size();

    std::uint64_t total = 0;
    bool exhausted = false;
    std::unordered_set<ObjectId, ObjectIdHash> refused_quads;
    std::size_t candidates = 0;
    std::size_t links = 0;
    std::size_t elements_seen = 0;
    // A subtype's bytes: its text, read with invalid UTF-8 replaced, is one
    // of the ASCII names it is compared with exactly when its bytes are, so
    // the text is made only for a record.
    auto subtype_bytes = [this](const Dictionary& annot) -> std::optional<std::string_view> {
        const Object* v = get(annot, "Subtype");
        return v ? name_of(*v) : std::nullopt;
    };
    // Every record costs at least its base within the budget: room for as
    // many as the entries read so far gave, and as many again for the same
    // share of the elements still to come, so the list is moved only where
    // later pages give more than the earlier ones (a document read in one
    // chunk reserves exactly what it gives). Links and the skipped kinds
    // give no record, so a page of links reserves none (a record is several
    // hundred bytes, thousands of links megabytes). Links too, up to a
    // bound: a manual's thousands of links are not moved (and their memory
    // touched) each time the list doubles.
    auto make_room = [&](auto& list, std::size_t before, std::size_t count, std::size_t bound) {
        const std::size_t need = before + std::min(count, bound);
        if (need <= list.capacity()) return;
        // With 100 records from the first 1000 of 3000 elements, the remaining 2000 are expected
        // to give 200 more, so an empty list reserves 300. A list that has to move again also
        // grows by at least half its capacity, up to the bound, which keeps moves few.
        std::size_t target = need;
        if (const std::size_t rest = elements_total - elements_seen; rest > 0) {
            const double share = static_cast<double>(rest) * static_cast<double>(count) /
                                 static_cast<double>(std::max<std::size_t>(elements_seen, 1));
            const std::size_t expected = static_cast<std::size_t>(std::min<double>(share, static_cast<double>(bound)));
            target = before + std::min(bound, count + expected);
            target = std::max({target, need, std::min(list.capacity() + list.capacity() / 2, before + bound)});
        }
        list.reserve(target);
    };

    // The annotations are read a chunk at a time: readied together, listed,
    // recorded, and then let go of where nothing else reads them.
    std::size_t listing_at = 0, element_at = 0;
    while (listing_at < listings.size()) {
        entries.clear();
        refs.clear();
        fresh.clear();
        // The start is remembered so that the second walk covers the same elements once they are
        // preloaded. A chunk may span several pages or end in the middle of one.
        const std::size_t chunk_listing = listing_at, chunk_element = element_at;
        for (std::size_t taken = 0; taken < kAnnotationChunk && listing_at < listings.size(); ++taken) {
            const Object& e = (*listings[listing_at].elements)[element_at];
            if (auto ref = reference_of(e)) refs.push_back(*ref);
            ++elements_seen;
            if (++element_at == listings[listing_at].elements->size()) {
                ++listing_at;
                element_at = 0;
            }
        }
        // The objects reported in fresh are the only ones considered for release at the end of the
        // chunk.
        structure_.preload_fresh(refs, fresh);
        const std::size_t dests_reads = dests_reads_;
        for (std::size_t l = chunk_listing, i = chunk_element; l < listing_at || (l == listing_at && i < element_at);) {
            const auto& [index, arr] = listings[l];
            const Object& e = (*arr)[i];
            const Location at{index, i};
            // The position moves on before the body, so the continue for a repeated reference
            // cannot loop on the same element; at was taken before the step.
            if (++i == arr->size()) {
                ++l;
                i = 0;
            }
            const Object* resolved = &e;
            if (auto ref = reference_of(e)) {
                // A reference listed before was reached then (the first
                // listing holds only those): it is listed once, unread again.
                auto [listed, fresh_listing] = first.try_emplace(*ref, at);
                if (!fresh_listing) continue;
                if (auto d = structure_.dereference(e)) {
                    resolved = d->second;
                } else {
                    // Forgotten again, so no reply is tied to an annotation that could not be
                    // read, and a later listing of the same reference gets another try.
                    first.erase(listed);
                }
            }
            entries.push_back({at, &e, resolved});
        }

        // A counting pass over the chunk, so that room is made once before any record is added.
        // The counts run on across chunks and may be too high, as the /Type test and the budget
        // come later.
        for (const auto& [at, element, resolved] : entries) {
            const Dictionary* annot = dict_or_stream(*resolved);
            if (!annot) continue;
            const auto subtype = subtype_bytes(*annot);
            if (!subtype) continue;
            if (*subtype == "Link") ++links;
            else if (!is_skipped_subtype(*subtype)) ++candidates;
        }
        // No more records than budget divided by base cost can fit, so a larger reservation would
        // be wasted.
        make_room(info.annotations, records_before, candidates, kRecordBudget / kRecordBaseCost + 1);
        if (!CountingLinks::active()) make_room(info.links, links_before, links, kReservedLinks);

        for (const auto& [at, element, resolved] : entries) {
            const Dictionary* annot = dict_or_stream(*resolved);
            if (!annot) continue;
            if (const Object* type = entry(*annot, "Type")) {
                auto d = structure_.dereference(*type);
                if (d) {
                    const Object& t = *d->second;
                    // A string "Annot" is taken as the name, as the editing
                    // reader (which never looks at /Type) takes it.
                    const auto named = name_of(t);
                    const auto text = string_of(t);
                    const bool annot = (named && *named == "Annot") ||
                                       (text && std::string_view(reinterpret_cast<const char*>(text->data()),
                                                                 text->size()) == "Annot");
                    // A missing, null or unreadable /Type lets the annotation through; any other
                    // value than Annot skips it.
                    if (t.type() != Object::Type::Null && !annot) continue;
                }
            }
            const auto subtype_name = subtype_bytes(*annot);
            if (!subtype_name || is_skipped_subtype(*subtype_name)) continue;
            if (*subtype_name == "Link") {
                link(info, *annot, at, allowance, refused_quads);
                continue;
            }
            // Comes before the budget test, so attachments are still listed when records have run
            // out. The annotation then goes on to give a comment record too.
            if (*subtype_name == "FileAttachment" && annot->has("FS")) annotation_attachment(info, *annot, at, allowance);
            if (exhausted) continue;
            std::uint64_t text_size = 0;
            // The stored sizes are added up before any text is converted, so an oversized string
            // ends the records without being decoded.
            for (std::string_view key : {"T", "Contents", "M", "NM", "State", "DA"}) {
                const Object* v = get(*annot, key);
                if (!v) continue;
                if (auto n = name_of(*v)) text_size = add_saturating(text_size, n->size());
                else if (auto s = string_of(*v)) text_size = add_saturating(text_size, s->size());
            }
            if (add_saturating(total, text_size) > kRecordBudget) {
                exhausted = true;
                continue;
            }
            // Dereferenced below without a test, relying on subtype_bytes having found a name in
            // the same entry.
            auto subtype = name(*annot, "Subtype");
            auto record = annotation_record(*annot, *element, std::move(*subtype), at, first);
            if (!record) continue;
            // A Highlight with 100 bytes of contents and two quadrilaterals costs 360 + 9 + 100 +
            // 64 = 533.
            std::uint64_t cost = kRecordBaseCost + record->subtype.size();
            for (const auto* t : {&record->author, &record->contents, &record->modified, &record->name,
                                  &record->reply_to_name, &record->state, &record->intent}) {
                if (*t) cost = add_saturating(cost, (*t)->size());
            }
            cost = add_saturating(cost, kQuadCost * record->quads.size());
            cost = add_saturating(cost, kPointCost * record->points.size());
            // The larger of the finished record's cost and the stored text is charged, so text
            // that shrinks when converted still counts at its stored size.
            total = add_saturating(total, std::max(cost, text_size));
            if (total > kRecordBudget) {
                exhausted = true;
                continue;
            }
            // The position noted is the one the record takes in the push below, so nothing may be
            // added to the list in between.
            if (!record->in_reply_to) {
                const Object* irt = entry(*annot, "IRT");
                if (auto id = irt ? reference_of(*irt) : std::nullopt) replies.emplace_back(info.annotations.size(), *id);
            }
            info.annotations.push_back(std::move(*record));
        }

        // What this chunk alone read is let go of, unless a later pass reads
        // it (a field widget, an annotation with appearances) or a
        // destination lookup of this chunk may have kept a view into it.
        if (dests_reads_ != dests_reads) continue;
        released.clear();
        for (const ObjectId& id : fresh) {
            // An annotation with appearances or one that is a field widget stays loaded for the
            // later passes; anything else the chunk freshly read is let go of.
            const Dictionary* annot = dict(Object(id));
            if (annot && (annot->has("AP") || field_widget(*annot))) continue;
            released.push_back(id);
        }
        structure_.release(released);
        released_any_ = released_any_ || !released.empty();
    }
    // Has to run after the last chunk, when first is complete, and before the sort, because
    // replies holds list positions. The links themselves are page and index pairs, which the sort
    // does not disturb.
    for (const auto& [at, id] : replies) {
        if (auto it = first.find(id); it != first.end()) info.annotations[at].in_reply_to = it->second;
    }

    // The records in page order, top first, ties as listed: the positions
    // are sorted, then each record is moved once to its place.
    auto& list = info.annotations;
    std::vector<std::size_t> sorted(list.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t x, std::size_t y) {
        const model::Annotation& a = list[x];
        const model::Annotation& b = list[y];
        if (a.page != b.page) return a.page < b.page;
        // The top edge, larger first. strong_order ranks NaN as well, where a plain < would give
        // the sort an inconsistent order.
        return std::strong_order(a.rect[3], b.rect[3]) == std::strong_ordering::greater;
    });
    // Follows each cycle of the permutation with one record held aside. For sorted = 2, 0, 1:
    // record 0 is held, 2 moves to place 0, 1 moves to place 2, and the held one goes to place 1.
    // Setting sorted[to] = to marks a place as done, so the outer loop passes over it.
    for (std::size_t start = 0; start < sorted.size(); ++start) {
        if (sorted[start] == start) continue;
        model::Annotation held = std::move(list[start]);
        std::size_t to = start;
        while (true) {
            const std::size_t from = sorted[to];
            sorted[to] = to;
            if (from == start) {
                list[to] = std::move(held);
                break;
            }
            list[to] = std::move(list[from]);
            to = from;
        }
    }
    // Both calls work on the whole list in its final order, with in_reply_to and grouped already
    // filled in.
    model::link_replies(info.annotations);
    model::fill_group_text(info.annotations);
}

}  // namespace dovel_render::inspect::core
