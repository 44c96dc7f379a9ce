/*
 * Tests the opening view on small documents built in memory. Doc assembles a catalog, a page tree
 * and pages with fixed object numbers, so an expected destination can be written out as an array
 * of references. The read tests compare initial_view's result with the stored entries, and the
 * write tests call set_initial_view and then inspect the catalog or read it back. Failure messages
 * are compared as text, and the pages they name count from 1 while InitialView::page counts from
 * 0.
 */
#include "organize/view.h"

#include <gtest/gtest.h>

namespace view_test {
namespace {

using namespace dovel_organize;
using namespace dovel_organize::view;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Generation 0 matches how the fixture stores its objects.
Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
Object name(const char* n) { return Object::name(n); }
Object arr(std::vector<Object> v) { return Object(Array(v.begin(), v.end())); }

// The order of the list is the order of the set calls, and a repeated key is set again with the
// later value.
Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

// Catalog 1 with the given entries, root 2, `pages` pages numbered 10, 11...
struct Doc {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    // The given entries are set after /Type and /Pages. With the default of four pages, index 0 is
    // object 10 and index 3 is object 13.
    explicit Doc(std::vector<std::pair<std::string, Object>> catalog_entries, std::uint32_t pages = 4) {
        doc.trailer.set("Root", ref(1));
        Dict cat = dict({{"Type", name("Catalog")}, {"Pages", ref(2)}});
        for (auto& [k, v] : catalog_entries) cat.set(k, std::move(v));
        doc.set(1, 0, Object(std::move(cat)));
        Array kids;
        for (std::uint32_t i = 0; i < pages; ++i) {
            doc.set(10 + i, 0, Object(dict({{"Type", name("Page")}, {"Parent", ref(2)}})));
            kids.push_back(ref(10 + i));
        }
        doc.set(2, 0,
                Object(dict({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))},
                             {"Count", Object(static_cast<std::int64_t>(pages))}})));
    }
    // Fetches the catalog anew, because a write may have replaced the object. `keep` holds it
    // alive, so the returned reference, and any pointer from key(), is good only until the next
    // call; copy a value that must last longer.
    const Dict& cat() {
        keep = doc.get(1, 0);
        return *keep->as_dict();
    }
    const Object* key(const char* k) { return cat().get(k); }
    std::shared_ptr<const Object> keep;
};

// The document ends with this call, which is fine since InitialView holds values and no pointers
// into it.
InitialView read(std::vector<std::pair<std::string, Object>> entries) {
    Doc d(std::move(entries));
    return initial_view(d.doc);
}

