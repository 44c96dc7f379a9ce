/*
 * Reads a document's page label ranges from its number tree, changes or carries them over to other
 * pages, and writes them back as a new tree with a single node. TreeReader collects the raw
 * ranges, and checked_ranges sorts them and leaves one per start page, the form that the later
 * steps count on. number_pages builds a new list from them, while collect_page_labels appends the
 * ranges of copied pages to a list the caller keeps. Both go through push_merged_range, which
 * drops a range that just continues the one before. set_page_label_ranges tests the whole list
 * before it adds anything to the document.
 */
#include "organize/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_set>

#include "cos/page_labels.h"
#include "organize/pages.h"

namespace dovel_organize::labels {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using Shared = std::shared_ptr<const Object>;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::unexpected<OrganizeError> fail(std::string_view reason) {
    return std::unexpected(
        OrganizeError::message(fmt::format("Page labels could not be processed: {}", reason)));
}

constexpr std::string_view kTooMany = "the number tree has too many entries";
constexpr std::string_view kTooManyPages = "the result would have too many pages for its labels";
constexpr std::string_view kTooDeep = "the number tree is too deep";
constexpr std::string_view kChain = "a number tree reference is cyclic or too deeply nested";
constexpr std::string_view kRepeat = "the number tree repeats a node or contains a cycle";
// The messages spell out limits that the checks take from named constants, so a changed constant
// needs its message changed as well.
constexpr std::string_view kRawPrefix = "a raw prefix exceeds 2050 bytes";
constexpr std::string_view kDecodedPrefix = "a decoded prefix exceeds 1024 UTF-8 bytes";
constexpr std::string_view kPrefix = "a prefix exceeds 1024 UTF-8 bytes";
constexpr std::string_view kLabel = "a label exceeds 1024 UTF-8 bytes";
constexpr std::string_view kAllowance = "decoded prefixes exceed 4 MiB in total";
constexpr std::string_view kFirstRange = "a first number exceeds the supported integer range";
constexpr std::string_view kOverflow = "a page number overflows";
constexpr std::string_view kTooLarge = "a page number is too large";
constexpr std::string_view kBadRange =
    "range starts and first numbers must be valid positive PDF integers";
constexpr std::string_view kNotUnique = "range start pages must be unique";

// Stops at the largest value instead of wrapping round, so a sum that is too big still fails a
// later comparison with a limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    if (a > kU64Max - b) return std::nullopt;
    return a + b;
}

// A stream is accepted for its dictionary. The pointer leads into the object, so its owner must be
// kept alive meanwhile.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// A missing, longer or unknown name gives no style, and the labels then consist of the prefix
// alone. Case matters: R and r are different styles.
std::optional<LabelStyle> style_of(const Dict& d) {
    auto s = d.name("S");
    if (!s || s->size() != 1) return std::nullopt;
    switch ((*s)[0]) {
        case 'D': return LabelStyle::Decimal;
        case 'R': return LabelStyle::UpperRoman;
        case 'r': return LabelStyle::LowerRoman;
        case 'A': return LabelStyle::UpperAlpha;
        case 'a': return LabelStyle::LowerAlpha;
        default: return std::nullopt;
    }
}

std::string_view style_name(LabelStyle s) {
    switch (s) {
        case LabelStyle::Decimal: return "D";
        case LabelStyle::UpperRoman: return "R";
        case LabelStyle::LowerRoman: return "r";
        case LabelStyle::UpperAlpha: return "A";
        case LabelStyle::LowerAlpha: return "a";
    }
    return "D";
}

// A value reached through references: the keeper and the value.
struct Value {
    // Null when object points at a value the caller already holds; otherwise it keeps the fetched
    // object alive for as long as object is used.
    Shared keep;
    const Object* object = nullptr;
};

// The reader of one tree: its allowances, visited nodes and ranges.
class TreeReader {
public:
    explicit TreeReader(const Document& doc) : doc_(doc) {}

