// The renderer's content tokenizer: content-stream bytes become instructions,
// one operator with the operands that stand before it, and typed instructions
// that name the operator's meaning once its operands are checked. Lenient and
// silent: malformed tokens are skipped or end the stream by fixed rules.
//
// Inline images ("BI" dictionary "ID" data "EI") are delimited here; the image
// is handed on as a Stream operand whose data borrows the content bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lurra/syntax/byte_reader.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/util.h"

namespace lurra_syntax::content {

using byte_reader::Bytes;
using byte_reader::Reader;
using object::Object;

// Operands one instruction keeps: the last 256 before its operator.
inline constexpr std::size_t OPERAND_LIMIT = 256;
// "EI" candidates of one inline image checked by parsing what follows;
// later candidates are accepted unchecked.
inline constexpr std::size_t EI_CHECK_LIMIT = 256;
// "BI"/"EI" occurrences one check walks before accepting.
inline constexpr std::size_t EI_OCCURRENCE_LIMIT = 256;
// Instructions after a candidate "EI" that make it pass its check.
inline constexpr std::size_t EI_CHECK_INSTRUCTIONS = 21;
// Bytes the "EI" checks of one tokenizer may read in all: this many times
// the content length, plus EI_CHECK_ALLOWANCE_EXTRA. Past that, candidates
// are accepted unchecked, as after EI_CHECK_LIMIT checks of one image.
inline constexpr std::uint64_t EI_CHECK_ALLOWANCE_FACTOR = 16;
inline constexpr std::uint64_t EI_CHECK_ALLOWANCE_EXTRA = 65'536;
// The first window a read inside a check gets; it doubles while the read
// runs into the window's end.
inline constexpr std::size_t EI_CHECK_FIRST_WINDOW = 128;

// One operator token, borrowed, or owned after "#" escapes were decoded.
struct Operator : object::ByteText {
    static std::optional<Operator> read(Reader& r);
    bool is(const char* text) const;
};

// Number operands a typed instruction holds.
inline constexpr std::size_t TYPED_NUMBERS = 6;

// Colour components with room for 10 in place.
using Components = util::SmallVec<object::Number, 10>;

// The operands of the instruction being read, capped at OPERAND_LIMIT by
// overwriting the oldest in ring order. While every operand is a number
// they are kept as plain numbers; the first other operand (or a ring
// overwrite) turns them into objects. `as_slice` gives objects either way,
// built from the numbers when first asked for.
class Stack {
public:
    void push(Object o);
    void push_number(const object::Number& n) {
        if (plain_ && count_ < OPERAND_LIMIT) {
            numbers_[count_++] = n;
            return;
        }
        push(Object(n));
    }
    // Where the next plain number goes (kept only once committed); null
    // when it must be pushed as an object.
    object::Number* plain_slot() { return plain_ && count_ < OPERAND_LIMIT ? &numbers_[count_] : nullptr; }
    void commit_plain_slot() { ++count_; }
    // Restores source order after ring overwrites.
    void settle() {
        if (wrapped_) rotate();
    }
    void clear() {
        count_ = 0;
        plain_ = true;
        built_ = false;
        if (!storage_.empty()) storage_.clear();
        ring_ = 0;
        wrapped_ = false;
    }
    std::size_t len() const { return plain_ ? count_ : storage_.size(); }
    std::span<const Object> as_slice() const;
    // The operands as numbers when all of them are; nothing otherwise
    // (an operand that is not a number stands among them).
    std::optional<std::span<const object::Number>> numbers() const {
        if (!plain_) return std::nullopt;
        return std::span<const object::Number>(numbers_.data(), count_);
    }
    // The last `n` plain numbers (n at most TYPED_NUMBERS and at most
    // `len`), with TYPED_NUMBERS readable slots from there on.
    const object::Number* plain_tail(std::size_t n) const { return numbers_.data() + (count_ - n); }
    // Every operand as a number, or nothing when one is not a number.
    std::optional<Components> get_all() const;
    // The same into `out`; false when an operand is not a number.
    bool get_all(Components& out) const;

private:
    void rotate();
    // Moves the plain numbers into the object storage.
    void leave_plain();

