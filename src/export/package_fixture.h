// Test-only: a package the writers made, written to a scratch file and read
// back part by part with Info-ZIP's unzip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/corpus.h"
#include "testing/scratch.h"

namespace dovel_export::package_fixture {

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
inline std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class Package : public testing::Test {
protected:
    // A skip raised here, in SetUp, also keeps the test's body from running, so the tests don't
    // check for the tool themselves.
    void SetUp() override {
        if (!dovel_testing::have_tool("unzip")) GTEST_SKIP() << "unzip not installed; skipping";
    }
    // Writes the package as `name` and checks it with `unzip -t`.
    void keep(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        // The path kept here is what part(), names() and parts_well_formed() later read, so a test
        // calls keep() before them. A second call points them at the newer package.
        path = dir / name;
        dovel_testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const auto test = dovel_testing::run_tool({"unzip", "-tqq", path.string()});
        EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    }
    std::string part(const std::string& name) const {
        std::string pattern;  // unzip reads names as wildcard patterns
        // Escaped, the special characters stand for themselves: "[Content_Types].xml" is asked for
        // as "\[Content_Types\].xml" instead of as a set of letters.
        for (char c : name) {
            if (c == '[' || c == ']' || c == '*' || c == '?') pattern += '\\';
            pattern += c;
        }
        return dovel_testing::run_tool({"unzip", "-p", path.string(), pattern}).out;
    }
    std::vector<std::string> names() const {
        const auto listing = dovel_testing::run_tool({"unzip", "-Z1", path.string()}).out;
        std::vector<std::string> out;
        for (std::size_t at = 0; at < listing.size();) {
            const auto nl = listing.find('\n', at);
            out.push_back(listing.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    // Every XML part passes xmllint.
    void parts_well_formed() const {
        for (const auto& name : names()) {
            // Other parts, such as pictures, are not XML and are passed over. The scratch file is
            // overwritten for each part checked, so the failure message gives the part's own name.
            if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
            const auto file = dir / "part.xml";
            dovel_testing::write_file(file, part(name));
            const auto lint = dovel_testing::run_tool({"xmllint", "--noout", file.string()});
            EXPECT_EQ(lint.exit_code, 0) << name << ": " << lint.err;
        }
    }
    dovel_testing::ScratchDir dir;
    std::filesystem::path path;
};

}  // namespace dovel_export::package_fixture
