/*
 * Builds small documents with a catalog entry under test, reads them through `filled` and compares
 * the attachments, the portfolio and the opening destination. Each case is a fragment of PDF
 * syntax beside the expected result, and the fragment is streamed on failure to tell the cases
 * apart.
 */
#include <gtest/gtest.h>

#include "render/inspect/core.h"
#include "render/test_util.h"

namespace {

using namespace dovel_render::inspect;
using dovel_render::test_util::filled;
using dovel_render::test_util::pages_doc;

// `has_description` is kept apart from `description`, since a blank /Desc sets the flag and gives
// no text.
struct Expected {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::string> description;
    bool has_description = false;
};

// The tree key is key.pdf, so that name is expected wherever the value has no usable /UF or /F
// text. /F and /UF inside /EF name streams, not files, and do not give a name.
TEST(EmbeddedFiles, NameSizeAndDescription) {
    struct Case {
        std::string value;
        Expected want;
    };
    const std::string stream5 = "<< /Length 7 >>\nstream\nabcdefg\nendstream";
    const Case cases[] = {
        {"<< /UF (u.pdf) /F (f.pdf) >>", {"u.pdf", {}, {}, false}},
        {"<< /F (f.pdf) /EF << /F 5 0 R >> >>", {"f.pdf", 7, {}, false}},
        {"<< /EF << /UF 5 0 R >> >>", {"key.pdf", 7, {}, false}},
        {"<< /EF << /F 6 0 R >> >>", {"key.pdf", 7, {}, false}},   // /Size 12.5 (a Real): stored length
        {"<< /EF << /F 7 0 R >> >>", {"key.pdf", 12, {}, false}},  // /Size 12
        {"<< /EF << /F 8 0 R >> >>", {"key.pdf", 7, {}, false}},   // /Size -3: no size, stored length
        {"<< /EF << /F 9 0 R >> >>", {"key.pdf", {}, {}, false}},  // not a stream
        {"<< /EF << /F 9 0 R /UF 5 0 R >> >>", {"key.pdf", {}, {}, false}},  // /F present wins, even unusable
        {"<< /Desc ( ) >>", {"key.pdf", {}, {}, true}},
        {"<< /Desc (About) >>", {"key.pdf", {}, "About", true}},
        {"(plain)", {"key.pdf", {}, {}, false}},
    };
    // Each case must give the same result for both values of `whole`.
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            auto pdf = pages_doc(1, "/Names << /EmbeddedFiles << /Names [(key.pdf) 10 0 R] >> >>");
            pdf.object(10, c.value);
            pdf.object(5, stream5);
            pdf.object(6, "<< /Length 7 /Params << /Size 12.5 >> >>\nstream\nabcdefg\nendstream");
            pdf.object(7, "<< /Length 7 /Params << /Size 12 >> >>\nstream\nabcdefg\nendstream");
            pdf.object(8, "<< /Length 7 /Params << /Size -3 >> >>\nstream\nabcdefg\nendstream");
            // Not a stream, so its /Size is not looked at.
            pdf.object(9, "<< /Size 3 >>");
            auto info = filled(pdf.build(), 1, whole);
            // Has to be an ASSERT, as the next line indexes the list.
            ASSERT_EQ(info.attachments.size(), 1u) << c.value;
            const auto& a = info.attachments[0];
            EXPECT_EQ(a.name, c.want.name) << c.value;
            EXPECT_EQ(a.size, c.want.size) << c.value;
            EXPECT_EQ(a.description, c.want.description) << c.value;
            EXPECT_EQ(a.has_description, c.want.has_description) << c.value;
            ASSERT_TRUE(std::holds_alternative<model::Attachment::EmbeddedFile>(a.source));
            EXPECT_EQ(std::get<model::Attachment::EmbeddedFile>(a.source).key, "key.pdf");
        }
    }
}

// The fields of Portfolio are the initial index and then the view. The annotation is attachment 0,
// a.pdf is 1 and b.pdf is 2, so /D (b.pdf) gives 2 although the annotation bears the same name.
TEST(Portfolio, ViewAndInitialDocument) {
    struct Case {
        std::string collection;
        std::optional<model::Portfolio> want;
    };
    // An unknown /D leaves the index unset but keeps the view, /Tile gives view 0 while /D still
    // counts, and a /Collection that is no dictionary gives no portfolio at all.
    const Case cases[] = {
        {"/Collection << /View /T /D (b.pdf) >>", model::Portfolio{2, 1}},
        {"/Collection << /View /H >>", model::Portfolio{{}, 2}},
        {"/Collection << /View /C /D (zzz) >>", model::Portfolio{{}, 3}},
        {"/Collection << /View /Tile /D (a.pdf) >>", model::Portfolio{1, 0}},
        {"/Collection 7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // One annotation attachment comes before the tree's entries.
        auto pdf = pages_doc(1, "/Names << /EmbeddedFiles << /Names [(a.pdf) (x) (b.pdf) (y)] >> >> " + c.collection,
                             "/Annots [<< /Subtype /FileAttachment /FS (b.pdf) /Rect [0 0 1 1] >>]");
        auto info = filled(pdf.build(), 1);
        ASSERT_EQ(info.attachments.size(), 3u) << c.collection;
        // Both sides must agree on presence before the pointer access below.
        ASSERT_EQ(info.portfolio.has_value(), c.want.has_value()) << c.collection;
        if (c.want) {
            EXPECT_EQ(info.portfolio->initial, c.want->initial) << c.collection;
            EXPECT_EQ(info.portfolio->view, c.want->view) << c.collection;
        }
    }
}

// The three pages are objects 3, 4 and 5, so [5 0 R ...] is page index 2.
TEST(OpenDestination, PageAndView) {
    using V = model::DestView;
    struct Case {
        std::string action;
        std::optional<std::pair<std::size_t, V>> want;
        bool javascript = false;
    };
    // An integer in place of a page reference is taken as a zero-based index. In the /XYZ case
    // both the null left edge and the zero zoom come out unset, which leaves 500 as the top.
    const Case cases[] = {
        {"[5 0 R /FitH 700]", std::pair{std::size_t{2}, V{V::FitH{700.0f}}}},
        {"<< /S /GoTo /D [3 0 R /Fit] >>", std::pair{std::size_t{0}, V{V::Fit{}}}},
        {"<< /S /GoTo >>", std::nullopt},
        {"<< /S /URI /D [3 0 R /Fit] >>", std::nullopt},
        {"<< /S /JavaScript /JS (app.alert(1)) >>", std::nullopt, true},
        {"[7 /Fit]", std::nullopt},  // a page index beyond the page list
        {"[1 /XYZ null 500 0]", std::pair{std::size_t{1}, V{V::Xyz{{}, 500.0f, {}}}}},
        {"(there)", std::pair{std::size_t{1}, V{V::Top{}}}},
    };
    for (const auto& c : cases) {
        // The named destination holds a page without a view, which is read as Top on page index 1.
        auto pdf = pages_doc(3, "/OpenAction " + c.action + " /Dests << /there [4 0 R] >>");
        auto info = filled(pdf.build(), 3);
        EXPECT_EQ(info.open_destination, c.want) << c.action;
        // The flag comes from the action type and is checked for every case, so a GoTo or URI
        // action must leave it false.
        EXPECT_EQ(info.has_javascript, c.javascript) << c.action;
    }
}

}  // namespace
