/*
 * Counts the words and characters of page text, leaving out marked content that the structure tree
 * puts under chosen element types. `count` has `exclusions` walk the tree once, hands each page's
 * identifiers to the renderer's text filter and passes the text that comes back to `Counts::of`.
 * That makes one pass over the characters, with `Boundaries` deciding from word-break classes
 * where a segment ends. ASCII text and decoded text go through the same templates, so the same
 * rules apply to both. Where the walk hits a limit or can't place chosen content on a page, it
 * sets `unclassified_structure` and returns what it has.
 */
#include "engine/word_count.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "cos/document/document.h"
#include "model/document_source.h"

namespace dovel_engine::word_count {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Compares before adding, because the sum itself could wrap: with a = max - 1 and b = 5, a is
// above max - 5 and the result is max.
std::uint64_t saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Point {
    UChar32 c;
    std::int32_t wb;  // word-break class
    // Byte offset in the text, from which `word_segments` turns character positions back into byte
    // ranges.
    std::size_t start;
};

// The character properties the count reads, looked up once for the ASCII
// characters, which make up most text.
struct WordCountAscii {
    std::int32_t wb[128];
    bool white[128];
    bool alphanumeric[128];
};

// Decides which segments are words. Every number category counts, not only decimal digits, so a
// lone ½ is a word.
bool alphanumeric_by_properties(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

const WordCountAscii& word_count_ascii() {
    // A function-local static is built on the first call and once only, even when several threads
    // call together.
    static const WordCountAscii table = [] {
        WordCountAscii t{};
        for (UChar32 c = 0; c < 128; ++c) {
            t.wb[c] = u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
            t.white[c] = u_isUWhiteSpace(c);
            t.alphanumeric[c] = alphanumeric_by_properties(c);
        }
        return t;
    }();
    return table;
}

std::int32_t word_break_class(UChar32 c, const WordCountAscii& ascii) {
    // The lower bound keeps a negative value from being used as an index.
    return c >= 0 && c < 128 ? ascii.wb[c] : u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
}

std::vector<Point> points_of(std::string_view text, const WordCountAscii& ascii) {
    std::vector<Point> out;
    // A character takes at least one byte, so this is the upper bound and the vector never grows
    // while filling.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // `U8_NEXT` works with 32-bit offsets, so bytes past INT32_MAX are not read.
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        const std::size_t start = static_cast<std::size_t>(i);
        if (s[i] < 0x80) {
            out.push_back({s[i], ascii.wb[s[i]], start});
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, n, c);
        // An ill-formed sequence comes back negative. As U+FFFD it counts as one character that is
        // neither white space nor a letter and joins no neighbour: x, 0xFF, y gives two words.
        if (c < 0) c = 0xFFFD;
        out.push_back({c, word_break_class(c, ascii), start});
    }
    return out;
}

bool ignorable(std::int32_t wb) { return wb == U_WB_EXTEND || wb == U_WB_FORMAT || wb == U_WB_ZWJ; }
bool newline(std::int32_t wb) { return wb == U_WB_NEWLINE || wb == U_WB_CR || wb == U_WB_LF; }
bool ahletter(std::int32_t wb) { return wb == U_WB_ALETTER || wb == U_WB_HEBREW_LETTER; }
// Marks that can stand inside a word as well as inside a number, such as the full stop in a.b and
// in 12.5.
bool mid_num_let_q(std::int32_t wb) { return wb == U_WB_MIDNUMLET || wb == U_WB_SINGLE_QUOTE; }
// Classes that no rule joins except letters and digits with each other and
// spaces with each other, and that never stand for a neighbour: between two
// of them the rules need look no further.
bool plain_class(std::int32_t wb) {
    return wb == U_WB_OTHER || wb == U_WB_WSEGSPACE || ahletter(wb) || wb == U_WB_NUMERIC;
}

// The characters of a text as read by `points_of`.
class PointList {
public:
    explicit PointList(const std::vector<Point>& p) : p_(p) {}
    std::size_t size() const { return p_.size(); }
    std::int32_t wb(std::size_t i) const { return p_[i].wb; }
    UChar32 c(std::size_t i) const { return p_[i].c; }

private:
    // Held by reference, so the vector must outlive the list.
    const std::vector<Point>& p_;
};

// The characters of a text of ASCII bytes only, one a byte, read in place
// (as many as `points_of` reads).
class AsciiText {
public:
    AsciiText(std::string_view text, const WordCountAscii& ascii)
        : s_(reinterpret_cast<const std::uint8_t*>(text.data())),
          n_(std::min<std::size_t>(text.size(), INT32_MAX)), ascii_(ascii) {}
    std::size_t size() const { return n_; }
    // The byte is the index into a table of 128 entries, so the text must have passed `all_ascii`
    // first.
    std::int32_t wb(std::size_t i) const { return ascii_.wb[s_[i]]; }
    UChar32 c(std::size_t i) const { return s_[i]; }

private:
    const std::uint8_t* s_;
    std::size_t n_;
    const WordCountAscii& ascii_;
};

// Gathers the bits of all bytes and tests the top one at the end, so the loop needs no branch.
// Empty text gives true.
bool all_ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char ch : text) any |= static_cast<unsigned char>(ch);
    return any < 0x80;
}

