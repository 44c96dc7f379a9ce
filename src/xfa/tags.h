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

// Calls, in text order:
//   sink.text(begin, end)                      a non-empty run between markup
//   sink.start_tag(begin, end, empty, closed)  "<name ...>" or "<name .../>"
//   sink.end_tag(begin, end, closed)           "</name>"
//   sink.other(item, begin, end, closed)       comments, CDATA, PIs, "<!...>"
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
        const void* hit = std::memchr(base + i, '<', n - i);
        const std::size_t lt = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : n;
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
        if (left >= 4 && text.compare(lt, 4, "<!--") == 0) {
            i = skip_to(Item::Comment, "-->", lt + 4);
        } else if (left >= 9 && text.compare(lt, 9, "<![CDATA[") == 0) {
            i = skip_to(Item::Cdata, "]]>", lt + 9);
        } else if (left >= 2 && base[lt + 1] == '?') {
            i = skip_to(Item::Pi, "?>", lt + 2);
        } else if (left >= 2 && base[lt + 1] == '!') {
            i = skip_to(Item::Declaration, ">", lt + 2);
        } else if (left >= 2 && base[lt + 1] == '/') {
            const std::size_t at = find(">", lt + 2);
            const bool closed = at != std::string_view::npos;
            i = closed ? at + 1 : n;
            sink.end_tag(lt, i, closed);
        } else {
            // A start tag: to the first ">" outside quotes; empty when the
            // last byte before it that is neither white space nor a quote is
            // "/".
            std::size_t j = lt + 1;
            char last = 0;
            bool closed = false;
            while (j < n) {
                const char c = base[j];
                const std::uint8_t kind = kTagBytes[static_cast<unsigned char>(c)];
                if (kind == kTagOrdinary) {
                    last = c;
                    ++j;
                    continue;
                }
                if (kind == kTagSpace) {
                    ++j;
                    continue;
                }
                if (c == '>') {
                    closed = true;
                    break;
                }
                // A quoted value, passed to its closing quote.
                const void* q = j + 1 < n ? std::memchr(base + j + 1, c, n - j - 1) : nullptr;
                if (!q) {
                    j = n;
                    break;
                }
                j = static_cast<std::size_t>(static_cast<const char*>(q) - base) + 1;
            }
            i = closed ? j + 1 : n;
            sink.start_tag(lt, i, closed && last == '/', closed);
        }
        if (sink.stop()) return;
    }
}

}  // namespace dovel_xfa::tags
