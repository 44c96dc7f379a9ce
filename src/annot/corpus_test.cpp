// The comment layer's readers on the third-party corpus: the page walk
// against qpdf's page list, the standard-face widths against ghostscript, and
// the style of every free-text comment.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "annot/appearance.h"
#include "annot/info.h"
#include "annot/links.h"
#include "annot/lookup.h"
#include "annot/text_scan.h"
#include "annot/text_style.h"
#include "annot/types.h"
#include "cos/utf8.h"
#include "fonts/win_ansi.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_fonts::std14::Std14;
namespace fs = std::filesystem;

// The strings this returns are the keys of the difference maps below, so a map entry has to be
// written as folder/file.pdf relative to the corpus root, exactly as fs::relative gives it.
std::string rel(const fs::path& p) { return fs::relative(p, dovel_testing::corpus_dir()).string(); }

// The manifest is parsed on the first call and kept for the whole run. A file without a row, or
// whose notes give no password, yields nothing; both readers then open it without one.
std::optional<std::string> password_of(const fs::path& path) {
    static const auto rows = dovel_testing::read_manifest();
    for (const auto& row : rows)
        if (row.path() == path) return dovel_testing::manifest_password(row.get("notes"));
    return std::nullopt;
}

// The file opened (with its manifest password), or the store's error.
std::expected<Document, std::string> open_corpus(const fs::path& path) {
    auto bytes = dovel_testing::read_file(path.string());
    if (!bytes) return std::unexpected("unreadable file");
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    const auto password = password_of(path);
    // The password comes from the same lookup that fills qpdf's --password argument, so an
    // encrypted file is compared with both readers holding the same key.
    auto doc = password ? Document::open_with_password(buffer, *password) : Document::open(buffer);
    if (!doc) return std::unexpected(doc.error().message());
    return std::move(*doc);
}

// Files whose page list differs from qpdf's, with the cause.
const std::map<std::string, std::string> kPageDifferences = {
    {"damaged/opf_T02-01_003_document-catalog-indirecte-pa-5b6e58.pdf",
     "the catalog has no /Pages: no page tree (qpdf lists no pages)"},
    {"damaged/opf_T02-02_005_page-tree-no-kids.pdf",
     "the root Pages node has no /Kids, so the walk lists it as the only page; qpdf lists none"},
    {"damaged/pdfjs_issue9105_other.pdf",
     "the store finds no document catalog in the damaged file (nor does pdfinfo); qpdf's "
     "reconstruction finds one"},
    {"damaged/pyhanko_broken-objstream3.pdf",
     "the object stream's header has nine numbers for five objects: the store reads its four "
     "whole pairs, the Pages node and its page among them; qpdf, pdfinfo and mutool read none"},
    {"encrypted/qpdf_bad-encryption-length.pdf",
     "its malformed encryption dictionary asks for a password (as pdfinfo says too); qpdf reads "
     "it with the empty one"},
    {"xref-streams/pdfjs_issue9418.pdf",
     "the classic table misplaces the catalog; the store reads it through /XRefStm, while qpdf, "
     "pdfinfo and mutool reconstruct and lose /Pages"},
    {"xref-streams/qpdf_xref-compressed-in-compressed.pdf",
     "page 27 appears twice in the tree: the walk lists it once, qpdf repairs the tree with a "
     "copy (83 0 R)"},
};

// qpdf's page object references in page order; none when qpdf can't read
// the file.
std::optional<std::vector<std::string>> qpdf_page_refs(const fs::path& file) {
    // The arguments go to the tool as a list, one element each. The file path has to stay last,
    // after the optional password.
    std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=pages"};
    if (auto pw = password_of(file)) argv.push_back("--password=" + *pw);
    argv.push_back(file.string());
    auto run = dovel_testing::peer_run(argv, 120);
    // qpdf exits with 3 when it succeeded with warnings, which is common on damaged files, so its
    // output still counts. With another non-zero code the file is treated as unreadable.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    // The false argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next line tests before it looks for a key.
    auto j = nlohmann::json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("pages") || !j["pages"].is_array()) return std::nullopt;
    std::vector<std::string> out;
    // A page entry without an object reference becomes "?" instead of being dropped. The later
    // pages keep their positions, and the "?" can't equal a reference of ours, so the file shows
    // up as differing.
    for (const auto& page : j["pages"]) out.push_back(page.value("object", std::string("?")));
    return out;
}

