// Forms whose packets are not laid out exactly as the template expects: a
// packet with its own XML declaration or byte order mark, comments and white
// space between packets, a packet split over several streams, prototypes
// kept in another packet, a data packet under another namespace prefix, and
// a data packet that cannot be read at all (laid out with empty data and a
// warning).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/data/path.h"
#include "xfa/parse.h"
#include "xfa/xml.h"

namespace packet_shapes {

using CosDocument = dovel_cos::document::Document;

// A catalog asking for rendering, one empty page and an /XFA array of the
// given packets (name, text), one stream each.
std::string array_pdf(const std::vector<std::pair<std::string, std::string>>& packets) {
    dovel_testing::PdfBuilder b;
    std::string entries;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        entries += fmt::format("({}) {} 0 R ", packets[i].first, 10 + i);
        b.stream(static_cast<std::uint32_t>(10 + i), "", packets[i].second);
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA [{}] >> >>",
                            entries));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return b.build();
}

constexpr std::string_view kPreamble = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">";
constexpr std::string_view kPostamble = "</xdp:xdp>";
constexpr std::string_view kTemplate =
    "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
    "<pageSet><pageArea name=\"Page\"><contentArea x=\"36pt\" y=\"36pt\" w=\"540pt\" h=\"720pt\"/>"
    "<medium short=\"612pt\" long=\"792pt\"/></pageArea></pageSet>"
    "<field name=\"name\" w=\"200pt\" h=\"20pt\"><ui><textEdit/></ui></field></subform></template>";
constexpr std::string_view kData =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><name>Ada</name>"
    "</form1></xfa:data></xfa:datasets>";

constexpr std::string_view kBadData =
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><name>A & B</name>"
    "</form1></xfa:data></xfa:datasets>";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The same data as XFDF, the field named by its steps or by its SOM path.
constexpr std::string_view kXfdfData =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xml:space=\"preserve\">"
    "<fields><field name=\"form1[0]\"><field name=\"name[0]\"><value>Ada</value></field></field></fields></xfdf>";
constexpr std::string_view kXfdfDottedData =
    "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><fields><field name=\"form1[0].#subform[0].name[0]\"><value>Ada"
    "</value></field></fields></xfdf>";

struct Laid {
    std::size_t pages = 0, fields = 0;
    std::vector<std::string> warnings;
    std::string error;
    std::vector<std::string> values;  // the /V texts of the written fields
};

void field_values(const CosDocument& doc, const dovel_cos::object::Object& list, std::vector<std::string>& out,
                  int depth) {
    const auto resolved = doc.resolve(list);
    const auto* array = resolved ? resolved->as_array() : nullptr;
    if (!array || depth > 8) return;
    for (const auto& e : *array) {
        const auto r = e.as_ref();
        const auto object = r ? doc.get(r->num, r->generation) : nullptr;
        const auto* d = object ? object->as_dict() : nullptr;
        if (!d) continue;
        if (const auto* v = d->get("V"); v && v->as_string()) out.push_back(v->as_string()->to_text());
        if (const auto* kids = d->get("Kids")) field_values(doc, *kids, out, depth + 1);
    }
}

Laid lay_out(const std::string& pdf) {
    auto opened = CosDocument::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!opened) return {.error = "does not open"};
    CosDocument doc = opened->clone();
    auto r = dovel_xfa::render_into(doc);
    if (!r) return {.error = r.error().message()};
    Laid out{r->pages, r->fields, r->warnings, {}, {}};
    const auto catalog = doc.get(doc.root()->num, doc.root()->generation);
    const auto* acroform = catalog->as_dict()->get("AcroForm");
    const auto af = doc.resolve(*acroform);
    if (const auto* fields = af->as_dict()->get("Fields")) field_values(doc, *fields, out.values, 0);
    return out;
}

using Packet = std::pair<std::string, std::string>;

std::vector<Packet> packets(std::string datasets, std::string template_ = std::string(kTemplate)) {
    return {{"preamble", std::string(kPreamble)},
            {"template", std::move(template_)},
            {"datasets", std::move(datasets)},
            {"postamble", std::string(kPostamble)}};
}

