// Test-only: small forms for the value tests. Field objects are numbered
// from 10 and listed in the AcroForm's Fields and the page's Annots (each is
// its own widget unless it has Kids); object 4 is the AcroForm, 5 the
// Helvetica form font.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "forms/read/test_docs.h"
#include "testing/corpus.h"

namespace dovel_forms::values::testing {

using dovel_cos::document::Document;

struct Form {
    // Field-tree roots (numbers listed in Fields) and widgets (in Annots).
    std::vector<std::uint32_t> roots;
    std::vector<std::uint32_t> widgets;
    std::map<std::uint32_t, std::string> objects;
    std::string acroform_extra;
    std::string catalog_extra;

    Document build() const {
        auto objs = objects;
        std::string fields, annots;
        for (auto r : roots) fields += std::to_string(r) + " 0 R ";
        for (auto w : widgets) annots += std::to_string(w) + " 0 R ";
        objs[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
        objs[4] = "<< /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> " +
                  acroform_extra + " >>";
        objs[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        return read::testing::doc_of(objs, "/AcroForm 4 0 R " + catalog_extra);
    }
};

// A terminal field that is its own widget on page 3.
inline std::string widget_field(const std::string& entries, const std::string& rect = "[10 10 110 30]") {
    return "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect " + rect + " " + entries + " >>";
}

// One field per entry, numbered from 10.
inline Form single_widgets(const std::vector<std::string>& entries) {
    Form f;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + i);
        f.roots.push_back(n);
        f.widgets.push_back(n);
        f.objects[n] = widget_field(entries[i]);
    }
    return f;
}

inline std::vector<std::uint8_t> saved(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// qpdf --check of the document saved in full; skipped quietly without qpdf.
inline void expect_qpdf_check(const Document& doc) {
    if (!dovel_testing::have_tool("qpdf")) return;
    auto bytes = saved(doc);
    dovel_testing::TempDir tmp;
    auto file = tmp / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    auto run = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace dovel_forms::values::testing