// Whether there is a boundary between p[i - 1] and p[i] (0 < i < size).
template <class Points>
class Boundaries {
public:
    explicit Boundaries(const Points& p) : p_(p) {}

    // The first test that matches decides, so their order is part of the rules. `a` and `b` are
    // the direct neighbours; `A2`, `A`, `B` and `C` are the same surroundings with Extend, Format
    // and ZWJ characters skipped, and are worked out only when the cheap tests have not decided.
    bool at(std::size_t i) const {
        const std::int32_t a = p_.wb(i - 1), b = p_.wb(i);
        // Letters and digits next to each other: none of the rules before
        // the letter and number ones applies, and those join them.
        if ((ahletter(a) || a == U_WB_NUMERIC) && (ahletter(b) || b == U_WB_NUMERIC)) return false;
        // Pairs of letters and digits have already returned, so two spaces are the one plain pair
        // left that stays together.
        if (plain_class(a) && plain_class(b)) return !(a == U_WB_WSEGSPACE && b == U_WB_WSEGSPACE);
        // Has to come before the newline test, which would split the pair.
        if (a == U_WB_CR && b == U_WB_LF) return false;            // CR × LF
        // Comes before the test of `ignorable(b)`, so a combining mark after a line end starts a
        // segment of its own.
        if (newline(a) || newline(b)) return true;                  // around newlines
        // Looks at the direct neighbour, because `before` would skip the ZWJ. It keeps emoji
        // joined by a ZWJ in one segment.
        if (a == U_WB_ZWJ && u_hasBinaryProperty(p_.c(i), UCHAR_EXTENDED_PICTOGRAPHIC)) return false;
        if (a == U_WB_WSEGSPACE && b == U_WB_WSEGSPACE) return false;
        // From here on `b` is a character that stands for itself, which is why `B` can be taken
        // from it unchanged.
        if (ignorable(b)) return false;                             // X (Extend | Format | ZWJ)* → X
        const auto ia = before(i);
        // No class is negative, so -1 for a missing neighbour matches none of the tests below.
        const std::int32_t A = ia ? p_.wb(*ia) : -1;
        const auto ia2 = ia ? before(*ia) : std::nullopt;
        const std::int32_t A2 = ia2 ? p_.wb(*ia2) : -1;
        const auto ic = after(i);
        const std::int32_t C = ic ? p_.wb(*ic) : -1;
        const std::int32_t B = b;
        // The early test saw direct neighbours only. In a, U+0301, b the mark stands between the
        // letters, and here `A` is the a, so they still join. The number tests below do the same
        // for digits.
        if (ahletter(A) && ahletter(B)) return false;
        // A middle mark needs a letter on both sides. In don't, this line refuses the boundary
        // before the apostrophe, with `C` the t, and the next line the one after it, with `A2` the
        // n. In don' there is no `C`, and the apostrophe splits off.
        if (ahletter(A) && (B == U_WB_MIDLETTER || mid_num_let_q(B)) && ahletter(C)) return false;
        if (ahletter(A2) && (A == U_WB_MIDLETTER || mid_num_let_q(A)) && ahletter(B)) return false;
        // Needs no letter after the quote, unlike the test for letters in general.
        if (A == U_WB_HEBREW_LETTER && B == U_WB_SINGLE_QUOTE) return false;
        if (A == U_WB_HEBREW_LETTER && B == U_WB_DOUBLE_QUOTE && C == U_WB_HEBREW_LETTER) return false;
        if (A2 == U_WB_HEBREW_LETTER && A == U_WB_DOUBLE_QUOTE && B == U_WB_HEBREW_LETTER) return false;
        if (A == U_WB_NUMERIC && B == U_WB_NUMERIC) return false;
        if (ahletter(A) && B == U_WB_NUMERIC) return false;
        if (A == U_WB_NUMERIC && ahletter(B)) return false;
        // For 1,000 this line refuses the boundary after the comma and the next line the one
        // before it. In 12.5-6 the hyphen is no such mark, so it splits.
        if (A2 == U_WB_NUMERIC && (A == U_WB_MIDNUM || mid_num_let_q(A)) && B == U_WB_NUMERIC) return false;
        if (A == U_WB_NUMERIC && (B == U_WB_MIDNUM || mid_num_let_q(B)) && C == U_WB_NUMERIC) return false;
        if (A == U_WB_KATAKANA && B == U_WB_KATAKANA) return false;
        // Together with the test after it, this makes snake_case one segment: the underscore joins
        // on both its sides.
        if ((ahletter(A) || A == U_WB_NUMERIC || A == U_WB_KATAKANA || A == U_WB_EXTENDNUMLET) &&
            B == U_WB_EXTENDNUMLET)
            return false;
        if (A == U_WB_EXTENDNUMLET && (ahletter(B) || B == U_WB_NUMERIC || B == U_WB_KATAKANA)) return false;
        if (A == U_WB_REGIONAL_INDICATOR && B == U_WB_REGIONAL_INDICATOR) {
            // Pairs: no boundary after an odd number of indicators.
            std::size_t run = 0;
            // With three indicators in a row, the run before the second is 1, so the two join;
            // before the third it is 2, so a new pair begins.
            for (std::optional<std::size_t> k = ia; k && p_.wb(*k) == U_WB_REGIONAL_INDICATOR; k = before(*k)) ++run;
            if (run % 2 == 1) return false;
        }
        return true;
    }

private:
    // The character the one at `i` attaches to: the nearest before it that
    // is not Extend, Format or ZWJ, unless that run follows the start or a
    // newline (then the run's last character stands for itself).
    std::optional<std::size_t> before(std::size_t i) const {
        if (i == 0) return std::nullopt;
        std::size_t k = i - 1;
        while (ignorable(p_.wb(k))) {
            // For a, U+0301, b and i = 2, k goes from 1 to 0 and the a is found. With a line feed
            // in place of the a, the mark itself is returned. Testing `k == 0` first keeps k - 1
            // from wrapping.
            if (k == 0 || newline(p_.wb(k - 1))) return i - 1;
            --k;
        }
        return k;
    }
    // The first character after `i` that is not Extend, Format or ZWJ.
    std::optional<std::size_t> after(std::size_t i) const {
        for (std::size_t k = i + 1; k < p_.size(); ++k)
            if (!ignorable(p_.wb(k))) return k;
        return std::nullopt;
    }
    const Points& p_;
};