// Every shape lays out its one field with the value of its data.
TEST(XfaPacketShapes, PacketsReadAsTheXmlTheyAre) {
    const std::string decl(kDeclaration), data(kData), tpl(kTemplate);
    std::vector<std::pair<std::string, std::vector<Packet>>> cases = {
        {"as the template expects", packets(data)},
        {"a declaration at the start of the data packet", packets(decl + "\n" + data)},
        {"a byte order mark before the data packet", packets("\xEF\xBB\xBF" + data)},
        {"a byte order mark and a declaration", packets("\xEF\xBB\xBF" + decl + data)},
        {"comments and white space between packets",
         {{"preamble", decl + std::string(kPreamble) + "<!-- made by hand -->"},
          {"template", "\n  " + tpl},
          {"datasets", "  <!-- the data -->\n" + data},
          {"postamble", "\n" + std::string(kPostamble)}}},
        {"the template split over two streams", {}},
        {"the template split inside a tag", {}},
        {"the data under another namespace prefix",
         packets("<dd:datasets xmlns:dd=\"http://www.xfa.org/schema/xfa-data/1.0/\"><dd:data><form1><name>Ada</name>"
                 "</form1></dd:data></dd:datasets>")},
        {"a data prefix the preamble declares",
         {{"preamble", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\" "
                       "xmlns:d=\"http://www.xfa.org/schema/xfa-data/1.0/\">"},
          {"template", tpl},
          {"datasets", decl + "<d:datasets><d:data><form1><name>Ada</name></form1></d:data></d:datasets>"},
          {"postamble", std::string(kPostamble)}}},
        {"prototypes in one stream of the template, their use in the next",
         {{"preamble", std::string(kPreamble)},
          {"template", "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
                       "layout=\"tb\"><proto><field id=\"line\" w=\"200pt\" h=\"20pt\"><ui><textEdit/></ui>"
                       "</field></proto><pageSet><pageArea name=\"Page\"><contentArea x=\"36pt\" y=\"36pt\" "
                       "w=\"540pt\" h=\"720pt\"/>"},
          {"template", "<medium short=\"612pt\" long=\"792pt\"/></pageArea></pageSet><field name=\"name\" "
                       "use=\"#line\"/></subform></template>"},
          {"datasets", data},
          {"postamble", std::string(kPostamble)}}},
        {"no preamble and no postamble", {{"template", tpl}, {"datasets", decl + data}}},
        {"a template packet holding a whole XDP document, XFDF data",
         {{"template", decl + "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\" timeStamp=\"2021-01-01\">\n" + tpl +
                           "\n</xdp:xdp>"},
          {"datasets", std::string(kXfdfData)}}},
        {"a whole XDP document inside the preamble and postamble",
         packets(data, decl + "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" + tpl + "</xdp:xdp>")},
        {"XFDF data", packets(std::string(kXfdfData))},
        {"XFDF data named by SOM paths", packets(std::string(kXfdfDottedData))},
        {"a declaration in every packet",
         {{"preamble", decl + std::string(kPreamble)},
          {"template", decl + tpl},
          {"datasets", decl + data},
          {"postamble", std::string(kPostamble)}}},
    };
    for (auto& [name, list] : cases) {
        if (name == "the template split over two streams" || name == "the template split inside a tag") {
            // Inside the text of an attribute, or between two letters of a
            // tag's name.
            const std::size_t at = name.ends_with("tag") ? tpl.find("contentArea") + 4 : tpl.find("Page") + 2;
            list = {{"preamble", std::string(kPreamble)},
                    {"template", tpl.substr(0, at)},
                    {"template", tpl.substr(at)},
                    {"datasets", data},
                    {"postamble", std::string(kPostamble)}};
        }
        const auto l = lay_out(array_pdf(list));
        EXPECT_EQ(l.error, "") << name;
        EXPECT_EQ(l.pages, 1u) << name;
        EXPECT_EQ(l.fields, 1u) << name;
        EXPECT_EQ(l.values, std::vector<std::string>{"Ada"}) << name;
        EXPECT_EQ(l.warnings, std::vector<std::string>{}) << name;
    }
}

