/*
 * Checks the geometry of a link's clickable area and resolves its relative address against a base
 * address. link_quads takes a flat list of numbers, eight to a quad, and keeps the quads that have
 * a real extent inside the link's rectangle. resolve_uri first refuses input it does not handle,
 * then rewrites both addresses with prepare so that uriparser accepts them, joins them and
 * normalises the result. Either path answers bad input with an empty result, not an error.
 */
#include "render/link_area.h"

#include <uriparser/Uri.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cmath>

#include "cos/utf8.h"
#include "render/inspect/core.h"

namespace dovel_render::link_area {

namespace {

// True if at least one triangle of three corners is higher than kQuadSlack, so quads whose points
// lie nearly on one line fail. The order of the corners does not matter, as all four triangles are
// tried.
bool passes_shape(const Quad& q) {
    const double p[4][2] = {{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}, {q[6], q[7]}};
    static constexpr int kTriangles[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    const double limit = static_cast<double>(kQuadSlack);
    for (const auto& t : kTriangles) {
        const double* a = p[t[0]];
        const double* b = p[t[1]];
        const double* c = p[t[2]];
        const double cross = std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        const double ab = std::hypot(b[0] - a[0], b[1] - a[1]);
        const double bc = std::hypot(c[0] - b[0], c[1] - b[1]);
        const double ca = std::hypot(a[0] - c[0], a[1] - c[1]);
        const double longest = std::fmax(std::fmax(ab, bc), ca);
        // The cross product is twice the area, which is the longest side times the height over it.
        // For (0, 0), (10, 0), (0, 5) it is 50 with a longest side of about 11.18, a height of
        // about 4.47. Multiplying instead of dividing also covers coinciding points, where both
        // sides are 0 and the test fails.
        if (cross > limit * longest) return true;
    }
    return false;
}

// Looks at the text before the first colon, which must start with a letter and go on with letters,
// digits, plus, minus or dot. "a/b:c" has no scheme because of the slash, but "localhost:80"
// counts as having one.
bool has_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(uri[0])) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

bool has_control_or_white(std::string_view s) {
    auto rest = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    while (!rest.empty()) {
        // Decoding is needed because the control range is meant for characters, not bytes: "Å" is
        // C3 85 in UTF-8, and its second byte alone would look like a control.
        auto st = dovel_cos::utf8::step(rest);
        if (st.c <= 0x1F || (st.c >= 0x7F && st.c <= 0x9F) || inspect::core::is_white(st.c)) return true;
        rest = rest.subspan(st.used);
    }
    return false;
}

// The host as an ASCII, lower-case name (IDNA for non-ASCII hosts).
std::optional<std::string> ascii_host(std::string_view host) {
    bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    if (ascii) {
        out.assign(host);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status);
        if (U_FAILURE(status)) return std::nullopt;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        char buffer[512];
        int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), buffer,
                                           sizeof buffer, &info, &status);
        uidna_close(idna);
        // A name that exactly fills the buffer is only a warning in ICU, not a failure, so the
        // length is tested too.
        if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) {
            return std::nullopt;
        }
        out.assign(buffer, static_cast<std::size_t>(n));
    }
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The WHATWG rules for http(s) addresses that the URI parser does not apply:
// backslashes before the query act as slashes, the host is lower-cased (and
// IDNA-encoded), other non-ASCII bytes and characters outside the URI syntax
// are percent-encoded.
std::optional<std::string> prepare(std::string_view in) {
    std::string s(in);
    // find gives npos when the character is absent, the largest value, so the smaller one is the
    // start of the query or fragment, if there is either.
    auto end = std::min(s.find('?'), s.find('#'));
    for (std::size_t i = 0; i < std::min(end, s.size()); ++i) {
        if (s[i] == '\\') s[i] = '/';
    }
    // Start of the authority, or npos for a plain path, which skips the host handling and is only
    // percent-encoded. As backslashes are already replaced, a reference starting with two of them
    // also counts as having a host.
    std::size_t auth = std::string::npos;
    if (s.starts_with("//")) {
        auth = 2;
    } else if (auto p = s.find("://"); p != std::string::npos && has_scheme(s)) {
        auth = p + 3;
        for (std::size_t i = 0; i < p; ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    }
    std::string out;
    std::size_t copied = 0;
    if (auth != std::string::npos) {
        auto stop = s.find_first_of("/?#", auth);
        if (stop == std::string::npos) stop = s.size();
        std::string_view authority = std::string_view(s).substr(auth, stop - auth);
        // The last at sign ends the user information, so the host is what follows it. The sign
        // itself stays with userinfo and is written back with it.
        auto at = authority.rfind('@');
        std::string_view userinfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
        std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
        std::string_view host = hostport, port;
        // A bracketed IPv6 address contains colons itself, so it is not split; its port, if there
        // is one, passes through ascii_host along with it.
        if (!hostport.starts_with('[')) {
            auto colon = hostport.rfind(':');
            if (colon != std::string_view::npos) {
                host = hostport.substr(0, colon);
                port = hostport.substr(colon);
            }
        }
        auto h = ascii_host(host);
        if (!h) return std::nullopt;
        out = s.substr(0, auth);
        out += userinfo;
        out += *h;
        out += port;
        copied = stop;
    }
    // The percent sign is not in this set, so existing escapes stay as they are: "a b%20" becomes
    // "a%20b%20". A byte such as C3 becomes "%C3".
    static constexpr std::string_view kEncode = "\"<>`{}|^ ";
    for (std::size_t i = copied; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80 || kEncode.find(static_cast<char>(c)) != std::string_view::npos) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string_view range(const UriTextRangeA& r) {
    if (!r.first || !r.afterLast) return {};
    return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

// Owns a parsed address together with its text. The ranges in uri point into text, so the text
// must live as long as they are used, and copying is ruled out because two objects would then free
// the same members.
struct Parsed {
    UriUriA uri{};
    std::string text;
    bool ok = false;
    explicit Parsed(std::string t) : text(std::move(t)) {
        const char* error = nullptr;
        ok = uriParseSingleUriA(&uri, text.c_str(), &error) == URI_SUCCESS;
    }
    ~Parsed() { uriFreeUriMembersA(&uri); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// A wrong count, a missing or non-finite number or a point outside the rectangle empties the whole
// result, while a quad that is merely too flat is dropped alone. The rectangle must have its lower
// corner first.
std::vector<Quad> link_quads(const std::vector<std::optional<float>>& values, const std::array<float, 4>& rect) {
    std::vector<Quad> out;
    const std::size_t n = values.size();
    if (n < 8 || n > kMaxQuadValues || n % 8 != 0) return out;
    const float x0 = rect[0] - kQuadSlack, y0 = rect[1] - kQuadSlack;
    const float x1 = rect[2] + kQuadSlack, y1 = rect[3] + kQuadSlack;
    for (std::size_t i = 0; i < n; ++i) {
        if (!values[i] || !std::isfinite(*values[i])) return {};
        const float v = *values[i];
        // Even positions hold x and odd ones y, each checked against its own pair of limits.
        const bool inside = (i % 2 == 0) ? (x0 <= v && v <= x1) : (y0 <= v && v <= y1);
        if (!inside) return {};
    }
    for (std::size_t i = 0; i < n; i += 8) {
        Quad q;
        for (std::size_t k = 0; k < 8; ++k) q[k] = *values[i + k];
        if (passes_shape(q)) out.push_back(q);
    }
    return out;
}

std::optional<std::string> resolve_uri(const std::optional<std::string>& base_in, std::string_view uri_in) {
    using inspect::core::trim_white;
    std::string_view uri = trim_white(uri_in);
    if (!base_in) return std::nullopt;
    std::string_view base = trim_white(*base_in);
    if (uri.empty() || base.size() > kMaxBaseUri) return std::nullopt;
    // Only relative references are resolved here; an address with its own scheme gives nothing.
    if (has_scheme(uri)) return std::nullopt;
    auto sep = base.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    if (sep + 3 < base.size() && (base[sep + 3] == '/' || base[sep + 3] == '\\')) return std::nullopt;
    // This must come before prepare, which would percent-encode a space and so hide it from the
    // check.
    if (has_control_or_white(uri) || has_control_or_white(base)) return std::nullopt;
    auto base_text = prepare(base);
    auto uri_text = prepare(uri);
    if (!base_text || !uri_text) return std::nullopt;
    Parsed b(*base_text);
    if (!b.ok) return std::nullopt;
    const std::string scheme = lower(range(b.uri.scheme));
    if ((scheme != "http" && scheme != "https") || range(b.uri.hostText).empty()) return std::nullopt;
    Parsed r(*uri_text);
    if (!r.ok) return std::nullopt;
    UriUriA joined{};
    // Frees the joined address on every return below. Its ranges can point into the texts of b and
    // r, so it is declared after them and is therefore released first.
    struct Free {
        UriUriA* u;
        ~Free() { uriFreeUriMembersA(u); }
    } free_joined{&joined};
    if (uriAddBaseUriA(&joined, &r.uri, &b.uri) != URI_SUCCESS) return std::nullopt;
    // A reference such as "//other/x" replaces the host of the base, so the joined address is
    // checked again.
    if (lower(range(joined.scheme)) != scheme || range(joined.hostText).empty()) return std::nullopt;
    // Default ports are dropped.
    const std::string_view port = range(joined.portText);
    const bool default_port = port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (default_port) joined.portText = UriTextRangeA{nullptr, nullptr};
    int chars = 0;
    if (uriToStringCharsRequiredA(&joined, &chars) != URI_SUCCESS) return std::nullopt;
    // The required length leaves out the terminating zero, which uriToStringA still writes; hence
    // the extra character here and the resize after it.
    std::string out(static_cast<std::size_t>(chars) + 1, '\0');
    if (uriToStringA(out.data(), &joined, chars + 1, nullptr) != URI_SUCCESS) return std::nullopt;
    out.resize(static_cast<std::size_t>(chars));
    // An empty path is "/".
    if (!joined.pathHead) {
        auto host_end = out.find_first_of("?#", scheme.size() + 3);
        out.insert(host_end == std::string::npos ? out.size() : host_end, "/");
    }
    return out;
}

}  // namespace dovel_render::link_area