// A segment is counted when the next one begins, so `has_alnum` holds the state of the segment
// still open.
template <class Points>
Counts count_points(const Points& p, const WordCountAscii& ascii) {
    Counts out;
    out.characters = p.size();
    if (p.size() == 0) return out;
    const Boundaries<Points> boundaries(p);
    bool has_alnum = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (i > 0 && boundaries.at(i)) {
            // Adds 1 for a segment with a letter or digit and 0 for one of spaces or punctuation
            // alone.
            out.words += has_alnum;
            has_alnum = false;
        }
        const UChar32 c = p.c(i);
        if (c >= 0 && c < 128) {
            has_alnum = has_alnum || ascii.alphanumeric[c];
            out.characters_without_spaces += !ascii.white[c];
        } else {
            has_alnum = has_alnum || alphanumeric_by_properties(c);
            out.characters_without_spaces += !u_isUWhiteSpace(c);
        }
    }
    // No boundary follows the last segment, so it is counted here.
    out.words += has_alnum;
    return out;
}

}  // namespace

// The ranges lie end to end: each starts where the one before ended, and the last runs to the end
// of the text. Empty text gives none.
std::vector<std::pair<std::size_t, std::size_t>> word_segments(std::string_view text) {
    const auto p = points_of(text, word_count_ascii());
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (p.empty()) return out;
    const PointList points(p);
    const Boundaries<PointList> boundaries(points);
    std::size_t start = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (!boundaries.at(i)) continue;
        out.emplace_back(p[start].start, p[i].start);
        start = i;
    }
    out.emplace_back(p[start].start, text.size());
    return out;
}

Counts Counts::of(std::string_view text) {
    const WordCountAscii& ascii = word_count_ascii();
    // Text of ASCII only, most text, is read in place.
    if (all_ascii(text)) return count_points(AsciiText(text, ascii), ascii);
    // `Boundaries` steps back and forth by character index, which needs the variable-length
    // characters decoded into a list first.
    const auto p = points_of(text, ascii);
    return count_points(PointList(p), ascii);
}

void Counts::add(const Counts& other) {
    words = saturating(words, other.words);
    characters = saturating(characters, other.characters);
    characters_without_spaces = saturating(characters_without_spaces, other.characters_without_spaces);
}