    // Reads a node's own pairs, then goes down into its kids. Anything of the wrong type is
    // skipped, while exceeded limits, repeated nodes and cyclic references end the whole read with
    // an error. A node costs one entry, as does each pair and each element of Kids, so a kid is
    // paid for once in the array and again when it is entered.
    std::expected<void, OrganizeError> read_label_node(const Object& value, std::uint64_t depth) {
        if (entries_ == 0) return fail(kTooMany);
        --entries_;
        if (depth > kMaxTreeDepth) return fail(kTooDeep);
        Value node{nullptr, &value};
        if (auto r = value.as_ref()) {
            // Meeting a referenced node twice means a cycle or a shared subtree, and either is
            // refused. Direct nodes need no record because a direct value cannot contain itself.
            if (!visited_.insert(*r).second) return fail(kRepeat);
            auto f = follow(value);
            if (!f) return std::unexpected(f.error());
            node = *f;
        }
        const Dict* d = dict_of(node.object);
        if (!d) return {};
        if (const Object* nums = d->get("Nums")) {
            auto f = follow(*nums);
            if (!f) return std::unexpected(f.error());
            if (const auto* arr = f->object->as_array()) {
                // Rounded up, so an odd array pays for its incomplete pair: 5 elements cost 3
                // entries. The loop reads pairs 0-1 and 2-3 and leaves the fifth element out.
                std::uint64_t pairs = (arr->size() + 1) / 2;
                if (entries_ < pairs) return fail(kTooMany);
                entries_ -= pairs;
                for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                    if (auto r = read_pair((*arr)[i], (*arr)[i + 1]); !r) return r;
                }
            }
        }
        if (const Object* kids = d->get("Kids")) {
            auto f = follow(*kids);
            if (!f) return std::unexpected(f.error());
            if (const auto* arr = f->object->as_array()) {
                // The full array is charged before the first kid is read, so an oversized one is
                // refused without any descent.
                if (entries_ < arr->size()) return fail(kTooMany);
                entries_ -= arr->size();
                // At the deepest level an empty Kids array still passes; one with elements is
                // refused before any is visited.
                if (!arr->empty() && depth == kMaxTreeDepth) return fail(kTooDeep);
                for (const Object& kid : *arr) {
                    if (auto r = read_label_node(kid, depth + 1); !r) return r;
                }
            }
        }
        return {};
    }

    // Callable on an rvalue only, as it moves the ranges out and leaves the reader spent.
    std::vector<LabelRange> take() && { return std::move(ranges_); }

