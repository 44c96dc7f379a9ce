#include "fonts/shaped_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include <fmt/format.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "cos/utf8.h"
#include "filters/flate_small.h"
#include "fonts/number_text.h"
#include "fonts/to_unicode.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::shaped_text {

namespace {

bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// Whether the text holds a character of U+0E00-U+0E7F: in UTF-8 the bytes
// E0, B8 or B9, and a continuation byte. An E0 byte is never taken into
// another character (not even an ill-formed one), so this finds exactly
// what decoding character by character would.
bool has_thai(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i + 2 < size; ++i) {
        const void* at = std::memchr(p + i, 0xE0, size - 2 - i);
        if (!at) return false;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - p);
        if ((p[i + 1] == 0xB8 || p[i + 1] == 0xB9) && p[i + 2] >= 0x80 && p[i + 2] <= 0xBF) return true;
    }
    return false;
}

// Calls f on each line of the text, split at CR and LF.
template <class F>
void each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (true) {
        // A plain scan: the two-character set search looks each byte up on
        // its own.
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        if (end == text.size()) end = std::string_view::npos;
        f(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Calls f(thai, run) on the text's runs of Thai and of anything else, in
// order. A run is read where it lies in the text; one with an ill-formed
// part is given as its characters (U+FFFD for each such part) in UTF-8.
template <class F>
void each_run(std::string_view text, F&& f) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t start = 0, at = 0;
    bool thai_run = false, clean = true;
    std::string mended;
    while (!in.empty()) {
        const auto step = dovel_cos::utf8::step(in);
        const bool thai = is_thai(step.c);
        if (at > start && thai != thai_run) {
            f(thai_run, clean ? text.substr(start, at - start) : std::string_view(mended));
            start = at;
            clean = true;
        }
        thai_run = thai;
        if (clean && !step.ok) {
            clean = false;
            mended.assign(text.substr(start, at - start));
        }
        if (!clean) dovel_cos::utf8::append(step.c, mended);
        at += step.used;
        in = in.subspan(step.used);
    }
    if (at > start) f(thai_run, clean ? text.substr(start, at - start) : std::string_view(mended));
}

using shaping::right_to_left;

// Whether the text may hold Arabic or Hebrew: a UTF-8 lead byte of
// U+0580-U+077F, or one that starts U+0800-U+0FFF or U+F000-U+FFFF.
bool may_hold_rtl(std::string_view text) {
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if ((b >= 0xD6 && b <= 0xDD) || b == 0xE0 || b == 0xEF) return true;
    }
    return false;
}

// Calls f(script, run) on the text's runs of each built-in face's script
// and of anything else (no script), in order. Spaces between two runs of
// one right-to-left script belong to them, so that a phrase is shaped and
// ordered as one. A text with an ill-formed part is read as its characters
// (U+FFFD for each such part) in UTF-8.
template <class F>
void each_script_run(std::string_view text, Scripts scripts, F&& f) {
    std::string mended;
    {
        std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        bool clean = true;
        for (auto rest = in; !rest.empty();) {
            const auto step = dovel_cos::utf8::step(rest);
            clean = clean && step.ok;
            rest = rest.subspan(step.used);
        }
        if (!clean) {
            for (auto rest = in; !rest.empty();) {
                const auto step = dovel_cos::utf8::step(rest);
                dovel_cos::utf8::append(step.c, mended);
                rest = rest.subspan(step.used);
            }
            text = mended;
        }
    }
    struct Run {
        std::optional<shaping::ShapedScript> script;
        std::size_t start, end;
        bool spaces;  // only U+0020
    };
    struct Char {
        char32_t c;
        std::optional<shaping::ShapedScript> script;
        std::size_t used;
    };
    std::vector<Char> chars;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const auto step = dovel_cos::utf8::step(in);
        chars.push_back({step.c, script_of(step.c, scripts), step.used});
        in = in.subspan(step.used);
    }
    // A joiner (U+200C, U+200D) inside Devanagari is shaped with it.
    for (std::size_t i = 1; i < chars.size(); ++i)
        if ((chars[i].c == 0x200C || chars[i].c == 0x200D) && chars[i - 1].script == shaping::ShapedScript::Devanagari)
            chars[i].script = shaping::ShapedScript::Devanagari;
    // A stretch of Han and kana drawn partly from the Chinese face (the
    // Japanese face lacks some of its characters) is drawn from it whole when
    // it holds them all, so that a Chinese phrase keeps one design.
    for (std::size_t i = 0; i < chars.size();) {
        auto cjk = [&](std::size_t k) {
            return chars[k].script == shaping::ShapedScript::Japanese || chars[k].script == shaping::ShapedScript::Chinese;
        };
        if (!cjk(i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        bool chinese = false, held = true;
        for (; j < chars.size() && cjk(j); ++j) {
            chinese = chinese || chars[j].script == shaping::ShapedScript::Chinese;
            held = held && shaping::face_has(shaping::ShapedScript::Chinese, chars[j].c);
        }
        if (chinese && held)
            for (std::size_t k = i; k < j; ++k) chars[k].script = shaping::ShapedScript::Chinese;
        i = j;
    }
    // A combining mark drawn from a document face takes its letter with it
    // when that face holds the letter, so that the face places the mark on
    // it (its mark anchors) rather than beside it.
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const auto mark = chars[i].script;
        if (!mark || right_to_left(*mark) || *mark == shaping::ShapedScript::Thai ||
            *mark == shaping::ShapedScript::Devanagari)
            continue;
        if (u_getCombiningClass(static_cast<UChar32>(chars[i].c)) == 0 &&
            u_charType(static_cast<UChar32>(chars[i].c)) != U_NON_SPACING_MARK)
            continue;
        std::size_t base = i;
        while (base > 0 && chars[base - 1].script == mark &&
               u_charType(static_cast<UChar32>(chars[base - 1].c)) == U_NON_SPACING_MARK)
            --base;
        if (base == 0 || chars[base - 1].script || chars[base - 1].c < 0x21) continue;
        if (shaping::face_has(*mark, chars[base - 1].c)) chars[base - 1].script = mark;
    }
    std::vector<Run> runs;
    std::size_t at = 0;
    for (const Char& ch : chars) {
        if (runs.empty() || runs.back().script != ch.script) runs.push_back({ch.script, at, at, true});
        runs.back().end = at + ch.used;
        runs.back().spaces = runs.back().spaces && ch.c == U' ';
        at += ch.used;
    }
    std::vector<Run> joined;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!joined.empty() && joined.back().script && right_to_left(*joined.back().script) &&
            i + 1 < runs.size() && !runs[i].script && runs[i].spaces && runs[i + 1].script == joined.back().script) {
            joined.back().end = runs[i + 1].end;
            ++i;
            continue;
        }
        joined.push_back(runs[i]);
    }
    for (const Run& r : joined) f(r.script, text.substr(r.start, r.end - r.start));
}

