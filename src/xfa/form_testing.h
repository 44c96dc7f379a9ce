// Generated dynamic XFA forms for tests and benchmarks: a PDF whose XFA
// packet holds a template of repeated rows (a text field, a check box, a
// radio group, a choice list, a heading and, optionally, a picture linked
// from the XFAImages name tree) and datasets with one entry per row.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_xfa::form_testing {

struct Linked {
    std::string name;   // the name in the XFAImages tree
    std::string bytes;  // the picture file
};

struct DynamicForm {
    std::size_t rows = 3;
    // With sections, the rows repeat inside each of that many sections (one
    // subform repeats at most 1,000 times).
    std::size_t sections = 0;
    std::vector<Linked> pictures{};  // each drawn once per row and on every page
    std::string catalog_extra{};     // more catalog entries
};

inline std::string xfa_text(const DynamicForm& f) {
    std::string page_pictures, row_pictures;
    for (std::size_t i = 0; i < f.pictures.size(); ++i) {
        page_pictures += fmt::format(
            "<draw name=\"logo{0}\" x=\"{1}mm\" y=\"5mm\" w=\"20mm\" h=\"10mm\"><value><image href=\"{2}\" "
            "aspect=\"none\"/></value></draw>",
            i, 10 + 25 * i, f.pictures[i].name);
        row_pictures += fmt::format(
            "<draw name=\"pic{}\" w=\"40pt\" h=\"20pt\"><value><image href=\"{}\" aspect=\"none\"/></value></draw>", i,
            f.pictures[i].name);
    }
    std::string rows;
    for (std::size_t r = 0; r < f.rows; ++r)
        rows += fmt::format("<row><name>Person {0}</name><agree>{1}</agree><size>{2}</size><pick>{3}</pick></row>", r,
                            r % 2, r % 3 == 0 ? "L" : "S", r % 2 ? "Blue" : "Red");
    std::string data = f.sections ? "" : rows;
    for (std::size_t i = 0; i < f.sections; ++i) data += "<section>" + rows + "</section>";
    const std::string open_section =
        f.sections ? "<subform name=\"section\" layout=\"tb\" w=\"540pt\"><occur min=\"0\" max=\"-1\"/>" : "";
    const std::string close_section = f.sections ? "</subform>" : "";
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">"
        "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
        "<pageSet><pageArea name=\"Page\"><contentArea x=\"36pt\" y=\"72pt\" w=\"540pt\" h=\"684pt\"/>"
        "<medium short=\"612pt\" long=\"792pt\"/>{0}</pageArea></pageSet>"
        "<draw name=\"title\" w=\"400pt\" h=\"24pt\"><value><text>Members of the garden club</text></value>"
        "<font typeface=\"Helvetica\" size=\"14pt\"/></draw>"
        "{3}<subform name=\"row\" layout=\"lr-tb\" w=\"540pt\"><occur min=\"0\" max=\"-1\"/>"
        "<draw name=\"heading\" w=\"540pt\" h=\"14pt\"><value><text>Entry of one member</text></value></draw>"
        "<field name=\"name\" w=\"180pt\" h=\"20pt\"><ui><textEdit/></ui><caption reserve=\"40pt\"><value><text>Name"
        "</text></value></caption><border><edge/></border></field>"
        "<field name=\"agree\" w=\"80pt\" h=\"20pt\"><ui><checkButton/></ui><items><integer>1</integer><integer>0"
        "</integer></items><caption reserve=\"50pt\"><value><text>Agrees</text></value></caption></field>"
        "<exclGroup name=\"size\" layout=\"lr-tb\" w=\"120pt\"><field name=\"small\" w=\"60pt\" h=\"20pt\"><ui>"
        "<checkButton shape=\"round\"/></ui><items><text>S</text></items><caption reserve=\"30pt\"><value><text>"
        "Small</text></value></caption></field><field name=\"large\" w=\"60pt\" h=\"20pt\"><ui><checkButton "
        "shape=\"round\"/></ui><items><text>L</text></items><caption reserve=\"30pt\"><value><text>Large</text>"
        "</value></caption></field></exclGroup>"
        "<field name=\"pick\" w=\"120pt\" h=\"20pt\"><ui><choiceList open=\"onEntry\"/></ui><items><text>Red</text>"
        "<text>Blue</text></items><border><edge/></border></field>{1}"
        "</subform>{4}</subform></template>"
        "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>{2}</form1></xfa:data>"
        "</xfa:datasets></xdp:xdp>",
        page_pictures, row_pictures, data, open_section, close_section);
}

// The whole file: a catalog asking for rendering, one empty page, the XFA
// stream and the picture streams under /Names /XFAImages.
inline std::string dynamic_form_pdf(const DynamicForm& f) {
    dovel_testing::PdfBuilder b;
    std::string names;
    for (std::size_t i = 0; i < f.pictures.size(); ++i) {
        names += fmt::format("({}) {} 0 R ", f.pictures[i].name, 10 + i);
        b.stream(static_cast<std::uint32_t>(10 + i), "", f.pictures[i].bytes);
    }
    const std::string name_tree =
        f.pictures.empty() ? "" : fmt::format("/Names << /XFAImages << /Names [{}] >> >>", names);
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R "
                            ">> {} {} >>",
                            name_tree, f.catalog_extra));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.stream(4, "", xfa_text(f));
    return b.build();
}

// A catalog asking for rendering, one empty page of the media box and one
// XFA stream holding `xdp`.
inline std::string xfa_stream_pdf(const std::string& xdp, const std::string& media_box = "0 0 612 792") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] >>");
    b.stream(4, "", xdp);
    return b.build();
}

// The forms-xfa files of the corpus (none without it), named by file, then
// the generated file as "generated.pdf".
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> corpus_forms_and(const std::string& generated) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    if (dovel_testing::corpus_available())
        for (const auto& path : dovel_testing::corpus_pdfs("forms-xfa"))
            if (auto bytes = dovel_testing::read_file(path)) out.emplace_back(path.filename().string(), std::move(*bytes));
    out.emplace_back("generated.pdf", std::vector<std::uint8_t>(generated.begin(), generated.end()));
    return out;
}

}  // namespace dovel_xfa::form_testing