private:
    std::expected<Value, OrganizeError> follow(const Object& value) const {
        auto r = value.as_ref();
        if (!r) return Value{nullptr, &value};
        // This record lasts for one call and catches loops among references alone. Two pairs may
        // therefore share one label dictionary, which visited_ would not allow for nodes.
        std::unordered_set<ObjRef> chain{*r};
        Shared cur = doc_.get(r->num, r->generation);
        while (auto next = cur->as_ref()) {
            if (chain.size() >= kMaxReferenceChain || chain.contains(*next)) return fail(kChain);
            chain.insert(*next);
            cur = doc_.get(next->num, next->generation);
        }
        return Value{cur, cur.get()};
    }

    std::expected<void, OrganizeError> read_pair(const Object& key, const Object& value) {
        // A key that is not a number, or is negative, drops its pair and the rest of the tree is
        // still read.
        if (key.kind() != Object::Kind::Integer && key.kind() != Object::Kind::Real) return {};
        auto start = key.as_int();
        if (!start || *start < 0) return {};
        auto f = follow(value);
        if (!f) return std::unexpected(f.error());
        const Dict* d = dict_of(f->object);
        if (!d) return {};
        return read_label_dict(*d, static_cast<std::uint64_t>(*start));
    }

    std::expected<void, OrganizeError> read_label_dict(const Dict& d, std::uint64_t start) {
        LabelRange range;
        range.start = start;
        if (const Object* p = d.get("P")) {
            auto f = follow(*p);
            if (!f) return std::unexpected(f.error());
            if (const auto* s = f->object->as_string()) {
                // The raw size is tested before decoding, so a huge string is not converted first.
                // The decoded size needs its own test because the encodings differ: 1024 ASCII
                // letters in UTF-16 take 2 + 2048 = 2050 bytes with the byte order mark and pass
                // both.
                if (s->bytes.size() > kMaxRawPrefixBytes) return fail(kRawPrefix);
                range.prefix = s->to_text();
                if (range.prefix.size() > kMaxPrefixBytes) return fail(kDecodedPrefix);
                // The allowance is shared by the whole tree, so many prefixes that are each short
                // enough can still be refused together.
                if (range.prefix.size() > prefixes_) return fail(kAllowance);
                prefixes_ -= range.prefix.size();
            }
        }
        range.style = style_of(d);
        // Numbering starts at 1 unless St is a number of at least 2, so zero and negative values
        // read as 1.
        std::uint64_t first = 1;
        if (const Object* st = d.get("St")) {
            if (st->kind() == Object::Kind::Integer || st->kind() == Object::Kind::Real) {
                if (auto v = st->as_int(); v && *v >= 2) first = static_cast<std::uint64_t>(*v);
            }
        }
        // Without a style the number is not shown, so it is cut to the limit instead of failing
        // the document. Either way the value is within kMaxNumber before it is narrowed below.
        if (first > kMaxNumber) {
            if (range.style) return fail(kFirstRange);
            first = kMaxNumber;
        }
        range.first = static_cast<std::uint32_t>(first);
        ranges_.push_back(std::move(range));
        return {};
    }

    const Document& doc_;
    // Counts down over the whole tree, not per node.
    std::uint64_t entries_ = kMaxTreeEntries;
    std::uint64_t prefixes_ = kPrefixAllowance;
    std::unordered_set<ObjRef> visited_;
    std::vector<LabelRange> ranges_;
};

// Changes ASCII letters alone; label applies it to the numeral, so the prefix keeps its case.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::uint64_t digits(std::uint64_t n) {
    std::uint64_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Letters needed for each decimal digit, the same for ones, tens and hundreds: 4 is IV with two
// letters, 8 is VIII with four.
constexpr std::array<std::uint64_t, 10> kRomanDigit = {0, 1, 2, 3, 2, 1, 2, 3, 4, 2};

// Each thousand is one M. 1988 gives 1 + 2 + 4 + 4 = 11, as in MCMLXXXVIII.
std::uint64_t roman_length(std::uint64_t n) {
    return n / 1000 + kRomanDigit[(n / 100) % 10] + kRomanDigit[(n / 10) % 10] + kRomanDigit[n % 10];
}

// The longest Roman numeral among lo..hi: the partly covered thousand
// blocks at the ends measured number by number, whole blocks by their
// longest member (1000k + 888, k + 12 letters).
std::uint64_t widest_roman(std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t best = 0;
    std::uint64_t lo_block = lo / 1000, hi_block = hi / 1000;
    if (lo_block == hi_block) {
        // The length does not grow with the number, VIII being longer than X, so measuring hi
        // alone would not do.
        for (std::uint64_t n = lo; n <= hi; ++n) best = std::max(best, roman_length(n));
        return best;
    }
    for (std::uint64_t n = lo; n < (lo_block + 1) * 1000; ++n) best = std::max(best, roman_length(n));
    for (std::uint64_t n = hi_block * 1000; n <= hi; ++n) best = std::max(best, roman_length(n));
    // The last whole block is hi_block - 1 and has the most Ms. For 950 to 3010 that is block 2,
    // whose 2888 takes 2 + 12 = 14 letters. However wide the span, fewer than 2000 numbers are
    // measured singly.
    if (hi_block - lo_block >= 2) best = std::max(best, (hi_block - 1) + 12);
    return best;
}

