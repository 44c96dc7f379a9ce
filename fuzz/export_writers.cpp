// The office writers over page models from the bytes (export_models.h):
// HTML in both modes, DOCX and PPTX. Every package is read back entry by
// entry (stored or deflated) and every XML part parses with pugixml.
#include <zlib.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "common.h"
#include "export/as_docx.h"
#include "export/as_html.h"
#include "export/pptx.h"
#include "export_models.h"

namespace {

// Reads n bytes as a little-endian number, starting from the last and most significant one: the
// bytes 50 4B 03 04 give 0x04034B50. There is no bounds check here, so the caller must know that
// at + n lies within b.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::string inflated(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    // Negative window bits select raw deflate, the form a ZIP entry holds. With a positive value
    // zlib would look for its own header and refuse the data.
    inflateInit2(&z, -15);
    std::string out;
    char chunk[65536];
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // Z_OK means more output may follow. A finished stream, corrupt data, or input that runs out
    // without progress gives another code, so a cut-off entry ends the loop and then fails the
    // check below.
    do {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    dovel_fuzz::check(rc == Z_STREAM_END, "a deflated entry that does not inflate");
    return out;
}

// Walks the local headers of a package the writer made and parses its XML parts.
void check_package(const std::vector<std::uint8_t>& zip) {
    std::size_t at = 0;
    bool types = false;
    // 30 bytes is the fixed part of a local header. The walk ends at the first signature of
    // another kind, which the last check expects to be the central directory.
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50) {
        const auto method = le(zip, at + 8, 2);
        const auto crc = static_cast<std::uint32_t>(le(zip, at + 14, 4));
        std::uint64_t csize = le(zip, at + 18, 4);
        const auto name_len = le(zip, at + 26, 2);
        const auto extra_len = le(zip, at + 28, 2);
        const std::string name(reinterpret_cast<const char*>(zip.data() + at + 30), name_len);
        // All ones in the 32-bit field mean the size sits in the ZIP64 extra field. The 12 skips
        // that field's id and length (2 bytes each) and the 8-byte uncompressed size, so the ZIP64
        // field must come first among the extras.
        if (csize == 0xFFFFFFFF) csize = le(zip, at + 30 + name_len + 12, 8);
        const std::size_t data_at = at + 30 + name_len + extra_len;
        // This has to come before the content is read, since csize is taken from the header as it
        // stands.
        dovel_fuzz::check(data_at + csize <= zip.size(), "an entry running past the archive");
        const std::string content = method == 8 ? inflated(zip.data() + data_at, csize)
                                                : std::string(reinterpret_cast<const char*>(zip.data() + data_at), csize);
        // The CRC covers the uncompressed bytes, so for a deflated entry it also tests the
        // inflated result.
        dovel_fuzz::check(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                           static_cast<uInt>(content.size()))) == crc,
                          "an entry whose CRC does not match");
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            pugi::xml_document doc;
            const auto parsed = doc.load_buffer(content.data(), content.size());
            dovel_fuzz::check(parsed.status == pugi::status_ok, "a package part that is not well-formed XML");
        }
        types = types || name == "[Content_Types].xml";
        // The next header is found from the sizes alone, so the writer has to put real sizes in
        // the local header.
        at = data_at + csize;
    }
    dovel_fuzz::check(types, "a package without content types");
    dovel_fuzz::check(at + 22 <= zip.size() && le(zip, at, 4) == 0x02014B50, "no central directory after the entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const auto pages = dovel_fuzz::export_models::pages_from(in);
    // The title holds markup characters. In the two packages below, a title written into XML
    // without escaping would fail the parse; for HTML only the head and the end are compared.
    for (bool simple : {false, true}) {
        const auto html = dovel_export::as_html::html_written(pages, "t<&>", simple, "en-US");
        dovel_fuzz::check(html.text.starts_with("<!DOCTYPE html>\n") && html.text.ends_with("</body>\n</html>\n"),
                          "an HTML file without its head or end");
    }
    check_package(dovel_export::as_docx::docx_with_language(pages, "t<&>", "zh-Hant"));
    check_package(dovel_export::pptx::pptx(pages, "t<&>"));
    return 0;
}