namespace {

using Shared = std::shared_ptr<const Object>;

// A dictionary, or a stream's dictionary.
const Dict* dict_or_stream(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}

// An object waiting to be walked, with what it inherits: the page of the nearest `Pg` above it,
// and whether an element above it was of a chosen type.
struct Entry {
    Shared holder;       // keeps `object` alive
    const Object* object;
    std::optional<ObjRef> page;
    bool excluded;
    std::size_t depth;
};

bool excluded_type(std::string_view s, Choices choices) {
    static constexpr std::string_view kTables[] = {"Table", "TR", "TH", "TD", "THead", "TBody", "TFoot"};
    if (choices.tables && std::find(std::begin(kTables), std::end(kTables), s) != std::end(kTables)) return true;
    if (choices.code && s == "Code") return true;
    if (choices.images && s == "Figure") return true;
    return false;
}

// Follows the role map from the element's own type and tests only the name it ends at, so a Table
// mapped to P is not excluded. A name that is unmapped or mapped to itself ends the chain, and the
// step limit ends a cycle. With no role map the element's own type is tested.
bool classify(const Dict& element, const Dict* role_map, Choices choices) {
    auto s = element.name("S");
    if (!s) return false;
    std::string_view current = *s;
    for (int step = 0; role_map && step < kMaxRoleMapSteps; ++step) {
        auto next = role_map->name(current);
        if (!next || *next == current) break;
        current = *next;
    }
    return excluded_type(current, choices);
}

}  // namespace