// Calls f(script, run) on the runs of the scripts given: every built-in
// face's, the shaped scripts', or only Thai (as each_run splits the text).
template <class F>
void runs_of(Scripts scripts, std::string_view text, F&& f) {
    if (scripts != Scripts::Thai) {
        each_script_run(text, scripts, f);
        return;
    }
    each_run(text, [&](bool thai, std::string_view run) {
        f(thai ? std::optional(shaping::ShapedScript::Thai) : std::nullopt, run);
    });
}

// Whether a line's first strong character is Arabic or Hebrew.
bool starts_right_to_left(std::string_view text, Scripts scripts) {
    std::optional<bool> rtl;
    detail::for_each_char(text, [&](char32_t c) {
        if (rtl) return;
        if (const auto s = script_of(c, scripts)) {
            rtl = right_to_left(*s);
        } else if ((c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || (c >= 0xC0 && c != 0xD7 && c != 0xF7)) {
            rtl = false;
        }
    });
    return rtl.value_or(false);
}

}  // namespace

std::optional<shaping::ShapedScript> script_of(char32_t c, Scripts scripts) {
    if (is_thai(c)) return shaping::ShapedScript::Thai;
    if (scripts == Scripts::Thai) return std::nullopt;
    if ((c >= 0x0591 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F)) return shaping::ShapedScript::Hebrew;
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
        (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC))
        return shaping::ShapedScript::Arabic;
    if ((c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF) || (c >= 0x1CD0 && c <= 0x1CFF))
        return shaping::ShapedScript::Devanagari;
    if (scripts == Scripts::Complex) return std::nullopt;
    // What WinAnsiEncoding carries stays plain text, and so do the control
    // characters and U+FFFD, which stands for bytes that are no text (drawn
    // as "?" as before); anything else is drawn from the first document face
    // that holds it: Noto Sans first for the alphabets, punctuation and
    // symbols before the CJK blocks (IPAGothic draws its Greek and Cyrillic
    // a whole em wide), IPAGothic first from there on.
    if (c < 0xA0 || c == 0xFFFD || win_ansi_encodable(c)) return std::nullopt;
    using shaping::ShapedScript;
    const ShapedScript first = c < 0x2E80 ? ShapedScript::Latin : ShapedScript::Japanese;
    const ShapedScript second = first == ShapedScript::Latin ? ShapedScript::Japanese : ShapedScript::Latin;
    if (shaping::face_has(first, c)) return first;
    if (shaping::face_has(second, c)) return second;
    // The Chinese and Korean face: the Han the Japanese face lacks (the
    // simplified forms), Hangul, and the rest of what it holds.
    if (shaping::face_has(ShapedScript::Chinese, c)) return ShapedScript::Chinese;
    return std::nullopt;
}

std::optional<std::vector<shaping::ShapedCluster>> readable_rtl(std::span<const shaping::ShapedCluster> visual) {
    auto several = [](const shaping::ShapedCluster& c) {
        std::size_t count = 0;
        detail::for_each_char(c.text, [&](char32_t) { ++count; });
        return count > 1;
    };
    if (std::none_of(visual.begin(), visual.end(), several)) return std::nullopt;
    std::vector<shaping::ShapedCluster> out;
    out.reserve(visual.size() * 2);
    std::vector<char32_t> chars;
    for (const shaping::ShapedCluster& c : visual) {
        chars.clear();
        detail::for_each_char(c.text, [&](char32_t ch) { chars.push_back(ch); });
        for (std::size_t i = chars.size(); i-- > 1;) {
            shaping::ShapedCluster& mark = out.emplace_back();
            mark.script = c.script;
            dovel_cos::utf8::append(chars[i], mark.text);
        }
        shaping::ShapedCluster& first = out.emplace_back(c);
        if (chars.size() > 1) {
            first.text.clear();
            dovel_cos::utf8::append(chars[0], first.text);
        }
    }
    return out;
}

std::vector<std::pair<std::optional<shaping::ShapedScript>, std::string>> script_runs(std::string_view text,
                                                                                     Scripts scripts) {
    std::vector<std::pair<std::optional<shaping::ShapedScript>, std::string>> out;
    each_script_run(text, scripts, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
        out.emplace_back(script, std::string(run));
    });
    return out;
}

bool holds_shaped(std::string_view text, Scripts scripts) {
    if (has_thai(text)) return true;
    if (scripts == Scripts::Thai) return false;
    if (scripts == Scripts::Complex && !may_hold_rtl(text)) return false;
    if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<std::uint8_t>(ch) < 0x80; }))
        return false;
    bool found = false;
    detail::for_each_char(text, [&](char32_t c) { found = found || (c >= 0x80 && script_of(c, scripts).has_value()); });
    return found;
}

