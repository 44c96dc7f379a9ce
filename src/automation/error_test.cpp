// The failure texts of tool errors: every source error keeps its own words,
// and an unknown tool's name is shown quoted.
#include "automation/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "a11y/tags.h"
#include "annot/error.h"
#include "engine/error.h"
#include "engine/links.h"
#include "measure/error.h"
#include "platform/error.h"
#include "prc/render/assemble.h"
#include "render/open_error.h"
#include "sign/error.h"

namespace dovel_automation::error {
namespace {

// One row of the conversion table. ToolError has no default constructor, so a row must supply an
// error that has already been converted; source is only the label printed when a check fails.
struct Case {
    const char* source;
    ToolError error;
    std::string message;
};

// Each row runs one failed() overload while the table is built, and the loop afterwards only
// inspects the results. A new overload is covered once it has a row here.
TEST(ToolErrors, EverySourceBecomesAFailureWithItsOwnText) {
    using dovel_engine::links::RemoteDocumentPathError;
    // Passing these through std::string and std::string_view explicitly selects those two
    // overloads, while the last row's bare literal selects the const char* one. Without that third
    // overload a literal would be ambiguous, since it converts equally well to either string type.
    const std::string owned = "owned text";
    const std::string borrowed = "borrowed text";
    const std::vector<Case> cases = {
        {"unknown tool", failed(ToolError::unknown_tool("doc_open\"")), "unknown tool \"doc_open\\\"\""},
        {"argument error", failed(ToolError::argument("page must be positive")), "page must be positive"},
        {"edit error", failed(dovel_engine::error::EditError::not_editable("it is damaged")),
         "this document can't be edited: it is damaged"},
        {"edit error, plain", failed(dovel_engine::error::EditError::message("nothing to undo")), "nothing to undo"},
        {"open error, not a PDF", failed(dovel_render::OpenError::not_pdf("no %PDF header")),
         "the file is not a readable PDF: no %PDF header"},
        {"open error, password", failed(dovel_render::OpenError::password_required()),
         "the document is protected by a password"},
        {"open error, wrong password", failed(dovel_render::OpenError::wrong_password()), "the password is incorrect"},
        {"open error, other", failed(dovel_render::OpenError::other("the file is empty")), "the file is empty"},
        {"sign error", failed(dovel_sign::SignError::pdf("no signature field \"S\"")), "no signature field \"S\""},
        {"tag error", failed(dovel_a11y::tags::TagError::of(dovel_a11y::tags::TagError::Kind::AlreadyInPlace)),
         "the tag is already at the requested position"},
        {"tag error with words", failed(dovel_a11y::tags::TagError::wrong_tag_type("Scope", "TH")),
         "Scope applies only to TH tags"},
        {"measure error", failed(dovel_measure::MeasureError("no scale is set")), "no scale is set"},
        {"measure error of a comment",
         failed(dovel_measure::MeasureError(dovel_annot::AnnotError::invalid("comment 2 is locked"))),
         "comment 2 is locked"},
        {"3D render error", failed(dovel_prc_render::RenderError::triangle_ceiling()),
         "the placed model has more triangles than the assembly ceiling"},
        {"3D camera error", failed(dovel_prc_render::RenderError::invalid_camera("the eye is at the target")),
         "invalid camera: the eye is at the target"},
        {"remote path error", failed(RemoteDocumentPathError{RemoteDocumentPathError::NotPdf, {}, {}}),
         "the linked file is not a .pdf file"},
        {"remote path error, unreadable",
         failed(RemoteDocumentPathError{RemoteDocumentPathError::Unreadable, {}, "Permission denied"}),
         "the linked file couldn't be read: Permission denied"},
        {"I/O error", failed(dovel_platform::SystemError::os(ENOENT)), "No such file or directory (os error 2)"},
        {"JSON error at line 0", failed(json::ReadError{"expected value", 0, 5}), "expected value"},
        {"JSON error at a line", failed(json::ReadError{"expected value", 3, 7}), "expected value at line 3 column 7"},
        {"owned text", failed(std::string(owned)), "owned text"},
        {"borrowed text", failed(std::string_view(borrowed)), "borrowed text"},
        {"literal text", failed("a literal"), "a literal"},
    };
    // For a Failure, text() and message() must be the same string, so both are compared with the
    // one expected value.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), ToolError::Kind::Failure) << c.source;
        EXPECT_EQ(c.error.message(), c.message) << c.source;
        EXPECT_EQ(c.error.text(), c.message) << c.source;
    }
}

TEST(ToolErrors, UnknownToolNamesAreQuotedWithEscapes) {
    // The NUL case passes its length, 3, because a plain literal would end at the NUL and leave
    // just "a". The control-character cases split the literal before the b, since b is a hex digit
    // and would otherwise be read as part of the \x escape. Bytes of a UTF-8 letter stay as they
    // are, while 0x7f is escaped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"doc_open", R"("doc_open")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a\tb", R"("a\tb")"},
        {"a\rb", R"("a\rb")"},
        {"a\nb", R"("a\nb")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"a\x01" "b", R"("a\u{1}b")"},
        {"a\x1f" "b", R"("a\u{1f}b")"},
        {"a\x7f" "b", R"("a\u{7f}b")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", R"("")"},
    };
    for (const auto& [name, quoted] : cases) {
        // text() must return the raw name, so quoting belongs to message() alone; a caller can
        // still look up or compare the name it sent.
        const ToolError e = ToolError::unknown_tool(name);
        EXPECT_EQ(e.kind(), ToolError::Kind::UnknownTool);
        EXPECT_EQ(e.text(), name);
        EXPECT_EQ(e.message(), "unknown tool " + quoted) << quoted;
    }
    // Messages of the other kinds are shown as they are, escapes and all.
    EXPECT_EQ(ToolError::argument("a\"b\n").message(), "a\"b\n");
    // The tab comes out as a real tab here, whereas the same characters as an unknown tool's name
    // come out as a backslash and a t.
    EXPECT_EQ(ToolError::failure("a\tb").message(), "a\tb");
}

}  // namespace
}  // namespace dovel_automation::error
