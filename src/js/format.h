// The util functions of form scripts: number and mask formatting
// (`printf`, `printx`), and dates written and read by numbered formats or
// patterns (`printd`, `scand`) with the month and day names table. The
// date switches shared with the job runner live here too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/engine.h"

namespace dovel_js::format {

// The calling thread's English switch: when set, month and day names are
// the English ones whatever the document asks for. Off unless set.
inline thread_local bool PRINTD_ENGLISH = false;

// Puts the switch back to the value it had when this was made.
class Restore {
public:
    Restore() : saved_(PRINTD_ENGLISH) {}
    ~Restore() { PRINTD_ENGLISH = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    bool saved_;
};

// Runs `op` with the English switch on, then restores it (also when `op`
// throws).
template <class F>
decltype(auto) with_english_printd(F&& op) {
    Restore restore;
    PRINTD_ENGLISH = true;
    return std::forward<F>(op)();
}

// ---- printf and printx ----

inline constexpr std::uint64_t kMaxPrintfOutput = 1048576;
inline constexpr std::uint64_t kMaxPrintfWidth = 4096;
inline constexpr const char* kPrintfOutput = "util.printf output exceeds {} bytes";
inline constexpr const char* kPrintfWidth = "util.printf width or precision exceeds {}";

// The number text of a `d` or `f` conversion: `value` with `decimals`
// decimals (exact value, ties to even), grouped and marked by `style`
// (0..9), with its sign character. `min_digits` (the precision of a `d`
// conversion) pads the integer digits of a finite value with leading zeros,
// as C does; 0 writes no digits for zero. `keep_point` (the `#` flag) keeps the
// decimal mark when there are no decimals.
std::string number_text(double value, std::uint64_t decimals, int style, bool plus, bool space,
                        std::optional<std::uint64_t> min_digits = std::nullopt,
                        bool keep_point = false);
// The `x` conversion's text: at least `min_digits` digits (C's precision),
// "0X" before a value other than zero with `prefix` (the `#` flag).
std::string hex_text(double value, std::optional<std::uint64_t> min_digits = std::nullopt,
                     bool prefix = false);
// The mask applied to the source (characters as Unicode scalar values).
std::string mask_text(std::string_view mask, std::string_view source);

duk_ret_t printf(duk_context* ctx);
duk_ret_t printx(duk_context* ctx);

// ---- printd ----

inline constexpr std::size_t kNameCount = 38;
using Names = std::array<std::string, kNameCount>;
inline constexpr const char* kNeedsDate = "util.printd needs a Date";
inline constexpr const char* kNeedsByte = "util.byteToChar needs a byte (a whole number from 0 to 255)";
// util.byteToChar(n): the one-character string of the byte n.
duk_ret_t byte_to_char(duk_context* ctx);
inline constexpr const char* kInvalidDate = "invalid date";

// The built-in English names: full months, abbreviated months, full days
// (Sunday first), abbreviated days.
const Names& english();

// The process-wide names table behind its readers-writer lock.
struct NamesTable {
    mutable std::shared_mutex lock;
    Names names;
    // A copy taken under the read lock.
    Names copy() const;
};
extern NamesTable NAMES;

// A copy of the names `printd` uses: the English table while the calling
// thread's switch is on, else `NAMES`.
Names printd_names();

// The seven date fields a pattern writes.
struct DateFields {
    std::int64_t year = 0, month = 0, day = 0, weekday = 0, hours = 0, minutes = 0, seconds = 0;
};
// The pattern of a numbered format (0, 1, anything else).
std::string_view numbered_pattern(std::int32_t n);
// The date written by `pattern` with `names`.
std::string date_text(std::string_view pattern, const DateFields& date, const Names& names);
// The date written by an XFA date or time picture (util.printd with its
// XFA flag): D DD J JJJ M MM MMM MMMM E EEE EEEE YY YYYY, and h hh k kk H HH
// K KK M MM S SS FFF A for the time ("date{...}" and "time{...}" say which
// M is; in a bare picture an hour turns M into minutes), 'quoted' text
// copied ('' a quote), everything else as written.
std::string xfa_date_text(std::string_view picture, const DateFields& date, const Names& names);

duk_ret_t printd(duk_context* ctx);

// ---- scand ----

// Texts of at most this many bytes have their month and day names
// normalised before matching.
inline constexpr std::size_t kMaxNormalisedBytes = 1024;

// The case folding of one character for name matching.
std::u32string fold(char32_t c);
std::u32string folded(std::u32string_view text);
// The position of the name the word stands for, if any.
std::optional<std::size_t> named(std::span<const std::string> names, std::u32string_view word);
// The date text with every recognised month and day name replaced by its
// English full name.
std::u32string english_names(std::u32string_view text, std::u32string_view pattern, const Names& names);

// What one call read, completed and checked; none when the text does not fit.
struct ScannedDate {
    std::int32_t year = 0;
    std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// The reading of `text` by `pattern`: none for no date, `today` for an
// empty text with a date unit in the pattern (noon set by the caller).
enum class ScanResult : std::uint8_t { Date, Null, Today };
std::pair<ScanResult, ScannedDate> scan(std::string_view pattern, std::string_view text, std::int32_t current_year,
                                        const Names& names);

duk_ret_t scand(duk_context* ctx);

// The realm's own Date constructor and the date methods scand uses, kept in
// the heap stash under this key (and the key followed by the method name)
// so that scripts replacing them change nothing.
inline constexpr const char* kDateKey = DUK_HIDDEN_SYMBOL("date");
void keep_date_builtins(duk_context* ctx);

// Installs the global `util` object with its four methods (and keeps the
// date built-ins).
void install_util(duk_context* ctx, duk_idx_t global);

}  // namespace dovel_js::format