// A data packet that does not read: the form is laid out from its template
// with empty data, and a warning says so; a packet other than the data is
// left out with its own warning; a single stream loses its datasets alike.
TEST(XfaPacketShapes, AnUnreadablePacketIsLeftOutWithAWarning) {
    const std::string data(kData), tpl(kTemplate);
    const std::string bad = "the form's data (its datasets packet) could not be read (";
    {
        const auto l = lay_out(array_pdf(packets(std::string(kBadData))));
        EXPECT_EQ(l.error, "");
        EXPECT_EQ(l.fields, 1u);
        EXPECT_EQ(l.values, std::vector<std::string>{});
        ASSERT_EQ(l.warnings.size(), 1u);
        EXPECT_TRUE(l.warnings[0].starts_with(bad)) << l.warnings[0];
        EXPECT_TRUE(l.warnings[0].ends_with("); the form is laid out from its template with empty data"))
            << l.warnings[0];
    }
    {
        auto list = packets(data);
        list.insert(list.begin() + 1, {"config", "<config><present><pdf></config>"});
        const auto l = lay_out(array_pdf(list));
        EXPECT_EQ(l.error, "");
        EXPECT_EQ(l.values, std::vector<std::string>{"Ada"});
        ASSERT_EQ(l.warnings.size(), 1u);
        EXPECT_TRUE(l.warnings[0].starts_with("the form's config packet could not be read (")) << l.warnings[0];
        EXPECT_TRUE(l.warnings[0].ends_with("); it is left out")) << l.warnings[0];
    }
    {
        const std::string xdp = std::string(kPreamble) + tpl + std::string(kBadData) + std::string(kPostamble);
        const auto l = lay_out(dovel_xfa::form_testing::xfa_stream_pdf(xdp));
        EXPECT_EQ(l.error, "");
        EXPECT_EQ(l.fields, 1u);
        ASSERT_EQ(l.warnings.size(), 1u);
        EXPECT_TRUE(l.warnings[0].starts_with(bad)) << l.warnings[0];
    }
    {
        // A template that does not read is still refused.
        const auto l = lay_out(array_pdf(packets(data, tpl.substr(0, tpl.size() - 12))));
        EXPECT_NE(l.error, "");
    }
}

dovel_xfa::packets::Packets packets_of(const std::string& pdf) {
    auto opened = CosDocument::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    auto read = dovel_xfa::packets::read_packets(*opened);
    return read && *read ? **read : dovel_xfa::packets::Packets{};
}