// The difference list is checked in both directions: a file not on it must agree with qpdf, and a
// file on it must still differ. A change in either reader therefore shows up as a failure until
// the list is brought up to date.
TEST(AnnotCorpus, PageRefsMatchQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t files = 0, agree = 0, no_tree = 0, unread = 0;
    std::set<std::string> differing;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const auto want = qpdf_page_refs(path);
        if (!want) {
            ++unread;
            continue;
        }
        // Files are counted before our side opens them. One that qpdf reads and the store refuses
        // is a difference here, whereas the link and comment tests skip such files.
        ++files;
        const auto doc = open_corpus(path);
        std::vector<std::string> got;
        // This stays empty only when our walk gave a page list. Agreement needs it empty as well
        // as equal lists: a file that fails to open leaves got empty, which would otherwise match
        // a file where qpdf lists no pages.
        std::string why;
        if (!doc) {
            why = "does not open: " + doc.error();
        } else if (auto refs = dovel_annot::lookup::page_refs(*doc)) {
            for (const ObjRef& r : *refs) got.push_back(fmt::format("{} {} R", r.num, r.generation));
        } else {
            why = refs.error().message();
            if (refs.error().kind() == dovel_annot::AnnotError::Kind::NoPageTree) ++no_tree;
        }
        const bool same = why.empty() && got == *want;
        if (same) ++agree;
        const std::string name = rel(path);
        // True for the two expected outcomes: the file agrees and is not listed (true == true), or
        // it differs and is listed (false == false). The second kind is recorded in differing for
        // the check after the loop. What passes this point is a surprise and fails below.
        if (same == !kPageDifferences.contains(name)) {
            if (!same) differing.insert(name);
            continue;
        }
        if (same) {
            ADD_FAILURE() << name << " agrees with qpdf now: take it off the list";
            continue;
        }
        differing.insert(name);
        std::string first;
        // Runs to the longer of the two lists and shows "-" where one has ended. With two pages of
        // ours against three of qpdf's that otherwise match, the message names page 3 with "-" for
        // ours.
        for (std::size_t i = 0; i < std::max(got.size(), want->size()); ++i) {
            const std::string a = i < got.size() ? got[i] : "-", b = i < want->size() ? (*want)[i] : "-";
            if (a != b) {
                first = fmt::format("page {}: ours {}, qpdf's {}", i + 1, a, b);
                break;
            }
        }
        ADD_FAILURE() << name << ": " << got.size() << " pages against qpdf's " << want->size() << " "
                      << why << " " << first;
    }
    // Catches a listed file that the loop never judged, for instance because qpdf stopped reading
    // it and it was passed over as unread. An entry whose file is absent from the corpus folder is
    // let through.
    for (const auto& [name, cause] : kPageDifferences)
        EXPECT_TRUE(differing.contains(name) || !fs::exists(dovel_testing::corpus_dir() / name))
            << name << " (" << cause << ") no longer differs or was not read";
    std::cout << fmt::format("page walk: {} files qpdf reads, {} agree, {} listed ({} without a page tree), "
                             "{} qpdf can't read\n",
                             files, agree, kPageDifferences.size(), no_tree, unread);
    // A floor on the files compared, so that a run in which qpdf fails almost everywhere can't
    // pass by having nothing to compare.
    EXPECT_GT(files, 700u);
}

// Codes of Symbol and ZapfDingbats (reached through the WinAnsi character of
// the byte) where the face's own encoding has no glyph: the width table
// holds 0, ghostscript measures .notdef (250 in Symbol, 0xF0 its Apple logo
// at 790, which the table's Symbol encoding leaves out).
struct WidthExcuse {
    Std14::Face face;
    std::vector<std::uint8_t> bytes;
};
const WidthExcuse kWidthExcuses[] = {
    {Std14::Symbol, {0x80, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8E,
                     0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9E,
                     0x9F, 0xF0, 0xFF}},
    {Std14::ZapfDingbats, {0x8E, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
                           0x9B, 0x9C, 0x9E, 0x9F, 0xA0, 0xF0, 0xFF}},
};

// Only a text that is exactly one WinAnsi byte can be excused, so longer labels and words are held
// to ghostscript's figures in every face. The length is taken after conversion: the euro sign is
// three bytes in UTF-8 but the single byte 0x80 here, which the Symbol row holds.
bool width_excused(Std14 face, std::string_view text) {
    const auto bytes = dovel_fonts::win_ansi(text);
    if (bytes.size() != 1) return false;
    for (const auto& e : kWidthExcuses) {
        if (Std14(e.face) == face && std::ranges::find(e.bytes, bytes[0]) != e.bytes.end()) return true;
    }
    return false;
}

// Files whose links differ from a reading of qpdf's objects, with the cause.
const std::map<std::string, std::string> kLinkDifferences = {
};

// One link as qpdf's JSON shows it: page, position, rectangle and, when
// plain, its web address or target page.
struct PeerLink {
    // Both count from zero. The index is the position in the page's whole /Annots array, so
    // annotations that are not links take up numbers too.
    std::uint64_t page = 0, index = 0;
    std::array<double, 4> rect{};
    // At most one of these two is set. When neither is, as with a named destination, only the
    // link's position and rectangle are compared.
    std::optional<std::string> uri;
    std::optional<std::uint64_t> to_page;
};

