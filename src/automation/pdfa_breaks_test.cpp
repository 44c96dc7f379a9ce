// Single-rule breaks made from a clean converted file: each break is put
// into the saved result of a conversion that verification finds nothing in,
// saved again and opened as a user would, and `pdfa_verify` (or, for the
// structure tree, the accessibility check) must give the clause the break
// belongs to. No break may come back compliant.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "a11y/check.h"
#include "automation/automation.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "crypt/create.h"
#include "model/pages.h"
#include "preflight/colour.h"
#include "preflight/convert.h"
#include "preflight/icc.h"
#include "preflight/test_docs.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using dovel_preflight::test_docs::value_of;

std::shared_ptr<const Bytes> shared(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }

// The same seed gives the same bytes on each run, so a failure can be repeated. The top byte is
// taken because the low bits of such a generator repeat after short periods.
Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    std::uint32_t x = 2027;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// A clean file: a page drawing in DeviceRGB, converted to PDF/A-2b and saved
// in full.
Bytes clean_file() {
    const std::string text = dovel_testing::PdfBuilder::minimal("1 0 0 rg 0 0 10 10 re f").build();
    auto doc = Document::open(shared(Bytes(text.begin(), text.end())));
    EXPECT_TRUE(doc);
    auto report = dovel_preflight::convert(*doc, dovel_preflight::Level::A2b);
    // A conversion that leaves issues would blur the test, since a clause found later might then
    // come from the base file and not from the break.
    EXPECT_TRUE(report && report->issues.empty());
    auto saved = dovel_cos::writer::write_full(*doc, {});
    EXPECT_TRUE(saved);
    // `ASSERT_` macros need a function returning void, so a failed save comes back as empty bytes,
    // which the test asserts against.
    return saved ? *saved : Bytes();
}

// The objects a break changes.
struct Parts {
    ObjRef catalog;
    ObjRef page;
    ObjRef content;
    ObjRef profile;
};

// Expects a converted file: a catalog, a first page whose Contents is a reference, and an output
// intent with a profile. The references are looked up in the document about to be changed, because
// the breaks overwrite objects by number.
Parts parts_of(const Document& doc) {
    Parts p;
    p.catalog = *doc.trailer.reference("Root");
    const auto pages = dovel_model::pages(doc);
    p.page = pages.at(0).reference;
    p.content = *pages.at(0).dict.reference("Contents");
    const auto cat = doc.get(p.catalog.num, p.catalog.generation);
    const auto* intents = cat->as_dict()->get("OutputIntents");
    const auto intent = doc.resolve(intents->as_array()->front());
    p.profile = *intent->as_dict()->reference("DestOutputProfile");
    return p;
}

void set_entry(Document& doc, ObjRef ref, const std::string& key, Object value) {
    // Works on a copy and puts it back under the same number, so references to the object stay
    // valid. For a stream the key goes into its dictionary and the data is left alone. The
    // `ASSERT_` below returns from this helper, not from the test.
    Object o = *doc.get(ref.num, ref.generation);
    if (auto* s = o.as_stream_mut())
        s->dict.set(key, std::move(value));
    else
        o.as_dict_mut()->set(key, std::move(value));
    ASSERT_TRUE(doc.set_existing(ref.num, ref.generation, std::move(o)));
}

void remove_entry(Document& doc, ObjRef ref, const std::string& key) {
    // Handles plain dictionaries, which is enough for the catalog it is used on; unlike
    // `set_entry` it has no branch for streams.
    Object o = *doc.get(ref.num, ref.generation);
    o.as_dict_mut()->remove(key);
    ASSERT_TRUE(doc.set_existing(ref.num, ref.generation, std::move(o)));
}

// The output intent's profile with its bytes changed.
void profile_bytes(Document& doc, const Parts& p, const std::function<void(Bytes&)>& change, int n = 3) {
    // Starts from a whole sRGB profile, so what `change` does is the one difference. With an empty
    // `change` and `n` of 4 the bytes stay good and only /N disagrees with the three channels of
    // the profile.
    Bytes bytes = dovel_preflight::icc::srgb();
    change(bytes);
    Dict dict;
    dict.set("N", Object(n));
    ASSERT_TRUE(doc.set_existing(p.profile.num, p.profile.generation, Object(Stream::flate(std::move(dict), bytes))));
}