struct Parsed {
    std::string error;
    std::vector<std::string> warnings;
    std::optional<std::string> rebuilt;
    bool data_dropped = false;
    std::uint64_t texts = 0;  // the XML texts the parse read
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

Parsed parsed(const dovel_xfa::packets::Packets& p) {
    const std::uint64_t before = dovel_xfa::xml::Document::texts_read();
    auto r = dovel_xfa::parse::parse_packets(p);
    Parsed out;
    out.texts = dovel_xfa::xml::Document::texts_read() - before;
    if (!r) {
        out.error = r.error().message();
        return out;
    }
    out.warnings.assign(r->warnings.begin(), r->warnings.end());
    out.rebuilt = r->rebuilt;
    out.data_dropped = r->data_dropped;
    return out;
}

// The packets read one by one to find which of them do not read are read
// where they lie: the check copies none of their texts.
TEST(XfaPacketShapes, PacketsCheckedForTheRepairAreNotCopied) {
    const auto bad = packets_of(array_pdf(packets(std::string(kBadData))));
    const std::uint64_t texts = dovel_xfa::xml::Document::texts_read();
    const std::uint64_t copies = dovel_xfa::xml::Document::copies_made();
    const auto r = dovel_xfa::packets::readable(bad, false);
    ASSERT_TRUE(r.has_value());
    EXPECT_GT(dovel_xfa::xml::Document::texts_read() - texts, 2u);
    EXPECT_EQ(dovel_xfa::xml::Document::copies_made() - copies, 0u);
}

// Packets whose joined text does not read are rebuilt packet by packet
// once: the form's layout, its scripts and its data each read the same
// packets, and a reading after the first reads only the rebuilt text; each
// answer is the first reading's, for these packets and for others read in
// between.
TEST(XfaPacketShapes, TheRepairOfUnreadablePacketsIsFoundOnce) {
    const auto bad = packets_of(array_pdf(packets(std::string(kBadData))));
    const auto other = packets_of(array_pdf(packets(std::string(kBadData), std::string(kTemplate) + " ")));
    const auto good = packets_of(array_pdf(packets(std::string(kData))));
    ASSERT_EQ(bad.parts.size(), 4u);
    // Outside a scope each reading finds the repair again.
    EXPECT_EQ(parsed(bad).texts, 5u);
    EXPECT_EQ(parsed(bad).texts, 5u);
    const dovel_xfa::packets::RepairScope scope;
    const Parsed first = parsed(bad);
    EXPECT_EQ(first.error, "");
    EXPECT_TRUE(first.data_dropped);
    ASSERT_TRUE(first.rebuilt);
    // Each of the two packets between the preamble and postamble, the
    // rebuilt text: the data packet's bare "&" stands outside any markup of
    // the rebuilt text, so the joined text is known not to read without
    // reading it, nor the packets joined again, which differ from it only in
    // white space.
    EXPECT_EQ(first.texts, 3u);
    Parsed again = parsed(bad);
    EXPECT_EQ(again.texts, 1u);
    again.texts = first.texts;
    EXPECT_EQ(again, first);
    // The data reader finds the same packets' repair, and reads nothing: the
    // joined text was found not to read as XML, and the rebuilt text has no
    // data to read (nor is it rebuilt to tell).
    std::uint64_t before = dovel_xfa::xml::Document::texts_read();
    const std::uint64_t rebuilt_before = dovel_xfa::packets::texts_rebuilt();
    EXPECT_FALSE(dovel_xfa::data::path::parse_packet_data(bad));
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 0u);
    before = dovel_xfa::xml::Document::texts_read();
    EXPECT_FALSE(dovel_xfa::data::path::parse_packet_data(bad));
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 0u);
    EXPECT_EQ(dovel_xfa::packets::texts_rebuilt() - rebuilt_before, 0u);

    // Other packets in between are answered as their own, and the first
    // packets as before.
    const Parsed others = parsed(other);
    EXPECT_EQ(others.texts, 3u);
    EXPECT_NE(others.rebuilt, first.rebuilt);
    const Parsed plain = parsed(good);
    EXPECT_EQ(plain.texts, 1u);
    EXPECT_FALSE(plain.rebuilt);
    Parsed back = parsed(bad);
    back.texts = first.texts;
    EXPECT_EQ(back, first);

    // A single stream that does not read without its data either: refused
    // each time, and `readable` tells so whether or not the repair was
    // found before.
    const std::string tpl(kTemplate);
    const auto broken = packets_of(dovel_xfa::form_testing::xfa_stream_pdf(
        std::string(kPreamble) + tpl.substr(0, tpl.size() - 12) + std::string(kBadData) + std::string(kPostamble)));
    ASSERT_TRUE(broken.parts.empty());
    ASSERT_FALSE(broken.text.empty());
    EXPECT_FALSE(dovel_xfa::packets::readable(broken));
    const Parsed refused = parsed(broken);
    EXPECT_NE(refused.error, "");
    EXPECT_EQ(parsed(broken).error, refused.error);
    EXPECT_EQ(parsed(broken).texts, 1u);
    EXPECT_FALSE(dovel_xfa::packets::readable(broken));
    EXPECT_TRUE(dovel_xfa::packets::readable(broken, false));
    {
        // An inner scope shares what the outer one keeps.
        const dovel_xfa::packets::RepairScope inner;
        EXPECT_EQ(parsed(broken).texts, 1u);
    }
    EXPECT_EQ(parsed(broken).texts, 1u);

    // The data read first: the joined text, then the rebuilt text's plan
    // (the packets rebuilt whole, the two packets); a second reading reads
    // nothing.
    before = dovel_xfa::xml::Document::texts_read();
    EXPECT_FALSE(dovel_xfa::data::path::parse_packet_data(bad));
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 4u);
    before = dovel_xfa::xml::Document::texts_read();
    EXPECT_FALSE(dovel_xfa::data::path::parse_packet_data(bad));
    EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 0u);
}

// Within a scope, packets read again from the same streams (the file, then
// its laid-out copy in a buffer of its own) are decoded once; packets whose
// streams changed are read anew, and each reading gives what a reading
// outside the scope gives.
TEST(XfaPacketShapes, PacketsReadAgainFromTheSameStreamsAreDecodedOnce) {
    const std::string pdf = array_pdf(packets(std::string(kData)));
    const auto open = [](const std::string& bytes) {
        return *CosDocument::open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    };
    const CosDocument file = open(pdf), copy = open(pdf), changed = open(array_pdf(packets(std::string(kBadData))));
    const auto read = [](const CosDocument& doc, std::uint64_t& decoded) {
        const std::uint64_t before = dovel_xfa::packets::streams_decoded();
        auto p = dovel_xfa::packets::read_packets(doc);
        decoded = dovel_xfa::packets::streams_decoded() - before;
        return p && *p ? **p : dovel_xfa::packets::Packets{};
    };
    std::uint64_t decoded = 0;
    const auto alone = read(file, decoded);
    EXPECT_EQ(decoded, 4u);
    const auto changed_alone = read(changed, decoded);
    ASSERT_FALSE(alone.text.empty());
    ASSERT_NE(alone, changed_alone);
    EXPECT_EQ(read(file, decoded), alone);
    EXPECT_EQ(decoded, 4u);

    const dovel_xfa::packets::RepairScope scope;
    EXPECT_EQ(read(file, decoded), alone);
    EXPECT_EQ(decoded, 4u);
    EXPECT_EQ(read(file, decoded), alone);
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(read(copy, decoded), alone);
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(read(changed, decoded), changed_alone);
    EXPECT_EQ(decoded, 4u);
    EXPECT_EQ(read(file, decoded), alone);
    EXPECT_EQ(decoded, 4u);
}

