/*
 * Builds PDF files as strings for tests, some well formed and some whose cross-references or
 * streams a reader cannot use. The well-formed builders first fix their object numbers by
 * arithmetic, so that objects can name others not yet written. They then gather plain objects and
 * stream data in two lists and hand both to packed_file, which lays out the bytes and writes the
 * cross-reference stream. The broken files are written out directly, without packed_file. Two
 * functions give bare page operators instead of a whole file, and the last two read a memory
 * figure of the process and reset its peak.
 */
#include "testing/generated_files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace dovel_testing {

namespace {

// Compresses into a buffer of zlib's worst-case size. compress takes the room in n and leaves the
// written length there, so the resize must follow it to cut off the unused tail.
std::string deflate(const std::string& s) {
    uLongf n = compressBound(s.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

// Appends the lowest `width` bytes of v, highest first: 0x1234 with width 2 gives 12 34. Higher
// bytes are dropped silently, so the caller picks a width that holds the value.
void put_be(std::string& s, std::uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Writes one whole stream object. dict_keys is pasted directly before /Length, so it is either
// empty or complete keys with a trailing space. /Length counts the compressed bytes and leaves out
// the newline before endstream.
void put_flate_stream(std::string& s, std::uint32_t num, const std::string& dict_keys, const std::string& data) {
    const std::string z = deflate(data);
    s += fmt::format("{} 0 obj\n<< {}/Length {} /Filter /FlateDecode >>\nstream\n", num, dict_keys, z.size());
    s += z;
    s += "\nendstream\nendobj\n";
}

}  // namespace

// Packs `members` into object streams of at most `per` objects and writes `streams` as objects of
// their own, since a stream may not live inside an object stream. The caller must supply object 1
// as the catalog, give each object its own number and pass `per` of at least 1, because it is a
// divisor. Numbers may have gaps.
std::string packed_file(const std::vector<std::pair<std::uint32_t, std::string>>& members,
                        const std::vector<std::pair<std::uint32_t, std::string>>& streams, std::uint32_t per) {
    std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::uint32_t highest = 0;
    for (const auto& [n, _] : members) highest = std::max(highest, n);
    for (const auto& [n, _] : streams) highest = std::max(highest, n);
    // The containers are numbered after the highest number in use, so they cannot clash with the
    // caller's. With members 1 to 4, streams 5 and 6 and per 3, the object streams are (4 + 2) / 3
    // = 2, numbered 7 and 8, and the cross-reference stream is 9.
    const std::uint32_t first_objstm = highest + 1;
    const auto objstms = static_cast<std::uint32_t>((members.size() + per - 1) / per);
    const std::uint32_t xref_num = first_objstm + objstms;
    // Cross-reference rows: type, offset or stream number, generation or index.
    std::vector<std::tuple<int, std::uint64_t, std::uint32_t>> rows(xref_num + 1, {0, 0, 0});
    // Object 0 heads the list of free objects, with generation 65535 as the format wants. Rows
    // that nothing fills in stay type 0, so a gap in the numbers reads as a free object.
    rows[0] = {0, 0, 65535};
    for (const auto& [n, data] : streams) {
        // The offset has to be taken before the object is appended, as it is where "n 0 obj"
        // begins.
        rows[n] = {1, s.size(), 0};
        put_flate_stream(s, n, "", data);
    }
    for (std::uint32_t k = 0; k < objstms; ++k) {
        std::string head, body;
        const std::size_t from = std::size_t{k} * per, to = std::min<std::size_t>(from + per, members.size());
        for (std::size_t i = from; i < to; ++i) {
            // Each pair in the head is an object number and its offset within the body, so it is
            // written before the body grows. Members 1 "AB" and 2 "C" give the head "1 0 2 3 " and
            // the body "AB", newline, "C", newline. /First is then 8, the length of the head,
            // where the offsets start counting.
            head += fmt::format("{} {} ", members[i].first, body.size());
            body += members[i].second + "\n";
            // A packed object is found by the number of its object stream and its place within it,
            // not by a file offset. The place restarts at 0 in each stream, hence i - from.
            rows[members[i].first] = {2, first_objstm + k, static_cast<std::uint32_t>(i - from)};
        }
        rows[first_objstm + k] = {1, s.size(), 0};
        put_flate_stream(s, first_objstm + k, fmt::format("/Type /ObjStm /N {} /First {} ", to - from, head.size()),
                         head + body);
    }
    // The cross-reference stream lists itself too, so its row must be set before the rows are
    // turned into bytes. Nothing is appended to s in between, so this offset equals `at` below.
    rows[xref_num] = {1, s.size(), 0};
    std::string data;
    // Each row takes 7 bytes, matching /W [1 4 2]: the second object in object stream 7 is 02 00
    // 00 00 07 00 01. The widths limit file offsets to below 4 GiB and places within an object
    // stream to 65535, so `per` must not go beyond 65536.
    for (auto [t, f2, f3] : rows) {
        data += static_cast<char>(t);
        put_be(data, f2, 4);
        put_be(data, f3, 2);
    }
    const std::uint64_t at = s.size();
    put_flate_stream(s, xref_num, fmt::format("/Type /XRef /W [1 4 2] /Size {} /Root 1 0 R ", xref_num + 1), data);
    s += fmt::format("startxref\n{}\n%%EOF\n", at);
    return s;
}

namespace {

// Shared body of paged_file and paged_form_file. Numbers run in blocks: catalog 1, page tree 2,
// pages from 3, then contents, then the form's objects. Two pages without a form use 3 and 4 for
// pages and 5 and 6 for contents, and packed_file goes on from 7.
std::string paged(int pages, int per_objstm, bool form) {
    // A negative page count becomes 0, which gives an empty page tree. The remainders by count
    // further down are inside loops over the pages, so they are not reached when it is 0.
    const auto count = static_cast<std::uint32_t>(std::max(pages, 0));
    const auto per = static_cast<std::uint32_t>(std::max(per_objstm, 1));
    const std::uint32_t first_page = 3, first_content = first_page + count;
    // With a form: links, widgets, the form, the script and its name tree
    // after the contents, the script's text a plain stream.
    constexpr std::uint32_t kLinksPerPage = 10, kFields = 300;
    const std::uint32_t first_link = first_content + count;
    // These numbers are worked out without a form too, but then no object is written under them
    // and none refers to them.
    const std::uint32_t first_widget = first_link + (form ? count * kLinksPerPage : 0);
    const std::uint32_t acroform = first_widget + kFields, script = acroform + 1, action = script + 1,
                        names = action + 1;
    std::vector<std::pair<std::uint32_t, std::string>> members;
    members.push_back({1, form ? fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm {} 0 R "
                                             "/Names << /JavaScript {} 0 R >> >>",
                                             acroform, names)
                               : std::string("<< /Type /Catalog /Pages 2 0 R >>")});
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids)});
    std::string widgets;
    // The same list of references serves twice, as annotations of the last page and as /Fields of
    // the form, because each of these objects is both field and widget.
    for (std::uint32_t k = 0; k < (form ? kFields : 0); ++k) widgets += fmt::format("{} 0 R ", first_widget + k);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string annots;
        if (form) {
            for (std::uint32_t k = 0; k < kLinksPerPage; ++k)
                annots += fmt::format("{} 0 R ", first_link + i * kLinksPerPage + k);
            // All widgets sit on the last page. Their /P entry below names that same page, so the
            // two have to change together.
            if (i + 1 == count) annots += widgets;
            annots = "/Annots [" + annots + "] ";
        }
        members.push_back({first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                                       "/Contents {} 0 R /Resources << >> {}>>",
                                                       first_content + i, annots)});
    }
    if (form) {
        // Links lead to the pages that follow and wrap round at the end: with 3 pages, the first
        // link of the last page goes to (2 + 0 + 1) % 3 = 0, the first page.
        for (std::uint32_t i = 0; i < count; ++i)
            for (std::uint32_t k = 0; k < kLinksPerPage; ++k)
                members.push_back({first_link + i * kLinksPerPage + k,
                                   fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] "
                                               "/Dest [{} 0 R /Fit] >>",
                                               100 + k * 20, 115 + k * 20, first_page + (i + k + 1) % count)});
        // The widgets stack in 20 rows and then start again at the bottom, overlapping earlier
        // ones: field 25 is in row 5, from 100 + 5 * 30 = 250 to 270. The top row ends at 690,
        // inside the page height of 792.
        for (std::uint32_t k = 0; k < kFields; ++k)
            members.push_back({first_widget + k,
                               fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (value {}) "
                                           "/Rect [72 {} 300 {}] /P {} 0 R /DA (/Helv 10 Tf 0 g) >>",
                                           k, k, 100 + k % 20 * 30, 120 + k % 20 * 30, first_page + count - 1)});
        members.push_back({acroform, fmt::format("<< /Fields [{}] /DA (/Helv 0 Tf 0 g) >>", widgets)});
        // The script is reached in steps: the catalog's /JavaScript names the name tree, its
        // "init" entry names this action, and the action's /JS names the stream added at the end
        // of the function.
        members.push_back({action, fmt::format("<< /S /JavaScript /JS {} 0 R >>", script)});
        members.push_back({names, fmt::format("<< /Names [(init) {} 0 R] >>", action)});
    }
    std::vector<std::pair<std::uint32_t, std::string>> streams;
    for (std::uint32_t i = 0; i < count; ++i)
        streams.push_back({first_content + i, fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET 0 0 m 100 100 l S", i + 1)});
    if (form) streams.push_back({script, "var total = 0; for (var i = 0; i < 1000; i++) total += i;"});
    return packed_file(members, streams, per);
}

}  // namespace