    // Room past the limit for `plain_tail`'s fixed-size reads.
    std::array<object::Number, OPERAND_LIMIT + TYPED_NUMBERS> numbers_;
    std::size_t count_ = 0;
    bool plain_ = true;
    // Whether `storage_` holds the objects made from the plain numbers.
    mutable bool built_ = false;
    mutable std::vector<Object> storage_;
    std::size_t ring_ = 0;
    bool wrapped_ = false;
};

// One instruction; both views stay valid until the tokenizer's next call.
struct Instruction {
    const Operator* op = nullptr;
    std::span<const Object> operands;
};

class UntypedIter {
public:
    explicit UntypedIter(Bytes data, bool checking = false)
        : reader_(data),
          checking_(checking),
          check_budget_(data.size() > (UINT64_MAX - EI_CHECK_ALLOWANCE_EXTRA) / EI_CHECK_ALLOWANCE_FACTOR
                            ? UINT64_MAX
                            : data.size() * EI_CHECK_ALLOWANCE_FACTOR + EI_CHECK_ALLOWANCE_EXTRA) {}

    std::optional<Instruction> next();
    // The next operator, its operands left on `stack()` (numbers kept
    // plain); null where `next` gives nothing. Valid until the next call.
    const Operator* advance();
    const Stack& stack() const { return stack_; }
    // Skips one bad token and the white space and comments after it; true
    // when the position moved.
    bool skip_bad_token();
    // The offset of the next byte to read.
    std::size_t offset() const { return reader_.pos; }
    bool checking() const { return checking_; }
    // Whether a read looked past the last byte.
    bool end_reached() const { return reader_.end_reached; }
    // Bytes the "EI" checks have read so far (a read is charged the window
    // it was given unless it is known to have read less).
    std::uint64_t check_bytes() const { return check_bytes_; }
    // Window state: whether a decision since the last `clear_touched` (an
    // inline image's end, an "EI" check) depended on the end of the data,
    // so that more data could change it.
    bool touched_end() const { return touched_end_ || reader_.end_reached; }
    void clear_touched() {
        touched_end_ = false;
        reader_.end_reached = false;
    }

private:
    enum class Image { Read, NotFound, Stop };
    Image read_inline_image();
    void push_image(const object::Dict& dict, std::size_t data_start, std::size_t data_end,
                    std::size_t resume);
    bool accept_candidate(std::size_t e);

    // Takes `bytes` from the check allowance; false (and the allowance
    // spent) when it cannot pay.
    bool charge(std::uint64_t bytes);
    // Runs `read` on a growing window of `rest`; nothing when the allowance
    // runs out first.
    template <class Read>
    std::optional<bool> windowed(Bytes rest, Read read);

    std::optional<Operator> op_;
    Stack stack_;
    Reader reader_;
    bool checking_ = false;
    std::uint64_t check_budget_ = 0;
    std::uint64_t check_bytes_ = 0;
    bool touched_end_ = false;
};

// The meaning of an instruction, after its operands were checked.
enum class Kind : std::uint8_t {
    BeginCompatibility, EndCompatibility, SaveGraphicsState, RestoreGraphicsState,
    ConcatMatrix, SetLineWidth, SetLineCap, SetLineJoin, SetMiterLimit, SetDashPattern,
    SetRenderingIntent, SetFlatness, SetGraphicsStateParameters, BeginSubpath, AppendLine,
    AppendCurve, AppendCurveInitialReplicated, AppendCurveFinalReplicated, CloseSubpath,
    AppendRectangle, StrokePath, CloseAndStrokePath, FillNonZero, FillNonZeroObsolete,
    FillEvenOdd, FillAndStrokeNonZero, FillAndStrokeEvenOdd, CloseFillAndStrokeNonZero,
    CloseFillAndStrokeEvenOdd, EndPathNoPaint, ClipNonZero, ClipEvenOdd,
    SetStrokeColorSpace, SetFillColorSpace, SetStrokeColor, SetStrokeColorWithName,
    SetFillColor, SetFillColorWithName, SetStrokeGray, SetFillGray, SetStrokeRgb,
    SetFillRgb, SetStrokeCmyk, SetFillCmyk, PaintShading, InvokeXObject, InlineImage,
    SetCharacterSpacing, SetWordSpacing, SetHorizontalScaling, SetTextLeading, SetTextFont,
    SetTextRenderingMode, SetTextRise, BeginText, EndText, MoveTextPosition,
    MoveTextPositionAndSetLeading, SetTextMatrix, NextLine, ShowText, NextLineAndShowText,
    SetSpacingNextLineAndShowText, ShowTextArray, SetGlyphWidth, SetGlyphWidthAndBounds,
    MarkedContentPoint, MarkedContentPointWithProperties, BeginMarkedContent,
    BeginMarkedContentWithProperties, EndMarkedContent, Untyped,
};

// A typed instruction: its kind, the untyped instruction it came from
// (`instruction()`: the operator and every operand as objects) and the
// operand fields its kind takes (a flat record instead of one variant per
// kind). Numbers are copied; names, strings, arrays, the inline image and the
// marked-content properties are pointers into the tokenizer's stack; colour
// components live in the iterator (room for 10 without allocating). All of
// it stays valid until the iterator's next call.
//
// Fields per kind, in source order: `numbers` holds the Number operands
// (ConcatMatrix a..f; SetTextFont the size; SetDashPattern the phase;
// SetSpacingNextLineAndShowText word then character spacing); `name` the
// Name operand (the font of SetTextFont, the tag of marked content, the
// pattern of the named-colour kinds); `string`, `array` (dash array, TJ
// array), `image` (InlineImage) and `properties` (DP, BDC) the others.
struct TypedInstruction {
    Kind kind = Kind::Untyped;
    const Operator* op = nullptr;
    // The tokenizer's operands (null in an instruction made by hand).
    const Stack* operands = nullptr;
    std::array<object::Number, TYPED_NUMBERS> numbers{};
    std::uint8_t number_count = 0;
    const object::Name* name = nullptr;
    const object::String* string = nullptr;
    const object::Array* array = nullptr;
    const object::Stream* stream = nullptr;
    const Object* properties = nullptr;
    // SC, sc, SCN and scn.
    std::span<const object::Number> components;

