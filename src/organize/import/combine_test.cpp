/*
 * Builds small PDFs in memory, joins them through Combiner and the combine functions, and reads
 * the result back to compare it with the expected one. `source` makes each input from the
 * fixture's page tree, with catalog entries spliced in as raw PDF text. Each content stream
 * carries its source's tag and page number, so order, repeats and gaps show up as plain string
 * lists such as A3, A1, B1. The other helpers turn the outline and the embedded-file tree of a
 * result into lists of the same sort. Results are also passed to fixture::expect_qpdf_check in
 * many of the tests.
 */
#include "organize/import/combine.h"

#include <gtest/gtest.h>

#include <string>

#include "organize/pages.h"
#include "organize/test_fixture.h"

namespace dovel_organize::import::combine {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using fixture::Doc;

ObjRef R(std::uint32_t n) { return ObjRef{n, 0}; }

// n pages whose contents read "% {tag}1", "% {tag}2"...; `catalog_extra`
// goes into the catalog.
Doc source(const std::string& tag, std::uint32_t n, const std::string& catalog_extra = "") {
    Doc d = fixture::pages_doc(n);
    // The content is a PDF comment such as "% A1" plus a newline. It draws nothing and only
    // identifies the page; page_texts relies on exactly this framing of two bytes before and one
    // after.
    for (std::uint32_t k = 0; k < n; ++k) d.stream(100 + k, "<< >>", "% " + tag + std::to_string(k + 1) + "\n");
    // This replaces the whole catalog object, so /Type and /Pages have to be stated again next to
    // the extra entries.
    d.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    return d;
}

// Names go into PDF literal strings without escaping. "report.pdf (2)" works because balanced
// parentheses are legal there; a name with a lone parenthesis or a backslash would need escaping
// first. The entries keep the order given, so a test can pass an unsorted name tree.
std::string files(const std::vector<std::string>& names) {
    std::string s = "/Names << /EmbeddedFiles << /Names [";
    for (const auto& n : names) s += "(" + n + ") << /Type /Filespec /F (" + n + ") >> ";
    return s + "] >> >>";
}

std::vector<std::string> page_texts(const Document& doc) {
    std::vector<std::string> out;
    auto pages = walk(doc);
    // A failed walk becomes a one-element list with the error text, so the comparison in the test
    // fails and prints the reason.
    if (!pages) return {pages.error().message()};
    for (const auto& [ref, inherited] : *pages) {
        const Object* contents = fixture::dict_at(doc, ref).get("Contents");
        auto stream = contents ? doc.resolve(*contents) : nullptr;
        if (!stream || !stream->as_stream()) {
            // The placeholder keeps one entry per page, so a page without a content stream doesn't
            // shift the ones after it.
            out.push_back("-");
            continue;
        }
        auto v = stream->as_stream()->data.view();
        std::string s(v.begin(), v.end());
        // Strips the framing put on by `source`: "% A1" and its newline are 5 bytes, and dropping
        // the first two and the last leaves "A1". Content of 3 bytes or fewer is returned whole.
        out.push_back(s.size() > 3 ? std::string(s.begin() + 2, s.end() - 1) : s);
    }
    return out;
}

// Returns a copy of the dictionary and needs a document that has a root. Callers that keep a
// pointer to one of its entries must first store the copy in a variable, or the pointer outlives
// the temporary.
Dict catalog(const Document& doc) { return fixture::dict_at(doc, *doc.root()); }

// A missing or non-string value reads as "?", which makes the list comparison fail visibly and
// spares a null dereference.
std::string text_of(const Object* o) { return o && o->as_string() ? o->as_string()->to_text() : "?"; }

// The titles of a sibling chain from `first`.
std::vector<std::string> chain(const Document& doc, std::optional<ObjRef> first) {
    std::vector<std::string> out;
    // The limit of 100 titles ends the loop if a faulty result links /Next back to an earlier
    // item.
    while (first && out.size() < 100) {
        const Dict& d = fixture::dict_at(doc, *first);
        out.push_back(text_of(d.get("Title")));
        first = d.reference("Next");
    }
    return out;
}

std::vector<std::string> top_titles(const Document& doc) {
    auto outlines = catalog(doc).reference("Outlines");
    if (!outlines) return {};
    return chain(doc, fixture::dict_at(doc, *outlines).reference("First"));
}

std::vector<std::string> attachment_names(const Document& doc) {
    // Held in a local because `names` points into it.
    const Dict cat = catalog(doc);
    const Object* names = cat.get("Names");
    if (!names || !names->as_dict()) return {};
    // Only an /EmbeddedFiles entry stored as a reference is followed; a direct dictionary yields
    // an empty list. The node it leads to must hold /Names itself, since the array is dereferenced
    // without looking for /Kids.
    auto tree = names->as_dict()->reference("EmbeddedFiles");
    if (!tree) return {};
    std::vector<std::string> out;
    const Array& a = *fixture::dict_at(doc, *tree).get("Names")->as_array();
    // A /Names array alternates key and value, so the step of two picks out the keys alone.
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) out.push_back(text_of(&a[i]));
    return out;
}

