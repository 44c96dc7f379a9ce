// The edit dispatcher: permission check, edit context, batches and the arms
// with logic of their own.
#include "engine/edit/run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <span>
#include <string>

#include <map>
#include <set>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "annot/links.h"
#include "engine/test_docs.h"
#include "organize/page_order.h"
#include "organize/pages.h"
#include "testing/pdf_builder.h"
#include "organize/info.h"
#include "organize/labels.h"
#include "organize/outline_io.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_crypt::Permissions;
using K = Edit::Kind;

// The counter sits behind a shared pointer, so copies of the returned function continue one
// sequence instead of starting again. A 32-byte draw gives 1 to 32 and the next one 33 to 64; the
// byte wraps to 0 after 255. No 32-byte draw can be all zeros, which `EditCtx::entropy` would
// refuse.
RandomFill counting_random() {
    auto n = std::make_shared<std::uint8_t>(0);
    return [n](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
        for (auto& b : out) b = ++*n;
        return {};
    };
}

// For tests that protect a document but don't look at the random bytes. Each context gets its own
// counter starting at 1, so tests don't depend on one another or on the system's source.
EditCtx ctx_with_random() {
    EditCtx ctx;
    ctx.random = counting_random();
    return ctx;
}

// The whole message is built here because the tests compare complete texts. A table row then needs
// to name just the refused action, for example "comments".
std::string refusal(const char* action) {
    return std::string("the document's security settings don't allow ") + action +
           "; open it with the owner password to make this change";
}

// ---- permissions ----

Edit of_kind(unsigned tag);

// The permission bits are all zero, so a pass can come from nothing but the owner flag. The loop
// runs over every tag, which includes the security kinds and a batch with no members.
TEST(CheckPermission, OwnerRightsPassEverything) {
    const Permissions owner{4, 0, true};
    for (unsigned t = 0; t < Edit::kKinds; ++t) {
        EXPECT_TRUE(check_permission(of_kind(t), owner)) << t;
    }
}

// Each row pairs one kind with one permission mask. The existing notes count bits from 1, so bit 4
// is 0x8, bit 5 is 0x10, bit 6 is 0x20, bit 9 is 0x100 and bit 11 is 0x400.
TEST(CheckPermission, KindsByTheirBits) {
    struct Case {
        // The position of the kind in the edit variant, as `of_kind` takes it. Inserting a kind
        // before others in the variant shifts these numbers, and the rows then test other kinds.
        unsigned tag;
        std::int64_t revision;
        // Unsigned so that masks up to 0xFFFFFFFF and complements such as `~0x800u` can be written
        // directly; the loop converts them to the signed type that `Permissions` holds.
        std::uint32_t bits;
        const char* refused;  // nullptr: passes
    };
    // Where a kind needs two rights, the expected text also fixes which is tested first. Tag 20
    // with 0x10 alone has copying but not assembly and must say "page changes"; with 0x400 alone
    // it gets past that and must say "copying text and images". The mask 0xF3C has bits 3 to 6 and
    // 9 to 12 set, and the refused rows next to it clear just 0x4.
    const Case cases[] = {
        // page organisation: bit 4 up to revision 2, bit 11 from revision 3
        {0, 2, 0x8, nullptr},
        {0, 2, 0x400, "page changes"},
        {0, 3, 0x400, nullptr},
        {0, 3, 0x8, "page changes"},
        {8, 4, 0x400, nullptr},
        {10, 6, 0x0, "page changes"},
        {18, 3, 0x400, nullptr},
        {21, 3, 0x8, "page changes"},
        // document information is a change to the document
        {9, 3, 0x400, "changes to the document"},
        {9, 3, 0x8, nullptr},
        // text-style bookmarks: assembly first, then copying
        {20, 3, 0x400 | 0x10, nullptr},
        {20, 3, 0x10, "page changes"},
        {20, 3, 0x400, "copying text and images"},
        {20, 2, 0x8, "copying text and images"},
        // comments
        {22, 3, 0x20, nullptr},
        {45, 3, 0x8, "comments"},
        {107, 4, 0x20, nullptr},
        {107, 4, 0x100, "comments"},
        // filling in forms: bit 6, or from revision 3 bit 9 alone
        {46, 2, 0x20, nullptr},
        {46, 2, 0x100, "filling in form fields"},
        {46, 3, 0x100, nullptr},
        {47, 3, 0x0, "filling in form fields"},
        {50, 4, 0x100, nullptr},
        {51, 4, 0x20, nullptr},
        {75, 3, 0x8, "filling in form fields"},
        {76, 3, 0x100, nullptr},
        // every other kind: bit 4
        {48, 3, 0x8, nullptr},
        {48, 3, 0x20 | 0x100, "changes to the document"},
        {77, 3, 0x0, "changes to the document"},
        {112, 3, 0x8, nullptr},
        {61, 3, 0x8, nullptr},
        {61, 3, 0x20, "changes to the document"},
        // PDF/A conversion and security need everything
        {73, 3, 0xF3C, nullptr},
        {73, 3, 0xF3C & ~0x4u, "removing the encryption, which PDF/A forbids"},
        {113, 4, 0xF3C, nullptr},
        {113, 4, 0xF38, "changing security"},
        {114, 2, 0xFFFFFFFF & ~0x800u, "changing security"},
        {114, 6, 0xFFFFFFFF, nullptr},
    };
    for (const auto& c : cases) {
        // The third member is the owner flag. It must be false here, or every row would pass
        // whatever its bits.
        auto r = check_permission(of_kind(c.tag), Permissions{c.revision,
                                                              static_cast<std::int32_t>(c.bits),
                                                              false});
        // A row that should pass has no error to read, so it ends here. `EXPECT_TRUE` rather than
        // an assertion lets the remaining rows run after a mismatch.
        if (!c.refused) {
            EXPECT_TRUE(r) << "tag " << c.tag << " R" << c.revision << " bits " << c.bits;
            continue;
        }
        // This has to be fatal: reading `error()` of a result that holds success is undefined.
        ASSERT_FALSE(r) << "tag " << c.tag << " R" << c.revision << " bits " << c.bits;
        EXPECT_EQ(r.error().kind(), error::EditError::Kind::NotPermitted);
        EXPECT_EQ(r.error().message(), refusal(c.refused)) << "tag " << c.tag;
    }
}

// With `annotations` set, the conversion needs two rights. Document changes are tested before
// comments: with neither bit, or with comments alone, the refusal names document changes, and
// comments are named only when 0x8 is present without 0x20.
TEST(CheckPermission, ColourConversionOfAppearancesAlsoNeedsComments) {
    ConvertColours convert;
    convert.annotations = true;
    auto with = [&](std::uint32_t bits) {
        return check_permission(convert, Permissions{3, static_cast<std::int32_t>(bits), false});
    };
    EXPECT_TRUE(with(0x8 | 0x20));
    ASSERT_FALSE(with(0x8));
    EXPECT_EQ(with(0x8).error().message(), refusal("comments"));
    EXPECT_EQ(with(0x20).error().message(), refusal("changes to the document"));
    EXPECT_EQ(with(0).error().message(), refusal("changes to the document"));
}