std::optional<shaping::ShapedScript> missing_face(char32_t c) {
    using shaping::ShapedScript;
    auto absent = [](ShapedScript s) { return shaping::face(s) ? std::nullopt : std::optional(s); };
    if (c < 0xA0 || win_ansi_encodable(c)) return std::nullopt;
    if (const auto s = script_of(c, Scripts::Complex)) return absent(*s);
    const bool hangul = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
                        (c >= 0xAC00 && c <= 0xD7FF);
    if (hangul) return absent(ShapedScript::Chinese);
    const bool cjk = (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                     (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
                     (c >= 0x20000 && c <= 0x3FFFF);
    if (cjk) {
        if (script_of(c, Scripts::All)) return std::nullopt;
        if (!shaping::face(ShapedScript::Japanese)) return ShapedScript::Japanese;
        return absent(ShapedScript::Chinese);
    }
    const bool alphabet = (c >= 0x0100 && c <= 0x052F) || (c >= 0x1D00 && c <= 0x1FFF);
    if (alphabet && !script_of(c, Scripts::All)) return absent(ShapedScript::Latin);
    return std::nullopt;
}

std::string face_name(shaping::ShapedScript script) {
    using shaping::ShapedScript;
    switch (script) {
        case ShapedScript::Arabic: return "Dovel's Arabic font (Noto Sans Arabic)";
        case ShapedScript::Hebrew: return "Dovel's Hebrew font (Noto Sans Hebrew)";
        case ShapedScript::Thai: return "Dovel's Thai font (Noto Sans Thai)";
        case ShapedScript::Japanese: return "Dovel's Japanese font (IPAGothic)";
        case ShapedScript::Latin: return "Dovel's Latin fallback font (Noto Sans)";
        case ShapedScript::Devanagari: return "Dovel's Devanagari font (Noto Sans Devanagari)";
        case ShapedScript::Chinese: return "Dovel's Chinese and Korean font (WenQuanYi Micro Hei)";
    }
    return "Dovel's fonts";
}

std::string script_message(shaping::ShapedScript script, int failure, std::string_view text) {
    if (script == shaping::ShapedScript::Thai) return thai_message(failure, text);
    if (script == shaping::ShapedScript::Japanese || script == shaping::ShapedScript::Latin ||
        script == shaping::ShapedScript::Chinese || script == shaping::ShapedScript::Devanagari) {
        using shaping::ShapedScript;
        const std::string_view name = script == ShapedScript::Japanese  ? "Japanese"
                                      : script == ShapedScript::Latin   ? "Latin fallback"
                                      : script == ShapedScript::Chinese ? "Chinese and Korean"
                                                                        : "Devanagari";
        const std::string_view face = script == ShapedScript::Japanese  ? "IPAGothic"
                                      : script == ShapedScript::Latin   ? "Noto Sans"
                                      : script == ShapedScript::Chinese ? "WenQuanYi Micro Hei"
                                                                        : "Noto Sans Devanagari";
        const std::string_view tag = script == ShapedScript::Japanese  ? "Jpan"
                                     : script == ShapedScript::Latin   ? "Latn"
                                     : script == ShapedScript::Chinese ? "Hans"
                                                                       : "Deva";
        if (failure == shaping::kFaceLacksCharacter) return fmt::format("the {} font can't show \"{}\"", name, text);
        if (failure == shaping::kTooComplex)
            return fmt::format("the {} font's glyphs for \"{}\" are too complex", name, text);
        return fmt::format(
            "this text needs Dovel's {} font ({}), which this build doesn't include (to build it in, set "
            "TRELK_FONTS_DIR to a trelk-fonts checkout that has a {} face)",
            name, face, tag);
    }
    const bool arabic = script == shaping::ShapedScript::Arabic;
    const std::string_view name = arabic ? "Arabic" : "Hebrew";
    if (failure == shaping::kFaceLacksCharacter) return fmt::format("the {} font can't show \"{}\"", name, text);
    if (failure == shaping::kTooComplex) return fmt::format("the {} font's glyphs for \"{}\" are too complex", name, text);
    return fmt::format(
        "{} text needs Dovel's {} font, which this build doesn't include (to build it in, set TRELK_FONTS_DIR to a "
        "trelk-fonts checkout that has {} face)",
        name, name, arabic ? "an Arab" : "a Hebr");
}

std::string n(double x) {
    if (!(std::fabs(x) >= 0.0005)) return "0";
    if (number_text::is_short(x)) {
        char buf[number_text::kShortChars];
        return std::string(buf, number_text::write_short(buf, x));
    }
    std::string s = fmt::format("{:.3f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string thai_message(int failure, std::string_view text) {
    switch (failure) {
        case shaping::kNoFace:
            return "Thai text needs a Thai font, and this build has none; rebuild with TRELK_FONTS_DIR pointing to a "
                   "trelk-fonts checkout with a Thai face";
        case shaping::kFaceLacksCharacter: return fmt::format("the Thai font can't show \"{}\"", text);
        default: return "the Thai glyphs are too complex; use shorter text";
    }
}

namespace {

// A run of one embedding level of a line, in visual order: its text in
// logical order and whether it runs right to left.
struct LevelRun {
    std::string text;
    bool rtl = false;
    std::int32_t start = 0;  // where it starts in the line, in UTF-16 units
};

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

// The line's level runs in visual order by the Unicode bidirectional
// algorithm, the paragraph level right to left when `rtl`: numbers (European
// and Arabic-Indic digits alike) inside right-to-left text are runs of their
// own, left to right. None when the algorithm fails.
std::optional<std::vector<LevelRun>> level_runs(std::string_view text, bool rtl) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
    const icu::UnicodeString us =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(us.length(), 0, &err));
    if (U_FAILURE(err) || !bidi) return std::nullopt;
    ubidi_setPara(bidi.get(), us.getBuffer(), us.length(), rtl ? 1 : 0, nullptr, &err);
    const std::int32_t count = U_SUCCESS(err) ? ubidi_countRuns(bidi.get(), &err) : 0;
    if (U_FAILURE(err)) return std::nullopt;
    std::vector<LevelRun> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int32_t r = 0; r < count; ++r) {
        std::int32_t start = 0, length = 0;
        const UBiDiDirection dir = ubidi_getVisualRun(bidi.get(), r, &start, &length);
        LevelRun& run = out.emplace_back();
        run.rtl = dir == UBIDI_RTL;
        run.start = start;
        us.tempSubString(start, length).toUTF8String(run.text);
    }
    return out;
}

// A plain run drawn right to left: its characters in reverse order, each
// mirrored where its mirror image is as drawable as it is.
std::string reversed_plain(std::string_view text) {
    std::vector<char32_t> chars;
    detail::for_each_char(text, [&](char32_t c) { chars.push_back(c); });
    std::string out;
    out.reserve(text.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        const auto mirror = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(*it)));
        dovel_cos::utf8::append(win_ansi_encodable(mirror) || !win_ansi_encodable(*it) ? mirror : *it, out);
    }
    return out;
}

// The pieces of a text: its plain runs as they stand, each run of a shaped
// script as `shaped` gives it (nothing when a run cannot be shaped). Where
// right-to-left scripts are shaped and the text may hold one, the text is
// ordered by the bidirectional algorithm (its paragraph level from its first
// strong character): the pieces come in visual order, each shaped in its
// run's direction, the characters of a plain run drawn right to left
// reversed and mirrored.
template <class P, class Shaped>
std::optional<std::vector<P>> pieces_of(std::string_view text, Scripts scripts, Shaped shaped) {
    std::vector<P> out;
    bool failed = false;
    // Each piece's place in the logical order: its run's start, then its
    // place within the run.
    constexpr unsigned kOrderShift = 24;
    auto add = [&](std::string_view part, bool rtl, std::uint64_t start) {
        const std::size_t first = out.size();
        std::uint64_t k = 0;
        runs_of(scripts, part, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
            if (failed) return;
            if (!script) {
                out.emplace_back().value.template emplace<0>(rtl ? reversed_plain(run) : std::string(run));
            } else {
                failed = !shaped(run, *script, rtl, out.emplace_back());
            }
            out.back().rtl = rtl;
            out.back().order = (start << kOrderShift) + k++;
        });
        if (rtl) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    };
    std::optional<std::vector<LevelRun>> levels;
    if (scripts != Scripts::Thai && may_hold_rtl(text)) levels = level_runs(text, starts_right_to_left(text, scripts));
    if (!levels) {
        add(text, false, 0);
    } else {
        for (const LevelRun& level : *levels) add(level.text, level.rtl, static_cast<std::uint64_t>(level.start));
    }
    if (failed) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<Piece>> thai_pieces(std::string_view text, Scripts scripts) {
    return pieces_of<Piece>(text, scripts, [](std::string_view run, shaping::ShapedScript script, bool rtl, Piece& piece) {
        const auto clusters = shaping::shape_in_place(run, rtl, script);
        if (!*clusters) return false;
        auto readable = rtl ? readable_rtl(**clusters) : std::nullopt;
        if (readable)
            piece.value.emplace<1>(std::move(*readable));
        else
            piece.value.emplace<1>(**clusters);
        return true;
    });
}

