/*
 * Draws widget appearances for small documents built in memory and checks which widgets are drawn,
 * what their streams hold and when cached work may be reused. A test writes field dictionaries as
 * PDF source, builds a document and gets back either no copy or a copy carrying the new drawings.
 * By the numbers the tests use, widgets start at object 10, the page is object 3 and the form
 * dictionary object 4, while object 30 holds a ready-made stream. The cached tests take an
 * uncached drawing of the same document as their yardstick and compare the saved bytes.
 */
#include "forms/appearances.h"

#include <gtest/gtest.h>

#include <functional>

#include "cos/incremental.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values/test_form.h"

namespace dovel_forms::appearances {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using read::testing::dict_at;
using values::testing::single_widgets;

// An existing appearance with no content. Tests put it at object 30 so that an /AP entry has a
// real stream to point at, which lets a field count as already drawn.
const std::string kStream = "<< /BBox [0 0 10 10] /Length 0 >>stream\n\nendstream";

// Gives the decoded normal appearance of a widget, or a marker such as <no AP> that names the step
// that failed, so a mismatch prints its cause. `state` matters only when N is a direct dictionary
// of states; N given as a reference is taken to be the stream itself.
std::string normal_content(const Document& doc, std::uint32_t widget, const std::string& state = "") {
    const Dict w = dict_at(doc, widget);
    const Object* ap = w.get("AP");
    if (!ap || !ap->as_dict()) return "<no AP>";
    const Object* n = ap->as_dict()->get("N");
    if (!n) return "<no N>";
    std::optional<dovel_cos::object::ObjRef> ref = n->as_ref();
    if (!ref && n->as_dict()) ref = n->as_dict()->reference(state);
    if (!ref) return "<no stream>";
    auto s = doc.get(ref->num, ref->generation);
    if (!s->as_stream()) return "<not a stream>";
    auto bytes = s->as_stream()->decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<undecodable>";
}

// Covers four ways to end with no copy at all: no fields, a text field whose stream is kept, a
// signature field, and a NeedAppearances entry that does not count as a request.
TEST(FieldAppearances, NothingToDrawGivesNoCopy) {
    EXPECT_FALSE(with_field_appearances(read::testing::doc_of({})));
    auto kept = single_widgets({"/T (t) /FT /Tx /V (x) /AP << /N 30 0 R >>"});
    kept.objects[30] = kStream;
    EXPECT_FALSE(with_field_appearances(kept.build()));
    auto signature = single_widgets({"/T (s) /FT /Sig"});
    EXPECT_FALSE(with_field_appearances(signature.build()));
    auto one = single_widgets({"/T (t) /FT /Tx /V (x) /AP << /N 30 0 R >>"});
    one.objects[30] = kStream;
    // The integer 1 is not the boolean true, so the existing stream is still kept.
    one.acroform_extra = "/NeedAppearances 1";
    EXPECT_FALSE(with_field_appearances(one.build()));
}

TEST(FieldAppearances, KeepTestByKindWithAndWithoutNeedAppearances) {
    // `need` adds /NeedAppearances true to the form, and `drawn` tells whether a copy is expected.
    struct Case {
        const char* what;
        std::string field;
        bool need;
        bool drawn;
    };
    // For text, a dictionary under N counts as an appearance only when AS names one of its
    // streams. A check box that is off needs no Off stream to be kept. When redrawing is asked
    // for, a check box is drawn again only if it has MK, even an empty one, and a push button with
    // a stream stays as it is.
    const std::vector<Case> cases = {
        {"text without AP", "/FT /Tx /V (hello)", false, true},
        {"text kept", "/FT /Tx /V (hello) /AP << /N 30 0 R >>", false, false},
        {"text redrawn when asked", "/FT /Tx /V (hello) /AP << /N 30 0 R >>", true, true},
        {"text N dictionary without AS", "/FT /Tx /V (a) /AP << /N << /x 30 0 R >> >>", false, true},
        {"text AS naming a stream", "/FT /Tx /V (a) /AS /x /AP << /N << /x 30 0 R >> >>", false, false},
        {"check box off kept", "/FT /Btn /V /Off /AP << /N << /Yes 30 0 R >> >>", false, false},
        {"check box with MK redrawn when asked", "/FT /Btn /V /Off /MK << >> /AP << /N << /Yes 30 0 R /Off 30 0 R >> >>",
         true, true},
        {"check box without MK kept when asked", "/FT /Btn /V /Off /AP << /N << /Yes 30 0 R /Off 30 0 R >> >>", true,
         false},
        {"push button kept when asked", "/FT /Btn /Ff 65536 /AP << /N 30 0 R >>", true, false},
        {"push button without AP", "/FT /Btn /Ff 65536 /MK << /CA (Go) >>", false, true},
        {"signature never", "/FT /Sig", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = single_widgets({"/T (f) " + c.field});
        f.objects[30] = kStream;
        if (c.need) f.acroform_extra = "/NeedAppearances true";
        const auto doc = f.build();
        auto copy = with_field_appearances(doc);
        EXPECT_EQ(copy.has_value(), c.drawn);
        if (copy) {
            values::testing::expect_qpdf_check(*copy);
            // Drawing must leave the form dictionary alone, so a NeedAppearances request is still
            // there in the copy.
            EXPECT_EQ(dict_at(*copy, 4), dict_at(doc, 4));
        }
    }
}

TEST(FieldAppearances, WidgetStatesAndGlyphs) {
    struct Case {
        const char* what;
        std::string field;
        std::string state;
        std::string glyph;
    };
    // The flag value 49152 is 32768 + 16384, the radio bit and the bit that stops a button from
    // being toggled off. The caption <FEFF4E2D> is UTF-16 for U+4E2D, which lies past U+00FF, so
    // the mark falls back to "4", the ZapfDingbats check mark. A radio button with a value but no
    // on state of its own ends up Off.
    const std::vector<Case> cases = {
        {"check box valued Yes without on state", "/FT /Btn /V /Yes", "Yes", "(4) Tj"},
        {"radio without on state", "/FT /Btn /Ff 49152 /V /a", "Off", ""},
        {"MK CA 8", "/FT /Btn /V /Yes /MK << /CA (8) >>", "Yes", "(8) Tj"},
        {"CA past U+00FF falls back", "/FT /Btn /V /Yes /MK << /CA <FEFF4E2D> >>", "Yes", "(4) Tj"},
        {"off value", "/FT /Btn /V /Off", "Off", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = single_widgets({"/T (f) " + c.field});
        const auto doc = f.build();
        auto copy = with_field_appearances(doc);
        ASSERT_TRUE(copy);
        const Dict w = dict_at(*copy, 10);
        EXPECT_EQ(w.name("AS"), std::optional<std::string_view>(c.state));
        const std::string content = normal_content(*copy, 10, c.state);
        // An empty `glyph` means that the drawing shows no text, so the text operator Tj must not
        // occur in it.
        if (c.glyph.empty()) {
            EXPECT_EQ(content.find("Tj"), std::string::npos) << content;
        } else {
            EXPECT_NE(content.find(c.glyph), std::string::npos) << content;
            EXPECT_NE(content.find("/ZaDb "), std::string::npos);
        }
    }
}

// At 90 degrees the stream is drawn in a box with swapped sides, 20 wide and 100 high. The matrix
// sends (x, y) to (100 - y, x), so the corner (0, 0) lands on (100, 0) and (20, 100) on (0, 20),
// which fills the 100 by 20 widget.
TEST(FieldAppearances, RotatedWidgetBox) {
    auto f = single_widgets({"/T (b) /FT /Btn /Ff 65536 /MK << /R 90 /CA (Go) >>"});
    auto copy = with_field_appearances(f.build());
    ASSERT_TRUE(copy);
    auto n = dict_at(*copy, 10).get("AP")->as_dict()->reference("N");
    const auto* s = copy->get(n->num, n->generation)->as_stream();
    std::vector<double> bbox, matrix;
    for (const auto& e : *s->dict.get("BBox")->as_array()) bbox.push_back(*e.as_f64());
    for (const auto& e : *s->dict.get("Matrix")->as_array()) matrix.push_back(*e.as_f64());
    EXPECT_EQ(bbox, (std::vector<double>{0, 0, 20, 100}));
    EXPECT_EQ(matrix, (std::vector<double>{0, 1, -1, 0, 100, 0}));
}

TEST(FieldAppearances, CachedCallsReuseUntilAnInputChanges) {
    auto f = single_widgets({"/T (a) /FT /Tx /V (one)", "/T (b) /FT /Tx /V (two)"});
    auto doc = f.build();
    FieldAppearanceCache cache;
    auto first = with_field_appearances_cached(doc, cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.size(), 2u);
    const auto bytes = cache.stored_bytes();
    const auto* a_entry = cache.find({10, 0}, appearance_inputs(doc, {10, 0}));
    ASSERT_TRUE(a_entry);
    // Copied before the second call, so that the address of its bytes can be compared afterwards.
    // Equal addresses show that the stored drawing itself was kept, where equal contents could
    // also come from drawing it again. This relies on copies of the data sharing one buffer.
    const auto a_data = a_entry->data;
    auto second = with_field_appearances_cached(doc, cache);
    ASSERT_TRUE(second);
    EXPECT_EQ(cache.stored_bytes(), bytes);
    EXPECT_EQ(cache.find({10, 0}, appearance_inputs(doc, {10, 0}))->data.view().data(), a_data.view().data());
    EXPECT_EQ(normal_content(*first, 10), normal_content(*second, 10));
    // A changed value replaces field b's object: only b draws again.
    auto changed = doc.clone();
    ASSERT_TRUE(changed.update_dict({11, 0}, [](Dict& d) { d.set("V", Object(dovel_cos::object::PdfString::text("new"))); }));
    // The cache is asked before the third call has stored anything: the entry for b no longer
    // matches its inputs, while that for a still does.
    EXPECT_FALSE(cache.find({11, 0}, appearance_inputs(changed, {11, 0})));
    EXPECT_TRUE(cache.find({10, 0}, appearance_inputs(changed, {10, 0})));
    auto third = with_field_appearances_cached(changed, cache);
    ASSERT_TRUE(third);
    EXPECT_NE(normal_content(*third, 11).find("(new)"), std::string::npos);
    // The new drawing of b takes the place of the old one under the same reference, so the count
    // stays at two.
    EXPECT_EQ(cache.size(), 2u);
}

// The copy as an incremental update keeps its object numbers and trailer.
std::vector<std::uint8_t> written(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    // A fixed date keeps the clock out of the written bytes, so equal documents can be compared
    // byte for byte.
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_incremental(doc, options);
    // ASSERT macros return without a value and so can't be used in a function that returns one. A
    // failed write is recorded here and gives an empty vector.
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// A second call on the very same, unchanged document returns the copy the
// first returned; any change to what the steps read (or to the document the
// copy is made from) gives a copy equal to one drawn without a cache.
TEST(FieldAppearances, UnchangedDocumentGetsTheLastCopyAndAnyChangeAFreshOne) {
    using Change = std::function<void(Document&, FieldAppearanceCache&)>;
    // The returned change outlives this call, so it captures the key and the value by copy. A
    // failed ASSERT inside it leaves only the change, not the test.
    auto set_in = [](std::uint32_t num, std::string key, Object value) -> Change {
        return [=](Document& doc, FieldAppearanceCache&) {
            ASSERT_TRUE(doc.update_dict({num, 0}, [&](Dict& d) { d.set(key, value); }));
        };
    };
    auto numbers = [](std::vector<int> v) {
        dovel_cos::object::Array a;
        for (int x : v) a.push_back(Object(x));
        return Object(std::move(a));
    };
    auto caption = [] {
        Dict mk;
        mk.set("CA", Object(dovel_cos::object::PdfString::text("8")));
        return Object(std::move(mk));
    };
    // `same_output` marks a change after which the drawn bytes stay equal although a new copy
    // still has to be made.
    struct Case {
        const char* what;
        Change change;
        bool same_output = false;
    };
    const std::vector<Case> cases = {
        {"a field value", set_in(10, "V", Object(dovel_cos::object::PdfString::text("changed")))},
        {"a widget's rectangle", set_in(10, "Rect", numbers({10, 10, 150, 40}))},
        {"a check box's caption", set_in(11, "MK", caption())},
        {"the page the widgets are on", set_in(3, "MediaBox", numbers({0, 0, 300, 300}))},
        {"NeedAppearances set", set_in(4, "NeedAppearances", Object(true))},
        {"the form's default appearance", set_in(4, "DA", Object(dovel_cos::object::PdfString::text("/Helv 9 Tf 1 0 0 rg")))},
        {"a new object elsewhere",
         [](Document& doc, FieldAppearanceCache&) { doc.add(Object(Dict{})); }},
        {"the trailer", [](Document& doc, FieldAppearanceCache&) { doc.trailer.set("Info", Object(ObjRef{5, 0})); }},
        {"another opening of the same bytes",
         [](Document& doc, FieldAppearanceCache&) {
             // Saving and opening again gives equal content behind a new handle. The last copy may
             // not be handed out for it, yet the result has to come out the same.
             auto bytes = values::testing::saved(doc);
             auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
             ASSERT_TRUE(opened);
             doc = std::move(*opened);
         },
         true},
        {"the cache emptied", [](Document&, FieldAppearanceCache& cache) { cache.clear(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first two widgets need drawing, while the third keeps its stream until the
        // NeedAppearances case asks for it to be drawn as well.
        auto f = single_widgets({"/T (a) /FT /Tx /V (one)", "/T (b) /FT /Btn /V /Yes",
                                 "/T (k) /FT /Tx /V (kept) /AP << /N 30 0 R >>"});
        f.objects[30] = kStream;
        auto doc = f.build();
        FieldAppearanceCache cache;
        auto first = with_field_appearances_cached(doc, cache);
        ASSERT_TRUE(first);
        const auto first_bytes = written(*first);
        // The caller may change the copy it was given (status layers).
        first->trailer.set("Changed", Object(true));
        auto second = with_field_appearances_cached(doc, cache);
        ASSERT_TRUE(second);
        // A shared overlay root shows that the stored copy was handed out again instead of being
        // built anew. The byte comparison after it shows that the caller's trailer change did not
        // leak into that stored copy.
        EXPECT_TRUE(second->overlay.shares_root_with(first->overlay));
        EXPECT_EQ(written(*second), first_bytes);

        c.change(doc, cache);
        // Drawn without the cache after the change, this is what the cached calls have to match.
        // The third call must build a new copy, and the fourth must still agree once the cache has
        // been filled again.
        const auto cold = with_field_appearances(doc);
        ASSERT_TRUE(cold);
        const auto cold_bytes = written(*cold);
        if (!c.same_output) {
            EXPECT_NE(cold_bytes, first_bytes);
        }
        auto third = with_field_appearances_cached(doc, cache);
        ASSERT_TRUE(third);
        EXPECT_FALSE(third->overlay.shares_root_with(second->overlay));
        EXPECT_EQ(written(*third), cold_bytes);
        auto fourth = with_field_appearances_cached(doc, cache);
        ASSERT_TRUE(fourth);
        EXPECT_EQ(written(*fourth), cold_bytes);
    }
}

// Fields the caller read from the very document are taken as they are; a
// list read before a change, or from another handle, is not.
TEST(FieldAppearances, KnownFieldsServeOnlyTheDocumentTheyWereReadFrom) {
    auto f = single_widgets({"/T (a) /FT /Tx /V (one)", "/T (b) /FT /Tx /V (two)"});
    auto doc = f.build();
    const auto cold_bytes = written(*with_field_appearances(doc));
    struct Case {
        const char* what;
        bool change_after;
        bool other_handle;
    };
    for (const Case c : {Case{"the same document", false, false}, Case{"read before a value changed", true, false},
                         Case{"read from another opening", false, true}}) {
        SCOPED_TRACE(c.what);
        // For the cache a copied Document is still the same document: in the first case the list
        // read from `read_from` is expected to be served for `now`.
        auto now = doc;
        FieldAppearanceCache cache;
        auto read_from = now;
        if (c.other_handle) {
            auto bytes = values::testing::saved(now);
            read_from = *Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        }
        auto known = std::make_shared<const std::vector<Field>>(read::fields(read_from));
        cache.know_fields(read_from, known);
        if (c.change_after) {
            ASSERT_TRUE(now.update_dict({10, 0}, [](Dict& d) { d.set("V", Object(dovel_cos::object::PdfString::text("new"))); }));
        }
        // The list is served only if neither the content nor the handle has changed since it was
        // read.
        EXPECT_EQ(cache.known_fields(now) != nullptr, !c.change_after && !c.other_handle);
        auto copy = with_field_appearances_cached(now, cache);
        ASSERT_TRUE(copy);
        const auto cold = with_field_appearances(now);
        EXPECT_EQ(written(*copy), written(*cold));
        // Opening the document again leaves the output as it was; only the changed value makes the
        // bytes differ from the first drawing.
        EXPECT_EQ(written(*copy) == cold_bytes, !c.change_after);
    }
}

// A document none of whose widgets needs drawing keeps giving no copy.
TEST(FieldAppearances, UnchangedDocumentWithNothingToDrawStaysWithoutCopy) {
    auto f = single_widgets({"/T (k) /FT /Tx /V (kept) /AP << /N 30 0 R >>"});
    f.objects[30] = kStream;
    auto doc = f.build();
    FieldAppearanceCache cache;
    EXPECT_FALSE(with_field_appearances_cached(doc, cache));
    // The second call covers the remembered answer "no copy", which must hold while the document
    // is unchanged and give way once NeedAppearances is set.
    EXPECT_FALSE(with_field_appearances_cached(doc, cache));
    ASSERT_TRUE(doc.update_dict({4, 0}, [](Dict& d) { d.set("NeedAppearances", Object(true)); }));
    EXPECT_TRUE(with_field_appearances_cached(doc, cache));
}

// A store whose own object cache dropped an object reads it again as a new
// shared value: an equal value still finds the cached drawing, a different
// one does not.
TEST(FieldAppearances, CacheFindsAnUnchangedObjectReadAgain) {
    auto f = single_widgets({"/T (a) /FT /Tx /V (one)"});
    auto doc = f.build();
    FieldAppearanceCache cache;
    ASSERT_TRUE(with_field_appearances_cached(doc, cache));
    auto inputs = appearance_inputs(doc, {10, 0});
    ASSERT_FALSE(inputs.empty());
    ASSERT_TRUE(cache.find({10, 0}, inputs));
    auto again = inputs;
    // A new shared object with an equal value: the pointer differs, so the lookup has to compare
    // contents.
    again.front() = std::make_shared<const Object>(*inputs.front());
    EXPECT_TRUE(cache.find({10, 0}, again));
    EXPECT_TRUE(cache.find({10, 0}, again));  // the same copy again: known equal
    Object other = *inputs.front();
    // The first input may be a stream or a plain dictionary; in either case the change goes into
    // its dictionary.
    auto* d = other.as_stream_mut() ? &other.as_stream_mut()->dict : other.as_dict_mut();
    ASSERT_TRUE(d);
    d->set("V", Object(dovel_cos::object::PdfString::text("two")));
    again.front() = std::make_shared<const Object>(std::move(other));
    EXPECT_FALSE(cache.find({10, 0}, again));
    again.pop_back();
    EXPECT_FALSE(cache.find({10, 0}, again));
}

TEST(FieldAppearanceCacheLimit, EmptiedWholeBeforePassingTheLimit) {
    FieldAppearanceCache cache;
    auto big = [](std::size_t n) {
        dovel_cos::object::Stream s;
        s.data = dovel_cos::bytes::Bytes(std::vector<std::uint8_t>(n, 1));
        return s;
    };
    cache.store({1, 0}, {}, big(10));
    cache.store({2, 0}, {}, big(40u << 20));
    EXPECT_EQ(cache.size(), 2u);
    // 10 bytes and 40 MiB fit together, but 30 MiB more would make 70 MiB and 10 bytes. The cache
    // is emptied as a whole first, so just the newest entry is left.
    cache.store({3, 0}, {}, big(30u << 20));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.stored_bytes(), 30u << 20);
    // Storing under a reference already present replaces the entry, and its old 30 MiB leave the
    // total, which drops to 5 bytes.
    cache.store({3, 0}, {}, big(5));
    EXPECT_EQ(cache.stored_bytes(), 5u);
    cache.store({4, 0}, {}, big(70u << 20));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_LE(cache.stored_bytes(), std::uint64_t{70} << 20);
}

// A mark holds the character that could not be drawn, here U+4E2D for field a. An empty string or
// a name in its place gives no entry, so b and c are not listed.
TEST(UndrawnFields, FirstMarkedWidgetOfEachField) {
    auto f = single_widgets({"/T (a) /FT /Tx /DVUndrawn <FEFF4E2D>", "/T (b) /FT /Tx /DVUndrawn ()",
                             "/T (c) /FT /Tx /DVUndrawn /x"});
    auto marks = undrawn_fields(f.build());
    ASSERT_EQ(marks.size(), 1u) << marks.back().first << " " << static_cast<std::uint32_t>(marks.back().second);
    EXPECT_EQ(marks[0].first, "a");
    EXPECT_EQ(marks[0].second, U'\u4E2D');
}

}  // namespace
}  // namespace dovel_forms::appearances