// The text of the refusal shows which member was reached. `AddAnnotation` passes with 0x20,
// `RotatePages` is the first without its right, and `Protect` would have said "changing security"
// had the check gone on or worked backwards.
TEST(CheckPermission, BatchReturnsItsFirstRefusal) {
    const Permissions p{3, 0x20, false};  // comments only
    Batch batch{"b", {Edit(AddAnnotation{}), Edit(RotatePages{{0}, 90}), Edit(Protect{})}};
    auto r = check_permission(batch, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), refusal("page changes"));

    // The first member passes, so the refusal has to come from inside the inner batch: the check
    // descends into nested batches and returns their refusal unchanged.
    Batch nested{"n", {Edit(AddAnnotation{}), Edit(Batch{"inner", {Edit(SetInfo{"Title", "x"})}})}};
    r = check_permission(nested, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), refusal("changes to the document"));

    // No bit is set here, so an empty batch needs no right at all.
    EXPECT_TRUE(check_permission(Batch{"empty", {}}, Permissions{3, 0, false}));
    EXPECT_TRUE(check_permission(Batch{"ok", {Edit(AddAnnotation{}), Edit(Reply{})}}, p));
}

// ---- the context ----

TEST(EditCtxMeta, IdentifiersAreVersionFourFormAndRepeatable) {
    // The date and author are set on this context but not on the second one below, so equal names
    // there show that the identifier depends on neither.
    EditCtx a;
    a.seed = 0x0123456789ABCDEFull;
    a.date = "D:20240105010700Z";
    a.author = "Ana";
    const auto m1 = a.meta();
    const auto m2 = a.meta();
    EXPECT_NE(m1.name, m2.name);
    // Two calls advance the counter from 0 to 2 to 4. The second name was therefore made from
    // counter value 2, which the direct call to `meta_identifier` below confirms.
    EXPECT_EQ(a.meta_counter, 4u);
    EXPECT_EQ(m1.date, "D:20240105010700Z");
    for (const auto& m : {m1, m2}) {
        ASSERT_EQ(m.name.size(), 36u) << m.name;
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at these offsets: 8,
        // then 8+1+4 = 13, 18 and 23, for 36 characters in total.
        for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(m.name[dash], '-');
        // Offset 14 opens the third group and holds the version digit. Offset 19 opens the fourth
        // group, whose two top bits are fixed to 10, leaving 8, 9, a or b as its first digit.
        EXPECT_EQ(m.name[14], '4');
        EXPECT_TRUE(std::string("89ab").find(m.name[19]) != std::string::npos) << m.name;
        EXPECT_EQ(m.name.find_first_not_of("0123456789abcdef-"), std::string::npos);
    }
    EditCtx b;
    b.seed = a.seed;
    // This context still has its counter at 0, so it must repeat the first name. The call advances
    // the counter, and the later call on `b` makes another name but still carries no date, because
    // none was lent.
    EXPECT_EQ(b.meta().name, m1.name);
    EXPECT_EQ(meta_identifier(a.seed, 2), m2.name);
    EXPECT_FALSE(b.meta().date);
}

// The recipe worked by hand for seed 0 and counter 0.
TEST(EditCtxMeta, RecipeForSeedZero) {
    // The first mixed word uses this increment once and the second uses it twice, because seed and
    // counter are both 0. Unsigned 64-bit arithmetic wraps, and the recipe relies on that in `2 *
    // g` and in the multiplications.
    constexpr std::uint64_t g = 0x9E3779B97F4A7C15ull;
    // `last` selects the closing shift. The second word leaves it out and the format arguments
    // below apply it to the low 48 bits instead. The result is the same: `z >> 31` has at most 33
    // bits and can't reach the top 16.
    auto steps = [](std::uint64_t z, bool last) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return last ? z ^ (z >> 31) : z;
    };
    const std::uint64_t a = steps(g, true);
    const std::uint64_t b = steps(2 * g, false);
    // The first word gives 32, 16 and 12 bits; its bits 12 to 15 are dropped in favour of the
    // literal 4. The second gives 14 bits under a fixed 10, hence the mask 0x3FFF and the 0x8000,
    // and then 48 bits for the last group. In "ae78" the leading a is binary 1010, which shows the
    // fixed bits.
    const std::string want = fmt::format(
        "{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a & 0xFFFFFFFF) >> 16, a & 0xFFF,
        ((b >> 48) & 0x3FFF) | 0x8000, (b & 0xFFFFFFFFFFFFull) ^ (b >> 31));
    EXPECT_EQ(meta_identifier(0, 0), want);
    // The literal is a second anchor: a mistake made alike in the recipe above and in
    // `meta_identifier` would pass the first comparison but not this one.
    EXPECT_EQ(meta_identifier(0, 0), "e220a839-7b1d-4daf-ae78-9e6aa1b965f4");
    // A seed and a counter that aren't zero show that both enter the result. These are the values
    // behind the second name in the test before.
    EXPECT_EQ(meta_identifier(0x0123456789ABCDEFull, 2), "2f90b72e-996d-4cbe-a2d4-19334c4667ec");
}

// One context is used with three sources in turn, which shows that `entropy` asks the current
// `random` each time and remembers no earlier failure.
TEST(EditCtxEntropy, FailuresAndZeroBytes) {
    EditCtx ctx;
    ctx.random = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
        return std::unexpected("the source is closed");
    };
    auto r = ctx.entropy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no secure randomness available: the source is closed");
    // This source reports success but delivers zeros. The bytes themselves are examined, so such a
    // source can't supply a key or password; having no reason of its own to quote, the message
    // ends without a colon.
    ctx.random = [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
        std::fill(out.begin(), out.end(), 0);
        return {};
    };
    r = ctx.entropy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no secure randomness available");
    ctx.random = nullptr;  // the system's source
    auto first = ctx.entropy();
    auto second = ctx.entropy();
    // Both draws must have succeeded before they are dereferenced. Two equal 32-byte draws from a
    // working source are too unlikely to make the comparison below unreliable.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

// ---- small steps ----

