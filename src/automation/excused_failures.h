// Test-only: a corpus check's failures against its list of excused files.
// Every failure of a file not listed is reported; every listed file of the
// shard that no longer fails is reported too, so the list stays true.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_automation::testing_excused {

// `failing` maps "FILE what" to why; `files` are the shard's files as listed.
inline void expect_only_excused(const std::map<std::string, std::string>& failing,
                                const std::map<std::string, std::string>& excused,
                                const std::vector<std::string>& files, std::string_view fixed) {
    std::set<std::string> failing_files;
    for (const auto& [where, why] : failing) {
        const std::string file = where.substr(0, where.find(' '));
        failing_files.insert(file);
        if (!excused.contains(file)) ADD_FAILURE() << where << ": " << why;
    }
    for (const auto& file : files) {
        if (auto e = excused.find(file); e != excused.end()) {
            EXPECT_TRUE(failing_files.contains(file)) << file << " (" << e->second << ") " << fixed;
        }
    }
}

}  // namespace dovel_automation::testing_excused
