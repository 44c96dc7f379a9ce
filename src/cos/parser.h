// PDF syntax reading: the lexer and object parser, and indirect objects with
// their stream extents.
//
// The lexer reads one object at a time from a byte slice, tolerating common
// damage (stray dictionary items, keys without values, doubled signs, junk
// after reals) and refusing the rest with a CosError::Syntax naming a byte
// offset. Nesting depth and the number of objects in one top-level object are
// bounded, so hostile input can exhaust neither the stack nor memory.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/bytes.h"
#include "cos/error.h"
#include "cos/object.h"

namespace dovel_cos::parser {

using ByteView = std::span<const std::uint8_t>;

// Deepest nesting level at which an object may be parsed (top level is 0).
inline constexpr std::uint32_t kMaxDepth = 128;
// Objects one top-level parse may begin (itself, elements, values, strays).
inline constexpr std::uint64_t kMaxObjects = 4'194'304;

// Byte classes of PDF syntax: whitespace (NUL, TAB, LF, FF, CR, space),
// delimiters ("()<>[]{}/%") and regular bytes (all others).
enum ByteClass : std::uint8_t { kRegularByte = 0, kSpaceByte = 1, kDelimiterByte = 2 };
inline constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> t{};
    for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = kSpaceByte;
    for (char c : std::string_view("()<>[]{}/%")) t[static_cast<std::uint8_t>(c)] = kDelimiterByte;
    return t;
}();
inline bool is_whitespace(std::uint8_t b) { return kByteClasses[b] == kSpaceByte; }
inline bool is_delimiter(std::uint8_t b) { return kByteClasses[b] == kDelimiterByte; }
inline bool is_regular(std::uint8_t b) { return kByteClasses[b] == kRegularByte; }

class ParseMemo;
struct NestedStreams;

class Lexer {
public:
    Lexer(ByteView bytes, std::size_t start)
        : data(bytes), pos(start < bytes.size() ? start : bytes.size()) {}
    // A copy reads the same bytes from the same position with buffers of its
    // own and no memo; a move takes the buffers and the memo along.
    Lexer(const Lexer& o) : data(o.data), pos(o.pos), count(o.count) {}
    Lexer(Lexer&& o) noexcept
        : data(o.data), pos(o.pos), count(o.count), memo(o.memo), nested(o.nested),
          scratch_(std::exchange(o.scratch_, nullptr)) {}
    Lexer& operator=(const Lexer& o);
    Lexer& operator=(Lexer&& o) noexcept;
    ~Lexer();

    ByteView data;           // never modified
    std::size_t pos;         // callers may read and set it between calls
    std::uint64_t count = 0;  // objects begun in the current top-level parse
    // Optional, owned by the caller, for these bytes only: lets parses that
    // start again inside bytes already parsed stop where an earlier parse
    // knows the outcome (see cos/parse_memo.h). Results are the same with or
    // without it.
    ParseMemo* memo = nullptr;
    // Optional, set by the reader of indirect objects: a dictionary value
    // inside a dictionary that is followed by `stream` keeps the stream it
    // introduces (invalid, but written by real producers), instead of
    // leaving its data to be read as stray bytes.
    NestedStreams* nested = nullptr;

    // Skips whitespace and comments.
    void skip_ws();
    bool at_end() const { return pos >= data.size(); }
    // The run of regular bytes at pos (nothing skipped before it).
    ByteView token();
    // Skips whitespace and comments, then takes `keyword` when it is followed
    // by the end, whitespace or a delimiter.
    bool eat_keyword(std::string_view keyword);

    // One top-level object (count reset).
    std::expected<dovel_cos::object::Object, CosError> object();
    // One object at a nesting depth (the recursive worker).
    std::expected<dovel_cos::object::Object, CosError> object_depth(std::uint32_t depth);

    // The plain number at pos (an optional minus, digits, at most one period),
    // read as `object_depth` reads it there, a reference when "<generation> R"
    // follows, with pos after it; nothing, pos unchanged, for any other text.
    std::optional<dovel_cos::object::Object> plain_number_object();

    // Steps that start after the opening delimiter.
    std::expected<dovel_cos::object::Object, CosError> dict_body(std::uint32_t depth);
    std::expected<dovel_cos::object::Object, CosError> array_body(std::uint32_t depth);
    dovel_cos::object::Name name_body();
    std::expected<dovel_cos::object::PdfString, CosError> literal_string();
    std::expected<dovel_cos::object::PdfString, CosError> hex_string();
    // "unterminated array" at `position`.
    CosError err(std::size_t position) const;

