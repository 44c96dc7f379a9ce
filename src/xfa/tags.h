// The byte-level tag tokenizer every XML text of the XFA library goes
// through before the XML reader sees it: it finds start tags, end tags,
// comments, CDATA sections, processing instructions, declarations and the
// text between them in one forward pass, without allocating. The nesting
// pre-scan (`xml_nesting_depth`) and the element ranges of `dovel_xfa::xml`
// are both built on it, so the two always agree on where a tag ends.
//
// Offsets are byte offsets into the text; an `end` is one past the last
// byte of the item, or the text's length when the item is cut off by the
// end of the text (`closed` false).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovel_xfa::tags {

enum class Item { Comment, Cdata, Pi, Declaration };

constexpr bool is_xml_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The element nesting of the items scanned so far, by the items alone: the
// start tags left open (an end tag with none open counts nothing), the
// deepest nesting met, and where the scan of the rest goes on.
struct Nesting {
    std::size_t open = 0;
    std::size_t deepest = 0;
    std::size_t scanned_to = 0;

    void start_tag(std::size_t end, bool empty) {
        deepest = deepest > open + 1 ? deepest : open + 1;
        if (!empty) ++open;
        scanned_to = end;
    }
    void end_tag(std::size_t end) {
        if (open > 0) --open;
        scanned_to = end;
    }
    void item(std::size_t end) { scanned_to = end; }
};

// How the start-tag scan takes each byte: most bytes are ordinary (the last
// one seen tells an empty-element tag), white space is passed over, and ">"
// and the two quotes end the tag or skip a quoted value.
inline constexpr std::uint8_t kTagOrdinary = 0, kTagSpace = 1, kTagStop = 2;
inline constexpr auto kTagBytes = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (is_xml_space(static_cast<unsigned char>(c)))
            t[c] = kTagSpace;
        else if (c == '>' || c == '"' || c == '\'')
            t[c] = kTagStop;
    }
    return t;
}();

// The first `c` at or after `from` (below `n`), or `n`: the sixteen bytes
// from `from` are looked at in place (most values, runs between tags and
// gaps between references are short), the rest through memchr.
inline std::size_t find_byte(const char* base, std::size_t from, std::size_t n, char c) {
#if defined(__SSE2__)
    if (from + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
        if (m != 0) return from + static_cast<std::size_t>(__builtin_ctz(m));
        from += 16;
    }
#endif
    if (from >= n) return n;
    const void* hit = std::memchr(base + from, c, n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : n;
}

// The first byte of a start tag's stop bytes (">" and the two quotes) at or
// after `from`, or `n`.
inline std::size_t find_tag_stop(const char* base, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
    while (from + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (m != 0) return from + static_cast<std::size_t>(__builtin_ctz(m));
        from += 16;
    }
#endif
    while (from < n && kTagBytes[static_cast<unsigned char>(base[from])] != kTagStop) ++from;
    return from;
}

// Calls, in text order:
//   sink.text(begin, end)                      a non-empty run between markup
//   sink.start_tag(begin, end, empty, closed)  "<name ...>" or "<name .../>"
//   sink.end_tag(begin, end, closed)           "</name>"
//   sink.other(item, begin, end, closed)       comments, CDATA, PIs, "<!...>"
//   sink.quoted_value()                        a quoted value in a start tag
//                                              (only where the sink has it)
// and stops early once sink.stop() answers true (checked after each tag):
// the end of the last item it was given is then where a scan of the rest
// starts (`from`) to give the calls this one would have gone on with.
template <class Sink>
void scan(std::string_view text, Sink& sink, std::size_t from = 0) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
    auto find = [&](std::string_view what, std::size_t from) -> std::size_t {
        if (from >= n) return std::string_view::npos;
        return text.find(what, from);
    };
    while (i < n) {
        const std::size_t lt = find_byte(base, i, n, '<');
        if (lt > i) sink.text(i, lt);
        if (lt >= n) return;
        const std::size_t left = n - lt;
        auto skip_to = [&](Item item, std::string_view terminator, std::size_t from) {
            const std::size_t at = find(terminator, from);
            const bool closed = at != std::string_view::npos;
            const std::size_t end = closed ? at + terminator.size() : n;
            sink.other(item, lt, end, closed);
            return end;
        };
        const char next = left >= 2 ? base[lt + 1] : 0;
        if (next == '!') {
            if (left >= 4 && base[lt + 2] == '-' && base[lt + 3] == '-')
                i = skip_to(Item::Comment, "-->", lt + 4);
            else if (left >= 9 && text.compare(lt, 9, "<![CDATA[") == 0)
                i = skip_to(Item::Cdata, "]]>", lt + 9);
            else
                i = skip_to(Item::Declaration, ">", lt + 2);
        } else if (next == '?') {
            i = skip_to(Item::Pi, "?>", lt + 2);
        } else if (next == '/') {
            const std::size_t at = find_byte(base, lt + 2, n, '>');
            const bool closed = at < n;
            i = closed ? at + 1 : n;
            sink.end_tag(lt, i, closed);
        } else {
            // A start tag: to the first ">" outside quotes; empty when the
            // last byte before it that is neither white space nor a quote is
            // "/". Between stop bytes there are only ordinary bytes and
            // white space, so the last ordinary byte of each stretch is the
            // last one before it that is not white space.
            std::size_t j = lt + 1;
            char last = 0;
            bool closed = false;
            while (j < n) {
                const std::size_t stop = find_tag_stop(base, j, n);
                for (std::size_t b = stop; b > j; --b)
                    if (kTagBytes[static_cast<unsigned char>(base[b - 1])] == kTagOrdinary) {
                        last = base[b - 1];
                        break;
                    }
                j = stop;
                if (j >= n) break;
                const char c = base[j];
                if (c == '>') {
                    closed = true;
                    break;
                }
                // A quoted value, passed to its closing quote (and counted
                // for a sink that counts them).
                if constexpr (requires { sink.quoted_value(); }) sink.quoted_value();
                const std::size_t q = find_byte(base, j + 1, n, c);
                if (q >= n) {
                    j = n;
                    break;
                }
                j = q + 1;
            }
            i = closed ? j + 1 : n;
            sink.start_tag(lt, i, closed && last == '/', closed);
        }
        if (sink.stop()) return;
    }
}

}  // namespace dovel_xfa::tags
