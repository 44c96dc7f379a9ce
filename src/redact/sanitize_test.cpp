#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/object.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "redact/page.h"
#include "redact/sanitize.h"
#include "redact/sanitize_owned.h"
#include "redact/test_util.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/sfnt_builder.h"

namespace dovel_redact::sanitize {
namespace sanitize_tests {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;

// A one-page document whose catalog holds `catalog_entries`.
PdfBuilder with_catalog(const std::string& catalog_entries, const std::string& page_entries = "") {
    auto b = test_util::one_page(page_entries);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>");
    return b;
}

std::uint64_t count(const Counts& counts, Hidden k) {
    for (const auto& [kind, n] : counts) {
        if (kind == k) return n;
    }
    return UINT64_MAX;
}

const Dict& catalog_of(const Document& doc, Dict& holder) {
    holder = catalog(doc).value().second;
    return holder;
}

const Hidden kOne[] = {Hidden::Metadata};

// Copies of stored objects and their dictionaries, so that nothing points
// into a released load.
Object at(const Document& doc, std::uint32_t num) { return *doc.get(num, 0); }
Dict dict_at(const Document& doc, std::uint32_t num) {
    const Object o = at(doc, num);
    const Dict* d = dict_of(&o);
    return d ? *d : Dict{};
}
Dict resolved(const Document& doc, const Object* value) {
    if (!value) return Dict{};
    const auto o = doc.resolve(*value);
    const Dict* d = dict_of(o.get());
    return d ? *d : Dict{};
}

TEST(HiddenKinds, IdsAreExact) {
    const std::vector<std::pair<std::string, std::optional<Hidden>>> cases = {
        {"metadata", Hidden::Metadata},
        {"attachments", Hidden::Attachments},
        {"comments", Hidden::Comments},
        {"form-fields", Hidden::FormFields},
        {"hidden-text", Hidden::HiddenText},
        {"hidden-layers", Hidden::HiddenLayers},
        {"bookmarks", Hidden::Bookmarks},
        {"links-actions-scripts", Hidden::LinksActionsScripts},
        {"private-data", Hidden::PrivateData},
        {"thumbnails", Hidden::Thumbnails},
        {"Metadata", std::nullopt},
        {"bookmark", std::nullopt},
        {"links", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, kind] : cases) EXPECT_EQ(from_id(id), kind) << id;
    EXPECT_EQ(label_of(Hidden::LinksActionsScripts), "Links, actions and JavaScripts");
    EXPECT_EQ(label_of(Hidden::Thumbnails), "Page thumbnails");
    EXPECT_EQ(all_kinds().size(), 10u);
}

TEST(HiddenKinds, CommentSubtypes) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Text", true},    {"Highlight", true}, {"", true},       {"Ink", true},         {"Redact", false},
        {"FileAttachment", false}, {"Link", false}, {"Popup", false}, {"Widget", false}, {"Watermark", false},
        {"PrinterMark", false},    {"3D", false},   {"RichMedia", false}, {"redact", true},
    };
    for (const auto& [subtype, comment] : cases) EXPECT_EQ(is_comment(subtype), comment) << subtype;
}

// ---- outline and name-tree walks ----

TEST(OutlineWalks, CountingStopsAtLoopsAndDepth) {
    // Three items whose last /Next leads back to the first.
    auto b = with_catalog("/Outlines 10 0 R");
    b.object(10, "<< /First 11 0 R /Last 13 0 R >>");
    b.object(11, "<< /Next 12 0 R >>");
    b.object(12, "<< /Next 13 0 R >>");
    b.object(13, "<< /Next 11 0 R >>");
    const auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::Bookmarks};
    EXPECT_EQ(count(scan_only(doc, k), Hidden::Bookmarks), 3u);

    // Referenced items 70 levels deep: counting descends 65 levels.
    auto deep = with_catalog("/Outlines 10 0 R");
    deep.object(10, "<< /First 100 0 R >>");
    for (int i = 0; i < 70; ++i)
        deep.object(100 + i, i + 1 < 70 ? fmt::format("<< /First {} 0 R >>", 101 + i) : std::string("<< >>"));
    const auto deep_doc = test_util::open_built(deep);
    EXPECT_EQ(count(scan_only(deep_doc, k), Hidden::Bookmarks), 65u);
    // Cleaning takes every referenced item at depth 0.
    std::vector<ObjRef> stack = {{10, 0}};
    std::uint64_t visits = 0;
    auto cleaned = outline_without_actions(deep_doc, stack, visits);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->removed, 0u);
}

TEST(OutlineWalks, ActionRules) {
    struct Case {
        std::string item;
        std::uint64_t removed;
        std::optional<std::string> action_kind;  // /S of what stays under /A
        bool chained;                            // the /A kept has /Next
    };
    const std::vector<Case> cases = {
        {"<< /A << /S /GoTo /D [3 0 R /Fit] >> >>", 0, "GoTo", false},
        {"<< /A << /S /GoTo /D [3 0 R /Fit] /Next << /S /URI >> >> >>", 1, "GoTo", false},
        {"<< /A << /S /GoTo /Next << /S /URI >> >> >>", 1, std::nullopt, false},
        {"<< /A << /S /URI /URI (http://x) >> >>", 1, std::nullopt, false},
        {"<< /A << /S /JavaScript /JS (1) >> >>", 1, std::nullopt, false},
        {"<< /A << /URI (x) >> >>", 1, std::nullopt, false},
        {"<< /A 20 0 R /Dest [3 0 R /Fit] >>", 1, std::nullopt, false},
        {"<< /A 5 >>", 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto b = with_catalog("/Outlines 10 0 R");
        b.object(10, "<< /First 11 0 R >>");
        b.object(11, c.item);
        b.object(20, "<< /S /Launch >>");
        auto doc = test_util::open_built(b);
        const Hidden k[] = {Hidden::LinksActionsScripts};
        EXPECT_EQ(count(scan_only(doc, k), Hidden::LinksActionsScripts), c.removed) << c.item;
        auto removed = remove_hidden(doc, k);
        if (c.removed == 0) {
            ASSERT_FALSE(removed) << c.item;
            EXPECT_EQ(removed.error().kind(), RedactError::Kind::NoMarks);
            continue;
        }
        ASSERT_TRUE(removed) << c.item << removed.error().message();
        const Dict item_dict = dict_at(doc, 11);
        const Dict* item = &item_dict;
        const Object* a = item->get("A");
        if (c.action_kind) {
            ASSERT_TRUE(a && a->as_dict()) << c.item;
            EXPECT_EQ(a->as_dict()->name("S"), std::optional<std::string_view>(*c.action_kind));
            EXPECT_FALSE(a->as_dict()->contains("Next"));
            EXPECT_TRUE(a->as_dict()->contains("D"));
        } else {
            EXPECT_FALSE(a) << c.item;
        }
        if (c.item.find("/Dest") != std::string::npos) EXPECT_TRUE(item->contains("Dest"));
        // The action object itself stays as it was.
        EXPECT_TRUE(dict_at(doc, 20).name("S") == std::optional<std::string_view>("Launch"));
    }
}

TEST(OutlineWalks, DirectItemsTooDeepGiveUp) {
    std::string item = "<< /A << /S /URI >> >>";
    for (int i = 0; i < 70; ++i) item = "<< /First " + item + " >>";
    auto b = with_catalog("/Outlines " + item);
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::LinksActionsScripts};
    // The outline walk gives up (1), and so does the owner walk, whose /AA
    // count becomes 1.
    EXPECT_EQ(count(scan_only(doc, k), Hidden::LinksActionsScripts), 2u);
    auto removed = remove_hidden(doc, k);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), RedactError::Kind::NestingTooDeep);
}