TEST(PdfHeader, WithinTheFirst1024Bytes) {
    // Builds `total` spaces and writes the marker at `offset`, cut off where the buffer ends. That
    // lets a call such as `at(0, 4)` produce an incomplete marker without writing out of bounds.
    auto at = [](std::size_t offset, std::size_t total) {
        std::vector<std::uint8_t> b(total, ' ');
        const std::string h = "%PDF-";
        for (std::size_t i = 0; i < h.size() && offset + i < total; ++i) b[offset + i] = h[i];
        return has_pdf_header(b);
    };
    EXPECT_TRUE(at(0, 5));
    // The marker takes five bytes, so 1019 is the last start that fits: 1019 + 5 = 1024. Starting
    // at 1020 it would end one byte outside the window, although the buffer itself goes on.
    EXPECT_TRUE(at(1019, 4096));
    EXPECT_FALSE(at(1020, 4096));
    EXPECT_FALSE(at(2000, 4096));
    // Here the marker ends exactly with the data, 3 + 5 = 8, so the last possible start in a short
    // buffer has to be tried as well.
    EXPECT_TRUE(at(3, 8));
    // Inputs shorter than five bytes need their own answer: a search limit computed as the size
    // minus 5 would wrap round in unsigned arithmetic.
    EXPECT_FALSE(has_pdf_header({}));
    EXPECT_FALSE(at(0, 4));  // "%PDF" only
    const std::vector<std::uint8_t> zeros(4096, 0);
    EXPECT_FALSE(has_pdf_header(zeros));
    const std::vector<std::uint8_t> four = {'%', 'P', 'D', 'F'};
    EXPECT_FALSE(has_pdf_header(std::span(four).first(4)));
}

// The rows fix the splitting rules. Just the last extension goes, so "archive.tar.gz" keeps
// ".tar"; a leading dot starts a name, not an extension; trailing slashes and a final "." are
// skipped. "/", "" and "a/.." have no usable last component and come back whole. An invalid byte
// 0xFF becomes the three bytes of U+FFFD.
TEST(SourceName, FileStemOrWholePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ana/report.pdf", "report"},
        {"report.pdf", "report"},
        {"archive.tar.gz", "archive.tar"},
        {"dir/.hidden", ".hidden"},
        {"dir/noext", "noext"},
        {"dir/sub/", "sub"},
        {"dir/file.pdf/.", "file"},
        {"/", "/"},
        {"", ""},
        {"a/..", "a/.."},
        {"caf\xC3\xA9.pdf", "caf\xC3\xA9"},
        {"bad\xFF.pdf", "bad\xEF\xBF\xBD"},
        {"/\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(source_name(path), name) << path;
}

TEST(ImageFieldSom, FirstEntryNamingTheFieldElseTheName) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Map by_som;
        const char* name;
        const char* som;
    };
    // In the second row the entries are written with p[1] first, but the map sorts its keys, so
    // p[0] must win. The last row has the name as a key with another field as its value: the
    // search goes by value, and the result "img" is the fallback to the name.
    const Case cases[] = {
        {"bound", {{"form1[0].a[0]", "a"}, {"form1[0].img[0]", "img"}}, "img", "form1[0].img[0]"},
        {"several bound: the first in the map's order",
         {{"form1[0].p[1].img[0]", "img"}, {"form1[0].p[0].img[0]", "img"}}, "img", "form1[0].p[0].img[0]"},
        {"unbound: the name itself", {{"form1[0].a[0]", "a"}}, "form1[0].img[0]", "form1[0].img[0]"},
        {"empty map", {}, "img", "img"},
        {"a key equal to the name is not a match by itself", {{"img", "other"}}, "img", "img"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_field_som(c.by_som, c.name), c.som) << c.what;
}

// ---- batches ----

TEST(RunBatch, EmptyBatchSucceedsAndChangesNothing) {
    // The list of modified objects is taken before the run and compared afterwards, so objects the
    // fixture itself had already marked as modified don't matter.
    auto doc = test_docs::with_pages(2);
    const auto before = doc.modified_objects();
    EditCtx ctx;
    EXPECT_TRUE(run_edit(doc, Batch{"nothing", {}}, ctx));
    EXPECT_EQ(doc.modified_objects(), before);
    EXPECT_FALSE(doc.security_changed);
}

// The protection comes first so that it would leave a trace, an output handler, if it ran before
// the batch was looked through. The refused event is the second member, so the scan has to cover
// the whole batch before the first edit.
TEST(RunBatch, FormScriptEventsAreRefusedBeforeAnythingRuns) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx = ctx_with_random();
    Protect protect;
    protect.settings.open_password = "secret";
    Batch batch{"b", {Edit(protect), Edit(RunXfaEvent{"form.field", "click"})}};
    auto r = run_edit(doc, batch, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a form script event can't be part of a batch of edits");
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Message);
    EXPECT_FALSE(doc.output_handler());  // the protection never ran

    // Inside a nested batch it is refused when that batch runs: the edits
    // before it have run.
    auto doc2 = test_docs::with_pages(1);
    // The scan looks at direct members and doesn't descend. The outer batch therefore starts, the
    // protection runs, and the inner batch is refused when its turn comes. The document is left
    // half changed, which `run_edit` allows because the caller discards the copy on failure.
    Batch nested{"n", {Edit(protect), Edit(Batch{"inner", {Edit(RunXfaEvent{})}})}};
    r = run_edit(doc2, nested, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a form script event can't be part of a batch of edits");
    EXPECT_TRUE(doc2.output_handler());
}

// Each member after the first would fail with its own text, so the message tells where the batch
// ended: deleting the sole page would be an organise error. The protection set by the first member
// applies to the next save, and `RemoveSecurity` still finds the document unprotected.
TEST(RunBatch, StopsAtTheFirstFailure) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx = ctx_with_random();
    Protect protect;
    protect.settings.open_password = "secret";
    Batch batch{"b", {Edit(protect), Edit(RemoveSecurity{}), Edit(DeletePages{{0}})}};
    auto r = run_edit(doc, batch, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the document isn't protected");
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Invalid);
}

TEST(RunBatch, BatchResetFlagIsRestoredAfterEveryEdit) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    // A value that is easy to recognise, so the comparison at the end shows the caller's value
    // coming back and not just a cleared flag. The path tested is the failing one, where a restore
    // placed after an early return would be missed.
    ctx.batch_reset = 7;
    // [reset, reset, script changes that set a value]: both resets flagged;
    // the refusal of the first (a document without fields) still restores
    // the flag.
    dovel_forms::scripting::FieldChange change;
    change.name = "a";
    change.values = std::vector<std::string>{"1"};
    Batch batch{"b", {Edit(ResetFields{}), Edit(ResetFields{}), Edit(ApplyScriptChanges{{change}})}};
    auto r = run_edit(doc, batch, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the document has no form fields");
    EXPECT_EQ(ctx.batch_reset, 7);
}

// The runner is marked as stopped before the batch begins, yet the first edit still runs, as the
// output handler shows. The batch then ends with success. Deleting the page of a one-page document
// would be refused, so the success also proves that the second edit was skipped.
TEST(RunBatch, StoppedScriptRunnerEndsTheBatchQuietly) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx = ctx_with_random();
    ctx.script_runner.emplace();
    ctx.script_runner->stop_reason = "a script ran too long";
    Protect protect;
    protect.settings.open_password = "secret";
    Batch batch{"b", {Edit(protect), Edit(DeletePages{{0}})}};
    EXPECT_TRUE(run_edit(doc, batch, ctx));  // the second edit never runs
    EXPECT_TRUE(doc.output_handler());
}