std::string paged_file(int pages, int per_objstm) { return paged(pages, per_objstm, false); }

// Imitates a typeset document: pages with links and two fonts each, an outline entry per page,
// incompressible font programs and contents of roughly page_bytes after compression. Everything
// but font programs and contents goes into object streams.
std::string typeset_file(int pages, std::size_t page_bytes, int per_objstm) {
    // At least one page is needed, as the outline root names a first and a last item.
    const auto count = static_cast<std::uint32_t>(std::max(pages, 1));
    const auto per = static_cast<std::uint32_t>(std::max(per_objstm, 1));
    constexpr std::uint32_t kFonts = 4;
    // 1 catalog, 2 page tree, 3 outline root, 4.. fonts and their
    // descriptors and programs, then pages, contents and outline items.
    const std::uint32_t first_font = 4, first_descriptor = first_font + kFonts,
                        first_program = first_descriptor + kFonts, first_page = first_program + kFonts,
                        first_content = first_page + count, first_item = first_content + count,
                        first_link = first_item + count;
    constexpr std::uint32_t kLinksPerPage = 8;
    std::vector<std::pair<std::uint32_t, std::string>> members;
    members.push_back({1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageMode /UseOutlines >>"});
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids)});
    members.push_back({3, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", first_item,
                                      first_item + count - 1, count)});
    for (std::uint32_t f = 0; f < kFonts; ++f) {
        // /Widths needs one entry per code from /FirstChar to /LastChar: 126 - 32 + 1 = 95.
        members.push_back({first_font + f,
                           fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /Serif{} /FirstChar 32 "
                                       "/LastChar 126 /Widths [{}] /FontDescriptor {} 0 R >>",
                                       f, fmt::join(std::vector<int>(95, 500), " "), first_descriptor + f)});
        members.push_back({first_descriptor + f,
                           fmt::format("<< /Type /FontDescriptor /FontName /Serif{} /Flags 32 /FontBBox [0 -200 "
                                       "1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV "
                                       "80 /FontFile2 {} 0 R >>",
                                       f, first_program + f)});
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Neighbouring pages share a font: page index 3 lists fonts 3 and 0. The contents select
        // only the first of the two, so the name made from i % kFonts there has to agree with `a`
        // here.
        const std::uint32_t a = i % kFonts, b = (i + 1) % kFonts;
        std::string annots;
        for (std::uint32_t k = 0; k < kLinksPerPage; ++k) annots += fmt::format("{} 0 R ", first_link + i * kLinksPerPage + k);
        members.push_back({first_page + i,
                           fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents {} 0 R "
                                       "/Resources << /Font << /F{} {} 0 R /F{} {} 0 R >> /ProcSet [/PDF /Text] >> "
                                       "/Annots [{}] >>",
                                       first_content + i, a, first_font + a, b, first_font + b, annots)});
        // The step of 37 scatters the targets over the file: in a 100-page file the third link of
        // the first page goes to page index 0 + 2 * 37 + 1 = 75.
        for (std::uint32_t k = 0; k < kLinksPerPage; ++k)
            members.push_back({first_link + i * kLinksPerPage + k,
                               fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 300 {}] /Border [0 0 0] "
                                           "/Dest [{} 0 R /XYZ 0 842 0] >>",
                                           100 + k * 80, 112 + k * 80, first_page + (i + k * 37 + 1) % count)});
        // The first item has no /Prev and the last no /Next, so the chain of items ends within the
        // block of numbers set aside for them.
        members.push_back({first_item + i,
                           fmt::format("<< /Title (Section {}) /Parent 3 0 R {}{}/Dest [{} 0 R /XYZ 0 842 0] >>",
                                       i + 1, i ? fmt::format("/Prev {} 0 R ", first_item + i - 1) : "",
                                       i + 1 < count ? fmt::format("/Next {} 0 R ", first_item + i + 1) : "",
                                       first_page + i)});
    }
    std::vector<std::pair<std::uint32_t, std::string>> streams;
    // Font programs: bytes that do not compress, as embedded fonts hardly do.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    // Shifts and exclusive-ors only, so a state of 0 would stay 0 for good; the start value must
    // not be 0. Font programs and page contents draw on the same state, so a change to the size or
    // number of programs also changes the text of the pages.
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::uint32_t f = 0; f < kFonts; ++f) {
        std::string program(64 * 1024, '\0');
        for (char& c : program) c = static_cast<char>(next() & 0xFF);
        streams.push_back({first_program + f, program});
    }
    // Page contents: lines of text with kerning, the numbers varying so that
    // Flate leaves about `page_bytes` of each.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string data;
        std::string z;
        // Three raw bytes are written for each byte wanted after compression. The loop ends with
        // the first line that reaches this length, and the 128 spare bytes hold that line's
        // overshoot and the closing ET.
        const std::size_t raw = page_bytes * 3;
        data.reserve(raw + 128);
        data += "BT\n";
        while (data.size() < raw) {
            // The kerning values are cast to int before 100 is taken off, because next gives
            // unsigned numbers: 30 becomes -70, where unsigned arithmetic would wrap to a huge
            // number.
            data += fmt::format("/F{} {} Tf {} {} Td [(w{:x}) {} (o{:x}) {} (rd{:x})] TJ\n", i % kFonts,
                                9 + next() % 4, 72 + next() % 400, 60 + next() % 700, next() % 4096,
                                static_cast<int>(next() % 200) - 100, next() % 4096,
                                static_cast<int>(next() % 200) - 100, next() % 65536);
        }
        data += "ET\n";
        streams.push_back({first_content + i, data});
    }
    return packed_file(members, streams, per);
}

