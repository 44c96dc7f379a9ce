// Small generated XFA forms for the runner's and the form glue's tests: a
// PDF around an XFA text, opened (and laid out) by a session.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "engine/session.h"
#include "xfa/form_testing.h"
#include "xfa/model.h"
#include "xfa/script.h"

namespace dovel_engine::xfa::test_forms {

// A one-page PDF whose XFA stream is `xfa`, asking to be rendered.
inline std::shared_ptr<const std::vector<std::uint8_t>> xfa_pdf(const std::string& xfa) {
    const std::string pdf = dovel_xfa::form_testing::xfa_stream_pdf(xfa, "0 0 200 200");
    return std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
}

inline std::string field(const std::string& name, const std::string& ui,
                         const std::string& more = "") {
    return fmt::format("<field name=\"{}\" w=\"100\" h=\"20\"><ui>{}</ui>{}</field>", name, ui,
                       more);
}

// A calculate script in `language` ("formcalc" or "javascript").
inline std::string calculate(const std::string& language, const std::string& source) {
    return fmt::format("<calculate><script contentType=\"application/x-{}\">{}</script></calculate>",
                       language, source);
}

// Text t, a check box t (on "on") inside an area at t's data node, check
// box c (on "Yes"), radio group r (items A and B), multi-select list l,
// combo box k (Apple and Pear saved as 1 and 2), a
// text x with default "dx" inside a repeated row, a draw whose rich text
// embeds the hidden field fl, and hidden fields h (default "dh") and y.
// `scripts` goes into the root subform.
inline std::string kinds_form(const std::string& data, const std::string& scripts = "") {
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet><pageArea><contentArea w=\"500\" h=\"700\"/><medium "
           "short=\"612\" long=\"792\"/></pageArea></pageSet>" +
           field("t", "<textEdit/>") + "<area name=\"ar\">" +
           field("t", "<checkButton/>", "<items><text>on</text><text>off</text></items>") +
           "</area>" +
           field("c", "<checkButton/>", "<items><text>Yes</text><text>No</text></items>") +
           "<exclGroup name=\"r\" layout=\"tb\">" +
           field("a", "<checkButton shape=\"round\"/>", "<items><text>A</text></items>") +
           field("b", "<checkButton shape=\"round\"/>", "<items><text>B</text></items>") +
           "</exclGroup>" +
           field("l", "<choiceList open=\"multiSelect\"/>",
                 "<items><text>a</text><text>b</text><text>c</text></items>") +
           field("k", "<choiceList/>",
                 "<items><text>Apple</text><text>Pear</text></items><items "
                 "save=\"1\"><text>1</text><text>2</text></items>") +
           "<subform name=\"row\" layout=\"tb\"><occur min=\"0\" max=\"-1\"/>" +
           field("x", "<textEdit/>", "<value><text>dx</text></value>") + "</subform>" +
           "<draw name=\"d\" w=\"200\" h=\"20\"><value><exData contentType=\"text/html\"><body "
           "xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><p>Hi <span "
           "xfa:embed=\"#fl\"/></p></body></exData></value></draw>"
           "<field name=\"fl\" id=\"fl\" presence=\"hidden\"><value><text>tv</text></value></field>"
           "<field name=\"h\" presence=\"hidden\"><value><text>dh</text></value></field>" +
           scripts +
           "</subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>" +
           data + "</form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// The laid-out working copy of a generated form, and its parsed template.
struct Fixture {
    dovel_cos::document::Document cos;
    std::shared_ptr<const dovel_xfa::model::Template> form;
};

// The form opened as a session opens it (a test fails when it does not).
inline Fixture open_form(const std::string& xfa) {
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, xfa_pdf(xfa), std::nullopt);
    if (!id) throw std::runtime_error("the generated form did not open");
    const auto* doc = s.get(*id);
    auto parsed = dovel_xfa::script::template_of(doc->editor->cos);
    if (!parsed) return Fixture{doc->editor->cos.clone(), nullptr};
    return Fixture{doc->editor->cos.clone(),
                   std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed))};
}

}  // namespace dovel_engine::xfa::test_forms