namespace {

// thai_pieces with the shaped clusters shared with the shaper, not copied.
std::optional<std::vector<LinePiece>> shared_thai_pieces(std::string_view text, Scripts scripts) {
    return pieces_of<LinePiece>(text, scripts, [](std::string_view run, shaping::ShapedScript script, bool rtl,
                                                  LinePiece& piece) {
        auto clusters = shaping::shape_shared(run, rtl, script);
        if (!*clusters) return false;
        if (auto readable = rtl ? readable_rtl(**clusters) : std::nullopt) {
            piece.value.emplace<1>(std::make_shared<const std::vector<shaping::ShapedCluster>>(std::move(*readable)));
            return true;
        }
        // The piece holds the outcome while it points into it.
        const std::vector<shaping::ShapedCluster>& value = **clusters;
        piece.value.emplace<1>(std::shared_ptr<const std::vector<shaping::ShapedCluster>>(std::move(clusters), &value));
        return true;
    });
}

}  // namespace

std::optional<std::string> thai_refusal(std::string_view text, Scripts scripts) {
    std::optional<std::string> refusal;
    each_line(text, [&](std::string_view line) {
        if (refusal || !holds_shaped(line, scripts)) return;
        runs_of(scripts, line, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
            if (refusal || !script) return;
            if (auto failure = shaping::shape_failure(run, right_to_left(*script), *script))
                refusal = script_message(*script, *failure, line);
        });
    });
    return refusal;
}

namespace {

// Widens [lo, hi] by the outlines of the shaped clusters' glyphs (each moved
// by its offset); false when an outline can't be read.
template <class Clusters>
bool widen_by_outlines(shaping::RememberedGlyphs& glyphs, const Clusters& clusters, double& lo, double& hi) {
    for (const shaping::ShapedCluster& c : clusters)
        for (const shaping::ClusterGlyph& g : c.glyphs) {
            auto outline = glyphs.glyph(g.glyph);
            if (!outline) return false;
            if ((*outline)->contours.empty()) continue;
            lo = std::min(lo, (*outline)->y0 + g.dy);
            hi = std::max(hi, (*outline)->y1 + g.dy);
        }
    return true;
}

}  // namespace

std::optional<std::pair<double, double>> thai_reach(std::string_view text) {
    if (!has_thai(text)) return std::nullopt;
    auto face = shaping::face(shaping::ShapedScript::Thai);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Every Thai run must shape before any outline counts.
    bool shapes = true;
    each_run(text, [&](bool thai, std::string_view run) {
        shapes = shapes && (!thai || !shaping::shape_failure(run, false, shaping::ShapedScript::Thai));
    });
    if (!shapes || !face) return std::nullopt;
    shaping::RememberedGlyphs glyphs(face);
    bool read = true;
    each_run(text, [&](bool thai, std::string_view run) {
        if (!read || !thai) return;
        const auto clusters = shaping::shape_in_place(run, false, shaping::ShapedScript::Thai);
        if (!*clusters) {
            read = false;
            return;
        }
        if (!widen_by_outlines(glyphs, **clusters, lo, hi)) read = false;
    });
    if (!read) return std::nullopt;
    if (lo > hi) return std::pair{0.0, 0.0};
    return std::pair{lo, hi};
}

std::optional<std::pair<double, double>> shaped_reach(std::string_view text, Scripts scripts) {
    if (scripts == Scripts::Thai) return thai_reach(text);
    if (!holds_shaped(text, scripts)) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool read = true;
    runs_of(scripts, text, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
        if (!read || !script) return;
        auto face = shaping::face(*script);
        if (!face) {
            read = false;
            return;
        }
        const auto clusters = shaping::shape_in_place(run, right_to_left(*script), *script);
        if (!*clusters) {
            read = false;
            return;
        }
        shaping::RememberedGlyphs glyphs(face);
        if (!widen_by_outlines(glyphs, **clusters, lo, hi)) read = false;
    });
    if (!read) return std::nullopt;
    if (lo > hi) return std::pair{0.0, 0.0};
    return std::pair{lo, hi};
}

double thai_width(std::string_view text, double size, const std::function<double(std::string_view)>& plain,
                  Scripts scripts) {
    if (!holds_shaped(text, scripts)) return plain(text);
    double w = 0;
    bool shaped = true;
    runs_of(scripts, text, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
        if (!shaped) return;
        if (!script) {
            w += plain(run);
            return;
        }
        const auto clusters = shaping::shape_in_place(run, right_to_left(*script), *script);
        if (!*clusters) {
            shaped = false;
            return;
        }
        for (const shaping::ShapedCluster& c : **clusters) w += c.advance * size;
    });
    return shaped ? w : plain(text);
}

double thai_width(std::string_view text, double size, Scripts scripts) {
    return thai_width(text, size, [size](std::string_view t) { return helvetica_width(t, size); }, scripts);
}

namespace {

// Whether every shaped run of the text shapes, as thai_pieces would find.
bool thai_shapes(std::string_view text, Scripts scripts) {
    bool shapes = true;
    runs_of(scripts, text, [&](std::optional<shaping::ShapedScript> script, std::string_view run) {
        shapes = shapes && (!script || !shaping::shape_failure(run, right_to_left(*script), *script));
    });
    return shapes;
}

}  // namespace

std::optional<char32_t> first_undrawable_in_line(std::string_view line, Scripts scripts) {
    const bool shaped_ok = holds_shaped(line, scripts) && thai_shapes(line, scripts);
    std::optional<char32_t> out;
    detail::for_each_char(line, [&](char32_t c) {
        if (out) return;
        const bool shaped = script_of(c, scripts).has_value();
        if (shaped ? !shaped_ok : !(c == '\t' || win_ansi_encodable(c))) out = c;
    });
    return out;
}

std::optional<char32_t> first_undrawable(std::string_view text, Scripts scripts) {
    std::optional<char32_t> out;
    each_line(text, [&](std::string_view line) {
        if (!out) out = first_undrawable_in_line(line, scripts);
    });
    return out;
}

namespace {

// Appends the cluster's key to `key`: the script, the advance, the text's
// length and the text, then each glyph's id and offsets, as their bytes.
void append_cluster_key(std::string& key, const shaping::ShapedCluster& cluster) {
    constexpr std::size_t kGlyphBytes = sizeof(std::uint32_t) + 2 * sizeof(double);
    const std::size_t start = key.size();
    key.resize(start + 1 + sizeof(double) + sizeof(std::uint32_t) + cluster.text.size() +
               cluster.glyphs.size() * kGlyphBytes);
    char* p = key.data() + start;
    auto put = [&p](const auto& value) {
        std::memcpy(p, &value, sizeof value);
        p += sizeof value;
    };
    *p++ = static_cast<char>(cluster.script);
    put(cluster.advance);
    put(static_cast<std::uint32_t>(cluster.text.size()));
    std::memcpy(p, cluster.text.data(), cluster.text.size());
    p += cluster.text.size();
    for (const shaping::ClusterGlyph& g : cluster.glyphs) {
        put(g.glyph);
        put(g.dx);
        put(g.dy);
    }
}

}  // namespace

