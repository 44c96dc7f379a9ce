/*
 * Checks `scan` in two ways: its calls are written down as text and compared with those of a slow
 * byte-by-byte reading of the same rules, and the quoted values it reports are counted. `Recorder`
 * is the sink for both readings, so two equal strings mean the same calls in the same order with
 * the same offsets and flags. `QuoteCounter` adds the optional `quoted_value` call to it, which
 * `scan` makes only for a sink type that has it.
 */
#include "xfa/tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using dovel_xfa::tags::Item;

// Every call of a scan, as text.
struct Recorder {
    // One token per call, with a space after it: "<a/>" gives "s0-4e ", and "<a" cut off by the
    // end gives "s0-2! ", where "!" stands for not closed.
    std::string out;
    void text(std::size_t b, std::size_t e) { out += "t" + std::to_string(b) + "-" + std::to_string(e) + " "; }
    void start_tag(std::size_t b, std::size_t e, bool empty, bool closed) {
        out += "s" + std::to_string(b) + "-" + std::to_string(e) + (empty ? "e" : "") + (closed ? "" : "!") + " ";
    }
    void end_tag(std::size_t b, std::size_t e, bool closed) {
        out += "x" + std::to_string(b) + "-" + std::to_string(e) + (closed ? "" : "!") + " ";
    }
    void other(Item item, std::size_t b, std::size_t e, bool closed) {
        // The item is written as its place in the enum, so a comment is "o0:" and a declaration
        // "o3:"; both readings go through here, so reordering the enum cannot make them differ.
        out += "o" + std::to_string(static_cast<int>(item)) + ":" + std::to_string(b) + "-" + std::to_string(e) +
               (closed ? "" : "!") + " ";
    }
    // Never stops early, so the scan has to account for the text to its end.
    bool stop() const { return false; }
};

// The tokenizer's rules read one byte at a time, as a plain statement of
// what the scan must find.
std::string plain_scan(std::string_view text) {
    Recorder r;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) lt = n;
        if (lt > i) r.text(i, lt);
        if (lt >= n) break;
        auto skip_to = [&](Item item, std::string_view terminator, std::size_t from) {
            // An item cut off right after its opening, such as "<!--" alone, has nothing left to
            // search and ends at the text's length, not closed.
            const std::size_t at = from >= n ? std::string_view::npos : text.find(terminator, from);
            const bool closed = at != std::string_view::npos;
            const std::size_t end = closed ? at + terminator.size() : n;
            r.other(item, lt, end, closed);
            return end;
        };
        const std::string_view rest = text.substr(lt);
        // The longer openings come before "<!", which both of them also start with. A cut-off
        // "<!-" matches neither and ends up as an unclosed declaration.
        if (rest.starts_with("<!--")) {
            i = skip_to(Item::Comment, "-->", lt + 4);
        } else if (rest.starts_with("<![CDATA[")) {
            i = skip_to(Item::Cdata, "]]>", lt + 9);
        } else if (rest.starts_with("<?")) {
            i = skip_to(Item::Pi, "?>", lt + 2);
        } else if (rest.starts_with("<!")) {
            i = skip_to(Item::Declaration, ">", lt + 2);
        } else if (rest.starts_with("</")) {
            const std::size_t at = text.find('>', lt + 2);
            const bool closed = at != std::string_view::npos;
            i = closed ? at + 1 : n;
            r.end_tag(lt, i, closed);
        } else {
            // A lone "<" at the end of the text also comes here: the loop never runs, and the tag
            // is recorded as "s0-1! ".
            std::size_t j = lt + 1;
            char last = 0;
            bool closed = false;
            while (j < n) {
                const char c = text[j];
                if (c == '>') {
                    closed = true;
                    break;
                }
                if (c == '"' || c == '\'') {
                    // Only the same kind of quote closes the value, so the other kind and any ">"
                    // inside are passed over. Without a closing quote the rest of the text belongs
                    // to the tag.
                    const std::size_t q = text.find(c, j + 1);
                    if (q == std::string_view::npos) {
                        j = n;
                        break;
                    }
                    // Jumping over the value leaves `last` alone: in "<a x='/'>" it stays "=", so
                    // the slash in the value does not make the tag empty, while "<a x='1' / >"
                    // ends with "/" and does.
                    j = q + 1;
                    continue;
                }
                if (!dovel_xfa::tags::is_xml_space(static_cast<unsigned char>(c))) last = c;
                ++j;
            }
            i = closed ? j + 1 : n;
            r.start_tag(lt, i, closed && last == '/', closed);
        }
    }
    return r.out;
}