TEST(OutlineWalks, TooManyItemsGiveUp) {
    // 100,001 referenced items in one chain.
    auto b = with_catalog("/Outlines 10 0 R");
    constexpr int kItems = 100'001;
    b.object(10, "<< /First 100 0 R >>");
    for (int i = 0; i < kItems; ++i)
        b.object(100 + i, i + 1 < kItems ? fmt::format("<< /Next {} 0 R >>", 101 + i) : std::string("<< >>"));
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::Bookmarks, Hidden::LinksActionsScripts};
    const auto counts = scan_only(doc, k);
    EXPECT_EQ(count(counts, Hidden::Bookmarks), 100'000u);
    EXPECT_EQ(count(counts, Hidden::LinksActionsScripts), 1u);
    const Hidden links[] = {Hidden::LinksActionsScripts};
    auto removed = remove_hidden(doc, links);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), RedactError::Kind::NestingTooDeep);
    // With the bookmarks removed too, the outline goes whole.
    auto whole = remove_hidden(doc, k);
    ASSERT_TRUE(whole) << whole.error().message();
    Dict holder;
    EXPECT_FALSE(catalog_of(doc, holder).contains("Outlines"));
}

// Named destinations leave with the links, actions and bookmarks that go to
// them, and stay while bookmarks may still use them.
TEST(OutlineWalks, NamedDestinationsGoWithLinksAndBookmarks) {
    auto b = with_catalog(
        "/Dests << /JaneDoe [3 0 R /Fit] >> /Names << /Dests 10 0 R >> /Outlines 11 0 R "
        "/OpenAction << /S /JavaScript /JS (x) >>");
    b.object(10, "<< /Names [(Jane's page) [3 0 R /Fit]] >>");
    b.object(11, "<< /First 12 0 R >>");
    b.object(12, "<< /Title (Chapter) /Dest /JaneDoe >>");
    struct Case {
        const char* name;
        std::vector<Hidden> kinds;
        bool names_stay;
    };
    const std::vector<Case> cases = {
        {"links alone", {Hidden::LinksActionsScripts}, true},
        {"bookmarks alone", {Hidden::Bookmarks}, true},
        {"links and bookmarks", {Hidden::Bookmarks, Hidden::LinksActionsScripts}, false},
        {"every kind", all_kinds(), false},
    };
    for (const auto& c : cases) {
        auto doc = test_util::open_built(b);
        auto removed = remove_hidden(doc, c.kinds);
        ASSERT_TRUE(removed) << c.name << ": " << removed.error().message();
        Dict holder;
        const Dict& cat = catalog_of(doc, holder);
        EXPECT_EQ(cat.contains("Dests"), c.names_stay) << c.name;
        const Object* names = cat.get("Names");
        const auto resolved = names ? doc.resolve(*names) : nullptr;
        const bool tree = resolved && resolved->as_dict() && resolved->as_dict()->contains("Dests");
        EXPECT_EQ(tree, c.names_stay) << c.name;
    }
}

TEST(NameTrees, CountsBoundedNames) {
    auto b = with_catalog("");
    b.object(10, "<< /Names [(a) 1 (b) 2 (c)] >>");
    b.object(11, "<< /Kids [12 0 R 12 0 R 7] >>");
    b.object(12, "<< /Names [(a) 1 (b) 2] >>");
    for (int i = 0; i < 40; ++i)
        b.object(100 + i, i + 1 < 40 ? fmt::format("<< /Names [(x) 1] /Kids [{} 0 R] >>", 101 + i)
                                      : std::string("<< /Names [(x) 1] >>"));
    const auto doc = test_util::open_built(b);
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {{10, 2}, {11, 2}, {100, 33}};
    for (const auto& [node, names] : cases) EXPECT_EQ(name_tree_len(doc, dict_at(doc, node)), names) << node;
}

// ---- the scan ----

TEST(HiddenScan, CountsEachKind) {
    auto b = with_catalog(
        "/Metadata 20 0 R /OpenAction << /S /JavaScript /JS (1) >> /AcroForm << /Fields [] >> "
        "/Names << /EmbeddedFiles << /Names [(a) 21 0 R] >> /JavaScript << /Names [(s) 22 0 R] >> >> "
        "/PieceInfo << /App << /Private 1 >> >>",
        "/Annots [30 0 R 31 0 R 32 0 R 33 0 R 34 0 R 30 0 R] /AA << /O 22 0 R >> /Thumb 24 0 R");
    b.trailer("/Info 23 0 R");
    b.stream(20, "/Type /Metadata /Subtype /XML", "<x/>");
    b.object(21, "<< /Type /Filespec >>");
    b.object(22, "<< /S /JavaScript /JS (1) >>");
    b.object(23, "<< /Title (t) /Author (a) /Producer (p) /Creator (c) >>");
    b.stream(24, "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x");
    b.object(30, "<< /Subtype /Text /Rect [0 0 1 1] >>");
    b.object(31, "<< /Subtype /FileAttachment /Rect [0 0 1 1] >>");
    b.object(32, "<< /Subtype /Link /Rect [0 0 1 1] >>");
    b.object(33, "<< /Subtype /Redact /Rect [0 0 1 1] >>");
    b.object(34, "<< /Subtype /Widget /Rect [0 0 1 1] /A << /S /URI >> >>");
    const auto doc = test_util::open_built(b);
    const auto counts = scan_only(doc, all_kinds());
    ASSERT_EQ(counts.size(), 10u);
    const std::vector<std::pair<Hidden, std::uint64_t>> expected = {
        {Hidden::Metadata, 5},           // four /Info entries and the catalog's /Metadata
        {Hidden::Attachments, 2},        // one embedded file and one annotation
        {Hidden::Comments, 2},           // the Text annotation, listed twice
        {Hidden::FormFields, 1},         // no fields, but an /AcroForm
        {Hidden::HiddenText, 0},         {Hidden::HiddenLayers, 0},
        {Hidden::Bookmarks, 0},
        {Hidden::LinksActionsScripts, 5},  // link, open action, /AA holder, widget /A, one script
        {Hidden::PrivateData, 1},
        {Hidden::Thumbnails, 1},
    };
    EXPECT_EQ(counts, Counts(expected.begin(), expected.end()));
    EXPECT_TRUE(doc.modified_objects().empty());

    // Chosen kinds come back once each, in kind order.
    const Hidden chosen[] = {Hidden::Bookmarks, Hidden::Metadata, Hidden::Bookmarks};
    const Counts two = {{Hidden::Metadata, 5}, {Hidden::Bookmarks, 0}};
    EXPECT_EQ(scan_only(doc, chosen), two);
}