    // A plain number or reference element in 16 bytes instead of an
    // Object's 40: an array whose elements so far are all of these keeps
    // them so until it ends or meets another kind of element. A reference
    // keeps its number in `integer`.
    struct PlainItem {
        union {
            std::int64_t integer;
            double real;
        };
        std::uint16_t generation;
        dovel_cos::object::Object::Kind kind;
    };

    // Working buffers of a lexer: elements and entries of the containers
    // being read, shared by all nesting levels, so each container is
    // allocated once at its final size, and the bytes of a string being
    // decoded, copied out at their final size. A lexer takes one from a small
    // per-thread pool when it first needs it and gives it back when it ends,
    // so the many short-lived lexers of object loading reuse grown buffers.
    // `plain` holds the elements of the innermost array while they are all
    // plain numbers or references (a large width or number array).
    struct Scratch {
        std::vector<dovel_cos::object::Object> items;
        std::vector<dovel_cos::object::Dict::Entry> entries;
        std::vector<std::uint8_t> bytes;
        std::vector<PlainItem> plain;
    };

private:
    Scratch* scratch_ = nullptr;
    Scratch& scratch();

    // The loops of array_body and dict_body, with or without the memo.
    template <bool Remembering>
    std::expected<dovel_cos::object::Object, CosError> array_items(std::uint32_t depth);
    template <bool Remembering>
    std::expected<dovel_cos::object::Object, CosError> dict_entries(std::uint32_t depth);
    std::expected<dovel_cos::object::Object, CosError> number();
    std::expected<dovel_cos::object::Object, CosError> keyword();
    bool junk_reads(std::uint32_t depth);
    dovel_cos::object::Object reference_or_integer(std::int64_t n);
};

// The quoted form of a token in messages: double quotes around it, '"' and
// '\' escaped, non-printable characters as \u{hex}; invalid UTF-8 replaced.
std::string quoted(ByteView token);

// ---- indirect objects ------------------------------------------------------

// Answers the value of an indirect /Length (number, generation), or nothing.
using LengthOf = std::function<std::optional<std::uint64_t>(std::uint32_t, std::uint16_t)>;

// The ascending offsets of every `endstream` keyword of one buffer, built once
// by the first stream that needs a search and then only read. Safe to share
// between threads; all users must pass the same data (or the same source
// buffer, when they read only its start).
class EndstreamList {
public:
    const std::vector<std::size_t>& get(ByteView data);
    bool built() const { return built_.load(std::memory_order_acquire); }

private:
    std::once_flag once_;
    std::atomic<bool> built_{false};
    std::vector<std::size_t> offsets_;
};

// What a lexer needs to read a stream nested in a dictionary: where its data
// lives and how its extent is found, as for the indirect object around it.
// An endstream scan without a list is remembered, so a run of nested streams
// without endstream costs one scan, not one per stream.
struct NestedStreams {
    const bytes::Buffer* source = nullptr;
    const LengthOf* length_of = nullptr;
    EndstreamList* endstreams = nullptr;
    std::size_t scanned_from = static_cast<std::size_t>(-1);
    std::optional<std::size_t> scan_hit;
};
// When `value` (a dictionary just parsed by `lx`) is followed by `stream`,
// turns it into that stream and moves `lx` past its data and endstream;
// otherwise leaves both as they were.
void take_nested_stream(Lexer& lx, dovel_cos::object::Object& value);

// Reads the indirect object whose header is at `pos` of `data`. Stream data
// becomes a range of `source` (which holds `data` at the same offsets) when
// given, else a copy; /Length of the result is always the direct extent used.
// `data` may be only the start of `source`: the object is then read as if
// the file ended there (nothing after it is looked at), while `endstreams`
// stays the list of the whole of `source`.
std::expected<std::pair<dovel_cos::object::ObjRef, dovel_cos::object::Object>, CosError>
parse_indirect_in(ByteView data, const bytes::Buffer& source, std::size_t pos,
                  const LengthOf& length_of, EndstreamList* endstreams);

// `endstream` at i, followed by the end, whitespace or a delimiter.
bool endstream_at(ByteView data, std::size_t i);
// How the bytes after a declared stream end confirm it: not at all, by a
// keyword (endstream; endobj or a truncated endstream followed by nothing,
// a section keyword or an object header), or only by running blank
// (whitespace and comments) to the end of the data.
enum class StreamEnd : std::uint8_t { None, Keyword, BlankTail };
StreamEnd stream_end(ByteView tail);
// Whether `tail` begins like the end of a stream.
bool at_stream_end(ByteView tail);
// Every offset at which endstream_at holds, ascending.
std::vector<std::size_t> find_endstream(ByteView data);

}  // namespace dovel_cos::parser
