/*
 * Builds small PDFs in memory whose XFA entry names a template and a datasets packet, runs data
 * changes against them through the write functions, and checks the document that results. The path
 * is the same in the writing tests: the helpers make the bytes, the bytes are opened, a list of
 * changes or field values goes in, and the stored stream is decoded again and compared as text.
 * The helper that wraps the input data also wraps the expected data, so a comparison covers the
 * whole packet byte for byte. Where nothing should be written, the tests look at the list of
 * modified objects and at the warnings as well as at the written flag.
 */
#include "xfa/data/write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "testing/pdf_builder.h"
#include "xfa/data/values.h"
#include "xfa/packets.h"

namespace {

namespace write_tests {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;
using namespace dovel_xfa::data;
using merge::DatasetsChange;
using values::Want;

const std::string kNs = "http://www.xfa.org/schema/xfa-data/1.0/";
// The path form1[0].a[0] that the tests write to names these two nodes, so a renamed subform or
// field has to be renamed in set_a and in the /DVSom entries too.
const std::string kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform "
    "name=\"form1\"><field name=\"a\"/>"
    "</subform></template>";

// The data is inserted unescaped, so callers pass ready XML. An empty argument gives a start tag
// and an end tag with nothing between them, which is the skeleton one of the tests expects.
std::string datasets(const std::string& data) {
    return "<xfa:datasets xmlns:xfa=\"" + kNs + "\"><xfa:data>" + data +
           "</xfa:data></xfa:datasets>";
}

// The bytes must form a PDF that opens, because the result is dereferenced right after the check.
// They are copied into a shared buffer, so the builder's string may go away once this returns.
Document open(const std::string& bytes) {
    auto doc = Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// Catalog 1, pages 2, form 3 (or in the catalog), template 5, datasets 6,
// postamble 7.
struct Form {
    // Raw PDF syntax placed after /XFA. An array alternates packet names and stream references; a
    // bare reference such as 6 0 R makes the form a single stream.
    std::string xfa = "[(template) 5 0 R (datasets) 6 0 R]";
    // The bytes of object 6 as they stand, in whatever encoding a test chooses.
    std::string datasets_bytes = datasets("<form1><a>1</a></form1>");
    bool direct_form = false;
    // Streams 5, 6 and 7 are written whether or not the xfa text refers to them, so a test can
    // change the packet list without touching the objects.
    Document open_doc() const {
        PdfBuilder b;
        const std::string form = "<< /Fields [] /XFA " + xfa + " >>";
        b.object(1, direct_form ? "<< /Type /Catalog /Pages 2 0 R /AcroForm " + form + " >>"
                                : std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>"));
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        // With a direct form no object 3 exists, since the dictionary has already gone into the
        // catalog.
        if (!direct_form) b.object(3, form);
        b.stream(5, "", kTemplate);
        b.stream(6, "", datasets_bytes);
        b.stream(7, "", "</xdp:xdp>");
        return open(b.build());
    }
};

// Failures come back as marker texts rather than as a null, so a failed EXPECT_EQ shows which step
// went wrong: the object is no stream, or its filters could not be undone.
std::string stream_text(const Document& doc, ObjRef ref) {
    const auto o = doc.get(ref.num, ref.generation);
    const auto* s = o ? o->as_stream() : nullptr;
    if (!s) return "(not a stream)";
    auto bytes = s->decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(undecodable)";
}

const dovel_cos::object::Dict* acroform(const Document& doc) {
    const auto catalog = doc.get(1, 0);
    const auto* entry = catalog->as_dict()->get("AcroForm");
    if (const auto* d = entry->as_dict()) return d;
    // The static keeps the resolved form alive after the return, because the caller gets a bare
    // pointer into it. The next call that resolves a reference replaces it, so use the dictionary
    // before calling acroform again.
    static std::shared_ptr<const dovel_cos::object::Object> held;
    held = doc.resolve(*entry);
    return held->as_dict();
}

// One Values change with a single want. The field path and the data path spell the same node, once
// as text and once as name and index steps, and have to stay in step.
std::vector<DatasetsChange> set_a(std::string value) {
    return {DatasetsChange{DatasetsChange::Values{
        {Want{"form1[0].a[0]", DataPath{{"form1", 0}, {"a", 0}}, std::move(value), false}}}}};
}

// Follows one stream through three writes. Without an earlier stream a new object is made, with
// that object passed back in it is reused, and a value that is already there causes no write.
TEST(XfaWrite, NewStreamThenTheSameObjectAgain) {
    Document doc = Form{}.open_doc();
    auto first = write::rewrite(doc, set_a("2"), std::nullopt);
    ASSERT_TRUE(first && first->written);
    ASSERT_TRUE(first->stream);
    const ObjRef n = *first->stream;
    EXPECT_NE(n.num, 6u);
    // The file's own datasets object keeps its old text; only the array moves on to the new
    // stream.
    EXPECT_EQ(stream_text(doc, {6, 0}), datasets("<form1><a>1</a></form1>"));
    EXPECT_EQ(stream_text(doc, n), datasets("<form1><a>2</a></form1>"));
    const auto* form = acroform(doc);
    const auto* array = form->get("XFA")->as_array();
    ASSERT_TRUE(array);
    // The four entries are name, reference, name, reference, so the template sits at index 1 and
    // the datasets at index 3. Only index 3 may differ from the file.
    ASSERT_EQ(array->size(), 4u);
    EXPECT_EQ((*array)[1].as_ref(), (ObjRef{5, 0}));
    EXPECT_EQ((*array)[3].as_ref(), n);
    const auto stored = doc.get(n.num, 0);
    EXPECT_TRUE(stored->as_stream()->dict.name("Filter") ==
                std::optional<std::string_view>("FlateDecode"));
    // The stream dictionary holds /Filter and nothing else, so an entry carried over or added by
    // the writer would fail here.
    EXPECT_EQ(stored->as_stream()->dict.len(), 1u);

    // Equal lists before and after show that the second write touched only objects that the first
    // one had already modified, and that no further object was created.
    const auto before = doc.modified_objects();
    auto second = write::rewrite(doc, set_a("3"), n);
    ASSERT_TRUE(second && second->written);
    EXPECT_EQ(second->stream, n);
    EXPECT_EQ(doc.modified_objects(), before);
    EXPECT_EQ(stream_text(doc, n), datasets("<form1><a>3</a></form1>"));
    // Nothing to change: nothing written, no warning.
    auto third = write::rewrite(doc, set_a("3"), n);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->written);
    EXPECT_TRUE(third->warnings.empty());
}

TEST(XfaWrite, KeepOverwritesTheFileObject) {
    Document doc = Form{}.open_doc();
    // Naming the file's own object as the stream to keep makes the writer replace its content,
    // where std::nullopt in the same position leads to a new object.
    auto out = write::rewrite(doc, set_a("2"), ObjRef{6, 0});
    ASSERT_TRUE(out && out->written);
    EXPECT_EQ(out->stream, (ObjRef{6, 0}));
    EXPECT_EQ(stream_text(doc, {6, 0}), datasets("<form1><a>2</a></form1>"));
}

TEST(XfaWrite, EncodingAndMarkAreKept) {
    using K = dovel_xfa::packets::PacketEncoding::Kind;
    // The flag beside each kind says whether the packet starts with a byte order mark. Both UTF-8
    // forms are tried, so a writer that adds or drops the mark is caught.
    for (auto encoding : {dovel_xfa::packets::PacketEncoding{K::Utf16Le, true},
                          dovel_xfa::packets::PacketEncoding{K::Utf16Be, false},
                          dovel_xfa::packets::PacketEncoding{K::Utf8, true},
                          dovel_xfa::packets::PacketEncoding{K::Utf8, false}}) {
        Form f;
        // The old and the new value are both outside ASCII, two bytes and three bytes long in
        // UTF-8. Output in the wrong encoding therefore cannot match by chance.
        const auto bytes =
            dovel_xfa::packets::encode(datasets("<form1><a>\xC3\xA9</a></form1>"), encoding);
        f.datasets_bytes.assign(bytes.begin(), bytes.end());
        Document doc = f.open_doc();
        auto out = write::rewrite(doc, set_a("\xE2\x82\xAC"), std::nullopt);
        ASSERT_TRUE(out && out->written);
        const std::string stored = stream_text(doc, *out->stream);
        const auto expected =
            dovel_xfa::packets::encode(datasets("<form1><a>\xE2\x82\xAC</a></form1>"), encoding);
        EXPECT_EQ(stored, std::string(expected.begin(), expected.end()));
    }
}

TEST(XfaWrite, FormsWithoutDatasetsGetAPacket) {
    struct Case {
        const char* what;
        std::string xfa;
        std::vector<DatasetsChange> changes;
        std::size_t at;  // index of "datasets" in the new array
        std::string text;
    };
    // The new pair belongs at index 2 in all four cases. Given template, 5 0 R, postamble, 7 0 R,
    // the name goes to 2 and the reference to 3, which moves the postamble to 4; without a
    // postamble the same indices are simply the end of the array. A removal ahead of the first
    // values change has no packet to act on and leaves no trace.
    const std::vector<Case> cases = {
        {"before the postamble", "[(template) 5 0 R (postamble) 7 0 R]", set_a("1"), 2,
         datasets("<form1><a>1</a></form1>")},
        {"appended", "[(template) 5 0 R]", set_a("1"), 2, datasets("<form1><a>1</a></form1>")},
        {"remove first is dropped",
         "[(template) 5 0 R]",
         {DatasetsChange{DatasetsChange::Remove{DataPath{{"form1", 0}}}}, set_a("x")[0]},
         2,
         datasets("<form1><a>x</a></form1>")},
        {"an empty values change makes the skeleton",
         "[(template) 5 0 R]",
         {DatasetsChange{DatasetsChange::Values{}}},
         2,
         datasets("")},
    };
    for (const Case& c : cases) {
        Form f;
        f.xfa = c.xfa;
        Document doc = f.open_doc();
        // Object 6 exists in the file but these arrays do not name it. Passing it as the stream to
        // keep must not overwrite it, hence the check that the result has another number.
        auto out = write::rewrite(doc, c.changes, ObjRef{6, 0});
        ASSERT_TRUE(out && out->written) << c.what;
        EXPECT_NE(out->stream->num, 6u) << c.what;
        const auto* array = acroform(doc)->get("XFA")->as_array();
        // Guards both the name at c.at and the reference after it, which are indexed below.
        ASSERT_TRUE(array && array->size() > c.at + 1) << c.what;
        EXPECT_TRUE((*array)[c.at].as_string()->text_eq("datasets")) << c.what;
        EXPECT_EQ((*array)[c.at + 1].as_ref(), out->stream) << c.what;
        EXPECT_EQ(stream_text(doc, *out->stream), c.text) << c.what;
    }
    // Without a values change nothing is made.
    Form f;
    f.xfa = "[(template) 5 0 R]";
    Document doc = f.open_doc();
    auto out = write::rewrite(doc, {DatasetsChange{DatasetsChange::Remove{DataPath{{"a", 0}}}}},
                              std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->written);
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(XfaWrite, SingleStreamAndDirectForm) {
    Form f;
    f.xfa = "6 0 R";
    f.direct_form = true;
    // The whole XDP document is one stream, so the writer has to replace the data inside it and
    // leave the wrapper and the template byte for byte as they were.
    f.datasets_bytes = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" + kTemplate +
                       datasets("<form1><a>1</a></form1>") + "</xdp:xdp>";
    Document doc = f.open_doc();
    auto out = write::rewrite(doc, set_a("2"), std::nullopt);
    ASSERT_TRUE(out && out->written);
    const auto* form = acroform(doc);
    EXPECT_EQ(form->get("XFA")->as_ref(), out->stream);
    EXPECT_EQ(stream_text(doc, *out->stream), "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" +
                                                  kTemplate + datasets("<form1><a>2</a></form1>") +
                                                  "</xdp:xdp>");
    const auto catalog = doc.get(1, 0)->as_dict();
    // The form lies inside the catalog here, so a new /XFA value changes the catalog itself. Its
    // other entries must survive, with /Type still in front.
    EXPECT_TRUE(catalog->get("Pages"));
    EXPECT_EQ(catalog->iter().front().first.view(), "Type");
}

TEST(XfaWrite, UnreadablePacketsAreWarnedAbout) {
    struct Case {
        const char* what;
        std::string xfa;
        std::string bytes;
        // Entries for the dictionary of stream 6. The Form helper has no place for them, so this
        // test builds its PDFs itself.
        std::string dict;
        std::string warning;
    };
    // The three failures come at successive steps: no stream to read, bytes that decode but are
    // not text (0xFF does not occur in UTF-8), and a filter that is not known. The last warning is
    // given only up to its bracket, because detail follows there.
    const std::vector<Case> cases = {
        {"not a stream", "[(datasets) (x)]", "", "",
         "The XFA data packet is not a stream; the field values were not written to it"},
        {"not text", "[(template) 5 0 R (datasets) 6 0 R]", "<a>\xFF</a>", "",
         "The XFA data is neither UTF-8 nor UTF-16; the field values were not written to it, so it "
         "stays as it was"},
        {"undecodable", "[(template) 5 0 R (datasets) 6 0 R]", "garbage", "/Filter /NoSuchFilter",
         "The XFA data could not be decoded ("},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.object(3, "<< /Fields [] /XFA " + c.xfa + " >>");
        b.stream(5, "", kTemplate);
        b.stream(6, c.dict, c.bytes);
        Document doc = open(b.build());
        auto out = write::rewrite(doc, set_a("2"), std::nullopt);
        ASSERT_TRUE(out) << c.what;
        EXPECT_FALSE(out->written) << c.what;
        ASSERT_EQ(out->warnings.size(), 1u) << c.what;
        // Compared as a prefix, which serves both the full sentences and the one with detail at
        // its end.
        EXPECT_TRUE(out->warnings[0].starts_with(c.warning)) << c.what << ": " << out->warnings[0];
        EXPECT_TRUE(doc.modified_objects().empty()) << c.what;
    }
}

TEST(XfaWrite, DataOperationsBecomeChanges) {
    using Op = dovel_xfa::data::DataOp;
    auto instances = [](std::string parent, std::uint64_t count) {
        return Op{Op::Instances{DataPath{{std::move(parent), 0}}, "row", count}};
    };
    {
        // One operation yields at most 10,000 wants: 20,000 rows asked for give the indices 0 to
        // 9999. This cut is made without a message, unlike the total limit tested next.
        auto [changes, limits] = write::data_op_changes({instances("p", 20000)});
        ASSERT_EQ(changes.size(), 1u);
        const auto& wants = std::get<DatasetsChange::Values>(changes[0].v).wants;
        ASSERT_EQ(wants.size(), 10000u);
        EXPECT_EQ(wants[9999].som, "row[9999]");
        EXPECT_TRUE(wants[9999].instance);
        EXPECT_TRUE(limits.empty());
    }
    {
        std::vector<Op> ops;
        // Twenty operations of 10,000 rows reach 200,000 exactly, which is still allowed. The next
        // one goes over, so the list stays at 200,000 and one message is returned. Neighbouring
        // operations share one change, which is why changes[0] holds them all.
        for (int i = 0; i < 20; ++i) ops.push_back(instances(fmt::format("p{}", i), 10000));
        EXPECT_TRUE(write::data_op_changes(ops).second.empty());
        ops.push_back(instances("q", 10000));
        auto [changes, limits] = write::data_op_changes(ops);
        EXPECT_EQ(std::get<DatasetsChange::Values>(changes[0].v).wants.size(), 200000u);
        EXPECT_EQ(limits, (std::vector<std::string>{"XFA data instances not written past 200000: "
                                                    "the rows were added and removed too often"}));
    }
    {
        const DataPath a{{"f", 0}, {"a", 0}};
        // Two settings of one path in a row collapse into one want that holds the later value.
        auto [same, none] = write::data_op_changes({Op{Op::Set{a, "1"}}, Op{Op::Set{a, "2"}}});
        ASSERT_EQ(same.size(), 1u);
        const auto& wants = std::get<DatasetsChange::Values>(same[0].v).wants;
        ASSERT_EQ(wants.size(), 1u);
        EXPECT_EQ(wants[0].value, "2");
        EXPECT_EQ(wants[0].som, "f[0].a[0]");
        // A removal between the two settings keeps them apart, although it concerns another node,
        // so the order set, remove, set survives as three changes.
        auto [split, none2] = write::data_op_changes({Op{Op::Set{a, "1"}},
                                                      Op{Op::Remove{DataPath{{"f", 0}, {"b", 0}}}},
                                                      Op{Op::Set{a, "2"}}});
        ASSERT_EQ(split.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<DatasetsChange::Remove>(split[1].v));
    }
    Document doc = Form{}.open_doc();
    // An empty path names no node. Both operations are dropped without a warning, and the document
    // is still unmodified for the rows written next.
    auto nothing =
        write::write_data_ops(doc, {Op{Op::Set{{}, "x"}}, Op{Op::Remove{{}}}}, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->written);
    EXPECT_TRUE(nothing->warnings.empty());
    // A count of 2 with no r element in the data appends two empty ones after the existing a.
    auto rows = write::write_data_ops(doc, {Op{Op::Instances{DataPath{{"form1", 0}}, "r", 2}}},
                                      std::nullopt);
    ASSERT_TRUE(rows && rows->written);
    EXPECT_EQ(stream_text(doc, *rows->stream), datasets("<form1><a>1</a><r></r><r></r></form1>"));
}

TEST(XfaWrite, FieldValuesOnSaving) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Fields [20 0 R] /XFA [(template) 5 0 R (datasets) 6 0 R] >>");
    b.stream(5, "", kTemplate);
    b.stream(6, "", datasets("<form1><a>1</a></form1>"));
    // /DVSom ties the widget to the template's field. The FieldDatum below refers to this object
    // by number and brings the value to write.
    b.object(20, "<< /FT /Tx /T (a) /DVSom (form1[0].a[0]) /V (9) >>");
    Document doc = open(b.build());
    const std::vector<values::FieldDatum> fields = {
        {"a", {values::FieldData::Text{"9"}}, ObjRef{20, 0}}};
    auto out = write::write_datasets_with(doc, nullptr, fields, std::nullopt);
    ASSERT_TRUE(out && out->written);
    EXPECT_EQ(stream_text(doc, *out->stream), datasets("<form1><a>9</a></form1>"));
    // Values that the datasets already hold write nothing.
    Document again = open(b.build());
    // The value given here equals the one in the datasets and differs from the widget's /V. Since
    // nothing is written, the comparison is made with the datasets.
    const std::vector<values::FieldDatum> same = {
        {"a", {values::FieldData::Text{"1"}}, ObjRef{20, 0}}};
    auto unchanged = write::write_datasets_with(again, nullptr, same, std::nullopt);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->written);
    EXPECT_TRUE(unchanged->warnings.empty());
    EXPECT_TRUE(again.modified_objects().empty());
}

// A field inside a subform of scope "none" binds in the enclosing subform's
// data group: its value reaches that node, and no node is made for the
// subform.
TEST(XfaWrite, FieldsUnderASubformWithoutScopeReachTheirDataNode) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Fields [20 0 R] /XFA [(template) 5 0 R (datasets) 6 0 R] >>");
    b.stream(5, "",
             "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
             "<subform name=\"block\" scope=\"none\"><field name=\"a\"/></subform></subform></template>");
    b.stream(6, "", datasets("<form1><a>1</a></form1>"));
    // The field path contains block[0], but the data path must leave it out:
    // form1[0].block[0].a[0] lands on the a directly under form1.
    b.object(20, "<< /FT /Tx /T (a) /DVSom (form1[0].block[0].a[0]) /V (9) >>");
    Document doc = open(b.build());
    const std::vector<values::FieldDatum> fields = {{"a", {values::FieldData::Text{"9"}}, ObjRef{20, 0}}};
    auto out = write::write_datasets_with(doc, nullptr, fields, std::nullopt);
    ASSERT_TRUE(out && out->written);
    EXPECT_EQ(stream_text(doc, *out->stream), datasets("<form1><a>9</a></form1>"));
    // And the value reads back from that node.
    const auto read = values::read_values(doc, fields);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->second, (values::FieldData{values::FieldData::Text{"9"}}));
}

TEST(XfaWrite, DatasetsStreamRef) {
    struct Case {
        std::string xfa;
        std::optional<ObjRef> expected;
    };
    // Names and values are read in pairs from the start of the array. In the third case the word
    // datasets stands at index 1, where a value is expected, so it is not taken as a name. A PDF
    // name object in place of a string does not count either, nor does a name without a value,
    // while a single stream is returned as it is.
    const std::vector<Case> cases = {
        {"[(template) 5 0 R (datasets) 6 0 R]", ObjRef{6, 0}},
        {"[/datasets 6 0 R]", std::nullopt},
        {"[5 0 R (datasets) 6 0 R]", std::nullopt},
        {"[(template) 5 0 R (datasets)]", std::nullopt},
        {"6 0 R", ObjRef{6, 0}},
        {"(x)", std::nullopt},
    };
    for (const Case& c : cases) {
        Form f;
        f.xfa = c.xfa;
        EXPECT_EQ(write::datasets_stream_ref(f.open_doc()), c.expected) << c.xfa;
    }
}

}  // namespace write_tests

}  // namespace