    // The inline image of an InlineImage instruction.
    const object::Stream* image() const { return kind == Kind::InlineImage ? stream : nullptr; }
    double number(std::size_t k) const { return numbers[k].as_f64(); }
    bool shows_text() const;
    Instruction instruction() const {
        return Instruction{op, operands ? operands->as_slice() : std::span<const Object>()};
    }
};

// Typed instructions over a tokenizer. `next` gives a pointer to the
// iterator's current instruction (null when the content has ended); it stays
// valid until the following call.
//
// Window state: content may come in windows. An iterator made with `final`
// clear reads a window that more bytes will follow: an instruction that may
// continue past the window's end (its operator or operands touch the end,
// or an inline image's end was decided by looking at it) is not yielded;
// the iterator stops with `needs_more` set and `consumed` at the end of the
// last instruction it yielded, where the caller's next window starts.
class TypedIter {
public:
    explicit TypedIter(Bytes data, bool checking = false, bool final = true)
        : inner_(data, checking), size_(data.size()), final_(final) {}
    const TypedInstruction* next();
    std::size_t offset() const { return inner_.offset(); }
    // Whether a read looked past the last byte.
    bool end_reached() const { return inner_.end_reached(); }
    bool is_final() const { return final_; }
    // Bytes up to the end of the last instruction yielded.
    std::size_t consumed() const { return consumed_; }
    bool needs_more() const { return needs_more_; }

private:
    bool inner_stack_numbers(std::span<const Object> operands);
    const TypedInstruction* type_instruction(const Operator* op, bool checking);

    UntypedIter inner_;
    TypedInstruction current_;
    Components components_;
    std::size_t size_ = 0;
    std::size_t consumed_ = 0;
    bool final_ = true;
    bool needs_more_ = false;
};

// The components and the last name of a named colour ("SCN", "scn"): nothing
// when an operand is neither a number nor a name.
std::optional<std::pair<Components, const object::Name*>> parse_named_color(
    std::span<const Object> operands);

// The common number as the tokenizer reads it in place: one optional sign,
// up to 18 digits with at most one point, then white space or a delimiter
// before the data's end. The end of the number, with the value
// object::Number::read gives, or null for anything else.
const std::uint8_t* read_common_number(const std::uint8_t* q, const std::uint8_t* end, object::Number& out);

// The offset of the first occurrence of a two-byte needle at or after `from`.
std::optional<std::size_t> find_needle(Bytes data, std::size_t from, const char* needle);

// The data length and the bytes consumed through "EI" of an unfiltered inline
// image whose size is fully given, computed from `data` (from the data start to
// the end of the content); nothing when it cannot be determined.
struct ImageEnd {
    std::size_t length = 0;
    std::size_t consumed = 0;
};
// `short_data`, when given, is set when the data ended before the answer
// was certain.
std::optional<ImageEnd> unfiltered_image_end(Bytes data, const object::Dict& dict,
                                             bool* short_data = nullptr);

}  // namespace lurra_syntax::content
