/*
 * Checks the tag listing, a tag's own marked content and the two tag edits on small documents
 * spelled out as PDF syntax. Apart from one minimal file, the documents come from maps of object
 * number to object body, which doc_of completes with pages sharing one font and content stream. An
 * edit is checked by writing the touched object back as syntax and comparing it with the expected
 * text passed through canon. The refusal cases also require that no object counts as modified,
 * since an edit has to be turned down before its first write.
 */
#include "a11y/tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/test_docs.h"
#include "cos/writer.h"

namespace dovel_a11y::tags {
namespace tags_test {

using test_docs::open_text;
using test_docs::tagged;

const std::string kPage =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
    ">> >>";
// MCID 0 draws "zero" and MCID 4 draws "four". Other numbers have no text, which
// ListsOwnMarkedContent uses with MCID 7.
const std::string kContent =
    "/P << /MCID 0 >> BDC BT /F1 10 Tf (zero) Tj ET EMC /P << /MCID 4 >> BDC BT /F1 10 Tf (four) Tj ET EMC";

// Object 3 is the first page. With two pages, object 20 is the second, so a map may use 20 for
// something else only when it asks for one page.
Document doc_of(const std::map<std::uint32_t, std::string>& objects, int pages = 1) {
    return tagged(objects, pages, kContent, kPage);
}

using test_docs::canon;
using test_docs::written;

// An object written back as PDF syntax.
std::string syntax(const Document& doc, std::uint32_t num) {
    const auto o = doc.get(num, 0);
    return o ? written(*o) : "";
}

// Gives "absent" when the object is missing, is not a dictionary or lacks the key, so a table of
// cases can expect a cleared key in the same column as a written value.
std::string key_syntax(const Document& doc, std::uint32_t num, std::string_view key) {
    const auto o = doc.get(num, 0);
    const auto* d = o ? o->as_dict() : nullptr;
    const Object* v = d ? d->get(key) : nullptr;
    return v ? written(*v) : "absent";
}

TEST(Tags, ListingInDocumentOrder) {
    const auto doc = doc_of({
        {5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R 8 0 R] /RoleMap << /MyPara /P >> >>"},
        {6, "<< /S /MyPara /P 5 0 R /Pg 3 0 R /T <FEFF00630061006600E9> /Lang (en) /K [9 0 R] >>"},
        {7, "<< /S (Str) /P 5 0 R /K [10 0 R] >>"},
        {8, "<< /S /Table /P 5 0 R /Pg 30 0 R /T /Name /Alt () /A [<< /O /Table /Summary (s) >> 3] >>"},
        {9, "<< /S /TH /P 6 0 R /A << /O /Table /Scope /Row >> /ActualText (x) >>"},
        {10, "<< /S /TH /P 7 0 R /A << /O /Table /Scope (Row) >> >>"},
        {30, "<< /Type /Page >>"},
    });
    const auto list = tags(doc);
    // The order is 6, its child 9, then 10, then 8. Object 7 has a string as /S and is left out,
    // yet the walk still goes through it to reach 10.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].object, 6u);
    // The type is the name in /S as written; the /RoleMap entry that maps it to /P is not applied.
    EXPECT_EQ(list[0].type, "MyPara");
    // The title is UTF-16BE after the FEFF mark and comes out as UTF-8: 00E9 becomes the bytes C3
    // A9.
    EXPECT_EQ(list[0].title, "caf\xC3\xA9");
    EXPECT_EQ(list[0].language, "en");
    EXPECT_EQ(list[0].page, 0u);
    EXPECT_EQ(list[0].depth, 0u);
    // A tag directly below the structure root has no parent, because the root itself is not a tag.
    EXPECT_FALSE(list[0].parent);
    EXPECT_EQ(list[1].object, 9u);
    EXPECT_EQ(list[1].parent, (ObjRef{6, 0}));
    EXPECT_EQ(list[1].depth, 1u);
    EXPECT_EQ(list[1].scope, "Row");
    EXPECT_EQ(list[1].actual_text, "x");
    // Object 9 has no /Pg of its own and takes the page of its parent 6.
    EXPECT_EQ(list[1].page, 0u);
    EXPECT_EQ(list[2].object, 10u);
    // A scope counts only as a name: /Row on object 9 is read, the string (Row) on object 10 is
    // not.
    EXPECT_FALSE(list[2].scope);
    EXPECT_EQ(list[3].object, 8u);
    // The reverse holds for text: /T /Name is not a string, so there is no title, while the empty
    // string in /Alt is kept as an empty value and not as a missing one.
    EXPECT_FALSE(list[3].title);
    EXPECT_EQ(list[3].alternate_text, "");
    EXPECT_EQ(list[3].summary, "s");
    // /Pg names object 30, which is a /Page dictionary but not one of the document's pages, so it
    // has no index.
    EXPECT_FALSE(list[3].page);
    EXPECT_TRUE(tags(open_text(dovel_testing::PdfBuilder::minimal().build())).empty());
}

TEST(Tags, AttributeEntries) {
    // A number after an attribute object is its revision and adds no entry, so [<<...>> 3] counts
    // 1. A number with no object before it is an entry of its own, so [3 <<...>>] counts 2.
    const struct {
        const char* a;
        std::size_t entries;
        bool array;
        std::optional<std::string> summary;
    } cases[] = {
        {"[<< /O /Table /Summary (s) >> 3]", 1, true, "s"},
        {"[3 << /O /Table >>]", 2, true, std::nullopt},
        {"[<< /O /Layout >> << /O /Table /Summary (x) >>]", 2, true, "x"},
        {"<< /O /Table /Summary null >>", 1, false, std::nullopt},
        {"[<< /O /Table /Summary null >> << /O /Table /Summary (later) >>]", 2, true, "later"},
        {"[<< /O /Table /Summary 5 >> << /O /Table /Summary (later) >>]", 2, true, std::nullopt},
        {"20 0 R", 1, false, "ref"},
    };
    for (const auto& c : cases) {
        const auto doc = doc_of({{5, "<< /Type /StructTreeRoot /K 6 0 R >>"},
                                 {6, std::string("<< /S /Table /P 5 0 R /A ") + c.a + " >>"},
                                 {20, "<< /O /Table /Summary (ref) >>"}});
        const auto element = doc.get(6, 0)->as_dict();
        const auto [entries, array] = attribute_entries(doc, *element);
        EXPECT_EQ(entries.size(), c.entries) << c.a;
        EXPECT_EQ(array, c.array) << c.a;
        const auto list = tags(doc);
        ASSERT_EQ(list.size(), 1u);
        // The first non-null value decides. A null /Summary is passed over and "later" is found,
        // but /Summary 5 ends the search and, not being a string, gives no summary.
        EXPECT_EQ(list[0].summary, c.summary) << c.a;
    }
}

TEST(TagContent, ListsOwnMarkedContent) {
    const auto doc = doc_of({
        {5, "<< /Type /StructTreeRoot /K [6 0 R] >>"},
        {6, "<< /S /P /P 5 0 R /Pg 3 0 R /K [0 << /Type /MCR /Pg 20 0 R /MCID 4 >> 12 0 R 13 0 R 7 << /Type "
            "/OBJR /Obj 3 0 R >>] >>"},
        {12, "<< /S /Span /P 6 0 R /K 4 >>"},
        {13, "<< /Type /MCR /MCID 4.0 >>"},
    },
                             2);
    const auto items = tag_content(doc, 6, 0);
    ASSERT_TRUE(items);
    // The bare 0 and 7 and the indirect /MCR in object 13 take page 0 from the tag's /Pg, while
    // the direct /MCR names page 1 itself. The real number 4.0 is read as MCID 4. The child tag 12
    // and the /OBJR add nothing, and 7 stays in the list with empty text.
    const std::vector<TagContentItem> want = {
        {0, 0, "zero"}, {1, 4, "four"}, {0, 4, "four"}, {0, 7, ""}};
    EXPECT_EQ(*items, want);
    // Object 13 is in the /K of 6 but is a marked content reference, not an element. The next
    // query fails because the generation has to match too.
    EXPECT_EQ(tag_content(doc, 13, 0).error().message(), "object 13 0 R is not a reachable indirect structure tag");
    EXPECT_EQ(tag_content(doc, 6, 1).error().message(), "object 6 1 R is not a reachable indirect structure tag");
    EXPECT_TRUE(tag_content(doc, 12, 0)->size() == 1);
}

TEST(TagContent, Limits) {
    // Built in memory: the parser itself nests no deeper than 128.
    const auto nested = [](int arrays) {
        Object k(std::int64_t{0});
        for (int i = 0; i < arrays; ++i) k = Object(dovel_cos::object::Array{std::move(k)});
        return k;
    };
    // Every item has the same MCID, so the limit counts repeats as well.
    const auto many = [](int count) { return Object(dovel_cos::object::Array(count, Object(std::int64_t{1}))); };
    const struct {
        Object k;
        // Each pair sits on a limit and one past it: 512 levels for kMaxContentLevel and 65,536
        // items for kMaxContentMcids.
        bool ok;
    } cases[] = {{nested(512), true}, {nested(513), false}, {many(65'536), true}, {many(65'537), false}};
    for (const auto& c : cases) {
        auto doc = doc_of({{5, "<< /Type /StructTreeRoot /K [6 0 R] >>"}, {6, "<< /S /P /P 5 0 R >>"}});
        Dict element = *doc.get(6, 0)->as_dict();
        element.set("K", c.k);
        // The element was changed as a copy, so it has to be stored back before tag_content can
        // see the new /K.
        doc.set(6, 0, Object(std::move(element)));
        const auto r = tag_content(doc, 6, 0);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error().message(), "the tag has too much or too deeply nested marked content");
        }
    }
}