// Two digits make one byte, so "4a6f" gives "Jo"; an odd digit at the end is left out. The input
// must be hexadecimal, since std::stoi throws on a pair it can't read.
std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What qpdf --json=2 (pages and objects) says of a file, read once per check.
struct QpdfJson2 {
    nlohmann::json whole;
    // The whole string has to match. qpdf's JSON marks text strings with "u:" or "b:" and names
    // with "/", so a document text reading "12 0 R" arrives as "u:12 0 R" and is not taken for a
    // reference.
    static bool is_ref(const nlohmann::json& v) {
        static const std::regex ref(R"(\d+ \d+ R)");
        return v.is_string() && std::regex_match(v.get<std::string>(), ref);
    }
    // A value with references followed (streams by their dictionary).
    nlohmann::json resolve(const nlohmann::json& v, int depth) const {
        // Only the value itself is followed. References inside a returned array or dictionary stay
        // as they are, so callers resolve again at each level they step into. The depth limit ends
        // chains that refer back to themselves, handing back the reference last reached.
        if (!is_ref(v) || depth > 32) return v;
        const auto& objects = whole["qpdf"][1];
        const std::string key = "obj:" + v.get<std::string>();
        // A reference to an object qpdf doesn't list becomes null, the meaning PDF gives to a
        // reference to an undefined object. The callers' type tests then treat it like a missing
        // entry.
        if (!objects.contains(key)) return nlohmann::json();
        const auto& o = objects[key];
        if (o.contains("value")) return resolve(o["value"], depth + 1);
        if (o.contains("stream") && o["stream"].contains("dict")) return o["stream"]["dict"];
        return nlohmann::json();
    }
};

std::optional<QpdfJson2> qpdf_json2(const fs::path& file) {
    std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf"};
    if (auto pw = password_of(file)) argv.push_back("--password=" + *pw);
    argv.push_back(file.string());
    auto run = dovel_testing::peer_run(argv, 120);
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    auto j = nlohmann::json::parse(run.out, nullptr, false);
    // The second element of the "qpdf" array is the table of objects, which resolve indexes
    // without a test of its own, so the array's length has to be checked here.
    if (j.is_discarded() || !j.contains("qpdf") || !j["qpdf"].is_array() || j["qpdf"].size() < 2) return std::nullopt;
    return QpdfJson2{std::move(j)};
}

// The links of qpdf --json=2 read the way the listing reads /Annots (each
// annotation once a page, four numbers of /Rect).
std::optional<std::vector<PeerLink>> qpdf_links(const fs::path& file) {
    auto peer = qpdf_json2(file);
    if (!peer) return std::nullopt;
    const auto& j = peer->whole;
    const auto is_ref = [](const nlohmann::json& v) { return QpdfJson2::is_ref(v); };
    const auto resolve = [&](const nlohmann::json& v, int depth) { return peer->resolve(v, depth); };
    // Text marked "u:" is already UTF-8 and only loses its mark. Text marked "b:" is hexadecimal
    // bytes, decoded and then passed through the same lossy conversion the annotation code offers.
    // Anything else is no text.
    auto text_of = [](const nlohmann::json& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        const std::string s = v.get<std::string>();
        if (s.starts_with("u:")) return s.substr(2);
        if (s.starts_with("b:")) return dovel_annot::text_scan::lossy_utf8(hex_bytes(s.substr(2)));
        return std::nullopt;
    };
    std::map<std::string, std::uint64_t> page_of;
    std::vector<std::string> pages;
    for (const auto& p : j["pages"]) pages.push_back(p.value("object", ""));
    // emplace keeps the first entry, so a page object that occurs twice in the list is known by
    // its earlier position when a link points to it.
    for (std::size_t i = 0; i < pages.size(); ++i) page_of.emplace(pages[i], i);
    std::set<std::string> seen;
    std::vector<PeerLink> out;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // A link several pages hold is listed on each, once per page.
        seen.clear();
        const auto page = resolve(nlohmann::json(pages[p]), 0);
        if (!page.is_object() || !page.contains("/Annots")) continue;
        const auto annots = resolve(page["/Annots"], 0);
        if (!annots.is_array()) continue;
        for (std::size_t i = 0; i < annots.size(); ++i) {
            // Only references can be recognised as repeats; annotations written directly into the
            // array are each taken. A skipped repeat still uses up its position i, which keeps the
            // later indexes equal to places in the array.
            if (is_ref(annots[i]) && !seen.insert(annots[i].get<std::string>()).second) continue;
            const auto a = resolve(annots[i], 0);
            if (!a.is_object() || a.value("/Subtype", nlohmann::json()) != "/Link") continue;
            std::vector<double> r;
            const auto rect = resolve(a.value("/Rect", nlohmann::json()), 0);
            if (rect.is_array()) {
                // Entries that are not numbers are dropped, and the link counts only if exactly
                // four numbers remain. A /Rect of [0 0 null 10] leaves three, so that link is left
                // out altogether.
                for (const auto& e : rect) {
                    const auto v = resolve(e, 0);
                    if (v.is_number()) r.push_back(v.get<double>());
                }
            }
            if (r.size() != 4) continue;
            PeerLink l;
            l.page = p;
            l.index = i;
            // A PDF rectangle may name any two opposite corners. Ordering them gives lower left,
            // then upper right: [100 700 50 720] becomes {50, 700, 100, 720}.
            l.rect = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
            const auto dest = resolve(a.value("/Dest", nlohmann::json()), 0);
            const auto action = resolve(a.value("/A", nlohmann::json()), 0);
            // A target page is taken only from an explicit /Dest array whose first element refers
            // to a page in qpdf's list. The /A action is looked at only when the annotation has no
            // /Dest entry at all, so /Dest takes precedence.
            if (dest.is_array() && !dest.empty() && is_ref(dest[0]) && page_of.contains(dest[0].get<std::string>())) {
                l.to_page = page_of[dest[0].get<std::string>()];
            } else if (!a.contains("/Dest") && action.is_object() && action.value("/S", nlohmann::json()) == "/URI") {
                // An address that is missing or not a string becomes an empty one instead of
                // staying unset, so our side is still required to report a web link, with an empty
                // address.
                l.uri = text_of(resolve(action.value("/URI", nlohmann::json()), 0)).value_or("");
            }
            out.push_back(l);
        }
    }
    return out;
}

