/*
 * Collects the headings of a tagged PDF with their text, page index and level. headings() starts a
 * Walker at the root's /K; walk descends the structure tree and passes heading elements to
 * heading(), which gathers their content marks and chooses a text. Text that has to come from page
 * content is read by TextReader, which follows the text operators and groups the decoded
 * characters by MCID, and the Walker keeps the result per page. walk and marks share one visited
 * set and one call count, so their limits apply to the whole search, and reaching one leaves the
 * headings found so far.
 */
#include "a11y/headings.h"

#include <cmath>
#include <memory>
#include <span>
#include <utility>

#include "a11y/structure.h"
#include "content/ops.h"
#include "model/document_source.h"
#include "cos/budget.h"
#include "fonts/pdf/metrics.h"

namespace dovel_a11y::headings {

namespace {

using dovel_fonts::pdf::Metrics;
using structure::SharedObject;

Matrix translation(double tx, double ty) { return Matrix{1, 0, 0, 1, tx, ty}; }

using structure::last_numbers;

double first_number(std::span<const Object> operands, double otherwise) {
    if (operands.empty()) return otherwise;
    return operands[0].as_f64().value_or(otherwise);
}

struct Point {
    double x = 0, y = 0;
};

// Reads one page's content into MCID texts.
class TextReader {
public:
    TextReader(const Document& doc, const Dict& page) : doc_(doc) {
        const Dict resources = sub(doc, page, "Resources");
        fonts_ = sub(doc, resources, "Font");
        properties_ = sub(doc, resources, "Properties");
    }

    // Moves the collected texts out, so a reader serves for one run.
    McidTexts run(std::span<const std::uint8_t> bytes) {
        dovel_content::Ops ops(bytes);
        dovel_content::Op op;
        while (ops.next_into(op)) step(op);
        return std::move(texts_);
    }

private:
    // The top entry already includes what it inherited from the marks around it, so looking at the
    // innermost one is enough.
    std::optional<std::int64_t> current() const {
        return marks_.empty() ? std::nullopt : marks_.back();
    }

    const Metrics* font() {
        if (!state_.font) return nullptr;
        auto it = by_name_.find(*state_.font);
        // A failed load is stored as null too, so an unusable font name is looked up once and not
        // at every show operator.
        if (it == by_name_.end()) it = by_name_.emplace(*state_.font, load(*state_.font)).first;
        return it->second;
    }

    // Follows a chain of references for at most kMaxFontLoads steps, so a loop of references ends.
    // The metrics are filed under the last reference, which lets two resource names for one font
    // share them.
    const Metrics* load(const std::string& name) {
        const Object* entry = fonts_.get(name);
        if (!entry) return nullptr;
        std::optional<ObjRef> last;
        SharedObject held;
        const Object* value = entry;
        for (int loads = 0; loads < kMaxFontLoads; ++loads) {
            const auto ref = value->as_ref();
            if (!ref) break;
            last = *ref;
            if (const auto it = by_ref_.find(*ref); it != by_ref_.end()) return it->second.get();
            held = doc_.get(ref->num, ref->generation);
            if (!held) return nullptr;
            value = held.get();
        }
        // Still a reference after the last permitted step, so the chain is too long or circular.
        if (value->as_ref()) return nullptr;
        const Dict* d = structure::dict_of(*value);
        if (!d) return nullptr;
        auto metrics = std::make_shared<const Metrics>(Metrics::from_dict(doc_, *d));
        const Metrics* raw = metrics.get();
        if (last) by_ref_.emplace(*last, metrics);
        // by_name_ keeps raw pointers, and a font written directly in the resources has no by_ref_
        // entry, so this list is what keeps its metrics alive.
        owned_.push_back(std::move(metrics));
        return raw;
    }

    Point origin() const {
        const Matrix m = state_.tm.then(state_.ctm);
        return {m.e, m.f};
    }

