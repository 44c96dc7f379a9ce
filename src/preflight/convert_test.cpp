/*
 * Runs PDF/A conversion on small PDFs assembled in memory and checks both results: the edited
 * document and the report of changes and remaining issues. A fixture normally goes from builder to
 * text, is opened, converted in place and handed back with its report; tests that expect a
 * refusal, or need to alter the opened document first, call convert themselves. Change lines are
 * compared as exact strings and in order, so rewording a message or moving a conversion step shows
 * up here. Lines that these fixtures share are filtered out before comparing. One helper keeps the
 * last object it fetched in per-thread storage, which limits how long its result may be used.
 */
#include "preflight/convert.h"
#include "model/pages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "crypt/create.h"
#include "crypt/types.h"
#include "preflight/catalog.h"
#include "preflight/icc.h"
#include "preflight/colour.h"
#include "preflight/test_docs.h"
#include "preflight/trailer.h"
#include "preflight/xmp.h"

namespace dovel_preflight::convert_test {

using namespace dovel_preflight::test_docs;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// These 15 bytes must equal what the builder writes first, because with_header cuts by this length
// and HeaderRule uses the constant as its row that needs no rewrite.
constexpr std::string_view kBuilderHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

// The builder's file with its header replaced by one of the same length.
std::string with_header(std::string file, std::string_view header) {
    // Equal length matters because a PDF's cross-reference data stores byte offsets. A header one
    // byte longer would move each later object away from its recorded position.
    file.replace(0, kBuilderHeader.size(), header);
    return file;
}

// A document with an /ID so that the identifier line stays out of the way.
PdfBuilder with_id(PdfBuilder pdf, std::string_view trailer = "") {
    // Two nonempty strings are enough for the identifier to pass unchanged, as the (a) (b) row of
    // FileIdentifier shows. Further trailer entries, such as /Info 9 0 R, go after the ID in the
    // same text.
    pdf.trailer(std::string("/ID [<0102> <0304>] ") + std::string(trailer));
    return pdf;
}

// Keeps the converted document beside its report, since convert edits the document it is given and
// tests compare the two with each other.
struct Converted {
    Document doc;
    Report report;
};

// A failed conversion is recorded without stopping the test, and the caller then gets an empty
// report with the document as convert left it. Tests that expect failure therefore can't use this
// helper.
Converted convert_text(const std::string& text, Level level = Level::A2b) {
    Document doc = open_text(text);
    auto r = convert(doc, level);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return {std::move(doc), r ? std::move(*r) : Report{}};
}

// Builds the text anew on each call, so one builder can be converted at several levels without one
// run seeing the edits of another.
Converted convert_pdf(const PdfBuilder& pdf, Level level = Level::A2b) { return convert_text(pdf.build(), level); }

// The returned pointer reaches into an object that the static handle keeps alive. The next call on
// the same thread replaces that handle, so finish with one result, and with anything found inside
// it, before asking for another object.
const Dict* dict_at(const Document& doc, std::uint32_t num) {
    static thread_local SharedObject held;
    held = doc.get(num, 0);
    return dict_of(*held);
}

// A document without metadata gives an empty string, so a missing packet fails the comparison in
// the test instead of being dereferenced.
std::string packet_of(const Document& doc) { return metadata(doc).value_or(""); }

// The changes without the lines every conversion of these fixtures makes
// (the packet's line says whether it identifies the file).
std::vector<std::string> other_changes(const Report& r) {
    std::vector<std::string> out;
    // The intent line is fixed text and is matched whole. The two packet lines are matched by
    // their beginning, because they continue with the level, as in "Identified the file as
    // PDF/A-2b in its XMP metadata". What is left keeps the order in which conversion reported it.
    for (const auto& c : r.changes)
        if (c != "Added an sRGB output intent" && !c.starts_with("Identified the file as") &&
            !c.starts_with("Wrote the XMP metadata without a PDF/A identification"))
            out.push_back(c);
    return out;
}

// Only the beginning of the line: tests append the level's text and " while findings remain" to
// get the full message.
const std::string kWithoutClaim = "Wrote the XMP metadata without a PDF/A identification: the file isn't ";

// The packet's head, with the identification of `level` or, for a result
// that stays short of it, without any.
std::string identification(Level level, bool claimed = true) {
    // Tests compare packets byte for byte, so the order of the namespace declarations and each
    // line break count. The three bytes in the begin attribute are the UTF-8 byte order mark.
    const std::string head = std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "<rdf:Description rdf:about=\"\"\n"
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                       "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
                       "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                       "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n");
    // Even without a claim the pdfaid namespace stays declared in the head; just the part and
    // conformance lines are missing.
    if (!claimed) return head;
    // Any level other than A2b is written as part 3, which fits the two levels used here.
    // Conformance is B for both.
    return head + "<pdfaid:part>" + (level == Level::A2b ? "2" : "3") +
           "</pdfaid:part>\n"
           "<pdfaid:conformance>B</pdfaid:conformance>\n";
}

// Follows the property lines directly. Each of those ends in its own line break, so a packet
// without properties is exactly identification() followed by this.
constexpr std::string_view kTail = "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

// Combines three repairs in one document to pin their order: encryption first, then the header,
// then the identifier. HeaderRule relies on that order when it looks for the header line at index
// 0 of an unencrypted file.
TEST(ConvertFile, EncryptedVersionTwoWithoutIdInStepOrder) {
    const auto plain = with_header(PdfBuilder::minimal().build(), "%PDF-2.0\n%\xE2\xE3\xCF\xD3\n");
    Document doc = open_text(plain);
    ASSERT_EQ(doc.version, "2.0");
    // A fixed seed gives the encryption the same input on each run.
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    // The user password is empty, so the saved file can be opened below without supplying one,
    // while the owner password is set.
    auto request = dovel_crypt::NewEncryption::make(seed, "", "owner", dovel_crypt::kPermAllGrants,
                                                    dovel_crypt::EncryptionMethod::Aes128, true);
    ASSERT_TRUE(request);
    doc.set_encryption(*request);
    auto saved = dovel_cos::writer::write_full(doc, {});
    ASSERT_TRUE(saved);
    // The encrypted bytes are read back in, so that conversion starts from a document that really
    // was encrypted on disk format rather than from one that merely has encryption requested.
    auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)));
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->trailer.contains("Encrypt"));
    // The ID is taken out only after opening, because the standard security handler's AES-128 key
    // derivation includes the first ID string; the file has to be readable before the identifier
    // can be missing.
    opened->trailer.remove("ID");
    auto r = convert(*opened, Level::A2b);
    ASSERT_TRUE(r) << r.error().message();
    // Guards the three indexed reads below. Later lines, such as those for the output intent and
    // the packet, aren't pinned here.
    ASSERT_GE(r->changes.size(), 3u);
    EXPECT_EQ(r->changes[0], "Removed encryption");
    EXPECT_EQ(r->changes[1], "Rewrote the file header");
    EXPECT_EQ(r->changes[2], "Added a file identifier (ID)");
    EXPECT_EQ(opened->version, "1.7");
    // An incremental save appends to the old bytes and would leave the 2.0 header and the
    // encrypted objects in place, so both repairs depend on a complete rewrite.
    EXPECT_TRUE(opened->full_save_required());
    EXPECT_FALSE(opened->trailer.contains("Encrypt"));
    // Writing and reopening checks that the saved bytes have lost the encryption too, and not just
    // the trailer in memory.
    auto out = dovel_cos::writer::write_full(*opened, {});
    ASSERT_TRUE(out);
    auto again = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*out)));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->trailer.contains("Encrypt"));
    EXPECT_FALSE(has(verify(*again, Level::A2b), "The file is encrypted"));
}