TEST(HiddenScan, OpenActionArrayAndMissingCatalog) {
    const Hidden k[] = {Hidden::LinksActionsScripts};
    auto array = test_util::open_built(with_catalog("/OpenAction [3 0 R /Fit]"));
    EXPECT_EQ(count(scan_only(array, k), Hidden::LinksActionsScripts), 0u);
    EXPECT_EQ(remove_hidden(array, k).error().kind(), RedactError::Kind::NoMarks);
    Dict holder;
    EXPECT_TRUE(catalog_of(array, holder).contains("OpenAction"));

    auto action = test_util::open_built(with_catalog("/OpenAction 20 0 R").object(20, "<< /S /URI >>"));
    EXPECT_EQ(count(scan_only(action, k), Hidden::LinksActionsScripts), 1u);
    ASSERT_TRUE(remove_hidden(action, k));
    EXPECT_FALSE(catalog_of(action, holder).contains("OpenAction"));
}

TEST(HiddenScan, DirectInfoDictionary) {
    auto b = with_catalog("");
    b.trailer("/Info << /Title (t) /Author (a) >>");
    auto doc = test_util::open_built(b);
    EXPECT_EQ(count(scan_only(doc, kOne), Hidden::Metadata), 2u);
    ASSERT_TRUE(remove_hidden(doc, kOne));
    EXPECT_FALSE(doc.trailer.contains("Info"));
}

// ---- the removal ----

TEST(HiddenRemoval, CatalogKindsAndSaveFlags) {
    auto b = with_catalog("/Metadata 20 0 R /Outlines 10 0 R /PageMode /UseOutlines "
                          "/Names << /JavaScript << /Names [(s) 22 0 R] >> >>");
    b.trailer("/Info 23 0 R");
    b.stream(20, "/Type /Metadata /Subtype /XML", "<x/>");
    b.object(10, "<< /First 11 0 R >>");
    b.object(11, "<< /A << /S /URI >> >>");
    b.object(22, "<< /S /JavaScript /JS (1) >>");
    b.object(23, "<< /Title (t) >>");
    auto doc = test_util::open_built(b);
    const Hidden kinds[] = {Hidden::LinksActionsScripts, Hidden::Bookmarks, Hidden::Metadata, Hidden::Comments};
    auto removed = remove_hidden(doc, kinds);
    ASSERT_TRUE(removed) << removed.error().message();
    // The caller's order; kinds holding nothing are not recorded.
    // Links: the outline item's action and the one script.
    const Counts expected = {{Hidden::LinksActionsScripts, 2}, {Hidden::Bookmarks, 1}, {Hidden::Metadata, 2}};
    EXPECT_EQ(*removed, expected);
    Dict holder;
    const Dict& cat = catalog_of(doc, holder);
    for (const char* key : {"Metadata", "Outlines", "PageMode"}) EXPECT_FALSE(cat.contains(key)) << key;
    EXPECT_FALSE(cat.get("Names")->as_dict()->contains("JavaScript"));
    EXPECT_FALSE(doc.trailer.contains("Info"));
    // The outline went whole: its item was not cleaned first.
    EXPECT_TRUE(dict_at(doc, 11).contains("A"));
    EXPECT_TRUE(doc.full_rewrite);
    EXPECT_TRUE(doc.fresh_id);
}

// Thumbnails are pictures of the pages as they were drawn: counted once per
// page object and removed from every page, by their kind and by sanitising.
TEST(HiddenRemoval, ThumbnailsLeaveEveryPage) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Thumb 5 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Thumb 5 0 R >>");
    b.stream(5, "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x");
    const Document opened = test_util::open_built(b);
    const Hidden thumbs[] = {Hidden::Thumbnails};
    EXPECT_EQ(scan_only(opened, thumbs), (Counts{{Hidden::Thumbnails, 2}}));
    for (const bool all : {false, true}) {
        Document doc = opened;
        auto removed = all ? sanitize(doc) : remove_hidden(doc, thumbs);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(*removed, (Counts{{Hidden::Thumbnails, 2}}));
        EXPECT_FALSE(dict_at(doc, 3).contains("Thumb"));
        EXPECT_FALSE(dict_at(doc, 4).contains("Thumb"));
        EXPECT_EQ(scan_only(doc, thumbs), (Counts{{Hidden::Thumbnails, 0}}));
    }
}

// A save stamps /ModDate into the document information; after the
// information was removed, that stamp would bring metadata back: a
// sanitised file, saved and scanned again, holds none. A document that keeps
// its information still gets the stamp.
TEST(HiddenRemoval, SavedAfterRemovalHoldsNoModificationDate) {
    auto b = with_catalog("");
    b.trailer("/Info 23 0 R");
    b.object(23, "<< /Title (t) >>");
    const Document opened = test_util::open_built(b);
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20270102000000Z";
    const auto saved_metadata = [&](const Document& doc) {
        auto bytes = dovel_cos::writer::write_full(doc, options);
        EXPECT_TRUE(bytes) << bytes.error().message();
        if (!bytes) return UINT64_MAX;
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
        auto again = Document::open(shared);
        EXPECT_TRUE(again);
        if (!again) return UINT64_MAX;
        return count(scan_only(*again, kOne), Hidden::Metadata);
    };
    EXPECT_EQ(saved_metadata(opened), 2u);  // Title and the stamp
    Document doc = opened;
    auto removed = sanitize(doc);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(saved_metadata(doc), 0u);
}

// A page the page tree no longer lists, still reached through the
// structure tree, a bookmark or the open action, goes with any removal, also
// when nothing else was found.
TEST(HiddenRemoval, PagesTheTreeNoLongerListsLeave) {
    const std::pair<const char*, const char*> cases[] = {
        {"/StructTreeRoot 20 0 R", "<< /Type /StructTreeRoot /K 21 0 R >>"},
        {"/Outlines 20 0 R", "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"},
        {"/OpenAction [6 0 R /Fit]", "<< >>"},
    };
    for (const auto& [catalog, object] : cases) {
        SCOPED_TRACE(catalog);
        PdfBuilder b;
        b.object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + catalog + " >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
        b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 7 0 R >>");
        b.stream(7, "", "BT (Secret) Tj ET");
        b.object(20, object);
        b.object(21, std::string(catalog).starts_with("/Outlines")
                         ? "<< /Title (Start) /Parent 20 0 R /Dest [6 0 R /Fit] >>"
                         : "<< /Type /StructElem /S /P /P 20 0 R /Pg 6 0 R /K 0 >>");
        Document doc = test_util::open_built(b);
        ASSERT_NE(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
        auto removed = remove_hidden(doc, kOne);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_TRUE(removed->empty());
        EXPECT_EQ(test_util::saved_objects_holding(doc, "Secret"), std::vector<std::uint32_t>{});
    }
}

TEST(HiddenRemoval, NothingToRemove) {
    auto doc = test_util::open_built(with_catalog("/PageMode /UseThumbs /Outlines 10 0 R").object(10, "<< >>"));
    auto refused = remove_hidden(doc, kOne);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RedactError::Kind::NoMarks);
    EXPECT_FALSE(doc.full_rewrite);
    auto all = sanitize(doc);
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_TRUE(all->empty());
    EXPECT_TRUE(doc.full_rewrite && doc.fresh_id);
    Dict holder;
    EXPECT_TRUE(catalog_of(doc, holder).contains("PageMode"));
}