// Decimal and letter numerals never get shorter as the number grows, so hi decides. Letters add
// one place every 26 numbers: 26 gives 1 and 27 gives (27 - 1) / 26 + 1 = 2.
std::uint64_t numeral_width(LabelStyle style, std::uint64_t lo, std::uint64_t hi) {
    switch (style) {
        case LabelStyle::Decimal: return digits(hi);
        case LabelStyle::UpperAlpha:
        case LabelStyle::LowerAlpha: return hi == 0 ? 1 : (hi - 1) / 26 + 1;
        case LabelStyle::UpperRoman:
        case LabelStyle::LowerRoman: return widest_roman(lo, hi);
    }
    return 0;
}

// Entries that equal their default are left out; read_label_dict turns a missing St back into 1.
Object label_dict(const LabelRange& r) {
    Dict d;
    if (r.style) d.set("S", Object::name(style_name(*r.style)));
    if (!r.prefix.empty()) d.set("P", Object(PdfString::text(r.prefix)));
    if (r.first != 1) d.set("St", Object(static_cast<std::int64_t>(r.first)));
    return Object(std::move(d));
}

// Index 0 is page 1. An index at or above the limit gives 1, since index + 1 would exceed it.
std::uint32_t page_number_of(std::uint64_t index) {
    return index >= kMaxNumber ? 1 : static_cast<std::uint32_t>(index + 1);
}

// Stands in for a label that cannot be carried over: the plain decimal page number in the source,
// so source index 4 is labelled "5".
LabelRange fallback(std::uint64_t target_start, std::uint64_t source_index) {
    return LabelRange{target_start, LabelStyle::Decimal, "", page_number_of(source_index)};
}

}  // namespace

LabelRange default_range() { return LabelRange{0, LabelStyle::Decimal, "", 1}; }

// Without a style the page does not matter and first is returned unchanged. Otherwise, a range
// from page index 4 with first 10 gives index 6 the number 12. The distance is tested before the
// sum, so the addition cannot wrap.
std::expected<std::uint32_t, OrganizeError> LabelRange::number(std::uint64_t page) const {
    if (!style) return first;
    if (page < start || page - start > kMaxNumber) return fail(kTooLarge);
    std::uint64_t n = std::uint64_t{first} + (page - start);
    if (n > kMaxNumber) return fail(kOverflow);
    return static_cast<std::uint32_t>(n);
}

std::expected<std::string, OrganizeError> LabelRange::label(std::uint64_t page) const {
    if (prefix.size() > kMaxPrefixBytes) return fail(kPrefix);
    if (!style) return prefix;
    auto n = number(page);
    if (!n) return std::unexpected(n.error());
    // The prefix test above keeps this from wrapping, provided the prefix limit is no larger than
    // the label limit. The remaining room is handed to the numeral functions because a Roman
    // numeral grows by one M per thousand.
    std::uint64_t room = kMaxLabelBytes - prefix.size();
    std::optional<std::string> numeral;
    switch (*style) {
        case LabelStyle::Decimal:
            numeral = std::to_string(*n);
            if (numeral->size() > room) numeral.reset();
            break;
        case LabelStyle::LowerRoman:
        case LabelStyle::UpperRoman: numeral = dovel_cos::page_labels::roman(*n, room); break;
        case LabelStyle::LowerAlpha:
        case LabelStyle::UpperAlpha: numeral = dovel_cos::page_labels::alpha(*n, room); break;
    }
    // An empty result at this point means that the numeral did not fit into the room.
    if (!numeral) return fail(kLabel);
    if (*style == LabelStyle::UpperRoman || *style == LabelStyle::UpperAlpha) {
        numeral = upper(std::move(*numeral));
    }
    return prefix + *numeral;
}

