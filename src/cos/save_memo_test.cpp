#include "cos/save_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "cos/full_save.h"
#include "cos/incremental.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::writer {
namespace {

using document::Document;
using object::Array;
using object::Dict;
using object::Object;

Document opened(std::string file) {
    auto d = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
    EXPECT_TRUE(d.has_value());
    return d ? *d : Document(nullptr);
}

// Twelve numbered pages, a form field, an information dictionary and a
// picture whose /Length is an object of its own (object 8, an integer) and
// whose data holds the word "endstream".
std::string memo_file() {
    auto b = dovel_testing::PdfBuilder::numbered_pages(12);
    b.object(5, "<< /Fields [6 0 R] >>")
        .object(6, "<< /FT /Tx /T (name) /V (old) >>")
        .object(7, "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 /Length 8 0 R >>\nstream\nab\nendstream\ncd\nendstream")
        .object(8, "15")
        .object(9, "<< /Producer (first) /Pic 7 0 R >>")
        .object(1, "<</Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm 5 0 R>>")
        .trailer("/Info 9 0 R");
    return b.build();
}

// The same bytes with the cross-reference offset broken: opening rebuilds
// the index from the object headers, and every save is a full one.
std::string damaged(std::string file) {
    const auto at = file.rfind("startxref");
    file.replace(at, std::string::npos, "startxref\n9\n%%EOF\n");
    return file;
}

Dict dict_of(const Document& d, std::uint32_t num) {
    const Object& o = *d.get(num, 0);
    if (const auto* s = o.as_stream()) return s->dict;
    return o.as_dict() ? *o.as_dict() : Dict{};
}

void set_entry(Document& d, std::uint32_t num, const char* key, Object value) {
    Dict dict = dict_of(d, num);
    dict.set(key, std::move(value));
    d.set(num, 0, Object(std::move(dict)));
}

TEST(SaveMemo, WritesAfterEachEditEqualFreshWritesOfADamagedFile) {
    struct Step {
        const char* what;
        // Applied to the document of the step before; `history` holds
        // every earlier state (undo and redo go back to one).
        std::function<void(Document&, const std::vector<Document>&)> change;
    };
    const std::vector<Step> steps = {
        {"unchanged", [](Document&, const auto&) {}},
        {"content of one page",
         [](Document& d, const auto&) {
             d.set(11, 0, Object(object::Stream{Dict{}, bytes::Bytes(std::vector<std::uint8_t>{'0', ' ', '0', ' ', 'm'})}));
         }},
        {"undo", [](Document& d, const auto& history) { d = history[history.size() - 2]; }},
        {"redo", [](Document& d, const auto& history) { d = history[history.size() - 2]; }},
        {"a comment added",
         [](Document& d, const auto&) {
             Dict annot;
             annot.set("Type", Object::name("Annot"));
             annot.set("Subtype", Object::name("Text"));
             annot.set("Rect", Object(Array{Object(0), Object(0), Object(9), Object(9)}));
             const std::uint32_t n = d.add(Object(std::move(annot)));
             set_entry(d, 10, "Annots", Object(Array{Object::reference(n, 0), Object::reference(12, 0)}));
         }},
        {"a field value", [](Document& d, const auto&) { set_entry(d, 6, "V", Object(object::PdfString::from_bytes("new"))); }},
        {"metadata", [](Document& d, const auto&) { set_entry(d, 9, "Producer", Object(object::PdfString::from_bytes("second"))); }},
        {"an object renumbering the rest (a new first page)",
         [](Document& d, const auto&) {
             Dict kids = dict_of(d, 2);
             Array list = *kids.get("Kids")->as_array();
             Dict page = dict_of(d, 13);
             const std::uint32_t n = d.add(Object(std::move(page)));
             list.insert(list.begin(), Object::reference(n, 0));
             kids.set("Kids", Object(std::move(list)));
             kids.set("Count", Object(13));
             d.set(2, 0, Object(std::move(kids)));
         }},
        {"the picture's length object",
         [](Document& d, const auto&) {
             // The data's first "endstream" now ends it.
             d.set(8, 0, Object(2));
         }},
        {"an object freed", [](Document& d, const auto&) { d.free(9, 0); }},
        {"undo to the opened state", [](Document& d, const auto& history) { d = history.front(); }},
    };
    for (const bool object_streams : {true, false}) {
        for (const bool broken : {true, false}) {
            Document d = opened(broken ? damaged(memo_file()) : memo_file());
            if (!broken) d.full_rewrite = true;
            ASSERT_TRUE(needs_full_write(d));
            auto memo = std::make_shared<SaveMemo>();
            std::vector<Document> history{d};
            for (const Step& step : steps) {
                SCOPED_TRACE(::testing::Message() << step.what << (broken ? ", rebuilt index" : ", full rewrite")
                                                  << (object_streams ? ", object streams" : ""));
                step.change(d, history);
                history.push_back(d);
                WriteOptions fresh;
                fresh.id_seed = 7;
                fresh.object_streams = object_streams;
                WriteOptions remembered = fresh;
                remembered.memo = memo;
                auto cold = write_incremental(d, fresh);
                ASSERT_TRUE(cold) << cold.error().message();
                // Twice: the first fills the memo with this state, the second
                // writes from it alone, every object stream's compressed data
                // included.
                const std::string_view cold_text(reinterpret_cast<const char*>(cold->data()), cold->size());
                std::uint64_t streams = 0;
                for (auto at = cold_text.find("/ObjStm"); at != std::string_view::npos;
                     at = cold_text.find("/ObjStm", at + 1))
                    ++streams;
                EXPECT_EQ(streams > 0, object_streams);
                for (int round = 0; round < 2; ++round) {
                    const std::uint64_t hits = memo->packed_hits();
                    auto warm = write_incremental(d, remembered);
                    ASSERT_TRUE(warm) << warm.error().message();
                    EXPECT_TRUE(*warm == *cold) << "round " << round;
                    if (round == 1) EXPECT_EQ(memo->packed_hits() - hits, streams);
                    else EXPECT_LE(memo->packed_hits() - hits, streams);
                }
            }
            // The memo was used, not bypassed.
            EXPECT_GT(memo->objects(), 20u);
            if (object_streams) { EXPECT_GT(memo->texts(), 20u); }
        }
    }
}

TEST(SaveMemo, AnotherOpeningStartsItAfresh) {
    auto memo = std::make_shared<SaveMemo>();
    WriteOptions options;
    options.object_streams = true;
    options.memo = memo;
    Document first = opened(damaged(memo_file()));
    // A second opening of other bytes with the same object numbers.
    std::string other = memo_file();
    other.replace(other.find("(first)"), 7, "(other)");
    Document second = opened(damaged(other));
    for (const Document* d : {&first, &second, &first}) {
        WriteOptions cold = options;
        cold.memo = nullptr;
        EXPECT_TRUE(*write_full(*d, options) == *write_full(*d, cold));
    }
}

// An object is reported held only where the document's overlay or the
// memo's store holds that very object; a reference that reads as null is
// not held, and neither is what another opening's memo kept.
TEST(SaveMemo, HeldOnlyWhatTheDocumentOrTheMemoKeeps) {
    Document doc = opened(damaged(memo_file()));
    set_entry(doc, 9, "Edited", Object(42));
    SaveMemo memo;
    memo.begin(doc);
    document::ObjectReader reader = doc.object_reader();
    struct Case {
        const char* name;
        std::uint32_t num;
        std::uint16_t generation;
        bool held;
        bool null;
    };
    const Case cases[] = {
        {"overlay object", 9, 0, true, false},
        {"file object, first read", 6, 0, true, false},
        {"file object, read again", 6, 0, true, false},
        {"wrong generation", 6, 1, false, true},
        {"no such object", 999, 0, false, true},
    };
    document::SharedObject first;
    for (const Case& c : cases) {
        bool held = !c.held;
        document::SharedObject got = memo.get_held(reader, c.num, c.generation, held);
        EXPECT_EQ(held, c.held) << c.name;
        EXPECT_EQ(got->is_null(), c.null) << c.name;
        if (c.num == 6 && c.generation == 0) {
            if (!first) first = got;
            EXPECT_EQ(got.get(), first.get()) << c.name << ": the memo serves the object it holds";
        }
    }
    EXPECT_EQ(memo.objects(), 1u);
    bool held = false;
    EXPECT_EQ(memo.get_held(reader, 9, 0, held).get(), doc.get(9, 0).get()) << "the overlay's own object";

    // The same memo begun on another opening holds nothing of the first.
    std::string other = memo_file();
    other.replace(other.find("(first)"), 7, "(other)");
    Document second = opened(damaged(other));
    memo.begin(second);
    EXPECT_EQ(memo.objects(), 0u);
}

// A save takes the last save's order only where a walk would find the same
// one; every save equals a fresh one, and each change is taken or walked as
// the case says.
TEST(SaveMemo, OrderTakenFromTheLastSaveOnlyWhereAWalkFindsTheSame) {
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
        bool taken;
        // Whether the next save of the same state takes it: not after a
        // walk that loaded a file object through an edited one (such a
        // load is not kept with what it read).
        bool then_taken = true;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](Document&) {}, true},
        {"a page's content, no references",
         [](Document& d) {
             d.set(11, 0, Object(object::Stream{Dict{}, bytes::Bytes(std::vector<std::uint8_t>{'0', ' ', 'g'})}));
         },
         true},
        {"a field value, same references",
         [](Document& d) { set_entry(d, 6, "V", Object(object::PdfString::from_bytes("new"))); }, true},
        {"an object nothing refers to", [](Document& d) { d.set(60, 0, Object(7)); }, true},
        {"a new reference", [](Document& d) { set_entry(d, 6, "Kid", Object::reference(7, 0)); }, false},
        {"a reference dropped",
         [](Document& d) {
             Dict info = dict_of(d, 9);
             info.remove("Pic");
             d.set(9, 0, Object(std::move(info)));
         },
         false},
        // Object 7's /Length is object 8: the picture reads differently.
        {"what a load consulted", [](Document& d) { d.set(8, 0, Object(2)); }, false, false},
        // Object 9 names object 40, which did not exist.
        {"a missing object made", [](Document& d) { d.set(40, 0, Object(5)); }, false},
        {"an ordered object's generation", [](Document& d) { d.set(6, 1, Object(Dict{})); }, false},
        {"an ordered object freed", [](Document& d) { d.free(4, 0); }, false},
        {"a stream made a dictionary", [](Document& d) { d.set(11, 0, Object(Dict{})); }, false},
    };
    for (const bool object_streams : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (object_streams ? ", object streams" : ""));
            std::string file = memo_file();
            file.replace(file.find("/Producer (first)"), 17, "/Producer (first) /Extra 40 0 R");
            Document d = opened(damaged(file));
            auto memo = std::make_shared<SaveMemo>();
            WriteOptions fresh;
            fresh.id_seed = 7;
            fresh.object_streams = object_streams;
            WriteOptions remembered = fresh;
            remembered.memo = memo;
            ASSERT_TRUE(write_full(d, remembered));
            ASSERT_EQ(memo->orders_reused(), 0u);
            c.change(d);
            auto cold = write_full(d, fresh);
            auto warm = write_full(d, remembered);
            ASSERT_TRUE(cold && warm);
            EXPECT_TRUE(*warm == *cold);
            EXPECT_EQ(memo->orders_reused(), c.taken ? 1u : 0u);
            // The next save of the same state.
            auto again = write_full(d, remembered);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == *cold);
            EXPECT_EQ(memo->orders_reused(), (c.taken ? 1u : 0u) + (c.then_taken ? 1u : 0u));
        }
    }
}

