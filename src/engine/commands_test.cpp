/*
 * Checks the command table in two stages. The first tests pass hand-filled DocumentFacts to the
 * rules and labels, so they need no document at all. The later ones open small generated PDFs, or
 * commit documents assembled in memory, and check what `facts` derives through the overloads that
 * take a session and an id. Rows are mostly looked up by id through one helper, and each test
 * builds its own facts or session, so no test depends on another having run.
 */
#include "engine/commands.h"

#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "crypt/create.h"
#include "forms/field.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::commands {
namespace {

// Looks the row up by id and reports an unknown id by name, so the ids used in the tests below
// also prove that those rows exist. The result refers to the table's own row, not to a copy.
const Command& row(std::string_view id) {
    const Command* cmd = command(id);
    EXPECT_NE(cmd, nullptr) << id;
    return *cmd;
}

TEST(CommandTable, HoldsEveryRowOnceInOrder) {
    // Stops the test on a wrong size, because the position checks below index up to 222 without a
    // bounds check.
    ASSERT_EQ(table().size(), kCommandCount);
    std::set<std::string_view> ids;
    // `insert` returns false in `second` for an id already in the set, so a duplicate is reported
    // by its id.
    for (const Command& cmd : table()) EXPECT_TRUE(ids.insert(cmd.id).second) << cmd.id;
    // Sample positions from the first row to the last, 222 being kCommandCount - 1. A row inserted
    // at position 50 would leave the first five entries matching and shift all the later ones,
    // which narrows down where the order changed.
    const std::map<std::size_t, std::string_view> known = {
        {0, "view.select_tool"}, {2, "file.open"},        {23, "file.save"},
        {31, "edit.undo"},       {32, "edit.redo"},       {112, "edit.edit_text"},
        {129, "form.add.text_table"}, {138, "sign.digital"}, {189, "protect.password"},
        {215, "page.properties"}, {216, "help.shortcuts"}, {222, "help.about"}};
    for (const auto& [pos, id] : known) EXPECT_EQ(table()[pos].id, id) << pos;
}

// Pins totals over the whole table, so adding a row or changing its rule, menu or shortcut means
// updating the matching number here.
TEST(CommandTable, RowsCarryTheirRuleMenuAndFlag) {
    std::map<Needs, int> by_needs;
    int in_menus = 0;
    int with_shortcut = 0;
    for (const Command& cmd : table()) {
        ++by_needs[cmd.needs];
        in_menus += cmd.menu ? 1 : 0;
        with_shortcut += cmd.shortcut ? 1 : 0;
        // The flag must be false for exactly the two history commands, and this tests both
        // directions for each row.
        EXPECT_EQ(cmd.flag, cmd.id != "edit.undo" && cmd.id != "edit.redo") << cmd.id;
        EXPECT_FALSE(cmd.icon.empty()) << cmd.id;
        // Labels use the single ellipsis character, as in "Open…" below, so three separate dots
        // count as an error.
        EXPECT_EQ(cmd.label.find("..."), std::string_view::npos) << cmd.id;
    }
    EXPECT_EQ(in_menus, 84);  // 80 named in the menus, and the four web-page rows of Help
    EXPECT_EQ(with_shortcut, 28);
    // The rule totals checked here add up to 200 of the 223 rows. The other 23 use rules that are
    // not counted in this test.
    EXPECT_EQ(by_needs[Needs::kAlways], 38);
    EXPECT_EQ(by_needs[Needs::kOpen], 54);
    EXPECT_EQ(by_needs[Needs::kModify], 40);
    EXPECT_EQ(by_needs[Needs::kAssemble], 17);
    EXPECT_EQ(by_needs[Needs::kCopy], 10);
    EXPECT_EQ(by_needs[Needs::kModifyWithFields], 7);
    EXPECT_EQ(by_needs[Needs::kComment], 34);
    // No row may use the rule that never enables. Indexing the map with an unseen key gives zero,
    // so the check also works when no row has added that key.
    EXPECT_EQ(by_needs[Needs::kUnknownMarks], 0);
    // An empty optional never equals a string, so these comparisons also prove that the row has a
    // menu.
    EXPECT_EQ(row("page.combine").menu, "File");
    EXPECT_EQ(row("app.preferences").menu, "Edit");
    EXPECT_EQ(row("sign.panel").menu, "View");
    EXPECT_EQ(row("page.properties").menu, "Pages");
    EXPECT_FALSE(row("view.hand_tool").menu.has_value());
    EXPECT_EQ(row("file.open").label, "Open…");
    EXPECT_EQ(row("file.open").icon, "folder-open");
    EXPECT_EQ(row("view.layout.cover").needs, Needs::kOpenDocument);
}

TEST(CommandTable, LookupIsExact) {
    // Compares addresses, so the lookup has to return the table's row itself. The misses below
    // cover different case, a bare prefix, a trailing space and the empty id.
    EXPECT_EQ(command("file.save"), &table()[23]);
    EXPECT_EQ(command("File.save"), nullptr);
    EXPECT_EQ(command("file"), nullptr);
    EXPECT_EQ(command("file.save "), nullptr);
    EXPECT_EQ(command(""), nullptr);
}

// The expected pairs show how the modifiers combine. "view.read_mode" shows both ⌃ and ⌘ on Apple
// keyboards but a single "Ctrl" elsewhere, while "view.previous_tab" shows ⌃ without ⌘ and still
// reads "Ctrl" elsewhere. A key without modifiers, such as F8, is shown alone in both forms.
TEST(CommandTable, ShortcutLabels) {
    struct Case {
        std::string_view id;
        std::string_view plain;
        std::string_view apple;
    };
    for (const Case& c : {Case{"view.previous_tab", "Ctrl+Shift+Tab", "⌃⇧Tab"},
                          Case{"view.read_mode", "Ctrl+H", "⌃⌘H"},
                          Case{"file.save_as", "Ctrl+Shift+S", "⇧⌘S"},
                          Case{"view.toggle_interface", "F8", "F8"},
                          Case{"view.tools_pane", "Shift+F4", "⇧F4"},
                          Case{"view.split", "Ctrl+\\", "⌘\\"},
                          Case{"app.preferences", "Ctrl+,", "⌘,"}}) {
        const Command& cmd = row(c.id);
        ASSERT_TRUE(cmd.shortcut.has_value()) << c.id;
        EXPECT_EQ(cmd.shortcut->label(false), c.plain) << c.id;
        EXPECT_EQ(cmd.shortcut->label(true), c.apple) << c.id;
    }
    EXPECT_FALSE(row("page.rotate").shortcut.has_value());
}

// An editable, unencrypted document with every permission but no fields, annotations, marks or
// history. Rules that also depend on content therefore stay off until a test sets the fact they
// need.
DocumentFacts full_rights() {
    DocumentFacts f;
    f.has_editor = true;
    f.may_modify = f.may_assemble = f.may_extract = f.may_comment = true;
    f.may_copy = f.may_print = f.may_fill_forms = true;
    return f;
}

// A null document must switch off every rule except kAlways, including those that only ask for an
// open document.
TEST(CommandTable, WithoutADocumentOnlyAlwaysRowsAreEnabled) {
    for (const Command& cmd : table()) {
        EXPECT_EQ(is_enabled(cmd, nullptr), cmd.needs == Needs::kAlways) << cmd.id;
    }
}

TEST(CommandTable, DocumentWithoutEditor) {
    // All permission fields are false here, yet copy and print are enabled: without an editor
    // those two rules look at `encrypted` and not at the permission fields.
    DocumentFacts plain;  // displayed, not readable for editing
    EXPECT_TRUE(is_enabled(row("edit.copy"), &plain));
    EXPECT_TRUE(is_enabled(row("print.dialog"), &plain));
    EXPECT_TRUE(is_enabled(row("file.save"), &plain));
    EXPECT_FALSE(is_enabled(row("page.rotate"), &plain));
    EXPECT_FALSE(is_enabled(row("edit.text"), &plain));
    DocumentFacts encrypted;
    encrypted.encrypted = true;
    EXPECT_FALSE(is_enabled(row("edit.copy"), &encrypted));
    EXPECT_FALSE(is_enabled(row("print.dialog"), &encrypted));
    // Saving needs only an open document, so encryption does not affect it.
    EXPECT_TRUE(is_enabled(row("file.save"), &encrypted));
}

// Starts from full rights and changes facts step by step, so each check depends on the assignments
// above it.
TEST(CommandTable, EditableDocumentRules) {
    DocumentFacts doc = full_rights();
    EXPECT_TRUE(is_enabled(row("page.rotate"), &doc));
    EXPECT_FALSE(is_enabled(row("form.clear"), &doc));  // no field yet
    EXPECT_FALSE(is_enabled(row("redact.apply"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.watermark.remove"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.undo"), &doc));
    // Supplies the missing content for three rules at once. The background command must stay off
    // afterwards, which shows that each kind of page mark has its own flag.
    doc.has_form_field = doc.has_redaction_mark = doc.watermark_added = true;
    // Having a label is what counts as a non-empty undo stack. The redo label stays unset, so redo
    // remains disabled.
    doc.undo_label = "Rotate pages";
    EXPECT_TRUE(is_enabled(row("form.clear"), &doc));
    EXPECT_TRUE(is_enabled(row("redact.apply"), &doc));
    EXPECT_TRUE(is_enabled(row("edit.watermark.remove"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.background.remove"), &doc));
    EXPECT_TRUE(is_enabled(row("edit.undo"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.redo"), &doc));
    EXPECT_FALSE(is_enabled(row("protect.unlock"), &doc));
    doc.restricted = true;
    EXPECT_TRUE(is_enabled(row("protect.unlock"), &doc));
    // Withdrawing one permission must not affect the others: text editing needs may_modify, while
    // rotating pages depends on may_assemble, which is still true.
    doc.may_modify = false;
    EXPECT_FALSE(is_enabled(row("edit.text"), &doc));
    EXPECT_TRUE(is_enabled(row("page.rotate"), &doc));
}

TEST(CommandTable, UndoAndRedoLabelsNameTheirHistoryEntry) {
    DocumentFacts doc = full_rights();
    EXPECT_EQ(current_label(row("edit.undo"), nullptr), "Undo");
    EXPECT_EQ(current_label(row("edit.undo"), &doc), "Undo");
    doc.undo_label = "Protect with password";
    doc.redo_label = "Rotate pages";
    EXPECT_EQ(current_label(row("edit.undo"), &doc), "Undo Protect with password");
    EXPECT_EQ(current_label(row("edit.redo"), &doc), "Redo Rotate pages");
    EXPECT_EQ(current_label(row("file.save"), &doc), "Save");
    // Both labels are still set here, but without an editor they are ignored and the fixed label
    // returns.
    doc.has_editor = false;
    EXPECT_EQ(current_label(row("edit.undo"), &doc), "Undo");
}

}  // namespace

// ---- facts of a live session ---------------------------------------------------------

namespace {

using dovel_crypt::EncryptionMethod;

// Copies the bytes of the string into an immutable shared buffer, the form in which the session
// takes a file's content.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// One page; `annots` is the page's /Annots array body ("" for none).
std::string one_page(std::string_view annots) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>");
    b.object(3, fmt::format("<</Type /Page /Parent 2 0 R /Annots [{}]>>", annots));
    // Both annotations are written into every file, but they belong to the page only if `annots`
    // refers to them. "5 0 R" gives a page with just the redaction mark.
    b.object(4, "<</Type /Annot /Subtype /Text /Rect [10 10 30 30]>>");
    b.object(5, "<</Type /Annot /Subtype /Redact /Rect [40 40 90 60]>>");
    return b.build();
}

// A failed open is recorded and yields id 0. The facts tests check that 0 names no document in the
// session, so later checks fail instead of reading an empty result.
session::DocId open_bytes(session::Session& s, const std::string& file) {
    auto id = s.open("in.pdf", std::nullopt, shared(file), std::nullopt);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
}

// An editable document whose security handler was opened with `password` ("user" or
// "owner") from a handler made with the method and permission bits.
document::Document locked(EncryptionMethod method, std::int32_t bits, std::string_view password) {
    std::array<std::uint8_t, dovel_crypt::kSeedSize> seed{};
    seed[0] = 7;
    auto request = dovel_crypt::NewEncryption::make(seed, "user", "owner", bits, method, true);
    EXPECT_TRUE(request.has_value());
    // The same file id must go to both `create` and `open`, since PDF encryption with the RC4 and
    // AES-128 methods mixes it into the key.
    const std::array<std::uint8_t, 16> file_id{};
    auto handler = dovel_crypt::create(*request, file_id);
    // The password chosen here decides the rights: "user" is held to the permission bits, while
    // "owner" gets full rights whatever the bits say.
    auto opened = dovel_crypt::SecurityHandler::open(handler.dict(), file_id, password);
    EXPECT_TRUE(opened.has_value());
    // Starts from an empty buffer, so no encrypted file has to be written and parsed. The opened
    // handler is attached directly, and this happens before the editor is built from `cos`.
    auto cos = dovel_cos::document::Document(std::make_shared<const std::vector<std::uint8_t>>());
    cos.security = std::make_shared<const dovel_crypt::SecurityHandler>(std::move(*opened));
    document::Document doc;
    // No file is parsed on this path, so the flag is set by hand to agree with the handler.
    doc.info_for_change().encrypted = true;
    doc.editor.emplace(cos, cos.file.vector(), history::Keys{});
    return doc;
}

// Returns the ids that are enabled, in the order given. Expected lists must therefore follow the
// order of the probe list.
std::vector<std::string_view> enabled_ids(const session::Session& s, std::optional<session::DocId> id,
                                          std::initializer_list<std::string_view> ids) {
    std::vector<std::string_view> out;
    for (const auto cmd : ids) {
        if (is_enabled(row(cmd), s, id)) out.push_back(cmd);
    }
    return out;
}

TEST(CommandFacts, NoDocumentAndUnknownIdsCountAsNone) {
    session::Session s;
    const auto id = open_bytes(s, one_page(""));
    EXPECT_FALSE(facts(s, std::nullopt).has_value());
    // The session has handed out only one id, so the next number names no open document.
    EXPECT_FALSE(facts(s, id + 1).has_value());
    EXPECT_FALSE(facts(s, 0).has_value());
    // Shows that the real id does give facts, so the empty results above come from the ids and not
    // from a file that failed to open.
    ASSERT_TRUE(facts(s, id).has_value());
    for (const Command& cmd : table()) {
        const bool always = cmd.needs == Needs::kAlways;
        EXPECT_EQ(is_enabled(cmd, s, std::nullopt), always) << cmd.id;
        EXPECT_EQ(is_enabled(cmd, s, id + 1), always) << cmd.id;
    }
    EXPECT_TRUE(is_enabled(row("file.save"), s, id));
    EXPECT_FALSE(is_enabled(row("file.save"), s, id + 1));
}

// A redaction mark is itself an annotation, so the third case expects both facts to be true. The
// two commands checked last tie each fact to a rule that depends on it.
TEST(CommandFacts, ReadFromTheOpenFile) {
    struct Case {
        std::string_view name;
        std::string_view annots;
        bool annotation;
        bool redaction;
    };
    for (const Case& c : {Case{"no comments", "", false, false},
                          Case{"a note", "4 0 R", true, false},
                          Case{"a redaction mark", "5 0 R", true, true},
                          Case{"both", "4 0 R 5 0 R", true, true}}) {
        session::Session s;
        const auto id = open_bytes(s, one_page(c.annots));
        const auto f = facts(s, id);
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_TRUE(f->has_editor) << c.name;
        EXPECT_FALSE(f->encrypted) << c.name;
        EXPECT_TRUE(f->may_modify && f->may_assemble && f->may_extract && f->may_comment &&
                    f->may_copy && f->may_print && f->may_fill_forms)
            << c.name;
        EXPECT_FALSE(f->has_security_summary || f->restricted) << c.name;
        EXPECT_FALSE(f->header_footer_added || f->watermark_added || f->background_added ||
                     f->printer_marks_added)
            << c.name;
        EXPECT_EQ(f->has_annotation, c.annotation) << c.name;
        EXPECT_EQ(f->has_redaction_mark, c.redaction) << c.name;
        EXPECT_EQ(is_enabled(row("comment.flatten"), s, id), c.annotation) << c.name;
        EXPECT_EQ(is_enabled(row("redact.apply"), s, id), c.redaction) << c.name;
    }
}

// Marks are recognised by the /DVMark name in a content stream's dictionary. Repeating a kind
// changes nothing, and the flags are listed as header and footer, watermark, background, printer
// marks.
TEST(CommandFacts, PageMarkFlagsFromTheAddedContentScan) {
    struct Case {
        std::string_view name;
        std::string kinds;  // /DVMark names of the page's streams
        std::array<bool, 4> flags;
    };
    for (const Case& c : {Case{"none", "", {false, false, false, false}},
                          Case{"watermark twice", "Watermark Watermark", {false, true, false, false}},
                          Case{"header and printer marks", "HeaderFooter PrinterMarks", {true, false, false, true}},
                          Case{"background and an added item", "Background Added", {false, false, true, false}}}) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
        b.object(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792]>>");
        std::string refs;
        // Stream numbers start at 10 to stay clear of objects 1 to 3, which hold the catalog, the
        // page tree and the page.
        std::uint32_t num = 10;
        // Splits the names at spaces. An empty list runs the loop zero times and leaves the page
        // with an empty /Contents array.
        std::istringstream kinds(c.kinds);
        for (std::string kind; kinds >> kind; ++num) {
            // The content "q Q" only saves and restores the graphics state, so it draws nothing
            // and detection has to rest on the dictionary.
            b.stream(num, fmt::format("/DVMark /{} /DVAdded <</Kind /Text /Rect [0 0 9 9]>>", kind), "q Q");
            refs += fmt::format("{} 0 R ", num);
        }
        b.object(3, fmt::format("<</Type /Page /Parent 2 0 R /Contents [{}]>>", refs));
        session::Session s;
        const auto id = open_bytes(s, b.build());
        const auto f = facts(s, id);
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ((std::array<bool, 4>{f->header_footer_added, f->watermark_added, f->background_added,
                                       f->printer_marks_added}),
                  c.flags)
            << c.name;
        const auto* doc = s.get(id);
        ASSERT_NE(doc, nullptr);
        // Only the kind "Added" is listed as an added item. It sets none of the four flags, and
        // the four mark kinds do not appear in this list: "Background Added" gives one item,
        // "Watermark Watermark" none.
        EXPECT_EQ(doc->added().added.size(), c.kinds.find("Added") != std::string::npos ? 1u : 0u) << c.name;
    }
}

TEST(CommandFacts, PermissionsOfTheOpenedHandler) {
    // The two parts combine to 0xFFFFFFFC, every bit except the lowest two. The cast is needed
    // because permissions are held as a signed 32-bit number.
    constexpr std::int32_t kAll = static_cast<std::int32_t>(0xFFFFF0C0u | 0xF3C);
    struct Case {
        std::string_view name;
        EncryptionMethod method;
        std::int32_t bits;
        std::string_view password;
        std::vector<std::string_view> enabled;
    };
    const std::initializer_list<std::string_view> probe = {
        "page.rotate", "page.extract", "edit.text", "comment.note", "edit.copy",
        "print.dialog", "protect.unlock", "protect.remove", "protect.password"};
    // Owner rights override bits of 0, so only unlocking is off, as there is no restriction to
    // lift. With the user password, unlocking stays on while something is still denied, even when
    // printing and copying are granted, and goes off once every bit is set. Removing or changing
    // protection is enabled in all four cases.
    const std::vector<Case> cases = {
        {"owner rights", EncryptionMethod::Rc4_128, 0, "owner",
         {"page.rotate", "page.extract", "edit.text", "comment.note", "edit.copy", "print.dialog",
          "protect.remove", "protect.password"}},
        {"user, nothing granted", EncryptionMethod::Rc4_128, 0, "user",
         {"protect.unlock", "protect.remove", "protect.password"}},
        {"user, print and copy", EncryptionMethod::Aes256, 0x4 | 0x10 | 0x800, "user",
         {"edit.copy", "print.dialog", "protect.unlock", "protect.remove", "protect.password"}},
        {"user, every bit of 0xF3C", EncryptionMethod::Aes128, kAll, "user",
         {"page.rotate", "page.extract", "edit.text", "comment.note", "edit.copy", "print.dialog",
          "protect.remove", "protect.password"}},
    };
    for (const Case& c : cases) {
        session::Session s;
        const auto id = s.commit_open(locked(c.method, c.bits, c.password));
        EXPECT_EQ(enabled_ids(s, id, probe), c.enabled) << c.name;
    }
}

TEST(CommandFacts, FillingFormsFollowsTheRevision) {
    // Bit 9 (fill in forms) without bit 6 (modify annotations): revision 3 allows filling,
    // revision 2 reads only bit 6.
    constexpr std::int32_t kFillOnly = 0x100;
    for (const auto& [method, enabled] :
         {std::pair{EncryptionMethod::Rc4_128, true}, std::pair{EncryptionMethod::Rc4_40, false}}) {
        auto doc = locked(method, kFillOnly, "user");
        // One default field is enough, because the rules ask only whether the document has any
        // field.
        doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>(1);
        session::Session s;
        const auto id = s.commit_open(std::move(doc));
        EXPECT_EQ(is_enabled(row("form.clear"), s, id), enabled);
        EXPECT_FALSE(is_enabled(row("form.flatten"), s, id));  // needs modifying too
    }
}

// No editor is created for this document, which is what makes it display-only. The loop then shows
// that encryption alone decides copying and printing.
TEST(CommandFacts, WithoutAnEditorOnlyDisplayingCommandsRun) {
    for (const bool encrypted : {false, true}) {
        document::Document doc;
        doc.info_for_change().encrypted = encrypted;
        doc.read_only_reason = "unreadable";
        session::Session s;
        const auto id = s.commit_open(std::move(doc));
        EXPECT_EQ(is_enabled(row("edit.copy"), s, id), !encrypted);
        EXPECT_EQ(is_enabled(row("print.dialog"), s, id), !encrypted);
        EXPECT_TRUE(is_enabled(row("file.save"), s, id));
        EXPECT_FALSE(is_enabled(row("page.rotate"), s, id));
        EXPECT_FALSE(is_enabled(row("protect.password"), s, id));
    }
}

TEST(CommandFacts, UndoAndRedoNameTheNewestSteps) {
    session::Session s;
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792]>>");
    b.object(3, "<</Type /Page /Parent 2 0 R>>");
    b.object(4, "<</Type /Page /Parent 2 0 R>>");
    const auto id = open_bytes(s, b.build());
    EXPECT_EQ(current_label(row("edit.undo"), s, id), "Undo");
    EXPECT_FALSE(is_enabled(row("edit.undo"), s, id));
    EXPECT_FALSE(is_enabled(row("file.revert"), s, id));
    // Two different edits are applied so that the labels can show which step is newest. Page
    // indexes are zero-based, so {0} is the first page.
    ASSERT_TRUE(s.apply(id, edit::Edit{edit::RotatePages{{0}, 90}}).has_value());
    ASSERT_TRUE(s.apply(id, edit::Edit{edit::ReversePages{{0, 1}}}).has_value());
    EXPECT_EQ(current_label(row("edit.undo"), s, id), "Undo Reverse pages");
    EXPECT_EQ(current_label(row("edit.redo"), s, id), "Redo");
    EXPECT_TRUE(is_enabled(row("file.revert"), s, id));
    // Undoing twice takes back the reversal first and the rotation last. The rotation is then the
    // next step to redo, and its label is the one shown.
    ASSERT_TRUE(s.undo(id).has_value());
    ASSERT_TRUE(s.undo(id).has_value());
    EXPECT_EQ(current_label(row("edit.undo"), s, id), "Undo");
    EXPECT_EQ(current_label(row("edit.redo"), s, id), "Redo Rotate page");
    EXPECT_TRUE(is_enabled(row("edit.redo"), s, id));
    EXPECT_FALSE(is_enabled(row("edit.undo"), s, id));
    // An unknown id counts as no document, so the label falls back to plain "Redo" although the
    // session holds a redo entry for the other id.
    EXPECT_EQ(current_label(row("edit.redo"), s, id + 1), "Redo");
}

TEST(CommandFacts, PendingProtectionChangesTheSecuritySummary) {
    session::Session s;
    const auto id = open_bytes(s, one_page(""));
    EXPECT_FALSE(is_enabled(row("protect.remove"), s, id));
    protection::Protection p;
    p.open_password = "user";
    // Protection is applied as an ordinary edit, so it enters the history and counts for the
    // security summary at once, before any save.
    ASSERT_TRUE(s.apply(id, edit::Edit{edit::Protect{p}}).has_value());
    EXPECT_TRUE(is_enabled(row("protect.remove"), s, id));
    EXPECT_EQ(current_label(row("edit.undo"), s, id), "Undo Protect with password");
    // The pending protection is not the permission set the document was opened with.
    EXPECT_TRUE(is_enabled(row("page.rotate"), s, id));
    // The file was opened unencrypted, so there is no restriction for a password to lift.
    EXPECT_FALSE(is_enabled(row("protect.unlock"), s, id));
}

}  // namespace
}  // namespace dovel_engine::commands