std::string cluster_key(const shaping::ShapedCluster& cluster) {
    std::string key;
    append_cluster_key(key, cluster);
    return key;
}

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

// The distinct clusters of some pieces in first-seen order.
struct Distinct {
    std::vector<const shaping::ShapedCluster*> list;
    std::unordered_map<std::string, std::size_t> index;

    std::string key;  // one buffer for the keys looked up

    template <class PieceKind>
    void add(const std::vector<PieceKind>& pieces) {
        for (const PieceKind& p : pieces) {
            if (!p.shaped()) continue;
            for (const shaping::ShapedCluster& c : std::get<1>(p.value)) {
                key.clear();
                append_cluster_key(key, c);
                if (index.contains(key)) continue;
                index.emplace(key, list.size());
                list.push_back(&c);
            }
        }
    }
};

// Outlines of the built-in faces as this thread keeps them.
using SharedOutlines = std::map<OutlineTable::key_type, std::shared_ptr<const script::GlyphOutline>>;

// Fills an outline table from the built-in faces, each opened once.
class Outlines {
public:
    // Adds the outlines of the cluster's glyphs that the table lacks; on a
    // failure (0 no face, 1 a glyph the face can't show, 2 too complex)
    // nothing is added.
    std::expected<void, int> add(const shaping::ShapedCluster& c, SharedOutlines& table) {
        const auto s = static_cast<std::size_t>(c.script) % kScripts;
        if (!looked_[s]) {
            looked_[s] = true;
            faces_[s] = shaping::face(c.script);
            if (faces_[s]) readers_[s] = std::make_unique<shaping::RememberedGlyphs>(faces_[s]);
        }
        if (!readers_[s]) return std::unexpected(shaping::kNoFace);
        std::vector<std::pair<SharedOutlines::key_type, std::shared_ptr<const script::GlyphOutline>>> fresh;
        for (const shaping::ClusterGlyph& g : c.glyphs) {
            SharedOutlines::key_type key{c.script, g.glyph};
            if (table.contains(key)) continue;
            auto outline = readers_[s]->glyph(g.glyph);
            if (!outline)
                return std::unexpected(outline.error() == shaping::kGlyphOutside ? shaping::kFaceLacksCharacter
                                                                                 : shaping::kTooComplex);
            fresh.emplace_back(key, std::move(*outline));
        }
        for (auto& [key, outline] : fresh) table.try_emplace(key, std::move(outline));
        return {};
    }

private:
    static constexpr std::size_t kScripts = shaping::kShapedScripts;
    std::array<bool, kScripts> looked_{};
    std::array<std::shared_ptr<const shaping::Face>, kScripts> faces_;
    std::array<std::unique_ptr<shaping::RememberedGlyphs>, kScripts> readers_;
};

struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    bool empty() const { return x0 > x1; }
    void add(const Box& b) {
        x0 = std::min(x0, b.x0);
        y0 = std::min(y0, b.y0);
        x1 = std::max(x1, b.x1);
        y1 = std::max(y1, b.y1);
    }
};

// A cluster's width in glyph space, to the thousandth.
double glyph_width(const shaping::ShapedCluster& c) { return std::round(c.advance * 1'000'000) / 1000; }

// The glyph procedure drawing one cluster in glyph space (1000 units to the
// em), and its bounding box there.
// The text of n(x) added to `out`.
void append_shaped_number(std::string& out, double x) {
    if (std::fabs(x) >= 0.0005 && number_text::is_short(x)) {
        char buf[number_text::kShortChars];
        out.append(buf, static_cast<std::size_t>(number_text::write_short(buf, x) - buf));
        return;
    }
    out += n(x);
}

