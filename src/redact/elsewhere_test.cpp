/*
 * Builds small PDFs in memory, opens them and checks what `find` counts and lists, what
 * `replace_descriptions` changes and what `attachments` answers. Most tests search one document
 * with a word it holds and again with "nobody", so that a place counted the second time comes from
 * a cut or an unreadable value and not from a match. An empty text list marked incomplete makes
 * the search match every non-blank value, which shows how many places a walk visits. The expected
 * numbers depend on the object numbers and references written into each document, so changing a
 * body means tracing its counts again.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/elsewhere.h"
#include "redact/test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::elsewhere {
namespace {

using Texts = std::vector<std::string>;

// The members not named here keep their defaults, so comparing a result with this value as a whole
// also requires zero private data, scripts, fields and destinations, and an empty list of places.
// It therefore suits only documents where nothing is found: one counted place would add an entry
// to `places` and break the equality.
Leftovers counts(std::uint64_t bookmarks, std::uint64_t attachments, std::uint64_t comments, std::uint64_t streams,
                 bool unsearchable = false) {
    return Leftovers{.bookmark_titles = bookmarks,
                     .attachments = attachments,
                     .comments = comments,
                     .metadata_streams = streams,
                     .unsearchable = unsearchable};
}

// A document of one page with the given catalog entries and page entries.
dovel_testing::PdfBuilder with(const std::string& catalog, const std::string& page) {
    // Object 1 is the catalog, 2 the page tree and 3 the page that destinations point to, so the
    // tests number their own objects from 10 up.
    auto b = test_util::one_page(page);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>");
    return b;
}

// Only the empty, incomplete list sets `unsearchable`. A complete list with a single one-letter
// text must still be searched as usual and leave the flag false.
TEST(Leftovers, NothingAnywhere) {
    const auto doc = test_util::open_built(test_util::one_page(""));
    EXPECT_EQ(find(doc, Texts{"Jane Doe"}, true), counts(0, 0, 0, 0));
    EXPECT_EQ(find(doc, Texts{}, false), counts(0, 0, 0, 0, true));
    EXPECT_EQ(find(doc, Texts{"a"}, true), counts(0, 0, 0, 0));
}

// Other applications' private data: its strings, names and stream bytes,
// through references; a stream that can't be decoded counts.
TEST(Leftovers, PrivateData) {
    // The catalog reaches its stream by a direct reference, the page through an array, then a
    // dictionary, then a second stream, so both results depend on the walk following references at
    // every level.
    auto b = with("/PieceInfo << /App << /Private 10 0 R >> /Other << /Private (nothing here) >> >>",
                  "/PieceInfo << /App << /Private [11 0 R] >> >>");
    b.stream(10, "", "Jane Doe, as the application keeps it");
    b.object(11, "<< /Name /JaneDoe /Data 12 0 R >>");
    b.stream(12, "/Filter /FlateDecode", "not deflated");
    const auto doc = test_util::open_built(b);
    // One place per dictionary holding /PieceInfo: the catalog and the page.
    EXPECT_EQ(find(doc, Texts{"Jane Doe"}, true).private_data, 2u);
    EXPECT_EQ(find(doc, Texts{"nobody"}, true).private_data, 1u);  // the page's undecodable stream
    // Every non-blank value matches here, yet the catalog's two applications still make one place;
    // with the page that gives 2.
    EXPECT_EQ(find(doc, Texts{}, false).private_data, 2u);
}

// Scripts, form fields and named destinations: each place holding the words
// counted once, in its kind.
TEST(Leftovers, ScriptsFieldsAndDestinations) {
    // `objects` pairs an object number with its body. The three numbers are the counts expected
    // when looking for "Jane"; a kind the case is not about is expected at 0 unless the document
    // holds one on purpose, as the field case does with its one script.
    struct Case {
        const char* name;
        std::string catalog;
        std::string page;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        std::uint64_t scripts, fields, destinations;
    };
    const std::vector<Case> cases = {
        {"document JavaScript: a name and a script",
         "/Names << /JavaScript 10 0 R >>",
         "",
         {{10, "<< /Names [(Jane's check) 11 0 R (other) 12 0 R] >>"},
          {11, "<< /S /JavaScript /JS (app.alert\('hello'\)) >>"},
          {12, "<< /S /JavaScript /JS (app.alert\('Jane'\)) /Next 13 0 R >>"},
          {13, "<< /S /JavaScript /JS (var who = 'Jane Doe') >>"}},
         3, 0, 0},
        {"an open action, page and annotation actions",
         "/OpenAction << /S /JavaScript /JS (Jane) >> /AA << /WC << /S /JavaScript /JS (nothing) >> >>",
         "/AA << /O << /S /JavaScript /JS (Jane) >> >> /Annots [20 0 R]",
         {{20, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS (print\('Jane'\)) >> >>"}},
         3, 0, 0},
        {"field names, descriptions, options and values",
         "/AcroForm << /Fields [30 0 R 31 0 R 32 0 R 33 0 R] >>",
         "",
         {{30, "<< /FT /Tx /T (Jane) >>"},
          {31, "<< /FT /Tx /T (name) /TU (Name of Jane) >>"},
          {32, "<< /FT /Ch /Ff 131072 /T (who) /Opt [(Bob) [(j) (Jane)]] >>"},
          {33, "<< /FT /Tx /T (other) /Kids [34 0 R] >>"},
          {34, "<< /T (kid) /V (Jane Doe) /AA << /K << /S /JavaScript /JS (Jane) >> >> >>"}},
         1, 4, 0},
        {"named destinations and the names that refer to them",
         "/Dests << /JaneDoe [3 0 R /Fit] /other [3 0 R /Fit] >> /Names << /Dests 40 0 R >> /Outlines 41 0 R",
         "/Annots [43 0 R]",
         {{40, "<< /Names [(Jane's page) [3 0 R /Fit]] >>"},
          {41, "<< /First 42 0 R >>"},
          {42, "<< /Title (Chapter) /Dest /JaneDoe /A << /S /GoTo /D (Jane's page) >> >>"},
          {43, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (Jane's page) >>"}},
         0, 0, 5},
    };
    for (const auto& c : cases) {
        auto b = with(c.catalog, c.page);
        for (const auto& [num, body] : c.objects) b.object(num, body);
        const auto doc = test_util::open_built(b);
        const Leftovers found = find(doc, Texts{"Jane"}, true);
        // In the first case the name (Jane's check) counts by itself although its script only says
        // hello, then the script of 12, then that of 13, reached only through /Next: 3. In the
        // second the open action, the page's /O and the link's /A count, and the catalog's /WC
        // does not: 3 again.
        EXPECT_EQ(found.scripts, c.scripts) << c.name;
        // Field 30 matches by /T, 31 by /TU, 32 by the second string of an option pair and 34 by
        // /V, which makes 4. Their parent 33 holds nothing itself and must not be counted for its
        // kid. The /JS in 34's additional actions goes to the scripts instead.
        EXPECT_EQ(found.fields, c.fields) << c.name;
        // The five are the key /JaneDoe in /Dests, the name in the tree of object 40, the
        // bookmark's /Dest, the /D of the same bookmark's action, and the link's /Dest. A
        // definition and each reference to it count separately, and destinations may be names or
        // strings.
        EXPECT_EQ(found.destinations, c.destinations) << c.name;
        const Leftovers none = find(doc, Texts{"nobody"}, true);
        EXPECT_EQ(none.scripts + none.fields + none.destinations, 0u) << c.name;
    }
}

// Each place counted is listed with the object it is in: a direct value is
// listed as in the object holding it; a walk cut at its limit as object 0.
TEST(Leftovers, EachPlaceListedWithItsObject) {
    // Reduces each place to a pair that can be compared as a whole vector, so the checks below fix
    // the order and the repeats as well as the members.
    const auto kinds = [](const Leftovers& l) {
        std::vector<std::pair<Kind, std::uint32_t>> out;
        for (const Place& p : l.places) out.emplace_back(p.kind, p.object);
        return out;
    };
    using P = std::vector<std::pair<Kind, std::uint32_t>>;
    {
        auto b = with("/AcroForm << /Fields [30 0 R 31 0 R 32 0 R 33 0 R] >>", "");
        b.object(30, "<< /FT /Tx /T (Jane) >>");
        b.object(31, "<< /FT /Tx /T (name) /TU (Name of Jane) >>");
        b.object(32, "<< /FT /Ch /Ff 131072 /T (who) /Opt [(Bob) [(j) (Jane)]] >>");
        b.object(33, "<< /FT /Tx /T (other) /Kids [34 0 R] >>");
        b.object(34, "<< /T (kid) /V (Jane Doe) /AA << /K << /S /JavaScript /JS 35 0 R >> >> >>");
        b.stream(35, "", "app.alert('Jane')");
        const Leftovers found = find(test_util::open_built(b), Texts{"Jane"}, true);
        // Fields are listed from the last of /Fields to the first, with 34 standing in for its
        // parent 33, which holds nothing. The script appears as 35, the stream that holds its
        // text, and not as 34, where the action dictionary is written directly. A change to the
        // order of the walk changes this list even when the counts stay the same.
        EXPECT_EQ(kinds(found), (P{{Kind::Field, 34}, {Kind::Script, 35}, {Kind::Field, 32}, {Kind::Field, 31},
                                   {Kind::Field, 30}}));
        EXPECT_FALSE(found.places_cut);
    }
    {
        auto b = with("/Dests << /JaneDoe [3 0 R /Fit] >> /Names << /Dests 40 0 R >> /Outlines 41 0 R",
                      "/Annots [43 0 R]");
        b.object(40, "<< /Names [(Jane's page) [3 0 R /Fit]] >>");
        b.object(41, "<< /First 42 0 R >>");
        b.object(42, "<< /Title (Jane) /Dest /JaneDoe /A << /S /GoTo /D (Jane's page) >> >>");
        b.object(43, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (Jane's page) >>");
        const Leftovers found = find(test_util::open_built(b), Texts{"Jane"}, true);
        // The bookmark's title comes first, then the name tree, then the catalog's own /Dests,
        // whose direct dictionary is listed as object 1. Object 42 appears twice as a destination
        // because its /Dest and its action's /D are separate places.
        EXPECT_EQ(kinds(found), (P{{Kind::BookmarkTitle, 42},
                                   {Kind::Destination, 40},
                                   {Kind::Destination, 1},
                                   {Kind::Destination, 42},
                                   {Kind::Destination, 42},
                                   {Kind::Destination, 43}}));
    }
    {
        // A name tree cut below its deepest level: the cut has no object.
        auto b = with("/Names << /EmbeddedFiles 10 0 R >>", "");
        // Objects 10 to 43 each have the next one as their only kid, which puts the leaf 44 some
        // 34 levels below the root, past kMaxNameTreeDepth (32). Its name is never read, so the
        // one place is the cut, listed as object 0 and not 44.
        for (std::uint32_t i = 0; i < 34; ++i) b.object(10 + i, fmt::format("<< /Kids [{} 0 R] >>", 11 + i));
        b.object(44, "<< /Names [(jane) 1] >>");
        EXPECT_EQ(kinds(find(test_util::open_built(b), Texts{"Jane"}, true)), (P{{Kind::Attachment, 0}}));
    }
    {
        // Past the listing's limit the places are still counted.
        auto b = with("/Outlines 10 0 R", "");
        // Five more than the listing holds: 1005 bookmarks in objects 11 to 1015, all with a
        // matching title. The count reaches 1005 while `places` stops at 1000.
        const std::uint32_t n = kMaxPlacesListed + 5;
        b.object(10, "<< /First 11 0 R >>");
        for (std::uint32_t i = 0; i < n; ++i)
            b.object(11 + i, i + 1 < n ? fmt::format("<< /Title (Jane) /Next {} 0 R >>", 12 + i)
                                       : std::string("<< /Title (Jane) >>"));
        const Leftovers found = find(test_util::open_built(b), Texts{"Jane"}, true);
        EXPECT_EQ(found.bookmark_titles, n);
        EXPECT_EQ(found.places.size(), kMaxPlacesListed);
        EXPECT_TRUE(found.places_cut);
        // The list keeps the places found first and drops the later ones, so it still starts with
        // the first bookmark.
        EXPECT_EQ(found.places.front().object, 11u);
    }
}

// A field's description holding the words takes the overlay text (or goes
// without one); other descriptions, names and values stay, and a field kept
// in its parent's /Kids as a direct dictionary is left as it is.
TEST(Leftovers, FieldDescriptionsTakeTheOverlayText) {
    // The document is built anew for each overlay, since replacing changes it and the second round
    // needs the original description back.
    for (const std::string overlay : {"Withheld", ""}) {
        auto b = with("/AcroForm << /Fields [30 0 R 31 0 R 32 0 R] >>", "");
        b.object(30, "<< /FT /Tx /T (name) /TU (Name of Jane) >>");
        b.object(31, "<< /FT /Tx /T (other) /TU (Someone else) >>");
        b.object(32, "<< /FT /Tx /T (Jane) /Kids [<< /T (kid) /TU (Jane's kid) >>] >>");
        auto doc = test_util::open_built(b);
        // Field 30 counts by its description, 32 by its name and the direct kid by its
        // description; 31 holds nothing.
        EXPECT_EQ(find(doc, Texts{"Jane"}, true).fields, 3u);
        // Only 30 qualifies: 32 matches by its name, which is left alone, and the kid has no
        // object number of its own.
        EXPECT_EQ(replace_descriptions(doc, Texts{"Jane"}, true, overlay), 1u) << overlay;
        const auto changed = doc.get(30, 0);
        ASSERT_TRUE(changed && changed->as_dict()) << overlay;
        const Object* tu = changed->as_dict()->get("TU");
        // An empty overlay must take the /TU key out of the dictionary, not leave an empty string
        // behind.
        if (overlay.empty()) {
            EXPECT_EQ(tu, nullptr);
        } else {
            ASSERT_TRUE(tu && tu->as_string());
            EXPECT_EQ(tu->as_string()->to_text(), overlay);
        }
        const auto kept = doc.get(31, 0);
        EXPECT_EQ(kept->as_dict()->get("TU")->as_string()->to_text(), "Someone else");
        // The named field and its direct kid still hold the word.
        EXPECT_EQ(find(doc, Texts{"Jane"}, true).fields, 2u) << overlay;
        // The return value counts changes, not fields looked at, so a word that no description
        // holds gives 0 even with descriptions present.
        EXPECT_EQ(replace_descriptions(doc, Texts{"nobody"}, true, overlay), 0u);
    }
}

TEST(Leftovers, BookmarkTitles) {
    auto b = with("/Outlines 10 0 R", "");
    b.object(10, "<< /First 11 0 R >>");
    b.object(11, "<< /Title (Jane Doe's file) /Next 12 0 R /First 13 0 R >>");
    b.object(12, "<< /Title (Other) /Next 11 0 R >>");  // loops back
    // The FEFF prefix marks a UTF-16BE string. This title has to match the plain word too, or the
    // first count below would be 1.
    b.object(13, "<< /Title <FEFF004A0061006E0065> >>");
    const auto doc = test_util::open_built(b);
    // Items 11 and 13 match, 13 being reached through /First. Item 12 leads back to 11, so a walk
    // that did not remember visited items would count 11 again.
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).bookmark_titles, 2u);
    EXPECT_EQ(find(doc, Texts{"nobody"}, true).bookmark_titles, 0u);
    EXPECT_EQ(find(doc, Texts{}, false).bookmark_titles, 3u);
}

TEST(Leftovers, OutlineCutAtItsLimitCountsOnePlace) {
    // 100,001 items in one /Next chain, none with a title.
    auto b = with("/Outlines 10 0 R", "");
    b.object(10, "<< /First 11 0 R >>");
    const std::uint32_t n = 100001;
    for (std::uint32_t i = 0; i < n; ++i)
        b.object(11 + i, i + 1 < n ? fmt::format("<< /Next {} 0 R >>", 12 + i) : std::string("<< /Title (Jane) >>"));
    // The only title is on the last item, one past kMaxOutlineItems, so the walk stops before
    // reading it and the single place counted is the cut.
    const auto doc = test_util::open_built(b);
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).bookmark_titles, 1u);
}

TEST(Leftovers, EmbeddedFilesAndAttachmentAnnotations) {
    auto b = with("/Names << /EmbeddedFiles 10 0 R >>", "/Annots [20 0 R 21 0 R 22 0 R]");
    // The kids repeat node 11 and include a number that is no node: the first must not be counted
    // twice and the second must not stop the walk before 12.
    b.object(10, "<< /Kids [11 0 R 11 0 R 12 0 R 7] >>");
    // The trailing (last) has no value to pair with, so the walk has to cope with a /Names array
    // of odd length.
    b.object(11, "<< /Names [(jane.txt) 13 0 R (other) 14 0 R (last)] >>");
    b.object(12, "<< /Names [(x) << /UF (report for Jane) >> (y) << /Desc ( ) >>] >>");
    b.object(13, "<< /F (jane.txt) /Desc (Jane's notes) >>");
    b.object(14, "<< /F (other) >>");
    b.object(20, "<< /Subtype /FileAttachment /FS << /F (jane.pdf) >> /Contents (x) >>");
    b.object(21, "<< /Subtype /FileAttachment /FS 14 0 R >>");
    // Here /FS is a plain string instead of a Filespec dictionary, and it is not counted even
    // though it holds the word.
    b.object(22, "<< /Subtype /FileAttachment /FS (jane) >>");
    auto doc = test_util::open_built(b);
    // jane.txt (once, though its Filespec dictionary matches too), x's UF,
    // and the first annotation
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).attachments, 3u);
    // the same annotation listed on two pages counts twice here, once in comments
    auto twice = with("/Names << /EmbeddedFiles 10 0 R >>", "/Annots [20 0 R 20 0 R]");
    twice.object(10, "<< >>");
    twice.object(20, "<< /Subtype /FileAttachment /FS << /F (jane.pdf) >> /Contents (jane) >>");
    const auto t = find(test_util::open_built(twice), Texts{"Jane"}, true);
    EXPECT_EQ(t.attachments, 2u);
    EXPECT_EQ(t.comments, 1u);
}

TEST(Leftovers, NameTreeCutBelowDepth32) {
    auto b = with("/Names << /EmbeddedFiles 10 0 R >>", "");
    for (std::uint32_t i = 0; i < 34; ++i) b.object(10 + i, fmt::format("<< /Kids [{} 0 R] >>", 11 + i));
    b.object(44, "<< /Names [(jane) 1] >>");
    const auto doc = test_util::open_built(b);
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).attachments, 1u);
    EXPECT_EQ(find(doc, Texts{"other"}, true).attachments, 1u);  // the cut counts whatever is looked for
}

TEST(Leftovers, Comments) {
    // Object 10 is listed twice to show that a comment is counted by object. The popup 11 and the
    // form widget 12 hold the word but are not comments; a widget's /T is a field name.
    auto b = test_util::one_page("/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 10 0 R]");
    b.object(10, "<< /Subtype /Text /Contents (Call Jane) >>");
    b.object(11, "<< /Subtype /Popup /Contents (Jane) >>");
    b.object(12, "<< /Subtype /Widget /T (Jane) >>");
    b.object(13, "<< /Subtype /FreeText /RC (<body><p>about <b>Jane</b></p></body>) >>");
    b.object(14, "<< /Subtype /Text /RC 20 0 R >>");
    // The blank /RC must not end the test of this annotation, because the match is in /Subj, which
    // also shows that letter case is ignored.
    b.object(15, "<< /Subtype /Text /RC ( ) /Subj (jane) >>");
    b.object(16, "<< /Subtype /Text /T (Someone) /Contents (nothing) >>");
    b.object(17, "<< /Subtype /Text /RC 21 0 R >>");
    b.stream(20, "/Filter [/ASCIIHexDecode /ASCIIHexDecode]", "3c3e>");
    // The byte C3 opens a two-byte UTF-8 sequence and "(" can't continue it, so the text is
    // invalid and counts whatever is looked for.
    b.stream(21, "", "\xC3(");
    const auto doc = test_util::open_built(b);
    // 10 (once), 13, 14 (two filters), 15, 17 (not UTF-8)
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).comments, 5u);
    EXPECT_EQ(find(doc, Texts{"nobody"}, true).comments, 2u);
    // The unreadable 14 and 17 make up the 2 above. With every non-blank value matching, 10, 13,
    // 15 and 16 join them, which makes 6; the popup and the widget stay out even now.
    EXPECT_EQ(find(doc, Texts{}, false).comments, 6u);
}

TEST(Leftovers, OtherMetadataStreams) {
    auto b = test_util::one_page("/Metadata 30 0 R /Resources << /XObject << /Im1 10 0 R /Im2 11 0 R >> >>");
    // The nested /Extra gives the catalog a second /Metadata that isn't its own entry, so 31
    // counts while 30, named directly by the catalog and the page, does not.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 30 0 R /Extra << /Metadata 31 0 R >> >>");
    b.stream(10, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Metadata 20 0 R",
             "x");
    b.stream(11, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Metadata 20 0 R",
             "x");
    b.stream(20, "", "<x>Jane Doe</x>");
    b.stream(30, "", "<x>Jane Doe</x>");
    b.stream(31, "", "<x>Jane</x>");
    const auto doc = test_util::open_built(b);
    // the images' shared stream once, and the catalog's nested dictionary;
    // the catalog's and the page's own never
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).metadata_streams, 2u);
    // Only stream 20 is left: 31 has no "Doe", and 30 has it but belongs to the catalog and the
    // page.
    EXPECT_EQ(find(doc, Texts{"Doe"}, true).metadata_streams, 1u);
    EXPECT_EQ(find(doc, Texts{"nobody"}, true).metadata_streams, 0u);
}

TEST(Leftovers, UnlistableHoldersCountOne) {
    std::string nested;
    // Seventy nested arrays with no string or stream inside, so the one place can only come from
    // the search for holders giving up on the depth.
    for (int i = 0; i < 70; ++i) nested += "[";
    for (int i = 0; i < 70; ++i) nested += "]";
    const auto doc = test_util::open_built(test_util::one_page("/Deep " + nested));
    EXPECT_EQ(find(doc, Texts{"Jane"}, true).metadata_streams, 1u);
}

TEST(Leftovers, FileSpecificationTest) {
    auto b = test_util::one_page("");
    b.object(10, "<< /UF (Jane) >>");
    // A stream's own dictionary is tested like a plain one, so its /Desc counts although its data
    // is empty.
    b.stream(11, "/Desc (Jane)", "");
    b.object(12, "(Jane)");
    const auto doc = test_util::open_built(b);
    metadata::Search s(Texts{"Jane"}, true);
    EXPECT_FALSE(attachments(doc, nullptr, s));
    const Object r10 = Object::reference(10, 0), r11 = Object::reference(11, 0), r12 = Object::reference(12, 0);
    EXPECT_TRUE(attachments(doc, &r10, s));
    EXPECT_TRUE(attachments(doc, &r11, s));
    // Object 12 holds the word, but as a bare string; only the entries of a dictionary are tested,
    // so the answer is no.
    EXPECT_FALSE(attachments(doc, &r12, s));
}

}  // namespace
}  // namespace dovel_redact::elsewhere
