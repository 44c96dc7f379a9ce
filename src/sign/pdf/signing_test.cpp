/*
 * Builds small PDFs in memory, signs them with the test IDs, and reads the results back to check
 * the written objects, the listing's verdict and the wording of refusals. The helpers form a
 * chain: pages_doc makes the bytes, share puts them in a shared buffer, open parses that buffer,
 * and read_signed picks the new signature out of what sign returns. To sign twice, a test reopens
 * the first result and signs that. The Sealing cases go a level lower, to the placeholders that
 * locate finds and seal fills, and count bytes in the file itself.
 */
#include "sign/pdf/signing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/full_save.h"
#include "cos/incremental.h"
#include "crypt/create.h"
#include "sign/cms.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/validate.h"
#include "sign/pdf/test_ids.h"
#include "testing/pdf_builder.h"

namespace dovel_sign::pdf::signing {
namespace signing_tests {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using types::SignOptions;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// The string overload copies the bytes, while the vector one takes them over. Both give a buffer
// that a document and the listing can hold together.
Buffer share(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }
Buffer share(std::vector<std::uint8_t> b) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(b)); }

// Throws where the file does not open, which gtest reports as a failure of the running test. Files
// that need a password go through open_with_password instead.
Document open(const Buffer& b) {
    auto d = Document::open(b);
    if (!d) throw std::runtime_error(d.error().message());
    return std::move(*d);
}

// A document of `pages` pages; `fields` go into an /AcroForm as objects 10.. .
std::string pages_doc(int pages, const std::vector<std::string>& fields = {}, std::string_view catalog_extra = "",
                      std::string_view form_extra = "") {
    dovel_testing::PdfBuilder b;
    std::string form;
    // With neither fields nor extra entries there is no /AcroForm at all, so pages_doc(1) also
    // tests signing a document whose form has to be created.
    if (!fields.empty() || !form_extra.empty()) {
        std::string refs;
        // Pages take the object numbers from 3 and fields those from 10, so a document with fields
        // has room for seven pages (3 to 9) before the numbers collide.
        for (std::size_t i = 0; i < fields.size(); ++i) refs += fmt::format("{} 0 R ", 10 + i);
        // The form is a direct dictionary inside the catalog; tests that need it as an object of
        // its own build their file by hand.
        form = fmt::format("/AcroForm << /Fields [{}] {} >>", refs, form_extra);
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} {} >>", form, catalog_extra));
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int i = 0; i < pages; ++i) {
        b.object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) b.object(10 + i, fields[i]);
    b.trailer("");
    return b.build();
}

const pkcs12::DigitalId& rsa() { return testing::ids::pki().rsa; }

std::string text_of(const der::Bytes& b) { return std::string(b.begin(), b.end()); }

// The signed file's newest signature dictionary and widget.
struct Signed {
    // The very buffer doc was opened from. The listing takes both, and its byte ranges are offsets
    // into this buffer.
    Buffer bytes;
    Document doc;
    Dict sig;
    Dict widget;
    Dict catalog;
};

// If no field has the given name, sig and widget stay empty dictionaries and no error is raised
// here; the test's own expectations have to notice.
Signed read_signed(der::Bytes bytes, const std::string& field_name) {
    // The empty document only fills the member until the real one is parsed from s.bytes on the
    // next line, which needs the buffer in place first.
    Signed s{share(std::move(bytes)), Document::new_empty(), {}, {}, {}};
    s.doc = open(s.bytes);
    s.catalog = *s.doc.dict(Object(*s.doc.root()));
    for (const auto& f : listing::walk_sig_fields(s.doc).fields) {
        // The loop does not stop at a match, so of several fields with the same name the last one
        // is kept.
        if (f.name != field_name) continue;
        s.sig = *f.signature(s.doc);
        s.widget = *f.widgets.front().dict;
    }
    return s;
}

// Turns success into the word "signed", so a table can hold expected refusals and expected
// successes as plain strings and a mismatch prints the actual message.
template <class T>
std::string message(const Result<T>& r) { return r ? std::string("signed") : r.error().message(); }

// Fixes what default options write: the keys, an invisible widget, the form's flags, and an update
// that only appends.
TEST(Signing, DefaultInvisibleSignatureValidates) {
    const Document doc = open(share(pages_doc(1)));
    SignOptions o;
    auto bytes = sign(doc, rsa(), o);
    ASSERT_TRUE(bytes) << bytes.error().message();
    Signed s = read_signed(*bytes, "Signature1");
    EXPECT_EQ(s.sig.name("Type"), "Sig");
    EXPECT_EQ(s.sig.name("SubFilter"), "ETSI.CAdES.detached");
    // With no date in the options /M is still written, with nothing in it.
    EXPECT_TRUE(s.sig.get("M")->as_string()->bytes.empty());
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.sig) keys.push_back(k.str());
    // Compares the keys in the order the dictionary yields them, so an added, missing or moved key
    // fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Filter", "SubFilter", "ByteRange", "Contents", "M", "Name",
                                              "Prop_Build"}));
    EXPECT_EQ(s.sig.get("Name")->as_string()->to_text(), "Dovel Test Signer");
    EXPECT_EQ(*listing::nums(s.doc, s.widget, "Rect"), (std::vector<double>{0, 0, 0, 0}));
    // 132 is 128 + 4: the annotation flags Locked and Print.
    EXPECT_EQ(s.widget.int_("F"), 132);
    EXPECT_FALSE(s.widget.contains("MK"));
    const Dict form = *s.doc.dict(*s.catalog.get("AcroForm"));
    // 3 is 1 + 2: signatures exist, and the file is to be changed by appending only.
    EXPECT_EQ(form.int_("SigFlags"), 3);
    // The original bytes stand unchanged at the start.
    const std::string original = pages_doc(1);
    ASSERT_GT(s.bytes->size(), original.size());
    EXPECT_EQ(std::string(s.bytes->begin(), s.bytes->begin() + original.size()), original);
    const auto listed = listing::list(s.doc, s.bytes, testing::ids::pki().trust());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, types::Status::Valid);
    EXPECT_TRUE(has_signatures(s.doc));
    // Signing leaves the document it was given as it was; the signature is in the returned bytes
    // alone.
    EXPECT_FALSE(has_signatures(doc));
}

