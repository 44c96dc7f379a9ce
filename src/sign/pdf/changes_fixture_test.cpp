// Change classification over real files: a signed file and each kind of
// later edit as an incremental update, at every certification level.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf/changes.h"
#include "sign/pdf/listing.h"
#include "testing/pdf_builder.h"

namespace {
namespace fixture {

using dovel_cos::document::Document;
using dovel_sign::pdf::changes::classify_changes;
using dovel_sign::pdf::types::Modification;
using Bodies = std::map<std::uint32_t, std::string>;

// /Length counts the data alone, not the line end written before endstream: "certificate bytes"
// gives 17.
std::string stream(std::string_view dict, std::string_view data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// Appends an update with a classic table, the information dictionary 8 in its trailer.
void append(std::string& file, const Bodies& bodies, std::uint32_t size, const std::string& extra = "") {
    // An update's trailer has to repeat the entries it keeps, so /Info is written each time and
    // object 8 stays the information dictionary in each revision.
    dovel_testing::append_update(file, bodies, size, "/Info 8 0 R " + extra);
}

// The slot takes further /Annots entries and needs their leading space: " 9 0 R" gives [6 0 R 9 0
// R], while "9 0 R" would run into the reference before it.
const char* kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << "
    "/F1 7 0 R >> >> /Annots [6 0 R{}] >>";
// The first slot is the field's value, the second takes whole extra entries such as " /AP << /N 12
// 0 R >>".
const char* kField =
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V ({}) /Rect [10 10 100 30] /P 3 0 R{} >>";
// Used from the signed revision on. An edit that rewrites the catalog starts from this text so
// that /Perms stays as signed and the added key is the single difference.
const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /Perms << /DocMDP 10 0 R >>{} >>";
const char* kForm = "<< /Fields [6 0 R 9 0 R{}] /DR << /Font << /F1 7 0 R >> >> /SigFlags 3 >>";

// One page with a text field 6, its font 7 and the information dictionary 8. It has no signature
// yet; signed_file adds that as a first update, which leaves objects 2, 4, 6, 7 and 8 as they are
// here.
std::string base_file() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, fmt::format(fmt::runtime(kPage), ""))
        .stream(4, "", "BT /F1 12 Tf 20 150 Td (Hello) Tj ET")
        .object(5, "<< /Fields [6 0 R] /DR << /Font << /F1 7 0 R >> >> >>")
        .object(6, fmt::format(fmt::runtime(kField), "a", ""))
        .object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(8, "<< /Title (Fixture) >>")
        .trailer("/Info 8 0 R");
    return b.build();
}

// The base file with an invisible signature field 9 holding signature 10,
// the catalog naming it for certification.
std::string signed_file() {
    // The signature is structure without cryptography: /Contents is a single zero byte and
    // /ByteRange doesn't match the file. That is enough here because the tests hand the signed
    // version to the classification themselves instead of cutting it out by the range. The size
    // passed at the end, 11, is one above the highest object number, 10.
    std::string f = base_file();
    append(f,
           {{1, fmt::format(fmt::runtime(kCatalog), "")},
            {3, fmt::format(fmt::runtime(kPage), " 9 0 R")},
            {5, fmt::format(fmt::runtime(kForm), "")},
            {9, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 10 0 R /Rect [0 0 0 0] /F 132 /P 3 0 R >>"},
            {10, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 10 20 30] "
                 "/Contents <00> /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << "
                 "/Type /TransformParams /P 2 /V /1.2 >> >>] >>"}},
           11);
    return f;
}

// The bodies replace whole objects by number; an object that isn't named keeps its signed body.
struct Edit {
    const char* what;
    Bodies bodies;
    std::string extra;
};

// Each edit is applied to a fresh copy of the signed file, so edits can reuse numbers, as both
// time stamps do with 17 and 18. Since a body replaces the whole object, a rewritten page must
// list 9 0 R again, or the edit would also remove the signature's widget. New objects run from 11
// to 18; a higher number needs a larger size in the test's append call.
std::vector<Edit> edits() {
    // The rotation is inserted at offset 15 of the page text, just after "<< /Type /Page ", so
    // changing the start of kPage means changing that offset too.
    return {
        {"resave", {}, ""},
        {"comment add",
         {{3, fmt::format(fmt::runtime(kPage), " 9 0 R 11 0 R")},
          {11, "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (note) >>"}}},
        {"form fill",
         {{6, fmt::format(fmt::runtime(kField), "b", " /AP << /N 12 0 R >>")},
          {12, stream("/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "/Tx BMC BT /F1 10 Tf 2 5 Td (b) Tj ET EMC")}}},
        {"page rotate", {{3, fmt::format(fmt::runtime(kPage), " 9 0 R").replace(15, 0, "/Rotate 90 ")}}},
        {"content edit", {{4, stream("", "BT /F1 12 Tf 20 150 Td (Changed) Tj ET")}}},
        {"new signature field",
         {{3, fmt::format(fmt::runtime(kPage), " 9 0 R 13 0 R")},
          {5, fmt::format(fmt::runtime(kForm), " 13 0 R")},
          {13, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig2) /V 14 0 R /Rect [20 20 120 60] /P 3 0 R >>"},
          {14, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 1 2 3] /Contents <00> >>"}}},
        {"dss addition",
         {{1, fmt::format(fmt::runtime(kCatalog), " /DSS 16 0 R")},
          {15, stream("", "certificate bytes")},
          {16, "<< /Certs [15 0 R] /VRI << /ABCD << /Cert [15 0 R] >> >> >>"}}},
        {"metadata change", {{8, "<< /Title (Changed) >>"}}},
        {"document time stamp",
         {{3, fmt::format(fmt::runtime(kPage), " 9 0 R 17 0 R")},
          {5, fmt::format(fmt::runtime(kForm), " 17 0 R")},
          {17, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (TS) /V 18 0 R /Rect [0 0 0 0] /P 3 0 R >>"},
          {18, "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 /ByteRange [0 1 2 3] /Contents <00> >>"}}},
        {"visible time stamp",
         {{3, fmt::format(fmt::runtime(kPage), " 9 0 R 17 0 R")},
          {5, fmt::format(fmt::runtime(kForm), " 17 0 R")},
          {17, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (TS) /V 18 0 R /Rect [0 0 50 50] /P 3 0 R >>"},
          {18, "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 /ByteRange [0 1 2 3] /Contents <00> >>"}}},
        {"perms change", {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /Perms << /DocMDP 14 0 R >> >>"}}},
        {"open action", {{1, fmt::format(fmt::runtime(kCatalog), " /OpenAction [3 0 R /Fit]")}}},
    };
}

Modification allowed(std::vector<std::string> c) { return Modification::allowed(std::move(c)); }
Modification disallowed(std::vector<std::string> c) { return Modification::disallowed(std::move(c)); }

// The index into by_level is also the level number given to the classification, with 0 for a
// signature that certifies nothing.
struct Expected {
    const char* what;
    Modification by_level[4];  // approval, then certification levels 1, 2, 3
};

std::vector<Expected> table() {
    // The name is left null here and filled in by named; a row that skips named would fail the
    // name check in the test.
    auto same = [](Modification m) { return Expected{nullptr, {m, m, m, m}}; };
    auto named = [](const char* w, Expected e) {
        e.what = w;
        return e;
    };
    // Rows stand in the order of edits(). The lists of changes are compared as vectors, so their
    // order counts too: "metadata" comes before "document security store". The two time stamps
    // differ only in /Rect, and a rectangle of [0 0 50 50] instead of [0 0 0 0] is what turns
    // level 1 from allowed to disallowed.
    return {
        named("resave", same(allowed({}))),
        {"comment add", {allowed({"comments"}), disallowed({"comments"}), disallowed({"comments"}), allowed({"comments"})}},
        {"form fill", {allowed({"form fill"}), disallowed({"form fill"}), allowed({"form fill"}), allowed({"form fill"})}},
        named("page rotate", same(disallowed({"page content"}))),
        named("content edit", same(disallowed({"page content"}))),
        {"new signature field", {allowed({"signature"}), disallowed({"signature"}), allowed({"signature"}), allowed({"signature"})}},
        named("dss addition", same(allowed({"metadata", "document security store"}))),
        named("metadata change", same(allowed({"metadata"}))),
        named("document time stamp", same(allowed({"signature"}))),
        {"visible time stamp", {allowed({"signature"}), disallowed({"signature"}), allowed({"signature"}), allowed({"signature"})}},
        {"perms change", {allowed({"signature"}), disallowed({"document structure"}), allowed({"signature"}), allowed({"signature"})}},
        named("open action", same(disallowed({"document structure"}))),
    };
}

std::shared_ptr<const std::vector<std::uint8_t>> share(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Classifies each edit against the same signed document at four levels and compares both the
// verdict and the list of changes.
TEST(ChangeClassificationFixtures, EveryEditAtEveryLevel) {
    const std::string signed_bytes = signed_file();
    auto signed_doc = Document::open(share(signed_bytes));
    ASSERT_TRUE(signed_doc) << signed_doc.error().message();
    const auto expected = table();
    const auto all = edits();
    // The loop indexes expected by the position in all, so unequal lengths must stop the test
    // first.
    ASSERT_EQ(expected.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Edit& e = all[i];
        // Catches a row and an edit that got out of step, which would otherwise compare one edit
        // with another's verdict.
        ASSERT_STREQ(expected[i].what, e.what);
        std::string bytes = signed_bytes;
        // "resave" has no bodies, so nothing is appended and the same bytes are compared with
        // themselves. The size 19 is one above the highest object number in edits(), 18.
        if (!e.bodies.empty()) append(bytes, e.bodies, 19, e.extra);
        auto current = Document::open(share(bytes));
        ASSERT_TRUE(current) << e.what << ": " << current.error().message();
        // A fixture that opens with notes would test something other than the edit, so it stops
        // here. The message calls front() only when the assertion fails, that is when there is a
        // note to show.
        ASSERT_TRUE(current->notes->empty()) << e.what << ": " << current->notes->front();
        for (int level = 0; level < 4; ++level) {
            // Level 0 passes false and 0 for an approval signature; levels 1 to 3 pass true and
            // their own number.
            auto got = classify_changes(*current, signed_doc, level > 0, static_cast<std::uint8_t>(level));
            const Modification& want = expected[i].by_level[level];
            EXPECT_EQ(got.kind, want.kind) << e.what << " level " << level;
            EXPECT_EQ(got.changes, want.changes) << e.what << " level " << level;
        }
    }
}

TEST(ChangeClassificationFixtures, UnreadableSignedVersionAndListing) {
    const std::string bytes = signed_file();
    auto current = Document::open(share(bytes));
    ASSERT_TRUE(current);
    // Forty bytes end inside the first objects, long before a cross-reference table or trailer, so
    // this open is expected to fail. The failed result itself is the input under test.
    auto cut = Document::open(share(bytes.substr(0, 40)));
    auto got = classify_changes(*current, cut, false, 0);
    if (cut) GTEST_SKIP() << "a 40-byte cut opened";
    // An unreadable signed version gives a verdict with one reason, not an error, even though
    // approval is the most lenient level here.
    EXPECT_EQ(got, disallowed({"the signed version could not be read"}));
    // The walk finds the signature field of the signed file.
    auto walk = dovel_sign::pdf::listing::walk_sig_fields(*current);
    // The next lines index the first field, so a wrong count must end the test here.
    ASSERT_EQ(walk.fields.size(), 1u);
    EXPECT_EQ(walk.fields[0].name, "Sig1");
    EXPECT_TRUE(walk.fields[0].signature(*current).has_value());
}

TEST(ChangeClassificationFixtures, EditsInTheSessionOverlayAreClassifiedToo) {
    // The same comment, made in the document's edit overlay instead of a file.
    const std::string bytes = signed_file();
    auto signed_doc = Document::open(share(bytes));
    ASSERT_TRUE(signed_doc);
    // The edits go into a clone, so signed_doc keeps the state to compare against.
    Document current = signed_doc->clone();
    // An untouched clone must come out with no changes even under certification; otherwise the
    // result further down would prove nothing about the edit.
    auto unchanged = classify_changes(current, signed_doc, true, 2);
    EXPECT_EQ(unchanged, allowed({}));
    // The object is added empty to get its number, then given the body of widget 9. The document
    // that body comes from is a temporary that lives until the end of the set statement, so the
    // copy has to be made within it.
    auto annot = current.add(dovel_cos::object::Object(dovel_cos::object::Dict()));
    current.set(annot, 0, *Document::open(share(signed_file()))->get(9, 0));  // a copy of a widget
    // Reading /Annots as an array works because kPage writes it directly in the page. The form's
    // /Fields is left alone, so the page's list is what leads to the new widget.
    ASSERT_TRUE(current.update_dict({3, 0}, [&](dovel_cos::object::Dict& page) {
        auto annots = *page.get("Annots")->as_array();
        annots.push_back(dovel_cos::object::Object(dovel_cos::object::ObjRef{annot, 0}));
        page.set("Annots", dovel_cos::object::Object(std::move(annots)));
    }));
    // The page lists a new signature widget: a new signature field.
    auto got = classify_changes(current, signed_doc, false, 0);
    EXPECT_EQ(got.kind, Modification::Kind::Allowed);
    EXPECT_EQ(got.changes, (std::vector<std::string>{"signature"}));
}

}  // namespace fixture
}  // namespace
