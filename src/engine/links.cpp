/*
 * Decides whether an address found in a document may be used as a link, and gives back either the
 * trimmed address or a BlockedLink that says why not. document_url is the gate: it trims,
 * measures, looks for hidden characters and picks out the scheme before the scheme's own tests
 * run. Web addresses must yield a host both from plain text slicing and from url::parse, while
 * mail addresses are searched again after each round of percent-decoding. Nothing is kept between
 * calls. The string views returned by authority and host point into the caller's text, which must
 * outlive them.
 */
#include "engine/links.h"

#include <fmt/format.h>

#include "cos/utf8.h"
#include "engine/links_chars.h"
#include "engine/links_url.h"
#include "render/inspect/core.h"

namespace dovel_engine::links {

namespace {

using dovel_render::inspect::core::is_white;

using namespace chars;

// Characters counted (a byte outside valid UTF-8 counts as one), and
// whether any is hidden (such a byte is).
struct Scan {
    std::uint64_t chars = 0;
    bool hidden = false;
};
// Goes on after a hidden character is found, because document_url needs the full count to report
// length first.
Scan count_chars(std::string_view text) {
    Scan out;
    for (auto rest = bytes_of(text); !rest.empty();) {
        const auto st = dovel_cos::utf8::step(rest);
        ++out.chars;
        out.hidden = out.hidden || !st.ok || hides_text(st.c);
        rest = rest.subspan(st.used);
    }
    return out;
}

// Text without White_Space at its ends.
std::string_view trim_white_space(std::string_view text) {
    // These starting values make text that is all white space end with begin >= end, which gives
    // an empty view. For " a b " they become 1 and 4, so the inner space stays.
    std::size_t begin = text.size(), end = 0, pos = 0;
    for (auto rest = bytes_of(text); !rest.empty();) {
        const auto st = dovel_cos::utf8::step(rest);
        // An invalid byte counts as content, so it survives trimming and count_chars then marks it
        // hidden.
        if (!st.ok || !is_white(st.c)) {
            begin = std::min(begin, pos);
            end = pos + st.used;
        }
        pos += st.used;
        rest = rest.subspan(st.used);
    }
    return begin >= end ? text.substr(text.size()) : text.substr(begin, end - begin);
}

BlockedLink blocked(BlockedLink::Kind kind) { return BlockedLink{kind, 0, {}}; }

// "%" and two hex digits decoded, then read as UTF-8 (invalid sequences
// become U+FFFD).
std::string mail_decode(std::string_view s) {
    // All escapes are decoded before UTF-8 is read, since one character can span several: "%C3%A9"
    // is two bytes but one letter.
    const std::string bytes = percent_decode(s);
    std::string out;
    out.reserve(bytes.size());
    for (auto rest = bytes_of(bytes); !rest.empty();) {
        const auto st = dovel_cos::utf8::step(rest);
        dovel_cos::utf8::append(st.ok ? st.c : dovel_cos::utf8::kReplacement, out);
        rest = rest.subspan(st.used);
    }
    return out;
}

bool mail_word_char(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '_'; }

}  // namespace

std::string BlockedLink::message() const {
    switch (kind) {
        case Empty: return "the address is empty";
        case TooLong: return fmt::format("the address is {} characters long", length);
        case Hidden: return "the address contains hidden or invisible characters";
        case Incomplete: return "the address isn't a complete web or email address";
        case Scheme: return fmt::format("it is a \u201C{}:\u201D address", scheme);
        case AttachesFile: return "it asks your email app to attach or insert a file from your computer";
        case EncodedText: return "it contains encoded text that some email apps turn into other instructions";
    }
    return "the address isn't a complete web or email address";
}

bool hides_text(char32_t c) {
    // The plain space must be let through first, or the white space test at the end would catch
    // it.
    if (c == 0x20) return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    if (c >= 0x200B && c <= 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2060 && c <= 0x2064) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    return c == 0xFEFF || is_white(c);
}

std::optional<std::string_view> authority(std::string_view address) {
    const auto scheme = scheme_of(address, 1);
    if (!(ieq(scheme, "http") || ieq(scheme, "https"))) return std::nullopt;
    std::string_view rest = address.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    return rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#\\")));
}

std::optional<std::string_view> host(std::string_view address) {
    auto auth = authority(address);
    if (!auth) return std::nullopt;
    std::string_view rest = *auth;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view out;
    // Brackets come before the port cut because an IPv6 host contains colons: "[::1]:80" gives
    // "[::1]".
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out = rest.substr(0, close + 1);
    } else {
        out = rest.substr(0, std::min(rest.size(), rest.find(':')));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Needs both the sliced host and the parser's, and returns the parser's.
std::optional<std::string> display_host(std::string_view address) {
    if (!host(address)) return std::nullopt;
    auto parsed = url::parse(address);
    if (!parsed || !parsed->host) return std::nullopt;
    return std::move(parsed->host);
}

std::expected<void, BlockedLink> check_mail_layer(std::string_view layer) {
    // The search for "?=" starts past the opening pair, so "=?=" alone isn't taken for encoded
    // text.
    if (const auto open = layer.find("=?"); open != std::string_view::npos &&
                                            layer.find("?=", open + 2) != std::string_view::npos) {
        return std::unexpected(blocked(BlockedLink::EncodedText));
    }
    for (std::size_t i = 0; i < layer.size(); ++i) {
        if (layer[i] != '\\') continue;
        while (i < layer.size() && layer[i] == '\\') ++i;
        // A run of backslashes counts as one, judged by the character after it.
        if (i < layer.size() && (is_digit(layer[i]) || layer[i] == 'x' || layer[i] == 'X')) {
            return std::unexpected(blocked(BlockedLink::EncodedText));
        }
    }
    const std::string low = lowered(layer);
    for (std::size_t i = 0; i < low.size();) {
        if (!mail_word_char(low[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < low.size() && mail_word_char(low[end])) ++end;
        const std::string_view word = std::string_view(low).substr(i, end - i);
        // Only the start of a word counts: "attachment=" matches, "reattach=" doesn't. Without a
        // following "=" the word is ordinary text and passes.
        if (end < low.size() && word.size() >= 6 && (word.starts_with("attach") || word.starts_with("insert"))) {
            std::size_t k = end;
            while (k < low.size() && std::string_view("\t \"'+").find(low[k]) != std::string_view::npos) ++k;
            if (k < low.size() && low[k] == '=') return std::unexpected(blocked(BlockedLink::AttachesFile));
        }
        i = end;
    }
    return {};
}

std::expected<void, BlockedLink> check_mail_parameters(std::string_view text) {
    std::string layer(text);
    // Each layer is checked before it is decoded, up to kMailDecodings rounds or until decoding
    // changes nothing. "%2561ttach=x" becomes "%61ttach=x", then "attach=x", which is blocked if
    // two rounds are allowed.
    for (int decodings = 0;; ++decodings) {
        if (auto r = check_mail_layer(layer); !r) return r;
        if (decodings == kMailDecodings) return {};
        std::string next = mail_decode(layer);
        if (next == layer) return {};
        layer = std::move(next);
    }
}

std::expected<std::string, BlockedLink> document_url(std::string_view address_in) {
    const std::string_view address = trim_white_space(address_in);
    if (address.empty()) return std::unexpected(blocked(BlockedLink::Empty));
    const Scan s = count_chars(address);
    // Tested before hidden characters, so an address with both problems is reported as too long.
    if (s.chars > kMaxAddressChars) return std::unexpected(BlockedLink{BlockedLink::TooLong, s.chars, {}});
    if (s.hidden) return std::unexpected(blocked(BlockedLink::Hidden));
    const auto scheme_text = scheme_of(address, 1);
    if (scheme_text.empty()) return std::unexpected(blocked(BlockedLink::Incomplete));
    const std::string scheme = lowered(scheme_text);
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        return std::unexpected(BlockedLink{BlockedLink::Scheme, 0, scheme});
    }
    const std::string_view rest = address.substr(scheme.size() + 1);
    if (scheme == "mailto") {
        if (rest.empty()) return std::unexpected(blocked(BlockedLink::Incomplete));
    } else {
        const auto auth = authority(address);
        // hides_text allows plain spaces, so the authority needs its own test; a space later in
        // the address passes here.
        if (!auth || auth->find(' ') != std::string_view::npos || !display_host(address)) {
            return std::unexpected(blocked(BlockedLink::Incomplete));
        }
    }
    const auto parsed = url::parse(address);
    if (!parsed || parsed->scheme != scheme) return std::unexpected(blocked(BlockedLink::Incomplete));
    if (scheme == "mailto") {
        // Covers everything after "mailto:", recipients included.
        if (auto r = check_mail_parameters(rest); !r) return std::unexpected(r.error());
    }
    // The caller gets the trimmed original, with its letter case and escapes unchanged, not a
    // parsed or decoded form.
    return std::string(address);
}

}  // namespace dovel_engine::links