TEST(HiddenRemoval, UndrawnXObjectsLeaveEvenWithNothingHidden) {
    auto b = test_util::one_page("/Contents 4 0 R /Resources << /XObject << /Used 5 0 R /Unused 6 0 R >> >>");
    b.stream(4, "", "q 10 0 0 10 0 0 cm /Used Do Q");
    b.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(1, '\0'));
    b.stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(1, '\0'));
    auto doc = test_util::open_built(b);
    auto removed = remove_counted(doc, {}, {});
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(removed->empty());
    const auto page = dovel_model::pages(doc).at(0);
    const Dict res = resolved(doc, page.dict.get("Resources"));
    const Dict xobjects = resolved(doc, res.get("XObject"));
    EXPECT_TRUE(xobjects.contains("Used"));
    EXPECT_FALSE(xobjects.contains("Unused"));
}

// ---- annotations and fields ----

TEST(HiddenAnnotations, PassKeepsAndDropsByKind) {
    auto b = with_catalog("", "/Annots 9 0 R");
    b.object(9, "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R << /Subtype /Square >> "
                "<< /Subtype /Popup /Parent 10 0 R >>]");
    b.object(10, "<< /Subtype /Text /Popup 11 0 R >>");
    b.object(11, "<< /Subtype /Popup /Parent 10 0 R >>");
    b.object(12, "<< /Subtype /Link /A << /S /URI >> >>");
    b.object(13, "<< /Subtype /Widget /A << /S /URI >> >>");
    b.object(14, "<< /Subtype /Redact >>");
    b.object(15, "<< /Subtype /FileAttachment >>");
    b.object(16, "<< /Subtype /Popup /Parent 15 0 R >>");
    b.object(17, "<< /Subtype /Circle /A << /S /URI >> /AA << /E 1 >> >>");
    auto doc = test_util::open_built(b);
    const Hidden kinds[] = {Hidden::Comments, Hidden::LinksActionsScripts};
    auto removed = remove_hidden(doc, kinds);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(count(*removed, Hidden::Comments), 3u);  // Text, Circle and the direct Square
    const auto page = dovel_model::pages(doc).at(0);
    const Object* annots = page.dict.get("Annots");
    ASSERT_TRUE(annots && annots->as_array());
    std::vector<std::uint32_t> kept;
    for (const Object& e : *annots->as_array()) {
        if (auto r = e.as_ref()) kept.push_back(r->num);
    }
    // The Popup of the removed Text goes; the direct Popup, being a comment
    // test only, stays with the Redact, the widget and the attachment's pop-up.
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{13, 14, 15, 16}));
    EXPECT_EQ(annots->as_array()->size(), 5u);
    EXPECT_FALSE(dict_at(doc, 13).contains("A"));
    // The array object stays unchanged: the page holds a direct list.
    EXPECT_EQ(at(doc, 9).as_array()->size(), 10u);
}

TEST(HiddenAnnotations, TextKeepsItsActionAndAllGoneDropsAnnots) {
    auto b = with_catalog("", "/Annots [10 0 R 11 0 R]");
    b.object(10, "<< /Subtype /Text /A << /S /URI >> >>");
    b.object(11, "<< /Subtype /Link >>");
    auto doc = test_util::open_built(b);
    const Hidden links[] = {Hidden::LinksActionsScripts};
    ASSERT_TRUE(remove_hidden(doc, links));
    EXPECT_TRUE(dict_at(doc, 10).contains("A"));
    const Hidden comments[] = {Hidden::Comments};
    ASSERT_TRUE(remove_hidden(doc, comments));
    EXPECT_FALSE(dict_at(doc, 3).contains("Annots"));
}

TEST(HiddenAnnotations, FieldsAreFlattenedAndWidgetsLeave) {
    auto b = with_catalog("/AcroForm << /Fields [10 0 R] >>", "/Annots [10 0 R] /Contents 4 0 R");
    b.stream(4, "", "");
    b.object(10, "<< /FT /Tx /T (name) /V (Hello) /Subtype /Widget /Rect [10 10 110 30] /P 3 0 R "
                 "/DA (/Helv 10 Tf 0 g) >>");
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::FormFields};
    EXPECT_EQ(count(scan_only(doc, k), Hidden::FormFields), 1u);
    auto removed = remove_hidden(doc, k);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, (Counts{{Hidden::FormFields, 1}}));
    Dict holder;
    EXPECT_FALSE(catalog_of(doc, holder).contains("AcroForm"));
    const auto page = dovel_model::pages(doc).at(0);
    EXPECT_FALSE(page.dict.contains("Annots"));
    // The drawn value is page content now.
    auto content = page_streams(doc, page.dict, 0);
    ASSERT_TRUE(content);
    std::string all;
    for (const auto& piece : content->bytes) all.append(piece.begin(), piece.end());
    EXPECT_NE(all.find("Do"), std::string::npos);

    // No /AcroForm and no fields: no form step, nothing recorded.
    auto plain = test_util::open_built(with_catalog(""));
    EXPECT_EQ(remove_hidden(plain, k).error().kind(), RedactError::Kind::NoMarks);
}

// ---- hidden text ----

struct TextPage {
    std::string content;
    std::uint64_t hidden;
};