TEST(Signing, RefusalsAndNames) {
    // A format string filled in at run time, hence fmt::runtime. Numbers 1 and 3 are used in the
    // first case, so the new field must take the gap and be called Signature2.
    const std::string empty_sig = "<< /FT /Sig /T (Signature{}) /Rect [0 0 10 10] /Subtype /Widget >>";
    const struct {
        const char* what;
        std::string file;
        // The page index starts at zero, so page 5 in a three-page file is refused as page 6.
        SignOptions options;
        std::string expected;  // the refusal, or the name of the new field
    } cases[] = {
        {"first free name", pages_doc(1, {fmt::format(fmt::runtime(empty_sig), 1), fmt::format(fmt::runtime(empty_sig), 3)}),
         {}, "Signature2"},
        {"blank name", pages_doc(1), [] { SignOptions o; o.new_field_name = "   "; return o; }(),
         "a signature field needs a name that isn't blank"},
        {"page out of range", pages_doc(3), [] { SignOptions o; o.page = 5; return o; }(), "page 6 does not exist"},
        {"unknown field", pages_doc(1), [] { SignOptions o; o.field = "Nope\t\"x\""; return o; }(),
         "there is no signature field \"Nope\\t\\\"x\\\"\""},
        {"foreign value", pages_doc(1, {"<< /FT /Sig /T (S) /V [1 2] /Subtype /Widget /Rect [0 0 1 1] >>"}),
         [] { SignOptions o; o.field = "S"; return o; }(), "the value of the field \"S\" is not a signature"},
        {"already signed", pages_doc(1, {"<< /FT /Sig /T (S) /V << /Type /Sig >> /Subtype /Widget >>"}),
         [] { SignOptions o; o.field = "S"; return o; }(), "the field \"S\" is already signed"},
        {"no widget", pages_doc(1, {"<< /FT /Sig /T (S) /Kids [] >>"}), [] { SignOptions o; o.field = "S"; return o; }(),
         "the field has no widget"},
    };
    for (const auto& c : cases) {
        const Document doc = open(share(c.file));
        auto r = sign(doc, rsa(), c.options);
        // The expected text itself says which kind of case this is: the refusals in the table
        // start with a small letter, so only a field name can begin with "Signature". Names quoted
        // in a refusal are escaped, a tab as \t and a quote as \".
        if (c.expected.starts_with("Signature")) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message();
            bool found = false;
            for (const auto& f : listing::walk_sig_fields(open(share(*r))).fields) found |= f.name == c.expected;
            EXPECT_TRUE(found) << c.what;
        } else {
            EXPECT_EQ(message(r), c.expected) << c.what;
        }
    }
}

TEST(Signing, FormTooLargeToReadWhole) {
    std::string fields;
    // The <= makes one field more than the limit: a limit of N gives N + 1 fields, the smallest
    // form that exceeds it.
    for (std::size_t i = 0; i <= listing::kMaxNodesQueued; ++i) fields += fmt::format("<< /T (f{}) >> ", i);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 4 0 R >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>")
        .object(4, "[" + fields + "]")
        .trailer("");
    const Document doc = open(share(b.build()));
    // The refusal is about adding a field: with default options signing has to create one, and the
    // form could not be read to its end.
    EXPECT_EQ(message(sign(doc, rsa(), {})),
              "this form has too many fields, or a field name too long, for Dovel to read them all, so it can't add "
              "a signature field");
}

