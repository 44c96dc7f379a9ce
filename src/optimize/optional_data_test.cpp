// Removal of thumbnails, alternate images, the structure tree, the search
// index and print settings.
#include <gtest/gtest.h>

#include "optimize/lib.h"
#include "optimize/test_fixture.h"

namespace dovel_optimize {
namespace {

using namespace fixture;

// The fixture document keeps its catalog in object 1, which the tests overwrite with put(1, ...).
const ObjRef kCatalog{1, 0};

// Page objects are numbered from 3 in page order, so refs(3) names objects 3, 4 and 5.
std::vector<ObjRef> refs(std::uint32_t pages) {
    std::vector<ObjRef> out;
    for (std::uint32_t k = 0; k < pages; ++k) out.push_back({3 + k, 0});
    return out;
}

TEST(Thumbnails, AnyValueGoesAndCounts) {
    // The pages become objects 3 to 6. Object 5 has no thumbnail, and the null and the number on
    // the others count like the reference does, which gives 3.
    Doc d = pages_doc({"/Thumb 9 0 R", "/Thumb null", "", "/Thumb 5"});
    d.put_stream(9, "<< /Width 1 /Height 1 >>", "x");
    auto n = discard_thumbnails(d.doc, refs(4));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);
    for (std::uint32_t p = 3; p < 7; ++p) {
        EXPECT_FALSE(dict_at(d.doc, p).contains("Thumb")) << p;
        // Shows that the rest of the page dictionary survives.
        EXPECT_TRUE(dict_at(d.doc, p).contains("MediaBox")) << p;
    }
    EXPECT_TRUE(at(d.doc, 9).as_stream());  // left for the full save to drop
}

TEST(AlternateImages, OnlyImagesLoseThem) {
    struct Case {
        const char* dict;
        bool removed;
    };
    // The subtype has to be the name Image: a form, a missing subtype and the string (Image) all
    // keep their alternates. The last case has none to lose and counts 0.
    const Case cases[] = {
        {"<< /Subtype /Image /Alternates [11 0 R] /Width 1 /Height 1 >>", true},
        {"<< /Subtype /Form /Alternates [11 0 R] /BBox [0 0 1 1] >>", false},
        {"<< /Alternates [11 0 R] >>", false},
        {"<< /Subtype (Image) /Alternates [11 0 R] >>", false},
        {"<< /Subtype /Image /Width 1 /Height 1 >>", false},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({""});
        d.put_stream(10, c.dict, "x");
        d.put(11, "<< /Image 12 0 R >>");
        auto n = discard_alternate_images(d.doc);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, c.removed ? 1u : 0u) << c.dict;
        const bool has = dict_at(d.doc, 10).contains("Alternates");
        // A key that was not removed is expected only where the case had it at first, which the
        // search in its source text tells.
        EXPECT_EQ(has, !c.removed && std::string_view(c.dict).find("Alternates") != std::string_view::npos)
            << c.dict;
        // The pass stores a copied stream, so this checks that the data went along with the edited
        // dictionary.
        EXPECT_EQ(at(d.doc, 10).as_stream()->data.to_vector(), bytes("x"));
    }
}