TEST(RunBatch, RunnerFactsAreRebuiltAfterEditsThatAreNotFormEdits) {
    auto doc = test_docs::with_pages(3);
    EditCtx ctx = ctx_with_random();
    ctx.script_runner.emplace();
    // Stale values are planted here and must be gone afterwards, because an edit that isn't a form
    // edit may have changed what they were computed from. `carried` is the counterpart: it is set
    // as well and must survive the rebuild.
    ctx.script_runner->calculations = std::vector<std::pair<std::size_t, std::string>>{{0, "AFSimple_Calculate()"}};
    ctx.script_runner->snapshot_cache[1] = dovel_js::model::FieldState{};
    ctx.script_runner->carried = true;
    Protect protect;
    protect.settings.open_password = "secret";
    EXPECT_TRUE(run_edit(doc, Batch{"b", {Edit(protect)}}, ctx));
    // The count is read again from the working copy, which has three pages.
    EXPECT_EQ(ctx.script_runner->info.page_count, 3u);
    EXPECT_FALSE(ctx.script_runner->calculations);
    EXPECT_TRUE(ctx.script_runner->snapshot_cache.empty());
    EXPECT_TRUE(ctx.script_runner->carried);
}

// Without a runner the call must do nothing, and in particular must not create one as a side
// effect.
TEST(InvalidateSnapshot, DropsCachesOnlyWhenThereIsARunner) {
    EditCtx ctx;
    invalidate_form_script_snapshot(ctx);
    EXPECT_FALSE(ctx.script_runner);
    ctx.script_runner.emplace();
    ctx.script_runner->calculations = std::vector<std::pair<std::size_t, std::string>>{{0, "x"}};
    ctx.script_runner->snapshot_cache[5] = dovel_js::model::FieldState{};
    // A pointer to an empty list is not null, so the check below tells a dropped snapshot list
    // from one that merely has no entries.
    ctx.script_runner->last_snapshots = std::make_shared<const std::vector<dovel_js::model::FieldState>>();
    invalidate_form_script_snapshot(ctx);
    EXPECT_FALSE(ctx.script_runner->calculations);
    EXPECT_TRUE(ctx.script_runner->snapshot_cache.empty());
    EXPECT_FALSE(ctx.script_runner->last_snapshots);
}

// ---- arms with logic of their own ----

TEST(Arms, DuplicatingPagesAfterAppliedRedactionsIsRefused) {
    // The applied mark is put into the context by hand, as if an earlier member of the batch had
    // left it. The duplication arm decides from `redaction_marks` alone here, since this document
    // was never redacted; any batch that shares the context is covered the same way.
    auto doc = test_docs::with_pages(2);
    EditCtx ctx;
    dovel_redact::Mark mark;
    mark.annotation = dovel_cos::object::ObjRef{12, 0};
    mark.areas = {{0, 0, 10, 10}};
    ctx.redaction_marks.push_back({dovel_cos::object::ObjRef{10, 0}, mark});
    auto r = run_edit(doc, DuplicatePages{{0}, {}}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "a batch that applies redactions can't also copy pages: the copies can't be "
              "checked against the marks; the document was not changed");
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Message);
}