// A document without a catalog reference or labels gives an empty list, which callers must tell
// apart from the error for a tree that breaks a limit. The result is sorted with unique starts,
// but its first range need not start at page 0.
std::expected<std::vector<LabelRange>, OrganizeError> checked_ranges(const Document& doc) {
    std::vector<LabelRange> none;
    const Object* root = doc.trailer.get("Root");
    auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return none;
    Shared catalog = doc.get(root_ref->num, root_ref->generation);
    const Dict* cat = dict_of(catalog.get());
    const Object* tree = cat ? cat->get("PageLabels") : nullptr;
    if (!tree) return none;
    TreeReader reader(doc);
    if (auto r = reader.read_label_node(*tree, 0); !r) return std::unexpected(r.error());
    auto ranges = std::move(reader).take();
    // The sort must be stable so that ranges with equal starts keep the order in which they were
    // read. Starts 4, 0, 4 become 0, 4, 4 with the later 4 last, and that one replaces its twin
    // below.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const LabelRange& a, const LabelRange& b) { return a.start < b.start; });
    // Of ranges sharing a start, the one read last stays.
    std::vector<LabelRange> out;
    out.reserve(ranges.size());
    for (auto& r : ranges) {
        if (!out.empty() && out.back().start == r.start) {
            out.back() = std::move(r);
        } else {
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Tests the labels of all pages without building each one: per range, the last number and the
// widest numeral are enough. The list must be sorted by start. Ranges that begin past the last
// page or have no style are passed over here.
std::expected<void, OrganizeError> check_spans(const std::vector<LabelRange>& ranges,
                                               std::uint64_t count) {
    if (count == 0 || ranges.empty()) return {};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const LabelRange& r = ranges[i];
        if (r.start > count - 1 || !r.style) continue;
        std::uint64_t last_page = count - 1;
        if (i + 1 < ranges.size()) {
            std::uint64_t next = ranges[i + 1].start;
            // A range ends one page before the next one starts. Starts 0 and 4 in a 10-page
            // document give last pages 3 and 9.
            last_page = std::min(next == 0 ? 0 : next - 1, count - 1);
        }
        std::uint64_t last = last_page >= r.start ? sat_add(r.first, last_page - r.start) : r.first;
        if (r.prefix.size() > kMaxPrefixBytes) return fail(kPrefix);
        // The number is capped for the width, so an overflowing range is still measured over its
        // valid part; a label that is too long is reported before the overflow.
        std::uint64_t width = numeral_width(*r.style, r.first, std::min(last, kMaxNumber));
        if (width > kMaxLabelBytes - r.prefix.size()) return fail(kLabel);
        if (last > kMaxNumber) return fail(kOverflow);
    }
    return {};
}

// Appends a range unless the last one already produces the same labels, so ranges must arrive in
// ascending order. The allowance is charged just for a range that is stored.
std::expected<void, OrganizeError> push_merged_range(std::vector<LabelRange>& list,
                                                     std::uint64_t& allowance, LabelRange range) {
    if (!list.empty()) {
        const LabelRange& last = list.back();
        if (last.style == range.style && last.prefix == range.prefix) {
            if (!range.style) {
                if (last.first == range.first) return {};
            } else if (range.start >= last.start && range.start - last.start <= kMaxNumber) {
                // With the last range at start 0 and first 1, a range at start 5 with first 6
                // merely continues it, as 1 + 5 = 6, and is dropped.
                std::uint64_t n = std::uint64_t{last.first} + (range.start - last.start);
                if (n <= kMaxNumber && n == range.first) return {};
            }
        }
    }
    if (list.size() > kMaxMergedRanges - 1) return fail(kTooMany);
    if (allowance < range.prefix.size()) return fail(kAllowance);
    allowance -= range.prefix.size();
    list.push_back(std::move(range));
    return {};
}

// Replaces the document's labels as a whole. The ranges may come in any order. Every test of them
// precedes the first added object, so a refused list adds nothing to the document.
std::expected<void, OrganizeError> set_page_label_ranges(Document& doc,
                                                         const std::vector<LabelRange>& ranges) {
    if (auto r = pages_root(doc); !r) return std::unexpected(r.error());
    const Object* root = doc.trailer.get("Root");
    auto catalog_ref = root ? root->as_ref() : std::nullopt;
    if (!catalog_ref) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    // An empty list means plain page numbers, so the entry is removed instead of an empty tree
    // being written.
    if (ranges.empty()) {
        Shared catalog = doc.get(catalog_ref->num, catalog_ref->generation);
        if (!dict_of(catalog.get())) {
            return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(*catalog_ref)));
        }
        // The catalog object is shared and read-only, so a copy is changed. The test above
        // guarantees that the copy is a dictionary or a stream, which the next line relies on.
        Object copy = *catalog;
        (copy.as_dict_mut() ? *copy.as_dict_mut() : copy.as_stream_mut()->dict).remove("PageLabels");
        auto r = doc.set_existing(catalog_ref->num, catalog_ref->generation, std::move(copy));
        if (!r) return std::unexpected(OrganizeError(r.error()));
        return {};
    }
    // The limit itself is already too many: reading the tree back costs one entry for the node and
    // one per range, so n ranges need n + 1.
    if (ranges.size() >= kMaxTreeEntries) return fail(kTooMany);
    std::uint64_t allowance = kPrefixAllowance;
    for (const auto& r : ranges) {
        // St counts from 1, and starts are written as signed 64-bit integers, so a larger start
        // could not be stored.
        if (r.first == 0 || r.start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(kBadRange);
        }
        // Covers what check_spans leaves out: the prefixes of ranges without a style and ranges
        // that start past the last page.
        if (auto l = r.label(r.start); !l) return std::unexpected(l.error());
        if (allowance < r.prefix.size()) return fail(kAllowance);
        allowance -= r.prefix.size();
    }
    std::vector<LabelRange> sorted = ranges;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LabelRange& a, const LabelRange& b) { return a.start < b.start; });
    // After the sort, equal starts are neighbours. They are refused because a number tree has one
    // value per key.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].start == sorted[i - 1].start) return fail(kNotUnique);
    }
    auto count = page_count(doc);
    if (!count) return std::unexpected(count.error());
    if (auto r = check_spans(sorted, *count); !r) return r;
    dovel_cos::object::Array nums;
    nums.reserve(sorted.size() * 2);
    for (const auto& r : sorted) {
        std::uint32_t num = doc.add(label_dict(r));
        nums.emplace_back(static_cast<std::int64_t>(r.start));
        nums.emplace_back(ObjRef{num, 0});
    }
    Dict tree;
    tree.set("Nums", Object(std::move(nums)));
    std::uint32_t tree_num = doc.add(Object(std::move(tree)));
    // The catalog is switched over last, when the tree it will point to is complete.
    auto r = doc.update_dict(*catalog_ref, [&](Dict& d) { d.set("PageLabels", Object(ObjRef{tree_num, 0})); });
    if (!r) return std::unexpected(OrganizeError(r.error()));
    return {};
}