std::string paged_form_file(int pages, int per_objstm) { return paged(pages, per_objstm, true); }

// A long manual in which links and outline items go to named destinations, so that opening one
// means a search through a name tree of three levels. Numbers up to the destinations are fixed in
// advance; tree nodes and outline items take theirs from the counter `next` as they are made.
std::string long_manual_file(int pages, int per_objstm) {
    const auto count = static_cast<std::uint32_t>(std::max(pages, 1));
    const auto per = static_cast<std::uint32_t>(std::max(per_objstm, 1));
    constexpr std::uint32_t kNamesPerPage = 4, kLinksPerPage = 2, kPerLeaf = 32, kLeavesPerNode = 16;
    // The outline has the same size whatever the page count: 40 chapters, 200 sections, 800
    // subsections and 1600 paragraphs, 2640 items in all.
    constexpr std::uint32_t kChapters = 40, kSections = 5, kSubsections = 4, kParagraphs = 2;
    const std::uint32_t first_page = 3, first_content = first_page + count, first_link = first_content + count;
    const std::uint32_t first_dest = first_link + count * kLinksPerPage;
    const std::uint32_t names = count * kNamesPerPage;
    const std::uint32_t first_node = first_dest + names;
    // Name 5 is "p00002.b": page 5 / 4 + 1, letter 5 % 4. The padding to five digits makes the
    // order of the names equal the order of n up to page 99999, which the name tree relies on, as
    // its keys must be sorted. The letters cover four names per page, so a larger kNamesPerPage
    // needs more of them.
    auto name_of = [](std::uint32_t n) { return fmt::format("p{:05}.{}", n / kNamesPerPage + 1, "abcd"[n % kNamesPerPage]); };
    // The catalog is left out until the end, since it names the name tree and the outline root,
    // whose numbers are not known yet.
    std::vector<std::pair<std::uint32_t, std::string>> members;
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids)});
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string annots;
        for (std::uint32_t k = 0; k < kLinksPerPage; ++k) annots += fmt::format("{} 0 R ", first_link + i * kLinksPerPage + k);
        members.push_back({first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                                       "/Contents {} 0 R /Resources << >> /Annots [{}] >>",
                                                       first_content + i, annots)});
        for (std::uint32_t k = 0; k < kLinksPerPage; ++k) {
            // Counts in names, not pages: for i = 2 and k = 1 the target is 14 + 13 + 1 = 28,
            // which with 10 pages (40 names) is "p00008.a".
            const std::uint32_t target = (i * 7 + k * 13 + 1) % names;
            members.push_back({first_link + i * kLinksPerPage + k,
                               fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] "
                                           "/A << /S /GoTo /D ({}) >> >>",
                                           100 + k * 20, 115 + k * 20, name_of(target))});
        }
    }
    // Each name's destination an object of its own, as typesetters write them.
    for (std::uint32_t n = 0; n < names; ++n)
        members.push_back({first_dest + n, fmt::format("[{} 0 R /XYZ 72 {} null]", first_page + n / kNamesPerPage,
                                                       800 - n % kNamesPerPage * 150)});
    // The name tree: leaves of 32 names, nodes of 16 leaves, under a root.
    std::uint32_t next = first_node;
    // The range holds the first and the last name of a leaf, both included, from which the node
    // above takes its /Limits.
    std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> leaves;  // number, range
    // The last leaf may be shorter. 600 pages have 2400 names, which make 75 leaves and, at 16 to
    // a node, 5 nodes.
    for (std::uint32_t from = 0; from < names; from += kPerLeaf) {
        const std::uint32_t to = std::min(from + kPerLeaf, names);
        std::string pairs;
        for (std::uint32_t n = from; n < to; ++n) pairs += fmt::format("({}) {} 0 R ", name_of(n), first_dest + n);
        members.push_back({next, fmt::format("<< /Limits [({}) ({})] /Names [{}] >>", name_of(from), name_of(to - 1), pairs)});
        leaves.push_back({next++, {from, to - 1}});
    }
    std::string root_kids;
    for (std::size_t from = 0; from < leaves.size(); from += kLeavesPerNode) {
        const std::size_t to = std::min<std::size_t>(from + kLeavesPerNode, leaves.size());
        std::string node_kids;
        for (std::size_t l = from; l < to; ++l) node_kids += fmt::format("{} 0 R ", leaves[l].first);
        // A node's limits run from the first name of its first leaf to the last name of its last
        // leaf. A lookup uses them to skip whole branches, so they must enclose all that lies
        // below.
        members.push_back({next, fmt::format("<< /Limits [({}) ({})] /Kids [{}] >>", name_of(leaves[from].second.first),
                                             name_of(leaves[to - 1].second.second), node_kids)});
        root_kids += fmt::format("{} 0 R ", next++);
    }
    const std::uint32_t tree = next++;
    members.push_back({tree, fmt::format("<< /Kids [{}] >>", root_kids)});
    // A deep outline: chapters, sections, subsections and paragraphs, each
    // item's destination a name.
    const std::uint32_t outlines = next++;
    std::uint32_t item_count = 0;
    // Every third name is taken, starting over at the end of the list: ordinal 5 is name 15,
    // "p00004.d", given at least four pages.
    auto page_name = [&](std::uint32_t ordinal) { return name_of(ordinal * 3 % names); };
    // Writes `n` items under `parent`, each with `children(level)` below it;
    // the first and last numbers.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t, int)> level =
        [&](std::uint32_t parent, std::uint32_t n, int depth) {
            // Takes the numbers of all n siblings before going deeper. That keeps them in a row,
            // which /Prev, /Next and the returned last number depend on; if each item took its
            // number after its children, me - 1 would be some descendant. When the chapters are N
            // to N + 39, the first chapter's sections are N + 40 to N + 44.
            const std::uint32_t first = next;
            next += n;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t me = first + k;
                std::string below;
                // Below paragraphs the number of children is 0, which ends the recursion.
                const std::uint32_t inner = depth == 0 ? kSections : depth == 1 ? kSubsections : depth == 2 ? kParagraphs : 0;
                if (inner > 0) {
                    auto [f, l] = level(me, inner, depth + 1);
                    below = fmt::format("/First {} 0 R /Last {} 0 R /Count {} ", f, l, depth == 0 ? inner : -static_cast<int>(inner));
                }
                std::string links;
                if (k > 0) links += fmt::format("/Prev {} 0 R ", me - 1);
                if (k + 1 < n) links += fmt::format("/Next {} 0 R ", me + 1);
                // An item is added after everything below it, so item_count runs from the bottom
                // up: the first two paragraphs get ordinals 0 and 1, and the subsection holding
                // them gets 2.
                members.push_back({me, fmt::format("<< /Title (Heading {}.{}) /Parent {} 0 R {}{}/Dest ({}) >>", depth + 1,
                                                   k + 1, parent, links, below, page_name(item_count++))});
            }
            return std::pair{first, first + n - 1};
        };
    auto [first_chapter, last_chapter] = level(outlines, kChapters, 0);
    members.push_back({outlines, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>",
                                             first_chapter, last_chapter, kChapters)});
    // Page labels go by zero-based page index. With 100 pages, indexes 0 to 11 have small roman
    // numerals, 12 to 79 decimal numbers, and from 80 on letters after the prefix "Appendix ".
    members.push_back({1, fmt::format("<< /Type /Catalog /Pages 2 0 R /Names << /Dests {} 0 R >> /Outlines {} 0 R "
                                      "/PageMode /UseOutlines /PageLabels << /Nums [0 << /S /r >> 12 << /S /D >> "
                                      "{} << /S /A /P (Appendix ) >>] >> >>",
                                      tree, outlines, count > 40 ? count - 20 : count)});
    // Puts the objects in number order, which brings the catalog, added last, to the front of the
    // first object stream. packed_file fills its streams in list order, so this decides which
    // objects share one.
    std::sort(members.begin(), members.end());
    std::vector<std::pair<std::uint32_t, std::string>> streams;
    for (std::uint32_t i = 0; i < count; ++i)
        streams.push_back({first_content + i, fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET", i + 1)});
    return packed_file(members, streams, per);
}

std::string cjk_fonts_file(int pages, int per_objstm) {
    const auto count = static_cast<std::uint32_t>(std::max(pages, 1));
    const auto per = static_cast<std::uint32_t>(std::max(per_objstm, 1));
    // Twelve CID-keyed fonts, half embedded; each takes a font, its
    // descendant and its descriptor, and the embedded ones a program stream.
    constexpr std::uint32_t kFonts = 12, kFontsPerPage = 3;
    // This list and the orderings below go by the same index, so an added or moved face needs the
    // same change in both, and in kFonts.
    const char* const faces[kFonts] = {"SimSun", "SimHei", "KaiTi", "FangSong", "MicrosoftYaHei", "DengXian",
                                       "STSong-Light", "STHeiti", "NSimSun", "MingLiU", "PMingLiU", "MSMincho"};
    const char* const orderings[kFonts] = {"GB1", "GB1", "GB1", "GB1", "GB1", "GB1",
                                           "GB1", "GB1", "GB1", "CNS1", "CNS1", "Japan1"};
    const std::uint32_t first_page = 3, first_content = first_page + count, first_font = first_content + count;
    // A font takes three numbers in a row, so font 2 has first_font + 6, 7 and 8. Programs are
    // numbered by font index although only even fonts have one; the odd numbers remain free
    // entries in the cross-reference.
    const std::uint32_t first_program = first_font + kFonts * 3;
    std::vector<std::pair<std::uint32_t, std::string>> members;
    std::vector<std::pair<std::uint32_t, std::string>> streams;
    members.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", count, kids)});
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string fonts;
        // The step of 5 gives each page three different fonts out of the 12: the first page has 0,
        // 5 and 10, the third 2, 7 and 0. The remainder is taken first and then multiplied by 3 to
        // land on a font, not on its descendant or descriptor.
        for (std::uint32_t k = 0; k < kFontsPerPage; ++k) fonts += fmt::format("/F{} {} 0 R ", k, first_font + (i + k * 5) % kFonts * 3);
        members.push_back({first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                                       "/Contents {} 0 R /Resources << /Font << {}>> >> >>",
                                                       first_content + i, fonts)});
        streams.push_back({first_content + i, "BT /F0 10 Tf 72 720 Td <0001000200030004> Tj /F1 10 Tf <00050006> Tj "
                                              "/F2 10 Tf <0007> Tj ET"});
    }
    for (std::uint32_t f = 0; f < kFonts; ++f) {
        const std::uint32_t font = first_font + f * 3, descendant = font + 1, descriptor = font + 2;
        const bool embedded = f % 2 == 0;
        // An embedded font gets a subset tag of six capitals and a plus sign, the last letter made
        // from the index: font 2 is "ABCDEC+KaiTi". The others keep the bare face name, by which a
        // reader must find a substitute.
        const std::string base = embedded ? fmt::format("ABCDE{}+{}", static_cast<char>('A' + f), faces[f]) : faces[f];
        members.push_back({font, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                                             "/DescendantFonts [{} 0 R] >>",
                                             base, descendant)});
        // /W gives CIDs 1 to 3 a width of 500 and CIDs 5 to 8 a width of 1000; CID 4 is in neither
        // range and falls back to /DW.
        members.push_back({descendant, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo "
                                                   "<< /Registry (Adobe) /Ordering ({}) /Supplement 5 >> "
                                                   "/FontDescriptor {} 0 R /DW 1000 /W [1 [500 500 500] 5 8 1000] >>",
                                                   base, orderings[f], descriptor)});
        members.push_back({descriptor, fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 6 /FontBBox [0 -141 996 855] "
                                                   "/ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 {}>>",
                                                   base, embedded ? fmt::format("/FontFile2 {} 0 R ", first_program + f) : "")});
        // The program is one byte value repeated, so it is not a readable font, yet its content
        // differs from font to font.
        if (embedded) streams.push_back({first_program + f, std::string(2048, static_cast<char>(f))});
    }
    std::sort(streams.begin(), streams.end());
    return packed_file(members, streams, per);
}