// The checks come in order: at least one level, then no two alike, then the search for text. The
// messages count levels from 1.
TEST(Arms, BookmarksFromTextStylesChecksItsLevels) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto run = [&](std::vector<text_style_bookmarks::TextStyle> levels) {
        return run_edit(doc, BookmarksFromTextStyles{std::move(levels)}, ctx);
    };
    auto r = run({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "choose a text style for at least one bookmark level");
    // Sizes that lie close together count as one style: 12 and 12.25 clash here and 12 and 11.9
    // clash below, while 12 and 12.3 in the last call are distinct.
    r = run({{"Helvetica", 12, true, false}, {"Helvetica", 12.25, true, false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "bookmark levels 1 and 2 have the same text style: choose a different one for each "
              "level");
    // The clash is between levels that aren't neighbours, so every pair has to be compared. Level
    // 3 differs from level 2 by size, and level 1 by font.
    r = run({{"Times", 18, true, false},
             {"Helvetica", 12, false, false},
             {"Helvetica", 14, false, false},
             {"Helvetica", 11.9, false, false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "bookmark levels 2 and 4 have the same text style: choose a different one for each "
              "level");
    // These four get past the comparison through a size 0.3 apart, a font name in other capitals,
    // and a different last flag. The error that follows comes from the blank page and so proves
    // that the levels were accepted.
    r = run({{"Helvetica", 12, true, false}, {"Helvetica", 12.3, true, false},
             {"helvetica", 12, true, false}, {"Helvetica", 12, true, true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no text is set in the chosen styles");  // distinct levels, a blank page
}

// Neither the document nor the context has anything of an XFA form, so the event is refused here
// by its own arm. Within a batch the same kind is turned away earlier and with another text.
TEST(Arms, FormScriptEventNeedsALaidOutForm) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto r = run_edit(doc, RunXfaEvent{"form.a", "exit"}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this is not a laid-out XFA form, or JavaScript is off");
}

TEST(Arms, GroupedTextOnAPageWithoutAnyIsRefused) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto r = run_edit(doc, PrepareGroupedText{0}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Message);
    EXPECT_EQ(r.error().message(), "this page has no supported grouped text to prepare");
    // A refused preparation must leave the context empty, so the session can't mistake it for a
    // finished one.
    EXPECT_FALSE(ctx.preparation);
}

TEST(Arms, RemovingSecurityOfAnUnprotectedDocumentIsInvalid) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto r = run_edit(doc, RemoveSecurity{}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Invalid);
    EXPECT_EQ(r.error().message(), "the document isn't protected");
}

TEST(Arms, ProtectValidatesAndSetsTheNextSavesEncryption) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx = ctx_with_random();
    // The settings are validated before anything is stored, so this refusal leaves no output
    // handler and the same document can take the valid request below.
    Protect bad;  // neither password
    auto r = run_edit(doc, bad, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "enter a password to open the document, a permissions password, or both");
    EXPECT_FALSE(doc.output_handler());

    Protect good;
    good.settings.open_password = "open";
    good.settings.compatibility = protection::Compatibility::Aes128;
    ASSERT_TRUE(run_edit(doc, good, ctx));
    // Running the edit encrypts nothing yet: it stores the handler that the next save will use and
    // raises the flag that tells of the change.
    ASSERT_TRUE(doc.output_handler());
    EXPECT_TRUE(doc.security_changed);
}

// Without a permissions password the owner password is random: the saved
// file opens with the open password, without owner rights, and two
// protections give two different files.
TEST(Arms, ProtectWithoutPermissionsPasswordWritesARandomOne) {
    auto original = Document::open(test_docs::minimal_pdf(1));
    ASSERT_TRUE(original);
    std::vector<std::vector<std::uint8_t>> saved;
    for (int i = 0; i < 2; ++i) {
        // Both passes start from a clone of one opened document with equal settings, so a
        // difference between the saved files comes from the random material.
        Document doc = original->clone();
        EditCtx ctx;  // the system's random source
        Protect p;
        p.settings.open_password = "open";
        ASSERT_TRUE(run_edit(doc, p, ctx));
        dovel_cos::writer::WriteOptions options;
        auto out = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(out) << out.error().message();
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(*out);
        auto again = Document::open_with_password(shared, "open");
        ASSERT_TRUE(again) << again.error().message();
        ASSERT_TRUE(again->permissions());
        // The open password gives access but not ownership, because the permissions password that
        // would give it was drawn at random and isn't known to anyone here. Revision 6 is what the
        // default compatibility produces.
        EXPECT_FALSE(again->permissions()->owner);
        EXPECT_EQ(again->permissions()->revision, 6);
        EXPECT_FALSE(Document::open(shared));  // needs the password
        saved.push_back(*out);
    }
    EXPECT_NE(saved[0], saved[1]);
}

// The random permissions password is the entropy bytes in lowercase
// hexadecimal: with a known source it opens the file with owner rights.
TEST(Arms, ProtectsPermissionsPasswordIsTheEntropyInHex) {
    auto original = Document::open(test_docs::minimal_pdf(1));
    ASSERT_TRUE(original);
    Document doc = original->clone();
    EditCtx ctx;
    ctx.random = [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
        // The 32 bytes run from A0 to BF without overflowing. Each has a letter as its first
        // hexadecimal digit, so changing the capitals further down alters every pair of digits.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
        return {};
    };
    Protect p;
    p.settings.open_password = "open";
    ASSERT_TRUE(run_edit(doc, p, ctx));
    auto out = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    ASSERT_TRUE(out) << out.error().message();
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(*out);
    std::string hex;
    // Rebuilds the expected password: 32 bytes at two digits each, 64 characters from "a0a1" to
    // "bebf".
    for (int i = 0; i < 32; ++i) hex += fmt::format("{:02x}", 0xA0 + i);
    auto owner = Document::open_with_password(shared, hex);
    ASSERT_TRUE(owner) << owner.error().message();
    ASSERT_TRUE(owner->permissions());
    EXPECT_TRUE(owner->permissions()->owner);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto upper = Document::open_with_password(shared, hex);
    // Three outcomes are accepted: the file doesn't open, it reports no permissions, or it opens
    // without owner rights. What is ruled out is owner rights for the uppercase spelling.
    EXPECT_TRUE(!upper || !upper->permissions() || !upper->permissions()->owner) << "lowercase digits only";
}

// With just an open password the arm needs entropy for the other one, so the source's failure
// reaches the caller with its reason attached. No handler is set, so a later save can't use
// half-made protection.
TEST(Arms, ProtectFailsWithTheEntropyError) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    ctx.random = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
        return std::unexpected("no device");
    };
    Protect p;
    p.settings.open_password = "open";
    auto r = run_edit(doc, p, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no secure randomness available: no device");
    EXPECT_FALSE(doc.output_handler());
}

// ---- document information, bookmarks, numbering, identification ----

using Kind = error::EditError::Kind;
namespace organize = dovel_organize;

// Wraps a description in a fixed frame that binds the x and rdf prefixes; any other prefix must be
// declared by the description itself. Tests build both the input and the expected packet with it,
// so an edit that altered the frame would show up too.
std::string xmp_packet(std::string_view description) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           std::string(description) + "\n</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// Gives the catalog of a `test_docs` document the packet as /Metadata 5.
void add_packet(Document& doc, const std::string& text) {
    using dovel_cos::object::Stream;
    auto sd = test_docs::dict({{"Type", test_docs::Object::name("Metadata")},
                               {"Subtype", test_docs::Object::name("XML")}});
    doc.set(5, 0, test_docs::Object(Stream::from_raw(sd, {text.begin(), text.end()})));
    // The catalog, object 1 of the fixture, is copied, extended and stored again with `set`, so
    // the change goes through the document like any other.
    auto catalog = *doc.get(1, 0);
    catalog.as_dict_mut()->set("Metadata", test_docs::ref(5));
    doc.set(1, 0, std::move(catalog));
}

// A document without a packet gives a marker text, so a comparison fails with a readable
// difference and nothing empty is dereferenced.
std::string packet_of(const Document& doc) {
    auto p = organize::xmp::find_packet(doc);
    return p ? p->text : "<none>";
}

// Runs an edit expected to be refused; its error kind and text.
std::pair<Kind, std::string> refused(Document& doc, const Edit& edit) {
    EditCtx ctx;
    auto r = run_edit(doc, edit, ctx);
    // "<ran>" matches none of the expected messages, so an edit that unexpectedly succeeds is
    // reported as a mismatch by the caller's comparison.
    if (r) return {Kind::Message, "<ran>"};
    return {r.error().kind(), r.error().message()};
}

// The assertion leaves this helper and not the test that called it: a failure is recorded, and the
// test carries on with its next line.
void run_ok(Document& doc, const Edit& edit) {
    EditCtx ctx;
    auto r = run_edit(doc, edit, ctx);
    ASSERT_TRUE(r) << edit.kind_name() << ": " << r.error().message();
}

// "title@page" per bookmark, children in brackets, "*" for bold.
std::string outline_text(const std::vector<organize::outline_io::OutlineNode>& nodes) {
    // The recursion starts with an empty string for each list of children, so spaces stand between
    // siblings and not after a bracket. A bold "One" on page index 0 with one child on page 1
    // gives "One*@0[Child@1]"; a bookmark without a page shows "-".
    std::string out;
    for (const auto& n : nodes) {
        if (!out.empty()) out += ' ';
        out += n.title + (n.bold ? "*" : "") + "@" + (n.page ? std::to_string(*n.page) : "-");
        if (!n.children.empty()) out += "[" + outline_text(n.children) + "]";
    }
    return out;
}

// An outline that can't be read yields its error text, so the failure appears in the comparison
// itself.
std::string outline_of(const Document& doc) {
    auto tree = organize::outline_io::outline_tree(doc, {});
    return tree ? outline_text(tree->nodes) : "error: " + tree.error().message();
}

TEST(OrganizeArms, SetInfoWritesInfoAndKeepsTheXmpInStep) {
    auto doc = test_docs::with_pages(1);
    add_packet(doc, xmp_packet("<rdf:Description rdf:about='' "
                               "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
                               "<rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></dc:title>"
                               "</rdf:Description>"));
    // The value is trimmed before it is stored, and the same trimmed text must reach both places.
    // The old title must be gone from the packet, not joined by a second entry.
    run_ok(doc, SetInfo{"Title", "  Caf\xC3\xA9 report "});
    EXPECT_EQ(organize::info(doc, "Title"), "Caf\xC3\xA9 report");
    const std::string packet = packet_of(doc);
    EXPECT_NE(packet.find(">Caf\xC3\xA9 report</rdf:li>"), std::string::npos) << packet;
    EXPECT_EQ(packet.find(">Old<"), std::string::npos);

    run_ok(doc, SetInfo{"Author", "Ana"});
    EXPECT_EQ(organize::info(doc, "Author"), "Ana");
    run_ok(doc, SetInfo{"Author", " \t "});  // a blank value removes the entry
    EXPECT_FALSE(organize::info(doc, "Author"));
    run_ok(doc, SetInfo{"Dept", "Sales"});  // a custom key
    EXPECT_EQ(organize::custom_info(doc).at(0).second, "Sales");

    // A key that can't be a custom property is refused as an organise error
    // and the document keeps its information.
    auto plain = test_docs::with_pages(1);
    const std::pair<Kind, std::string> want{Kind::Organize,
                                            "a custom property name can't contain ' '"};
    EXPECT_EQ(refused(plain, SetInfo{"a b", "x"}), want);
    // The key is checked before anything is written: not even an empty information dictionary may
    // appear in the trailer.
    EXPECT_FALSE(plain.trailer.contains("Info"));
    // The parentheses round the pair are needed because the macro would otherwise split its
    // arguments at the commas inside the template list and the braces.
    EXPECT_EQ(refused(plain, SetInfo{"", "x"}),
              (std::pair<Kind, std::string>{Kind::Organize, "a custom property needs a name"}));
}

// Bookmarks are addressed by paths of positions counted from 0: {} is the top level, {1} its
// second entry and {0, 0} the first child of the first. Each edit changes the positions that the
// following paths refer to, so the steps can't be reordered.
TEST(OrganizeArms, BookmarkEditsChangeTheOutline) {
    auto doc = test_docs::with_pages(3);
    run_ok(doc, AddBookmark{{}, 0, "One", 0, {}, {}});
    run_ok(doc, AddBookmark{{}, 1, "Two", 2, {}, 700.0});
    run_ok(doc, AddBookmark{{0}, 0, "Child", 1, {}, {}});
    EXPECT_EQ(outline_of(doc), "One@0[Child@1] Two@2");

    run_ok(doc, RenameBookmark{{1}, "Second"});
    run_ok(doc, SetBookmarkDestination{{1}, 1});
    run_ok(doc, SetBookmarkStyle{{0}, true, {}});
    run_ok(doc, SetBookmarkColour{{0, 0}, std::array<double, 3>{1, 0, 0.5}});
    EXPECT_EQ(outline_of(doc), "One*@0[Child@1] Second@1");
    // Asking for the tree at a path gives a list with that one bookmark. The colour goes in as
    // doubles and comes back as floats; 1, 0 and 0.5 are exact in both, so plain equality works.
    auto tree = organize::outline_io::outline_tree(doc, {0, 0});
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->nodes.size(), 1u);
    EXPECT_EQ(tree->nodes[0].colour, (std::array<float, 3>{1, 0, 0.5}));
    run_ok(doc, SetBookmarkColour{{0, 0}, std::nullopt});
    tree = organize::outline_io::outline_tree(doc, {0, 0});
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->nodes.at(0).colour);

    // Moves the child out to the top level at position 2, the end of a list of two. It is then
    // found at {2}, from where the next move puts it under the second bookmark.
    run_ok(doc, MoveBookmark{{0, 0}, {}, 2});
    EXPECT_EQ(outline_of(doc), "One*@0 Second@1 Child@1");
    run_ok(doc, MoveBookmark{{2}, {1}, 0});
    EXPECT_EQ(outline_of(doc), "One*@0 Second@1[Child@1]");
    run_ok(doc, DeleteBookmark{{0}});
    EXPECT_EQ(outline_of(doc), "Second@1[Child@1]");
}

// Pages and paths are counted differently in the messages: page index 5 is reported as "page 6",
// whereas a path is quoted from 0 exactly as it was given.
TEST(OrganizeArms, BookmarkRefusalsAreOutlineErrors) {
    struct Case {
        Edit edit;
        const char* text;
    };
    const Case cases[] = {
        {AddBookmark{{}, 0, "x", 5, {}, {}}, "page 6 does not exist"},
        {AddBookmark{{}, 0, "", 0, {}, {}}, "the title must not be empty"},
        {AddBookmark{{4}, 0, "x", 0, {}, {}}, "there is no bookmark at [4]"},
        {RenameBookmark{{0, 2}, "x"}, "there is no bookmark at [0, 2]"},
        {DeleteBookmark{{7}}, "there is no bookmark at [7]"},
        {MoveBookmark{{0}, {0}, 0}, "a bookmark cannot be moved inside itself"},
        {SetBookmarkDestination{{0}, 3}, "page 4 does not exist"},
        {SetBookmarkColour{{0}, std::array<double, 3>{0, 2, 0}},
         "a bookmark's colour must be three numbers from 0 to 1"},
        {SetBookmarkStyle{{3}, true, true}, "there is no bookmark at [3]"},
        {ImportBookmarks{{organize::outline_io::OutlineNode{}}, {0}, 0, true},
         "replace applies to the whole outline: leave the parent out"},
    };
    for (const auto& c : cases) {
        auto doc = test_docs::with_pages(3);
        run_ok(doc, AddBookmark{{}, 0, "One", 0, {}, {}});
        // The outline is recorded before the refused edit and compared afterwards: these refusals
        // must leave it as it was. A new document for each row keeps the rows independent.
        const auto before = outline_of(doc);
        auto [kind, text] = refused(doc, c.edit);
        EXPECT_EQ(kind, Kind::Outline) << c.edit.kind_name() << ": " << text;
        EXPECT_EQ(text, c.text) << c.edit.kind_name();
        EXPECT_EQ(outline_of(doc), before) << c.edit.kind_name();
    }
}

TEST(OrganizeArms, ImportBookmarksTakesTheExportedTree) {
    auto src = test_docs::with_pages(3);
    run_ok(src, AddBookmark{{}, 0, "A", 0, {}, {}});
    run_ok(src, AddBookmark{{0}, 0, "A.1", 2, {}, 100.0});
    run_ok(src, AddBookmark{{}, 1, "B", 1, {}, {}});
    run_ok(src, SetBookmarkStyle{{1}, true, {}});
    auto exported = organize::outline_io::outline_tree(src, {});
    ASSERT_TRUE(exported);

    auto dst = test_docs::with_pages(3);
    run_ok(dst, AddBookmark{{}, 0, "Old", 0, {}, {}});
    run_ok(dst, ImportBookmarks{exported->nodes, {}, 0, true});
    // "Old" is gone because replace is set. The comparisons below then check whole nodes,
    // including details that the short text form leaves out.
    EXPECT_EQ(outline_of(dst), "A@0[A.1@2] B*@1");
    auto again = organize::outline_io::outline_tree(dst, {});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->nodes.size(), exported->nodes.size());
    EXPECT_EQ(again->nodes[1], exported->nodes[1]);
    EXPECT_EQ(again->nodes[0].children, exported->nodes[0].children);

    // Without replace: under a parent, at a position past its last child.
    run_ok(dst, ImportBookmarks{{exported->nodes[1]}, {0}, 9, false});
    EXPECT_EQ(outline_of(dst), "A@0[A.1@2 B*@1] B*@1");
}