// The longest packet, when long, is not read on its own where the rebuilt
// text's document holds it as one element: the other packets and the
// rebuilt text are read (and the joined text, unless the data packet's bare
// "&" shows it does not read). Whatever the packet, the rebuilt
// text and its notes are those of reading every packet alone.
TEST(XfaPacketShapes, ALongPacketIsReadOnceInTheRebuiltText) {
    const std::string pad = "<!--" + std::string(dovel_xfa::packets::kDeferBytes, 'x') + "-->";
    std::string long_template(kTemplate);
    long_template.insert(long_template.size() - std::string_view("</template>").size(), pad);
    const auto with_config = [](std::string config) {
        auto list = packets(std::string(kBadData));
        list.insert(list.begin() + 2, Packet{"config", std::move(config)});
        return list;
    };
    const std::vector<std::tuple<std::string, std::vector<Packet>, std::uint64_t>> cases = {
        {"a long template", packets(std::string(kBadData), long_template), 2},
        {"a long packet of two elements", with_config("<config/><extra>" + pad + "</extra>"), 0},
        {"a long packet with a comment after its element", with_config("<config>" + pad + "</config><!-- -->"), 0},
        {"a long packet that does not close", with_config("<config><a>" + pad + "</config>"), 0},
        {"a long packet that reads", with_config("<config>" + pad + "</config>\n"), 3},
    };
    for (const auto& [what, list, texts] : cases) {
        SCOPED_TRACE(what);
        const auto p = packets_of(array_pdf(list));
        ASSERT_EQ(p.parts.size(), list.size());
        const auto whole = dovel_xfa::packets::readable(p, false);
        ASSERT_TRUE(whole);
        const dovel_xfa::packets::RepairScope scope;
        const Parsed got = parsed(p);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.rebuilt, whole->text);
        EXPECT_EQ(got.data_dropped, whole->data_dropped);
        ASSERT_GE(got.warnings.size(), whole->notes.size());
        EXPECT_EQ(std::vector<std::string>(got.warnings.begin(), got.warnings.begin() + whole->notes.size()),
                  whole->notes);
        if (texts) EXPECT_EQ(got.texts, texts);
        // What the data reader and a later reading find is the same.
        EXPECT_EQ(dovel_xfa::packets::readable(p, false)->text, whole->text);
        Parsed again = parsed(p);
        again.texts = got.texts;
        EXPECT_EQ(again, got);
    }
}

