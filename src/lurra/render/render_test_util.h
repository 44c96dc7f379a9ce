// Helpers of the page renderer's tests: one-page documents built in code,
// drawn at a scale, with the pixels and warnings kept.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lurra/render/render.h"
#include "lurra/syntax/pdf.h"
#include "testing/pdf_builder.h"

namespace lurra::render_test {

namespace li = lurra_interpret;
using li::interpret::InterpreterSettings;
using li::interpret::InterpreterWarning;
using li::types::Affine;
using li::types::Path;
using li::types::PathEl;
using Doc = std::shared_ptr<const lurra_syntax::pdf::Pdf>;

// Copies the string's bytes into a vector the document can share. A failed load records a
// non-fatal test failure and returns null, so the test runs on; check the result before passing it
// to render(), which dereferences it.
inline Doc open(const std::string& pdf) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(data, {});
    EXPECT_TRUE(doc);
    return doc ? *doc : nullptr;
}

// One page with the given page-dictionary entries (box, rotation...) and
// content; `extra` objects from 10 on.
inline std::string page_pdf(const std::string& page_entries, const std::string& content,
                     const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
    // Objects 1 to 4 are taken by the catalog, page tree, page and content, so `extra` must not
    // reuse those numbers. The page entries can name an extra object, say 10, as "10 0 R".
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 4 0 R >>");
    b.stream(4, "", content);
    for (const auto& [n, body] : extra) b.object(n, body);
    return b.build();
}

inline RenderSettings at_scale(float s) {
    RenderSettings r;
    r.x_scale = r.y_scale = s;
    return r;
}

// Pixels are rows of four bytes from the top left. With w = 10, at(3, 2) reads from byte (2 * 10 +
// 3) * 4 = 92; coordinates are not range-checked.
struct Rendered {
    std::uint16_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
    std::vector<InterpreterWarning> warnings;
    std::array<std::uint8_t, 4> at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * w + x) * 4;
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
};

inline Rendered render(const Doc& doc, RenderSettings rs = at_scale(1), InterpreterSettings is = {}) {
    Rendered r;
    // Held by shared pointer because the sink's lambda keeps its own reference; the list is copied
    // out after drawing.
    auto warnings = std::make_shared<std::vector<InterpreterWarning>>();
    is.warning_sink = std::make_shared<const li::interpret::WarningSink>(
        [warnings](InterpreterWarning w) { warnings->push_back(w); });
    const auto& page = doc->pages.get(0);
    std::tie(r.w, r.h) = render_size(page, rs);
    // The buffer needs the size from render_size first, and starts as transparent black.
    r.px.assign(std::size_t(r.w) * r.h * 4, 0);
    // A new cache per call keeps one render's state out of the next.
    RenderCache cache;
    render_into(page, &doc->xref, cache, is, rs, r.px);
    r.warnings = *warnings;
    return r;
}

using Px = std::array<std::uint8_t, 4>;
inline constexpr Px kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

}  // namespace lurra::render_test