    // Tells whether the gap from q, the end of the last glyph, to p, the start of the next, should
    // read as a space. The gap is turned back into text space, so rotation and scaling of the page
    // do not matter.
    bool is_break(const Point& p, const Point& q) const {
        const Matrix m = state_.tm.then(state_.ctm);
        const double det = m.a * m.d - m.b * m.c;
        const double mag = std::fabs(det);
        // A matrix that cannot be inverted dependably gives no usable distance. The determinant is
        // compared with the size of its own terms, so the test does not depend on the overall
        // scale.
        if (mag == 0 || !std::isnormal(mag) || mag <= 1e-12 * (std::fabs(m.a * m.d) + std::fabs(m.b * m.c)))
            return true;
        const double wx = p.x - q.x, wy = p.y - q.y;
        // Solves wx = dx*a + dy*c and wy = dx*b + dy*d for the gap; the translation part cancels
        // because both points are in the same space.
        const double dx = (wx * m.d - wy * m.c) / det;
        const double dy = (wy * m.a - wx * m.b) / det;
        if (!std::isfinite(dx) || !std::isfinite(dy)) return true;
        const double scaled = state_.size * state_.scale;
        // With a negative size or scale the text runs the other way, and the sign turns forward
        // movement positive again.
        const double s = scaled < 0 ? -1 : 1;
        const double fs = std::fabs(state_.size);
        // At size 10 and scale 1 there is no break while dy stays within 5 either way and dx lies
        // between -10 and 2. A gap of 1 is kerning, a gap of 3 a space.
        return !(std::fabs(dy) <= 0.5 * fs && -std::fabs(scaled) <= s * dx && s * dx <= 0.2 * std::fabs(scaled));
    }

    void advance(double tx) { state_.tm = translation(tx, 0).then(state_.tm); }

    // Text and position are handled apart: the position moves on for every code, even when no mark
    // is open, the code has no text or the limit is reached, so that later gaps are measured from
    // the right place.
    void show(const Metrics& metrics, std::span<const std::uint8_t> bytes) {
        for (const auto& [code, length] : metrics.codes(bytes)) {
            const auto mcid = current();
            std::string* text = nullptr;
            if (mcid) {
                auto it = texts_.find(*mcid);
                const std::size_t held = it == texts_.end() ? 0 : it->second.size();
                // Tested before appending, so the text may pass the limit by the last piece added.
                if (held <= kMaxMcidText) {
                    if (auto t = metrics.unicode.text(code)) {
                        if (it == texts_.end()) it = texts_.emplace(*mcid, std::string()).first;
                        text = &it->second;
                        if (const auto end = ends_.find(*mcid); end != ends_.end()) {
                            // The space is added only between two pieces that do not already have
                            // one at the join, and not at the start of the text.
                            if (is_break(origin(), end->second) && !text->empty() && text->back() != ' ' &&
                                !(!t->empty() && t->front() == ' '))
                                *text += ' ';
                        }
                        *text += *t;
                    }
                }
            }
            double tx = metrics.width(code) * state_.size + state_.char_spacing;
            // Word spacing applies to the one-byte code 32 only, as PDF defines it; a two-byte
            // code with the same value does not get it. With width 0.5, size 12 and character
            // spacing 1 the advance is 7, or 3.5 at a scale of 0.5.
            if (length == 1 && code == 32) tx += state_.word_spacing;
            advance(tx * state_.scale);
            // Taken after the advance, so it is the end of this glyph. It is kept per MCID, so
            // text that resumes after other content is compared with its own last glyph.
            if (mcid) ends_[*mcid] = origin();
        }
    }

    void show_operand(const Object& operand) {
        const Metrics* metrics = font();
        if (!metrics) return;
        if (const auto* s = operand.as_string()) show(*metrics, s->bytes);
    }

    void next_line() {
        // Moves from the start of the current line, not from where the last glyph ended; the text
        // matrix then restarts there.
        state_.tlm = translation(0, -state_.leading).then(state_.tlm);
        state_.tm = state_.tlm;
    }