void content(Document& doc, const Parts& p, const std::string& text) {
    // The old stream is replaced together with its dictionary, so text given here must repeat any
    // drawing it wants to keep.
    ASSERT_TRUE(doc.set_existing(p.content.num, p.content.generation,
                                 Object(Stream::flate(Dict(), Bytes(text.begin(), text.end())))));
}

// One table row. `make` receives a freshly opened document with its parts already looked up, and
// `accessibility` decides which checker judges the result.
struct Break {
    const char* name;
    std::function<void(Document&, const Parts&)> make;
    std::string clause;        // the PDF/A clause it breaks, or the accessibility rule
    bool accessibility = false;
};

TEST(PdfaBreaks, EachSingleRuleBreakGivesItsClause) {
    const Bytes clean = clean_file();
    ASSERT_FALSE(clean.empty());
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const std::vector<Break> breaks = {
        {"unembedded direct font",
         [&](Document& d, const Parts& p) {
             // This replaces the page's whole Resources. The font is written directly inside them
             // and has no font file, so a check that walks only numbered objects would miss it.
             set_entry(d, p.page, "Resources", value_of("<< /Font << /F1 " + font + " >> >>"));
             content(d, p, "1 0 0 rg 0 0 10 10 re f BT /F1 12 Tf 10 10 Td (Hi) Tj ET");
         },
         "6.2.11.4"},
        {"profile of random bytes",
         [](Document& d, const Parts& p) { profile_bytes(d, p, [](Bytes& b) { b = random_bytes(3000); }); }, "6.2.3"},
        {"profile cut to 60 bytes", [](Document& d, const Parts& p) { profile_bytes(d, p, [](Bytes& b) { b.resize(60); }); },
         "6.2.3"},
        {"profile of version 5", [](Document& d, const Parts& p) { profile_bytes(d, p, [](Bytes& b) { b[8] = 5; }); },
         "6.2.3"},
        {"abstract profile",
         [](Document& d, const Parts& p) {
             // Bytes 12 to 15 of an ICC header hold the profile class, so the rest of the profile
             // stays valid while its class becomes abstract.
             profile_bytes(d, p, [](Bytes& b) { std::copy_n("abst", 4, b.begin() + 12); });
         },
         "6.2.3"},
        {"profile with /N 4", [](Document& d, const Parts& p) { profile_bytes(d, p, [](Bytes&) {}, 4); }, "6.2.3"},
        {"ICCBased space of random bytes",
         [](Document& d, const Parts& p) {
             Dict dict;
             dict.set("N", Object(3));
             // The bad profile becomes a new object and the output intent's own profile stays
             // whole, so the fault belongs to the page's colour space and not to 6.2.3.
             const std::uint32_t num = d.add(Object(Stream::flate(std::move(dict), random_bytes(3000))));
             set_entry(d, p.page, "Resources",
                       value_of("<< /ColorSpace << /CS0 [/ICCBased " + std::to_string(num) + " 0 R] >> >>"));
             // The space is also selected and painted with, so the fault lies in a space that is
             // really used.
             content(d, p, "/CS0 cs 1 0 0 sc 0 0 10 10 re f");
         },
         "6.2.4.2"},
        {"Info title without dc:title",
         [](Document& d, const Parts&) {
             // The entry goes into the Info dictionary alone; the metadata is not touched, so the
             // two no longer agree.
             const std::uint32_t num = d.add(value_of("<< /Title (Report) >>"));
             d.trailer.set("Info", Object(ObjRef{num, 0}));
         },
         "6.6.3"},
        {"Info author without dc:creator",
         [](Document& d, const Parts&) {
             const std::uint32_t num = d.add(value_of("<< /Author (Ann) >>"));
             d.trailer.set("Info", Object(ObjRef{num, 0}));
         },
         "6.6.3"},
        {"inline image interpolation",
         [](Document& d, const Parts& p) {
             // The image is one RGB pixel at 8 bits, so exactly three data bytes stand between ID
             // and EI. /I is the short inline form of Interpolate.
             content(d, p, "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /RGB /BPC 8 /I true ID \x80\x10\x10 EI Q");
         },
         "6.2.8"},
        {"encryption",
         [](Document& d, const Parts&) {
             std::array<std::uint8_t, 32> seed{};
             // A fixed seed keeps the encrypted file the same from run to run. The password
             // "owner" matches the one given when the saved file is opened below.
             seed.fill(3);
             auto request = dovel_crypt::NewEncryption::make(seed, "", "owner", dovel_crypt::kPermAllGrants,
                                                             dovel_crypt::EncryptionMethod::Aes128, true);
             ASSERT_TRUE(request);
             d.set_encryption(*request);
         },
         "6.1.3"},
        {"document JavaScript",
         [](Document& d, const Parts& p) {
             set_entry(d, p.catalog, "Names",
                       value_of("<< /JavaScript << /Names [(a) << /S /JavaScript /JS (app.alert(1)) >>] >> >>"));
         },
         "6.5.1"},
        {"launch action",
         [](Document& d, const Parts& p) {
             set_entry(d, p.catalog, "OpenAction", value_of("<< /S /Launch /F (calc.exe) >>"));
         },
         "6.5.1"},
        {"missing output intent", [](Document& d, const Parts& p) { remove_entry(d, p.catalog, "OutputIntents"); },
         "6.2.3"},
        {"dangling structure tree",
         [](Document& d, const Parts& p) {
             // No object has the number 9999 in this small file, so the reference leads nowhere.
             set_entry(d, p.catalog, "StructTreeRoot", Object(ObjRef{9999, 0}));
             set_entry(d, p.catalog, "MarkInfo", value_of("<< /Marked true >>"));
         },
         "tagged-pdf", true},
    };
    std::size_t false_compliant = 0;
    for (const auto& b : breaks) {
        // The clean bytes are opened anew for each row, so no break carries over into the next.
        auto doc = Document::open(shared(clean));
        ASSERT_TRUE(doc);
        const Parts p = parts_of(*doc);
        b.make(*doc, p);
        if (b.accessibility) {
            // Checked as read: a full save writes a reference to nothing as
            // nothing, which would hide the dangling tree.
            dovel_a11y::Options only;
            // With a single rule selected, the findings counted below cannot come from another
            // accessibility rule.
            only.rules = {dovel_a11y::Rule::TaggedPdf};
            const auto report = dovel_a11y::check(*doc, only);
            const auto& r = report.results.at(dovel_a11y::Rule(dovel_a11y::Rule::TaggedPdf).index());
            EXPECT_EQ(r.status, dovel_a11y::Status::Failed) << b.name;
            ASSERT_EQ(r.findings.size(), 1u) << b.name;
            EXPECT_EQ(r.findings[0].message,
                      "The structure tree (StructTreeRoot) points at no structure tree dictionary");
            continue;
        }
        auto saved = dovel_cos::writer::write_full(*doc, {});
        ASSERT_TRUE(saved) << b.name;
        Automation a;
        // The owner password is passed for every row, though only the encrypted one needs it, so
        // the rows share one path.
        auto id = a.session().open("b.pdf", std::nullopt, shared(*saved), std::string("owner"));
        ASSERT_TRUE(id) << b.name;
        const auto out = a.call("pdfa_verify", {{"doc", *id}});
        ASSERT_TRUE(out) << b.name;
        const json v = std::get<json>(out->front());
        // Counted apart from the clause search: a file could list the right clause and still be
        // called compliant, and that has to fail as well.
        if (v["compliant"] == true) ++false_compliant;
        bool found = false;
        // The clause need only be among the issues, since one break may upset more than one rule.
        // The full list is printed on failure.
        for (const auto& issue : v["issues"]) found = found || issue["clause"] == b.clause;
        EXPECT_TRUE(found) << b.name << ": " << v["issues"].dump();
    }
    EXPECT_EQ(false_compliant, 0u);
    std::printf("single-rule breaks: %zu, false compliant %zu\n", breaks.size(), false_compliant);
}

}  // namespace
}  // namespace dovel_automation