// A file whose last update lost its startxref: the reader takes the first
// revision's index and finds the newer catalog by its header; the update
// written after it would be read back through the older catalog.
TEST(Signing, FileThatDoesNotReadBackIsNotReportedSigned) {
    std::string f = "%PDF-1.7\n";
    // Offsets by object number, with room for numbers up to 6. Defining an object again overwrites
    // its offset, so each index must be written before a later revision redefines what it lists.
    std::vector<std::size_t> at(7, 0);
    const auto obj = [&](int n, const std::string& body) {
        at[n] = f.size();
        f += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    };
    // The stray characters break the opening of the dictionary, so the catalog the first index
    // points to can't be read, although that index is otherwise in order.
    obj(1, "  ?< /Type /Catalog /Pages 2 0 R >>");
    obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 144] >>");
    obj(3, "<< /Type /Page /Parent 2 0 R >>");
    const std::size_t first = f.size();
    // Index entries are 20 bytes each: ten digits, a space, five digits, a space, the letter, a
    // space and a line feed. The space before the line feed can't be dropped.
    f += "xref\n0 4\n0000000000 65535 f \n";
    for (int n = 1; n <= 3; ++n) f += fmt::format("{:010} 00000 n \n", at[n]);
    f += fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", first);
    // Redefines object 1 as a readable catalog. It comes after the first index was written, which
    // therefore keeps the old offset.
    obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>");
    obj(6, "<< /Fields [] >>");
    const std::size_t second = f.size();
    // Two subsections of one entry each, as objects 1 and 6 are not adjacent.
    f += fmt::format("xref\n1 1\n{:010} 00000 n \n6 1\n{:010} 00000 n \n", at[1], at[6]);
    // The keyword is cut short on purpose, which leaves the first revision's startxref as the last
    // one a reader can find.
    f += fmt::format("trailer\n<< /Size 7 /Root 1 0 R /Prev {} >>\nstar\n%%EOF\n", first);
    (void)second;
    const Document doc = open(share(f));
    const std::string refused =
        "the signed file does not read back with its new signature (the document's cross-reference data is "
        "damaged), so it was not signed";
    EXPECT_EQ(message(sign(doc, rsa(), {})), refused);
    // Signed as an update, the stored file is what is checked.
    auto update = sign_update(doc, rsa(), {}, nullptr);
    ASSERT_TRUE(update) << message(update);
    const Buffer stored = share(dovel_cos::writer::joined(update->file));
    EXPECT_EQ(message(check_reads_back(doc, *update, stored)), refused);
}

// Signed as an update, the file's own bytes are the document's (not a copy)
// and the update follows them (after a line end where the file has none at
// its end); joined, they are the file `sign` gives, which reads back.
TEST(Signing, AnUpdateFollowsTheDocumentsOwnBytes) {
    std::string without_line_end = pages_doc(1);
    without_line_end.pop_back();
    // Runs once with the file as built and once without its last byte, so that both ways of
    // joining the update are covered.
    for (const std::string& file : {pages_doc(1), without_line_end}) {
        const Buffer bytes = share(file);
        const Document doc = open(bytes);
        SignOptions o;
        // The two results are compared byte for byte below, so both signings must get the same
        // date, and an ID whose signature comes out the same for the same input.
        o.date = "D:20260101000000Z";
        auto update = sign_update(doc, rsa(), o, nullptr);
        ASSERT_TRUE(update) << message(update);
        // Asks for the same buffer, not equal content: a copy would fail here.
        EXPECT_TRUE(update->file.kept.is(bytes));
        // join is set exactly when the file does not end in a line feed, and then a line end goes
        // between the file and the update.
        EXPECT_EQ(update->file.join, file.back() != '\n');
        const auto whole = sign(doc, rsa(), o);
        ASSERT_TRUE(whole) << message(whole);
        EXPECT_EQ(dovel_cos::writer::joined(update->file), *whole);
        // The range holds 0, the first length, the second offset and the second length, so the
        // last two add up to the size of the file when nothing after the signature is left
        // uncovered.
        EXPECT_EQ(update->range[3] + update->range[2], static_cast<double>(whole->size()));
        EXPECT_TRUE(check_reads_back(doc, *update, share(*whole)));
    }
}

TEST(Signing, NoCatalog) {
    Document doc = open(share(pages_doc(1)));
    // A direct, empty dictionary stands where a reference to the catalog belongs. The change is
    // made on the opened document, so no damaged file is needed.
    doc.trailer.set("Root", Object(Dict{}));
    EXPECT_EQ(message(sign(doc, rsa(), {})), "the document has no catalog");
}

TEST(Signing, ExistingFieldGetsValueAppearanceAndFlags) {
    // The corners of the rectangle are given in reverse: [150 80 10 20] means 10 to 150 across and
    // 20 to 80 up, 140 wide and 60 high. The widget is also turned by 90 degrees.
    const Document doc = open(share(pages_doc(
        1, {"<< /FT /Sig /T (Approve) /Subtype /Widget /Rect [150 80 10 20] /MK << /R 90 >> /P 3 0 R >>"})));
    SignOptions o;
    o.field = "Approve";
    auto r = sign(doc, rsa(), o);
    ASSERT_TRUE(r) << r.error().message();
    Signed s = read_signed(*r, "Approve");
    EXPECT_TRUE(s.sig.contains("ByteRange"));
    const Dict form = *s.doc.dict(*s.catalog.get("AcroForm"));
    EXPECT_EQ(form.int_("SigFlags"), 3);
    const auto ap = s.doc.dict(*s.widget.get("AP"));
    ASSERT_TRUE(ap);
    const Object n = *s.doc.resolve(*ap->get("N"));
    ASSERT_TRUE(n.as_stream());
    // The rectangle is normalised; rotation 90 swaps the sides.
    EXPECT_EQ(*listing::nums(s.doc, n.as_stream()->dict, "BBox"), (std::vector<double>{0, 0, 60, 140}));
    // The matrix sends (x, y) to (150 - y, x + 20). The corner (0, 0) of the 60 by 140 box lands
    // on (150, 20) and (60, 140) on (10, 80), which together are the widget's rectangle.
    EXPECT_EQ(*listing::nums(s.doc, n.as_stream()->dict, "Matrix"), (std::vector<double>{0, 1, -1, 0, 150, 20}));
}