// A packet refused alone for a reference no reader resolves, standing
// where the rebuilt text has no markup open, refuses the joined text too,
// which is then not read: the answer is the one reading the joined text
// first gives (outside a repair scope). Where a packet before it is left
// out as well (one that opens a comment the reference stands in), the
// joined text is read after the packets alone, and reads.
TEST(XfaPacketShapes, APacketsOwnBareAmpersandRefusesTheJoinedText) {
    const std::string data(kData), tpl(kTemplate);
    const std::string in_tag =
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" note=\"A & B\"><xfa:data><form1>"
        "<name>Ada</name></form1></xfa:data></xfa:datasets>";
    const auto around = [&](std::string before, std::string faulty, std::string after) {
        return std::vector<Packet>{{"preamble", std::string(kPreamble)}, {"template", tpl},
                                   {"config", std::move(before)},        {"datasets", std::move(faulty)},
                                   {"localeSet", std::move(after)},      {"postamble", std::string(kPostamble)}};
    };
    struct Case {
        const char* what;
        std::vector<Packet> list;
        std::uint64_t texts;  // the XML texts read in a scope
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        // The packets between the xdp tags alone, the rebuilt text.
        {"a bare & in the data's text", packets(std::string(kBadData)), 3, true},
        {"a bare & in a start tag", packets(in_tag), 3, true},
        {"a bare & after other packets", around("<config/>", std::string(kBadData), "<localeSet/>"), 5, true},
        // The packets alone, then the joined text.
        {"a bare & inside a comment packets around it open and close",
         around("<config/><!--", std::string(kBadData), "--><localeSet/>"), 5, false},
        {"no bare &", packets(data), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = packets_of(array_pdf(c.list));
        ASSERT_EQ(p.parts.size(), c.list.size());
        const Parsed outside = parsed(p);
        EXPECT_EQ(outside.error, "");
        EXPECT_EQ(outside.rebuilt.has_value(), c.rebuilt);
        const dovel_xfa::packets::RepairScope scope;
        const Parsed inside = parsed(p);
        EXPECT_EQ(inside.error, outside.error);
        EXPECT_EQ(inside.warnings, outside.warnings);
        EXPECT_EQ(inside.rebuilt, outside.rebuilt);
        EXPECT_EQ(inside.data_dropped, outside.data_dropped);
        EXPECT_EQ(inside.texts, c.texts);
        // Outside a scope the joined text and the packets joined again are
        // read before the packets alone.
        if (c.rebuilt) EXPECT_EQ(outside.texts, c.texts + 2);
        // The data reader knows the joined text does not read, as it would
        // have from reading it.
        if (c.rebuilt) {
            const std::uint64_t before = dovel_xfa::xml::Document::texts_read();
            EXPECT_FALSE(dovel_xfa::data::path::parse_packet_data(p));
            EXPECT_EQ(dovel_xfa::xml::Document::texts_read() - before, 0u);
        }
    }
}

// Packets stored without filters whose rebuilt text reads in place of the
// joined text (a packet refused alone for its own bare "&") are laid out
// and their data read without ever being joined into one text; packets
// whose joined text reads are joined once.
TEST(XfaPacketShapes, PacketsRebuiltForAFaultOfTheirOwnAreNeverJoined) {
    const std::string in_tag =
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" note=\"A & B\"><xfa:data><form1>"
        "<name>Ada</name></form1></xfa:data></xfa:datasets>";
    struct Case {
        const char* what;
        std::vector<Packet> list;
        std::uint64_t joined;  // texts joined in all
    };
    const std::vector<Case> cases = {
        {"a bare & in the data's text", packets(std::string(kBadData)), 0},
        {"a bare & in a start tag", packets(in_tag), 0},
        {"no bare &", packets(std::string(kData)), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pdf = array_pdf(c.list);
        auto opened = CosDocument::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        ASSERT_TRUE(opened.has_value());
        CosDocument doc = opened->clone();
        const dovel_xfa::packets::RepairScope scope;
        const std::uint64_t before = dovel_xfa::packets::texts_joined();
        const auto p = dovel_xfa::dynamic_packets(doc);
        ASSERT_TRUE(p.has_value());
        const auto laid = dovel_xfa::render_into(doc, *p);
        ASSERT_TRUE(laid.has_value()) << laid.error().message();
        EXPECT_EQ(laid->pages, 1u);
        (void)dovel_xfa::data::path::parse_packet_data(*p);
        EXPECT_EQ(dovel_xfa::packets::texts_joined() - before, c.joined);
    }
}

// Prototypes kept in a later template packet than the template that uses
// them: the field takes its default value and size from the prototype.
TEST(XfaPacketShapes, PrototypesInALaterTemplatePacket) {
    const std::string head =
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
        "<pageSet><pageArea name=\"Page\"><contentArea x=\"36pt\" y=\"36pt\" w=\"540pt\" h=\"720pt\"/>"
        "<medium short=\"612pt\" long=\"792pt\"/></pageArea></pageSet>";
    const std::string protos =
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform><proto><field id=\"line\" "
        "w=\"200pt\" h=\"20pt\"><ui><textEdit/></ui><value><text>from the prototype</text></value></field></proto>"
        "</subform></template>";
    const std::string empty_data =
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1/></xfa:data>"
        "</xfa:datasets>";
    const auto l = lay_out(array_pdf({{"preamble", std::string(kPreamble)},
                                      {"template", head + "<field name=\"name\" use=\"#line\"/></subform></template>"},
                                      {"datasets", empty_data},
                                      {"template", protos},
                                      {"postamble", std::string(kPostamble)}}));
    EXPECT_EQ(l.error, "");
    EXPECT_EQ(l.fields, 1u);
    EXPECT_EQ(l.values, std::vector<std::string>{"from the prototype"});
    EXPECT_EQ(l.warnings, std::vector<std::string>{});
}

}  // namespace packet_shapes