TEST(AnnotCorpus, LinksMatchQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t files = 0, links = 0, with_links = 0, uris = 0, dests = 0;
    std::set<std::string> differing;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const auto theirs = qpdf_links(path);
        if (!theirs) continue;
        const auto doc = open_corpus(path);
        if (!doc) continue;
        ++files;
        // The two lists are compared element by element without sorting, so our listing has to
        // come in page order and, within a page, in /Annots order, which is how qpdf_links builds
        // its own.
        const auto ours = dovel_annot::links::list(*doc);
        links += ours.size();
        // The comparison adds one for a file that has links and zero for one that has none.
        with_links += !ours.empty();
        const std::string name = rel(path);
        std::string why;
        // The first difference found is the one reported: every later check runs only while why is
        // empty. Unequal counts therefore keep the loop from starting, and inside it index i is
        // valid in both lists.
        if (ours.size() != theirs->size()) why = fmt::format("{} links against qpdf's {}", ours.size(), theirs->size());
        for (std::size_t i = 0; why.empty() && i < ours.size(); ++i) {
            const auto& a = ours[i];
            const auto& b = (*theirs)[i];
            if (a.page != b.page || a.index != b.index) {
                why = fmt::format("link {} at page {} position {}, qpdf's at {} {}", i, a.page, a.index, b.page, b.index);
            }
            for (std::size_t k = 0; why.empty() && k < 4; ++k) {
                // Coordinates pass through two number parsers and qpdf's JSON output, so they are
                // compared to within a hundredth of a point and not for equality.
                if (std::abs(a.rect[k] - b.rect[k]) > 0.01) why = fmt::format("link {} rectangle differs", i);
            }
            if (b.uri) {
                ++uris;
                // Our link has to hold the matching kind of action before its value is read.
                // get_if gives null for another kind, and that counts as a difference as well.
                const auto* u = std::get_if<dovel_annot::links::LinkUri>(&a.action.value);
                if (why.empty() && (!u || u->address != *b.uri)) why = fmt::format("link {} address differs", i);
            }
            if (b.to_page) {
                ++dests;
                const auto* p = std::get_if<dovel_annot::links::LinkPage>(&a.action.value);
                if (why.empty() && (!p || p->page != *b.to_page)) why = fmt::format("link {} target page differs", i);
            }
        }
        const bool same = why.empty();
        if (!same) differing.insert(name);
        if (same == !kLinkDifferences.contains(name)) continue;
        if (same) ADD_FAILURE() << name << " agrees with qpdf now: take it off the list";
        else ADD_FAILURE() << name << ": " << why;
    }
    for (const auto& [name, cause] : kLinkDifferences)
        EXPECT_TRUE(differing.contains(name)) << name << " (" << cause << ") no longer differs";
    std::cout << fmt::format("links: {} files read by both, {} with links, {} links ({} web addresses, {} page "
                             "destinations compared), {} listed as differing\n",
                             files, with_links, links, uris, dests, kLinkDifferences.size());
    EXPECT_GT(links, 1000u);
}

