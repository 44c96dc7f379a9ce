#include "engine/commands.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace dovel_engine::commands {
namespace {

const Command& row(std::string_view id) {
    const Command* cmd = command(id);
    EXPECT_NE(cmd, nullptr) << id;
    return *cmd;
}

TEST(CommandTable, HoldsEveryRowOnceInOrder) {
    ASSERT_EQ(table().size(), kCommandCount);
    std::set<std::string_view> ids;
    for (const Command& cmd : table()) EXPECT_TRUE(ids.insert(cmd.id).second) << cmd.id;
    const std::map<std::size_t, std::string_view> known = {
        {0, "view.select_tool"}, {2, "file.open"},        {23, "file.save"},
        {31, "edit.undo"},       {32, "edit.redo"},       {112, "edit.edit_text"},
        {129, "form.add.text_table"}, {138, "sign.digital"}, {189, "protect.password"},
        {215, "page.properties"}, {216, "help.shortcuts"}, {222, "help.about"}};
    for (const auto& [pos, id] : known) EXPECT_EQ(table()[pos].id, id) << pos;
}

TEST(CommandTable, RowsCarryTheirRuleMenuAndFlag) {
    std::map<Needs, int> by_needs;
    int in_menus = 0;
    int with_shortcut = 0;
    for (const Command& cmd : table()) {
        ++by_needs[cmd.needs];
        in_menus += cmd.menu ? 1 : 0;
        with_shortcut += cmd.shortcut ? 1 : 0;
        EXPECT_EQ(cmd.flag, cmd.id != "edit.undo" && cmd.id != "edit.redo") << cmd.id;
        EXPECT_FALSE(cmd.icon.empty()) << cmd.id;
        EXPECT_EQ(cmd.label.find("..."), std::string_view::npos) << cmd.id;
    }
    EXPECT_EQ(in_menus, 84);  // 80 named in the menus, and the four web-page rows of Help
    EXPECT_EQ(with_shortcut, 28);
    EXPECT_EQ(by_needs[Needs::kAlways], 38);
    EXPECT_EQ(by_needs[Needs::kOpen], 54);
    EXPECT_EQ(by_needs[Needs::kModify], 40);
    EXPECT_EQ(by_needs[Needs::kAssemble], 17);
    EXPECT_EQ(by_needs[Needs::kCopy], 10);
    EXPECT_EQ(by_needs[Needs::kModifyWithFields], 7);
    EXPECT_EQ(by_needs[Needs::kComment], 34);
    EXPECT_EQ(by_needs[Needs::kUnknownMarks], 0);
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
    EXPECT_EQ(command("file.save"), &table()[23]);
    EXPECT_EQ(command("File.save"), nullptr);
    EXPECT_EQ(command("file"), nullptr);
    EXPECT_EQ(command("file.save "), nullptr);
    EXPECT_EQ(command(""), nullptr);
}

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

DocumentFacts full_rights() {
    DocumentFacts f;
    f.has_editor = true;
    f.may_modify = f.may_assemble = f.may_extract = f.may_comment = true;
    f.may_copy = f.may_print = f.may_fill_forms = true;
    return f;
}

TEST(CommandTable, WithoutADocumentOnlyAlwaysRowsAreEnabled) {
    for (const Command& cmd : table()) {
        EXPECT_EQ(is_enabled(cmd, nullptr), cmd.needs == Needs::kAlways) << cmd.id;
    }
}

TEST(CommandTable, DocumentWithoutEditor) {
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
    EXPECT_TRUE(is_enabled(row("file.save"), &encrypted));
}

TEST(CommandTable, EditableDocumentRules) {
    DocumentFacts doc = full_rights();
    EXPECT_TRUE(is_enabled(row("page.rotate"), &doc));
    EXPECT_FALSE(is_enabled(row("form.clear"), &doc));  // no field yet
    EXPECT_FALSE(is_enabled(row("redact.apply"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.watermark.remove"), &doc));
    EXPECT_FALSE(is_enabled(row("edit.undo"), &doc));
    doc.has_form_field = doc.has_redaction_mark = doc.watermark_added = true;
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
    doc.has_editor = false;
    EXPECT_EQ(current_label(row("edit.undo"), &doc), "Undo");
}

}  // namespace
}  // namespace dovel_engine::commands