PdfBuilder text_page(const std::string& content) {
    auto b = test_util::one_page("/CropBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return b;
}

TEST(HiddenText, CountedAndRemoved) {
    const std::vector<TextPage> cases = {
        {"BT /F1 10 Tf 3 Tr 10 10 Td (secret) Tj ET", 6},
        {"BT /F1 10 Tf 7 Tr 10 10 Td (ab) Tj ET", 2},
        {"BT /F1 10 Tf 150 150 Td (far) Tj ET", 3},  // inside the media box, outside the crop box
        {"BT /F1 10 Tf 10 10 Td (seen) Tj ET", 0},
    };
    const Hidden k[] = {Hidden::HiddenText};
    for (const auto& c : cases) {
        auto doc = test_util::open_built(text_page(c.content));
        const auto scanned = count(scan_only(doc, k), Hidden::HiddenText);
        EXPECT_EQ(scanned > 0, c.hidden > 0) << c.content << " " << scanned;
        auto removed = remove_hidden(doc, k);
        if (c.hidden == 0) {
            EXPECT_EQ(removed.error().kind(), RedactError::Kind::NoMarks) << c.content;
            continue;
        }
        ASSERT_TRUE(removed) << c.content << removed.error().message();
        const auto page = dovel_model::pages(doc).at(0);
        const Object* contents = page.dict.get("Contents");
        ASSERT_TRUE(contents && contents->as_array() && contents->as_array()->size() == 1u);
        const Object stream_object = *doc.resolve(contents->as_array()->front());
        const Object* stream = &stream_object;
        ASSERT_TRUE(stream->as_stream());
        EXPECT_FALSE(stream->as_stream()->dict.contains("DVAdded"));
        EXPECT_EQ(stream->as_stream()->dict.name("Filter"), std::optional<std::string_view>("FlateDecode"));
        const Hidden again[] = {Hidden::HiddenText};
        EXPECT_EQ(count(scan_only(doc, again), Hidden::HiddenText), 0u) << c.content;
    }
}

TEST(HiddenText, UnreadablePagesCountOneAndRefuse) {
    // A stream that does not decode, and a form whose /Matrix is no matrix
    // (the interpreter refuses it).
    auto broken = test_util::one_page("/Contents 4 0 R");
    broken.stream(4, "/Filter /FlateDecode", "not flate");
    auto refused_form =
        text_page("BT /F1 10 Tf 3 Tr (x) Tj ET q /Fm Do Q");
    refused_form.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                           "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >> >> >>");
    refused_form.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0]", "0 0 m 1 1 l S");
    struct Case {
        PdfBuilder built;
        RedactError::Kind refusal;
        std::uint64_t text;
        std::uint64_t layers;
    };
    // The form's text counts with the glyph it can't walk; a hidden-layer
    // walk reads the form without its matrix.
    const std::vector<Case> cases = {
        {broken, RedactError::Kind::UnreadablePage, 1, 1},
        {refused_form, RedactError::Kind::Cos, 2, 0},
    };
    for (const auto& [built, refusal, text, layers] : cases) {
        auto doc = test_util::open_built(built);
        const Hidden k[] = {Hidden::HiddenText, Hidden::HiddenLayers};
        const auto counts = scan_only(doc, k);
        EXPECT_EQ(count(counts, Hidden::HiddenText), text);
        EXPECT_EQ(count(counts, Hidden::HiddenLayers), layers);
        Document copy = doc;
        auto removed = sanitize(copy);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().kind(), refusal) << removed.error().message();
        if (refusal == RedactError::Kind::UnreadablePage)
            EXPECT_EQ(removed.error().message(), RedactError(RedactError::UnreadablePage{1}).message());
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

// A page drawing a chain of `levels` forms, each drawing the next one twice;
// the last one shows text in render mode 3.
PdfBuilder doubling_forms(std::uint32_t levels) {
    auto b = text_page("/X0 Do");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> /XObject << /X0 10 0 R >> >> >>");
    for (std::uint32_t l = 0; l < levels; ++l) {
        const std::uint32_t n = 10 + l;
        if (l + 1 == levels) {
            b.stream(n, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >>",
                     "BT /F1 10 Tf 3 Tr 10 10 Td (x) Tj ET");
        } else {
            b.stream(n, fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                                    "/Resources << /XObject << /A {0} 0 R /B {0} 0 R >> >>", n + 1),
                     "/A Do /B Do");
        }
    }
    return b;
}

TEST(HiddenText, ScanPassesCountAsSeparatePasses) {
    // Hidden text, a page that does not decode, a form the text walk refuses
    // and a page with content of a hidden group, each read by both passes.
    auto broken = test_util::one_page("/Contents 4 0 R");
    broken.stream(4, "/Filter /FlateDecode", "not flate");
    auto refused_form = text_page("BT /F1 10 Tf 3 Tr (x) Tj ET q /Fm Do Q");
    refused_form.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                           "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >> >> >>");
    refused_form.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0]", "0 0 m 1 1 l S");
    auto layered = with_catalog("/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>",
                                "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /Properties << /P 6 0 R >> >>");
    layered.stream(4, "", "/OC /P BDC BT /F1 10 Tf 3 Tr (ab) Tj ET EMC BT /F1 10 Tf 250 10 Td (c) Tj ET");
    layered.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    layered.object(6, "<< /Type /OCG /Name (a) >>");
    const std::vector<PdfBuilder> cases = {text_page("BT /F1 10 Tf 3 Tr 10 10 Td (secret) Tj ET"), broken,
                                           refused_form, layered, doubling_forms(6)};
    const auto separate = [](Document doc, bool text) -> std::optional<std::uint64_t> {
        auto pass = content_pass(doc, text, !text, false);
        if (!pass) return std::nullopt;
        return pass->count;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto doc = test_util::open_built(cases[i]);
        Document copy = doc;
        const auto both = scan_passes(copy, true, true);
        EXPECT_EQ(both.text, separate(doc, true)) << i;
        EXPECT_EQ(both.layers, separate(doc, false)) << i;
        Document again = doc;
        const auto text_only = scan_passes(again, true, false);
        EXPECT_EQ(text_only.text, both.text) << i;
        EXPECT_FALSE(text_only.layers) << i;
        EXPECT_TRUE(copy.modified_objects().empty()) << i;
    }
}

TEST(HiddenText, BothSwitchesOffReadNothing) {
    auto broken = test_util::one_page("/Contents 4 0 R");
    broken.stream(4, "/Filter /FlateDecode", "not flate");
    auto doc = test_util::open_built(broken);
    auto pass = content_pass(doc, false, false, true);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->count, 0u);
    EXPECT_TRUE(pass->keep.empty());
    EXPECT_TRUE(doc.modified_objects().empty());
}

// ---- hidden layers ----

PdfBuilder layers(const std::string& d, const std::string& extra_props = "") {
    auto b = with_catalog("/OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D " + d + " " + extra_props + " >>");
    b.object(5, "<< /Type /OCG /Name (a) >>");
    b.object(6, "<< /Type /OCG /Name (b) >>");
    b.object(7, "<< /Type /OCG /Name (c) /Usage << /View << /ViewState /OFF >> >> >>");
    return b;
}

TEST(HiddenLayers, HiddenByStateThenUsage) {
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
        {"<< /BaseState /OFF /ON [5 0 R 7 0 R] >>", {6}},
        {"<< /OFF [5 0 R] /ON [5 0 R] >>", {5}},
        {"<< /AS [<< /Event /View /Category [/View] /OCGs [7 0 R 5 0 R] >>] >>", {7}},
        {"<< /OFF [6 0 R] /AS [<< /Event /View /Category [/View] /OCGs [7 0 R] >>] >>", {6, 7}},
        {"<< /AS [<< /Event /Print /Category [/View] /OCGs [7 0 R] >>] >>", {}},
        {"<< /AS [<< /Event /View /Category [/Print] /OCGs [7 0 R] >>] >>", {}},
        {"<< >>", {}},
    };
    for (const auto& [d, hidden] : cases) {
        const auto doc = test_util::open_built(layers(d));
        std::vector<std::uint32_t> got;
        for (const ObjRef r : hidden_layers(doc)) got.push_back(r.num);
        EXPECT_EQ(got, hidden) << d;
    }
}