// The widths ghostscript gives the texts in the face at 1000 points (bytes
// through WinAnsiEncoding for the Latin faces, the face's own codes for
// Symbol and ZapfDingbats).
std::vector<double> ghostscript_widths(Std14 face, const std::vector<std::string>& texts) {
    const std::string name(dovel_annot::appearance::base_font(face));
    // Prints each width as two integers, the whole points and the millionths, because a real
    // printed by PostScript loses digits. For a width of 1234.5, stringwidth leaves x and y, pop
    // drops y, the floor is printed as 1234, and the remaining 0.5 becomes 500000. The reader
    // below joins "1234 500000" to 1234.5 again.
    std::string ps =
        "/W { stringwidth pop dup floor dup cvi =only ( ) print sub 1000000 mul round cvi = } def\n";
    // Faces 0 to 11 are the Latin ones. Each is copied without its /FID entry, which definefont
    // supplies itself, given WinAnsiEncoding, and defined again under its own name, so the
    // findfont below picks up the re-encoded copy. Symbol and ZapfDingbats keep their built-in
    // encoding. Doubled braces are fmt's way of writing one.
    if (face.index() < 12) {
        ps += fmt::format(
            "/{0} dup findfont dup length dict begin {{1 index /FID ne {{def}} {{pop pop}} ifelse}} forall "
            "/Encoding /WinAnsiEncoding /Encoding findresource def currentdict end definefont pop\n",
            name);
    }
    ps += fmt::format("/{} findfont 1000 scalefont setfont\n", name);
    // Texts go in as hexadecimal strings, so parentheses and backslashes in them need no escaping
    // and bytes above 127 arrive unchanged.
    for (const auto& t : texts) {
        ps += '<';
        for (std::uint8_t b : dovel_fonts::win_ansi(t)) ps += fmt::format("{:02x}", b);
        ps += "> W\n";
    }
    // The program is read from standard input, which the final "-" asks for. -q keeps the start-up
    // banner out of the output, where it would stop the number reader at once.
    auto run = dovel_testing::run_tool({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", "-"},
                                       ps, 120);
    std::vector<double> out;
    // Reading ends at the first thing that is not a pair of integers, such as an error message.
    // The result is then shorter than the list of texts, which the caller has to check before
    // pairing them up.
    std::istringstream lines(run.out);
    long long whole = 0, micro = 0;
    while (lines >> whole >> micro) out.push_back(static_cast<double>(whole) + static_cast<double>(micro) / 1e6);
    return out;
}

// Calls f(file, document, page, annotation) for every annotation dictionary
// of every page of every corpus file that opens, until f answers false.
template <class F>
void each_corpus_annotation(F&& f) {
    // A file that does not open, or has no readable page tree, is passed over without a failure;
    // the page test is where those are judged. A false from f ends the whole walk, not only the
    // current file.
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        const auto doc = open_corpus(path);
        if (!doc) continue;
        auto pages = dovel_annot::lookup::page_refs(*doc);
        if (!pages) continue;
        for (const ObjRef& page : *pages) {
            for (const Object& item : dovel_annot::lookup::annots(*doc, page)) {
                // The local holds the resolved object while d points into it, and the document
                // itself lasts only for this file's turn. f must copy whatever it wants to keep
                // after it returns.
                auto annot = doc->resolve(item);
                const Dict* d = dovel_annot::lookup::dict_of(annot.get());
                if (d && !f(path, *doc, page, *d)) return;
            }
        }
    }
}

// Words of the corpus's comment /Contents, the first `count` distinct ones
// in file order that WinAnsi can carry.
std::vector<std::string> corpus_words(std::size_t count) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    each_corpus_annotation([&](const fs::path&, const Document& doc, ObjRef, const Dict& d) {
        const Object* contents = d.get("Contents");
        auto s = contents ? doc.resolve(*contents) : nullptr;
        const auto* str = s ? s->as_string() : nullptr;
        if (!str) return true;
        // Splits at white space alone, so punctuation stays attached to its word and is measured
        // with it.
        std::istringstream words(str->to_text());
        for (std::string w; words >> w;) {
            // The encoding test comes first because a word WinAnsi can't carry would not reach
            // ghostscript as the same text. insert then reports whether the word is new; a repeat
            // is skipped.
            if (!dovel_fonts::fits_win_ansi(w) || !seen.insert(w).second) continue;
            out.push_back(w);
            // Returning false stops the walk as soon as enough words are found. A corpus with too
            // few gives a shorter list, so the caller checks the size.
            if (out.size() == count) return false;
        }
        return true;
    });
    return out;
}

TEST(AnnotCorpus, TextWidthsMatchGhostscript) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("gs")) GTEST_SKIP() << "ghostscript is not installed";
    std::vector<std::string> texts;
    // The texts come from three sources: the stamp labels, each WinAnsi character by itself, and
    // words from real comments. Single characters check each entry of the width tables, longer
    // texts the adding up.
    for (std::uint8_t k = 0; k < dovel_annot::types::StampKind::kCount; ++k)
        texts.emplace_back(dovel_annot::types::StampKind::from_index(k)->label());
    const std::size_t labels = texts.size();
    std::size_t bytes = 0;
    // There is no inverse of win_ansi_byte at hand, so each byte's character is found by trying
    // code points upwards and taking the lowest that maps to it. For 0x80 the search runs to
    // U+20AC, the euro sign. The bound is high enough because WinAnsi's highest character is
    // U+2122. A byte without a character adds no text.
    for (int b = 32; b < 256; ++b) {
        // The WinAnsi character of the byte, when it has one.
        for (char32_t c = 0; c < 0x2200; ++c) {
            if (dovel_fonts::win_ansi_byte(c) == b) {
                std::string t;
                dovel_cos::utf8::append(c, t);
                texts.push_back(t);
                ++bytes;
                break;
            }
        }
    }
    const auto words = corpus_words(200);
    ASSERT_EQ(words.size(), 200u);
    texts.insert(texts.end(), words.begin(), words.end());
    double worst = 0;
    std::size_t compared = 0, excused = 0;
    for (std::uint8_t f = 0; f < 14; ++f) {
        const Std14 face = *Std14::from_index(f);
        const auto theirs = ghostscript_widths(face, texts);
        // This has to be an ASSERT: the loop below indexes theirs by the position in texts, and a
        // ghostscript run that broke off early gives fewer widths.
        ASSERT_EQ(theirs.size(), texts.size()) << dovel_annot::appearance::base_font(face);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // At 1000 points a width equals the font's own units, thousandths of the point size,
            // so both sides can be compared without scaling.
            const double ours = dovel_annot::appearance::text_width_in(face, texts[i], 1000);
            if (width_excused(face, texts[i])) {
                ++excused;
                // An excuse is itself checked: our table must give exactly 0 and ghostscript
                // something larger. An entry that no longer describes such a gap fails.
                EXPECT_EQ(ours, 0) << texts[i];
                EXPECT_GT(theirs[i], 0) << texts[i] << " is measured now: take it off the list";
                continue;
            }
            worst = std::max(worst, std::abs(ours - theirs[i]));
            ++compared;
            EXPECT_NEAR(ours, theirs[i], 0.001)
                << dovel_annot::appearance::base_font(face) << " \"" << texts[i] << "\"";
        }
    }
    std::cout << fmt::format("widths: {} texts ({} labels, {} WinAnsi bytes, {} corpus words) in 14 faces, "
                             "{} compared, {} excused, largest difference {} pt\n",
                             texts.size(), labels, bytes, words.size(), compared, excused, worst);
}

