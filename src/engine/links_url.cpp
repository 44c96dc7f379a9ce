/*
 * Reads an address into a scheme and an optional host, refusing it at the first rule it breaks.
 * parse() cleans the text, takes the scheme, then either checks the remainder as a whole or cuts
 * out the authority and passes its pieces through the port check and the host reader for that
 * scheme. Hosts of http(s) go through percent-decoding, IDNA mapping and the IPv4 forms; other
 * hosts are kept as written unless bracketed. liburiparser has the last word on a rebuilt text,
 * while path, query and fragment after an authority are left unexamined.
 */
#include "engine/links_url.h"
#include "engine/links_chars.h"

#include <unicode/uidna.h>
#include <uriparser/Uri.h>

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace dovel_engine::links::url {

namespace {

using namespace chars;

void escape_byte(unsigned char c, std::string& out) { out += fmt::format("%{:02X}", c); }

// Characters a URI may hold outside an escape, besides letters and digits.
bool uri_char(unsigned char c, std::string_view extra) {
    // Non-ASCII bytes leave here, so the character tests below see ASCII alone.
    if (c >= 0x80) return false;
    const char ch = static_cast<char>(c);
    return is_alpha(ch) || is_digit(ch) || std::string_view("-._~!$&'()*+,;=").find(ch) != std::string_view::npos ||
           extra.find(ch) != std::string_view::npos;
}

// Everything the URI syntax does not allow escaped; escapes kept, the
// first "#" kept as the fragment mark.
std::string encode_rest(std::string_view s) {
    std::string out;
    bool fragment = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // For a kept escape only the "%" is added now; its two digits pass as ordinary characters
        // on the next rounds. "a b#c#d" becomes "a%20b#c%23d".
        if (escape_at(s, i) || uri_char(c, ":@/?") || (c == '#' && !fragment)) {
            fragment = fragment || c == '#';
            out += static_cast<char>(c);
        } else {
            escape_byte(c, out);
        }
    }
    return out;
}

// Used only for the text given to the parser, not for the host returned. A "%" is escaped too, so
// an opaque "a%20b" is checked as "a%2520b".
std::string encode_host(std::string_view s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (uri_char(c, "")) {
            out += ch;
        } else {
            escape_byte(c, out);
        }
    }
    return out;
}

// One URI parsed by liburiparser.
struct UriParse {
    // The text ranges in here point into the string given to the constructor, which callers pass
    // as a temporary. Once construction ends, read only `ok` and the separately allocated `ip6`.
    UriUriA uri{};
    bool ok = false;
    explicit UriParse(const std::string& text) {
        const char* error = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    }
    ~UriParse() { uriFreeUriMembersA(&uri); }
    // A copy would free the same members twice.
    UriParse(const UriParse&) = delete;
    UriParse& operator=(const UriParse&) = delete;
};

// "%" is absent from this set, so an opaque host may keep its escapes; forbidden_domain adds it
// for hosts that have already been decoded.
bool forbidden_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// An IPv6 address in its standard text form, inside brackets.
std::optional<std::string> ipv6(std::string_view inside) {
    if (inside.find('%') != std::string_view::npos) return std::nullopt;
    UriParse u("http://[" + std::string(inside) + "]/");
    // A bracketed "v1.x" form can parse well and still leave `ip6` null.
    if (!u.ok || !u.uri.hostData.ip6) return std::nullopt;
    std::array<unsigned, 8> pieces{};
    for (int i = 0; i < 8; ++i) pieces[i] = u.uri.hostData.ip6->data[2 * i] * 256u + u.uri.hostData.ip6->data[2 * i + 1];
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
    // the first of two equally long runs.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one colon is already written, so one more completes the "::".
            // 2001:db8:0:0:0:0:0:1 has its run at 2 with length 5: i moves to 6, the loop steps to
            // 7, and the result is "[2001:db8::1]".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", pieces[i]);
        if (i < 7) out += ':';
    }
    return out + "]";
}

// A number of the WHATWG IPv4 forms (decimal, 0x hex, 0 octal), saturated.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    // A lone "0" stays decimal, and "0x" with nothing after it reads as 0.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        const int d = hex_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
        // The cap exceeds every limit ipv4() tests, so a huge number is still refused there, and
        // cap times 16 cannot overflow 64 bits.
        value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(d), std::uint64_t{1} << 40);
    }
    return value;
}