TEST(OrganizeArms, NumberPagesWritesLabelsAroundTheStretch) {
    using organize::labels::LabelRange;
    auto doc = test_docs::with_pages(6);
    run_ok(doc, NumberPages{1, 2, LabelStyle::LowerRoman, "", 1});
    // Numbering pages 1 and 2 splits the document in three. The page at index 3 was numbered 4
    // before, so a range is added there that continues with 4; without it the roman numerals would
    // run on to the end.
    auto ranges = organize::labels::checked_ranges(doc);
    ASSERT_TRUE(ranges);
    EXPECT_EQ(*ranges, (std::vector<LabelRange>{{0, LabelStyle::Decimal, "", 1},
                                                {1, LabelStyle::LowerRoman, "", 1},
                                                {3, LabelStyle::Decimal, "", 4}}));
    // This stretch reaches the last page, index 5, so no continuing range follows it. The starts
    // are then 0, 1, 3 and 4, and the last one has a prefix but no number style.
    run_ok(doc, NumberPages{4, 5, std::nullopt, "App-", 1});
    ranges = organize::labels::checked_ranges(doc);
    ASSERT_TRUE(ranges);
    ASSERT_EQ(ranges->size(), 4u);
    EXPECT_EQ(ranges->back(), (LabelRange{4, std::nullopt, "App-", 1}));
    // Numbering the pages back as they were removes the labels altogether.
    run_ok(doc, NumberPages{1, 5, LabelStyle::Decimal, "", 2});
    // Page index 1 gets number 2 and so on up to index 5 with 6, which is what a document without
    // labels shows anyway. The entry in the catalog is removed, not left behind with one plain
    // range.
    EXPECT_FALSE(doc.get(1, 0)->as_dict()->contains("PageLabels"));

    // The document has six pages. The stretch from 2 to 7 starts inside it, and the message names
    // the end that lies outside.
    const std::pair<Kind, std::string> past{Kind::Organize, "page 8 does not exist"};
    EXPECT_EQ(refused(doc, NumberPages{2, 7, LabelStyle::Decimal, "", 1}), past);
    // 1,025 bytes is one more than the limit allows.
    EXPECT_EQ(refused(doc, NumberPages{0, 0, LabelStyle::Decimal, std::string(1025, 'p'), 1}),
              (std::pair<Kind, std::string>{
                  Kind::Organize,
                  "Page labels could not be processed: a prefix exceeds 1024 UTF-8 bytes"}));
}