// The size a DS string states, read independently: font-size or a font
// shorthand's size in pt (the last one wins); the colour of "color: #rrggbb".
struct DsStated {
    std::optional<double> size;
    // Records only that a colour is stated, not which one.
    bool colour = false;
};
DsStated ds_stated(const Dict& annot) {
    DsStated out;
    const Object* ds = annot.get("DS");
    const auto* s = ds ? ds->as_string() : nullptr;
    // Without a DS string nothing counts as stated, and the test then expects the size and colour
    // that parse_da gives.
    if (!s) return out;
    const std::string text = s->to_text();
    // The first alternative takes a font-size whose number ends the declaration, with or without
    // "pt"; the second takes a number directly before "pt" in a font shorthand. "font: bold 12pt
    // Arial; font-size: 9pt" matches twice, 12 and then 9, and the loop leaves 9. "font-size:12px"
    // matches neither, so it states no size.
    static const std::regex size(R"((?:font-size\s*:\s*([0-9.]+)(?:pt)?\s*(?:;|$))|(?:font\s*:[^;]*?([0-9.]+)pt))",
                                 std::regex::icase);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), size); it != std::sregex_iterator(); ++it) {
        const std::string v = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        out.size = std::stod(v);
    }
    out.colour = std::regex_search(text, std::regex(R"(color\s*:)", std::regex::icase));
    return out;
}

// Each style is checked against two simpler readings of the same annotation: what ds_stated finds
// in DS, and what parse_da gives where DS is silent.
TEST(AnnotCorpus, FreeTextStyles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t comments = 0, with_ds = 0;
    std::set<std::string> files;
    std::map<std::string, std::size_t> faces;
    each_corpus_annotation([&](const fs::path& path, const Document& doc, ObjRef page, const Dict& annot) {
        const Dict* d = &annot;
        if (d->name("Subtype") != "FreeText") return true;
        ++comments;
        files.insert(rel(path));
        // The face is looked up beforehand because text_style receives only the annotation and not
        // the document, so it can't follow references itself.
        const auto dr = dovel_annot::text_style::dr_face(doc, *d);
        const auto style = dovel_annot::text_style::text_style(*d, dr);
        const auto da = dovel_annot::appearance::parse_da(*d);
        const auto stated = ds_stated(*d);
        with_ds += d->get("DS") != nullptr;
        const std::string where = fmt::format("{} page object {}", rel(path), page.num);
        EXPECT_TRUE(std::isfinite(style.size) && style.size > 0) << where;
        // Indexes up to 11 are the Latin faces, so a comment's text must never end up in Symbol or
        // ZapfDingbats.
        EXPECT_LE(style.face.index(), 11) << where;
        EXPECT_EQ(style.size, stated.size.value_or(da.size)) << where;
        // The colour is compared only when DS states none, because ds_stated does not work out its
        // value; this checks the fall-back alone.
        if (!stated.colour) {
            EXPECT_EQ(style.colour, da.colour) << where;
        }
        ++faces[std::string(dovel_annot::appearance::base_font(style.face))];
        return true;
    });
    std::string spread;
    for (const auto& [face, n] : faces) spread += fmt::format(" {} {};", face, n);
    std::cout << fmt::format("free text: {} comments in {} files ({} with DS); faces:{}\n", comments,
                             files.size(), with_ds, spread);
    EXPECT_GE(comments, 71u);
}

}  // namespace

