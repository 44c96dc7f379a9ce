// Files made from serialized objects, checked by independent tools.
#include <gtest/gtest.h>

#include "cos/writer.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::writer {
namespace {

using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;
using object::PdfString;

std::string text(const Object& o) {
    Buffer out;
    serialize(o, out);
    return {out.begin(), out.end()};
}

TEST(WriterCheck, SerializedObjectsMakeAValidFile) {
    // Both tools are needed, since qpdf judges the file's syntax and structure while pdfinfo shows
    // what another reader makes of the strings.
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo")) {
        GTEST_SKIP() << "qpdf or pdfinfo not installed";
    }
    Dict info;
    info.set("Title", PdfString::text("Caf\u00E9 (menu) \U0001F600"));
    info.set("Subject", PdfString::text("plain ) text ( with \\ escapes"));
    // Two of the three bytes are control characters, so this value covers the hexadecimal form
    // while the other strings cover text.
    info.set("Keywords", PdfString(std::vector<std::uint8_t>{0x01, 0x02, 'x'}, false));
    info.set("A#B C", Object::name("x/y z"));
    Dict page;
    page.set("Type", Object::name("Page"));
    page.set("Parent", ObjRef{2, 0});
    // 792.0000001 has seven decimals, one too many for scaling, so it goes through the general
    // shortest conversion.
    page.set("MediaBox", Object(Array{Object(0), Object(0), Object(612.5), Object(1e-7 + 792)}));
    page.set("UserUnit", Object(1.0000001));
    page.set("Contents", ObjRef{4, 0});
    object::Stream content;
    // The reference to object 99 does not reach the file, because the serializer writes the data's
    // own byte count in its place, 27 here.
    content.dict.set("Length", ObjRef{99, 0});
    content.data = bytes::Bytes(dovel_testing::to_bytes("0 0 m 100 0 l 100 100 l h f"));

    auto pdf = dovel_testing::PdfBuilder::minimal()
                   .object(3, text(Object(page)))
                   .object(5, text(Object(info)))
                   .trailer("/Info 5 0 R");
    Buffer stream_obj;
    serialize(Object(content), stream_obj);
    pdf.object(4, std::string(stream_obj.begin(), stream_obj.end()));
    std::string file = pdf.build();

    dovel_testing::TempDir dir;
    auto path = (dir / "w.pdf").string();
    ASSERT_TRUE(dovel_testing::write_file(path, file.data(), file.size()));
    // qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning fails the
    // test too.
    auto check = dovel_testing::run_tool({"qpdf", "--check", path});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    auto info_run = dovel_testing::run_tool({"pdfinfo", path});
    // The run of spaces after the label is pdfinfo's column layout; the subject below is searched
    // without its label and depends on the value alone.
    EXPECT_NE(info_run.out.find("Title:           Caf\u00E9 (menu) \U0001F600"), std::string::npos)
        << info_run.out;
    EXPECT_NE(info_run.out.find("plain ) text ( with \\ escapes"), std::string::npos)
        << info_run.out;
}

}  // namespace
}  // namespace dovel_cos::writer
