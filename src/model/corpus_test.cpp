// The page model on real files from the shared corpus, checked against qpdf
// (page counts) and pdfinfo (boxes and rotation). Until the document opener
// exists, each file is first rewritten by qpdf without object streams or
// encryption and indexed from its object headers.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "cos/document/reader.h"
#include "cos/parser.h"
#include "model/document_source.h"
#include "testing/corpus.h"

namespace dovel_model {
namespace {

using dovel_cos::document::Document;
using dovel_testing::run_tool;

constexpr std::size_t kSampleFiles = 30;
constexpr int kPagesChecked = 3;

// A document over `bytes` indexed by its object headers (the last header of a
// number wins), with the trailer after the last "trailer" keyword.
std::optional<Document> index_by_headers(std::vector<std::uint8_t> bytes) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    Document doc(buffer);
    dovel_cos::document::xref::EntryMap entries;
    for (const auto& h : dovel_cos::document::reader::object_headers(*buffer))
        entries[h.number] = dovel_cos::document::xref::XrefEntry::in_use(h.start, h.generation);
    doc.xref = std::make_shared<const dovel_cos::document::xref::XrefIndex>(
        dovel_cos::document::xref::XrefIndex::merged(std::move(entries)));
    std::string_view text(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    auto at = text.rfind("trailer");
    if (at == std::string_view::npos) return std::nullopt;
    dovel_cos::parser::Lexer lexer(*buffer, at + 7);
    auto trailer = lexer.object();
    if (!trailer || !trailer->as_dict()) return std::nullopt;
    doc.trailer = *trailer->as_dict();
    return doc;
}

struct Boxes {
    Rect media{}, crop{};
    unsigned rotation = 0;
};

// "Page    1 MediaBox: ..." lines of pdfinfo -box, by page number.
std::map<int, Boxes> pdfinfo_boxes(const std::string& file) {
    std::map<int, Boxes> boxes;
    auto run = run_tool({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(kPagesChecked), file}, "", 30);
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string page, what;
        int n = 0;
        if (!(words >> page >> n >> what) || page != "Page") continue;
        Boxes& b = boxes[n];
        if (what == "rot:") words >> b.rotation;
        if (what == "MediaBox:") words >> b.media[0] >> b.media[1] >> b.media[2] >> b.media[3];
        if (what == "CropBox:") words >> b.crop[0] >> b.crop[1] >> b.crop[2] >> b.crop[3];
    }
    return boxes;
}

void expect_near(const Rect& a, const Rect& b, const std::string& what) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 0.01) << what;
}

TEST(CorpusPages, CountsAndBoxesAgreeWithQpdfAndPdfinfo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdfinfo"))
        GTEST_SKIP() << "qpdf or pdfinfo not found; skipping corpus page test";
    dovel_testing::TempDir tmp;
    auto files = dovel_testing::corpus_pdfs("basic");
    auto more = dovel_testing::corpus_pdfs("xref-streams");
    files.insert(files.end(), more.begin(), more.end());
    const std::size_t step = std::max<std::size_t>(1, files.size() / kSampleFiles);
    std::size_t checked = 0;
    for (std::size_t f = 0; f < files.size(); f += step) {
        const std::string file = files[f].string();
        auto count = run_tool({"qpdf", "--show-npages", file}, "", 30);
        if (count.exit_code != 0) continue;  // unreadable or warnings: repair notes differ
        const std::string plain = (tmp / "plain.pdf").string();
        auto rewrite = run_tool({"qpdf", "--decrypt", "--object-streams=disable", file, plain}, "", 60);
        if (rewrite.exit_code != 0) continue;
        auto bytes = dovel_testing::read_file(plain);
        if (!bytes) continue;
        auto doc = index_by_headers(std::move(*bytes));
        if (!doc) continue;
        auto walked = pages(*doc);
        EXPECT_EQ(walked.size(), std::stoul(count.out)) << file;
        auto boxes = pdfinfo_boxes(file);
        for (const auto& [n, expected] : boxes) {
            if (n < 1 || static_cast<std::size_t>(n) > walked.size()) continue;
            const Page& page = walked[n - 1];
            DocumentSource source(*doc);
            auto media = rect(source, page.dict.get("MediaBox"));
            Rect media_box = media && (*media)[2] - (*media)[0] > kMinBoxSide &&
                                     (*media)[3] - (*media)[1] > kMinBoxSide
                                 ? *media
                                 : Rect{0, 0, 612, 792};
            expect_near(media_box, expected.media, file + " media box");
            expect_near(page.crop(*doc), expected.crop, file + " crop box");
            EXPECT_EQ(page.rotation(*doc), expected.rotation) << file;
        }
        ++checked;
    }
    std::printf("corpus pages: %zu files checked\n", checked);
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace dovel_model
