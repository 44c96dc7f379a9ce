// Test helpers of the drawing routines: a one-page document holding one
// annotation, and the content of the appearance drawn for it.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "annot/appearance.h"
#include "annot/test_util.h"
#include "fonts/shaping.h"
#include "testing/corpus.h"

namespace dovel_annot::test_util {

// Catalog 1, pages 2, page 3 (US Letter) listing annotation 5 written as
// `annot`; objects 6 and up as given.
inline dovel_testing::PdfBuilder one_annot(std::string_view annot,
                                           std::vector<std::string> extra = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>");
    b.object(5, annot);
    for (std::size_t i = 0; i < extra.size(); ++i)
        b.object(static_cast<std::uint32_t>(6 + i), extra[i]);
    return b;
}

// Catalog 1, pages 2, page 3 listing `count` red squares without
// appearances, objects 10 and up: more comments than the object cache holds
// once `count` passes its 1,024 entries.
inline dovel_testing::PdfBuilder many_squares(std::uint32_t count) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    std::string annots;
    for (std::uint32_t i = 0; i < count; ++i) {
        b.object(10 + i, fmt::format("<< /Type /Annot /Subtype /Square /Rect [{} 10 {} 20] /C [1 0 0] >>", i % 500,
                                     i % 500 + 10));
        annots += fmt::format("{} 0 R ", 10 + i);
    }
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
    return b;
}

inline std::string decoded_text(const dovel_cos::object::Stream& s) {
    auto d = s.decoded();
    EXPECT_TRUE(d.has_value());
    return d ? std::string(d->begin(), d->end()) : std::string();
}

// The form drawn for annotation 5 of the document (no crop box).
inline std::optional<dovel_cos::object::Stream> form_of(const dovel_cos::document::Document& doc) {
    auto o = doc.resolve(dovel_cos::object::Object(dovel_cos::object::ObjRef{5, 0}));
    if (!o || !o->as_dict()) return std::nullopt;
    return appearance::build_on_page(doc, *o->as_dict(), std::nullopt);
}

// The content drawn for the annotation written as `annot`, or none.
inline std::optional<std::string> drawn(std::string_view annot,
                                        std::vector<std::string> extra = {}) {
    const auto doc = open_built(one_annot(annot, std::move(extra)));
    auto f = form_of(doc);
    if (!f) return std::nullopt;
    return decoded_text(*f);
}

// The Thai face of fonts-thai-tlwg installed as the built-in Thai face for
// the life of the guard; empty when the font is not installed.
struct ThaiFace {
    bool ok = false;
    // The Thai face before this one, put back when it goes.
    std::shared_ptr<const std::vector<std::uint8_t>> before;
    ThaiFace() {
        auto bytes = dovel_testing::read_file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
        if (!bytes) return;
        if (const auto f = dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Thai)) before = f->program;
        dovel_fonts::shaping::set_face(
            dovel_fonts::shaping::ShapedScript::Thai,
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        ok = true;
    }
    ~ThaiFace() {
        if (ok) dovel_fonts::shaping::set_face(dovel_fonts::shaping::ShapedScript::Thai, before);
    }
};

}  // namespace dovel_annot::test_util