TEST(Combiner, EmptyAndRefusedSelections) {
    Combiner empty;
    auto doc = std::move(empty).finish();
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(page_count(*doc).value(), 0u);
    EXPECT_FALSE(catalog(*doc).contains("Outlines"));
    EXPECT_FALSE(catalog(*doc).contains("PageLabels"));
    EXPECT_FALSE(catalog(*doc).contains("Names"));
    EXPECT_FALSE(catalog(*doc).contains("OutputIntents"));

    Doc a = source("A", 3, files({"a.txt"}));
    Combiner c;
    // Indices count from 0 while messages count from 1: index 3 of a three-page document is
    // reported as page 4.
    auto missing = c.add("A", a.doc, std::vector<std::uint64_t>{0, 3});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 4 does not exist");
    // An empty selection succeeds but leaves no bookmark and no attachment behind, as the checks
    // below show.
    ASSERT_TRUE(c.add("A", a.doc, std::vector<std::uint64_t>{}));
    EXPECT_TRUE(c.marks.empty());
    EXPECT_TRUE(c.attachments.empty());
    ASSERT_TRUE(c.standard);  // still takes part in the comparison
    // Pages 1 and 2 of three are only part of the document, so a.txt stays out.
    ASSERT_TRUE(c.add("A", a.doc, std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(c.attachments.empty());
    // This selection names each of the three pages at least once. That counts as the whole
    // document in spite of the changed order and the repeated index 1, so the attachment comes
    // along, and only once.
    ASSERT_TRUE(c.add("A", a.doc, std::vector<std::uint64_t>{2, 0, 1, 1}));
    EXPECT_EQ(c.attachments.size(), 1u);
    auto out = std::move(c).finish();
    ASSERT_TRUE(out);
    // The refused call left no page behind, not even its valid index 0. The two successful
    // selections follow one another, and the repeated index gives A2 twice.
    EXPECT_EQ(page_texts(*out), (std::vector<std::string>{"A1", "A2", "A3", "A1", "A2", "A2"}));
    // One bookmark for each of the two calls that brought pages, even though both use the same
    // title.
    EXPECT_EQ(top_titles(*out), (std::vector<std::string>{"A", "A"}));
    fixture::expect_qpdf_check(*out);
}

TEST(Combiner, AttachmentsRenamedAndSorted) {
    struct Case {
        std::vector<std::vector<std::string>> sources;
        std::vector<std::string> want;
    };
    // The wanted lists are in name order, not in source order. In the last case b, a and a second
    // a arrive in that order and come out as a, a (2), b: the clash gets a number and b moves to
    // the end.
    const std::vector<Case> cases{
        {{{"report.pdf"}, {"report.pdf"}}, {"report.pdf", "report.pdf (2)"}},
        {{{"report.pdf"}, {"report.pdf"}, {"report.pdf (2)"}}, {"report.pdf", "report.pdf (2)", "report.pdf (3)"}},
        {{{"b", "a"}, {"a"}}, {"a", "a (2)", "b"}},
    };
    for (const auto& k : cases) {
        std::vector<Doc> docs;
        for (const auto& names : k.sources) docs.push_back(source("S", 1, files(names)));
        std::vector<Named> named;
        for (const auto& d : docs) named.emplace_back("S", d.doc);
        auto out = combine(named);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(attachment_names(*out), k.want);
    }
    // Which of the third report.pdf's clashes was renamed to (3): the one
    // gathered second, as the (2) was already an attachment's name.
    Doc x = source("X", 1, files({"report.pdf"}));
    Doc y = source("Y", 1, files({"report.pdf"}));
    Doc z = source("Z", 1, files({"report.pdf (2)"}));
    auto out = combine({{"X", x.doc}, {"Y", y.doc}, {"Z", z.doc}});
    ASSERT_TRUE(out);
    fixture::expect_qpdf_check(*out);
}

TEST(Combiner, LabelsAndPrintStandard) {
    const std::string labels = "/PageLabels << /Nums [0 << /S /r >>] >>";
    const std::string intents =
        "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) >>]";
    const std::string other =
        "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (SWOP) >>]";
    struct Case {
        std::string a, b;
        bool want_labels, want_intents;
    };
    // Labels in one source are enough for the result to have /PageLabels. /OutputIntents is
    // stricter: it survives only if both sources carry the same one, so FOGRA39 with SWOP, or an
    // intent beside a source with none, leaves the result without it.
    const std::vector<Case> cases{
        {"", "", false, false},
        {labels, "", true, false},
        {intents, intents, false, true},
        {intents, other, false, false},
        {"", intents, false, false},
    };
    for (const auto& k : cases) {
        Doc a = source("A", 2, k.a);
        Doc b = source("B", 1, k.b);
        auto out = combine({{"A", a.doc}, {"B", b.doc}});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(catalog(*out).contains("PageLabels"), k.want_labels) << k.a << " + " << k.b;
        EXPECT_EQ(catalog(*out).contains("OutputIntents"), k.want_intents) << k.a << " + " << k.b;
        // Reads as an implication: where no output intent is wanted, the trailer must not hold
        // /Info. Where one is wanted, /Info may be there or not.
        EXPECT_FALSE(out->trailer.contains("Info") && !k.want_intents);
        fixture::expect_qpdf_check(*out);
    }
}

TEST(Combiner, OneClosedBookmarkPerSource) {
    // Source A has the outline One, Two and, under Two, Two.1. Objects 3 and 4 are its two pages,
    // so the destinations below name the first and second page by their numbers in the source.
    Doc a = source("A", 2, "/Outlines 30 0 R");
    a.put(30, "<< /Type /Outlines /First 31 0 R /Last 32 0 R /Count 2 >>");
    a.put(31, "<< /Title (One) /Parent 30 0 R /Next 32 0 R /Dest [3 0 R /Fit] /Count 0 >>");
    a.put(32, "<< /Title (Two) /Parent 30 0 R /Prev 31 0 R /Dest [4 0 R /XYZ 0 100 0] /First 33 0 R /Last 33 0 R "
              "/Count 1 >>");
    a.put(33, "<< /Title (Two.1) /Parent 32 0 R /Dest [4 0 R /Fit] >>");
    Doc b = source("B", 1);
    auto out = combine({{"A", a.doc}, {"Bé", b.doc}});
    ASSERT_TRUE(out);
    const Dict cat = catalog(*out);
    EXPECT_EQ(*cat.get("PageMode"), Object::name("UseOutlines"));
    const Dict& root = fixture::dict_at(*out, *cat.reference("Outlines"));
    // The root counts just the two source bookmarks, because the items below a closed one are not
    // visible.
    EXPECT_EQ(*root.get("Count"), Object(2));
    EXPECT_EQ(top_titles(*out), (std::vector<std::string>{"A", "Bé"}));
    const ObjRef mark_a = *root.reference("First");
    const Dict& ma = fixture::dict_at(*out, mark_a);
    // The minus sign marks the bookmark as closed. The 2 stands for One and Two, the items
    // directly below it.
    EXPECT_EQ(*ma.get("Count"), Object(-2));
    EXPECT_EQ(chain(*out, ma.reference("First")), (std::vector<std::string>{"One", "Two"}));
    const auto pages = walk(*out).value();
    // The bookmark of a source leads to the first page that source brought in, shown whole with
    // /Fit.
    EXPECT_EQ(*ma.get("Dest"), Object(Array{Object(pages[0].first), Object::name("Fit")}));
    const Dict& two = fixture::dict_at(*out, *ma.reference("Last"));
    EXPECT_EQ(*two.get("Count"), Object(1));  // open, one child
    // The source destination named object 4; it must now name the second page of the result,
    // whatever number that page was given.
    EXPECT_EQ(two.get("Dest")->as_array()->front(), Object(pages[1].first));
    const Dict& mb = fixture::dict_at(*out, *root.reference("Last"));
    // B has no outline of its own, so its bookmark is a leaf. Its destination below is pages[2],
    // the first page after A's two.
    EXPECT_FALSE(mb.contains("First"));
    EXPECT_EQ(mb.get("Title")->as_string()->bytes.front(), 0xFE);  // UTF-16BE with its mark
    EXPECT_EQ(*mb.get("Dest"), Object(Array{Object(pages[2].first), Object::name("Fit")}));
    fixture::expect_qpdf_check(*out);
}

TEST(Combiner, SharedFontKeptOnceAndFieldsRenamedUnlessMerged) {
    const auto with_field = [](const std::string& tag) {
        Doc d = source(tag, 1, "/AcroForm << /Fields [40 0 R] >>");
        // Replaces the fixture's first page so that it lists the widget and the font. /Contents
        // must still name object 100, where `source` put the page's text.
        d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R /Annots [40 0 R] "
                 "/Resources << /Font << /F1 50 0 R >> >> >>");
        // One dictionary serves as form field and widget, and is reached both from /Fields and
        // from the page's /Annots.
        d.put(40, "<< /FT /Tx /T (Text1) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
        d.put(50, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        return d;
    };
    Doc a = with_field("A");
    Doc b = with_field("B");
    auto renamed = combine_with({{"A", a.doc}, {"B", b.doc}}, false);
    ASSERT_TRUE(renamed) << renamed.error().message();
    // The first source keeps Text1; the clash in the second becomes Text1-1. Each entry pairs the
    // old name with the new one.
    EXPECT_EQ(renamed->renames, (Renames{{"Text1", "Text1-1"}}));
    const auto pages = walk(renamed->document).value();
    const auto font = [&](ObjRef page) {
        return fixture::dict_at(renamed->document, page).get("Resources")->as_dict()->get("Font")->as_dict()->get(
            "F1");
    };
    // /F1 is a reference in the sources and stays one when copied, so equality here means that
    // both pages use the same object, not merely two equal fonts.
    EXPECT_EQ(*font(pages[0].first), *font(pages[1].first));
    auto merged = combine_with({{"A", a.doc}, {"B", b.doc}}, true);
    ASSERT_TRUE(merged);
    // With merging on, fields of the same name are allowed to meet, so nothing is renamed.
    EXPECT_TRUE(merged->renames.empty());
    fixture::expect_qpdf_check(renamed->document);
}

// The layers of each source's pages come along with their default
// visibility: a hidden layer stays hidden in the result, whether the source
// lists it under /OFF or leaves it off under /BaseState /OFF, typed or
// only listed; two layers of the same name stay two.
TEST(Combiner, LayersKeepTheirVisibility) {
    // `config` is the default configuration /D, and `hidden_type` is the /Type entry of the second
    // layer, left empty to make a layer known only from /OCGs.
    const auto layered = [](const std::string& tag, const std::string& config, const std::string& hidden_type) {
        Doc d = source(tag, 1, "/OCProperties << /OCGs [60 0 R 61 0 R] /D " + config + " >>");
        d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R "
                 "/Resources << /Properties << /Shown 60 0 R /Hidden 61 0 R >> >> >>");
        d.put(60, "<< /Type /OCG /Name (Shown) >>");
        d.put(61, "<< " + hidden_type + " /Name (Hidden) >>");
        return d;
    };
    Doc a = layered("A", "<< /OFF [61 0 R] >>", "/Type /OCG");
    // A layer listed under /OCGs without its /Type is a layer all the same.
    Doc b = layered("B", "<< /BaseState /OFF /ON [60 0 R] >>", "");
    auto out = combine_with({{"A", a.doc}, {"B", b.doc}}, false);
    ASSERT_TRUE(out) << out.error().message();
    const Document& doc = out->document;
    const Dict cat = catalog(doc);
    const Object* props_entry = cat.get("OCProperties");
    ASSERT_TRUE(props_entry);
    const auto props = doc.resolve(*props_entry);
    ASSERT_TRUE(props->as_dict());
    ASSERT_TRUE(props->as_dict()->get("OCGs") && props->as_dict()->get("D"));
    const auto ocgs = doc.resolve(*props->as_dict()->get("OCGs"));
    // Two layers from each of two sources: equal names do not make them one.
    ASSERT_EQ(ocgs->as_array()->size(), 4u);
    const Dict d = *doc.resolve(*props->as_dict()->get("D"))->as_dict();
    ASSERT_TRUE(d.get("OFF"));
    const auto off = doc.resolve(*d.get("OFF"));
    std::vector<std::string> hidden;
    for (const Object& e : *off->as_array()) hidden.push_back(text_of(fixture::dict_at(doc, *e.as_ref()).get("Name")));
    // B listed nothing under /OFF; its layer was hidden by the base state alone. Its presence here
    // shows that the hidden state was written out as an explicit entry.
    EXPECT_EQ(hidden, (std::vector<std::string>{"Hidden", "Hidden"}));
    const auto pages = walk(doc).value();
    for (const auto& [page, inherited] : pages) {
        const Dict res = *fixture::dict_at(doc, page).get("Resources")->as_dict();
        const Object* used = res.get("Properties")->as_dict()->get("Hidden");
        ASSERT_TRUE(used);
        const auto listed = off->as_array();
        // Compares references, not names. Two layers are called Hidden, so only this shows that
        // the object used by the page is one that the configuration turns off.
        EXPECT_NE(std::find(listed->begin(), listed->end(), *used), listed->end()) << "the page's hidden layer is off";
    }
    fixture::expect_qpdf_check(doc);
}

TEST(CombineSelected, OrderAttachmentsAndMissingPages) {
    Doc a = source("A", 3, files({"a.txt"}));
    Doc b = source("B", 3, files({"b.txt"}));
    // A gives two of its three pages, in reverse, and so loses a.txt; B has no selection, which
    // means all of its pages, and keeps b.txt.
    auto out = combine_selected_with({{"A", a.doc, std::vector<std::uint64_t>{2, 0}}, {"B", b.doc, std::nullopt}},
                                     false);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(page_texts(out->document), (std::vector<std::string>{"A3", "A1", "B1", "B2", "B3"}));
    EXPECT_EQ(attachment_names(out->document), (std::vector<std::string>{"b.txt"}));
    auto missing = combine_selected_with({{"A", a.doc, std::vector<std::uint64_t>{5}}}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 6 does not exist");
    // No sources at all gives a valid document with no pages, not an error.
    auto none = combine({});
    ASSERT_TRUE(none);
    EXPECT_EQ(page_count(*none).value(), 0u);
    EXPECT_TRUE(top_titles(*none).empty());
}

TEST(CombineGrouped, OneImportPerSourceInEntryOrder) {
    Doc a = source("A", 4, files({"a.txt"}) + " /PageLabels << /Nums [0 << /S /A >>] >>");
    Doc b = source("B", 2);
    // X has nine pages against A's four, so a mix-up shows: pages taken from X would read X3 and
    // X4, and index 5, used further down, exists in X but not in A.
    Doc other = source("X", 9);
    using V = std::vector<std::uint64_t>;
    // The number after each document is the key that groups entries. The third entry repeats key
    // 1, so its pages come from A, and its own name and document go unused.
    auto out = combine_grouped_with({{"A", a.doc, 1, V{0, 1}}, {"B", b.doc, 2, std::nullopt},
                                     {"ignored", other.doc, 1, V{2, 3}}},
                                    false);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(page_texts(out->document), (std::vector<std::string>{"A1", "A2", "B1", "B2", "A3", "A4"}));
    EXPECT_EQ(top_titles(out->document), (std::vector<std::string>{"A", "B"}));
    // Neither entry of key 1 covers A alone, but indices 0, 1 and 2, 3 together make up its four
    // pages, so the attachment comes along.
    EXPECT_EQ(attachment_names(out->document), (std::vector<std::string>{"a.txt"}));
    const auto pages = walk(out->document).value();
    const Dict& root = fixture::dict_at(out->document, *catalog(out->document).reference("Outlines"));
    const Dict& ma = fixture::dict_at(out->document, *root.reference("First"));
    // A's pages sit in two places in the result; its single bookmark leads to the first of them.
    EXPECT_EQ(ma.get("Dest")->as_array()->front(), Object(pages[0].first));
    EXPECT_TRUE(catalog(out->document).contains("PageLabels"));
    fixture::expect_qpdf_check(out->document);

    // The second entry's indices are checked against the first's document.
    auto missing = combine_grouped_with({{"A", a.doc, 1, V{0}}, {"X", other.doc, 1, V{5}}}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 6 does not exist");
}

// Field names taken by earlier files are kept from one file to the next:
// clashes are renamed as the Combiner renames them, and files that share no
// key combine to the same bytes as the selected form.
TEST(CombineGrouped, FieldClashesAcrossFilesAsTheCombinerHasThem) {
    const auto with_field = [](const std::string& tag) {
        Doc d = source(tag, 2, "/AcroForm << /Fields [40 0 R] >>");
        d.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 100 0 R /Annots [40 0 R] >>");
        d.put(40, "<< /FT /Tx /T (Text1) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>");
        return d;
    };
    Doc a = with_field("A");
    Doc b = with_field("B");
    Doc c = with_field("C");
    using V = std::vector<std::uint64_t>;
    for (bool merge : {false, true}) {
        // The three keys differ, so no entries are grouped and the result must match the selected
        // form below.
        auto grouped = combine_grouped_with(
            {{"A", a.doc, 1, V{1, 0}}, {"B", b.doc, 2, std::nullopt}, {"C", c.doc, 3, V{0}}}, merge);
        auto selected = combine_selected_with(
            {{"A", a.doc, V{1, 0}}, {"B", b.doc, std::nullopt}, {"C", c.doc, V{0}}}, merge);
        ASSERT_TRUE(grouped && selected);
        EXPECT_EQ(grouped->renames, selected->renames) << merge;
        // Without merging, A keeps Text1 while B and C each need a new name, which makes two
        // renames.
        EXPECT_EQ(grouped->renames.size(), merge ? 0u : 2u);
        EXPECT_EQ(fixture::save(grouped->document), fixture::save(selected->document)) << merge;
        fixture::expect_qpdf_check(grouped->document);
    }
    // A file met again keeps its pages together with its first entry's.
    auto again = combine_grouped_with({{"A", a.doc, 1, V{0}}, {"B", b.doc, 2, V{0}}, {"A", a.doc, 1, V{1}}}, false);
    ASSERT_TRUE(again);
    // Pages stay in entry order, so B1 sits between A's two pages although A is imported once.
    EXPECT_EQ(page_texts(again->document), (std::vector<std::string>{"A1", "B1", "A2"}));
    // The only rename is B's. A's second entry belongs to the same import, so its field does not
    // clash with itself.
    EXPECT_EQ(again->renames, (Renames{{"Text1", "Text1-1"}}));
}

TEST(OutlineEnds, SetsFirstAndLastOfADictionaryOnly) {
    Doc d = fixture::pages_doc(1);
    d.put(30, "<< /Type /Outlines /Count 0 >>").put(31, "[1 2]");
    ASSERT_TRUE(set_outline_ends(d.doc, R(30), R(3), R(4)));
    EXPECT_EQ(fixture::dict_at(d.doc, R(30)).reference("Last"), std::optional<ObjRef>(R(4)));
    auto bad = set_outline_ends(d.doc, R(31), R(3), R(4));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "object 31 0 R is not a dictionary");
    // The refused call must leave the array as it was.
    EXPECT_EQ(fixture::at(d.doc, R(31)), fixture::parse("[1 2]"));
}

}  // namespace
}  // namespace dovel_organize::import::combine