    void step(const dovel_content::Op& op) {
        const std::string_view n = op.operator_;
        const std::span<const Object> args(op.operands);
        double v[6];
        if (n == "q") {
            // Beyond the limit a q is counted instead of saved. Two uncounted states then absorb
            // the next two Q, and the third restores the last saved one, so the pairs stay
            // matched.
            if (saved_.size() >= kMaxSavedStates) ++unsaved_;
            else saved_.push_back(state_);
        } else if (n == "Q") {
            if (unsaved_ > 0) {
                --unsaved_;
            } else if (!saved_.empty()) {
                state_ = std::move(saved_.back());
                saved_.pop_back();
            }
        } else if (n == "cm") {
            // The new matrix goes in front of the current one, so it acts in the coordinates
            // already in force.
            if (last_numbers(args, 6, v)) state_.ctm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.then(state_.ctm);
        } else if (n == "BT") {
            state_.tm = state_.tlm = Matrix{};
        } else if (n == "Tm") {
            if (last_numbers(args, 6, v)) state_.tm = state_.tlm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (n == "Td" || n == "TD") {
            if (last_numbers(args, 2, v)) {
                state_.tlm = translation(v[0], v[1]).then(state_.tlm);
                state_.tm = state_.tlm;
                // TD also sets the leading, with the sign turned: an offset of 0 -14 gives a
                // leading of 14 for later T* and quote operators.
                if (n == "TD") state_.leading = -v[1];
            }
        } else if (n == "T*") {
            next_line();
        } else if (n == "TL") {
            state_.leading = first_number(args, 0);
        } else if (n == "Tc") {
            state_.char_spacing = first_number(args, 0);
        } else if (n == "Tw") {
            state_.word_spacing = first_number(args, 0);
        } else if (n == "Tz") {
            const auto h = args.empty() ? std::nullopt : args[0].as_f64();
            // The operand is a percentage, so 50 gives 0.5; a missing or non-numeric one falls
            // back to 1.
            state_.scale = h ? *h / 100 : 1;
        } else if (n == "Tf") {
            // A bad size leaves the old one in place, while a missing font name clears the font,
            // after which show operators do nothing.
            if (args.size() >= 2)
                if (const auto size = args[1].as_f64()) state_.size = *size;
            const auto name = args.empty() ? std::nullopt : args[0].as_name();
            state_.font = name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
        } else if (n == "Tj") {
            if (!args.empty()) show_operand(args.back());
        } else if (n == "TJ") {
            const auto* items = args.empty() ? nullptr : args.back().as_array();
            if (!items || items->empty()) return;
            const Metrics* metrics = font();
            if (!metrics) return;
            for (const Object& item : *items) {
                // Numbers are thousandths of the font size and are subtracted: 200 at size 10
                // moves back by 2, and -300 moves forward by 3, enough for is_break to see a
                // space.
                if (const auto* s = item.as_string()) show(*metrics, s->bytes);
                else if (const auto k = item.as_f64()) advance(-*k / 1000 * state_.size * state_.scale);
            }
        } else if (n == "'") {
            next_line();
            if (!args.empty()) show_operand(args.back());
        } else if (n == "\"") {
            if (args.size() >= 1)
                if (const auto w = args[0].as_f64()) state_.word_spacing = *w;
            if (args.size() >= 2)
                if (const auto c = args[1].as_f64()) state_.char_spacing = *c;
            // Both spacings are set and the line is moved before showing, because the string is
            // laid out with the new values.
            next_line();
            if (!args.empty()) show_operand(args.back());
        } else if (n == "BDC") {
            std::optional<std::int64_t> mcid;
            if (args.size() >= 2) mcid = structure::bdc_mcid(doc_, properties_, args);
            // An entry is pushed even when no MCID is found, so that the matching EMC removes this
            // one and not the enclosing one. It repeats the enclosing MCID, so nested marks such
            // as a span still add to the outer text.
            marks_.push_back(mcid ? mcid : current());
        } else if (n == "BMC") {
            marks_.push_back(current());
        } else if (n == "EMC") {
            if (!marks_.empty()) marks_.pop_back();
        }
    }

    const Document& doc_;
    Dict fonts_;
    Dict properties_;
    TextState state_;
    std::vector<TextState> saved_;
    // Counts the q operators that came after saved_ was full and still await their Q.
    std::uint64_t unsaved_ = 0;
    std::vector<std::optional<std::int64_t>> marks_;
    std::unordered_map<std::string, const Metrics*> by_name_;
    std::unordered_map<ObjRef, std::shared_ptr<const Metrics>> by_ref_;
    std::vector<std::shared_ptr<const Metrics>> owned_;
    McidTexts texts_;
    std::unordered_map<std::int64_t, Point> ends_;
};

// One UTF-8 character at `i`: its scalar value and length (an invalid byte
// counts as one character of its own).
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A stray
    // continuation byte matches none of the patterns and counts as one. The caller must keep i
    // below the size of the text.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) return {b, 1};
    // The mask strips the length bits. For C3 A9 it leaves 3, and 3 shifted by 6 joined with 0x29
    // gives 0xE9.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return {b, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    return {c, len};
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, len] = next_char(s, i);
        if (!is_space(c)) return false;
        i += len;
    }
    return true;
}

std::optional<std::uint8_t> heading_level(std::string_view type) {
    if (type.size() == 2 && type[0] == 'H' && type[1] >= '1' && type[1] <= '6')
        return static_cast<std::uint8_t>(type[1] - '0');
    return std::nullopt;
}

}  // namespace

// Returns a copy, and an empty dictionary when the entry is missing or no dictionary, so callers
// can look up names without further checks.
Dict sub(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* entry = dict.get(key);
    if (!entry) return {};
    SharedObject hold;
    const Dict* d = structure::dict_of(structure::resolved(doc, *entry, hold));
    return d ? *d : Dict();
}

