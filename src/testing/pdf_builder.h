// Test-only: assembling small PDF files in memory from object bodies, with a
// correct cross-reference table and trailer, so tests can hand real files to
// the engine and to independent checkers (qpdf --check, pdfinfo, mutool).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_testing {

class PdfBuilder {
public:
    // Sets the body (the text between "N 0 obj" and "endobj") of object `num`.
    PdfBuilder& object(std::uint32_t num, std::string_view body);
    // Sets a stream object: its dictionary entries (without << >> and
    // without /Length) and its raw data; /Length is added.
    PdfBuilder& stream(std::uint32_t num, std::string_view dict_entries, std::string_view data);
    // Extra trailer entries besides /Size and /Root (e.g. "/Info 9 0 R").
    PdfBuilder& trailer(std::string_view entries);

    // The complete file: header with a binary comment, the objects in
    // number order, the table and the trailer pointing at object `root`.
    std::string build(std::uint32_t root = 1) const;

    // A one-page document: catalog 1, pages 2, page 3, content 4 drawing
    // `content` (default: a filled rectangle).
    static PdfBuilder minimal(std::string_view content = "0 0 m 100 0 l 100 100 l h f");
    // A document of `count` pages (at least 1) in one flat page tree, each
    // page writing its number in a shared Helvetica and holding a link to
    // the next page, with a bookmark every 100 pages: catalog 1, pages 2,
    // font 3, outline 4, then page, content and link of page k (from 0) at
    // 10 + 3k, 11 + 3k and 12 + 3k, and the bookmarks after them.
    static PdfBuilder numbered_pages(std::uint32_t count);
    // A document of one page per content stream, US Letter, with Helvetica
    // as /F: catalog 1, pages 2, font 3, then page and content of page k
    // (from 0) at 10 + 2k and 11 + 2k.
    static PdfBuilder helvetica_pages(const std::vector<std::string>& contents);
    // A 1000 x 1000 page (catalog 1, pages 2, page 3) holding one black ink
    // comment, object 4, of `rows` strokes of 1,000 points: stroke r runs
    // through (0, r), (1, r) ... (999, r).
    static PdfBuilder ink_drawing(std::uint32_t rows);

private:
    std::map<std::uint32_t, std::string> bodies_;
    std::string trailer_;
};

// Appends an incremental update to a whole file: the given object bodies,
// a classic table with one subsection per object, and a trailer with /Size,
// /Root 1 0 R, /Prev (the file's last startxref) and `trailer_extra`.
void append_update(std::string& file, const std::map<std::uint32_t, std::string>& bodies, std::uint32_t size,
                   std::string_view trailer_extra = "");

inline std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace dovel_testing