const script::GlyphOutline* outline_in(const OutlineTable& table, const OutlineTable::key_type& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

const script::GlyphOutline* outline_in(const SharedOutlines& table, const OutlineTable::key_type& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second.get();
}

template <class Table>
std::string glyph_procedure(const shaping::ShapedCluster& c, const Table& outlines, Box& box) {
    // The box heads the procedure: it is found first, and the path is then
    // written once behind it.
    std::size_t points = 0;
    for (const shaping::ClusterGlyph& g : c.glyphs) {
        const script::GlyphOutline* found = outline_in(outlines, {c.script, g.glyph});
        if (!found || found->contours.empty()) continue;
        const script::GlyphOutline& o = *found;
        box.add(Box{(o.x0 + g.dx) * 1000, (o.y0 + g.dy) * 1000, (o.x1 + g.dx) * 1000, (o.y1 + g.dy) * 1000});
        for (const auto& contour : o.contours) points += contour.size() + 1;
    }
    // The d1 line: "{w} 0 {x0} {y0} {x1} {y1} d1", zeros for an empty box.
    // A point's line is some 16 bytes ("-123.45 678.9 l\n").
    std::string out;
    out.reserve(64 + points * 18 + 2);
    append_shaped_number(out, glyph_width(c));
    if (box.empty()) {
        out += " 0 0 0 0 0 d1\n";
    } else {
        for (const double v : {0.0, box.x0, box.y0, box.x1, box.y1}) {
            out += ' ';
            append_shaped_number(out, v);
        }
        out += " d1\n";
    }
    const std::size_t head = out.size();
    for (const shaping::ClusterGlyph& g : c.glyphs) {
        const script::GlyphOutline* found = outline_in(outlines, {c.script, g.glyph});
        if (!found || found->contours.empty()) continue;
        for (const auto& contour : found->contours) {
            if (contour.empty()) continue;
            for (std::size_t k = 0; k < contour.size(); ++k) {
                const double x = (contour[k].x + g.dx) * 1000, y = (contour[k].y + g.dy) * 1000;
                const char* const op = k == 0 ? " m\n" : " l\n";
                if (number_text::is_short(x) && number_text::is_short(y)) {
                    // The point's line written into one buffer and appended
                    // once (a short text is what n gives).
                    char buf[2 * number_text::kShortChars + 4];
                    char* q = number_text::write_short(buf, x);
                    *q++ = ' ';
                    q = number_text::write_short(q, y);
                    std::memcpy(q, op, 3);
                    out.append(buf, static_cast<std::size_t>(q + 3 - buf));
                    continue;
                }
                append_shaped_number(out, x);
                out += ' ';
                append_shaped_number(out, y);
                out += op;
            }
            out += "h\n";
        }
    }
    if (out.size() > head) out += "f\n";
    return out;
}

// The text a cluster's code maps to. Readers put right-to-left text back in
// logical order by reversing the characters they read in drawing order, the
// characters of one code included; so a right-to-left cluster (a ligature,
// or a letter with its marks) maps to its characters in drawing order.
std::string mapped_text(const shaping::ShapedCluster& c) {
    if (!right_to_left(c.script)) return c.text;
    std::vector<char32_t> chars;
    detail::for_each_char(c.text, [&](char32_t ch) { chars.push_back(ch); });
    std::string out;
    out.reserve(c.text.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) dovel_cos::utf8::append(*it, out);
    return out;
}

Object stream_of(std::string_view text) {
    return Object(Stream::from_raw(Dict{}, std::vector<std::uint8_t>(text.begin(), text.end())));
}

Object whole(double v) { return Object(static_cast<std::int64_t>(v)); }


// The glyph procedure of a cluster drawn with the built-in faces, with its
// box, as this thread made it before: equal clusters (same script, glyphs,
// offsets and advance) of one face draw the same procedure, so documents
// with many comments in the same words make each one once and share its
// bytes. Faces are watched, not held; a changed face forgets them all.
// Bounded by entries and bytes; emptied when full.
struct ProcedureBytes {
    dovel_cos::bytes::Buffer bytes;
    bool compressed = false;  // Flate
};
struct RememberedProcedure {
    ProcedureBytes bytes;
    Box box;
};

inline constexpr std::size_t kMaxRememberedProcedures = 8'192;
inline constexpr std::size_t kMaxRememberedProcedureBytes = 16'777'216;

// Whole fonts of the appearances are remembered the same way, keyed by
// their clusters in order: comments in the same words draw the same fonts,
// which are then copied (their streams sharing the remembered bytes)
// instead of being put together again.
inline constexpr std::size_t kMaxRememberedFonts = 1'024;
inline constexpr std::size_t kMaxRememberedFontBytes = 16'777'216;

struct ProcedureMemo {
    std::uint64_t faces = 0;  // the face table's version the memo was made with
    std::unordered_map<std::string, RememberedProcedure> made;
    std::size_t bytes = 0;
    std::unordered_map<std::string, dovel_cos::object::Dict> fonts;
    std::size_t font_bytes = 0;
};

ProcedureMemo& procedure_memo() {
    thread_local ProcedureMemo compressed_memo, plain_memo;
    // Procedures made inside a PlainStreamsScope are kept unfiltered and
    // remembered apart from the compressed ones.
    ProcedureMemo& memo = dovel_cos::object::plain_streams() ? plain_memo : compressed_memo;
    // The table's version, not its faces: asking for every face would read
    // the files of scripts the text does not use.
    const std::uint64_t now = shaping::faces_version();
    if (memo.faces != now) {
        memo.made.clear();
        memo.bytes = 0;
        memo.fonts.clear();
        memo.font_bytes = 0;
        memo.faces = now;
    }
    return memo;
}

// A glyph procedure's bytes as its stream holds them: outlines are long
// runs of numbers, kept and written compressed where that is shorter (as
// written within a dovel_cos::object::PlainStreamsScope).
ProcedureBytes procedure_bytes(std::string_view text) {
    const dovel_filters::ByteView raw{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    if (dovel_cos::object::plain_streams()) return {std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()), false};
    auto packed = dovel_filters::flate_small::encode(raw);
    if (packed.size() < raw.size())
        return {std::make_shared<const std::vector<std::uint8_t>>(std::move(packed)), true};
    return {std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()), false};
}

// The procedure of a cluster of the built-in faces, whose outlines are in
// the table, made once per thread.
RememberedProcedure remembered_procedure(ProcedureMemo& memo, const shaping::ShapedCluster& c,
                                         const SharedOutlines& outlines) {
    std::string key = cluster_key(c);
    if (auto it = memo.made.find(key); it != memo.made.end()) return it->second;
    Box box;
    const std::string text = glyph_procedure(c, outlines, box);
    RememberedProcedure made{procedure_bytes(text), box};
    const std::size_t bytes = key.size() + made.bytes.bytes->size() + sizeof(RememberedProcedure);
    if (memo.made.size() >= kMaxRememberedProcedures || memo.bytes + bytes > kMaxRememberedProcedureBytes) {
        memo.made.clear();
        memo.bytes = 0;
    }
    memo.bytes += bytes;
    memo.made.emplace(std::move(key), made);
    return made;
}

// A glyph procedure stream sharing the bytes.
Object stream_sharing(const ProcedureBytes& procedure) {
    Dict dict;
    if (procedure.compressed) dict.set("Filter", Object::name("FlateDecode"));
    return Object(Stream{std::move(dict), dovel_cos::bytes::Bytes(procedure.bytes, 0, procedure.bytes->size())});
}

// A Type 3 font of the clusters whose glyph procedures `procedure` gives
// (the stream and its box).
template <class Procedure>
Dict type3_font_of(std::span<const shaping::ShapedCluster> clusters, std::size_t count, const Procedure& procedure,
                   const StoreObject& store) {
    count = std::min({count, clusters.size(), kClustersPerFont});
    Array widths;
    Array differences{Object(std::int64_t{1})};
    Dict procs;
    std::vector<std::pair<std::uint32_t, std::string>> texts;
    Box bounds;
    bool all_thai = count > 0;
    for (std::size_t j = 0; j < count; ++j) {
        const shaping::ShapedCluster& c = clusters[j];
        const auto code = static_cast<std::uint32_t>(j + 1);
        const std::string name = fmt::format("g{:02X}", code);
        Box box;
        procs.set(name, store(procedure(c, box)));
        if (!box.empty()) bounds.add(box);
        widths.push_back(Object(glyph_width(c)));
        differences.push_back(Object::name(name));
        texts.emplace_back(code, mapped_text(c));
        all_thai = all_thai && c.script == shaping::ShapedScript::Thai;
    }
    if (bounds.empty()) bounds = Box{0, 0, 0, 0};
    Dict descriptor;
    descriptor.set("Type", Object::name("FontDescriptor"));
    descriptor.set("FontName", Object::name("DovelShapedText"));
    descriptor.set("FontFamily", Object(PdfString::text("Dovel Shaped Text")));
    descriptor.set("Flags", Object(std::int64_t{4}));
    descriptor.set("ItalicAngle", Object(std::int64_t{0}));
    Dict encoding;
    encoding.set("Type", Object::name("Encoding"));
    encoding.set("Differences", Object(std::move(differences)));
    Dict font;
    font.set("Type", Object::name("Font"));
    font.set("Subtype", Object::name("Type3"));
    if (all_thai) font.set("Name", Object::name("DVThai"));
    font.set("FontDescriptor", store(Object(std::move(descriptor))));
    font.set("FontBBox", Object(Array{whole(std::floor(bounds.x0)), whole(std::floor(bounds.y0)),
                                      whole(std::ceil(bounds.x1)), whole(std::ceil(bounds.y1))}));
    font.set("FontMatrix", Object(Array{Object(0.001), Object(std::int64_t{0}), Object(std::int64_t{0}),
                                        Object(0.001), Object(std::int64_t{0}), Object(std::int64_t{0})}));
    font.set("FirstChar", Object(std::int64_t{1}));
    font.set("LastChar", Object(static_cast<std::int64_t>(count)));
    font.set("Widths", Object(std::move(widths)));
    font.set("Encoding", Object(std::move(encoding)));
    font.set("CharProcs", Object(std::move(procs)));
    font.set("ToUnicode", store(stream_of(to_unicode_cmap(texts, 1))));
    return font;
}

}  // namespace