TEST(InitialViewRead, CatalogEntries) {
    EXPECT_EQ(read({}), InitialView{});
    {
        // FullScreen sets the flag and leaves `navigation` at PageOnly; the pane to show
        // afterwards comes from the preferences.
        auto v = read({{"PageMode", name("FullScreen")},
                       {"ViewerPreferences",
                        Object(dict({{"NonFullScreenPageMode", name("UseOutlines")}}))}});
        EXPECT_TRUE(v.full_screen);
        EXPECT_EQ(v.navigation, Navigation::PageOnly);
        EXPECT_EQ(v.non_full_screen_navigation, Navigation::Bookmarks);
    }
    {
        // The same preference is ignored when the mode isn't full screen.
        auto v = read({{"PageMode", name("UseThumbs")},
                       {"ViewerPreferences",
                        Object(dict({{"NonFullScreenPageMode", name("UseOutlines")}}))}});
        EXPECT_EQ(v.navigation, Navigation::Pages);
        EXPECT_EQ(v.non_full_screen_navigation, Navigation::PageOnly);
    }
    {
        // UseAttachments is a pane for /PageMode but not for /NonFullScreenPageMode, so the
        // default stays.
        auto v = read({{"PageMode", name("FullScreen")},
                       {"ViewerPreferences",
                        Object(dict({{"NonFullScreenPageMode", name("UseAttachments")}}))}});
        EXPECT_EQ(v.non_full_screen_navigation, Navigation::PageOnly);
    }
    struct Mode {
        const char* stored;
        Navigation nav;
        Layout layout;
    };
    // Each name is stored under both /PageMode and /PageLayout. The key it doesn't belong to must
    // ignore it, so one row checks a match and a mismatch together; UseNone matches neither table.
    const Mode modes[] = {
        {"UseOutlines", Navigation::Bookmarks, Layout::Default},
        {"UseAttachments", Navigation::Attachments, Layout::Default},
        {"UseOC", Navigation::Layers, Layout::Default},
        {"UseNone", Navigation::PageOnly, Layout::Default},
        {"SinglePage", Navigation::PageOnly, Layout::SinglePage},
        {"OneColumn", Navigation::PageOnly, Layout::SinglePageContinuous},
        {"TwoPageLeft", Navigation::PageOnly, Layout::TwoUp},
        {"TwoColumnLeft", Navigation::PageOnly, Layout::TwoUpContinuous},
        {"TwoPageRight", Navigation::PageOnly, Layout::TwoUpCoverPage},
        {"TwoColumnRight", Navigation::PageOnly, Layout::TwoUpContinuousCoverPage},
    };
    for (const auto& m : modes) {
        auto v = read({{"PageMode", name(m.stored)}, {"PageLayout", name(m.stored)}});
        EXPECT_EQ(v.navigation, m.nav) << m.stored;
        EXPECT_EQ(v.layout, m.layout) << m.stored;
    }
    {
        // The preferences, the language and one flag are reached through references, which shows
        // that each is resolved. /HideMenubar holds the integer 1, which must not pass for true.
        Doc d({{"ViewerPreferences", ref(30)}, {"Lang", ref(31)}});
        d.doc.set(30, 0,
                  Object(dict({{"FitWindow", Object(true)}, {"CenterWindow", Object(false)},
                               {"HideToolbar", ref(32)}, {"HideMenubar", Object(1)},
                               {"Direction", name("R2L")}})));
        d.doc.set(31, 0, Object(PdfString::text("de-CH")));
        d.doc.set(32, 0, Object(true));
        auto v = initial_view(d.doc);
        EXPECT_TRUE(v.fit_window);
        EXPECT_FALSE(v.center_window);
        EXPECT_TRUE(v.hide_toolbar);
        EXPECT_FALSE(v.hide_menubar);
        EXPECT_TRUE(v.right_to_left);
        EXPECT_EQ(v.language, "de-CH");
    }
    // An empty string reads as no language, not as a language with empty text.
    EXPECT_EQ(read({{"Lang", Object(PdfString::text(""))}}).language, std::nullopt);
}

TEST(InitialViewRead, OpeningDestination) {
    struct Case {
        const char* what;
        Object action;
        std::uint64_t page;
        Magnification mag;
    };
    // Pages are 0-based, so ref(11) is page 1 in the results. The short XYZ has four elements and
    // so no zoom to read. A page number past the end is kept, while a reference to an unknown
    // object gives page 0; in both cases the fit is still read.
    const Case cases[] = {
        {"XYZ zoom 0", arr({ref(11), name("XYZ"), Object(), Object(), Object(0)}), 1, {}},
        {"XYZ zoom null", arr({ref(11), name("XYZ"), Object(), Object(), Object()}), 1, {}},
        {"XYZ short", arr({ref(11), name("XYZ"), Object(0), Object(792)}), 1, {}},
        {"XYZ 1", arr({ref(12), name("XYZ"), Object(), Object(), Object(1)}), 2,
         Magnification::ActualSize},
        {"XYZ near 1", arr({ref(12), name("XYZ"), Object(), Object(), Object(1.0000001)}), 2,
         Magnification::ActualSize},
        {"XYZ 1.5", arr({ref(12), name("XYZ"), Object(), Object(), Object(1.5)}), 2,
         {Magnification::Percent, 150}},
        {"FitR", arr({ref(11), name("FitR"), Object(0), Object(0), Object(100), Object(100)}), 1,
         {}},
        {"integer page", arr({Object(3), name("Fit")}), 3, Magnification::FitPage},
        {"negative page", arr({Object(-3), name("FitH")}), 0, Magnification::FitWidth},
        {"page past the end kept", arr({Object(999), name("FitV")}), 999,
         Magnification::FitHeight},
        {"FitBH", arr({ref(13), name("FitBH"), Object(5)}), 3, Magnification::FitVisible},
        {"unknown page", arr({ref(99), name("Fit")}), 0, Magnification::FitPage},
        {"GoTo", Object(dict({{"S", name("GoTo")}, {"D", arr({ref(11), name("Fit")})}})), 1,
         Magnification::FitPage},
        {"script", Object(dict({{"S", name("JavaScript")}, {"JS", Object(PdfString::text("x"))}})),
         0, {}},
        {"named", Object(PdfString::text("chap2")), 2, Magnification::FitWidth},
    };
    for (const auto& c : cases) {
        // Every case gets the same name tree, but only "named" uses it: chap2 leads to object 12
        // with FitH, hence page 2 and FitWidth.
        Doc d({{"OpenAction", c.action},
               {"Names", Object(dict({{"Dests", Object(dict({{"Names", arr({
                   Object(PdfString::text("chap2")), arr({ref(12), name("FitH"), Object()})})}}))}}))}});
        auto v = initial_view(d.doc);
        EXPECT_EQ(v.page, c.page) << c.what;
        EXPECT_EQ(v.magnification, c.mag) << c.what << " " << name_of(v.magnification.kind);
    }
}