// Whole object streams of the last save are written again from their kept
// data only where the same members come out the same: every save equals a
// fresh one, and an unchanged state takes some.
TEST(SaveMemo, ObjectStreamsWrittenAgainOnlyWhereTheirMembersReadTheSame) {
    struct Case {
        const char* what;
        std::function<void(Document&)> change;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](Document&) {}},
        {"a link's rectangle",
         [](Document& d) { set_entry(d, 12 + 3 * 150, "Rect", Object(Array{Object(1), Object(2), Object(3), Object(4)})); }},
        {"a page's content replaced by a new object",
         [](Document& d) {
             const std::uint32_t n = d.add(Object(object::Stream{Dict{}, bytes::Bytes(std::vector<std::uint8_t>{'q', ' ', 'Q'})}));
             set_entry(d, 10 + 3 * 200, "Contents", Object::reference(n, 0));
         }},
        {"pages in reverse order",
         [](Document& d) {
             Dict pages = dict_of(d, 2);
             Array kids = *pages.get("Kids")->as_array();
             std::reverse(kids.begin(), kids.end());
             pages.set("Kids", Object(std::move(kids)));
             d.set(2, 0, Object(std::move(pages)));
         }},
        {"a new first page",
         [](Document& d) {
             Dict pages = dict_of(d, 2);
             Array kids = *pages.get("Kids")->as_array();
             const std::uint32_t n = d.add(Object(dict_of(d, 13)));
             kids.insert(kids.begin(), Object::reference(n, 0));
             pages.set("Kids", Object(std::move(kids)));
             d.set(2, 0, Object(std::move(pages)));
         }},
        {"a stream moved ahead",
         [](Document& d) { set_entry(d, 1, "OpenAction", Object::reference(10 + 3 * 250 + 1, 0)); }},
        // Pages come first in the order, their contents and links after
        // them: with the first link gone every later page keeps its number
        // but names its contents and link under numbers one lower.
        {"the first page's link dropped",
         [](Document& d) {
             Dict page = dict_of(d, 10);
             page.remove("Annots");
             d.set(10, 0, Object(std::move(page)));
         }},
    };
    std::uint64_t unchanged_hits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d = opened(damaged(dovel_testing::PdfBuilder::numbered_pages(300).build()));
        auto memo = std::make_shared<SaveMemo>();
        WriteOptions fresh;
        fresh.id_seed = 7;
        fresh.object_streams = true;
        WriteOptions remembered = fresh;
        remembered.memo = memo;
        // Twice: the first save reads objects the memo does not keep yet.
        ASSERT_TRUE(write_full(d, remembered));
        ASSERT_EQ(memo->batch_hits(), 0u);
        ASSERT_TRUE(write_full(d, remembered));
        const std::uint64_t before = memo->batch_hits();
        c.change(d);
        auto cold = write_full(d, fresh);
        auto warm = write_full(d, remembered);
        ASSERT_TRUE(cold && warm);
        EXPECT_TRUE(*warm == *cold);
        const std::uint64_t hits = memo->batch_hits() - before;
        if (std::string_view(c.what) == "nothing changed") {
            unchanged_hits = hits;
            EXPECT_GE(hits, 4u);
        } else {
            EXPECT_LT(hits, unchanged_hits);
        }
        auto again = write_full(d, remembered);
        ASSERT_TRUE(again);
        EXPECT_TRUE(*again == *cold);
        EXPECT_GE(memo->batch_hits() - before - hits, 4u) << "the same state again";
    }
}

}  // namespace
}  // namespace dovel_cos::writer