std::string scanned(std::string_view text) {
    Recorder r;
    dovel_xfa::tags::scan(text, r);
    return r.out;
}

// The scan reads sixteen bytes at a time where it can: its calls are those
// of the plain byte-by-byte reading on tags, values and runs of every length
// around that step, cut off anywhere.
TEST(XfaTags, ScanFindsWhatAPlainReadingFinds) {
    const std::vector<std::string> cases = {
        "",
        "<",
        "<a>",
        "<a/>",
        "<a x='/'>",
        "<a x=\"/\"/>",
        "<a x='1' / >",
        "<a x='1'/\t>",
        "<a b=\"c\"d/>",
        "<a x='>' y=\">\" />tail</a>",
        "<abcdefghijklmnopqrstuvwxyz attribute=\"a long value with / and > inside\" other='x'/>",
        "<r>                    <s a='1'                   b=\"2\"                 /></r>",
        "text &amp; more</r",
        "<!-- c --><![CDATA[ <x> ]]><?pi ?><!DOCTYPE d><!x",
        "<a x='unclosed",
        "<a x=\"unclosed value that runs past sixteen bytes",
        "</end tag that runs past sixteen bytes",
        "<!-",
        "<![CDATA[",
    };
    // `EXPECT_EQ` goes on after a mismatch, so one run shows every listed case that differs.
    for (const std::string& c : cases) EXPECT_EQ(scanned(c), plain_scan(c)) << c;
    // Texts drawn from the bytes that matter, long stretches among them.
    const std::vector<std::string> pieces = {"<", ">", "\"", "'", "/", " ", "\n", "a", "!", "-", "?", "[",
                                             "aaaaaaaaaaaaaaaaaaa", "                 ", "<a ", "</", "='x'"};
    // A fixed seed draws the same texts on every run, so a failing text can be met again.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a short period, so the upper sixteen are
        // used.
        return seed >> 16;
    };
    for (int k = 0; k < 20000; ++k) {
        std::string t;
        // From 0 to 23 pieces, the empty text included.
        const std::size_t parts = next() % 24;
        for (std::size_t p = 0; p < parts; ++p) t += pieces[next() % pieces.size()];
        ASSERT_EQ(scanned(t), plain_scan(t)) << t;
    }
}

}  // namespace

namespace {

// `scan` must be called with this type itself: through a `Recorder&` the sink type would lack
// `quoted_value`, and the count would stay 0 without any error.
struct QuoteCounter : Recorder {
    std::size_t quoted = 0;
    void quoted_value() { ++quoted; }
};

// A sink that counts quoted values is told of each value of a start tag
// (the room the XML reader makes for attributes), and of nothing else.
TEST(XfaTags, QuotedValuesOfStartTagsAreCounted) {
    // A quote of the other kind inside a value does not start a second one. The unclosed value
    // counts as 1 because the sink is told before the closing quote is looked for; quotes in plain
    // text and in end tags count nothing.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"<a/>", 0},
        {"<a x='1' y=\"2\"/>", 2},
        {"<a x='>' y=\"'\"><b z='\"'/></a>", 3},
        {"<!-- x='1' --><?p y='2'?><![CDATA[ z='3' ]]>t='4'</a q='5'>", 0},
        {"<a x='unclosed", 1},
    };
    for (const auto& [text, count] : cases) {
        QuoteCounter c;
        dovel_xfa::tags::scan(text, c);
        EXPECT_EQ(c.quoted, count) << text;
    }
}

}  // namespace
