// Certificate files: DER, PKCS #7 bundles and PEM text, and the subject of
// a certificate read without parsing the rest.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sign/cms.h"
#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

constexpr std::string_view kNoCertificate =
    "no certificate found (expected DER, PEM or a PKCS #7 bundle)";
constexpr std::string_view kNotClosed = "a PEM block is not closed";
constexpr std::string_view kBadBase64 = "PEM base64";

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
// Shortest BEGIN and END lines.
constexpr std::size_t kMinBeginLine = 16;
constexpr std::size_t kMinEndLine = 14;

constexpr std::uint32_t kPemReplacement = 0xFFFD;

// The code points of UTF-8 text, each invalid sequence one U+FFFD.
std::vector<std::uint32_t> decode_utf8(std::string_view s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t need;
        std::uint32_t cp, lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kPemReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need && i + j < s.size(); ++j) {
            const auto b = static_cast<std::uint8_t>(s[i + j]);
            const std::uint32_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
            cp = cp << 6 | (b & 0x3F);
        }
        if (j == need + 1) {
            out.push_back(cp);
            i += j;
        } else {
            // A maximal valid prefix is replaced as one.
            out.push_back(kPemReplacement);
            i += j;
        }
    }
    return out;
}

void encode_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode White_Space.
bool is_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// One line, trimmed at both ends, as UTF-8.
std::string trimmed(std::span<const std::uint32_t> line) {
    std::size_t a = 0, b = line.size();
    while (a < b && is_space(line[a])) ++a;
    while (b > a && is_space(line[b - 1])) --b;
    std::string s;
    s.reserve(b - a);
    for (std::size_t i = a; i < b; ++i) encode_utf8(line[i], s);
    return s;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The body of a block decoded; separators and every "=" removed first.
Result<Bytes> decode_body(std::string_view body) {
    Bytes out;
    out.reserve(body.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int have = 0;
    for (char c : body) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
        const int v = base64_value(c);
        if (v < 0) return std::unexpected(der::bad(kBadBase64));
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    if (have == 3) {
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    } else if (have == 2) {
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    }
    return out;
}

bool starts_ends(std::string_view line, std::string_view head, std::size_t min) {
    return line.size() >= min && line.starts_with(head) && line.ends_with(kDashes);
}

std::string_view label_of(std::string_view line, std::string_view head) {
    return line.substr(head.size(), line.size() - head.size() - kDashes.size());
}

bool accepted_label(std::string_view label) {
    return label == "CERTIFICATE" || label == "PKCS7" || label == "CMS";
}

Result<std::vector<Certificate>> load_text(der::View bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::vector<std::uint32_t> cps = decode_utf8(text);
    std::vector<Certificate> out;
    std::optional<std::string> label;  // the open block
    std::string body;
    std::size_t start = 0;
    while (start < cps.size()) {
        std::size_t end = start;
        while (end < cps.size() && cps[end] != '\n') ++end;
        std::size_t stop = end;
        if (end < cps.size() && stop > start && cps[stop - 1] == '\r') --stop;
        const std::string line = trimmed(std::span(cps).subspan(start, stop - start));
        start = end + 1;
        if (starts_ends(line, kBegin, kMinBeginLine)) {
            const std::string_view l = label_of(line, kBegin);
            label.reset();
            body.clear();
            if (accepted_label(l)) label = std::string(l);
            continue;
        }
        if (starts_ends(line, kEnd, kMinEndLine)) {
            if (!label || label_of(line, kEnd) != *label) continue;
            auto decoded = decode_body(body);
            if (!decoded) return std::unexpected(decoded.error());
            if (*label == "CERTIFICATE") {
                auto c = Certificate::parse(*decoded);
                if (!c) return std::unexpected(c.error());
                out.push_back(std::move(*c));
            } else {
                auto b = cms::certificate_bundle(*decoded);
                if (!b) return std::unexpected(b.error());
                for (Certificate& c : *b) out.push_back(std::move(c));
            }
            label.reset();
            body.clear();
            continue;
        }
        if (label) body += line;
    }
    if (label) return std::unexpected(der::bad(kNotClosed));
    if (out.empty()) return std::unexpected(der::bad(kNoCertificate));
    return out;
}

}  // namespace

Result<std::vector<Certificate>> load_certificates(der::View bytes) {
    if (!bytes.empty() && bytes[0] == 0x30) {
        auto one = Certificate::parse(bytes);
        if (one) return std::vector<Certificate>{std::move(*one)};
        auto bundle = cms::certificate_bundle(bytes);
        if (bundle) return std::move(*bundle);
        return std::unexpected(one.error());
    }
    return load_text(bytes);
}

std::optional<Name> subject_of(der::View bytes) {
    auto top = der::Tlv::read(bytes, false);
    if (!top || !top->rest.empty()) return std::nullopt;
    auto cert = top->expect(0x30, "Certificate");
    if (!cert) return std::nullopt;
    auto parts = cert->children();
    if (!parts || parts->empty()) return std::nullopt;
    auto tbs = (*parts)[0].children();
    if (!tbs || tbs->empty()) return std::nullopt;
    const std::size_t at = (*tbs)[0].tag == 0xA0 ? 5 : 4;
    if (tbs->size() <= at) return std::nullopt;
    auto name = Name::parse((*tbs)[at]);
    if (!name) return std::nullopt;
    return std::move(*name);
}

}  // namespace dovel_sign::x509