TEST(Signing, DictionaryTextAndCertification) {
    const struct {
        // A reason of blanks alone is left out of the dictionary, while " x " is written with its
        // spaces, not trimmed.
        std::optional<std::string> reason;
        // Levels are brought into the range 1 to 3: 0 is written as 1, 2 stays, and 7 becomes 3.
        std::optional<std::uint8_t> certify;
        std::optional<std::string> written_reason;
        std::optional<std::int64_t> level;
    } cases[] = {
        {"   ", std::nullopt, std::nullopt, std::nullopt},
        {" x ", std::nullopt, " x ", std::nullopt},
        {std::nullopt, 0, std::nullopt, 1},
        {std::nullopt, 2, std::nullopt, 2},
        {std::nullopt, 7, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        // The catalog starts with a usage-rights entry under /Perms, which points to an object the
        // file does not have. Certifying must drop it and put /DocMDP in its place.
        const Document doc = open(share(pages_doc(1, {}, "/Perms << /UR3 5 0 R >>")));
        SignOptions o;
        o.reason = c.reason;
        o.certify = c.certify;
        o.date = "D:20240102030405Z";
        auto r = sign(doc, rsa(), o);
        ASSERT_TRUE(r) << r.error().message();
        Signed s = read_signed(*r, "Signature1");
        EXPECT_EQ(s.sig.get("M")->as_string()->to_text(), "D:20240102030405Z");
        if (c.written_reason) {
            EXPECT_EQ(s.sig.get("Reason")->as_string()->to_text(), *c.written_reason);
        } else {
            EXPECT_FALSE(s.sig.contains("Reason"));
        }
        // Without certify there is no /Reference, and the checks on levels and permissions below
        // do not apply.
        if (!c.level) {
            EXPECT_FALSE(s.sig.contains("Reference"));
            continue;
        }
        const auto& ref = *s.sig.get("Reference")->as_array();
        const Dict params = *ref[0].as_dict()->get("TransformParams")->as_dict();
        EXPECT_EQ(params.int_("P"), *c.level);
        const Dict perms = *s.doc.dict(*s.catalog.get("Perms"));
        EXPECT_FALSE(perms.contains("UR3"));
        // /DocMDP has to be a reference, since it must point at the signature object and not hold
        // a second copy of it.
        EXPECT_TRUE(perms.get("DocMDP")->as_ref());
        const auto listed = listing::list(s.doc, s.bytes, testing::ids::pki().trust());
        EXPECT_TRUE(listed[0].certified);
        EXPECT_EQ(listed[0].verdict, types::Status::Valid);
    }
}

// Removing /NeedAppearances changes the form, which is done only while the document has no
// signature. Once it has one, the entry stays as it is.
TEST(Signing, NeedAppearancesRemovedOnlyWhenUnsignedBefore) {
    const Document doc = open(share(pages_doc(1, {}, "", "/NeedAppearances true")));
    auto first = sign(doc, rsa(), {});
    ASSERT_TRUE(first);
    Signed once = read_signed(*first, "Signature1");
    EXPECT_FALSE(once.doc.dict(*once.catalog.get("AcroForm"))->contains("NeedAppearances"));
    // Put it back in a second update, then sign again: it stays.
    Document again = once.doc;
    // update_dict works on an object by its reference, so the steps below depend on the first
    // signing having made the form an indirect object.
    ASSERT_TRUE(once.catalog.get("AcroForm")->as_ref());
    // The change is not saved first: it is pending in the opened document when the second signing
    // starts, and goes out in the same update as the new signature.
    ASSERT_TRUE(again.update_dict(*once.catalog.get("AcroForm")->as_ref(),
                                  [](Dict& d) { d.set("NeedAppearances", Object(true)); }));
    auto second = sign(again, rsa(), {});
    ASSERT_TRUE(second) << second.error().message();
    Signed twice = read_signed(*second, "Signature2");
    EXPECT_TRUE(twice.doc.dict(*twice.catalog.get("AcroForm"))->contains("NeedAppearances"));
    const auto listed = listing::list(twice.doc, twice.bytes, testing::ids::pki().trust());
    // Two entries show that the second signing added a field and kept the first; the one at index
    // 1 is the new signature.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].verdict, types::Status::Valid);
}

// Another program countersigning later looks for /Fields through the
// catalog's /AcroForm reference: the form is written as an indirect object,
// and a /Fields array held by reference is extended where it is.
TEST(Signing, FormIsAnIndirectObjectAfterSigning) {
    struct Case {
        const char* what;
        std::string file;
    };
    // Here the form and its /Fields array are both objects of their own, numbers 5 and 6, which
    // pages_doc can't produce.
    dovel_testing::PdfBuilder held;
    held.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>")
        .object(5, "<< /Fields 6 0 R >>")
        .object(6, "[]")
        .trailer("");
    const Case cases[] = {
        {"no form", pages_doc(1)},
        {"a direct form", pages_doc(1, {}, "", "/DA (/Helv 0 Tf 0 g)")},
        {"fields held by reference", held.build()},
    };
    for (const Case& c : cases) {
        auto bytes = sign(open(share(c.file)), rsa(), {});
        ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message();
        Signed s = read_signed(*bytes, "Signature1");
        const Object* form = s.catalog.get("AcroForm");
        ASSERT_TRUE(form && form->as_ref()) << c.what;
        const Dict d = *s.doc.dict(*form);
        EXPECT_EQ(d.int_("SigFlags"), 3) << c.what;
        const auto fields = s.doc.resolve(*d.get("Fields"));
        ASSERT_TRUE(fields && fields->as_array()) << c.what;
        // The array starts out empty in all three files, so exactly one entry shows the new field
        // was added once, and to the array the form really uses.
        EXPECT_EQ(fields->as_array()->size(), 1u) << c.what;
        if (std::string_view(c.what) == "fields held by reference") {
            // The numbers must still be 5 and 6: other objects may refer to them, so the existing
            // form and array are updated in place and not replaced by new ones.
            EXPECT_EQ(form->as_ref()->num, 5u);
            EXPECT_EQ(d.get("Fields")->as_ref()->num, 6u);
        }
        // A direct form moved into an object of its own keeps its other entries.
        if (std::string_view(c.what) == "a direct form") EXPECT_TRUE(d.contains("DA"));
        EXPECT_EQ(listing::list(s.doc, s.bytes, testing::ids::pki().trust()).at(0).verdict,
                  types::Status::Valid)
            << c.what;
    }
}

TEST(Signing, HasSignatures) {
    // Sixteen zero digits are eight zero bytes, what a reserved but unfilled /Contents looks like.
    // Such a field does not count as signed.
    const std::string zeros(16, '0');
    // The value sits directly in the field, so these cases turn on what the value holds and not on
    // how it is found.
    const auto field = [](std::string_view value) { return fmt::format("<< /FT /Sig /T (S) /V {} >>", value); };
    const std::string hex = "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <3082> >>";
    // A time stamp counts although this one has no /ByteRange.
    const std::string stamp = "<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 /Contents <01> >>";
    const struct {
        std::string what;
        std::string file;
        // Contents written as a literal string count when their text is hexadecimal, as "3082" is,
        // and not when it is something like "zz".
        bool expected;
    } cases[] = {
        {"an unsigned field", pages_doc(1, {"<< /FT /Sig /T (S) /Subtype /Widget /Rect [0 0 1 1] >>"}), false},
        {"a placeholder of zeros",
         pages_doc(1, {field(fmt::format("<< /Type /Sig /ByteRange [0 1 2 3] /Contents <{}> >>", zeros))}), false},
        {"hexadecimal contents", pages_doc(1, {field(hex)}), true},
        {"literal contents of hexadecimal text",
         pages_doc(1, {field("<< /Type /Sig /ByteRange [0 1 2 3] /Contents (3082) >>")}), true},
        {"literal contents of other text",
         pages_doc(1, {field("<< /Type /Sig /ByteRange [0 1 2 3] /Contents (zz) >>")}), false},
        {"a document time stamp", pages_doc(1, {field(stamp)}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_signatures(open(share(c.file))), c.expected) << c.what;
    }
}

// Signatures are found through the form's fields; every object is searched
// only where the form does not tell: a signature dictionary no field
// reaches counts where part of the form does not read or its /SigFlags says
// signatures exist, and not under a form read whole.
TEST(Signing, HasSignaturesSearchesObjectsOnlyWhereTheFormDoesNotTell) {
    const std::string sig = "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <3082> >>";
    const std::string stamp = "<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 /Contents <01> >>";
    // Object 10 is an unsigned field that the form can list. Object 20 holds the signature, and
    // except in the last case nothing in the form refers to it, so a true answer means the objects
    // were searched.
    const auto file = [](std::string_view form, std::string_view unreached) {
        dovel_testing::PdfBuilder b;
        b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", form))
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>")
            .object(10, "<< /FT /Sig /T (S) /Subtype /Widget /Rect [0 0 1 1] /P 3 0 R >>")
            .object(20, std::string(unreached))
            .trailer("");
        return b.build();
    };
    const struct {
        std::string what;
        std::string form;
        std::string unreached;
        // True is expected in two situations: /SigFlags has its lowest bit set (3 and 1 do, 0 does
        // not), or part of the form can't be read, as with a form or /Fields that is a number, or
        // a field without a name.
        bool expected;
    } cases[] = {
        {"no form", "", sig, false},
        {"a form read whole", "/AcroForm << /Fields [10 0 R] >>", sig, false},
        {"a time stamp beside a form read whole", "/AcroForm << /Fields [10 0 R] /SigFlags 0 >>", stamp, false},
        {"/SigFlags saying signatures exist", "/AcroForm << /Fields [10 0 R] /SigFlags 3 >>", sig, true},
        {"a time stamp and /SigFlags saying so", "/AcroForm << /Fields [10 0 R] /SigFlags 1 >>", stamp, true},
        {"a form that is no dictionary", "/AcroForm 7", sig, true},
        {"fields that are no array", "/AcroForm << /Fields 7 >>", sig, true},
        {"a signature field without a name holding the signature",
         "/AcroForm << /Fields [<< /FT /Sig /V 20 0 R >>] >>", sig, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_signatures(open(share(file(c.form, c.unreached)))), c.expected) << c.what;
    }
}

// The refusals of encrypted documents opened with the user password.
TEST(Signing, EncryptedPermissions) {
    using dovel_crypt::EncryptionMethod;
    const std::string field = "<< /FT /Sig /T (S) /Subtype /Widget /Rect [0 0 10 10] >>";
    const std::string adding = "the document's security settings don't allow adding new signature fields; open it "
                               "with the permissions password, or sign an existing signature field";
    const std::string certifying = "the document's security settings don't allow certifying it; open it with the "
                                   "permissions password, or sign an existing signature field";
    const std::string filling = "the document's security settings don't allow filling in form fields or signing; "
                                "open it with the permissions password to sign it";
    const struct {
        EncryptionMethod method;
        // In -4 all permission bits are set. Clearing 8 (changing the document), 32 (annotations
        // and form fields) and 256 (filling in fields) gives -300.
        std::int32_t p;
        // Signing an existing field needs less than adding one: with 8 and 32 cleared, 256 alone
        // is enough to sign it, but not to certify. With Rc4_40 bit 256 has no say: clearing it
        // changes nothing, and clearing 32 refuses even an existing field.
        bool existing;
        bool certify;
        std::string expected;
    } cases[] = {
        {EncryptionMethod::Aes128, -4 & ~(8 | 32 | 256), true, false, filling},
        {EncryptionMethod::Aes128, -4 & ~(8 | 32 | 256), false, false, adding},
        {EncryptionMethod::Aes128, -4 & ~(8 | 32), true, false, "signed"},
        {EncryptionMethod::Aes128, -4 & ~(8 | 32), true, true, certifying},
        {EncryptionMethod::Aes256, -4 & ~32, false, false, adding},
        {EncryptionMethod::Aes256, -4, false, true, "signed"},
        {EncryptionMethod::Rc4_40, -4 & ~32, true, false, filling},
        {EncryptionMethod::Rc4_40, -4 & ~256, true, false, "signed"},
    };
    std::array<std::uint8_t, dovel_crypt::kSeedSize> seed{};
    for (const auto& c : cases) {
        // Each case takes a plain file, sets its encryption, writes it whole and opens the result
        // again. The permissions bind only in that reopened document, opened with "u" and not with
        // "o".
        Document plain = open(share(pages_doc(1, {field})));
        auto enc = dovel_crypt::NewEncryption::make(seed, "u", "o", c.p, c.method, true);
        ASSERT_TRUE(enc);
        plain.set_encryption(*enc);
        auto written = dovel_cos::writer::write_full(plain, dovel_cos::writer::WriteOptions{});
        ASSERT_TRUE(written);
        auto doc = Document::open_with_password(share(*written), "u");
        ASSERT_TRUE(doc);
        SignOptions o;
        if (c.existing) o.field = "S";
        if (c.certify) o.certify = 2;
        auto r = sign(*doc, rsa(), o);
        EXPECT_EQ(message(r), c.expected) << static_cast<int>(c.method) << " " << c.p;
        // Where signing is allowed, the result must still open with the same password and list a
        // valid signature, which shows that the update fits the file's encryption. The new
        // signature is the last one listed.
        if (r) {
            const Buffer b = share(*r);
            auto reopened = Document::open_with_password(b, "u");
            ASSERT_TRUE(reopened);
            const auto listed = listing::list(*reopened, b, testing::ids::pki().trust());
            EXPECT_EQ(listed.back().verdict, types::Status::Valid);
        }
    }
    // Here the encryption is set but not yet written. Signing is refused although -4 allows
    // everything, so the reason is the unsaved settings and not a permission.
    Document changed = open(share(pages_doc(1)));
    changed.set_encryption(*dovel_crypt::NewEncryption::make(seed, "u", "o", -4, EncryptionMethod::Aes256, true));
    EXPECT_EQ(message(sign(changed, rsa(), {})), "save the document's new security settings before signing it");
}

TEST(Signing, CertifiedWithoutChangesIsRefused) {
    // Level 1 allows no change at all, a further signature included; levels 2 and 3 still allow an
    // approval signature.
    for (std::uint8_t level : {1, 2, 3}) {
        SignOptions certify;
        certify.certify = level;
        auto first = sign(open(share(pages_doc(1))), rsa(), certify);
        ASSERT_TRUE(first);
        auto second = sign(open(share(*first)), rsa(), {});
        if (level == 1) {
            EXPECT_EQ(message(second), "this document is certified with no changes allowed, so it can't be signed");
        } else {
            EXPECT_TRUE(second) << message(second);
        }
    }
}

// A document has one certification, and it is its first signature: a
// second certification, or one after an approval signature, is refused and
// would otherwise point /Perms at itself.
TEST(Signing, SecondCertificationIsRefused) {
    SignOptions certify;
    certify.certify = 2;
    struct Case {
        const char* what;
        std::optional<std::uint8_t> first;  // none: an approval signature
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"certified at level 2", 2,
         "this document is already certified, and a document has only one certification; sign it without certify"},
        {"certified at level 3", 3,
         "this document is already certified, and a document has only one certification; sign it without certify"},
        {"after an approval signature", std::nullopt,
         "this document is already signed, and a certification must be its first signature; sign it without "
         "certify"},
    };
    for (const Case& c : cases) {
        SignOptions first;
        first.certify = c.first;
        auto signed_once = sign(open(share(pages_doc(1))), rsa(), first);
        ASSERT_TRUE(signed_once) << c.what;
        // This attempt and the one below each reopen the same once-signed bytes, so the refusal
        // can't influence the signing that follows.
        EXPECT_EQ(message(sign(open(share(*signed_once)), rsa(), certify)), c.expected) << c.what;
        // Signing it without certifying is still possible.
        EXPECT_TRUE(sign(open(share(*signed_once)), rsa(), {})) << c.what;
    }
}

TEST(Signing, SignedDocumentThatMustBeRewrittenIsRefused) {
    auto first = sign(open(share(pages_doc(1))), rsa(), {});
    ASSERT_TRUE(first);
    // Damage the last startxref so the file opens by rebuilding its index.
    std::string damaged = text_of(*first);
    const auto at = damaged.rfind("startxref");
    // The offset lies far beyond the end of the file, so the index can't be found there and has to
    // be rebuilt from the objects.
    damaged.replace(at, std::string::npos, "startxref\n999999999\n%%EOF\n");
    const Document doc = open(share(damaged));
    // Makes sure the damage has the intended effect; without it the refusal below could have
    // another cause.
    ASSERT_TRUE(dovel_cos::writer::needs_full_write(doc));
    EXPECT_EQ(message(sign(doc, rsa(), {})),
              "this document is signed, and signing it again would rewrite it and invalidate its signatures");
    // An unsigned document that must be rewritten is signed over the new file.
    std::string unsigned_damaged = pages_doc(1);
    // The same damage without a signature. Rewriting harms nothing here, so the file is written
    // anew and the signature covers the new bytes.
    unsigned_damaged.replace(unsigned_damaged.rfind("startxref"), std::string::npos, "startxref\n999999\n%%EOF\n");
    auto whole = sign(open(share(unsigned_damaged)), rsa(), {});
    ASSERT_TRUE(whole) << message(whole);
    const Buffer b = share(*whole);
    EXPECT_EQ(listing::list(open(b), b, testing::ids::pki().trust())[0].verdict, types::Status::Valid);
}

TEST(Sealing, ByteRangeDigestAndReservation) {
    const Document doc = open(share(pages_doc(1)));
    // Pointers into the shared test IDs, which outlive the test. The P-384 ID joins the list only
    // where it could be made.
    std::vector<const pkcs12::DigitalId*> signers = {&rsa()};
    if (testing::ids::pki().p384) signers.push_back(&*testing::ids::pki().p384);
    for (const auto* id : signers) {
        // The reservation is the signer's certificate, the first certificate of its chain and 8192
        // bytes more. Certificates of 900 and 800 bytes give 9892, and so 19784 hexadecimal digits
        // in the file.
        const std::size_t n = reserved_size(*id, false);
        EXPECT_EQ(n, id->certificate.der.size() + id->chain[0].der.size() + 8192);
        EXPECT_EQ(reserved_size(*id, true), n + 16384);
        auto r = sign(doc, *id, {});
        ASSERT_TRUE(r);
        const std::string file = text_of(*r);
        // Adding 10, the length of "/Contents " with its space, gives the offset of the "<"
        // itself, which is where the first signed range ends.
        const auto lt = file.find("/Contents <") + 10;
        const auto gt = file.find('>', lt);
        EXPECT_EQ(gt - lt - 1, 2 * n);
        // With "<" at 1000, ">" at 1009 and a file of 1200 bytes, the range is [0 1000 1010 190]:
        // the gap is the string with both brackets, and 1010 + 190 is the whole file.
        const std::string range = fmt::format("/ByteRange [0 {} {} {}", lt, gt + 1, file.size() - gt - 1);
        const auto at = file.find(range);
        ASSERT_NE(at, std::string::npos);
        // The 12 steps over "/ByteRange [", and 34 is the width of the placeholder. The real
        // numbers are shorter and padded with spaces to that width, so the closing bracket and all
        // that follows keep their offsets.
        EXPECT_EQ(file[at + 12 + 34], ']');
        EXPECT_EQ(file[at + 12 + 33], ' ');
        auto hex = validate::unhex(std::span(r->data() + lt + 1, gt - lt - 1));
        auto sd = cms::SignedData::parse(*hex);
        ASSERT_TRUE(sd);
        const bool p384 = id->key.public_key().kind() == keys::PublicKey::Kind::P384;
        // The digest follows the key: SHA-384 for P-384, SHA-256 for RSA.
        EXPECT_EQ(sd->signer.digest_alg, p384 ? keys::DigestAlg::Sha384 : keys::DigestAlg::Sha256);
        // Uppercase digits, the reservation's tail left as zeros.
        EXPECT_EQ(file.find_first_of("abcdef", lt), file.find_first_of("abcdef", gt));
        EXPECT_EQ(file[gt - 1], '0');
    }
}

TEST(Sealing, Locate) {
    // One digit and three numbers of ten digits, 34 characters in all: wide enough that the real
    // offsets can be written over them without moving a byte.
    const std::string range = "0 1111111111 2222222222 3333333333";
    // Eight digits for the reservation of 4 bytes passed to locate below. Six or ten digits are
    // not taken for the placeholder, and a shorter /Contents earlier in the object is passed over.
    const std::string contents = "<" + std::string(8, '0') + ">";
    const struct {
        std::string file;
        std::string expected;  // "" when found
    } cases[] = {
        {"1 0 obj << /ByteRange [" + range + "] /Contents " + contents + " >> endobj", ""},
        {"1 0 obj << /Contents <00> /ByteRange [" + range + "] /Contents " + contents + " >> endobj", ""},
        {"x << /ByteRange [" + range + "] >>", "signature object not found"},
        {"1 0 obj << /ByteRange [" + range + "] /Contents " + contents + " >>", "unterminated signature object"},
        {"1 0 obj << /ByteRange [" + range + "] /Contents <000000> >> endobj", "Contents placeholder not found"},
        {"1 0 obj << /ByteRange [" + range + "] /Contents <0000000000> >> endobj", "Contents placeholder not found"},
        {"1 0 obj << /ByteRange [" + range + "] " + range + " " + contents + " >> endobj",
         "ByteRange placeholder not found"},
        {"nothing", "ByteRange placeholder not found"},
    };
    for (const auto& c : cases) {
        auto r = locate(std::span(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()), 4);
        if (c.expected.empty()) {
            ASSERT_TRUE(r) << c.file;
            EXPECT_EQ(r->byte_range, c.file.find(range));
            // The span found includes both angle brackets, matching the gap the byte range leaves
            // out.
            EXPECT_EQ(c.file.substr(r->contents_start, r->contents_end - r->contents_start), contents);
        } else {
            EXPECT_EQ(r ? "found" : r.error().message(), c.expected) << c.file;
        }
    }
    // The placeholders are looked for in the update only: a file whose own
    // bytes already hold the placeholder text is signed, that text left as
    // it was and covered by the signature.
    std::string old = pages_doc(1);
    // The line starts with "%", so a reader takes it as a comment. It goes in after the objects
    // and the index, so the offsets stored in the file stay right.
    old.insert(old.find("%%EOF"), "% " + range + "\n");
    auto signed_old = sign(open(share(old)), rsa(), {});
    ASSERT_TRUE(signed_old) << message(signed_old);
    EXPECT_EQ(text_of(*signed_old).substr(0, old.size()), old);
    const Buffer b = share(*signed_old);
    const auto listed = listing::list(open(b), b, testing::ids::pki().trust());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].verdict, types::Status::Valid);
    // A signed length equal to the file's size shows that the range was written into the new
    // placeholder, with the old look-alike text inside the signed part.
    EXPECT_EQ(listed[0].signed_length, b->size());
}