Dict type3_font(std::span<const shaping::ShapedCluster> clusters, std::size_t count, const OutlineTable& outlines,
                const StoreObject& store) {
    return type3_font_of(
        clusters, count,
        [&](const shaping::ShapedCluster& c, Box& box) {
            return stream_sharing(procedure_bytes(glyph_procedure(c, outlines, box)));
        },
        store);
}

namespace {

// The first free name "DVTh{k}", then "DVTh{k}_{m}" (m from 1).
template <class Taken>
std::string font_name(std::size_t k, const Taken& taken) {
    std::string name = fmt::format("{}{}", kFontPrefix, k);
    for (std::size_t m = 1; taken(name); ++m) name = fmt::format("{}{}_{}", kFontPrefix, k, m);
    return name;
}

// The bytes a remembered font is charged: its key, its ToUnicode map and
// a share for each of its values.
std::size_t font_bytes(const std::string& key, const Dict& font) {
    std::size_t bytes = key.size() + 512;
    if (const Object* map = font.get("ToUnicode"); map && map->as_stream()) bytes += map->as_stream()->data.size();
    if (const Object* procs = font.get("CharProcs"); procs && procs->as_dict()) bytes += procs->as_dict()->len() * 160;
    return bytes;
}

// Makes the Type 3 fonts of the distinct clusters in chunks of
// kClustersPerFont, handing each font dictionary to `put` with its name.
// With `remember` (fonts whose objects stay inside them) each font is taken
// from those this thread made before for the same clusters.
template <class Taken, class Put>
ShapedFonts build_fonts(Distinct& distinct, const SharedOutlines& outlines, const StoreObject& store,
                        const Taken& taken, const Put& put, bool remember = false) {
    ShapedFonts out;
    ProcedureMemo& memo = procedure_memo();
    std::vector<shaping::ShapedCluster> chunk;
    std::string key, one;
    for (std::size_t start = 0; start < distinct.list.size(); start += kClustersPerFont) {
        const std::size_t end = std::min(distinct.list.size(), start + kClustersPerFont);
        Dict font;
        bool found = false;
        if (remember) {
            // Each cluster's key after its length, so that no two lists of
            // clusters give one key.
            key.clear();
            for (std::size_t i = start; i < end; ++i) {
                one.clear();
                append_cluster_key(one, *distinct.list[i]);
                const auto size = static_cast<std::uint32_t>(one.size());
                key.append(reinterpret_cast<const char*>(&size), sizeof size);
                key += one;
            }
            if (auto it = memo.fonts.find(key); it != memo.fonts.end()) {
                font = it->second;
                found = true;
            }
        }
        if (!found) {
            chunk.clear();
            for (std::size_t i = start; i < end; ++i) chunk.push_back(*distinct.list[i]);
            font = type3_font_of(
                chunk, chunk.size(),
                [&](const shaping::ShapedCluster& c, Box& box) {
                    RememberedProcedure made = remembered_procedure(memo, c, outlines);
                    box = made.box;
                    return stream_sharing(made.bytes);
                },
                store);
            if (remember) {
                const std::size_t bytes = font_bytes(key, font);
                if (memo.fonts.size() >= kMaxRememberedFonts || memo.font_bytes + bytes > kMaxRememberedFontBytes) {
                    memo.fonts.clear();
                    memo.font_bytes = 0;
                }
                memo.font_bytes += bytes;
                memo.fonts.emplace(key, font);
            }
        }
        std::string name = font_name(out.names.size(), taken);
        put(name, std::move(font));
        out.names.push_back(std::move(name));
    }
    out.clusters = std::move(distinct.index);
    return out;
}

}  // namespace

std::expected<ShapedFonts::Made, int> ShapedFonts::make(
    std::span<const std::vector<Piece>> texts, const std::set<std::string, std::less<>>& used,
    dovel_cos::document::Document& doc,
    const std::function<dovel_cos::object::ObjRef(dovel_cos::object::Object)>& add) {
    Distinct distinct;
    for (const auto& pieces : texts) distinct.add(pieces);
    SharedOutlines table;
    Outlines outlines;
    for (const shaping::ShapedCluster* c : distinct.list)
        if (auto ok = outlines.add(*c, table); !ok) return std::unexpected(ok.error());
    Made made;
    const StoreObject store = [&doc](Object o) { return Object::reference(doc.add(std::move(o)), 0); };
    auto taken = [&](std::string_view name) { return used.contains(name) || made.resources.contains(name); };
    made.fonts = build_fonts(distinct, table, store, taken, [&](const std::string& name, Dict font) {
        const dovel_cos::object::ObjRef ref = add(Object(std::move(font)));
        made.resources.set(name, Object::reference(ref.num, ref.generation));
    });
    return made;
}

namespace {

// The longest code literal written through the one-buffer path.
constexpr std::size_t kShortLiteral = 8;

// The string literal of a one-byte code of the fonts, made once.
std::string_view code_literal(std::size_t code) {
    static const auto made = [] {
        std::array<std::string, kClustersPerFont + 1> texts;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            const std::uint8_t byte[] = {static_cast<std::uint8_t>(c)};
            const auto lit = literal(byte);
            texts[c].assign(lit.begin(), lit.end());
        }
        return texts;
    }();
    return made[code];
}

}  // namespace