// Walks the tree depth first with its own stack, so a deep tree doesn't use up the call stack.
// Only a document that can't be opened gives an error.
std::expected<Exclusions, std::string> exclusions(const ExportSource& source, Choices choices) {
    std::optional<std::string> password;
    if (source.config.password) password = *source.config.password;
    auto opened = Document::open_with_stream_limit(source.bytes, password, kWalkDecodeLimit);
    if (!opened) return std::unexpected(opened.error().message());
    const Document& doc = *opened;
    Exclusions out;
    const bool asked_structure = choices.tables || choices.code;

    Shared tree_holder;
    const Dict* tree = nullptr;
    if (auto root = doc.root()) {
        if (auto catalog = doc.try_get_reference(root->num, root->generation)) {
            if (const Dict* c = dict_or_stream(**catalog)) {
                if (const Object* t = c->get("StructTreeRoot")) {
                    tree_holder = doc.resolve(*t);
                    tree = dict_or_stream(*tree_holder);
                }
            }
        }
    }
    if (!tree) {
        // Without a tree nothing can be classified; the flag reports this when tables or code were
        // asked for, but not for images alone.
        out.unclassified_structure = asked_structure;
        return out;
    }
    Shared role_holder;
    const Dict* role_map = nullptr;
    if (const Object* r = tree->get("RoleMap")) {
        role_holder = doc.resolve(*r);
        role_map = role_holder->as_dict();
    }
    const auto pages = dovel_model::pages(doc);
    std::map<ObjRef, std::uint64_t> page_index;
    // `emplace` keeps the first index if a page object is listed twice.
    for (std::size_t i = 0; i < pages.size(); ++i) page_index.emplace(pages[i].reference, i);

    const Object* kids = tree->get("K");
    if (!kids) return out;
    std::vector<Entry> stack;
    stack.push_back({tree_holder, kids, std::nullopt, false, 0});
    std::set<ObjRef> examined;
    std::size_t taken = 0;
    auto record = [&](const Entry& e, std::int64_t mcid) {
        // Returning first means a bad identifier or missing page outside the chosen elements
        // doesn't set the flag.
        if (!e.excluded) return;
        const auto at = e.page ? page_index.find(*e.page) : page_index.end();
        // The set holds 32-bit identifiers, so 2147483648 is flagged instead of being cut down by
        // the cast.
        if (at == page_index.end() || mcid < 0 || mcid > std::numeric_limits<std::int32_t>::max()) {
            out.unclassified_structure = true;
            return;
        }
        out.mcids[at->second].insert(static_cast<std::int32_t>(mcid));
    };
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        // Ends the whole walk, not just this branch; identifiers recorded so far are kept.
        if (taken >= kMaxExaminedObjects || e.depth > kMaxDepth) {
            out.unclassified_structure = true;
            break;
        }
        ++taken;
        Shared holder = e.holder;
        const Object* object = e.object;
        if (auto ref = object->as_ref()) {
            // A reference met again is a cycle or a shared child. Skipping it is what ends a
            // cycle.
            if (!examined.insert(*ref).second) {
                out.unclassified_structure = true;
                continue;
            }
            // Children pushed below point into this object, so they take this holder with them to
            // keep it alive.
            holder = doc.resolve(*object);
            object = holder.get();
        }
        if (object->kind() == Object::Kind::Integer) {
            record(e, *object->as_int());
        } else if (const auto* array = object->as_array()) {
            // Checked before pushing, so an array that is too long adds nothing to the stack.
            if (stack.size() + array->size() > kMaxPendingEntries) {
                out.unclassified_structure = true;
                break;
            }
            // Pushed last to first, so the first child is popped first and the walk follows the
            // order of the tree.
            for (auto it = array->rbegin(); it != array->rend(); ++it)
                stack.push_back({holder, &*it, e.page, e.excluded, e.depth + 1});
        } else if (const Dict* d = object->as_dict()) {
            std::optional<ObjRef> page = e.page;
            if (auto pg = d->reference("Pg")) page = *pg;
            // The identifier belongs to a stream other than the page's content, so it can't go in
            // the page's set. The flag is set even outside a chosen element.
            if (d->contains("Stm")) {
                out.unclassified_structure = true;
            } else if (auto mcid = d->int_("MCID")) {
                Entry here = e;
                here.page = page;
                record(here, *mcid);
            } else if (const Object* k = d->get("K")) {
                // Passed down, so everything below a chosen element is excluded whatever its own
                // type: a P in a table cell goes with the table.
                const bool excluded = e.excluded || classify(*d, role_map, choices);
                stack.push_back({holder, k, page, excluded, e.depth + 1});
            }
        }
    }
    // Marked content inside Forms can't be matched to the page's identifiers.
    for (auto it = out.mcids.begin(); it != out.mcids.end();) {
        bool draws_form = false;
        if (it->first < pages.size()) {
            if (const Object* res = pages[it->first].dict.get("Resources")) {
                auto resources = doc.resolve(*res);
                if (const Dict* rd = dict_or_stream(*resources)) {
                    if (const Object* xo = rd->get("XObject")) {
                        auto xobjects = doc.resolve(*xo);
                        if (const Dict* xd = dict_or_stream(*xobjects)) {
                            for (const auto& [name, value] : *xd) {
                                auto target = doc.resolve(value);
                                const auto* stream = target->as_stream();
                                if (stream && stream->dict.name("Subtype") == std::optional<std::string_view>("Form")) {
                                    draws_form = true;
                                    break;
                                }
                            }
                        }
                    }
                }
            }
        }
        if (draws_form) {
            out.unclassified_structure = true;
            // Drops the page's whole set. `erase` returns the next entry, so the loop must not
            // step forward as well.
            it = out.mcids.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::expected<CountResult, std::string> count(const ExportSource& source, const std::vector<std::uint64_t>& pages,
                                              Choices choices, dovel_render::raster::ParsedPdf opened) {
    // Every index is checked before any page is opened or rendered, so one bad index fails the
    // call at once.
    for (auto p : pages)
        if (p >= source.pages.size()) return std::unexpected(std::string("the word-count page range is out of bounds"));
    Exclusions excluded;
    if (choices.any()) {
        auto found = exclusions(source, choices);
        if (!found) return std::unexpected(found.error());
        excluded = std::move(*found);
    }
    CountResult out;
    out.unclassified_structure = excluded.unclassified_structure;
    dovel_render::raster::PageRenderer renderer(std::move(opened), dovel_render::raster::file_data(source.bytes), source.config);
    std::set<std::uint64_t> counted;
    for (auto p : pages) {
        if (!counted.insert(p).second) continue;
        dovel_render::text::TextFilter filter;
        // Moving the set out relies on the check above: a page handled twice would find its set
        // already emptied.
        if (auto it = excluded.mcids.find(p); it != excluded.mcids.end()) filter.excluded_mcids = std::move(it->second);
        filter.exclude_tables = choices.tables;
        filter.exclude_code = choices.code;
        filter.exclude_images = choices.images;
        auto text = renderer.filtered_text(p, std::move(filter));
        // Pages are 0-based in the code and 1-based in the message. One failing page fails the
        // whole count.
        if (!text) return std::unexpected(fmt::format("page {}: {}", p + 1, text.error()));
        const std::string plain = text->plain_text();
        const Counts counts = Counts::of(plain);
        // A page holding nothing but white space is also one without text.
        if (counts.characters_without_spaces == 0) ++out.pages_without_text;
        out.total.add(counts);
        out.pages.emplace_back(p, counts);
    }
    return out;
}

}  // namespace dovel_engine::word_count