// A header is rewritten for either of two reasons: a version that PDF/A-2 doesn't take, or a
// second line without the bytes above 127 that mark the file as binary. Only the first reason
// changes the version.
TEST(ConvertFile, HeaderRule) {
    struct Row {
        std::string_view header;
        std::string_view version_after;
        // Expected both as the report's line and as the demand for a full save, since the header
        // can't be changed by appending.
        bool rewritten;
    };
    // With 1.4 and the plain letters abcd the header is rewritten but the version stays 1.4. With
    // 1.8 the marker bytes are fine, yet the version lies above 1.7 and is lowered to it, as is
    // 2.0.
    const Row rows[] = {
        {kBuilderHeader, "1.7", false},
        {"%PDF-1.4\n%abcd\n", "1.4", true},  // binary comment missing only: version kept
        {"%PDF-1.0\n%abcd\n", "1.0", true},
        {"%PDF-1.8\n%\xE2\xE3\xCF\xD3\n", "1.7", true},
        {"%PDF-2.0\n%\xE2\xE3\xCF\xD3\n", "1.7", true},
    };
    for (const auto& row : rows) {
        auto c = convert_text(with_header(with_id(PdfBuilder::minimal()).build(), row.header));
        EXPECT_EQ(c.doc.version, row.version_after) << row.header;
        EXPECT_EQ(c.doc.full_save_required(), row.rewritten) << row.header;
        // The line has to be the first one: nothing here is encrypted, so no earlier step has
        // anything to report.
        const bool line = !c.report.changes.empty() && c.report.changes[0] == "Rewrote the file header";
        EXPECT_EQ(line, row.rewritten) << row.header;
    }
}

// A usable first string is worth keeping, because it is the permanent half of the identifier; the
// second half can be generated again. If the first is missing, empty or too long, both are made
// afresh.
TEST(ConvertFile, FileIdentifier) {
    struct Row {
        std::string_view trailer;
        // The change line expected first, or nothing if the identifier should pass as it is.
        std::optional<std::string_view> line;
        // The bytes the first string must still have after conversion. Left empty where a
        // generated value is expected, which can't be compared literally.
        std::optional<std::string_view> first_kept;
    };
    // Two hex digits make one byte, so 65536 digits give a string of 32768 bytes, one more than
    // the 32767 that conversion accepts. The next string has 65534 digits and sits exactly on the
    // limit.
    const std::string long_id = "<" + std::string(2 * 32768, 'a') + ">";
    const std::string longest_id = "<" + std::string(2 * 32767, 'b') + ">";
    static const std::string kLongest(32767, '\xBB');
    // The rows hold views, so the two long trailers need names that outlive the loop; a string
    // concatenated inside a row would be gone before it is read.
    const std::string long_trailer = "/ID [" + long_id + "]";
    const std::string longest_trailer = "/ID [" + longest_id + "]";
    // An ID that isn't an array, or whose first string is empty, counts as absent and is added.
    // With (abc) first and the second string missing or empty, it is only completed and abc stays.
    const Row rows[] = {
        {"", "Added a file identifier (ID)", std::nullopt},
        {"/ID [(abc)]", "Completed the file identifier (ID)", "abc"},
        {"/ID [(abc) ()]", "Completed the file identifier (ID)", "abc"},
        {"/ID [() ()]", "Added a file identifier (ID)", std::nullopt},
        {"/ID (abc)", "Added a file identifier (ID)", std::nullopt},
        {"/ID [(a) (b)]", std::nullopt, "a"},
        {long_trailer, "Added a file identifier (ID)", std::nullopt},
        {longest_trailer, "Completed the file identifier (ID)", std::string_view(kLongest)},
    };
    for (const auto& row : rows) {
        auto pdf = PdfBuilder::minimal();
        pdf.trailer(row.trailer);
        auto c = convert_pdf(pdf);
        const auto changes = other_changes(c.report);
        if (row.line) {
            // The message shows 20 characters of the trailer, since two of the rows run to more
            // than 65000.
            ASSERT_FALSE(changes.empty()) << row.trailer.substr(0, 20);
            EXPECT_EQ(changes[0], *row.line);
        } else {
            EXPECT_TRUE(changes.empty()) << row.trailer.substr(0, 20);
        }
        const auto* id = c.doc.trailer.get("ID");
        ASSERT_NE(id, nullptr);
        const auto* a = id->as_array();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->size(), 2u);
        ASSERT_NE((*a)[0].as_string(), nullptr);
        ASSERT_NE((*a)[1].as_string(), nullptr);
        const std::string first((*a)[0].as_string()->bytes.begin(), (*a)[0].as_string()->bytes.end());
        if (row.first_kept) {
            EXPECT_EQ(first, *row.first_kept);
        }
        // Whenever conversion touches the identifier, added or completed, the second string is new
        // and 16 bytes long.
        if (row.line) {
            EXPECT_EQ((*a)[1].as_string()->bytes.size(), 16u);
        }
        // With nothing kept, the first string is generated as well and has the same length.
        if (row.line && !row.first_kept) {
            EXPECT_EQ(first.size(), 16u);
        }
        // Ends by asking the trailer checker, so that what conversion writes is also what
        // verification accepts.
        EXPECT_EQ(trailer::check(c.doc), trailer::Id::IdValid);
    }
}

// PDF requires the trailer's Root to be an indirect reference. A dictionary written directly in
// the trailer is refused with the same error as a missing Root, and conversion doesn't try to
// build a catalog.
TEST(ConvertFile, RootMustBeAReference) {
    for (const bool direct : {true, false}) {
        Document doc = open_pdf(with_id(PdfBuilder::minimal()));
        if (direct)
            doc.trailer.set("Root", Object(Dict()));
        else
            doc.trailer.remove("Root");
        auto r = convert(doc, Level::A2b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "syntax error at byte 0: no catalog");
    }
}

// Conversion stops with an error that names the object when the catalog (object 1) or the form
// dictionary (object 9) has the wrong type, instead of replacing it.
TEST(ConvertFile, ObjectsThatMustBeDictionaries) {
    struct Row {
        std::uint32_t num;  // replaced by an array
        std::string message;
    };
    const Row rows[] = {
        {1, "object 1 0 R is not a dictionary"},
        {9, "object 9 0 R is not a dictionary"},
    };
    for (const auto& row : rows) {
        auto pdf = with_id(page_doc("", "/AcroForm 9 0 R"));
        pdf.object(9, "<< /Fields [] >>");
        Document doc = open_pdf(pdf);
        // The array is swapped in after the file has been opened, so that the wrong type is first
        // met by convert and not by the reader.
        ASSERT_TRUE(doc.set_existing(row.num, 0, Object(dovel_cos::object::Array{Object(1)})));
        auto r = convert(doc, Level::A2b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), row.message);
    }
}