TEST(HiddenLayers, ConfigurationsLoseRemovedGroups) {
    struct Case {
        std::string config;
        std::string key;
        std::string expected;  // the key's value written out
    };
    const std::vector<Case> cases = {
        {"<< /Order [(Photos) 5 0 R 6 0 R] >>", "Order", "[(Photos)]"},
        {"<< /Order [[(Photos) 5 0 R 6 0 R] 7 0 R] >>", "Order", "[7 0 R]"},
        {"<< /RBGroups [[5 0 R 7 0 R] [6 0 R]] >>", "RBGroups", "[[7 0 R]]"},
        {"<< /RBGroups [[7 0 R (x)] [(y) 6 0 R]] >>", "RBGroups", "[[7 0 R (x)]]"},
        {"<< /ON [5 0 R] >>", "ON", "[]"},
        {"<< /ON [6 0 R 7 0 R] >>", "ON", "[7 0 R]"},
    };
    for (const Case& c : cases) {
        auto doc = test_util::open_built(layers("<< >>"));
        Removal removal{RefSet{{5, 0}, {6, 0}}, nullptr};
        SeenMap seen;
        auto parsed = test_util::open_built(with_catalog("/X " + c.config + " /Y " + c.expected));
        Dict holder;
        const Dict& cat = catalog_of(parsed, holder);
        auto cleaned = config_without(doc, *cat.get("X")->as_dict(), removal, seen);
        ASSERT_TRUE(cleaned) << c.config;
        EXPECT_EQ(*cleaned->get(c.key), *cat.get("Y")) << c.config;
    }
    // A group in the keep set stays.
    auto doc = test_util::open_built(layers("<< >>"));
    const RefSet keep = {{5, 0}};
    Removal removal{RefSet{{5, 0}, {6, 0}}, &keep};
    SeenMap seen;
    Dict config;
    config.set("ON", Object(dovel_cos::object::Array{Object(ObjRef{5, 0}), Object(ObjRef{6, 0})}));
    auto cleaned = config_without(doc, config, removal, seen);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned->get("ON"), Object(dovel_cos::object::Array{Object(ObjRef{5, 0})}));
}

TEST(HiddenLayers, ReferencesAreRewrittenOnceAndLoopsEnd) {
    auto b = layers("<< /OFF [5 0 R] /Locked 20 0 R /Order 21 0 R /AS [22 0 R] >>",
                    "/Configs [23 0 R 23 0 R 24 0 R]");
    b.object(20, "[5 0 R 6 0 R]");
    b.object(21, "[5 0 R 21 0 R 6 0 R]");  // refers to itself
    b.object(22, "<< /Event /View /Category [/View] /OCGs [5 0 R] >>");
    b.object(23, "<< /Name (alt) /OFF [5 0 R 6 0 R] >>");
    b.object(24, "7");
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::HiddenLayers};
    EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenLayers), 1u);
    auto removed = remove_hidden(doc, k);
    ASSERT_TRUE(removed) << removed.error().message();
    const auto r = [](std::uint32_t n) { return Object(ObjRef{n, 0}); };
    using dovel_cos::object::Array;
    EXPECT_EQ(at(doc, 20), Object(Array{r(6)}));
    EXPECT_EQ(at(doc, 21), Object(Array{r(21), r(6)}));
    EXPECT_EQ(*dict_at(doc, 23).get("OFF"), Object(Array{r(6)}));
    Dict holder;
    const Dict* props = catalog_of(doc, holder).get("OCProperties")->as_dict();
    ASSERT_TRUE(props);
    EXPECT_EQ(*props->get("OCGs"), Object(Array{r(6), r(7)}));
    EXPECT_EQ(*props->get("Configs"), Object(Array{r(23), r(23)}));
    const Dict* d = props->get("D")->as_dict();
    EXPECT_EQ(*d->get("Locked"), r(20));
    EXPECT_EQ(*d->get("AS"), Object(Array{}));  // its usage listed only the removed group
}

TEST(HiddenLayers, ArraysTooDeepRefuse) {
    std::string order = "5 0 R";
    for (int i = 0; i < 70; ++i) order = "[" + order + "]";
    auto doc = test_util::open_built(layers("<< /OFF [5 0 R] /Order " + order + " >>"));
    const Hidden k[] = {Hidden::HiddenLayers};
    auto removed = remove_hidden(doc, k);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), RedactError::Kind::NestingTooDeep);
}

TEST(HiddenLayers, ContentOfHiddenGroupsIsRemoved) {
    auto b = layers("<< /OFF [5 0 R] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Properties << /P5 5 0 R >> >> >>");
    b.stream(4, "", "/OC /P5 BDC 0 0 m 10 10 l S EMC 0 0 m 5 5 l S");
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::HiddenLayers};
    EXPECT_GE(count(scan_only(doc, k), Hidden::HiddenLayers), 2u);
    auto removed = remove_hidden(doc, k);
    ASSERT_TRUE(removed) << removed.error().message();
    auto content = page_streams(doc, dovel_model::pages(doc).at(0).dict, 0);
    ASSERT_TRUE(content);
    std::string all;
    for (const auto& piece : content->bytes) all.append(piece.begin(), piece.end());
    EXPECT_EQ(all.find("10 10 l"), std::string::npos) << all;
    EXPECT_NE(all.find("5 5 l"), std::string::npos) << all;
}

TEST(HiddenText, FormsDrawingEachOtherAreWalkedOnce) {
    const Hidden k[] = {Hidden::HiddenText, Hidden::HiddenLayers};
    // 2^11 drawings of the text fit the page's allowance: each glyph counts
    // and goes, and what is left holds nothing hidden.
    {
        auto doc = test_util::open_built(doubling_forms(12));
        const auto counts = scan_only(doc, k);
        EXPECT_EQ(count(counts, Hidden::HiddenText), 2048u);
        EXPECT_EQ(count(counts, Hidden::HiddenLayers), 0u);
        EXPECT_TRUE(doc.modified_objects().empty());
        auto removed = remove_hidden(doc, k);
        ASSERT_TRUE(removed) << removed.error().message();
        EXPECT_EQ(*removed, (Counts{{Hidden::HiddenText, 2048}}));
        EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), 0u);
    }
    // 2^49 drawings: the allowance of forms per page runs out after a few
    // walks; the scan counts what it could not walk and the removal refuses.
    auto doc = test_util::open_built(doubling_forms(50));
    const auto counts = scan_only(doc, k);
    EXPECT_GT(count(counts, Hidden::HiddenText), 0u);
    EXPECT_GT(count(counts, Hidden::HiddenLayers), 0u);
    EXPECT_TRUE(doc.modified_objects().empty());
    Document copy = doc;
    auto removed = sanitize(copy);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message().find("form XObjects"), std::string::npos) << removed.error().message();
}

// ---- text that only clips ----

