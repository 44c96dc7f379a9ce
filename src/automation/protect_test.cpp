// doc_protect through the dispatch: the order of its checks, the edit it
// applies and an answer that never holds a password.
#include "automation/protect.h"

#include <gtest/gtest.h>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace protect_test {

using nlohmann::json;

// Opens a one-page file without any protection. In a fresh Automation it gets id 1, which the
// calls below write out as a number.
DocId open(Automation& a) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    const std::string text = b.build();
    auto id = a.session().open("a.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                               std::nullopt);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
    // used in a function that returns one. On failure the id is 0.
    EXPECT_TRUE(id);
    return id ? *id : 0;
}

std::string err_of(const Output& r) { return r ? std::string("ok") : r.error().message(); }

TEST(DocProtect, ChecksInOrderBeforeTheDocument) {
    Automation a;
    const DocId id = open(a);
    // Begins with the closing backtick, so each case adds just the opening one and the name of the
    // argument.
    const std::string needs =
        "` needs `permissions_password`: with open_password alone the document is encrypted but "
        "nothing is restricted";
    // Document 9 isn't open, so a row that uses it and still gets an argument error proves that
    // the argument was checked first. The row with only a valid permissions password gets past
    // those checks and reaches the lookup. In the third row printing is named although its value
    // "x" is invalid too: the missing password is found before the value is read. The last two
    // rows use the open document, as their errors come from applying the edit.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"doc", 9}, {"open_password", "a"}, {"copy", true}}, "`copy" + needs},
        {{{"doc", 9}, {"open_password", "a"}, {"copy", false}}, "`copy" + needs},
        {{{"doc", 9}, {"open_password", "a"}, {"accessibility", true}, {"printing", "x"}},
         "`printing" + needs},
        {{{"doc", 9}, {"permissions_password", 3}, {"copy", true}}, "permissions_password must be a string"},
        {{{"doc", 9}, {"open_password", 3}}, "open_password must be a string"},
        {{{"doc", 9}, {"permissions_password", "o"}, {"printing", "x"}}, "unknown printing \"x\""},
        {{{"doc", 9}, {"permissions_password", "o"}, {"printing", 1}}, "printing must be a string"},
        {{{"doc", 9}, {"permissions_password", "o"}, {"changes", "all"}}, "unknown changes \"all\""},
        {{{"doc", 9}, {"permissions_password", "o"}, {"copy", "yes"}}, "copy must be true or false"},
        {{{"doc", 9}, {"permissions_password", "o"}, {"compatibility", "AES-256"}},
         "unknown compatibility \"AES-256\""},
        {{{"doc", 9}, {"permissions_password", "o"}}, "no open document with id 9 (see doc_list)"},
        {{{"doc", 1}}, "enter a password to open the document, a permissions password, or both"},
        {{{"doc", 1}, {"open_password", "same"}, {"permissions_password", "same"}},
         "the open password and the permissions password must be different"},
    };
    for (const auto& c : cases) EXPECT_EQ(err_of(a.call("doc_protect", c.args)), c.error) << c.args.dump();
    // The last two cases reached the open document, so this shows that a refused edit leaves it
    // unmodified.
    EXPECT_FALSE(a.session().get(id)->dirty);
    // Null counts as absent: no restriction is found.
    auto r = a.call("doc_protect", {{"doc", 1}, {"open_password", "secret-open"}, {"printing", nullptr},
                                    {"copy", nullptr}});
    // Must stop the test on failure, since the next line reads the first item of the answer.
    ASSERT_TRUE(r) << err_of(r);
    const json out = std::get<json>(r->front());
    EXPECT_EQ(out["undo"], "Protect with password");
    // Pending, because the encryption is only written by the next save. The default of false makes
    // a missing entry fail the comparison instead of throwing.
    EXPECT_EQ(out["security"].value("pending", false), true) << out["security"].dump();
    // Searches the whole answer as text, so the password would be found in any field, including
    // the security summary.
    EXPECT_EQ(out.dump().find("secret-open"), std::string::npos);
    EXPECT_TRUE(a.session().get(id)->dirty);
}


// Saved, the file is encrypted with the chosen method and permission word and
// opens with the open password only.
TEST(DocProtect, SavedFileIsEncryptedAsAsked) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    // R is the revision of the standard security handler as qpdf prints it; each method must
    // produce its own, from 6 for aes-256 down to 2 for rc4-40.
    const struct {
        std::string compatibility;
        std::string shows;
    } methods[] = {{"aes-256", "R = 6"}, {"aes-128", "R = 4"}, {"rc4-128", "R = 3"}, {"rc4-40", "R = 2"}};
    for (const auto& m : methods) {
        // A new session for each method, so every file starts out unprotected and is document 1
        // again.
        Automation a;
        open(a);
        ASSERT_TRUE(a.call("doc_protect", {{"doc", 1}, {"open_password", "user1"},
                                           {"permissions_password", "owner1"}, {"printing", "low"},
                                           {"compatibility", m.compatibility}}));
        const dovel_testing::TempDir tmp;  // of this process: test programs run side by side
        const std::string path = (tmp / ("protect-" + m.compatibility + ".pdf")).string();
        auto saved = a.call("doc_save", {{"doc", 1}, {"path", path}});
        ASSERT_TRUE(saved) << err_of(saved);
        // Opened with the open password, not the permissions one, so that the restrictions apply
        // to what is shown.
        const auto shown = dovel_testing::run_tool({"qpdf", "--password=user1", "--show-encryption", path});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_NE(shown.out.find(m.shows), std::string::npos) << m.compatibility << ": " << shown.out;
        EXPECT_NE(shown.out.find("print low resolution: allowed"), std::string::npos) << shown.out;
        // Revision 2 knows no separate high-resolution printing.
        if (m.compatibility != "rc4-40") {
            // "low" must allow the low resolution and still withhold the high one; checking the
            // first alone would also pass for "high".
            EXPECT_NE(shown.out.find("print high resolution: not allowed"), std::string::npos) << shown.out;
        }
        // qpdf exits with 0 only when it finds neither errors nor warnings, so this also tests
        // that the encrypted file is well formed.
        const auto checked = dovel_testing::run_tool({"qpdf", "--password=user1", "--check", path});
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        // The same check without a password has to fail, which shows that the open password is
        // really required.
        const auto refused = dovel_testing::run_tool({"qpdf", "--check", path});
        EXPECT_NE(refused.exit_code, 0) << m.compatibility;
    }
}

}  // namespace protect_test
}  // namespace dovel_automation
