// The program's code layout as its ELF file and a traced run show it: the
// code section, its function symbols and section sizes, the code-order list
// the linker lays out first (apps/dovel-cli/hot-code.txt), and the 64 KiB
// windows of code a run executes under callgrind. Used by the layout tests
// (what holds whatever the list's age) and by bench/code_layout (how well the
// list still serves the program as it is).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dovel_testing {

struct ProgramCode {
    std::uint64_t text_start = 0;
    std::uint64_t text_size = 0;
    std::uint64_t text_offset = 0;                                // where the code sits in the file
    std::map<std::string, std::uint64_t, std::less<>> functions;  // name -> address
    std::map<std::uint64_t, std::uint64_t> sizes;                 // address -> size
    std::map<std::string, std::uint64_t, std::less<>> sections;   // name -> size
    std::string comment;                                          // the tools that built it
};

// The code section, the function symbols and the .comment text of a 64-bit
// ELF program; nothing for any other file.
std::optional<ProgramCode> read_program_code(const std::string& path);

// The names apps/dovel-cli/hot-code.txt lists under the project root.
std::vector<std::string> hot_code_list(const std::filesystem::path& project_root);

// Whether the program was linked by lld, which alone orders its code by the list.
bool linked_by_lld(const ProgramCode& code);

// The program's own code a run of `program args` executed, as the 64 KiB
// windows of its addresses (address / 64 KiB) holding an instruction the run
// ran. The kernel maps a program's code a window at a time around each page
// first run where the page cache holds the neighbours, so the windows are
// what a run keeps of the code. Read from callgrind's per-instruction
// profile, which neither the page cache nor the machine's load changes.
// Nothing when valgrind is missing or the run left no profile.
std::optional<std::set<std::uint64_t>> code_windows_run(const ProgramCode& code, const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& dir);

}  // namespace dovel_testing