McidTexts mcid_texts(const Document& doc, const dovel_model::Page& page) {
    auto budget = dovel_cos::budget::DecodeBudget::page();
    const auto bytes = structure::page_content_within(doc, page.dict, budget);
    if (bytes.empty()) return {};
    return TextReader(doc, page.dict).run(bytes);
}

// Turns each run of white space into one space, drops it at both ends and cuts at max_chars
// characters, not bytes, so no UTF-8 sequence is split.
std::string squeezed(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    bool gap = false;
    for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
        const auto [c, len] = next_char(text, i);
        if (is_space(c)) {
            // The space is only remembered here and written once another character follows; this
            // drops leading and trailing space.
            gap = !out.empty();
        } else {
            if (gap) {
                // A space never ends the text: the cut falls before it.
                if (chars + 1 >= max_chars) break;
                out += ' ';
                ++chars;
            }
            gap = false;
            out.append(text.substr(i, len));
            ++chars;
        }
        i += len;
    }
    return out;
}

Walker::Walker(const Document& doc) : doc_(doc), pages_(dovel_model::pages(doc)) {
    for (std::size_t i = 0; i < pages_.size(); ++i) page_index_[pages_[i].reference] = i;
    if (const auto root = structure::tree_root(doc)) role_map_ = structure::role_map(doc, *root);
}

// An element is a dictionary with an /S entry. MCIDs, content references and other dictionaries
// give nothing, and a direct element has no reference to report.
std::optional<Walker::Found> Walker::element_of(const Document& doc, const Object& value) {
    if (const auto ref = value.as_ref()) {
        const SharedObject loaded = doc.get(ref->num, ref->generation);
        const Dict* d = loaded ? structure::dict_of(*loaded) : nullptr;
        if (!d || !d->contains("S")) return std::nullopt;
        return Found{*ref, *d};
    }
    const Dict* d = value.as_dict();
    if (!d || !d->contains("S")) return std::nullopt;
    return Found{std::nullopt, *d};
}

// Counts a call each time it is asked, so walk and marks ask once on entry.
bool Walker::stopped(std::uint64_t depth) {
    ++calls_;
    return depth > kMaxWalkDepth || calls_ > kMaxWalkCalls || found_.size() >= kMaxHeadings;
}

// Goes depth first in the order of the kids, so headings come out in tree order. `page` is the
// nearest /Pg from above and `sections` the number of sectioning elements entered so far.
void Walker::walk(const Object& value, std::optional<ObjRef> page, std::uint8_t sections, std::uint64_t depth) {
    if (stopped(depth)) return;
    if (const auto* array = value.as_array()) {
        for (const Object& item : *array) walk(item, page, sections, depth + 1);
        return;
    }
    if (const auto ref = value.as_ref())
        if (!visited_.insert(*ref).second) return;
    const auto element = element_of(doc_, value);
    if (!element) return;
    std::optional<ObjRef> own = page;
    if (const Object* pg = element->dict.get("Pg"))
        if (const auto r = pg->as_ref()) own = *r;
    std::uint8_t inner = sections;
    if (const Object* s = element->dict.get("S"); s && s->as_name()) {
        const std::string type = structure::standard(doc_, role_map_, *s->as_name());
        if (const auto level = heading_level(type)) {
            heading(*element, own, *level, depth);
            // The kids of a heading become its text and are not searched for further headings.
            return;
        }
        if (type == "H") {
            // A plain H takes its level from the nesting: inside Sect within Sect it is 2, and
            // outside any section it is 1, not 0.
            heading(*element, own, sections <= 1 ? 1 : sections, depth);
            return;
        }
        // Stops at 255 so the eight-bit count cannot wrap to 0. The raised count applies to the
        // kids, not to this element.
        if ((type == "Art" || type == "Part" || type == "Sect") && inner < 255) ++inner;
    }
    if (const Object* k = element->dict.get("K")) walk(*k, own, inner, depth + 1);
}

// Gathers the MCIDs below a heading in order, each with the page in force: an element's /Pg
// overrides the inherited one, and a marked-content reference may name its own.
void Walker::marks(const Object& value, std::optional<ObjRef> page, std::uint64_t depth,
                   std::vector<HeadingMark>& out) {
    if (stopped(depth)) return;
    if (const auto ref = value.as_ref()) {
        if (!visited_.insert(*ref).second) return;
    } else if (value.kind() == Object::Kind::Integer) {
        out.push_back({page, *value.as_int()});
        return;
    } else if (const auto* array = value.as_array()) {
        for (const Object& item : *array) marks(item, page, depth + 1, out);
        return;
    } else if (const Dict* d = value.as_dict()) {
        if (const Object* type = d->get("Type"); type && type->is_name("MCR")) {
            const Object* mcid = d->get("MCID");
            const auto n = mcid ? mcid->as_int() : std::nullopt;
            if (!n) return;
            std::optional<ObjRef> own = page;
            if (const Object* pg = d->get("Pg"))
                if (const auto r = pg->as_ref()) own = *r;
            out.push_back({own, *n});
            return;
        }
    }
    const auto element = element_of(doc_, value);
    if (!element) return;
    const Object* k = element->dict.get("K");
    if (!k) return;
    std::optional<ObjRef> own = page;
    if (const Object* pg = element->dict.get("Pg"))
        if (const auto r = pg->as_ref()) own = *r;
    marks(*k, own, depth + 1, out);
}