// A page whose content `content` may use /TT (a simple TrueType font whose
// program maps codes A and B to a rectangle), /CID (a composite font with
// that program, Identity-H) and /H (Helvetica, no program).
PdfBuilder clipping_page(const std::string& content, std::uint16_t contours = 1, bool unreadable_glyphs = false) {
    auto b = test_util::one_page("/Contents 4 0 R /Resources << /Font << /TT 5 0 R /CID 6 0 R /H 9 0 R >> >>");
    b.stream(4, "", content);
    auto sfnt = dovel_testing::SfntBuilder();
    sfnt.glyphs({{500, false}, {500, true, contours}}).cmap(3, 0, {{0xF041, 1}, {0xF042, 1}});
    if (unreadable_glyphs) sfnt.table("glyf", std::vector<std::uint8_t>(64, 0xFF));
    const auto program = sfnt.build();
    const std::string bytes(program.begin(), program.end());
    b.object(5, "<< /Type /Font /Subtype /TrueType /BaseFont /Box /FirstChar 65 /LastChar 66 /Widths [500 500] "
                "/FontDescriptor 7 0 R >>");
    b.object(6, "<< /Type /Font /Subtype /Type0 /BaseFont /Box /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
                "/Subtype /CIDFontType2 /BaseFont /Box /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                "/Supplement 0 >> /DW 500 /CIDToGIDMap /Identity /FontDescriptor 7 0 R >>] /ToUnicode 10 0 R >>");
    b.object(7, "<< /Type /FontDescriptor /FontName /Box /Flags 4 /FontBBox [0 0 400 700] /ItalicAngle 0 "
                "/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile2 8 0 R >>");
    b.stream(8, fmt::format("/Length1 {}", bytes.size()), bytes);
    b.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(10, "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
                     "endcodespacerange 1 beginbfchar <0001> <0041> endbfchar endcmap CMapName currentdict /CMap "
                     "defineresource pop end end");
    return b;
}

std::string page_content(const Document& doc) {
    const auto page = dovel_model::pages(doc).at(0);
    std::string all;
    const Object contents = *doc.resolve(*page.dict.get("Contents"));
    std::vector<Object> entries;
    if (const auto* a = contents.as_array()) entries.assign(a->begin(), a->end());
    else entries.push_back(*page.dict.get("Contents"));
    for (const Object& e : entries) {
        const Object s = *doc.resolve(e);
        auto data = s.as_stream()->decoded();
        if (data) all.append(data->begin(), data->end());
    }
    return all;
}

std::string saved_file(const Document& doc, const std::filesystem::path& path) {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes);
    if (bytes) dovel_testing::write_file(path, bytes->data(), bytes->size());
    return path.string();
}

TEST(HiddenText, ClippingTextKeepsItsClip) {
    const Hidden k[] = {Hidden::HiddenText};
    const std::string after = " 0 0 1 rg 0 0 200 200 re f";
    struct Case {
        const char* what;
        std::string content;
        std::uint64_t hidden;  // glyphs the scan counts and the removal takes
        bool clip_path;        // the clip follows the text object as a path
        std::string clip = "ET\n11 10 m";
        bool unreadable_glyphs = false;
    };
    const std::vector<Case> cases = {
        {"simple TrueType", "BT /TT 100 Tf 7 Tr 10 10 Td (AB) Tj ET" + after, 2, true},
        {"composite TrueType", "BT /CID 100 Tf 7 Tr 10 10 Td <00010001> Tj ET" + after, 2, true},
        {"only glyphs of mode 7 go", "BT /TT 100 Tf 7 Tr 10 10 Td (A) Tj 3 Tr (B) Tj ET" + after, 2, true},
        {"glyphs without outlines clip all", "BT /TT 100 Tf 7 Tr 10 10 Td ( ) Tj ET" + after, 1, true,
         "ET\n0 0 0 0 re\nW\nn"},
        {"glyphs that can't be read clip nothing", "BT /TT 100 Tf 7 Tr 10 10 Td (AB) Tj ET" + after, 2, false,
         "ET\n11 10 m", true},
        {"a font without a program", "BT /H 100 Tf 7 Tr 10 10 Td (AB) Tj ET" + after, 0, false},
        {"clipping with visible glyphs", "BT /TT 100 Tf 7 Tr 10 10 Td (A) Tj 5 Tr (B) Tj ET" + after, 0, false},
        {"a state change inside", "BT /TT 100 Tf 7 Tr 10 10 Td (A) Tj 2 0 0 2 0 0 cm (B) Tj ET" + after, 0, false},
        {"a text object that never ends", "BT /TT 100 Tf 7 Tr 10 10 Td (AB) Tj", 2, false},
        {"nothing painted under the clip", "BT /H 100 Tf 7 Tr 10 10 Td (AB) Tj ET 0 0 m 9 9 l n", 2, false},
        {"the clip restored first", "q BT /H 100 Tf 7 Tr 10 10 Td (AB) Tj ET Q" + after, 2, false},
        {"invisible text", "BT /TT 100 Tf 3 Tr 10 10 Td (AB) Tj ET" + after, 2, false},
    };
    const bool peers = dovel_testing::have_tool("pdftoppm") && dovel_testing::have_tool("pdftotext");
    for (const auto& c : cases) {
        const auto original = test_util::open_built(clipping_page(c.content, 1, c.unreadable_glyphs));
        Document doc = original;
        EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), c.hidden) << c.what;
        auto removed = remove_hidden(doc, k);
        if (c.hidden == 0) {
            ASSERT_FALSE(removed) << c.what;
            EXPECT_EQ(removed.error().kind(), RedactError::Kind::NoMarks) << c.what;
            continue;
        }
        ASSERT_TRUE(removed) << c.what << removed.error().message();
        EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), 0u) << c.what;
        const std::string content = page_content(doc);
        EXPECT_EQ(content.find(c.clip) != std::string::npos, c.clip_path) << c.what << "\n" << content;
        EXPECT_EQ(content.find("W\nn\n") != std::string::npos, c.clip_path) << c.what << "\n" << content;
        if ((!c.clip_path && !c.unreadable_glyphs) || !peers) continue;
        // The page looks the same, and its text is gone.
        dovel_testing::TempDir dir;
        const auto was = saved_file(original, dir / "was.pdf"), now = saved_file(doc, dir / "now.pdf");
        const auto draw = [](const std::string& file) {
            return dovel_testing::run_tool({"pdftoppm", "-r", "36", "-gray", file}, "", 60).out;
        };
        const std::string was_pixels = draw(was), now_pixels = draw(now);
        ASSERT_EQ(was_pixels.size(), now_pixels.size()) << c.what;
        std::size_t differing = 0, dark = 0;
        for (std::size_t i = 0; i < was_pixels.size(); ++i) {
            if (std::abs(int(static_cast<unsigned char>(was_pixels[i])) - int(static_cast<unsigned char>(now_pixels[i]))) > 48) ++differing;
            if (static_cast<unsigned char>(was_pixels[i]) < 128) ++dark;
        }
        // The clipped rectangle shows through the glyphs (or nowhere).
        EXPECT_EQ(dark > 100, c.clip != "ET\n0 0 0 0 re\nW\nn") << c.what;
        if (c.unreadable_glyphs) {
            EXPECT_GE(dark, was_pixels.size() - 15) << c.what;  // the whole page (all but the header), unclipped
        }
        EXPECT_LE(differing, 4u) << c.what;
        const auto text = [](const std::string& file) {
            return dovel_testing::run_tool({"pdftotext", file, "-"}, "", 60).out;
        };
        if (dovel_testing::have_tool("qpdf")) {
            EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", now}, "", 60).exit_code, 0) << c.what;
        }
        if (c.hidden > 1) {
            EXPECT_NE(text(was).find('A'), std::string::npos) << c.what;
        }
        EXPECT_EQ(text(now).find_first_of("AB"), std::string::npos) << c.what;
    }
}