TEST(TagProperty, Ids) {
    EXPECT_EQ(TagProperty::from_id("actual_text"), TagProperty(TagProperty::ActualText));
    EXPECT_EQ(TagProperty::from_id("scope")->id(), "scope");
    // Ids are case-sensitive, and an unknown or empty one gives nullopt.
    EXPECT_FALSE(TagProperty::from_id("Title"));
    EXPECT_FALSE(TagProperty::from_id(""));
}

// Object 12 is an element that no /K lists, so it is unreachable. Object 10 is a Table only
// through the /RoleMap. Object 20 is an attribute object that a case can point to from /A.
const std::map<std::uint32_t, std::string> kEditable = {
    {5, "<< /Type /StructTreeRoot /K [8 0 R 9 0 R 10 0 R 11 0 R] /RoleMap << /Grid /Table >> >>"},
    {8, "<< /S /P /P 5 0 R /T (old) >>"},
    {9, "<< /S /Table /P 5 0 R >>"},
    {10, "<< /S /Grid /P 5 0 R >>"},
    {11, "<< /S /TH /P 5 0 R >>"},
    {12, "<< /S /P >>"},
    {20, "<< /O /Table /Summary (old) >>"},
};

TEST(SetTagProperty, TextPropertiesAndType) {
    // Text that fits plain ASCII is written as a literal string, other text as UTF-16BE with its
    // mark. An empty value removes the key just as nullopt does, and a type is written as a name.
    const struct {
        TagProperty property;
        std::optional<std::string> value;
        std::string key;
        std::string written;
    } cases[] = {
        {TagProperty::Title, "caf\xC3\xA9", "T", "<FEFF00630061006600E9>"},
        {TagProperty::Title, "Title", "T", "(Title)"},
        {TagProperty::Title, "", "T", "absent"},
        {TagProperty::Title, std::nullopt, "T", "absent"},
        {TagProperty::ActualText, "a", "ActualText", "(a)"},
        {TagProperty::AlternateText, "b", "Alt", "(b)"},
        {TagProperty::Language, "de", "Lang", "(de)"},
        {TagProperty::Language, std::nullopt, "Lang", "absent"},
        {TagProperty::Type, "H1", "S", "/H1"},
        {TagProperty::Type, "a:b.c_d-9", "S", "/a:b.c_d-9"},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(kEditable);
        ASSERT_TRUE(set_tag_property(doc, 8, 0, c.property, c.value)) << c.key;
        EXPECT_EQ(key_syntax(doc, 8, c.key), canon(c.written)) << c.key;
    }
}