// Writes plain objects with no cross-reference table and a startxref that points past the end of
// any file smaller than that offset, so a reader has to find the objects by scanning for their
// headers.
std::string headers_only_file(bool one_page, std::size_t size) {
    std::string s = fmt::format(
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n",
        one_page ? "3 0 R" : "", one_page ? 1 : 0);
    const std::string filler(160, 'x');
    // The size is checked before each object, so the file passes `size` by up to one object and
    // the trailer. A size below that of the opening objects adds none.
    for (std::uint32_t n = 3; s.size() < size; ++n)
        s += fmt::format("{} 0 obj\n<< /Type /Thing /Name ({}) /Next {} 0 R >>\nendobj\n", n, filler, n + 1);
    s += "trailer\n<< /Root 1 0 R >>\nstartxref\n999999999999\n%%EOF\n";
    return s;
}

// Fills the file with streams that claim to be Flate data but hold pseudo-random bytes. Their
// /Length is right, so a reader can step over each one and meets the damage only on decoding. As
// startxref is of no use either, the objects have to be found by a scan.
std::string damaged_streams_file(std::size_t size) {
    std::string s =
        "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n";
    constexpr std::size_t kData = 4096;
    std::uint32_t state = 2463534242u;
    for (std::uint32_t n = 4; s.size() < size; ++n) {
        s += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n", n, kData);
        // The start value is fixed, so the bytes are the same in every run, and the state carries
        // on from one stream to the next, so the streams differ.
        for (std::size_t i = 0; i < kData; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            s += static_cast<char>(state >> 24);
        }
        s += "\nendstream\nendobj\n";
    }
    s += "trailer\n<< /Root 1 0 R >>\nstartxref\n999999999999\n%%EOF\n";
    return s;
}