// A signature exactly the size of its reservation fills it; one byte more is refused.
TEST(Sealing, SignatureThatDoesNotFit) {
    const Document doc = open(share(pages_doc(1)));
    // A first, ordinary signing, made only to learn how long the CMS of this ID is.
    auto r = sign(doc, rsa(), {});
    ASSERT_TRUE(r);
    const std::string file = text_of(*r);
    const auto lt = file.find("/Contents <") + 10;
    // 200 digits are 100 bytes, more than the 4 of the header that are read. A header of 30 82 05
    // DC stands for 4 + 1500 = 1504 bytes.
    auto sd_bytes = *validate::unhex(std::span(r->data() + lt + 1, 200));
    // The CMS length from its DER header (30 82 hi lo).
    const std::size_t cms_length = 4 + (std::size_t{sd_bytes[2]} << 8 | sd_bytes[3]);
    for (const std::size_t n : {cms_length, cms_length - 1}) {
        // Each round starts from a fresh copy, so the objects added in the first do not turn up in
        // the second.
        Document copy = doc;
        Dict sig;
        dovel_cos::object::Array range;
        // These must be the very numbers locate searches for, or seal would not find the range to
        // fill in.
        for (std::int64_t v : kRangePlaceholder) range.push_back(Object::integer(v));
        sig.set("ByteRange", Object(std::move(range)));
        // n zero bytes written as a hexadecimal string take 2n digits, which is the reservation
        // that seal is told about.
        sig.set("Contents", Object(dovel_cos::object::PdfString(std::vector<std::uint8_t>(n, 0), true)));
        const std::uint32_t num = copy.add(Object(std::move(sig)));
        Dict field;
        field.set("FT", Object::name("Sig"));
        field.set("T", Object(dovel_cos::object::PdfString::text("S")));
        // The signature is reached through a field and a form, as in a normally signed file; the
        // objects are built by hand because sign would choose its own reservation.
        field.set("V", Object(ObjRef{num, 0}));
        const std::uint32_t field_num = copy.add(Object(std::move(field)));
        ASSERT_TRUE(copy.update_dict(*copy.root(), [&](Dict& d) {
            Dict form;
            form.set("Fields", Object(dovel_cos::object::Array{Object(ObjRef{field_num, 0})}));
            d.set("AcroForm", Object(std::move(form)));
        }));
        // The measured length holds for this other document too: ID and digest are the same, and
        // neither a SHA-256 digest nor an RSA signature changes its size with the content.
        auto sealed = seal(copy, rsa(), {}, n, keys::DigestAlg::Sha256, nullptr);
        if (n == cms_length) {
            ASSERT_TRUE(sealed) << message(sealed);
            const auto file = dovel_cos::writer::joined(sealed->file);
            const std::string out = text_of(file);
            // 11 steps past the "<" to the first digit, so the ">" must stand 2n characters on.
            const auto at = out.rfind("/Contents <") + 11;
            EXPECT_EQ(out[at + 2 * n], '>');
            auto filled = validate::unhex(std::span(file.data() + at, 2 * n));
            ASSERT_TRUE(filled);
            EXPECT_TRUE(cms::SignedData::parse(*filled));
            // No padding is left: the bytes read back are the CMS and nothing else.
            EXPECT_EQ(filled->size(), cms_length);
        } else {
            EXPECT_EQ(message(sealed), "the signature does not fit its placeholder");
        }
    }
}

}  // namespace signing_tests
}  // namespace dovel_sign::pdf::signing
