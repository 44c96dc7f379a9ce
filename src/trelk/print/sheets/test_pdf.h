// Test-only: small PDF files assembled byte by byte, with the offsets of
// their objects and sections known, for the print reader's tables.
#pragma once

#include <fmt/format.h>
#include <zlib.h>

#include "trelk/print/sheets/lexer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelk_print::sheets::test_pdf {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The dictionary a text parses to (empty when it is not one).
inline Dict parse_dict(std::string_view text) {
    Lexer lx(bytes(text), 0);
    auto o = lx.object(0);
    return o && o->as<Dict>() ? *o->as<Dict>() : Dict{};
}

inline std::string deflate(std::string_view data, bool zlib_header = true) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, zlib_header ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A row of a cross-reference stream with field widths 1, 4, 2.
inline std::string row(std::uint8_t type, std::uint64_t a, std::uint64_t b) {
    std::string r(1, static_cast<char>(type));
    for (int i = 3; i >= 0; --i) r += static_cast<char>((a >> (8 * i)) & 0xFF);
    for (int i = 1; i >= 0; --i) r += static_cast<char>((b >> (8 * i)) & 0xFF);
    return r;
}

class File {
public:
    std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<std::uint32_t, std::uint64_t> offsets;

    std::uint64_t obj(std::uint32_t n, std::string_view body) {
        const std::uint64_t at = text.size();
        offsets[n] = at;
        text += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
        return at;
    }
    // A stream object; `dict` without << >> and /Length.
    std::uint64_t stream(std::uint32_t n, std::string_view dict, std::string_view data) {
        const std::uint64_t at = text.size();
        offsets[n] = at;
        text += fmt::format("{} 0 obj\n<< {} /Length {} >>\nstream\n", n, dict, data.size());
        text.append(data);
        text += "\nendstream\nendobj\n";
        return at;
    }
    // A classic table of the given objects (all so far when empty), one
    // subsection each, and its trailer; the table's offset.
    std::uint64_t table(std::string_view trailer, const std::vector<std::uint32_t>& only = {}) {
        const std::uint64_t at = text.size();
        text += "xref\n";
        if (only.empty() && offsets.count(0) == 0) text += "0 1\n0000000000 65535 f \n";
        for (const auto& [n, off] : offsets) {
            if (!only.empty() && std::find(only.begin(), only.end(), n) == only.end()) continue;
            text += fmt::format("{} 1\n{:010} 00000 n \n", n, off);
        }
        text += fmt::format("trailer\n<< {} >>\n", trailer);
        return at;
    }
    // A cross-reference stream (object n, W [1 4 2], rows given whole)
    // whose dictionary holds `dict`; its offset.
    std::uint64_t xref_stream(std::uint32_t n, std::string_view dict, std::string_view rows) {
        return stream(n, fmt::format("/Type /XRef /W [1 4 2] {}", dict), rows);
    }
    // Rows for objects 0 .. last of those in `offsets` (type 1), object 0 free.
    std::string rows(std::uint32_t last) const {
        std::string r;
        for (std::uint32_t n = 0; n <= last; ++n) {
            auto it = offsets.find(n);
            r += it == offsets.end() || n == 0 ? row(0, 0, 0) : row(1, it->second, 0);
        }
        return r;
    }
    std::string finish(std::uint64_t startxref) const {
        return text + fmt::format("startxref\n{}\n%%EOF\n", startxref);
    }
};

// A one-page document with a classic table: catalog 1, pages 2, page 3
// (its entries `page`), with `extra` objects after them.
inline std::string one_page(std::string_view page = "/MediaBox [0 0 612 792]",
                            const std::map<std::uint32_t, std::string>& extra = {}) {
    File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    f.obj(3, fmt::format("<< /Type /Page /Parent 2 0 R {} >>", page));
    for (const auto& [n, body] : extra) f.obj(n, body);
    const std::uint32_t size = (f.offsets.rbegin()->first) + 1;
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", size)));
}

}  // namespace trelk_print::sheets::test_pdf