// Follows one JavaScript action, object 8, through the places that refer to it: the page's and the
// document's additional actions, the open action and the name tree. The catalog's repairs have a
// line each, and the counted line for other objects comes after them.
TEST(ConvertCatalog, ActionsScriptsAndNeedAppearances) {
    // The first argument adds entries to the page, object 3, and the second to the catalog, object
    // 1.
    auto pdf = with_id(page_doc("/AA << /O 8 0 R >>",
                                "/AA << /WC 8 0 R >> /OpenAction 8 0 R /Names 10 0 R /AcroForm 11 0 R"));
    pdf.object(8, "<< /S /JavaScript /JS (app.alert(1)) >>");
    pdf.object(10, "<< /JavaScript 12 0 R /Dests 13 0 R >>");
    pdf.object(11, "<< /Fields [] /NeedAppearances true >>");
    pdf.object(12, "<< /Names [(a) 8 0 R] >>");
    pdf.object(13, "<< /Names [] >>");
    auto c = convert_pdf(pdf);
    // The count of 2 is made up of the page with its /AA and of action object 8. What was removed
    // from the catalog isn't counted again.
    const std::vector<std::string> expected = {
        "Removed the document's additional actions", "Removed the open action", "Removed document-level JavaScript",
        "Cleared NeedAppearances", "2: removed forbidden or additional actions"};
    EXPECT_EQ(other_changes(c.report), expected);
    const Dict cat = catalog(c.doc);
    EXPECT_FALSE(cat.contains("AA"));
    EXPECT_FALSE(cat.contains("OpenAction"));
    ASSERT_NE(cat.get("Names"), nullptr);
    // The fixture gives Names as a reference to object 10, yet after conversion a dictionary is
    // expected right in the catalog entry. The form, by contrast, is checked in its own object 11.
    const auto* names = cat.get("Names")->as_dict();
    ASSERT_NE(names, nullptr);
    EXPECT_FALSE(names->contains("JavaScript"));
    // Only the script tree goes; the destinations beside it have to survive, or links by name
    // would stop working.
    EXPECT_TRUE(names->contains("Dests"));
    EXPECT_FALSE(dict_at(c.doc, 11)->contains("NeedAppearances"));
    EXPECT_FALSE(dict_at(c.doc, 3)->contains("AA"));
    // The page's /AA counts once; the JavaScript action object is nulled.
    EXPECT_TRUE(c.doc.get(8, 0)->is_null());
}

// An open action goes as a whole or stays as a whole. What decides is whether a forbidden type
// turns up anywhere along its chain of /Next actions.
TEST(ConvertCatalog, OpenActionsThatStay) {
    struct Row {
        std::string_view open;
        bool removed;
    };
    // A destination array isn't an action at all and stays. The fourth row begins with an allowed
    // GoTo but leads on to a Launch, so the complete entry is removed. NextPage is one of the
    // named actions PDF/A permits.
    const Row rows[] = {
        {"/OpenAction [3 0 R /Fit]", false},
        {"/OpenAction << /S /GoTo /D [3 0 R /Fit] >>", false},
        {"/OpenAction << /S /JavaScript /JS (x) >>", true},
        {"/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /Launch /F (x) >> >>", true},
        {"/OpenAction << /S /Named /N /NextPage >>", false},
    };
    for (const auto& row : rows) {
        auto c = convert_pdf(with_id(page_doc("", std::string(row.open))));
        EXPECT_EQ(catalog(c.doc).contains("OpenAction"), !row.removed) << row.open;
        const auto changes = other_changes(c.report);
        const bool line = std::find(changes.begin(), changes.end(), "Removed the open action") != changes.end();
        EXPECT_EQ(line, row.removed) << row.open;
    }
}

// Here the form is written inside the catalog, so the catalog is the object to be edited, unlike
// the form in an object of its own above. A form without the flag must produce no change line.
TEST(ConvertCatalog, DirectAcroFormNeedAppearances) {
    for (const bool present : {false, true}) {
        const std::string form = present ? "/AcroForm << /Fields [] /NeedAppearances true >>" : "/AcroForm << /Fields [] >>";
        auto c = convert_pdf(with_id(page_doc("", form)));
        const Dict cat = catalog(c.doc);
        ASSERT_NE(cat.get("AcroForm"), nullptr);
        EXPECT_FALSE(cat.get("AcroForm")->as_dict()->contains("NeedAppearances"));
        EXPECT_EQ(other_changes(c.report),
                  present ? std::vector<std::string>{"Cleared NeedAppearances"} : std::vector<std::string>{});
    }
}

// The sRGB intent gives meaning to device gray and RGB, but not to DeviceCMYK, so a page painting
// with k gets none. An intent that already serves PDF/A also prevents a second one.
TEST(ConvertIntent, AddedOnlyWhenSafe) {
    const std::string cmyk_content = "0 0 0 1 k 0 0 10 10 re f";
    const std::string gray_content = "0.5 g 0 0 10 10 re f";
    const std::string no_colour = "0 0 m";
    struct Row {
        std::string content;
        std::string catalog;
        bool added;
    };
    // Content without colour still gets the intent. In the last two rows only the subtype differs:
    // an existing GTS_PDFA1 intent blocks the addition, while a GTS_PDFX intent doesn't count as a
    // PDF/A one.
    const Row rows[] = {
        {cmyk_content, "", false},
        {gray_content, "", true},
        {no_colour, "", true},
        {gray_content, "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 9 0 R >>]", false},
        {gray_content, "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 9 0 R >>]", true},
    };
    for (const auto& row : rows) {
        auto pdf = with_id(page_doc("", row.catalog));
        pdf.stream(4, "", row.content);
        // This is no real ICC profile, which doesn't matter here: the row that uses it as its
        // PDF/A intent checks merely that none is added. Replacing a bad profile is tested in
        // BrokenProfileReplacedWithSrgb.
        pdf.stream(9, "/N 3", std::string(128, '\0'));
        auto c = convert_pdf(pdf);
        const auto changes = c.report.changes;
        const bool line = std::find(changes.begin(), changes.end(), "Added an sRGB output intent") != changes.end();
        EXPECT_EQ(line, row.added) << row.content << row.catalog;
        const Dict cat = catalog(c.doc);
        const auto* intents = cat.get("OutputIntents");
        // Rows without an addition end here; the CMYK row has no OutputIntents entry that could be
        // examined.
        if (!row.added) continue;
        ASSERT_NE(intents, nullptr);
        const auto* a = intents->as_array();
        ASSERT_NE(a, nullptr);
        // The new intent is appended, so the PDF/X intent stays in front and the array grows to 2.
        // That is why the checks below look at the last element.
        EXPECT_EQ(a->size(), row.catalog.empty() ? 1u : 2u);
        const auto* intent = a->back().as_dict();
        ASSERT_NE(intent, nullptr);
        std::vector<std::string> keys;
        for (const auto& [k, v] : *intent) keys.push_back(k.str());
        // The keys are compared as a sequence, so the order in which they are written is part of
        // the expectation.
        EXPECT_EQ(keys, (std::vector<std::string>{"Type", "S", "OutputConditionIdentifier", "Info", "DestOutputProfile"}));
        EXPECT_TRUE(intent->get("Type")->is_name("OutputIntent"));
        EXPECT_TRUE(intent->get("S")->is_name("GTS_PDFA1"));
        for (const char* key : {"OutputConditionIdentifier", "Info"}) {
            const auto* s = intent->get(key)->as_string();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->to_text(), "sRGB IEC61966-2.1");
            EXPECT_FALSE(s->hex);
        }
        const auto ref = intent->get("DestOutputProfile")->as_ref();
        ASSERT_TRUE(ref);
        const auto profile = c.doc.get(ref->num, ref->generation);
        ASSERT_NE(profile->as_stream(), nullptr);
        // Three components, matching the RGB profile stored in the stream. The profile is
        // compressed, so it is decoded before being compared with the built-in one.
        EXPECT_EQ(profile->as_stream()->dict.int_("N"), 3);
        EXPECT_TRUE(profile->as_stream()->dict.get("Filter")->is_name("FlateDecode"));
        const auto decoded = profile->as_stream()->decoded();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, icc::srgb());
        // Asks the intent lookup itself whether the result is usable, beyond the comparison of
        // single keys.
        EXPECT_EQ(pdfa_intent_profile(c.doc).kind, IntentProfile::Kind::Usable);
        EXPECT_FALSE(has(c.report.issues, "Device colour is used, but there is no PDF/A output intent"));
    }
}

