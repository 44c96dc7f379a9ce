/*
 * Parses one PDF object from a byte buffer by recursive descent, taking common forms straight from
 * the bytes and leaving the harder strings and names to the COS lexer. Input it does not handle
 * gives nullopt, never a partial object. parse_direct lends a Reader the thread's working stacks,
 * on which nested arrays and dictionaries gather their members, and returns the object with the
 * highest object number noted among its references. cos_entries turns chosen entries of such a
 * dictionary into COS values, refusing those the parse did not keep exactly.
 */
#include "render/direct_object.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include "cos/parser.h"
#include "cos/plain_number.h"

namespace dovel_render::structure {

namespace {

using carbel::object::Array;
using carbel::object::DictEntry;
using carbel::object::Dictionary;
using carbel::object::Object;
using carbel::object::String;
using carbel::object::StringForm;
namespace parser = dovel_cos::parser;
namespace plain = dovel_cos::parser::plain;

// Room the working stacks keep between readings.
constexpr std::size_t kKeptItems = 4096;

// Dictionaries of up to this many entries are checked for a repeated key
// pair by pair; larger ones through their index.
constexpr std::size_t kPairwiseKeys = 16;

// Shared by all nesting levels. Each array or dictionary notes the size on entry as its base,
// appends above it and cuts back to it before returning, whether it succeeded or not, so the
// enclosing level finds its own members untouched.
struct Stacks {
    std::vector<Object> items;
    std::vector<DictEntry> entries;
};

// Whether two of the entries have the same key.
bool repeats_key(std::span<const DictEntry> entries) {
    const std::size_t size = entries.size();
    // At 16 entries this costs at most 120 comparisons and needs no allocation.
    if (size <= kPairwiseKeys) {
        for (std::size_t i = 1; i < size; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (entries[j].key == entries[i].key) return true;
            }
        }
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(size);
    for (const DictEntry& e : entries) keys.push_back(e.key.view());
    // Sorting puts equal keys side by side, so checking neighbours is enough. Only the views are
    // sorted; the entries keep their order.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// Reads a single object. The position in lx_ is the only one, moved by the scans here as well as
// by the lexer, and it is not wound back after a failure.
class Reader {
public:
    Reader(std::span<const std::uint8_t> data, std::size_t offset, Stacks& stacks)
        : lx_(data, offset), p_(data.data()), n_(data.size()), stacks_(stacks) {}

    std::optional<Object> object(std::uint32_t depth);
    std::uint32_t highest() const { return highest_; }

private:
    std::optional<Object> dictionary(std::uint32_t depth);
    std::optional<Object> array(std::uint32_t depth);
    std::optional<Object> number();
    // A name's bytes at the lexer's position (after the slash), as the
    // lexer reads them; `decoded` holds them where a '#' escape stands.
    std::string_view name(std::string& decoded);
    void skip_blank() { lx_.pos = plain::skip_blank(p_, n_, lx_.pos); }
    bool at_end() const { return lx_.pos >= n_; }

    parser::Lexer lx_;  // the position, and the lexer's own string and name readings
    const std::uint8_t* p_;
    std::size_t n_;
    Stacks& stacks_;
    // Objects begun so far over all levels, which bounds the total work as depth bounds the
    // nesting.
    std::uint64_t count_ = 0;
    // Stays 0 when no reference was noted.
    std::uint32_t highest_ = 0;
};

// The view points into the input, or into decoded when the name has an escape. It is therefore
// valid only while decoded lives unchanged.
std::string_view Reader::name(std::string& decoded) {
    const std::size_t start = lx_.pos;
    std::size_t i = start;
    while (i < n_ && parser::is_regular(p_[i]) && p_[i] != '#') ++i;
    if (i < n_ && p_[i] == '#') {
        // The position still stands at the name's start, so the lexer reads the whole name again
        // and moves the position itself.
        decoded = lx_.name_body().bytes;
        return decoded;
    }
    lx_.pos = i;
    return {reinterpret_cast<const char*>(p_ + start), i - start};
}

std::optional<Object> Reader::number() {
    const auto n = plain::plain_number(p_, n_, lx_.pos);
    if (!n) return std::nullopt;
    lx_.pos = n->end;
    // Reals are narrowed from the double the lexer reads.
    if (n->real) return Object(static_cast<float>(n->value));
    if (n->integer >= 0) {
        // An integer may open a reference: "12 0 R" is taken as one object. If no reference
        // follows, the position stays just after 12, and the 0 is read as the next object.
        if (const auto ref = plain::reference_after(p_, n_, lx_.pos, n->integer)) {
            lx_.pos = ref->end;
            // The largest 32-bit number is not noted as highest, but its reference is still
            // returned.
            if (ref->ref.num < std::numeric_limits<std::uint32_t>::max() && ref->ref.num > highest_) {
                highest_ = ref->ref.num;
            }
            return Object(carbel::ObjectId{ref->ref.num, ref->ref.generation});
        }
    }
    return Object(n->integer);
}

std::optional<Object> Reader::object(std::uint32_t depth) {
    // The outermost object has depth 0. Both limits end the whole parse, since every caller passes
    // nullopt on.
    if (depth > kDirectDepth || ++count_ > kDirectObjects) return std::nullopt;
    skip_blank();
    if (at_end()) return std::nullopt;
    const std::uint8_t b = p_[lx_.pos];
    switch (b) {
        case '(': {
            ++lx_.pos;
            // A string of plain bytes is taken as it stands; one with an
            // escape or a line end the lexer rewrites is read by the lexer.
            const std::size_t start = lx_.pos;
            std::size_t i = start;
            // Balanced parentheses belong to the string: in "(a(b)c)" the count goes 1, 2, 1, 0,
            // and the scan stops at the last one.
            int open = 1;
            for (; i < n_; ++i) {
                const std::uint8_t c = p_[i];
                if (c == '\\' || c == '\r') break;
                if (c == '(') ++open;
                if (c == ')' && --open == 0) break;
            }
            // Tells the closing parenthesis from a stop at a backslash, a carriage return or the
            // end of the data. In those cases the position is still at the string's start, where
            // the lexer takes over.
            if (i < n_ && p_[i] == ')') {
                lx_.pos = i + 1;
                return Object(String(std::span<const std::uint8_t>(p_ + start, i - start), StringForm::Literal));
            }
            auto s = lx_.literal_string();
            if (!s) return std::nullopt;
            return Object(String(std::span<const std::uint8_t>(s->bytes), StringForm::Literal));
        }
        case '<': {
            // Must be tested before the hexadecimal string, which begins with the same byte.
            if (lx_.pos + 1 < n_ && p_[lx_.pos + 1] == '<') {
                lx_.pos += 2;
                return dictionary(depth);
            }
            ++lx_.pos;
            auto s = lx_.hex_string();
            if (!s) return std::nullopt;
            return Object(String(std::span<const std::uint8_t>(s->bytes), StringForm::Hexadecimal));
        }
        case '[':
            ++lx_.pos;
            return array(depth);
        case '/': {
            ++lx_.pos;
            std::string decoded;
            return Object::name(name(decoded));
        }
        default: break;
    }
    if (b == '-' || b == '.' || plain::is_digit(b)) return number();
    const auto t = lx_.token();
    const std::string_view word(reinterpret_cast<const char*>(t.data()), t.size());
    if (word == "true") return Object(true);
    if (word == "false") return Object(false);
    if (word == "null") return Object();
    // Any other word, or a closing bracket out of place, ends the parse.
    return std::nullopt;
}

std::optional<Object> Reader::array(std::uint32_t depth) {
    std::vector<Object>& items = stacks_.items;
    // An index rather than a pointer, because nested arrays push onto the same vector and may make
    // it reallocate.
    const std::size_t base = items.size();
    for (;;) {
        skip_blank();
        if (at_end()) break;
        if (p_[lx_.pos] == ']') {
            ++lx_.pos;
            // The members must be moved out before the resize below destroys their slots.
            Array out = Array::from_moved(std::span<Object>(items).subspan(base));
            items.resize(base);
            return Object(std::move(out));
        }
        auto item = object(depth + 1);
        if (!item) break;
        items.push_back(std::move(*item));
    }
    items.resize(base);
    return std::nullopt;
}

std::optional<Object> Reader::dictionary(std::uint32_t depth) {
    std::vector<DictEntry>& entries = stacks_.entries;
    const std::size_t base = entries.size();
    std::string decoded;
    for (;;) {
        skip_blank();
        if (at_end() || p_[lx_.pos] != '/') {
            if (lx_.pos + 1 < n_ && p_[lx_.pos] == '>' && p_[lx_.pos + 1] == '>') {
                lx_.pos += 2;
                break;
            }
            entries.resize(base);
            return std::nullopt;
        }
        ++lx_.pos;
        const std::string_view key = name(decoded);
        // Kept off the stack until its value is complete, since reading that value may push and
        // remove entries of nested dictionaries.
        DictEntry entry{carbel::object::Key(key), Object()};
        skip_blank();
        // A key the dictionary's end follows stands with a null value.
        if (!(lx_.pos + 1 < n_ && p_[lx_.pos] == '>' && p_[lx_.pos + 1] == '>')) {
            auto value = object(depth + 1);
            if (!value) {
                entries.resize(base);
                return std::nullopt;
            }
            entry.value = std::move(*value);
        }
        entries.push_back(std::move(entry));
    }
    // A repeated key is left to the lexer, which keeps one of them; /PieceInfo
    // is dropped (after its references were noted).
    std::span<DictEntry> read = std::span<DictEntry>(entries).subspan(base);
    // Done before /PieceInfo is dropped, so a repeated /PieceInfo declines the dictionary too.
    if (repeats_key(read)) {
        entries.resize(base);
        return std::nullopt;
    }
    // Closes the gaps in place. With keys A, PieceInfo, B, the entry B moves from slot 2 to slot 1
    // and kept ends at 2. As kept never exceeds i, no unread entry is overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i].key.view() == "PieceInfo") continue;
        if (kept != i) read[kept] = std::move(read[i]);
        ++kept;
    }
    // read looks into entries, so the dictionary has to be built before the stack is cut back.
    Dictionary out = Dictionary::from_moved(read.first(kept));
    entries.resize(base);
    return Object(std::move(out));
}

}  // namespace

std::optional<DirectObject> parse_direct(std::span<const std::uint8_t> data, std::size_t offset) {
    // An offset equal to the size is let through and fails in the reader as the end of the data.
    if (offset > data.size()) return std::nullopt;
    thread_local Stacks stacks;
    Reader reader(data, offset, stacks);
    auto object = reader.object(0);
    // Swapping with an empty vector gives the memory back, which clear would not. One huge object
    // thus does not leave its room reserved for the life of the thread.
    if (stacks.items.capacity() > kKeptItems) std::vector<Object>().swap(stacks.items);
    if (stacks.entries.capacity() > kKeptItems) std::vector<DictEntry>().swap(stacks.entries);
    if (!object) return std::nullopt;
    return DirectObject{std::move(*object), reader.highest()};
}

namespace {

// A value made only of exactly kept kinds, as the COS parse gives it.
std::optional<dovel_cos::object::Object> cos_value(const Object& o, std::uint32_t depth) {
    namespace cos = dovel_cos::object;
    switch (o.type()) {
        case Object::Type::Null: return cos::Object();
        case Object::Type::Boolean: return cos::Object(*o.get_if<bool>());
        case Object::Type::Integer: return cos::Object(*o.get_if<std::int64_t>());
        case Object::Type::Name: return cos::Object(cos::Name{std::string(o.get_if<carbel::object::Name>()->bytes.view())});
        case Object::Type::String: {
            const auto* s = o.get_if<String>();
            const auto b = s->bytes.span();
            return cos::Object(cos::PdfString(std::vector<std::uint8_t>(b.begin(), b.end()),
                                              s->form() == StringForm::Hexadecimal));
        }
        case Object::Type::Reference: {
            const auto* r = o.get_if<carbel::ObjectId>();
            return cos::Object(cos::ObjRef{r->number, r->generation});
        }
        case Object::Type::Array: {
            // Only arrays recurse here, so this check alone bounds the depth.
            if (depth >= kDirectDepth) return std::nullopt;
            const auto& in = *o.get_if<Array>();
            cos::Array out;
            out.reserve(in.size());
            for (const Object& e : in) {
                auto c = cos_value(e, depth + 1);
                // One element that cannot be converted refuses the whole array, so no shortened
                // array is returned.
                if (!c) return std::nullopt;
                out.push_back(std::move(*c));
            }
            return cos::Object(std::move(out));
        }
        // Reals were narrowed; a dictionary lost its /PieceInfo.
        default: return std::nullopt;
    }
}

}  // namespace

// Anything but a dictionary gives an empty Dict, while nullopt means that a requested entry could
// not be converted exactly. Requested keys that are absent are simply missing from the result.
std::optional<dovel_cos::object::Dict> cos_entries(const Object& object, std::span<const std::string_view> keys) {
    const Dictionary* d = object.get_if<Dictionary>();
    if (!d) return dovel_cos::object::Dict();
    // One pass over the entries, whose keys are distinct (the reading
    // declined repeated ones).
    std::vector<dovel_cos::object::Dict::Entry> told;
    for (const DictEntry& e : d->entries()) {
        const std::string_view key = e.key.view();
        // Skipped before conversion, so a real or a dictionary under a key nobody asked for does
        // not cause a refusal.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        auto c = cos_value(e.value, 0);
        if (!c) return std::nullopt;
        // Reserved at the first match, so a dictionary without any of the keys costs no
        // allocation.
        if (told.empty()) told.reserve(keys.size());
        told.emplace_back(dovel_cos::object::Key(key), std::move(*c));
    }
    return dovel_cos::object::Dict::from_pairs(std::move(told));
}

}  // namespace dovel_render::structure