TEST(OrganizeArms, RemoveStandardIdentification) {
    auto doc = test_docs::with_pages(1);
    add_packet(doc, xmp_packet("<rdf:Description rdf:about='' "
                               "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='2' "
                               "pdfaid:conformance='B' keep='1'/>"));
    run_ok(doc, RemoveStandardId{false});
    // The whole packet is compared. The two identifying attributes go, while the namespace
    // declaration and the unrelated `keep` stay as they were.
    EXPECT_EQ(packet_of(doc), xmp_packet("<rdf:Description rdf:about='' "
                                         "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
                                         "keep='1'/>"));
    const std::pair<Kind, std::string> no_pdfa{Kind::Organize,
                                               "the document doesn't declare PDF/A"};
    // A second removal finds nothing to remove and is refused, so success means that an
    // identification was really taken out. The argument selects the standard: false for PDF/A,
    // true for PDF/X.
    EXPECT_EQ(refused(doc, RemoveStandardId{false}), no_pdfa);
    const std::pair<Kind, std::string> no_pdfx{Kind::Organize,
                                               "the document doesn't declare PDF/X"};
    EXPECT_EQ(refused(doc, RemoveStandardId{true}), no_pdfx);

    // The PDF/X version is an entry in the document information, so the test declares it with an
    // ordinary `SetInfo` and expects the removal to clear it from there.
    run_ok(doc, SetInfo{"GTS_PDFXVersion", "PDF/X-4"});
    run_ok(doc, RemoveStandardId{true});
    EXPECT_FALSE(organize::info(doc, "GTS_PDFXVersion"));
}

// ---- one request of each kind, by tag ----

Edit of_kind(unsigned tag) {
    // Built from the default value of each alternative.
    static const std::vector<Edit> all = [] {
        std::vector<Edit> v;
        // Expands over the indices 0 to `kKinds` - 1 in order, so the position in the list equals
        // the variant's index, the tag. The list is built on the first call and kept.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (v.push_back(Edit(std::variant_alternative_t<I, Edit::Variant>{})), ...);
        }(std::make_index_sequence<Edit::kKinds>{});
        return v;
    }();
    // `at` throws for a tag beyond the last kind, so a wrong row in a table fails the test instead
    // of reading past the list.
    return all.at(tag);
}

// The page organisation arms run their operations on the working copy.
std::vector<std::uint32_t> page_numbers(const Document& doc) {
    // Pages are identified by their object numbers in document order. If the page tree can't be
    // read the list is empty, which matches no expected order.
    std::vector<std::uint32_t> out;
    auto pages = dovel_organize::walk(doc);
    if (pages) {
        for (const auto& p : *pages) out.push_back(p.first.num);
    }
    return out;
}

TEST(PageArms, EachKindChangesThePages) {
    using Nums = std::vector<std::uint32_t>;
    struct Case {
        Edit edit;
        Nums order;  // pages 10, 11, 12 of the fixture; 0 for a new page
    };
    const Case cases[] = {
        {DeletePages{{1}}, {10, 12}},
        {MovePages{{2}, 0}, {12, 10, 11}},
        {ReversePages{{0, 2}}, {12, 11, 10}},
        {InsertBlankPage{1, 200, 300}, {10, 0, 11, 12}},
        {DuplicatePages{{0}, {}}, {10, 0, 11, 12}},
        {RotatePages{{1}, -90}, {10, 11, 12}},
    };
    for (const auto& k : cases) {
        auto doc = test_docs::with_pages(3);
        EditCtx ctx;
        auto r = run_edit(doc, k.edit, ctx);
        ASSERT_TRUE(r) << k.edit.kind_name() << ": " << r.error().message();
        Nums order = page_numbers(doc);
        // A new page may get any free object number, so each number outside 10 to 12 is turned
        // into 0 before the comparison. Inserting at index 1 thus reads 10, 0, 11, 12, and so does
        // duplicating the first page, whose copy goes right behind it.
        for (auto& n : order) n = n >= 10 && n <= 12 ? n : 0;
        EXPECT_EQ(order, k.order) << k.edit.kind_name();
    }
    auto doc = test_docs::with_pages(3);
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, RotatePages{{1}, -90}, ctx));
    // A quarter turn to the left is stored as its positive equivalent, -90 + 360 = 270. The order
    // comparison above can't see a rotation, hence this separate check.
    EXPECT_EQ(dovel_organize::page_rotation(doc, 1).value(), 270);
}