TEST(HiddenText, AFormRewrittenTwiceKeepsItsTreeReferencesOnTheFirstCopy) {
    // One form drawn from two states is rewritten twice; the structure
    // tree's reference into it follows the first copy and its element
    // loses its description, as when each copy was cleaned on its own.
    auto b = text_page("q /Fm Do Q q 2 0 0 2 0 0 cm /Fm Do Q");
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 10 0 R >> >> >>");
    b.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >>",
             "/P <</MCID 0>> BDC BT /F1 10 Tf 3 Tr 10 10 Td (x) Tj ET 0 0 5 5 re f EMC");
    b.object(20, "<< /Type /StructTreeRoot /K [21 0 R 22 0 R] >>");
    b.object(21, "<< /S /P /P 20 0 R /Pg 3 0 R /K << /Type /MCR /MCID 0 /Stm 10 0 R >> /Alt (hidden) >>");
    b.object(22, "<< /S /P /P 20 0 R /Pg 3 0 R /K << /Type /MCR /MCID 0 /Stm 11 0 R >> /Alt (other) >>");
    auto doc = test_util::open_built(b);
    const Hidden k[] = {Hidden::HiddenText};
    auto removed = remove_hidden(doc, k);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, (Counts{{Hidden::HiddenText, 2}}));
    const Dict page_xobjects =
        resolved(doc, resolved(doc, dovel_model::pages(doc).at(0).dict.get("Resources")).get("XObject"));
    ASSERT_EQ(page_xobjects.size(), 2u);
    const std::string content = page_content(doc);
    // The copy the first Do draws.
    const auto slash = content.find('/');
    ASSERT_NE(slash, std::string::npos) << content;
    const auto first_name = content.substr(slash + 1, content.find(" Do") - slash - 1);
    const Object* first = page_xobjects.get(first_name);
    ASSERT_TRUE(first && first->as_ref()) << content;
    const Dict element = dict_at(doc, 21);
    const Object* mcr = element.get("K");
    ASSERT_TRUE(mcr && mcr->as_dict());
    EXPECT_EQ(mcr->as_dict()->reference("Stm"), first->as_ref());
    EXPECT_FALSE(dict_at(doc, 21).contains("Alt"));
    EXPECT_TRUE(dict_at(doc, 22).contains("Alt")) << "a form not drawn here";
}

TEST(HiddenText, ClippingGlyphsPastTheOutlineLimitRefuse) {
    // 3,500 rectangles make one glyph of 21,000 outline pieces.
    auto doc = test_util::open_built(
        clipping_page("BT /TT 100 Tf 7 Tr 10 10 Td (A) Tj ET 0 0 200 200 re f", 3500));
    const Hidden k[] = {Hidden::HiddenText};
    EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), 1u);
    Document copy = doc;
    auto removed = remove_hidden(copy, k);
    ASSERT_FALSE(removed) << page_content(copy).substr(0, 300);
    EXPECT_NE(removed.error().message().find("more than 500000 outline pieces"), std::string::npos)
        << removed.error().message();
}

// A page drawing form 10; forms 10 and 11 each show one glyph in render
// mode 3 and draw the forms their /Resources name.
PdfBuilder cycling_forms(const std::string& names_of_10, const std::string& names_of_11) {
    auto b = text_page("/X0 Do");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> /XObject << /X0 10 0 R >> >> >>");
    const auto form = [&](std::uint32_t n, const std::string& names, const std::string& content) {
        b.stream(n, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> "
                    "/XObject << " + names + " >> >>",
                 "BT /F1 10 Tf 3 Tr 10 10 Td (x) Tj ET " + content);
    };
    form(10, names_of_10, names_of_10.empty() ? "" : "/Next Do");
    form(11, names_of_11, names_of_11.empty() ? "" : "/Next Do");
    return b;
}

// The one XObject a page or form names in its resources, if it names one.
std::optional<ObjRef> drawn_form(const Document& doc, const Dict& holder) {
    const Dict resources = resolved(doc, holder.get("Resources"));
    const Dict xobjects = resolved(doc, resources.get("XObject"));
    if (xobjects.size() != 1) return std::nullopt;
    return xobjects.begin()->second.as_ref();
}

TEST(HiddenText, FormCyclesAreWalkedOncePerForm) {
    const Hidden k[] = {Hidden::HiddenText};
    struct Case {
        const char* what;
        PdfBuilder built;
        std::uint64_t glyphs;
        std::size_t forms;  // in the cycle the page draws
    };
    const std::vector<Case> cases = {
        {"a form drawing itself", cycling_forms("/Next 10 0 R", ""), 1, 1},
        {"two forms drawing each other", cycling_forms("/Next 11 0 R", "/Next 10 0 R"), 2, 2},
    };
    for (const auto& c : cases) {
        auto doc = test_util::open_built(c.built);
        // Each form's glyph counts once, however deep viewers would go.
        EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), c.glyphs) << c.what;
        EXPECT_TRUE(doc.modified_objects().empty()) << c.what;
        auto removed = remove_hidden(doc, k);
        ASSERT_TRUE(removed) << c.what << removed.error().message();
        EXPECT_EQ(*removed, (Counts{{Hidden::HiddenText, c.glyphs}})) << c.what;
        EXPECT_EQ(count(scan_only(doc, k), Hidden::HiddenText), 0u) << c.what;
        // One rewritten copy per form, the copies drawing each other as the
        // originals did.
        const auto first = drawn_form(doc, dovel_model::pages(doc).at(0).dict);
        ASSERT_TRUE(first) << c.what;
        std::vector<ObjRef> cycle{*first};
        for (std::size_t step = 0; step < c.forms; ++step) {
            const auto next = drawn_form(doc, dict_at(doc, cycle.back().num));
            ASSERT_TRUE(next) << c.what;
            cycle.push_back(*next);
        }
        EXPECT_EQ(cycle.front(), cycle.back()) << c.what;
        for (std::size_t i = 0; i < c.forms; ++i) {
            EXPECT_GT(cycle[i].num, 11u) << c.what;  // a copy, not an original
            for (std::size_t j = 0; j < i; ++j) EXPECT_NE(cycle[i], cycle[j]) << c.what;
        }
    }
}

}  // namespace sanitize_tests
}  // namespace dovel_redact::sanitize