TEST(Structure, TreeMarkInfoAndStructParents) {
    struct Case {
        const char* catalog;
        bool removed;
    };
    // MarkInfo goes along with a tree but does not start the removal by itself, as the last case
    // shows.
    const Case cases[] = {
        {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R /MarkInfo << /Marked true >> >>", true},
        {"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R >>", true},
        {"<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>", false},
    };
    for (const Case& c : cases) {
        // Three pages, objects 3 to 5; the third has no StructParents and has to be passed over
        // without an error. Object 30 is an annotation of the first page.
        Doc d = pages_doc({"/StructParents 0 /Annots [30 0 R]", "/StructParents 1", ""});
        d.put(1, c.catalog);
        d.put(20, "<< /Type /StructTreeRoot >>");
        d.put(30, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /StructParent 2 >>");
        auto r = discard_tags(d.doc, kCatalog, refs(3));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.removed) << c.catalog;
        const Dict& cat = dict_at(d.doc, 1);
        EXPECT_FALSE(cat.contains("StructTreeRoot"));
        // Only the last case keeps MarkInfo. The second never had it, so a plain !c.removed would
        // be wrong there.
        EXPECT_EQ(cat.contains("MarkInfo"), !c.removed && std::string_view(c.catalog).find("MarkInfo") != std::string_view::npos);
        EXPECT_EQ(dict_at(d.doc, 3).contains("StructParents"), !c.removed);
        EXPECT_EQ(dict_at(d.doc, 4).contains("StructParents"), !c.removed);
        // The pass cuts the plural key from pages and does not go into annotations, so the
        // singular key stays in every case.
        EXPECT_TRUE(dict_at(d.doc, 30).contains("StructParent"));
    }
}

TEST(SearchIndex, KeysHoldingIndexInAnyCase) {
    struct Case {
        const char* what;
        const char* piece_info;  // the catalog's /PieceInfo value
        std::uint64_t dropped;
        const char* left;        // the keys left, in order, or "absent"
    };
    // INDEXER and reindexed match because the word may stand anywhere in the key. Inde is one
    // letter short and Idx lacks the word, so both stay, and the two matches give 2.
    const Case cases[] = {
        {"one of two", "<< /SearchIndex << /A 1 >> /MyApp << /B 2 >> >>", 1, "MyApp"},
        {"only the index", "<< /SearchIndex << /A 1 >> >>", 1, "absent"},
        {"any case", "<< /INDEXER 1 /reindexed 2 /Keep 3 /Inde 4 /Idx 5 >>", 2, "Keep Inde Idx"},
        {"none matches", "<< /MyApp 1 /Other 2 >>", 0, "MyApp Other"},
        {"not a dictionary", "[/SearchIndex]", 0, "unchanged"},
    };
    for (const Case& c : cases) {
        Doc d = pages_doc({""});
        d.put(1, std::string("<< /Type /Catalog /Pages 2 0 R /PieceInfo ") + c.piece_info + " >>");
        auto n = discard_search_index(d.doc, kCatalog);
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(*n, c.dropped) << c.what;
        // Read after the pass, since the catalog may have been given a new PieceInfo value.
        const Object* pi = dict_at(d.doc, 1).get("PieceInfo");
        if (std::string_view(c.left) == "absent") {
            EXPECT_EQ(pi, nullptr) << c.what;
        } else if (std::string_view(c.left) != "unchanged") {
            ASSERT_NE(pi, nullptr);
            ASSERT_TRUE(pi->as_dict()) << c.what;
            std::string keys;
            // Joins the keys in dictionary order, so the comparison also checks that filtering
            // keeps the order of the entries left.
            for (const auto& [k, v] : *pi->as_dict()) keys += (keys.empty() ? "" : " ") + k.str();
            EXPECT_EQ(keys, c.left) << c.what;
        }
    }
}

// The same filtering as above, but with the dictionary behind a reference, where the result goes
// into an added object and the catalog is pointed at it.
TEST(SearchIndex, ReferencedPieceInfoBecomesANewObject) {
    Doc d = pages_doc({"/PieceInfo << /SearchIndex 1 >>"});
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /PieceInfo 20 0 R >>");
    d.put(20, "<< /SearchIndex << /A 1 >> /MyApp << /B 2 >> >>");
    auto n = discard_search_index(d.doc, kCatalog);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    auto ref = dict_at(d.doc, 1).reference("PieceInfo");
    ASSERT_TRUE(ref);
    // A number other than 20 proves that the catalog no longer uses the old dictionary.
    EXPECT_NE(ref->num, 20u);
    EXPECT_EQ(dict_at(d.doc, ref->num).size(), 1u);
    EXPECT_TRUE(dict_at(d.doc, ref->num).contains("MyApp"));
    EXPECT_EQ(dict_at(d.doc, 20).size(), 2u);  // the old object stays as it was
    EXPECT_TRUE(dict_at(d.doc, 3).contains("PieceInfo"));  // pages are never looked at
}

// Each case runs twice, with the preferences inside the catalog and as object 20, because the pass
// edits the two forms along different paths.
TEST(PrintSettings, SevenKeysDirectOrReferenced) {
    struct Case {
        const char* what;
        const char* prefs;
        std::uint64_t removed;
    };
    const Case cases[] = {
        {"one of two", "<< /PrintScaling /None /HideToolbar true >>", 1},
        {"all seven",
         "<< /PrintScaling /None /Duplex /Simplex /PickTrayByPDFSize true /PrintPageRange [1 2] /NumCopies 2 "
         "/PrintArea /CropBox /PrintClip /CropBox /Direction /L2R >>",
         7},
        {"none", "<< /HideToolbar true >>", 0},
        {"not a dictionary", "5", 0},
    };
    for (bool referenced : {false, true}) {
        for (const Case& c : cases) {
            Doc d = pages_doc({""});
            if (referenced) {
                d.put(1, "<< /Type /Catalog /Pages 2 0 R /ViewerPreferences 20 0 R >>");
                d.put(20, c.prefs);
            } else {
                d.put(1, std::string("<< /Type /Catalog /Pages 2 0 R /ViewerPreferences ") + c.prefs + " >>");
            }
            auto n = discard_print_settings(d.doc, kCatalog);
            // The one case where the two forms differ: the pass asks update_dict to edit object
            // 20, which holds a number, and hands back its error. The same number written directly
            // in the catalog counts 0 and is no error.
            if (referenced && std::string_view(c.prefs) == "5") {
                ASSERT_FALSE(n);
                EXPECT_EQ(n.error().message(), "object 20 0 R is not a dictionary");
                continue;
            }
            ASSERT_TRUE(n) << c.what;
            EXPECT_EQ(*n, c.removed) << c.what << referenced;
            const Dict& prefs = referenced ? dict_at(d.doc, 20)
                                           : *dict_at(d.doc, 1).get("ViewerPreferences")->as_dict();
            if (std::string_view(c.prefs) == "5") continue;
            for (auto key : kPrintKeys) EXPECT_FALSE(prefs.contains(key)) << key;
            // HideToolbar is not a print key, so it has to stay wherever the case had it.
            EXPECT_EQ(prefs.contains("HideToolbar"), std::string_view(c.prefs).find("HideToolbar") != std::string_view::npos);
        }
    }
}

// Goes through optimize_with_progress, to check that each switch reaches its pass and each count
// its field in the result.
TEST(OptionalData, DriverRunsThePassesItsSwitchesName) {
    Doc d = pages_doc({"/Thumb 9 0 R /StructParents 0"});
    // PieceInfo holds nothing but an index key, so the whole entry should go.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R /MarkInfo << /Marked true >> "
             "/PieceInfo << /SearchIndex 1 >> /ViewerPreferences << /Duplex /Simplex >> >>");
    d.put(20, "<< /Type /StructTreeRoot >>");
    d.put_stream(9, "<< /Width 1 /Height 1 >>", "x");
    Settings s;
    s.discard_thumbnails = s.discard_tags = s.discard_search_index = s.discard_print_settings = true;
    auto r = optimize_with_progress(d.doc, s, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->thumbnails, 1u);
    EXPECT_TRUE(r->tags_removed);
    EXPECT_EQ(r->search_indexes, 1u);
    EXPECT_EQ(r->print_settings, 1u);
    const Dict& cat = dict_at(d.doc, 1);
    // ViewerPreferences is not in this list: its print key goes, but the emptied dictionary stays
    // in the catalog.
    for (auto key : {"StructTreeRoot", "MarkInfo", "PieceInfo"}) EXPECT_FALSE(cat.contains(key)) << key;
    // With the switches off nothing goes.
    Doc e = pages_doc({"/Thumb 9 0 R /StructParents 0"});
    e.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 20 0 R >>");
    // Default settings leave these passes off, so the result has to equal an untouched Stats and
    // the document keeps its entries.
    auto q = optimize_with_progress(e.doc, Settings{}, {});
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, Stats{});
    EXPECT_TRUE(dict_at(e.doc, 3).contains("Thumb"));
    EXPECT_TRUE(dict_at(e.doc, 1).contains("StructTreeRoot"));
}

}  // namespace
}  // namespace dovel_optimize