// Three pages sharing one image, then a run of zero bytes, then the tail of a cross-reference
// table. The zeros follow the image data with no endstream between. Object 9, the page tree named
// by the catalog and the pages, is not written, so the pages can be found only through their own
// headers.
std::string blanked_region_file(std::size_t blank) {
    std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\n";
    for (int page = 0; page < 3; ++page) {
        // Pages are objects 2, 4 and 6, each followed by its contents in 3, 5 and 7, which leaves
        // 8 for the image.
        const int n = 2 + page * 2;
        s += fmt::format("{} 0 obj\n<< /Type /Page /Parent 9 0 R /MediaBox [0 0 595 842] /Contents {} 0 R >>\nendobj\n", n, n + 1);
        const std::string content = fmt::format("q 10 0 0 10 {} 100 cm /Im1 Do Q", 50 * page);
        s += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", n + 1, content.size(),
                         content);
    }
    // One byte for each of the 32 * 64 grey pixels; the size has to follow the width and height
    // written below.
    constexpr std::size_t kData = 2048;
    s += fmt::format("8 0 obj\n<< /Type /XObject /Subtype /Image /Width 32 /Height 64 /BitsPerComponent 8 "
                     "/ColorSpace /DeviceGray /Length {} >>\nstream\n", kData);
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < kData; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        s += static_cast<char>(state >> 24);
    }
    s.append(blank, '\0');
    s += "0000480144 00000 n\r\n0000002504 00000 n\r\ntrailer\r\n<< /Size 9 /Root 1 0 R >>\r\nstartxref\r\n"
         "116\r\n%%EOF\r\n";
    return s;
}

