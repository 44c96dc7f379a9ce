// The field list and the display pass kept across edits: after each edit
// the kept list and copy equal a cold reading's and a cold copy's byte for
// byte, and only edits that touch what the form reads make them read again.
#include <gtest/gtest.h>

#include <functional>

#include "cos/incremental.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"
#include "forms/read/recording.h"
#include "forms/read/test_docs.h"
#include "testing/heap/heap_count.h"

namespace dovel_forms::appearances {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

// Page 3 holds the widgets 10 (a text field without appearance) and 11 (a
// check box) and the note 20; page 6 holds the notes 21 and 22 only. The
// form's font is 5; 30 is an object nothing reads.
Document kept_form() {
    return read::testing::doc_of(
        {{2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 20 0 R 11 0 R] >>"},
         {4, "<< /Fields [10 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>"},
         {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
         {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [21 0 R 22 0 R] >>"},
         {10, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 10 110 30] /T (name) /FT /Tx /V (Ada) >>"},
         {11, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 40 30 60] /T (ok) /FT /Btn /V /Yes >>"},
         {20, "<< /Type /Annot /Subtype /Text /Rect [200 200 220 220] /C [1 1 0] /T (Reviewer) >>"},
         {21, "<< /Type /Annot /Subtype /Square /Rect [50 50 90 90] /C [1 0 0] >>"},
         {22, "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (note) >>"},
         {30, "<< /Unused true >>"}},
        "/AcroForm 4 0 R");
}

std::vector<std::uint8_t> update_of(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261229000000Z";
    auto bytes = dovel_cos::writer::write_incremental(doc, options);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

Object numbers(std::vector<double> v) {
    Array a;
    for (double x : v) a.push_back(Object(x));
    return Object(std::move(a));
}

void set_in(Document& doc, std::uint32_t num, const std::string& key, Object value) {
    ASSERT_TRUE(doc.update_dict({num, 0}, [&](Dict& d) { d.set(key, value); }));
}

void add_note(Document& doc, std::uint32_t page) {
    Dict note;
    note.set("Type", Object::name("Annot"));
    note.set("Subtype", Object::name("Text"));
    note.set("Rect", numbers({300, 300, 320, 320}));
    const ObjRef r{doc.add(Object(std::move(note))), 0};
    ASSERT_TRUE(doc.update_dict({page, 0}, [&](Dict& d) {
        Array annots = *d.get("Annots")->as_array();
        annots.push_back(Object(r));
        d.set("Annots", Object(std::move(annots)));
    }));
}

TEST(KeptFieldReading, EachEditReadsAgainOnlyWhatItTouched) {
    using Edit = std::function<void(Document&, const Document& opened)>;
    struct Case {
        const char* what;
        Edit edit;
        bool read_again;
        bool pass_again;
    };
    const std::vector<Case> cases = {
        {"a comment added to the page holding widgets", [](Document& d, const Document&) { add_note(d, 3); }, true,
         true},
        // The page's annotation list is part of what the form reads, widgets or not.
        {"a comment added to a page without widgets", [](Document& d, const Document&) { add_note(d, 6); }, true,
         true},
        {"the colour of a comment beside the widgets",
         [](Document& d, const Document&) { set_in(d, 20, "C", numbers({0, 0, 1})); }, false, false},
        {"the author of a comment on another page",
         [](Document& d, const Document&) { set_in(d, 22, "T", Object(PdfString::text("Editor"))); }, false, false},
        {"a comment turned into a widget",
         [](Document& d, const Document&) {
             set_in(d, 22, "Subtype", Object::name("Widget"));
             set_in(d, 22, "FT", Object::name("Tx"));
         },
         true, true},
        {"a field value", [](Document& d, const Document&) { set_in(d, 10, "V", Object(PdfString::text("Bo"))); },
         true, true},
        {"a widget's rectangle", [](Document& d, const Document&) { set_in(d, 11, "Rect", numbers({10, 40, 40, 70})); },
         true, true},
        {"the font the form uses",
         [](Document& d, const Document&) { set_in(d, 5, "BaseFont", Object::name("Courier")); }, false, true},
        {"a page's content",
         [](Document& d, const Document&) {
             const ObjRef c{d.add(Object(dovel_cos::object::Stream::from_raw({}, {'q', ' ', 'Q'}))), 0};
             set_in(d, 3, "Contents", Object(c));
         },
         false, false},
        {"a page's tab order", [](Document& d, const Document&) { set_in(d, 3, "Tabs", Object::name("R")); }, true,
         true},
        {"an object nothing reads", [](Document& d, const Document&) { set_in(d, 30, "Unused", Object(false)); },
         false, false},
        {"the trailer", [](Document& d, const Document&) { d.trailer.set("Extra", Object(true)); }, true, true},
        {"undo of a comment's colour",
         [](Document& d, const Document& opened) {
             set_in(d, 20, "C", numbers({0, 1, 0}));
             d = opened;
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Document opened = kept_form();
        Document doc = opened;
        FieldAppearanceCache cache;
        // A first edit, so that the reading under test holds slots.
        set_in(doc, 21, "C", numbers({0, 1, 1}));
        const auto first = cache.fields_for(doc);
        ASSERT_EQ(first->size(), 2u);
        ASSERT_TRUE(with_field_appearances_cached(doc, cache));
        const auto readings = cache.readings();
        const auto passes = cache.passes();

        c.edit(doc, opened);
        const auto kept = cache.fields_for(doc);
        EXPECT_EQ(*kept, read::fields(doc));
        EXPECT_EQ(cache.readings() - readings, c.read_again ? 1u : 0u);
        EXPECT_EQ(kept == first, !c.read_again);
        auto copy = with_field_appearances_cached(doc, cache);
        const auto cold = with_field_appearances(doc);
        ASSERT_EQ(copy.has_value(), cold.has_value());
        if (cold) {
            EXPECT_EQ(update_of(*copy), update_of(*cold));
        }
        EXPECT_EQ(cache.passes() - passes, c.pass_again ? 1u : 0u);
        // Nothing changed since: both are kept.
        EXPECT_EQ(cache.fields_for(doc), kept);
        EXPECT_EQ(cache.readings() - readings, c.read_again ? 1u : 0u);
    }
}

// A display copy drawn over another copy of the document (the comments'
// display copy, which gives comments appearances) takes the kept reading
// and the kept pass: the comments are not widgets before or after.
TEST(KeptFieldReading, ServesACopyWhoseCommentsGotAppearances) {
    Document doc = kept_form();
    FieldAppearanceCache cache;
    const auto first = cache.fields_for(doc);
    ASSERT_TRUE(with_field_appearances_cached(doc, cache));
    Document drawn = doc.clone();
    for (std::uint32_t n : {20u, 21u, 22u}) {
        const ObjRef s{drawn.add(Object(dovel_cos::object::Stream::from_raw({}, {'n'}))), 0};
        Dict ap;
        ap.set("N", Object(s));
        set_in(drawn, n, "AP", Object(std::move(ap)));
    }
    auto copy = with_field_appearances_cached(drawn, cache);
    ASSERT_TRUE(copy);
    EXPECT_EQ(cache.readings(), 1u);
    EXPECT_EQ(cache.passes(), 1u);
    EXPECT_EQ(update_of(*copy), update_of(*with_field_appearances(drawn)));
}

// Loads marked as reading part of an object are told apart from whole
// reads of the same object; a part kept by value holds while it is equal.
TEST(KeptFieldReading, PartsHoldWhileTheirValueDoes) {
    Document doc = kept_form();
    set_in(doc, 6, "Rotate", Object(90));
    read::KeptReads kept;
    {
        read::Recording recording;
        (void)read::load_part(doc, {6, 0}, read::Part::PageNode);
        (void)read::load_part(doc, {22, 0}, read::Part::NotWidget);
        (void)read::load_part(doc, {10, 0}, read::Part::NotWidget);  // a widget: read whole
        (void)doc.get(4, 0);
        kept = recording.finish(doc);
    }
    EXPECT_EQ(kept.whole_count(), 2u);
    EXPECT_EQ(kept.part_count(), 2u);
    struct Case {
        const char* what;
        std::function<void(Document&)> edit;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Document&) {}, true},
        {"the page's box", [](Document& d) { set_in(d, 6, "MediaBox", numbers({0, 0, 10, 10})); }, true},
        {"the page's annotations", [](Document& d) { set_in(d, 6, "Annots", Object(Array{})); }, false},
        {"the page's kind", [](Document& d) { set_in(d, 6, "Type", Object::name("Pages")); }, false},
        {"the page back from the file", [](Document& d) { d.overlay = kept_form().overlay; }, false},
        {"the note's text", [](Document& d) { set_in(d, 22, "Contents", Object(PdfString::text("x"))); }, true},
        {"the note made a widget", [](Document& d) { set_in(d, 22, "Subtype", Object::name("Widget")); }, false},
        {"the widget's flags", [](Document& d) { set_in(d, 10, "F", Object(4)); }, false},
        {"the form", [](Document& d) { set_in(d, 4, "NeedAppearances", Object(true)); }, false},
        {"the trailer", [](Document& d) { d.trailer.set("Extra", Object(true)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document now = doc;
        c.edit(now);
        EXPECT_EQ(kept.holds_for(now), c.holds);
    }
}

// A page of thousands of annotations that are not widgets (a manual's links)
// is recorded compactly: each is kept as found not to be a widget, without
// room for the entries a page node's part holds.
TEST(KeptFieldReading, ManyNonWidgetPartsAreKeptCompactly) {
    constexpr std::uint32_t kNotes = 4000, kFirst = 100;
    std::map<std::uint32_t, std::string> objects;
    std::string annots;
    for (std::uint32_t i = 0; i < kNotes; ++i) {
        annots += std::to_string(kFirst + i) + " 0 R ";
        objects[kFirst + i] = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >>";
    }
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
    Document doc = read::testing::doc_of(objects);
    for (std::uint32_t i = 0; i < kNotes; ++i) ASSERT_TRUE(doc.get(kFirst + i, 0));  // loaded before
    read::KeptReads kept;
    std::int64_t peak = 0;
    {
        const dovel_testing::heap::PeakMeter meter;
        {
            read::Recording recording;
            for (std::uint32_t i = 0; i < kNotes; ++i) (void)read::load_part(doc, {kFirst + i, 0}, read::Part::NotWidget);
            kept = recording.finish(doc);
        }
        peak = meter.peak();
    }
    EXPECT_EQ(kept.part_count(), kNotes);
    EXPECT_TRUE(kept.holds_for(doc));
    EXPECT_LE(peak, std::int64_t{kNotes} * 160);
}

}  // namespace
}  // namespace dovel_forms::appearances