std::optional<std::string> Walker::attr(const Dict& dict, std::string_view key) {
    const Object* entry = dict.get(key);
    if (!entry) return std::nullopt;
    SharedObject hold;
    const auto* s = structure::resolved(doc_, *entry, hold).as_string();
    if (!s) return std::nullopt;
    const std::uint64_t n = s->bytes.size();
    // Demands room for three times the raw size before converting, since the text may grow. With
    // 300 left, 100 bytes pass and 101 are refused. The charge afterwards is the larger of the two
    // sizes, and blank text is charged too.
    if (budget_ / 3 < n) return std::nullopt;
    std::string text = s->to_text();
    const std::uint64_t spent = std::max<std::uint64_t>(text.size(), n);
    budget_ = spent >= budget_ ? 0 : budget_ - spent;
    if (blank(text)) return std::nullopt;
    return text;
}

// Stores an empty result as well, so the content of a page is read once however many headings
// refer to it.
const McidTexts& Walker::texts_of(std::size_t page_index) {
    auto it = texts_.find(page_index);
    if (it != texts_.end()) return it->second;
    McidTexts texts;
    if (page_index < pages_.size()) texts = mcid_texts(doc_, pages_[page_index]);
    return texts_.emplace(page_index, std::move(texts)).first->second;
}

std::optional<std::string> Walker::marks_text(const std::vector<HeadingMark>& marks, std::size_t page_index) {
    std::string joined;
    std::uint64_t counted = 0;
    bool first = true;
    for (const auto& mark : marks) {
        // Checked before a mark is added, so the last one may pass the limit; it is not cut here.
        if (counted > kMaxMcidText) break;
        std::size_t index = page_index;
        // A mark without a page, or with one not in the document's page list, is looked up on the
        // heading's own page.
        if (mark.page)
            if (const auto it = page_index_.find(*mark.page); it != page_index_.end()) index = it->second;
        const McidTexts& texts = texts_of(index);
        const auto found = texts.find(mark.mcid);
        if (found == texts.end()) continue;
        if (!first) joined += ' ';
        first = false;
        joined += found->second;
        counted += found->second.size() + 1;
    }
    if (joined.empty() || blank(joined)) return std::nullopt;
    return joined;
}

void Walker::heading(const Found& element, std::optional<ObjRef> page, std::uint8_t level, std::uint64_t depth) {
    std::vector<HeadingMark> found_marks;
    // Comes first because the marks may supply the page, and because it enters the kids in the
    // visited set even if the heading is then dropped.
    if (const Object* k = element.dict.get("K")) marks(*k, page, depth + 1, found_marks);
    std::optional<ObjRef> page_ref = page;
    // With no /Pg on the element or above it, the first mark that carries a page decides.
    if (!page_ref) {
        for (const auto& m : found_marks) {
            if (m.page) {
                page_ref = m.page;
                break;
            }
        }
    }
    if (!page_ref) return;
    const auto index = page_index_.find(*page_ref);
    if (index == page_index_.end()) return;
    // Replacement text takes precedence over the page content; /Alt and /T are tried only when
    // both give nothing. Blank values count as nothing, and a heading left without text is
    // dropped.
    std::optional<std::string> text = attr(element.dict, "ActualText");
    if (!text) text = marks_text(found_marks, index->second);
    if (!text) text = attr(element.dict, "Alt");
    if (!text) text = attr(element.dict, "T");
    if (!text) return;
    found_.push_back({squeezed(*text, kMaxHeadingChars), index->second, element.ref, level});
}

std::vector<Heading> headings(const Document& doc) {
    const auto root = structure::tree_root(doc);
    if (!root) return {};
    Walker walker(doc);
    // Starts at /K because the root is not an element itself; no page is known yet and no section
    // has been entered.
    if (const Object* k = root->get("K")) walker.walk(*k, std::nullopt, 0, 0);
    return walker.take();
}

}  // namespace dovel_a11y::headings