// Turns document information entries into packet lines and compares the complete packet, so a
// stray, missing or reordered line fails as well.
TEST(ConvertPacket, BodyLinesFromInfo) {
    struct Row {
        std::string info;
        std::string body;
        // The result is PDF/A; else (here, a title the packet can't hold as
        // it is) it claims no level.
        bool claimed = true;
    };
    // The last row shows the rules together: properties come in the packet's own order whatever
    // the order in Info, the empty title gives no line, and D:2024 is filled up to
    // 2024-01-01T00:00:00Z. A date that can't be read, like (yesterday), is skipped, while the
    // offset +01'00' becomes +01:00.
    const Row rows[] = {
        {"<< >>", ""},
        {"<< /Title (a<b) >>",
         "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">a&lt;b</rdf:li></rdf:Alt></dc:title>\n"},
        // Characters XML cannot hold are left out; tab and line feed stay.
        {"<< /Title (a\\000b\\001c\\tD\\nE) >>",
         "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">abc\tD\nE</rdf:li></rdf:Alt></dc:title>\n", false},
        {"<< /CreationDate (yesterday) /ModDate (D:20240305143000+01'00') >>",
         "   <xmp:ModifyDate>2024-03-05T14:30:00+01:00</xmp:ModifyDate>\n"},
        {"<< /ModDate (D:2024) /Producer (P & \"Q\") /Creator (C) /Keywords (k) /Subject (s) /Author (A) /Title () >>",
         "   <dc:creator><rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>\n"
         "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">s</rdf:li></rdf:Alt></dc:description>\n"
         "   <pdf:Keywords>k</pdf:Keywords>\n"
         "   <pdf:Producer>P &amp; &quot;Q&quot;</pdf:Producer>\n"
         "   <xmp:CreatorTool>C</xmp:CreatorTool>\n"
         "   <xmp:ModifyDate>2024-01-01T00:00:00Z</xmp:ModifyDate>\n"},
    };
    for (const Level level : {Level(Level::A2b), Level(Level::A3b)}) {
        for (const auto& row : rows) {
            auto pdf = with_id(PdfBuilder::minimal(), "/Info 9 0 R");
            pdf.object(9, row.info);
            auto c = convert_pdf(pdf, level);
            EXPECT_EQ(packet_of(c.doc), identification(level, row.claimed) + row.body + std::string(kTail))
                << row.info;
            // Also parsed, so that an expected string which isn't well-formed XML can't pass just
            // because conversion writes the same.
            EXPECT_TRUE(xmp::parse(packet_of(c.doc))) << row.info;
            // The packet's line is the last change, since whether it may claim the level depends
            // on what the other repairs leave behind.
            EXPECT_EQ(c.report.changes.back(),
                      row.claimed ? std::string("Identified the file as ") + std::string(level.text()) +
                                        " in its XMP metadata"
                                  : kWithoutClaim + std::string(level.text()) + " while findings remain")
                << row.info;
            // Claim and findings exclude each other: a level is claimed exactly in those rows
            // where no issue remains.
            EXPECT_EQ(c.report.issues.empty(), row.claimed) << row.info;
        }
    }
}

// The catalog's Metadata points at a plain dictionary instead of a stream. Conversion must treat
// it as no metadata and still end with a proper packet.
TEST(ConvertPacket, MetadataStreamAndCatalog) {
    auto pdf = with_id(page_doc("", "/Metadata 9 0 R"));
    pdf.object(9, "<< /Not /AStream >>");
    auto c = convert_pdf(pdf);
    const Dict cat = catalog(c.doc);
    const auto ref = cat.reference("Metadata");
    ASSERT_TRUE(ref);
    // The packet goes into a different object, so whatever else might refer to object 9 doesn't
    // suddenly meet a stream.
    EXPECT_NE(ref->num, 9u);
    const auto m = c.doc.get(ref->num, 0);
    ASSERT_NE(m->as_stream(), nullptr);
    EXPECT_TRUE(m->as_stream()->dict.get("Type")->is_name("Metadata"));
    EXPECT_TRUE(m->as_stream()->dict.get("Subtype")->is_name("XML"));
    // Without a filter the packet stays readable as plain text, so programs that scan a file for
    // the xpacket markers can find it.
    EXPECT_FALSE(m->as_stream()->dict.contains("Filter"));
    EXPECT_EQ(packet_of(c.doc), identification(Level::A2b) + std::string(kTail));
    EXPECT_FALSE(has(c.report.issues, "The document has no XMP metadata"));
}

// A packet identifying PDF/UA, marking rights, with a custom schema described
// in its extension schemas, and a title and identification that conversion
// replaces.
constexpr std::string_view kRichPacket = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:pdfuaid="http://www.aiim.org/pdfua/ns/id/" pdfuaid:part="1"
      xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" pdfaid:part="1" pdfaid:conformance="A"/>
  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li></rdf:Alt></dc:title>
   <dc:rights><rdf:Alt><rdf:li xml:lang="x-default">Rights &amp; more</rdf:li></rdf:Alt></dc:rights>
   <xmpRights:Marked>True</xmpRights:Marked>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:acme="http://example.com/acme/1.0/">
   <acme:Project>Blue &lt;Sky&gt;</acme:Project>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:pdfaExtension="http://www.aiim.org/pdfa/ns/extension/"
      xmlns:pdfaSchema="http://www.aiim.org/pdfa/ns/schema#" xmlns:pdfaProperty="http://www.aiim.org/pdfa/ns/property#">
   <pdfaExtension:schemas>
    <rdf:Bag>
     <rdf:li rdf:parseType="Resource">
      <pdfaSchema:schema>Acme</pdfaSchema:schema>
      <pdfaSchema:namespaceURI>http://example.com/acme/1.0/</pdfaSchema:namespaceURI>
      <pdfaSchema:prefix>acme</pdfaSchema:prefix>
      <pdfaSchema:property>
       <rdf:Seq>
        <rdf:li rdf:parseType="Resource">
         <pdfaProperty:name>Project</pdfaProperty:name>
         <pdfaProperty:valueType>Text</pdfaProperty:valueType>
         <pdfaProperty:category>external</pdfaProperty:category>
         <pdfaProperty:description>The project</pdfaProperty:description>
        </rdf:li>
       </rdf:Seq>
      </pdfaSchema:property>
     </rdf:li>
     <rdf:li rdf:parseType="Resource">
      <pdfaSchema:schema>PDF/UA identification</pdfaSchema:schema>
      <pdfaSchema:namespaceURI>http://www.aiim.org/pdfua/ns/id/</pdfaSchema:namespaceURI>
      <pdfaSchema:prefix>pdfuaid</pdfaSchema:prefix>
      <pdfaSchema:property>
       <rdf:Seq>
        <rdf:li rdf:parseType="Resource">
         <pdfaProperty:name>part</pdfaProperty:name>
         <pdfaProperty:valueType>Integer</pdfaProperty:valueType>
         <pdfaProperty:category>internal</pdfaProperty:category>
         <pdfaProperty:description>Part of PDF/UA</pdfaProperty:description>
        </rdf:li>
       </rdf:Seq>
      </pdfaSchema:property>
     </rdf:li>
    </rdf:Bag>
   </pdfaExtension:schemas>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// Merging has three sources with a fixed precedence: the identification comes from the requested
// level, the title from Info, and the old packet supplies the properties that neither of them
// sets.
TEST(ConvertPacket, MergesTheOldPacket) {
    auto pdf = with_id(page_doc("", "/Metadata 9 0 R"), "/Info 10 0 R");
    pdf.stream(9, "/Type /Metadata /Subtype /XML", kRichPacket);
    pdf.object(10, "<< /Title (New title) >>");
    auto c = convert_pdf(pdf);
    const std::string packet = packet_of(c.doc);
    const auto tree = xmp::parse(packet);
    ASSERT_TRUE(tree) << packet;
    // Nothing may stand between the identification and the title, which shows that the merged
    // properties come after those taken from Info.
    EXPECT_TRUE(packet.starts_with(identification(Level::A2b) +
                                   "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">New title</rdf:li></rdf:Alt>"
                                   "</dc:title>\n"))
        << packet;
    EXPECT_TRUE(packet.ends_with(kTail));
    // The old packet said part 1 and conformance A in attributes; both lookups must now find the
    // new values.
    EXPECT_EQ(xmp::identifier(packet, xmp::kPdfaId, "part"), "2");
    EXPECT_EQ(xmp::identifier(packet, xmp::kPdfaId, "conformance"), "B");
    EXPECT_EQ(xmp::identifier(packet, xmp::kPdfuaId, "part"), "1");
    EXPECT_EQ(packet.find("Old title"), std::string::npos);
    // An attribute of the old Description becomes an element here. It brings its own namespace
    // declaration, because the new Description declares no more than dc, pdf, xmp and pdfaid.
    EXPECT_NE(packet.find("<pdfuaid:part xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">1</pdfuaid:part>"),
              std::string::npos);
    EXPECT_NE(packet.find("<xmpRights:Marked xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">True"),
              std::string::npos);
    EXPECT_NE(packet.find("Rights &amp; more"), std::string::npos);
    // The escaped brackets must come out escaped once: decoding them without encoding again would
    // break the XML, and encoding twice would change the text.
    EXPECT_NE(packet.find("<acme:Project xmlns:acme=\"http://example.com/acme/1.0/\">Blue &lt;Sky&gt;</acme:Project>"),
              std::string::npos);
    // PDF/A wants custom properties described in an extension schema, so this description has to
    // be carried over together with acme:Project.
    EXPECT_NE(packet.find("<pdfaSchema:prefix>acme</pdfaSchema:prefix>"), std::string::npos) << packet;
    // One pdfaid part only: the old one is left out.
    EXPECT_EQ(packet.find("<pdfaid:part>"), packet.rfind("<pdfaid:part>"));
    // The old identification was written as attributes, which the search for the element above
    // wouldn't see, so these forms are looked for separately.
    EXPECT_EQ(packet.find("pdfaid:part="), std::string::npos);
    EXPECT_EQ(packet.find("conformance=\"A\""), std::string::npos);
    // Findings whose clause begins with 6.6 concern the metadata, among them 6.6.4 for the
    // identification. None may remain after the merge.
    for (const auto& i : c.report.issues) {
        EXPECT_FALSE(i.clause.starts_with("6.6")) << i.message;
    }
}

TEST(ConvertPacket, MergeThatWouldNotReadBackIsLeftOut) {
    // A property with 100 attributes of 100 namespaces: written with their
    // declarations on its own tag it passes the 128 attributes a tag may hold.
    std::string declarations, attributes;
    // Namespace and attribute i belong together, as in p7:a="7" with xmlns:p7, so a writer that
    // puts declarations on the element itself needs all 100 of them for this one property.
    for (int i = 0; i < 100; ++i) {
        declarations += fmt::format(" xmlns:p{}=\"http://example.com/{}/\"", i, i);
        attributes += fmt::format(" p{}:a=\"{}\"", i, i);
    }
    const std::string wide = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\"" + declarations + "><p0:wide" + attributes +
                             "/><p1:narrow>n</p1:narrow></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The source must be readable, or the test would show nothing about merging. Its declarations
    // and attributes sit on separate tags of about 100 attributes each, below the limit; only
    // joined on one tag do they come to 200.
    ASSERT_TRUE(xmp::parse(wide));
    const Document doc = open_pdf(PdfBuilder::minimal());
    // The merge is dropped as a whole: p1:narrow would have fitted by itself, but it goes too, and
    // what remains is the plain packet.
    EXPECT_EQ(pdfa_packet(doc, Level::A3b, wide), identification(Level::A3b) + std::string(kTail));
    const std::string narrow = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                               "<rdf:Description rdf:about=\"\"" + declarations +
                               "><p1:narrow>n</p1:narrow></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The counterpart without the wide property, with the same 100 declarations in the source. The
    // property is kept and gets just the one declaration it uses, so it is the wide tag that
    // spoils the merge above.
    EXPECT_EQ(pdfa_packet(doc, Level::A3b, narrow),
              identification(Level::A3b) + "   <p1:narrow xmlns:p1=\"http://example.com/1/\">n</p1:narrow>\n" +
                  std::string(kTail));
}

// An old packet that isn't well-formed is no reason to fail: conversion goes on as if there had
// been none and writes a fresh packet.
TEST(ConvertPacket, UnparsedOldPacketIsReplaced) {
    auto pdf = with_id(page_doc("", "/Metadata 9 0 R"));
    pdf.stream(9, "/Type /Metadata /Subtype /XML", "<x:xmpmeta><rdf:RDF><unclosed>");
    auto c = convert_pdf(pdf);
    EXPECT_EQ(packet_of(c.doc), identification(Level::A2b) + std::string(kTail));
}

// Exercises the repair of a single dictionary. Annotations must print and must not be hidden,
// popups keep their flags, and plain form fields keep theirs as well; actions are cleaned up in
// each of these cases.
TEST(ConvertAnnotations, FlagsOfAnnotationsAndFields) {
    struct Row {
        std::string_view dict;
        bool annotation;
        std::optional<std::string_view> subtype;
        // Empty where the integer value isn't checked, as for the flag written as the real number
        // 4.0.
        std::optional<std::int64_t> flags_after;
        bool changed;
        // Counts dictionaries, not bits: clearing several flags at once still adds 1.
        std::uint64_t flag_changes;
        // Also 1 per dictionary. The button row loses both its /AA and its /A and is counted once.
        std::uint64_t removed_actions;
    };
    // In /F, 1 is invisible, 2 hidden, 4 print and 32 no view. The value 35 is 32 + 2 + 1, so
    // those three are cleared and print is set, giving 4. Unrelated bits survive: 1024 becomes
    // 1028. A missing value, a name or 2.5 is replaced by 4, whereas 4.0 is accepted as it stands.
    const Row rows[] = {
        {"<< /Subtype /Text /F 2 >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F 6 >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F 4 >>", true, "Text", 4, false, 0, 0},
        {"<< /Subtype /Text >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F 35 >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F 4.0 >>", true, "Text", std::nullopt, false, 0, 0},
        {"<< /Subtype /Text /F 2.5 >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F /Name >>", true, "Text", 4, true, 1, 0},
        {"<< /Subtype /Text /F 1024 >>", true, "Text", 1028, true, 1, 0},
        {"<< /Subtype /Popup /F 2 >>", true, "Popup", 2, false, 0, 0},
        {"<< /Subtype /Popup /F 2 /AA << >> >>", true, "Popup", 2, true, 0, 1},
        {"<< /FT /Tx /F 2 >>", false, std::nullopt, 2, false, 0, 0},
        {"<< /FT /Btn /F 2 /AA << >> /A << /S /Launch >> >>", false, std::nullopt, 2, true, 0, 1},
        {"<< /Subtype /Link /F 4 /A << /S /Launch /F (x) >> >>", true, "Link", 4, true, 0, 1},
        {"<< /Subtype /Link /F 4 /A << /S /URI /URI (x) /Next << /S /JavaScript >> >> >>", true, "Link", 4, true, 0,
         1},
        {"<< /Subtype /Link /F 4 /A << /S /URI /URI (x) >> >>", true, "Link", 4, false, 0, 0},
        {"<< /Subtype /Link /F 4 /A 99 0 R >>", true, "Link", 4, true, 0, 1},  // dangling: null
    };
    const Document doc = open_pdf(PdfBuilder::minimal());
    for (const auto& row : rows) {
        // Copies the dictionary out of the temporary value, which is gone at the end of this
        // statement.
        auto dict = *value_of(std::string(row.dict)).as_dict();
        std::uint64_t removed = 0, flags = 0;
        // The return value covers both kinds of repair. A popup with /F 2 and an /AA reports a
        // change with no flag counted and one action removed.
        const bool changed = fix_annot_or_field(doc, dict, row.annotation, row.subtype, removed, flags);
        EXPECT_EQ(changed, row.changed) << row.dict;
        EXPECT_EQ(flags, row.flag_changes) << row.dict;
        EXPECT_EQ(removed, row.removed_actions) << row.dict;
        if (row.flags_after) {
            EXPECT_EQ(dict.int_("F"), *row.flags_after) << row.dict;
        }
        EXPECT_FALSE(dict.contains("AA")) << row.dict;
    }
}

// A damaged file can name an object that looks like a multimedia
// annotation as its catalog, or list a page among a page's annotations:
// removing multimedia never removes the catalog or a page.
TEST(ConvertAnnotations, TheCatalogAndPagesAreNeverRemovedAsMultimedia) {
    auto pdf = with_id(PdfBuilder::minimal());
    pdf.object(1, "<< /Type /Annot /Subtype /Screen /Rect [0 0 1 1] /P 3 0 R /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [5 0 R 9 0 R] >>");
    // A genuine page that also carries a Movie subtype and is listed in /Annots of page 3. Judged
    // by its subtype alone it would be removed, and the page tree would lose a page.
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Subtype /Movie /Rect [0 0 1 1] >>");
    // The control case: a real multimedia annotation beside the page in the same array, which has
    // to go.
    pdf.object(9, "<< /Subtype /Screen /Rect [0 0 1 1] >>");
    auto c = convert_pdf(pdf);
    ASSERT_NE(dict_at(c.doc, 1), nullptr);
    EXPECT_TRUE(dict_at(c.doc, 1)->contains("Pages"));
    // The packet is reached through the catalog, so finding it shows that object 1 still works as
    // one.
    EXPECT_TRUE(metadata(c.doc).has_value());
    ASSERT_NE(dict_at(c.doc, 5), nullptr);
    EXPECT_EQ(dovel_model::pages(c.doc).size(), 2u);
    EXPECT_TRUE(c.doc.get(9, 0)->is_null());
}

// Covers annotations written in the array, referenced ones, one shared by two pages, and an array
// that is an object of its own.
TEST(ConvertAnnotations, PagesAndObjects) {
    auto pdf = with_id(PdfBuilder::minimal());
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    pdf.object(3,
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
               "/Annots [8 0 R 9 0 R << /Subtype /3D /Rect [0 0 1 1] >> "
               "<< /Subtype /Square /Rect [0 0 1 1] /F 2 >> << /FT /Tx /T (f) /F 2 >> 7] >>");
    // This page reaches its annotations through array object 6, which names object 9 a second
    // time.
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots 6 0 R >>");
    pdf.object(6, "[9 0 R 10 0 R]");
    pdf.object(8, "<< /Subtype /Text /Rect [0 0 1 1] /F 32 >>");
    pdf.object(9, "<< /Subtype /Screen /Rect [0 0 1 1] >>");
    pdf.object(10, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /F 4 >>");
    auto c = convert_pdf(pdf);
    // The flag count is object 8 and the direct square; object 10 already has 4. The multimedia
    // count is the direct 3D annotation and object 9, which counts once although both pages list
    // it.
    const std::vector<std::string> counted = {"2: set annotations to print and show", "2: removed multimedia annotations"};
    EXPECT_EQ(other_changes(c.report), counted);
    // Page 1: the direct 3D annotation dropped, the direct square shown, the
    // merged field kept as it was; the Screen reference removed.
    const auto* p1 = dict_at(c.doc, 3)->get("Annots")->as_array();
    ASSERT_NE(p1, nullptr);
    // Six entries went in and the 3D and Screen ones are gone. The number 7 isn't an annotation
    // but stays where it was.
    ASSERT_EQ(p1->size(), 4u);
    EXPECT_EQ((*p1)[0].as_ref(), (ObjRef{8, 0}));
    EXPECT_EQ((*p1)[1].as_dict()->int_("F"), 4);
    EXPECT_EQ((*p1)[2].as_dict()->int_("F"), 2);
    EXPECT_EQ((*p1)[3].as_int(), 7);
    const auto* p2 = dict_at(c.doc, 5)->get("Annots")->as_array();
    ASSERT_NE(p2, nullptr);
    // Read from the page's own entry, although the fixture kept the array in object 6: the reduced
    // list is expected in the page itself.
    ASSERT_EQ(p2->size(), 1u);
    EXPECT_EQ((*p2)[0].as_ref(), (ObjRef{10, 0}));
    EXPECT_TRUE(c.doc.get(9, 0)->is_null());
    EXPECT_EQ(dict_at(c.doc, 8)->int_("F"), 4);
    EXPECT_EQ(dict_at(c.doc, 10)->int_("F"), 4);
}

// Images are repaired alike at both levels, while the relationship of embedded files is an entry
// that only conversion to PDF/A-3 adds.
TEST(ConvertObjects, ImagesAndEmbeddedFiles) {
    auto pdf = with_id(PdfBuilder::minimal());
    pdf.stream(8, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
               "/Interpolate true /OPI << >>", std::string(1, '\0'));
    pdf.stream(9, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
               "/Interpolate false", std::string(1, '\0'));
    pdf.object(10, "<< /Type /Filespec /F (a.txt) /EF << /F 11 0 R >> >>");
    pdf.stream(11, "/Type /EmbeddedFile", "abc");
    for (const Level level : {Level(Level::A2b), Level(Level::A3b)}) {
        auto c = convert_pdf(pdf, level);
        // Object 8 loses two things, its interpolation and its OPI entry, but is counted as one
        // image. Object 9 already says false and mustn't be touched.
        std::vector<std::string> expected = {"1: cleared image interpolation and alternates"};
        if (level == Level::A3b) expected.push_back("1: marked embedded files' relationship");
        EXPECT_EQ(other_changes(c.report), expected);
        const auto image = c.doc.get(8, 0);
        EXPECT_EQ(image->as_stream()->dict.get("Interpolate")->as_bool(), false);
        EXPECT_FALSE(image->as_stream()->dict.contains("OPI"));
        // Only the image's dictionary may change; its single sample byte has to stay.
        EXPECT_EQ(image->as_stream()->data.size(), 1u);
        EXPECT_FALSE(c.doc.is_edited(9));
        const auto* fs = dict_at(c.doc, 10);
        if (level == Level::A3b)
            EXPECT_TRUE(fs->get("AFRelationship")->is_name("Unspecified"));
        else
            EXPECT_FALSE(fs->contains("AFRelationship"));
    }
}

// Objects are examined whether or not the fixture links them to a page. An /S entry alone doesn't
// make an action: other dictionaries use the same key with another meaning.
TEST(ConvertObjects, ForbiddenActions) {
    auto pdf = with_id(PdfBuilder::minimal());
    pdf.object(8, "<< /Type /Action /S /Launch /F (x) >>");
    pdf.object(9, "<< /S /GoTo /D [3 0 R /Fit] /Next 8 0 R >>");
    pdf.object(10, "<< /S /GoTo /D [3 0 R /Fit] >>");
    pdf.object(11, "<< /S /P /P 1 0 R /K [] >>");  // a structure element
    pdf.object(12, "<< /Type /Outlines /A << /S /JavaScript /JS (x) >> >>");
    pdf.object(13, "<< /Type /Whatever /S /JavaScript >>");
    auto c = convert_pdf(pdf);
    // The three are Launch object 8, object 9, whose allowed GoTo leads on to it, and the /A entry
    // inside object 12. There the dictionary holding the action stays and just the entry goes.
    EXPECT_EQ(other_changes(c.report), (std::vector<std::string>{"3: removed forbidden or additional actions"}));
    EXPECT_TRUE(c.doc.get(8, 0)->is_null());
    EXPECT_TRUE(c.doc.get(9, 0)->is_null());
    EXPECT_FALSE(c.doc.is_edited(10));
    EXPECT_FALSE(c.doc.is_edited(11));
    EXPECT_FALSE(dict_at(c.doc, 12)->contains("A"));
    // A /Type other than Action decides against treating this as an action, in spite of its
    // JavaScript subtype.
    EXPECT_FALSE(c.doc.is_edited(13));
}

// Object 1 has the looks of a script action but is what Root points to. Clearing it like other
// actions would leave the document without pages.
TEST(ConvertObjects, ACatalogThatLooksLikeAnActionStays) {
    auto pdf = with_id(PdfBuilder::minimal());
    pdf.object(1, "<< /Pages 2 0 R /S /JavaScript /JS (x) /A << /S /Launch /F (x) >> >>");
    auto c = convert_pdf(pdf);
    const Dict cat = catalog(c.doc);
    EXPECT_TRUE(cat.contains("Pages"));
    EXPECT_TRUE(cat.contains("A"));
    // The action it keeps is a finding, so the file claims no level.
    EXPECT_TRUE(has(c.report.issues, "A Launch action isn't allowed"));
    EXPECT_EQ(xmp::identifier(packet_of(c.doc), xmp::kPdfaId, "part"), std::nullopt);
}

// A font that can't be embedded is a finding conversion has no answer to. The test pins how such a
// result is reported and that repeating the conversion doesn't pile up changes.
TEST(ConvertResult, IssuesThatRemainAndASecondRun) {
    auto pdf = with_id(PdfBuilder::minimal("BT /F1 12 Tf (x) Tj ET"));
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >> >>");
    // No face of this name is installed: the font stays without a program.
    pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Frobozz >>");
    auto c = convert_pdf(pdf);
    EXPECT_TRUE(has(c.report.issues, "The font Frobozz isn't embedded"));
    // The file claims no level while it isn't PDF/A: the identification is
    // the one finding conversion would repair, and does once nothing else
    // remains.
    EXPECT_EQ(xmp::identifier(packet_of(c.doc), xmp::kPdfaId, "part"), std::nullopt);
    EXPECT_TRUE(has(c.report.issues, "The metadata doesn't identify the file as PDF/A-2b"));
    // Clause 6.6.4 is the missing identification. Any other finding still marked fixable would be
    // one that conversion ought to have dealt with.
    for (const auto& i : c.report.issues) {
        if (i.clause != "6.6.4") {
            EXPECT_FALSE(i.fixable) << i.message;
        }
    }
    // The report's issues describe the document as converted, so verifying it afresh must give the
    // same messages.
    EXPECT_EQ(messages(c.report.issues), messages(verify(c.doc, Level::A2b)));
    // Again: only the packet is written afresh.
    auto again = convert(c.doc, Level::A2b);
    ASSERT_TRUE(again);
    // Compared without the filter: no second output intent may be added, and the identifier and
    // header are already in order.
    EXPECT_EQ(again->changes, (std::vector<std::string>{kWithoutClaim + "PDF/A-2b while findings remain"}));
}

// Checks that size, self-references and cycles neither hang the conversion nor damage the list.
TEST(ConvertHostile, LargeCyclicAnnotsAndLongChains) {
    auto pdf = with_id(PdfBuilder::minimal());
    std::string annots = "[";
    // Even positions name annotation 8 and odd ones the array itself, 50000 of each. The direct
    // annotation after them makes 100001 entries.
    for (int i = 0; i < 100000; ++i) annots += (i % 2 == 0) ? "8 0 R " : "6 0 R ";
    annots += "<< /Subtype /Text /Rect [0 0 1 1] /F 2 >>]";
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots 6 0 R >>");
    pdf.object(6, annots);
    pdf.object(8, "<< /Subtype /Text /Rect [0 0 1 1] /P 3 0 R /Popup 8 0 R /A 20 0 R >>");
    // An action chain longer than the step limit.
    for (std::uint32_t i = 0; i < 1100; ++i)
        pdf.object(20 + i, "<< /S /GoTo /D [3 0 R /Fit] /Next " + std::to_string(21 + i) + " 0 R >>");
    // Closes the chain into a ring: objects 20 to 1119 each lead to the next, and 1120 leads back
    // to 20, so following it has no natural end.
    pdf.object(1120, "<< /S /GoTo /D [3 0 R /Fit] /Next 20 0 R >>");
    auto c = convert_pdf(pdf);
    EXPECT_EQ(dict_at(c.doc, 8)->int_("F"), 4);
    // Each action in the ring is an allowed GoTo, but a chain that can't be followed to its end
    // within the limit is treated as forbidden and the entry is removed.
    EXPECT_FALSE(dict_at(c.doc, 8)->contains("A"));
    const auto* a = dict_at(c.doc, 3)->get("Annots")->as_array();
    ASSERT_NE(a, nullptr);
    // Repeated and self-referring entries are left alone; only unwanted annotations are taken out
    // of the list.
    EXPECT_EQ(a->size(), 100001u);
    EXPECT_EQ(a->back().as_dict()->int_("F"), 4);
    // The writer has to cope with the same cycles, so saving is part of the test.
    auto saved = dovel_cos::writer::write_full(c.doc, {});
    ASSERT_TRUE(saved);
}

// A PDF/A output intent whose profile can't be used gets the built-in sRGB
// profile in its place, whether the intent is written in the array or is
// an object of its own; conversion then leaves no profile finding.
TEST(ConvertIntent, BrokenProfileReplacedWithSrgb) {
    const std::string replaced = "Replaced the output intent's unusable ICC profile with the built-in sRGB profile";
    const auto good = icc::srgb();
    const std::string sound(good.begin(), good.end());
    struct Row {
        std::string catalog;
        std::string profile;
        bool replaces;
    };
    // An ICC header takes 128 bytes, so the 60 bytes of the first row can't even hold that. The
    // second row is long enough but isn't a profile. The last has a sound one, which mustn't be
    // reported as replaced.
    const Row rows[] = {
        {"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Custom) "
         "/DestOutputProfile 9 0 R >>]",
         sound.substr(0, 60), true},
        {"/OutputIntents [8 0 R]", std::string(500, 'x'), true},
        {"/OutputIntents [8 0 R]", sound, false},
    };
    for (const auto& row : rows) {
        auto pdf = with_id(page_doc("", row.catalog));
        // Paints in device RGB, so the page really depends on the output intent.
        pdf.stream(4, "", "1 0 0 rg 0 0 10 10 re f");
        pdf.object(8, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Custom) /DestOutputProfile 9 0 R >>");
        pdf.stream(9, "/N 3", row.profile);
        auto c = convert_pdf(pdf);
        const auto& changes = c.report.changes;
        EXPECT_EQ(std::count(changes.begin(), changes.end(), replaced), row.replaces ? 1 : 0) << row.catalog;
        // A broken intent is repaired where it is. Adding another one beside it would leave two
        // PDF/A intents.
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "Added an sRGB output intent"), 0);
        for (const auto& i : c.report.issues) EXPECT_NE(i.clause, "6.2.3") << i.message;
        const SharedObject dest = pdfa_intent_destination(c.doc);
        ASSERT_NE(dest, nullptr);
        ASSERT_NE(dest->as_stream(), nullptr);
        const auto bytes = dest->as_stream()->decoded();
        ASSERT_TRUE(bytes);
        // Holds for the sound row too, since its profile was the built-in one from the start.
        EXPECT_EQ(*bytes == good, true) << row.catalog;
        const auto declared = c.report.issues;
        (void)declared;
    }
}

// Inline images go through the image checks: /I true or /Interpolate true
// in a page's content or a Form's is the interpolation finding, and
// conversion writes the flag false, leaving the rest of the content as it
// was.
TEST(ConvertObjects, InlineImageInterpolation) {
    const std::string finding = "An image asks to be interpolated";
    // One gray pixel of 8 bits, so the image data is the single byte before EI. /I is the short
    // form of /Interpolate that inline images may use.
    const std::string image = "BI /W 1 /H 1 /CS /G /BPC 8 /I true ID \x80 EI";
    struct Row {
        std::string page_content;
        std::string form_content;
        bool found;
    };
    // The fourth row has the same characters inside a text string, so a plain text search for them
    // would be misled; the content has to be read token by token.
    const Row rows[] = {
        {"q 1 0 0 1 5 5 cm " + image + " Q", "", true},
        {"q /Fm0 Do Q", "q BI /W 1 /H 1 /CS /G /BPC 8 /Interpolate true ID \x80 EI Q", true},
        {"q BI /W 1 /H 1 /CS /G /BPC 8 /I false ID \x80 EI Q", "", false},
        {"q (BI /I true) Tj Q", "", false},
    };
    for (const auto& row : rows) {
        auto pdf = with_id(page_doc("/Resources << /XObject << /Fm0 5 0 R >> >>"));
        pdf.stream(4, "", row.page_content);
        pdf.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", row.form_content.empty() ? "q Q" : row.form_content);
        // Verifies a separately opened copy before conversion, so a finding that is absent
        // afterwards is known to have been there in the first place.
        EXPECT_EQ(has(verify(open_pdf(pdf), Level::A2b), finding), row.found) << row.page_content;
        auto c = convert_pdf(pdf);
        EXPECT_FALSE(has(c.report.issues, finding)) << row.page_content;
        const auto& changes = c.report.changes;
        const bool counted = std::find(changes.begin(), changes.end(), "1: cleared image interpolation and alternates") !=
                             changes.end();
        EXPECT_EQ(counted, row.found) << row.page_content;
        // The image sits either in the page's content, object 4, or in the Form, object 5. A row
        // with Form content has it in the Form.
        const std::uint32_t changed = row.form_content.empty() ? 4 : 5;
        const auto data = c.doc.get(changed, 0)->as_stream()->decoded();
        ASSERT_TRUE(data);
        const std::string text(data->begin(), data->end());
        if (!row.found) continue;
        EXPECT_EQ(text.find("true"), std::string::npos) << text;
        // The key keeps the spelling it had, short or long; only its value changes.
        EXPECT_NE(text.find(row.form_content.empty() ? "/I false ID" : "/Interpolate false ID"), std::string::npos)
            << text;
        // What stands before the image must be unchanged. At the end, the rewritten image is
        // closed with a line break after EI, and the original " Q" follows.
        EXPECT_TRUE(text.starts_with(row.form_content.empty() ? "q 1 0 0 1 5 5 cm BI" : "q BI")) << text;
        EXPECT_TRUE(text.ends_with("EI\n Q")) << text;
    }
}

}  // namespace dovel_preflight::convert_test
