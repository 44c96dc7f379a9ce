// The edit dispatcher: permission check, edit context, batches and the arms
// with logic of their own.
#include "engine/edit/run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "engine/test_docs.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_crypt::Permissions;
using K = Edit::Kind;

RandomFill counting_random() {
    auto n = std::make_shared<std::uint8_t>(0);
    return [n](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
        for (auto& b : out) b = ++*n;
        return {};
    };
}

EditCtx ctx_with_random() {
    EditCtx ctx;
    ctx.random = counting_random();
    return ctx;
}

std::string refusal(const char* action) {
    return std::string("the document's security settings don't allow ") + action +
           "; open it with the owner password to make this change";
}

// ---- permissions ----

Edit of_kind(unsigned tag);

TEST(CheckPermission, OwnerRightsPassEverything) {
    const Permissions owner{4, 0, true};
    for (unsigned t = 0; t < Edit::kKinds; ++t) {
        EXPECT_TRUE(check_permission(of_kind(t), owner)) << t;
    }
}

TEST(CheckPermission, KindsByTheirBits) {
    struct Case {
        unsigned tag;
        std::int64_t revision;
        std::uint32_t bits;
        const char* refused;  // nullptr: passes
    };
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
        auto r = check_permission(of_kind(c.tag), Permissions{c.revision,
                                                              static_cast<std::int32_t>(c.bits),
                                                              false});
        if (!c.refused) {
            EXPECT_TRUE(r) << "tag " << c.tag << " R" << c.revision << " bits " << c.bits;
            continue;
        }
        ASSERT_FALSE(r) << "tag " << c.tag << " R" << c.revision << " bits " << c.bits;
        EXPECT_EQ(r.error().kind(), error::EditError::Kind::NotPermitted);
        EXPECT_EQ(r.error().message(), refusal(c.refused)) << "tag " << c.tag;
    }
}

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

TEST(CheckPermission, BatchReturnsItsFirstRefusal) {
    const Permissions p{3, 0x20, false};  // comments only
    Batch batch{"b", {Edit(AddAnnotation{}), Edit(RotatePages{{0}, 90}), Edit(Protect{})}};
    auto r = check_permission(batch, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), refusal("page changes"));

    Batch nested{"n", {Edit(AddAnnotation{}), Edit(Batch{"inner", {Edit(SetInfo{"Title", "x"})}})}};
    r = check_permission(nested, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), refusal("changes to the document"));

    EXPECT_TRUE(check_permission(Batch{"empty", {}}, Permissions{3, 0, false}));
    EXPECT_TRUE(check_permission(Batch{"ok", {Edit(AddAnnotation{}), Edit(Reply{})}}, p));
}

// ---- the context ----

TEST(EditCtxMeta, IdentifiersAreVersionFourFormAndRepeatable) {
    EditCtx a;
    a.seed = 0x0123456789ABCDEFull;
    a.date = "D:20240105010700Z";
    a.author = "Ana";
    const auto m1 = a.meta();
    const auto m2 = a.meta();
    EXPECT_NE(m1.name, m2.name);
    EXPECT_EQ(a.meta_counter, 4u);
    EXPECT_EQ(m1.date, "D:20240105010700Z");
    EXPECT_EQ(m1.author, "Ana");
    for (const auto& m : {m1, m2}) {
        ASSERT_EQ(m.name.size(), 36u) << m.name;
        for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(m.name[dash], '-');
        EXPECT_EQ(m.name[14], '4');
        EXPECT_TRUE(std::string("89ab").find(m.name[19]) != std::string::npos) << m.name;
        EXPECT_EQ(m.name.find_first_not_of("0123456789abcdef-"), std::string::npos);
    }
    EditCtx b;
    b.seed = a.seed;
    EXPECT_EQ(b.meta().name, m1.name);
    EXPECT_EQ(meta_identifier(a.seed, 2), m2.name);
    EXPECT_FALSE(b.meta().date);
}

// The recipe worked by hand for seed 0 and counter 0.
TEST(EditCtxMeta, RecipeForSeedZero) {
    constexpr std::uint64_t g = 0x9E3779B97F4A7C15ull;
    auto steps = [](std::uint64_t z, bool last) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return last ? z ^ (z >> 31) : z;
    };
    const std::uint64_t a = steps(g, true);
    const std::uint64_t b = steps(2 * g, false);
    const std::string want = fmt::format(
        "{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a & 0xFFFFFFFF) >> 16, a & 0xFFF,
        ((b >> 48) & 0x3FFF) | 0x8000, (b & 0xFFFFFFFFFFFFull) ^ (b >> 31));
    EXPECT_EQ(meta_identifier(0, 0), want);
    EXPECT_EQ(meta_identifier(0, 0), "e220a839-7b1d-4daf-ae78-9e6aa1b965f4");
    EXPECT_EQ(meta_identifier(0x0123456789ABCDEFull, 2), "2f90b72e-996d-4cbe-a2d4-19334c4667ec");
}

TEST(EditCtxEntropy, FailuresAndZeroBytes) {
    EditCtx ctx;
    ctx.random = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
        return std::unexpected("the source is closed");
    };
    auto r = ctx.entropy();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no secure randomness available: the source is closed");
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
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

// ---- small steps ----

