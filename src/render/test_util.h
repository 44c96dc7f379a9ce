// Test helpers of the summary reader: small files built in code, opened
// through either structure reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "carbel/reader.h"
#include "render/inspect/core.h"
#include "render/structure.h"
#include "testing/pdf_builder.h"

namespace dovel_render::test_util {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline Bytes bytes_of(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

inline std::unique_ptr<structure::LazyStructure> lazy(const std::string& file) {
    auto s = structure::LazyStructure::make(bytes_of(file), std::nullopt);
    return s ? std::move(*s) : nullptr;
}

// A whole-file load and its structure reader.
struct Whole {
    carbel::document::Document document;
    std::unique_ptr<structure::WholeFile> reader;
};

inline std::unique_ptr<Whole> whole(const std::string& file) {
    carbel::reader::ReadOptions options;
    options.decode_limit = carbel::reader::kInspectionDecodeLimit;
    carbel::reader::Reader r(bytes_of(file), options);
    auto doc = std::move(r).read(nullptr);
    if (!doc) return nullptr;
    auto out = std::make_unique<Whole>();
    out->document = std::move(*doc);
    out->reader = std::make_unique<structure::WholeFile>(out->document);
    return out;
}

// A document with `pages` pages (objects 3...) under pages 2, catalog 1,
// extra catalog entries and extra objects from the caller.
inline dovel_testing::PdfBuilder pages_doc(int pages, const std::string& catalog_extra = "",
                                           const std::string& page_extra = "") {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) pdf.object(3 + i, "<< /Type /Page /Parent 2 0 R " + page_extra + " >>");
    return pdf;
}

// `pages_doc` whose pages all list one /Annots array (object 100) of
// `annots` annotations (objects 200...), each the dictionary `annot`.
inline dovel_testing::PdfBuilder shared_annots_doc(int pages, int annots, const std::string& annot) {
    auto pdf = pages_doc(pages, "", "/Annots 100 0 R");
    std::string list;
    for (int k = 0; k < annots; ++k) {
        list += std::to_string(200 + k) + " 0 R ";
        pdf.object(200 + k, annot);
    }
    pdf.object(100, "[" + list + "]");
    return pdf;
}

// The summary of `file` with `pages` pages, read through the lazy reader
// (`whole_file` false) or the whole-file reader.
inline inspect::DocInfo filled(const std::string& file, std::size_t pages, bool whole_file = false) {
    inspect::DocInfo info;
    for (std::size_t i = 0; i < pages; ++i) info.pages.push_back({std::to_string(i + 1), {}, 0, 0, 0});
    if (whole_file) {
        auto w = whole(file);
        if (w) inspect::core::Inspector(*w->reader).fill(info);
    } else {
        auto s = lazy(file);
        if (s) inspect::core::Inspector(*s).fill(info);
    }
    return info;
}

}  // namespace dovel_render::test_util
