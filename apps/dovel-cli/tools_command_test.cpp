// Black-box runs of `dovel-cli tools`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "automation/tools/tools.h"
#include "testing/corpus.h"

// Checks `tools` from outside, comparing the exit status, standard output and standard error of
// the built program with the catalogue linked into this test. The expected entries come from that
// catalogue, so a tool added there needs no change in the loop that compares them. All but the
// last test start the program through run_cli. The last one spawns it by hand, because it needs a
// standard output whose reader is already gone, and passes on this process's environment.
extern char** environ;

namespace {

using nlohmann::json;

dovel_testing::ToolRun run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), DOVEL_CLI_PATH);
    return dovel_testing::run_tool(args, "", 60);
}

TEST(ToolsCommand, PrintsTheWholeCatalogue) {
    const auto r = run_cli({"tools"});
    // ASSERT rather than EXPECT: the lines below parse the output, and on a failed run the child's
    // error text says more than a parse error.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // rfind with position 0 can match only at the start, so this is a prefix test. "command" comes
    // first because the keys are sorted.
    EXPECT_EQ(r.out.rfind("[\n  {\n    \"command\": ", 0), 0u) << r.out.substr(0, 60);
    const nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    // Must stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(list.size(), dovel_automation::tools::kToolCount);
    const auto& catalogue = dovel_automation::tools::TOOLS;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& e = list[i];
        const auto& t = catalogue[i];
        std::vector<std::string> keys;
        // nlohmann::json keeps object keys sorted whatever order they were printed in, so this
        // proves which keys exist; the printed order is checked on the raw text.
        for (const auto& [k, v] : e.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"command", "description", "input_schema", "name",
                                                  "read_only"}));
        EXPECT_EQ(e["name"], t.name);
        EXPECT_EQ(e["description"], t.description);
        EXPECT_EQ(e["input_schema"], t.input_schema) << t.name;
        EXPECT_EQ(e["read_only"], t.read_only);
        // A tool without a command still has the key, holding null, so readers can rely on five
        // members in each entry.
        if (t.command) {
            EXPECT_EQ(e["command"], *t.command);
        } else {
            EXPECT_TRUE(e["command"].is_null()) << t.name;
        }
    }
    // Pretty form: two spaces per level, one member per line, sorted keys, empty containers
    // as {} and [].
    EXPECT_NE(r.out.find("      \"additionalProperties\": false,\n      \"properties\": {},\n"
                         "      \"required\": [],\n      \"type\": \"object\"\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\"command\": null,"), std::string::npos);
    EXPECT_NE(r.out.find("Edit ▸ Paste"), std::string::npos);  // UTF-8 written as it is
}

TEST(ToolsCommand, FurtherArgumentsChangeNothing) {
    const auto plain = run_cli({"tools"});
    // The word after "tools" is an option here, so "anything" is not looked up as a tool name.
    const auto extra = run_cli({"tools", "--json", "anything"});
    EXPECT_EQ(extra.exit_code, 0);
    EXPECT_EQ(extra.out, plain.out);
}

TEST(ToolsCommand, ANamedToolPrintsItsEntryAlone) {
    const auto r = run_cli({"tools", "sign_document"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const json entry = json::parse(r.out);
    ASSERT_TRUE(entry.is_object()) << r.out.substr(0, 200);
    EXPECT_EQ(entry["name"], "sign_document");
    EXPECT_EQ(entry["command"], "sign.digital");
    EXPECT_EQ(entry["input_schema"], dovel_automation::tools::find("sign_document")->input_schema);
    EXPECT_EQ(entry.size(), 5u);
    // The same object as in the whole listing, pretty-printed on its own.
    for (const json& listed : json::parse(run_cli({"tools"}).out)) {
        if (listed["name"] == "sign_document") EXPECT_EQ(listed, entry);
    }
    // An unknown name leaves standard output empty, so a script piping the result never reads the
    // error as JSON.
    const auto unknown = run_cli({"tools", "sign_pdf"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "dovel-cli: tools: unknown tool \"sign_pdf\" (`dovel-cli tools` lists them all)\n");
}

TEST(ToolsCommand, ClosedOutputEndsQuietly) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads: the first write fails with a broken pipe
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added: its standard output becomes the pipe's
    // write end, then its error output goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable char pointers, so the words live in strings that outlast the spawn call.
    std::string program = DOVEL_CLI_PATH;
    std::string word = "tools";
    char* argv[] = {program.data(), word.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if a signal such as SIGPIPE ended the child; the program has to take the failed write
    // as an ordinary end and exit by itself with 0.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