TEST(SetTagProperty, Refusals) {
    const std::string too_long(70'000, 'a');
    // The length check comes before the type check: 70,000 bytes as a type report the text limit,
    // while 128 bytes pass that limit and fail kMaxTypeBytes by one.
    const struct {
        std::uint32_t object;
        TagProperty property;
        std::optional<std::string> value;
        std::string message;
    } cases[] = {
        {12, TagProperty::Title, "x", "object 12 0 R is not a reachable indirect structure tag"},
        {8, TagProperty::Title, too_long, "tag property text is too long (maximum 65536 bytes)"},
        {8, TagProperty::Type, too_long, "tag property text is too long (maximum 65536 bytes)"},
        {8, TagProperty::Type, "My Heading", "a tag type must be a nonempty PDF name using letters, digits, colon, period, underscore or hyphen"},
        {8, TagProperty::Type, "", "a tag type must be a nonempty PDF name using letters, digits, colon, period, underscore or hyphen"},
        {8, TagProperty::Type, std::string(128, 'H'), "a tag type must be a nonempty PDF name using letters, digits, colon, period, underscore or hyphen"},
        {8, TagProperty::Summary, "s", "summary applies only to Table tags"},
        {9, TagProperty::Scope, "Row", "scope applies only to TH tags"},
        {11, TagProperty::Scope, "row", "a scope must be Row, Column or Both"},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(kEditable);
        const auto before = syntax(doc, c.object);
        const auto r = set_tag_property(doc, c.object, 0, c.property, c.value);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(syntax(doc, c.object), before);
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

TEST(SetTagProperty, TableAttributes) {
    // Clearing drops a table entry once only /O is left, and drops /A once no entry is left; other
    // entries and keys such as /RowSpan stay. Setting adds a table entry when there is none, and
    // otherwise changes the one that holds the value, so a null /Summary in an earlier entry is
    // passed over.
    const struct {
        std::uint32_t object;
        std::string a;  // "" for none
        TagProperty property;
        std::optional<std::string> value;
        std::string written;
    } cases[] = {
        {9, "", TagProperty::Summary, "s", "<< /O /Table /Summary (s) >>"},
        {10, "", TagProperty::Summary, "s", "<< /O /Table /Summary (s) >>"},
        {11, "", TagProperty::Scope, "Row", "<< /O /Table /Scope /Row >>"},
        {9, "[20 0 R 2]", TagProperty::Summary, "new", "[<< /O /Table /Summary (new) >> 2]"},
        {9, "<< /O /Table /Summary (s) >>", TagProperty::Summary, std::nullopt, "absent"},
        {9, "[<< /O /Table /Summary (s) >>]", TagProperty::Summary, std::nullopt, "absent"},
        {9, "[<< /O /Layout /Placement /Block >> << /O /Table /Summary (s) >>]", TagProperty::Summary, "",
         "[<< /O /Layout /Placement /Block >>]"},
        {9, "[<< /O /Table /Summary (s) /RowSpan 2 >>]", TagProperty::Summary, std::nullopt,
         "[<< /O /Table /RowSpan 2 >>]"},
        {9, "[<< /O /Layout >>]", TagProperty::Summary, "s", "[<< /O /Layout >> << /O /Table /Summary (s) >>]"},
        {9, "<< /O /Layout >>", TagProperty::Summary, std::nullopt, "<< /O /Layout >>"},
        {9, "[<< /O /Table /Summary null >> << /O /Table /Summary (b) >>]", TagProperty::Summary, "c",
         "[<< /O /Table /Summary null >> << /O /Table /Summary (c) >>]"},
    };
    for (const auto& c : cases) {
        auto objects = kEditable;
        if (!c.a.empty()) {
            auto& body = objects[c.object];
            // Each body ends in ">>", so inserting two bytes before the end puts /A inside the
            // dictionary.
            body.insert(body.size() - 2, " /A " + c.a);
        }
        auto doc = doc_of(objects);
        ASSERT_TRUE(set_tag_property(doc, c.object, 0, c.property, c.value)) << c.a;
        EXPECT_EQ(key_syntax(doc, c.object, "A"), canon(c.written)) << c.a;
        // An attribute object reached by reference may serve several tags. The edit writes a
        // direct copy into this tag's /A, keeping the revision 2, and leaves object 20 alone.
        EXPECT_EQ(syntax(doc, 20), canon("<< /O /Table /Summary (old) >>"));
    }
}

// Object 7 keeps its kids in a separate array, object 30, while 5 and 6 hold theirs directly.
// Object 17 is listed there but has a direct dictionary as /P.
const std::map<std::uint32_t, std::string> kSiblings = {
    {1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>"},
    {5, "<< /Type /StructTreeRoot /K [6 0 R 7 0 R] >>"},
    {6, "<< /S /Sect /P 5 0 R /K [12 0 R 13 0 R 14 0 R] >>"},
    {7, "<< /S /Sect /P 5 0 R /K 30 0 R >>"},
    {12, "<< /S /P /P 6 0 R >>"},
    {13, "<< /S /P /P 6 0 R >>"},
    {14, "<< /S /P /P 6 0 R >>"},
    {15, "<< /S /P /P 7 0 R >>"},
    {16, "<< /S /P /P 7 0 R >>"},
    {17, "<< /S /P /P << /S /Sect >> >>"},
    {30, "[15 0 R 16 0 R 17 0 R]"},
};

TEST(MoveTag, ReordersTheParentsKids) {
    // The tag is taken out and put back next to the sibling: moving 12 after 14 turns [12 13 14]
    // into [13 14 12]. The last case moves tags whose parent is the structure root.
    const struct {
        std::uint32_t tag, sibling;
        bool after;
        std::uint32_t parent;
        std::string kids;
    } cases[] = {
        {12, 14, true, 6, "[13 0 R 14 0 R 12 0 R]"},
        {14, 13, false, 6, "[12 0 R 14 0 R 13 0 R]"},
        {13, 12, false, 6, "[13 0 R 12 0 R 14 0 R]"},
        {16, 15, false, 7, "[16 0 R 15 0 R 17 0 R]"},
        {7, 6, false, 5, "[7 0 R 6 0 R]"},
    };
    for (const auto& c : cases) {
        auto doc = doc_of(kSiblings);
        const auto r = move_tag(doc, {c.tag, 0}, {c.sibling, 0}, c.after);
        ASSERT_TRUE(r) << c.tag << " " << r.error().message();
        EXPECT_EQ(key_syntax(doc, c.parent, "K"), canon(c.kids));
    }
    auto doc = doc_of(kSiblings);
    ASSERT_TRUE(move_tag(doc, {16, 0}, {15, 0}, false));
    // The new order is written as a direct array in the /K of 7, so the referenced array keeps its
    // old order.
    EXPECT_EQ(syntax(doc, 30), canon("[15 0 R 16 0 R 17 0 R]"));
}

TEST(MoveTag, Refusals) {
    const std::string not_siblings =
        "both tags must be distinct, reachable, direct children of the same structure parent";
    const std::string listing = "the parent must list each tag exactly once in its /K array";
    // The parent has to be named by a reference in /P and agree with the tree, so a direct /P or
    // one naming 7 is refused. Listing 12 twice leaves its position ambiguous. The /K that goes
    // through 40 and 41 is followed to its array, which the "already" message proves. In the last
    // case the catalog holds the root directly, so the /P 5 0 R of both tags no longer names it.
    const struct {
        std::uint32_t tag, sibling;
        bool after;
        std::map<std::uint32_t, std::string> changes;
        std::string message;
    } cases[] = {
        {12, 13, false, {}, "the tag is already at the requested position"},
        {12, 12, false, {}, not_siblings},
        {12, 15, false, {}, not_siblings},
        {12, 13, false, {{12, "<< /S /P /P << /S /Sect >> >>"}}, not_siblings},
        {12, 13, false, {{12, "<< /S /P /P 7 0 R >>"}}, not_siblings},
        {12, 13, false, {{6, "<< /S /Sect /P 5 0 R /K [12 0 R 13 0 R 14 0 R 12 0 R] >>"}}, listing},
        {12, 13, false, {{6, "<< /S /Sect /P 5 0 R /K 40 0 R >>"}, {40, "41 0 R"}, {41, "[12 0 R 13 0 R]"}},
         "the tag is already at the requested position"},
        {6, 7, false, {{1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /K [6 0 R 7 0 R] >> >>"}},
         not_siblings},
    };
    for (const auto& c : cases) {
        auto objects = kSiblings;
        // A change replaces the object of that number or adds a new one, such as 40 and 41.
        for (const auto& [n, body] : c.changes) objects[n] = body;
        auto doc = doc_of(objects);
        const auto r = move_tag(doc, {c.tag, 0}, {c.sibling, 0}, c.after);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

}  // namespace tags_test
}  // namespace dovel_a11y::tags