// Uncompressed text operators, repeated until at least `target` bytes are there. The last block is
// kept whole, so BT and ET stay paired and the result may run somewhat over. A target of 0 gives
// an empty string.
std::string text_content(std::size_t target) {
    std::string s;
    for (int line = 0; s.size() < target; ++line) {
        // The baseline steps down by 12 from 720 to 12 over 60 blocks and then starts again at the
        // top, so it stays on the page however long the content is.
        s += "BT\n/F1 9.5 Tf\n1 0 0 1 72 " + std::to_string(720 - line % 60 * 12) + " Tm\n";
        s += "[(The quick brown) -250 (fox jumps over) -333.5 (the lazy dog) 120 (, again.)] TJ\n";
        s += "0 -11.4 Td\n(Plain shown text with \\(escapes\\) in it) Tj\nET\n";
    }
    return s;
}

// The same for path operators. q and Q around each block keep its cm from adding up over the
// blocks.
std::string path_content(std::size_t target) {
    std::string s;
    for (int k = 0; s.size() < target; ++k) {
        // The two periods differ, so a starting point returns only after 3500 blocks: block 501
        // starts at x = 1.25 and y = 375.75.
        double x = k % 500 * 1.25, y = k % 700 * 0.75;
        s += "q 0.5 w 0.2 0.4 0.6 RG " + std::to_string(x) + " " + std::to_string(y) + " m\n";
        s += "10.5 20.25 30.125 40 50.5 60.75 c 100 200 l 12 13 14 15 re\n";
        s += "1 0 0 1 3.5 -2.25 cm 0 0 1 1 re f* S Q\n";
    }
    return s;
}

// Finds the line that starts with `field` and turns its figure from kB into MiB, so 2048 kB gives
// 2. The field must include its colon, as in "VmRSS:", because std::stod throws if the rest of the
// line begins with one. Returns 0 if there is no such line or the file cannot be opened.
double status_mib(const char* field) {
    std::ifstream f("/proc/self/status");
    const std::string_view key(field);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// Writing 5 here makes Linux set the peak resident size (VmHWM) back to the current one, so a
// later status_mib("VmHWM:") covers only what ran in between. The temporary stream is flushed and
// closed at the end of the statement. A failed write goes unreported and leaves the old peak.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace dovel_testing