// These refusals come from the page operations, and the arms pass them on as organise errors with
// the text unchanged. Page index 5 is reported as "page 6".
TEST(PageArms, RefusalsAreOrganiseErrors) {
    struct Case {
        Edit edit;
        const char* message;
    };
    const Case cases[] = {
        {DeletePages{{0, 1, 2}}, "a document must keep at least one page"},
        {RotatePages{{0}, 45}, "rotation must be a multiple of 90 degrees"},
        {MovePages{{5}, 0}, "page 6 does not exist"},
        {ReversePages{{1}}, "reversing needs at least two pages"},
    };
    for (const auto& k : cases) {
        auto doc = test_docs::with_pages(3);
        EditCtx ctx;
        auto r = run_edit(doc, k.edit, ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error::EditError::Kind::Organize);
        EXPECT_EQ(r.error().message(), k.message);
    }
}

TEST(PageArms, ReplacePagesOpensTheSourceFile) {
    std::string pdf = dovel_testing::PdfBuilder::minimal("0 0 m 5 5 l S").build();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    auto doc = test_docs::with_pages(3);
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, ReplacePages{{1}, {"donor.pdf", bytes}, {0}}, ctx));
    // The replaced page keeps its object number 11 and its place; what changes is its content.
    EXPECT_EQ(page_numbers(doc), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_TRUE(doc.get(11, 0)->as_dict()->contains("Contents"));  // the donor's drawing
    // Three bytes of 'x' are no PDF. The error must name the file given with the request; the rest
    // of the text comes from opening it, so just the beginning is compared.
    auto broken = std::make_shared<const std::vector<std::uint8_t>>(3, 'x');
    auto r = run_edit(doc, ReplacePages{{1}, {"broken.pdf", broken}, {0}}, ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("couldn't use broken.pdf: ")) << r.error().message();
}

}  // namespace
}  // namespace dovel_engine::edit::run

namespace dovel_engine::edit::run {
namespace {

// The link arms: a link added, changed, deleted; removals and address links
// that would make nothing are refused.
TEST(LinkArms, AddChangeDeleteAndRefusals) {
    namespace links = dovel_annot::links;
    auto doc = test_docs::with_pages(2);
    auto ctx = ctx_with_random();
    const links::LinkAction web{links::LinkUri{"https://example.org"}};
    EXPECT_EQ(run_edit(doc, RemoveAllLinks{}, ctx).error().message(), "there are no links to remove");
    // An address without any rectangle gives nothing to place a link on, so the request counts as
    // having found no addresses and is refused, not accepted without effect.
    EXPECT_EQ(run_edit(doc, AddLinks{{{0, "https://a.example", {}}}, {}}, ctx).error().message(),
              "no web addresses were found");
    ASSERT_TRUE(run_edit(doc, AddLink{1, {10, 10, 100, 40}, web, {}}, ctx));
    auto listed = links::list(doc);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].page, 1u);
    // The link is addressed by its page and the index that `list` reported for it. Just the action
    // is supplied here; the other two parts are left empty.
    ASSERT_TRUE(run_edit(doc, SetLink{{1, listed[0].index}, std::nullopt,
                                      links::LinkAction{links::LinkPage{0, {}}}, std::nullopt},
                         ctx));
    EXPECT_EQ(links::list(doc)[0].action, (links::LinkAction{links::LinkPage{0, {}}}));
    EXPECT_EQ(run_edit(doc, AddLink{5, {10, 10, 100, 40}, web, {}}, ctx).error().message(),
              "page 6 does not exist");
    ASSERT_TRUE(run_edit(doc, AddLinks{{{0, "https://a.example", {{0, 0, 10, 10}, {0, 20, 10, 30}}}}, {}}, ctx));
    // One address with two rectangles makes two links, as for an address broken over two lines:
    // with the first link that is 1 + 2 = 3.
    EXPECT_EQ(links::list(doc).size(), 3u);
    // The index listed earlier still fits, because the new links went to page 0 and this one is on
    // page 1.
    ASSERT_TRUE(run_edit(doc, DeleteLink{{1, listed[0].index}}, ctx));
    EXPECT_EQ(links::list(doc).size(), 2u);
    // Limited to page 0, where the two remaining links are, so the list must then be empty. The
    // call at the start of the test had no limit and was refused because there was nothing to
    // remove.
    ASSERT_TRUE(run_edit(doc, RemoveAllLinks{Pages{0}}, ctx));
    EXPECT_TRUE(links::list(doc).empty());
}

}  // namespace
}  // namespace dovel_engine::edit::run

namespace dovel_engine::edit::run {
namespace {

// One page with two text fields, each a single object that serves as both field and widget and is
// therefore listed under /Fields and /Annots. They differ in what the test needs: "a" has the
// default value d, while "b" has no default and takes two characters at most.
Document form_doc() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) >>");
    b.object(10, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 0 100 20] /FT /Tx /T (a) /DV (d) >>");
    b.object(11, "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [0 30 100 50] /FT /Tx /T (b) /MaxLen 2 >>");
    const std::string pdf = b.build();
    return *Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
}

std::string value_of(const Document& doc, std::uint32_t num) {
    auto o = doc.get(num, 0);
    const auto* v = o->as_dict() ? o->as_dict()->get("V") : nullptr;
    return v && v->as_string() ? v->as_string()->to_text() : "<none>";
}

TEST(RunFormEdits, FillAndResetFieldsThroughEditsAndBatches) {
    auto doc = form_doc();
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, FillField{"a", dovel_forms::FieldValue::Text{"typed"}}, ctx));
    EXPECT_EQ(value_of(doc, 10), "typed");
    // "long" has four characters and the field takes two. The refusal comes from the form layer
    // and keeps its own error kind.
    auto refused = run_edit(doc, FillField{"b", dovel_forms::FieldValue::Text{"long"}}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "\"b\" takes at most 2 characters");
    EXPECT_EQ(refused.error().kind(), error::EditError::Kind::Form);
    // The reset names "a" alone, so "a" falls back to its default d while the "ok" that the same
    // batch put into "b" stays.
    Batch batch{"Fill in form", {Edit(FillField{"b", dovel_forms::FieldValue::Text{"ok"}}), Edit(ResetFields{{{"a"}}})}};
    ASSERT_TRUE(run_edit(doc, batch, ctx));
    EXPECT_EQ(value_of(doc, 10), "d");
    EXPECT_EQ(value_of(doc, 11), "ok");
    // Without names the reset covers all fields. "b" has no default to return to, so its value is
    // removed and not set to an empty string.
    ASSERT_TRUE(run_edit(doc, ResetFields{}, ctx));
    EXPECT_EQ(value_of(doc, 11), "<none>");
}

}  // namespace
}  // namespace dovel_engine::edit::run