// Returns views into `domain`, which must outlive them. There is always at least one part, even
// for empty text, so callers may use back(). One trailing dot is dropped: "1.2.3.4." has four
// parts.
std::vector<std::string_view> dot_parts(std::string_view domain) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || domain[i] == '.') {
            parts.push_back(domain.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

bool ends_in_number(std::string_view domain) {
    const auto parts = dot_parts(domain);
    const std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    // "09" is no valid octal number but is all digits, so "a.09" goes to ipv4() and is refused
    // instead of passing as a name.
    return digits || ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view domain) {
    const auto parts = dot_parts(domain);
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes the earlier ones leave: below 2^32 when alone, below 256
    // as the fourth. "127.1" gives 1 + (127 << 24), that is 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

const UIDNA* idna() {
    // Opened once, on first use, and kept for the life of the process. If ICU cannot open it, the
    // null stays and every domain is refused.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* u = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_FAILURE(status) ? nullptr : u;
    }();
    return instance;
}

// IDNA errors that the WHATWG host rules leave alone (hyphens, lengths).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    const UIDNA* u = idna();
    if (!u) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t n = uidna_nameToASCII_UTF8(u, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                 static_cast<int32_t>(out.size()), &info, &status);
        // ICU reports the length it needs, so the second attempt has a buffer that fits, with one
        // byte for the terminator.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        // `status` tells of a failed call, `info.errors` of a domain that breaks IDNA rules; both
        // must be looked at.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || n <= 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        for (auto& c : out) c = lower(c);
        return out;
    }
    return std::nullopt;
}

// The host of an http(s) address.
std::optional<std::string> special_host(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostBytes) return std::nullopt;
    if (text.front() == '[') {
        // This also refuses a lone "[", so the size below is at least 2 and the subtraction cannot
        // wrap.
        if (text.back() != ']') return std::nullopt;
        return ipv6(text.substr(1, text.size() - 2));
    }
    auto ascii = domain_to_ascii(percent_decode(text));
    if (!ascii || ascii->empty()) return std::nullopt;
    // Checked after decoding and mapping, since either can bring in a forbidden character, such as
    // a fullwidth "％" mapped to "%". The number test below likewise needs mapped digits.
    for (char c : *ascii) {
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_number(*ascii)) return ipv4(*ascii);
    return ascii;
}

// The host of another scheme's "//" authority (may be empty).
std::optional<std::string> opaque_host(std::string_view text) {
    if (text.size() > kMaxHostBytes) return std::nullopt;
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']') return std::nullopt;
        return ipv6(text.substr(1, text.size() - 2));
    }
    for (char c : text) {
        if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::string(text);
}

struct HostPort {
    std::string_view host;
    std::string_view port;
};

// The host and port of an authority; none when credentials have no host.
std::optional<HostPort> split_authority(std::string_view authority) {
    // The last "@" ends the credentials, so "u@v@h" has the host "h".
    const auto at = authority.rfind('@');
    const std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (at != std::string_view::npos && hostport.empty()) return std::nullopt;
    bool inside = false;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') inside = true;
        if (hostport[i] == ']') inside = false;
        // Colons inside brackets belong to the IPv6 address: "[::1]:80" splits into "[::1]" and
        // "80".
        if (hostport[i] == ':' && !inside) return HostPort{hostport.substr(0, i), hostport.substr(i + 1)};
    }
    return HostPort{hostport, {}};
}

// An empty port is valid. The cap stays above 65,535 and keeps the multiplication within 32 bits
// however many digits follow.
bool valid_port(std::string_view port) {
    std::uint32_t value = 0;
    for (char c : port) {
        if (!is_digit(c)) return false;
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 100'000);
    }
    return value <= 65'535;
}

// The address as the parser reads it: leading and trailing controls and
// spaces dropped, tabs and line breaks removed.
std::string cleaned(std::string_view address) {
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

}  // namespace

std::optional<ParsedUrl> parse(std::string_view address_in) {
    // `rest` and the views in `parts` point into this string, so it must live until the end.
    const std::string address = cleaned(address_in);
    const auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(address[0])) return std::nullopt;
    ParsedUrl out;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out.scheme += lower(c);
    }
    std::string_view rest = std::string_view(address).substr(colon + 1);
    const bool special = out.scheme == "http" || out.scheme == "https";
    if (!special && !rest.starts_with("//")) {
        // With no authority the host stays unset: "mailto:a b" is checked as "mailto:a%20b" and
        // yields the scheme alone.
        UriParse u(out.scheme + ":" + encode_rest(rest));
        if (!u.ok) return std::nullopt;
        return out;
    }
    // http(s) takes any run of slashes or backslashes here, even none, so "http:example.com" still
    // has a host.
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else {
        rest.remove_prefix(2);
    }
    // With no delimiter `end` is npos, and the authority runs to the end of the text.
    const auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
    auto parts = split_authority(rest.substr(0, end));
    if (!parts || !valid_port(parts->port)) return std::nullopt;
    auto host = special ? special_host(parts->host) : opaque_host(parts->host);
    if (!host) return std::nullopt;
    std::string check = out.scheme + "://";
    // A bracketed host goes in as it is, because encode_host would escape its brackets and colons.
    check += host->starts_with('[') ? *host : encode_host(*host);
    if (!parts->port.empty()) check += ":" + std::string(parts->port);
    UriParse u(check + "/");
    if (!u.ok) return std::nullopt;
    out.host = std::move(*host);
    return out;
}

}  // namespace dovel_engine::links::url