// Tells whether the range can label its pages up to end, exclusive. The label call is needed as
// well, since check_spans ignores a range without a style, however long its prefix.
bool range_writable(const LabelRange& range, std::uint64_t end) {
    if (!range.label(range.start)) return false;
    return check_spans({range}, end).has_value();
}

// Relabels pages from to to, both counted from 0 and included, and leaves the labels of the other
// pages as they were. A first number of 0 is taken as 1.
std::expected<void, OrganizeError> number_pages(Document& doc, std::uint64_t from,
                                                std::uint64_t to,
                                                std::optional<LabelStyle> style,
                                                const std::string& prefix, std::uint32_t first) {
    if (prefix.size() > kMaxPrefixBytes) return fail(kPrefix);
    auto count = page_count(doc);
    if (!count) return std::unexpected(count.error());
    std::uint64_t n = *count;
    if (to >= n) return std::unexpected(OrganizeError(OrganizeError::PageMissing{to}));
    if (from > to) return std::unexpected(OrganizeError(OrganizeError::PageMissing{from}));
    auto existing = checked_ranges(doc);
    if (!existing) return std::unexpected(existing.error());
    auto& ranges = *existing;
    // Pages before the first range count as 1, 2, 3, and writing that down gives every page a
    // range to be looked up in.
    if (ranges.empty() || ranges.front().start != 0) ranges.insert(ranges.begin(), default_range());

    std::vector<LabelRange> list;
    for (const auto& r : ranges) {
        // A range that reaches into the new span needs no trimming, because it ends where the next
        // one starts.
        if (r.start < from) list.push_back(r);
    }
    list.push_back(LabelRange{from, style, prefix, first == 0 ? 1u : first});
    std::uint64_t resume = to + 1;
    if (resume < n) {
        // The page after the span picks up its old label. On 10 pages with default labels and
        // indexes 2 to 4 renumbered, resume is 5, its old number is 6, and a decimal range starts
        // there with 6. Ranges that began inside the span matter only as the possible base.
        LabelRange base = default_range();
        for (const auto& r : ranges) {
            if (r.start <= resume) base = r;
        }
        auto number = base.number(resume);
        if (!number) return std::unexpected(number.error());
        base.start = resume;
        base.first = *number;
        list.push_back(std::move(base));
    }
    for (const auto& r : ranges) {
        // A range that starts exactly at resume has already been added as base, hence the strict
        // comparison.
        if (r.start > resume) list.push_back(r);
    }
    std::vector<LabelRange> merged;
    std::uint64_t allowance = kPrefixAllowance;
    for (auto& r : list) {
        if (auto m = push_merged_range(merged, allowance, std::move(r)); !m) return m;
    }
    // A lone default range shows the same labels as none, so the list is emptied and
    // set_page_label_ranges removes the entry.
    if (merged.size() == 1 && merged.front() == default_range()) merged.clear();
    return set_page_label_ranges(doc, merged);
}

