/*
 * Builds small PDFs in memory from an XFA template, a datasets packet and AcroForm fields, then
 * checks which data values belong to password fields and what clearing them leaves behind. A Form
 * holds the parts a test varies, and open() turns it into a parsed Document with fixed object
 * numbers. Tests compare the wanted paths and defaults through soms(), clear the values in the
 * same Document and read the packet back through data_text().
 */
#include "xfa/data/passwords.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"
#include "xfa/data/import.h"
#include "xfa/data/write.h"

namespace {

namespace password_tests {

using dovel_cos::document::Document;
using dovel_testing::PdfBuilder;
using namespace dovel_xfa::data;

const std::string kNs = "http://www.xfa.org/schema/xfa-data/1.0/";
// The default of pw has blanks around it and is expected back as d. p2 has no default, so it is
// cleared to empty, once per data row. p3 sits in an exclGroup and is expected to be left alone.
const std::string kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
    "<field name=\"pw\"><ui><passwordEdit/></ui><value><text> d </text></value></field>"
    "<subform name=\"row\"><occur max=\"-1\"/><field "
    "name=\"p2\"><ui><passwordEdit/></ui></field></subform>"
    "<exclGroup name=\"g\"><field name=\"p3\"><ui><passwordEdit/></ui></field></exclGroup>"
    "<field name=\"plain\"/></subform></template>";

std::string datasets(const std::string& data) {
    return "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data>" + data +
           "</xfa:data></xfa:datasets>";
}

struct Form {
    std::string template_ = kTemplate;
    std::string packet = datasets(
        "<form1><pw>typed</pw><row><p2>a</p2></row><row><p2>b</p2></row><row><p2>c</p2></"
        "row><g><p3>z</p3></g>"
        "<plain>keep</plain></form1>");
    // Entry i becomes object 20 + i, so /Kids references in these strings are counted by position.
    std::vector<std::string> fields;  // objects 20, 21, … as dictionaries
    bool datasets_packet = true;
    // A smaller number leaves later objects out of /Fields, to be reached only through /Kids.
    std::size_t listed = SIZE_MAX;  // the fields named in /Fields, from the first
    Document open() const {
        PdfBuilder b;
        std::string list;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            b.object(20 + static_cast<std::uint32_t>(i), fields[i]);
            if (i < listed) list += fmt::format("{} 0 R ", 20 + i);
        }
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.object(3, "<< /Fields [" + list + "] /XFA [(preamble) 4 0 R (template) 5 0 R" +
                        (datasets_packet ? std::string(" (datasets) 6 0 R") : std::string()) +
                        " (postamble) 7 0 R] >>");
        // The root element stays open until the postamble closes it, and its xfa declaration
        // covers packets that use the prefix without declaring it.
        b.stream(4, "",
                 "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\" xmlns:xfa=\"" + kNs + "\">");
        b.stream(7, "", "</xdp:xdp>");
        b.stream(5, "", template_);
        b.stream(6, "", packet);
        const std::string bytes = b.build();
        auto doc = Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
        EXPECT_TRUE(doc.has_value());
        return std::move(*doc);
    }
};

// A failed read and an absent packet both give (none), so comparing with expected XML fails in
// either case.
std::string data_text(const Document& doc) {
    auto packet = import::datasets_packet(doc);
    return packet && *packet ? (*packet)->first : "(none)";
}

std::vector<std::string> soms(const std::vector<values::Want>& wants) {
    std::vector<std::string> out;
    for (const auto& w : wants) out.push_back(w.som + "=" + w.value);
    return out;
}

TEST(XfaPasswords, TemplateFieldsAreFoundAndCleared) {
    Document doc = Form{}.open();
    auto wants = passwords::password_dataset_wants(doc);
    ASSERT_TRUE(wants);
    EXPECT_EQ(soms(*wants),
              (std::vector<std::string>{"form1[0].pw[0]=d", "form1[0].row[0].p2[0]=",
                                        "form1[0].row[1].p2[0]=", "form1[0].row[2].p2[0]="}));
    EXPECT_TRUE(passwords::has_password_values(doc));
    auto cleared = passwords::clear_password_values(doc);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(*cleared, 4u);
    EXPECT_EQ(
        data_text(doc),
        datasets("<form1><pw>d</pw><row><p2></p2></row><row><p2></p2></row><row><p2></p2></row>"
                 "<g><p3>z</p3></g><plain>keep</plain></form1>"));
    // pw still holds d, so a value equal to its default does not count as a typed one.
    EXPECT_FALSE(passwords::has_password_values(doc));
    // The old packet does not survive: the datasets stream was replaced in place.
    EXPECT_EQ(write::datasets_stream_ref(doc), (dovel_cos::object::ObjRef{6, 0}));
}

// With nothing to clear, the call must succeed with a count of zero and modify no object, so even
// a rewrite with identical bytes would fail here.
TEST(XfaPasswords, QuietCases) {
    struct Case {
        const char* what;
        Form form;
    };
    std::vector<Case> cases;
    {
        Form f;
        f.packet = datasets("<form1><pw>d</pw><row><p2></p2></row></form1>");
        cases.push_back({"defaults and empty values", f});
    }
    {
        Form f;
        f.datasets_packet = false;
        // A chain 100 levels deep does not matter without datasets.
        for (int i = 0; i < 100; ++i)
            f.fields.push_back(fmt::format("<< /T (n{}) /Kids [{} 0 R] >>", i, 21 + i));
        f.fields.push_back("<< /T (leaf) /FT /Tx /Ff 8192 >>");
        cases.push_back({"no datasets", f});
    }
    {
        Form f;
        f.packet = "<a><b></a>";
        cases.push_back({"unreadable datasets", f});
    }
    for (const Case& c : cases) {
        Document doc = c.form.open();
        EXPECT_FALSE(passwords::has_password_values(doc)) << c.what;
        auto cleared = passwords::clear_password_values(doc);
        ASSERT_TRUE(cleared) << c.what;
        EXPECT_EQ(*cleared, 0u) << c.what;
        EXPECT_TRUE(doc.modified_objects().empty()) << c.what;
    }
}

TEST(XfaPasswords, TemplateParsedOnlyWhereAPasswordFieldCanBe) {
    // The same form with text widgets in place of password ones, without
    // and with an AcroForm password field.
    std::string plain = kTemplate;
    for (std::size_t at; (at = plain.find("passwordEdit")) != std::string::npos;)
        plain.replace(at, 12, "textEdit");
    struct Case {
        const char* what;
        std::string template_;
        std::vector<std::string> fields;
        std::uint64_t parses;
        std::size_t wants;
    };
    // The third template has no password widget, yet it is parsed once because a form field with
    // flag 8192 is present.
    const std::vector<Case> cases = {
        {"no password widget, no AcroForm password", plain, {}, 0, 0},
        {"password widgets", kTemplate, {}, 1, 4},
        {"an AcroForm password field", plain, {"<< /FT /Tx /Ff 8192 /T (pw) /DVSom (form1[0].pw[0]) >>"}, 1, 1},
    };
    for (const Case& c : cases) {
        Form f;
        f.template_ = c.template_;
        f.fields = c.fields;
        Document doc = f.open();
        // The counter keeps running between cases, so only its difference around one lookup is
        // compared.
        const std::uint64_t before = passwords::template_parses();
        auto wants = passwords::password_dataset_wants(doc);
        ASSERT_TRUE(wants) << c.what;
        EXPECT_EQ(wants->size(), c.wants) << c.what;
        EXPECT_EQ(passwords::template_parses() - before, c.parses) << c.what;
    }
}

TEST(XfaPasswords, AcroFormPasswordFields) {
    Form f;
    f.template_ = "<nothing/>";  // no template: paths come from the SOM texts
    f.packet =
        "<xfa:datasets><xfa:data><form1><a>1</a><b>2</b><c>3</c><d>4</d></form1></xfa:data></"
        "xfa:datasets>";
    // These are objects 20 to 25. Object 25 is referenced twice from the /Kids of 21 and once from
    // /Fields, and must still give one want. Two entries point at d, but one lacks flag 8192 and
    // the other is a button, so d must stay.
    f.fields = {
        "<< /FT /Tx /Ff 8192 /T (x) /DVSom (form1[0].a[0]) /DV (dv) >>",
        "<< /T (form1) /Kids [25 0 R 25 0 R] >>",
        "<< /FT /Tx /Ff 8192 /T (y) /DVSom () >>",
        "<< /FT /Tx /T (z) /DVSom (form1[0].d[0]) >>",
        "<< /FT /Btn /Ff 8192 /T (btn) /DVSom (form1[0].d[0]) >>",
        "<< /FT /Tx /Ff 8192 /T (b) >>",
    };
    Document doc = f.open();
    auto wants = passwords::password_dataset_wants(doc);
    ASSERT_TRUE(wants) << wants.error().message();
    // A /DVSom path is used as written, with /DV as the value. Without one, the path is joined
    // from the /T names form1 and b, and the missing /DV gives an empty value.
    EXPECT_EQ(soms(*wants), (std::vector<std::string>{"form1[0].a[0]=dv", "form1.b="}));
    auto cleared = passwords::clear_password_values(doc);
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(data_text(doc),
              "<xfa:datasets><xfa:data><form1><a>dv</a><b></b><c>3</c><d>4</d></form1></xfa:data>"
              "</xfa:datasets>");
}

TEST(XfaPasswords, DeepFieldTrees) {
    auto chain = [](int levels) {
        Form f;
        f.template_ = "<nothing/>";
        f.packet = datasets("<leaf>typed</leaf>");
        // With 65 levels, objects 20 to 84 are the links and object 85 is the named leaf.
        for (int i = 0; i < levels; ++i)
            f.fields.push_back(fmt::format("<< /Kids [{} 0 R] >>", 21 + i));
        f.fields.push_back("<< /T (leaf) /FT /Tx /Ff 8192 >>");
        // Only the top is listed; otherwise a walk could start close to the leaf and the depth
        // would go untested.
        f.listed = 1;
        return f;
    };
    // Kids without /T are widgets: the first node is the field and its
    // widgets nest 65 levels deep.
    Document deep = chain(65).open();
    auto refused = passwords::password_dataset_wants(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), passwords::kTooDeep);
    // A tree too deep to walk is reported as having values, so a caller is not told that there are
    // none.
    EXPECT_TRUE(passwords::has_password_values(deep));
    EXPECT_EQ(passwords::clear_password_values(deep).error().message(), passwords::kTooDeep);
    // One level less is accepted, which pins the limit at 64.
    EXPECT_TRUE(passwords::password_dataset_wants(chain(64).open()).has_value());
}

TEST(XfaPasswords, FragmentPacketsAndRefusedWrites) {
    Form fragment;
    // The xfa prefix is declared in the preamble, not here, and clearing must not add a
    // declaration to the packet.
    fragment.packet = "<xfa:datasets><xfa:data><form1><pw>t</pw></form1></xfa:data></xfa:datasets>";
    Document doc = fragment.open();
    ASSERT_TRUE(passwords::clear_password_values(doc).has_value());
    EXPECT_EQ(data_text(doc),
              "<xfa:datasets><xfa:data><form1><pw>d</pw></form1></xfa:data></xfa:datasets>");
    Form structured;
    // pw holds an element beside its text, so the write is refused with an error naming the path.
    structured.packet = datasets("<form1><pw>typed<x/></pw></form1>");
    Document refused = structured.open();
    EXPECT_EQ(
        passwords::clear_password_values(refused).error().message(),
        "XFA data not written for fields whose data node holds structured content: form1[0].pw[0]");
}

}  // namespace password_tests

}  // namespace
