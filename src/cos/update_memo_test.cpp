// Updates written through a memo of the last update's texts: every write
// equals a write without the memo, and only objects stored unchanged
// (the very object, number and generation) are copied.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "cos/incremental.h"
#include "cos/update_memo.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_cos::writer {
namespace {

using document::Document;
using object::Array;
using object::Dict;
using object::Object;
using object::ObjRef;

// A one-page document whose two annotations, 10 and 11, are the objects the steps edit.
Document memo_fixture() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>");
    b.object(11, "<< /Type /Annot /Subtype /Text /Rect [60 60 80 80] >>");
    auto bytes = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// The assertion ends this helper alone; the calling test records the failure and runs on.
void set_key(Document& doc, std::uint32_t num, std::string_view key, Object value) {
    ASSERT_TRUE(doc.update_dict(ObjRef{num, 0}, [&](Dict& d) { d.set(key, value); }));
}

Object stream_of(std::string_view data) {
    Dict d;
    d.set("Subtype", Object::name("Form"));
    return Object(object::Stream{std::move(d), bytes::Bytes(std::vector<std::uint8_t>(data.begin(), data.end()))});
}

// The id seed and instance bytes are fixed so that separate writes of the same document can be
// compared byte for byte.
WriteOptions memo_options() {
    WriteOptions o;
    o.id_seed = 7;
    o.instance_bytes = std::array<std::uint8_t, 16>{};
    return o;
}

// Each step is written three times: without the memo, through the memo as the step before left it,
// and through the memo once more. All three must give the same bytes.
TEST(UpdateMemo, EachUpdateEqualsAFreshOneAndCopiesOnlyUnchangedObjects) {
    // Each step changes the state the one before left; `reused` is how many
    // objects the memo write copies.
    const struct {
        const char* name;
        std::function<void(Document&)> step;
        std::uint64_t reused;
    } steps[] = {
        {"two comments changed", [](Document& d) {
             set_key(d, 10, "C", Object(Array{Object::integer(1), Object::integer(0), Object::integer(0)}));
             set_key(d, 11, "T", Object(object::PdfString::text("me")));
         }, 0},
        {"nothing changed", [](Document&) {}, 2},
        {"one of them changed again", [](Document& d) { set_key(d, 11, "T", Object(object::PdfString::text("you"))); },
         1},
        {"a stream added", [](Document& d) {
             // The new stream and the changed annotation 10 are written afresh, so 11 is the one
             // object copied.
             const auto n = d.add(stream_of("0 0 m 10 10 l S"));
             set_key(d, 10, "AP", Object(Dict{}));
             (void)n;
         }, 1},
        {"nothing changed after the stream", [](Document&) {}, 3},
        {"an object stored again as it was", [](Document& d) {
             // An edit that changes nothing still stores a new object, so 11 is written again
             // although its value is equal; 10 and the stream are copied.
             ASSERT_TRUE(d.update_dict(ObjRef{11, 0}, [](Dict&) {}));
         }, 2},
        {"the same object under another number", [](Document& d) {
             // Number 11 now holds the object stored under 10. The memo has another object for 11,
             // so the text kept for 10 must not be used there.
             auto slot = d.overlay.find(10);
             ASSERT_NE(slot, d.overlay.end());
             d.overlay.insert_or_assign(11, slot->second);
         }, 2},
        {"an object freed", [](Document& d) { d.free(10, 0); }, 2},
        {"another generation for the same object", [](Document& d) {
             auto slot = d.overlay.find(11);
             ASSERT_NE(slot, d.overlay.end());
             // The same held object goes back under generation 3, so the generation alone keeps
             // the memo from copying it; the stream is still copied.
             const auto object = *slot->second.object();
             d.overlay.insert_or_assign(
                 11, document::state::Slot{document::state::Slot::Stored{3, object}});
         }, 1},
        {"all edits dropped", [](Document& d) { d.overlay.clear(); }, 0},
    };
    // Document and memo live through all the steps, so the expected counts depend on the order of
    // the table.
    Document doc = memo_fixture();
    UpdateMemo memo;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step(doc);
        const auto fresh = write_incremental(doc, memo_options());
        const auto filling = write_incremental(doc, memo_options(), memo);
        // Both results are checked before they are dereferenced below.
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(filling);
        EXPECT_EQ(*filling, *fresh);
        EXPECT_EQ(memo.reused, s.reused);
        // Written again at once, everything written is copied.
        const auto again = write_incremental(doc, memo_options(), memo);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *fresh);
        // With no edit in between, each text in the memo must have been copied; after the last
        // step both numbers are 0.
        EXPECT_EQ(memo.reused, memo.texts.size());
    }
    // Skipping leaves the test here, so the checks that need no outside tool come first.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found";
    // An update copied from the memo passes qpdf's check.
    dovel_testing::TempDir tmp;
    // A new document and memo, with one changed annotation and one added stream: the two objects
    // the second write must copy.
    Document checked = memo_fixture();
    UpdateMemo kept;
    set_key(checked, 10, "C", Object(Array{Object::integer(0), Object::integer(0), Object::integer(1)}));
    ASSERT_TRUE(checked.add(stream_of("1 0 0 RG 0 0 m 5 5 l S")));
    // The first write just fills the memo; the file given to qpdf is the second one.
    ASSERT_TRUE(write_incremental(checked, memo_options(), kept));
    const auto bytes = write_incremental(checked, memo_options(), kept);
    EXPECT_EQ(kept.reused, 2u);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(dovel_testing::write_file(tmp / "memo.pdf", bytes->data(), bytes->size()));
    const auto run = dovel_testing::run_tool({"qpdf", "--check", (tmp / "memo.pdf").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace dovel_cos::writer