namespace {

// Appends the range that labels the carried pages from its start to `end`
// (exclusive). A page labelled as the page before it joins that page in one
// unnumbered range whose prefix is the shared label, so copies of a page in
// a row take one range however many there are.
std::expected<void, OrganizeError> push_carried(std::vector<LabelRange>& out, std::uint64_t& allowance,
                                                LabelRange range, std::uint64_t end) {
    // Tests the size first, so a full list is reported as too many pages and not as a faulty
    // number tree.
    auto pushed = [&](LabelRange r) -> std::expected<void, OrganizeError> {
        if (out.size() > kMaxMergedRanges - 1) return fail(kTooManyPages);
        return push_merged_range(out, allowance, std::move(r));
    };
    const std::uint64_t t = range.start;
    // Without a carried page directly before t there is nothing to compare labels with.
    if (out.empty() || t == 0 || out.back().start > t - 1) return pushed(std::move(range));
    auto before = out.back().label(t - 1);
    auto here = range.label(t);
    LabelRange same{t - 1, std::nullopt, here ? *here : std::string(), 1};
    if (!before || !here || *before != *here || !range_writable(same, t + 1)) return pushed(std::move(range));
    // Take a page labelled "5" copied three times. The first copy adds a decimal range, the second
    // turns it into an unnumbered range with prefix "5", and the third ends up here and adds
    // nothing.
    if (!out.back().style && out.back().prefix == same.prefix) {
        // Already one unnumbered range of that label: it covers page t too.
    } else if (out.back().start == t - 1) {
        // The last range covers just page t - 1 and is replaced, so its prefix is given back to
        // the allowance before the new one is charged. A longer last range stays and is cut off at
        // t - 1 by the new one.
        allowance += out.back().prefix.size();
        out.pop_back();
        if (auto r = pushed(std::move(same)); !r) return r;
    } else if (auto r = pushed(std::move(same)); !r) {
        return r;
    }
    // An unnumbered range labels all its pages as it labels page t.
    if (end <= t + 1 || !range.style) return {};
    // The shared range would repeat its label on every following page, so the rest of the range
    // starts anew at t + 1 with the number that belongs there.
    auto n = range.number(t + 1);
    if (!n) return std::unexpected(n.error());
    LabelRange rest = std::move(range);
    rest.start = t + 1;
    rest.first = *n;
    return pushed(std::move(rest));
}

}  // namespace