namespace {

// Files whose comments differ from a walk of qpdf's objects, with the cause.
const std::map<std::string, std::string> kCommentDifferences = {
};

struct PeerComment {
    std::uint64_t page = 0, index = 0;
    std::string subtype;
    std::array<double, 4> rect{};
    std::optional<std::string> author, contents, name;
};

// A text of qpdf's JSON as the listing gives it: a string decoded (bytes qpdf
// leaves undecoded read as UTF-8), a name's bytes; NULs trimmed from both
// ends, then white space (kept in a typewriter box's contents); line breaks
// of contents as LF; nothing when empty.
std::optional<std::string> peer_text(const nlohmann::json& v, bool contents, bool typewriter) {
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    std::string text;
    if (s.starts_with("u:")) {
        text = s.substr(2);
    } else if (s.starts_with("b:")) {
        text = dovel_annot::text_scan::lossy_utf8(hex_bytes(s.substr(2)));
    } else if (s.starts_with("/")) {
        text = dovel_annot::text_scan::lossy_utf8(s.substr(1));
    } else {
        return std::nullopt;
    }
    // NULs go first and white space second, and the order matters. NUL, space, "a" comes down to
    // "a", but space, NUL, "a" keeps its NUL, because the space stops the first pass and the
    // second doesn't remove NULs.
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == '\0') ++b;
    while (e > b && text[e - 1] == '\0') --e;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!typewriter && b < e && space(text[b])) ++b;
    while (!typewriter && e > b && space(text[e - 1])) --e;
    text = text.substr(b, e - b);
    // Both CR LF and a lone CR become one LF, so "a\r\nb\rc" turns into "a\nb\nc". Only contents
    // are treated this way; line breaks inside an author or a name are compared as they are.
    if (contents) {
        std::string lf;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r') {
                lf += text[i];
                continue;
            }
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        text = std::move(lf);
    }
    // A text of nothing but white space ends up the same as an absent one, except in a typewriter
    // box, where the spaces are kept and count as content.
    if (text.empty()) return std::nullopt;
    return text;
}

// The comments of qpdf --json=2: each page's /Annots, each reference once,
// the subtypes the comment list shows (media and 3D annotations among
// them), /Rect all zero unless it has four numbers.
std::optional<std::vector<PeerComment>> qpdf_comments(const fs::path& file) {
    auto peer = qpdf_json2(file);
    if (!peer) return std::nullopt;
    const auto& j = peer->whole;
    const auto is_ref = [](const nlohmann::json& v) { return QpdfJson2::is_ref(v); };
    const auto resolve = [&](const nlohmann::json& v, int depth) { return peer->resolve(v, depth); };
    std::vector<PeerComment> out;
    // Kept for the whole document, unlike the set in qpdf_links, which is emptied for each page. A
    // comment that two pages refer to is therefore expected once, on the earlier page.
    std::set<std::string> seen;
    std::size_t p = 0;
    for (const auto& page_entry : j["pages"]) {
        const auto page = resolve(nlohmann::json(page_entry.value("object", "")), 0);
        const auto annots = page.is_object() && page.contains("/Annots") ? resolve(page["/Annots"], 0) : nlohmann::json();
        // A page without an /Annots array skips this loop but still reaches the ++p at the end, so
        // the page numbers after it stay right.
        for (std::size_t i = 0; annots.is_array() && i < annots.size(); ++i) {
            if (is_ref(annots[i]) && !seen.insert(annots[i].get<std::string>()).second) continue;
            const auto a = resolve(annots[i], 0);
            if (!a.is_object() || !a.contains("/Subtype") || !a["/Subtype"].is_string()) continue;
            const std::string subtype = a["/Subtype"].get<std::string>();
            if (!subtype.starts_with("/") || !dovel_annot::info::is_listed_subtype(subtype.substr(1))) continue;
            // A /Type other than the name or the string Annot is no annotation.
            if (a.contains("/Type")) {
                // An absent or null /Type is accepted, as the entry is optional for annotations.
                // One that says something else, such as /Catalog, rules the object out even if its
                // subtype is a listed one.
                const auto type = resolve(a["/Type"], 0);
                if (!type.is_null() && type != "/Annot" && type != "u:Annot") continue;
            }
            std::vector<double> r;
            const auto rect = resolve(a.value("/Rect", nlohmann::json()), 0);
            for (std::size_t k = 0; rect.is_array() && k < rect.size(); ++k) {
                const auto v = resolve(rect[k], 0);
                // An entry that is not a number counts as 0 and keeps its place, where qpdf_links
                // drops it. [0 0 null 10] still has four entries here and gives {0, 0, 0, 10}; an
                // array of another length leaves the rectangle all zero, and the comment is listed
                // either way.
                r.push_back(v.is_number() ? v.get<double>() : 0.0);
            }
            PeerComment c{p, i, subtype.substr(1), {}, {}, {}, {}};
            // The typewriter mark affects only /Contents: the lambda below passes it on for that
            // key alone, so authors and names are trimmed in every case.
            const bool typewriter = a.value("/IT", nlohmann::json()) == "/FreeTextTypeWriter";
            const auto text = [&](const char* key) {
                const bool contents = std::string_view(key) == "/Contents";
                return a.contains(key) ? peer_text(resolve(a[key], 0), contents, contents && typewriter)
                                       : std::nullopt;
            };
            c.author = text("/T");
            c.contents = text("/Contents");
            c.name = text("/NM");
            if (r.size() == 4) {
                c.rect = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
            }
            out.push_back(std::move(c));
        }
        ++p;
    }
    return out;
}