TEST(PdfHeader, WithinTheFirst1024Bytes) {
    auto at = [](std::size_t offset, std::size_t total) {
        std::vector<std::uint8_t> b(total, ' ');
        const std::string h = "%PDF-";
        for (std::size_t i = 0; i < h.size() && offset + i < total; ++i) b[offset + i] = h[i];
        return has_pdf_header(b);
    };
    EXPECT_TRUE(at(0, 5));
    EXPECT_TRUE(at(1019, 4096));
    EXPECT_FALSE(at(1020, 4096));
    EXPECT_FALSE(at(2000, 4096));
    EXPECT_TRUE(at(3, 8));
    EXPECT_FALSE(has_pdf_header({}));
    EXPECT_FALSE(at(0, 4));  // "%PDF" only
    const std::vector<std::uint8_t> zeros(4096, 0);
    EXPECT_FALSE(has_pdf_header(zeros));
    const std::vector<std::uint8_t> four = {'%', 'P', 'D', 'F'};
    EXPECT_FALSE(has_pdf_header(std::span(four).first(4)));
}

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

// ---- batches ----

TEST(RunBatch, EmptyBatchSucceedsAndChangesNothing) {
    auto doc = test_docs::with_pages(2);
    const auto before = doc.modified_objects();
    EditCtx ctx;
    EXPECT_TRUE(run_edit(doc, Batch{"nothing", {}}, ctx));
    EXPECT_EQ(doc.modified_objects(), before);
    EXPECT_FALSE(doc.security_changed);
}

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
    Batch nested{"n", {Edit(protect), Edit(Batch{"inner", {Edit(RunXfaEvent{})}})}};
    r = run_edit(doc2, nested, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a form script event can't be part of a batch of edits");
    EXPECT_TRUE(doc2.output_handler());
}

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
    ctx.batch_reset = 7;
    // [reset, reset, script changes that set a value]: both resets flagged;
    // the refusal of the first (not built) still restores the flag.
    dovel_forms::scripting::FieldChange change;
    change.name = "a";
    change.value = "1";
    Batch batch{"b", {Edit(ResetFields{}), Edit(ResetFields{}), Edit(ApplyScriptChanges{{change}})}};
    auto r = run_edit(doc, batch, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Clear form: this edit is not built yet");
    EXPECT_EQ(ctx.batch_reset, 7);
}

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
    ctx.script_runner->calculations = {{0, "AFSimple_Calculate()"}};
    ctx.script_runner->field_snapshots[1] = "x";
    ctx.script_runner->carried = true;
    Protect protect;
    protect.settings.open_password = "secret";
    EXPECT_TRUE(run_edit(doc, Batch{"b", {Edit(protect)}}, ctx));
    EXPECT_EQ(ctx.script_runner->page_count, 3u);
    EXPECT_TRUE(ctx.script_runner->calculations.empty());
    EXPECT_TRUE(ctx.script_runner->field_snapshots.empty());
    EXPECT_TRUE(ctx.script_runner->carried);
}

TEST(InvalidateSnapshot, DropsCachesOnlyWhenThereIsARunner) {
    EditCtx ctx;
    invalidate_form_script_snapshot(ctx);
    EXPECT_FALSE(ctx.script_runner);
    ctx.script_runner.emplace();
    ctx.script_runner->calculations = {{0, "x"}};
    ctx.script_runner->field_snapshots[5] = "v";
    ctx.script_runner->field_states = std::make_shared<const std::vector<std::string>>();
    invalidate_form_script_snapshot(ctx);
    EXPECT_TRUE(ctx.script_runner->calculations.empty());
    EXPECT_TRUE(ctx.script_runner->field_snapshots.empty());
    EXPECT_FALSE(ctx.script_runner->field_states);
}

// ---- arms with logic of their own ----

TEST(Arms, DuplicatingPagesAfterAppliedRedactionsIsRefused) {
    auto doc = test_docs::with_pages(2);
    EditCtx ctx;
    ctx.redaction_marks.push_back({dovel_cos::object::ObjRef{10, 0}, dovel_redact::Mark{}});
    auto r = run_edit(doc, DuplicatePages{{0}, {}}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "a batch that applies redactions can't also copy pages: the copies can't be "
              "checked against the marks; the document was not changed");
    EXPECT_EQ(r.error().kind(), error::EditError::Kind::Message);
}

TEST(Arms, BookmarksFromTextStylesChecksItsLevels) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto run = [&](std::vector<text_style_bookmarks::TextStyle> levels) {
        return run_edit(doc, BookmarksFromTextStyles{std::move(levels)}, ctx);
    };
    auto r = run({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "choose a text style for at least one bookmark level");
    r = run({{"Helvetica", 12, true, false}, {"Helvetica", 12.25, true, false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "bookmark levels 1 and 2 have the same text style: choose a different one for each "
              "level");
    r = run({{"Times", 18, true, false},
             {"Helvetica", 12, false, false},
             {"Helvetica", 14, false, false},
             {"Helvetica", 11.9, false, false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "bookmark levels 2 and 4 have the same text style: choose a different one for each "
              "level");
    r = run({{"Helvetica", 12, true, false}, {"Helvetica", 12.3, true, false},
             {"helvetica", 12, true, false}, {"Helvetica", 12, true, true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "New bookmarks from text styles: this edit is not built yet");
}

TEST(Arms, FormScriptEventNeedsALaidOutForm) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    auto r = run_edit(doc, RunXfaEvent{"form.a", "exit"}, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this is not a laid-out XFA form, or JavaScript is off");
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
        EXPECT_FALSE(again->permissions()->owner);
        EXPECT_EQ(again->permissions()->revision, 6);
        EXPECT_FALSE(Document::open(shared));  // needs the password
        saved.push_back(*out);
    }
    EXPECT_NE(saved[0], saved[1]);
}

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

// ---- one request of each kind, by tag ----

Edit of_kind(unsigned tag) {
    // Built from the default value of each alternative.
    static const std::vector<Edit> all = [] {
        std::vector<Edit> v;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (v.push_back(Edit(std::variant_alternative_t<I, Edit::Variant>{})), ...);
        }(std::make_index_sequence<Edit::kKinds>{});
        return v;
    }();
    return all.at(tag);
}

}  // namespace
}  // namespace dovel_engine::edit::run
