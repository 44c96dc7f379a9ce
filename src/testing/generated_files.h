// Large generated PDF files the benchmarks share, so that every reader is
// measured on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dovel_testing {

// A file of the Flate `streams` written plainly, then the objects `members`
// (number and text) packed `per` to a Flate object stream, the object
// streams numbered after every other object, and one Flate cross-reference
// stream; the catalog is object 1.
std::string packed_file(const std::vector<std::pair<std::uint32_t, std::string>>& members,
                        const std::vector<std::pair<std::uint32_t, std::string>>& streams = {},
                        std::uint32_t per = 100);

// A `pages`-page file: catalog 1, page tree 2, page dictionaries from 3 on in
// object streams of `per_objstm` objects, each page's content a plain Flate
// stream, and one Flate cross-reference stream.
std::string paged_file(int pages = 5000, int per_objstm = 100);

// The shape of a long report from a typesetting pipeline: `pages` pages
// whose page, font and resource dictionaries sit in object streams of
// `per_objstm` objects, each page's Flate content about `page_bytes` long
// (lines of positioned text in two of four fonts), four embedded font
// programs of 64 KiB shared by every page, eight links a page to other
// pages, an outline entry per page and one Flate cross-reference stream.
std::string typeset_file(int pages = 930, std::size_t page_bytes = 31 * 1024, int per_objstm = 100);

// The same file as a manual with a form: ten link annotations on every page
// (without appearances, as links are), a form of 300 text fields whose
// widgets sit on the last page, and a document script; the annotations,
// fields and script are in the object streams too.
std::string paged_form_file(int pages, int per_objstm = 100);

// A long manual: a `pages`-page file with two links on every page, each to a
// destination named in a name tree of four names a page (leaves of 32 names
// with their /Limits, each name's destination an object of its own), page
// labels in three ranges and a four-level outline of 2,640 items whose
// destinations are names; everything but the page contents in object
// streams.
std::string long_manual_file(int pages = 2000, int per_objstm = 100);

// A `pages`-page file whose pages each use three of twelve CID-keyed CJK
// fonts (Type0 over CIDFontType2, half of them embedded), the font,
// descendant and descriptor dictionaries in object streams.
std::string cjk_fonts_file(int pages = 1335, int per_objstm = 100);

// About `size` bytes of small objects after a damaged startxref, so that no
// cross-reference data is usable. With `one_page` the page tree's /Kids lists
// object 3 and /Count is 1 (opens that need a page count of one succeed);
// otherwise the tree is empty.
std::string headers_only_file(bool one_page = false, std::size_t size = 50u * 1024 * 1024);

// About `size` bytes of one page and streams of 4 KB of bytes that look
// compressed (every byte value, digits among them), after a damaged
// startxref: the shape of a scanned or typeset file whose cross-reference
// data must be rebuilt.
std::string damaged_streams_file(std::size_t size = 2u * 1024 * 1024);
// A three-page file whose page tree is missing (the catalog and the pages
// name an object that is not there) and whose cross-reference
// data points nowhere, with an image stream that runs into `blank` zero
// bytes (a region blanked by a failed copy) and has no endstream: every
// reader rebuilds it, and every load of that stream passes the blank region.
std::string blanked_region_file(std::size_t blank = 1024 * 1024);

// Page content of at least `target` bytes: lines of positioned, kerned
// text; or curves, lines, rectangles and painting.
std::string text_content(std::size_t target);
std::string path_content(std::size_t target);

// A figure of this process from /proc/self/status ("VmHWM:" the peak
// resident size, "VmRSS:" the present one), in MiB; 0 when it is not there.
double status_mib(const char* field);

// Starts the peak resident size afresh from the present one.
void reset_peak_resident();

}  // namespace dovel_testing