// Every file qpdf reads lists the comments a walk of qpdf's objects finds:
// the same number, subtypes, rectangles, authors, contents and names, by
// page and position.
TEST(AnnotCorpus, CommentsMatchQpdf) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t files = 0, comments = 0, with_comments = 0, texts = 0;
    std::map<std::string, std::string> differing;
    for (const auto& path : dovel_testing::corpus_pdfs()) {
        auto theirs = qpdf_comments(path);
        if (!theirs) continue;
        const auto doc = open_corpus(path);
        if (!doc) continue;
        ++files;
        auto ours = dovel_annot::info::summaries(*doc);
        // The comparison goes by position in the list, and qpdf_comments builds its list by page
        // and then by place in /Annots, so ours is brought into that order first.
        std::sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) {
            return std::pair(a.page, a.index) < std::pair(b.page, b.index);
        });
        comments += ours.size();
        with_comments += !ours.empty();
        std::string why;
        if (ours.size() != theirs->size()) why = fmt::format("{} comments against qpdf's {}", ours.size(), theirs->size());
        for (std::size_t i = 0; why.empty() && i < ours.size(); ++i) {
            const auto& a = ours[i];
            const auto& b = (*theirs)[i];
            if (a.page != b.page || a.index != b.index || a.subtype != b.subtype) {
                why = fmt::format("comment {}: {} at {}/{}, qpdf's {} at {}/{}", i, a.subtype, a.page, a.index,
                                  b.subtype, b.page, b.index);
            }
            for (std::size_t k = 0; why.empty() && k < 4; ++k) {
                // The tolerance is 0.01 for coordinates up to a million and grows with the value
                // beyond that: at 1e9 it is 0.01 * 1000 = 10. Absurdly large coordinates in
                // damaged files would otherwise differ by rounding alone.
                if (std::abs(a.rect[k] - b.rect[k]) > 0.01 * std::max(1.0, std::abs(b.rect[k]) * 1e-6)) {
                    why = fmt::format("comment {} rectangle differs", i);
                }
            }
            // The table holds pointers to the three optional texts of each side, so one loop
            // compares them all without copying and can name the field that differs.
            const std::pair<const char*, std::pair<const std::optional<std::string>*, const std::optional<std::string>*>>
                fields[] = {{"author", {&a.author, &b.author}},
                            {"contents", {&a.contents, &b.contents}},
                            {"name", {&a.name, &b.name}}};
            for (const auto& [field, pair] : fields) {
                texts += pair.second->has_value();
                // Comparing the optionals themselves makes a text present on one side only a
                // difference, while two absent ones agree.
                if (why.empty() && *pair.first != *pair.second) {
                    why = fmt::format("comment {} {}: ours {}, qpdf's {}", i, field,
                                      pair.first->value_or("(none)"), pair.second->value_or("(none)"));
                }
            }
        }
        const std::string name = rel(path);
        if (!why.empty()) differing.emplace(name, why);
    }
    // Judged after the walk, so one run reports every differing file, each with the first
    // difference found in it.
    for (const auto& [name, why] : differing) {
        EXPECT_TRUE(kCommentDifferences.contains(name)) << name << ": " << why;
    }
    for (const auto& [name, cause] : kCommentDifferences) {
        EXPECT_TRUE(differing.contains(name)) << name << " is listed as differing but agrees: " << cause;
    }
    std::cout << fmt::format("{} files, {} with comments, {} comments, {} texts of qpdf's compared\n", files,
                             with_comments, comments, texts);
    // Floors on what the corpus is known to hold. Without them, two readers that both found
    // nothing would agree and the test would pass.
    EXPECT_GE(with_comments, 57u);
    EXPECT_GE(comments, 209u);
}

// Encrypted files whose user and owner passwords are both known list the
// same comments opened with either.
TEST(AnnotCorpus, CommentsAlikeWithUserAndOwnerPassword) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, comments = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string notes = row.get("notes");
        const auto user = dovel_testing::manifest_quoted(notes, "user password ");
        const auto owner = dovel_testing::manifest_quoted(notes, "owner password ");
        // Only rows whose notes quote both passwords take part, since the check needs two
        // successful openings of the same bytes.
        if (!user || !owner) continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        // One shared, constant copy of the bytes serves both openings, so the password is the only
        // thing that differs between the two documents.
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto as_user = Document::open_with_password(buffer, *user);
        auto as_owner = Document::open_with_password(buffer, *owner);
        const std::string name = rel(row.path());
        // An ASSERT, because the summaries below dereference both results. The error text is read
        // only when the check fails, which is the only time there is an error to read.
        ASSERT_TRUE(as_user.has_value()) << name << ": " << as_user.error().message();
        ASSERT_TRUE(as_owner.has_value()) << name << ": " << as_owner.error().message();
        ++files;
        const auto a = dovel_annot::info::summaries(*as_user), b = dovel_annot::info::summaries(*as_owner);
        comments += a.size();
        // Compares the complete summaries, order included. No sorting is needed here, because the
        // same reader produced both lists.
        EXPECT_TRUE(a == b) << name << ": " << a.size() << " comments with the user password, " << b.size()
                            << " with the owner password";
    }
    std::cout << fmt::format("{} files opened with both passwords, {} comments each way\n", files, comments);
    EXPECT_GE(files, 60u);
}

}  // namespace