double ShapedFonts::show(std::string& content, std::span<const shaping::ShapedCluster> run, double x, double y,
                         double size, double char_spacing, double word_spacing, std::optional<std::size_t>& font,
                         bool rtl) const {
    if (rtl && run.size() > 1) {
        // Each cluster drawn at its own place, the last first.
        std::vector<double> at(run.size());
        for (std::size_t i = 0; i < run.size(); ++i) {
            at[i] = x;
            x += run[i].advance * size + char_spacing + (run[i].text == " " ? word_spacing : 0);
        }
        // A cluster without glyphs or advance (a further character of the
        // cluster to its right, see readable_rtl) sits a little left of it,
        // the next one a little further, so that readers ordering by
        // position take them after it.
        std::size_t behind = 0;
        for (std::size_t i = run.size(); i-- > 0;) {
            if (!run[i].glyphs.empty() || run[i].advance != 0) {
                behind = 0;
                continue;
            }
            at[i] -= kFollowerStep * static_cast<double>(++behind);
        }
        for (std::size_t i = run.size(); i-- > 0;)
            show(content, run.subspan(i, 1), at[i], y, size, char_spacing, word_spacing, font);
        return x;
    }
    std::string key;  // one buffer for the keys of the run
    // The baseline's number text, the same for every cluster (a short text
    // is what the number writer gives, "0" below 0.0005 included).
    char y_text[number_text::kShortChars];
    const bool y_short = number_text::is_short(y);
    const std::size_t y_size = y_short ? static_cast<std::size_t>(number_text::write_short(y_text, y) - y_text) : 0;
    for (const shaping::ShapedCluster& c : run) {
        key.clear();
        append_cluster_key(key, c);
        auto it = clusters.find(key);
        if (it == clusters.end()) continue;
        const std::size_t f = it->second / kClustersPerFont;
        if (f >= names.size()) continue;
        if (font != f) {
            content += '/';
            content += names[f];
            content += ' ';
            content += n(size);
            content += " Tf ";
            font = f;
        }
        const std::string_view code = code_literal(it->second % kClustersPerFont + 1);
        if (y_short && number_text::is_short(x) && code.size() <= kShortLiteral) {
            // The operators written into one buffer and appended once; the
            // baseline's text is the run's.
            char buf[8 + 2 * number_text::kShortChars + 5 + kShortLiteral + 4];
            char* p = buf;
            std::memcpy(p, "1 0 0 1 ", 8);
            p = number_text::write_short(p + 8, x);
            *p++ = ' ';
            std::memcpy(p, y_text, y_size);
            p += y_size;
            std::memcpy(p, " Tm ", 4);
            std::memcpy(p + 4, code.data(), code.size());
            p += 4 + code.size();
            std::memcpy(p, " Tj\n", 4);
            content.append(buf, static_cast<std::size_t>(p + 4 - buf));
        } else {
            content += "1 0 0 1 ";
            append_shaped_number(content, x);
            content += ' ';
            append_shaped_number(content, y);
            content += " Tm ";
            content += code;
            content += " Tj\n";
        }
        x += c.advance * size + char_spacing + (c.text == " " ? word_spacing : 0);
    }
    return x;
}

double ShapedFonts::show(std::string& content, std::span<const shaping::ShapedCluster> run, double x, double y,
                         double size, double char_spacing, double word_spacing, bool& reselect, bool rtl) const {
    std::optional<std::size_t> font;
    x = show(content, run, x, y, size, char_spacing, word_spacing, font, rtl);
    if (font) reselect = true;
    return x;
}

AppearanceLines appearance_lines(std::span<const std::string> lines, std::size_t count, Dict& fonts, Scripts scripts) {
    AppearanceLines out;
    count = std::min(count, lines.size());
    out.lines.reserve(count);
    SharedOutlines table;
    Outlines outlines;
    Distinct distinct;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = lines[i];
        std::optional<std::vector<LinePiece>> pieces;
        if (holds_shaped(line, scripts)) pieces = shared_thai_pieces(line, scripts);
        for (std::size_t p = 0; pieces && p < pieces->size(); ++p) {
            if (!(*pieces)[p].shaped()) continue;
            for (const shaping::ShapedCluster& c : std::get<1>((*pieces)[p].value))
                if (!outlines.add(c, table)) {
                    pieces.reset();
                    break;
                }
        }
        if (pieces) {
            out.lines.push_back(std::move(*pieces));
        } else {
            out.lines.emplace_back().emplace_back().value.emplace<0>(line);
        }
    }
    for (const auto& pieces : out.lines) distinct.add(pieces);
    const StoreObject keep = [](Object o) { return o; };
    auto taken = [&](std::string_view name) { return fonts.contains(name); };
    out.fonts = build_fonts(
        distinct, table, keep, taken,
        [&](const std::string& name, Dict font) { fonts.set(name, Object(std::move(font))); }, true);
    return out;
}

namespace store_streams {

namespace {

// Whether walk_value would reach a stream from `value` at `depth`.
bool reaches_stream(const dovel_cos::object::Object& value, int depth) {
    if (depth > kMaxWalkDepth) return false;
    if (value.as_stream()) return true;
    if (const auto* d = value.as_dict()) {
        if (depth + 1 > kMaxWalkDepth) return false;
        for (const auto& entry : *d)
            if (reaches_stream(entry.second, depth + 1)) return true;
    } else if (const auto* a = value.as_array()) {
        for (const auto& item : *a)
            if (reaches_stream(item, depth + 1)) return true;
    }
    return false;
}

void walk_value(dovel_cos::document::Document& doc, dovel_cos::object::Object& value, int depth) {
    using dovel_cos::object::Object;
    if (depth > kMaxWalkDepth) return;
    // A shared dictionary is left shared when nothing in it is to be stored.
    if (value.is_shared_dict() && !reaches_stream(value, depth)) return;
    if (auto* d = value.as_dict_mut()) {
        walk_dict(doc, *d, depth + 1);
    } else if (auto* a = value.as_array_mut()) {
        for (Object& item : *a) walk_value(doc, item, depth + 1);
    } else if (auto* s = value.as_stream_mut()) {
        walk_dict(doc, s->dict, depth + 1);
        std::uint32_t num = doc.add(std::move(value));
        value = Object::reference(num, 0);
    }
}

}  // namespace

void walk_dict(dovel_cos::document::Document& doc, dovel_cos::object::Dict& dict, int depth) {
    if (depth > kMaxWalkDepth) return;
    // Each value is reached where it sits, without looking its key up again
    // (the keys and their order stay as they are; only values change).
    for (const auto& entry : dict.iter()) {
        auto& value = const_cast<dovel_cos::object::Object&>(entry.second);
        walk_value(doc, value, depth);
        if (entry.first != "Font") continue;
        // The Type 3 fonts of a Font resource dictionary, their streams
        // stored by the walk above, become objects of their own.
        const auto direct_type3 = [](const dovel_cos::object::Object& held) {
            const auto* d = held.as_dict();
            const auto* subtype = d ? d->get("Subtype") : nullptr;
            return subtype && subtype->as_name() == std::optional<std::string_view>("Type3");
        };
        const auto* seen = value.as_dict();
        if (!seen || std::none_of(seen->begin(), seen->end(), [&](const auto& f) { return direct_type3(f.second); }))
            continue;
        auto* fonts = value.as_dict_mut();
        for (const auto& font : fonts->iter()) {
            auto& held = const_cast<dovel_cos::object::Object&>(font.second);
            if (!direct_type3(held)) continue;
            const std::uint32_t num = doc.add(std::move(held));
            held = dovel_cos::object::Object::reference(num, 0);
        }
    }
}

}  // namespace store_streams

}  // namespace dovel_fonts::shaped_text