TEST(InitialViewRead, UnreadableCatalogGivesTheDefault) {
    // No /Root is set, so catalog() already fails at the first step.
    Document none{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_EQ(initial_view(none), InitialView{});
    EXPECT_EQ(catalog(none).error().message(), "the document has no page tree");
    none.trailer.set("Root", ref(1));
    // Here the root exists but is a number, which fails at the dictionary step instead.
    none.set(1, 0, Object(5));
    EXPECT_EQ(initial_view(none), InitialView{});
    EXPECT_FALSE(catalog(none).has_value());
}

TEST(InitialViewWrite, Destinations) {
    struct Case {
        const char* what;
        Magnification mag;
        std::uint64_t page;
        std::optional<Object> want;  // none: no /OpenAction
    };
    // Percentages are divided by 100 and then clamped: 0.5 would be 0.005 and becomes 0.01, 10000
    // would be 100 and becomes 64. Default needs an array only when the page isn't the first.
    const Case cases[] = {
        {"percent 100", {Magnification::Percent, 100}, 0,
         arr({ref(10), name("XYZ"), Object(), Object(), Object(1.0)})},
        {"percent 0.5 clamped", {Magnification::Percent, 0.5}, 1,
         arr({ref(11), name("XYZ"), Object(), Object(), Object(0.01)})},
        {"percent 10000 clamped", {Magnification::Percent, 10000}, 1,
         arr({ref(11), name("XYZ"), Object(), Object(), Object(64.0)})},
        {"default on page 0", {}, 0, std::nullopt},
        {"default on page 2", {}, 2, arr({ref(12), name("XYZ"), Object(), Object(), Object()})},
        {"fit page", Magnification::FitPage, 3, arr({ref(13), name("Fit")})},
        {"fit width", Magnification::FitWidth, 0, arr({ref(10), name("FitH"), Object()})},
        {"fit height", Magnification::FitHeight, 0, arr({ref(10), name("FitV"), Object()})},
        {"fit visible", Magnification::FitVisible, 0, arr({ref(10), name("FitB")})},
    };
    for (const auto& c : cases) {
        // Starts from FitB on page 1, which no case asks for, so each one counts as a changed
        // destination. Being a GoTo, the action may also be removed, as "default on page 0"
        // expects.
        Doc d({{"OpenAction", Object(dict({{"S", name("GoTo")}, {"D", arr({ref(11), name("FitB")})}}))}});
        InitialView v;
        v.magnification = c.mag;
        v.page = c.page;
        ASSERT_TRUE(set_initial_view(d.doc, v)) << c.what;
        const Object* oa = d.key("OpenAction");
        if (!c.want) {
            EXPECT_EQ(oa, nullptr) << c.what;
        } else {
            ASSERT_NE(oa, nullptr) << c.what;
            // The result is the bare array; the GoTo dictionary around the old destination isn't
            // kept.
            EXPECT_EQ(*oa, *c.want) << c.what;
        }
    }
    // Percent 100 reads back as the actual size.
    Doc d({});
    InitialView v;
    v.magnification = {Magnification::Percent, 100};
    ASSERT_TRUE(set_initial_view(d.doc, v));
    EXPECT_EQ(initial_view(d.doc).magnification, Magnification::ActualSize);
}

TEST(InitialViewWrite, ScriptOpenActionKeptUnlessADestinationIsBuilt) {
    const Object script =
        Object(dict({{"S", name("JavaScript")}, {"JS", Object(PdfString::text("app.alert(1)"))}}));
    Doc d({{"OpenAction", script}});
    // The script reads as Default on page 0, so changing only a flag leaves the destination
    // unchanged.
    InitialView v = initial_view(d.doc);
    v.fit_window = true;
    ASSERT_TRUE(set_initial_view(d.doc, v));
    EXPECT_EQ(*d.key("OpenAction"), script);
    // A Default view on page 0 builds no destination: the script stays.
    v.magnification = Magnification::ActualSize;
    // The last assignments count: the view again equals the one read, and the write doesn't touch
    // /OpenAction.
    v.magnification = Magnification::Default;
    v.page = 0;
    v.hide_toolbar = true;
    ASSERT_TRUE(set_initial_view(d.doc, v));
    EXPECT_EQ(*d.key("OpenAction"), script);
    Doc s({{"OpenAction", script}});
    InitialView fit;
    // FitPage differs from the Default that the script reads as, so a destination is built and
    // takes the script's place.
    fit.magnification = Magnification::FitPage;
    ASSERT_TRUE(set_initial_view(s.doc, fit));
    EXPECT_EQ(*s.key("OpenAction"), arr({ref(10), name("Fit")}));
}

TEST(InitialViewWrite, PagePastTheEnd) {
    Doc d({{"PageMode", name("UseOutlines")}});
    // A copy of the catalog object, to show below that the refused write changed nothing.
    auto before = *d.doc.get(1, 0);
    InitialView v;
    v.page = 5;
    v.magnification = Magnification::FitPage;
    auto r = set_initial_view(d.doc, v);
    ASSERT_FALSE(r);
    // Index 5 is reported as page 6.
    EXPECT_EQ(r.error().message(), "page 6 does not exist");
    EXPECT_EQ(*d.doc.get(1, 0), before);
}

// A document whose opening destination names a page past the end still
// takes view changes that leave the destination alone; changing the
// destination to another missing page is still refused.
TEST(InitialViewWrite, UnchangedDestinationSkipsThePageCheck) {
    // The document has four pages, so index 999 could never pass the page check.
    const Object dest = arr({Object(999), name("Fit")});
    Doc d({{"OpenAction", dest}});
    InitialView v = initial_view(d.doc);
    ASSERT_EQ(v.page, 999u);
    v.fit_window = true;
    ASSERT_TRUE(set_initial_view(d.doc, v)) << "an unchanged destination needs no page check";
    EXPECT_EQ(*d.key("OpenAction"), dest);
    EXPECT_TRUE(initial_view(d.doc).fit_window);

    v.magnification = Magnification::FitWidth;  // changed: the page is checked
    auto r = set_initial_view(d.doc, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "page 1000 does not exist");
    // Page and magnification both differ from what is stored, and the index is still out of range,
    // so the write is refused again.
    v.page = 1000;
    v.magnification = Magnification::FitPage;
    EXPECT_EQ(set_initial_view(d.doc, v).error().message(), "page 1001 does not exist");
    // Index 1 exists, so the same document now accepts a new destination in place of the bad one.
    v.page = 1;
    ASSERT_TRUE(set_initial_view(d.doc, v));
    EXPECT_EQ(*d.key("OpenAction"), arr({ref(11), name("Fit")}));
}

TEST(InitialViewWrite, CatalogEntries) {
    // Each entry here is one that InitialView can't hold exactly: UseNone and Bogus have no row in
    // the tables, FitR reads as Default, and /PrintScaling isn't read at all.
    Doc d({{"PageMode", name("UseNone")},
           {"PageLayout", name("Bogus")},
           {"OpenAction", arr({ref(12), name("FitR"), Object(0), Object(0), Object(9), Object(9)})},
           {"ViewerPreferences",
            Object(dict({{"FitWindow", Object(false)}, {"PrintScaling", name("None")},
                         {"NonFullScreenPageMode", name("UseThumbs")}}))}});
    // Copied, because the write below replaces the catalog this pointer leads into.
    const Object oa = *d.key("OpenAction");
    // Writing back what was read keeps /OpenAction but normalises the rest.
    ASSERT_TRUE(set_initial_view(d.doc, initial_view(d.doc)));
    EXPECT_EQ(*d.key("OpenAction"), oa);
    // PageOnly and Default are expressed by leaving the entry out, so both names disappear.
    EXPECT_EQ(d.key("PageMode"), nullptr);
    EXPECT_EQ(d.key("PageLayout"), nullptr);
    // /FitWindow false goes because a flag that is off is removed; the two entries the writer
    // doesn't handle stay.
    EXPECT_EQ(*d.key("ViewerPreferences"),
              Object(dict({{"PrintScaling", name("None")}, {"NonFullScreenPageMode", name("UseThumbs")}})));

    InitialView v = initial_view(d.doc);
    v.full_screen = true;
    v.navigation = Navigation::Bookmarks;
    v.layout = Layout::TwoUpCoverPage;
    v.fit_window = v.center_window = v.display_title = true;
    v.hide_menubar = v.hide_toolbar = v.hide_window_ui = v.right_to_left = true;
    // The white space on both sides is trimmed before the language is stored.
    v.language = "  en-US\n";
    ASSERT_TRUE(set_initial_view(d.doc, v));
    EXPECT_EQ(*d.key("PageMode"), name("FullScreen"));
    EXPECT_EQ(*d.key("PageLayout"), name("TwoPageRight"));
    EXPECT_EQ(*d.key("Lang"), Object(PdfString::text("en-US")));
    EXPECT_FALSE(d.key("Lang")->as_string()->hex);
    std::vector<std::string> keys;
    for (const auto& e : *d.key("ViewerPreferences")->as_dict()) keys.emplace_back(e.first);
    // Entries that were there keep their place and new ones follow in the order of kFlags, with
    // Direction last. Reordering that table would break this check.
    EXPECT_EQ(keys, (std::vector<std::string>{"PrintScaling", "NonFullScreenPageMode", "FitWindow",
                                              "CenterWindow", "DisplayDocTitle", "HideMenubar",
                                              "HideToolbar", "HideWindowUI", "Direction"}));
    auto back = initial_view(d.doc);
    // The stored UseThumbs was skipped while the mode wasn't full screen; now that it is, it reads
    // as Pages.
    EXPECT_EQ(back.non_full_screen_navigation, Navigation::Pages);
    // The writer doesn't store this field, so `v` still has the default; it is reset here so that
    // the rest can be compared as a whole.
    back.non_full_screen_navigation = Navigation::PageOnly;
    v.navigation = Navigation::PageOnly;  // full screen wins
    // Reading gives the trimmed text, not the one that was passed in.
    v.language = "en-US";
    EXPECT_EQ(back, v);

    // Clearing every flag of preferences that held only flags removes them.
    Doc only({{"ViewerPreferences", ref(30)}});
    // The only flag sits behind a reference. Once it is cleared nothing is left to write, so the
    // catalog entry itself goes.
    only.doc.set(30, 0, Object(dict({{"HideToolbar", Object(true)}})));
    InitialView blank;
    // White space alone trims to nothing and must not create a /Lang.
    blank.language = " \t";
    ASSERT_TRUE(set_initial_view(only.doc, blank));
    EXPECT_EQ(only.key("ViewerPreferences"), nullptr);
    EXPECT_EQ(only.key("Lang"), nullptr);
}

TEST(InitialViewWrite, Failures) {
    Document none{std::make_shared<const std::vector<std::uint8_t>>()};
    EXPECT_EQ(set_initial_view(none, {}).error().message(), "the document has no page tree");
    Doc no_pages({});
    // This catalog loads but has no /Pages, so the error comes from the page walk, not from
    // catalog(), with the same message.
    no_pages.doc.set(1, 0, Object(dict({{"Type", name("Catalog")}})));
    EXPECT_EQ(set_initial_view(no_pages.doc, {}).error().message(), "the document has no page tree");
}

TEST(InitialViewValue, Equality) {
    InitialView a, b;
    // Copying the NaN to `b` gives the same bits, yet the views differ. That is why such a
    // percentage always counts as a changed destination when written.
    a.magnification = {Magnification::Percent, std::nan("")};
    b.magnification = a.magnification;
    EXPECT_NE(a, b);
    b.magnification = {Magnification::Percent, 150};
    a.magnification = {Magnification::Percent, 150};
    EXPECT_EQ(a, b);
    // Empty text and no language are different values, even though writing either one removes
    // /Lang.
    a.language = "";
    EXPECT_NE(a, b);
    EXPECT_EQ(name_of(Magnification::FitVisible), "FitVisible");
    EXPECT_EQ(name_of(Layout::TwoUpContinuousCoverPage), "TwoUpContinuousCoverPage");
    EXPECT_EQ(name_of(Navigation::Layers), "Layers");
}

}  // namespace
}  // namespace view_test