// Appends the labels that the listed source pages will have in the target, where the first of them
// lands at index offset. Calls that share out must go in ascending target order. had_labels is set
// but never cleared, so it tells whether any source so far had ranges.
std::expected<void, OrganizeError> collect_page_labels(const Document& source,
                                                       const std::vector<std::uint64_t>& pages,
                                                       std::uint64_t offset,
                                                       std::vector<LabelRange>& out,
                                                       bool& had_labels) {
    if (pages.empty()) return {};
    std::vector<LabelRange> ranges;
    // A source whose labels cannot be read is treated as one without labels, so its pages carry
    // their plain page numbers and the copy does not fail.
    if (auto read = checked_ranges(source)) ranges = std::move(*read);
    // A range without a style or prefix gives empty labels, and carries them
    // as they are.
    if (!ranges.empty()) had_labels = true;
    if (ranges.empty() || ranges.front().start != 0) ranges.insert(ranges.begin(), default_range());
    std::uint64_t used = 0;
    // The prefixes already in out are charged again on each call, so the total limit holds across
    // several sources.
    for (const auto& r : out) used += r.prefix.size();
    std::uint64_t allowance = used > kPrefixAllowance ? 0 : kPrefixAllowance - used;

    std::size_t h = 0;
    while (h < pages.size()) {
        std::size_t len = 1;
        // Groups pages that follow each other in the source: 3, 4, 5, 9 gives a run of three and a
        // run of one. The comparison with kU64Max keeps the + 1 from wrapping to 0.
        while (h + len < pages.size() && pages[h + len - 1] != kU64Max &&
               pages[h + len] == pages[h + len - 1] + 1) {
            ++len;
        }
        // The run is m up to s in the source and t up to e in the target, ends excluded. For pages
        // 0, 7, 8, 9 and offset 10, the second run has m = 7, s = 10, t = 11, e = 14.
        std::uint64_t m = pages[h];
        std::uint64_t t = sat_add(h, offset);
        std::uint64_t e = sat_add(t, len);
        std::uint64_t s = sat_add(m, len);
        // The last range starting at or before m (the first starts at 0).
        auto after = std::upper_bound(ranges.begin(), ranges.end(), m,
                                      [](std::uint64_t v, const LabelRange& r) { return v < r.start; });
        // The subtraction cannot go below zero, because a range at start 0 was ensured above.
        std::size_t cover = static_cast<std::size_t>(after - ranges.begin()) - 1;
        // The end in the target of the range that starts (in the source) at
        // `from`, given the range after it.
        auto end_of = [&](std::size_t next) {
            if (next < ranges.size() && ranges[next].start > m && ranges[next].start < s) {
                // In that run, a next range at source index 9 starts at 11 + (9 - 7) = 13 in the
                // target, which is where the current one ends.
                auto mapped = checked_add(t, ranges[next].start - m);
                return mapped ? *mapped : e;
            }
            return e;
        };
        LabelRange target = ranges[cover];
        target.start = t;
        bool use_fallback = false;
        if (target.style) {
            auto number = ranges[cover].number(m);
            if (number) {
                // The run may begin in the middle of a range, so it starts with the number of page
                // m: a range from index 4 with first 1 gives index 7 the number 4.
                target.first = *number;
            } else {
                use_fallback = true;
            }
        }
        if (use_fallback || !range_writable(target, end_of(cover + 1))) target = fallback(t, m);
        if (auto r = push_carried(out, allowance, std::move(target), end_of(cover + 1)); !r) return r;
        for (std::size_t j = cover + 1; j < ranges.size() && ranges[j].start < s; ++j) {
            auto mapped = checked_add(t, ranges[j].start - m);
            if (!mapped) continue;
            LabelRange next = ranges[j];
            // This range begins inside the run, so its first number stays valid and only the start
            // moves.
            next.start = *mapped;
            if (!range_writable(next, end_of(j + 1))) next = fallback(*mapped, ranges[j].start);
            if (auto r = push_carried(out, allowance, std::move(next), end_of(j + 1)); !r) return r;
        }
        h += len;
    }
    return {};
}

}  // namespace dovel_organize::labels
