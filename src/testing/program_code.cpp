/*
 * Reads a program's ELF section headers and symbols into a ProgramCode, and turns a callgrind
 * profile of one run into the set of 64 KiB code windows it touched. Both start from the program's
 * path: read_program_code loads the file into memory and parses it there, while code_windows_run
 * runs the program under valgrind and parses the profile line by line. The ProgramCode must be
 * read first, from the same program, because its text_start and text_size decide which traced
 * addresses count.
 */
#include "testing/program_code.h"

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "testing/corpus.h"

namespace dovel_testing {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty string, which then fails the header read in
// read_program_code.
std::string program_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Copies a T out of the bytes, or gives nothing when it would run past the end. The offset is
// compared first so that the subtraction can't wrap: in a 100-byte file, offset 40 leaves 60
// bytes, too few for a 64-byte ELF header. memcpy is used because the offset need not be aligned
// for T.
template <class T>
std::optional<T> elf_field(const std::string& bytes, std::uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

std::optional<ProgramCode> read_program_code(const std::string& path) {
    const std::string bytes = program_bytes(path);
    auto header = elf_field<Elf64_Ehdr>(bytes, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        auto section = elf_field<Elf64_Shdr>(bytes, header->e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr));
        if (!section) return std::nullopt;
        sections.push_back(*section);
    }
    // The loop below takes every section's name from this table, so its index must be in range
    // before that. This also turns away a file without section headers.
    if (header->e_shstrndx >= sections.size()) return std::nullopt;
    // A string table entry ends at its NUL, at the table's end or at the file's end, whichever
    // comes first. An index outside either gives an empty name.
    auto text_of = [&](const Elf64_Shdr& table, std::uint64_t index) -> std::string {
        if (index >= table.sh_size || table.sh_offset + index >= bytes.size()) return {};
        const char* start = bytes.data() + table.sh_offset + index;
        return std::string(start, strnlen(start, std::min<std::uint64_t>(table.sh_size - index,
                                                                           bytes.size() - table.sh_offset - index)));
    };
    ProgramCode code;
    for (const auto& section : sections) {
        const std::string name = text_of(sections[header->e_shstrndx], section.sh_name);
        code.sections[name] = section.sh_size;
        if (name == ".text") {
            code.text_start = section.sh_addr;
            code.text_size = section.sh_size;
            code.text_offset = section.sh_offset;
        } else if (name == ".comment" && section.sh_offset <= bytes.size()) {
            code.comment = bytes.substr(section.sh_offset, section.sh_size);
        } else if (section.sh_type == SHT_SYMTAB && section.sh_link < sections.size()) {
            for (std::uint64_t at_symbol = 0; at_symbol + sizeof(Elf64_Sym) <= section.sh_size;
                 at_symbol += sizeof(Elf64_Sym)) {
                auto symbol = elf_field<Elf64_Sym>(bytes, section.sh_offset + at_symbol);
                if (!symbol) return std::nullopt;
                // A function that is only imported has value 0 and no code here.
                if (ELF64_ST_TYPE(symbol->st_info) == STT_FUNC && symbol->st_value != 0) {
                    // The first address seen for a name is kept. Several names can share an
                    // address, and the largest of their sizes wins: 0 and 48 give 48.
                    code.functions.emplace(text_of(sections[section.sh_link], symbol->st_name), symbol->st_value);
                    code.sizes[symbol->st_value] = std::max(code.sizes[symbol->st_value], symbol->st_size);
                }
            }
        }
    }
    return code;
}

// Keeps the file's order and skips blank lines; a missing file gives an empty list.
std::vector<std::string> hot_code_list(const fs::path& project_root) {
    std::ifstream list(project_root / "apps" / "dovel-cli" / "hot-code.txt");
    std::vector<std::string> hot;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) hot.push_back(line);
    return hot;
}

bool linked_by_lld(const ProgramCode& code) {
    return code.comment.find("Linker: ") != std::string::npos && code.comment.find("LLD") != std::string::npos;
}

std::optional<std::set<std::uint64_t>> code_windows_run(const ProgramCode& code, const std::string& program,
                                                        const std::vector<std::string>& args, const fs::path& dir) {
    if (run_tool({"valgrind", "--version"}, "", 60).exit_code != 0) return std::nullopt;
    const fs::path profile = dir / "callgrind.out";
    std::vector<std::string> argv{"valgrind", "--tool=callgrind", "--dump-instr=yes",
                                  "--callgrind-out-file=" + profile.string(), program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The exit code is not looked at: whether a profile can be opened decides if the run counts.
    run_tool(argv, "", 600);
    std::ifstream in(profile);
    if (!in) return std::nullopt;
    std::error_code error;
    // On failure this is empty, so no object matches it and the result is nothing.
    const fs::path canonical_program = fs::canonical(program, error);
    // Objects are named once ("ob=(3) /path") and then by number ("ob=(3)");
    // a cost line's first field is the instruction's address, in full
    // ("0x4a10"), relative to the last line's ("+12", "-0x8") or the same ("*").
    std::map<std::string, bool, std::less<>> ours_by_id;
    bool ours = false;
    std::uint64_t last = 0;
    std::set<std::uint64_t> windows;
    auto number = [](std::string_view text) {
        return text.starts_with("0x") ? std::strtoull(std::string(text.substr(2)).c_str(), nullptr, 16)
                                      : std::strtoull(std::string(text).c_str(), nullptr, 10);
    };
    for (std::string line; std::getline(in, line);) {
        // A "cob=" line names the object of a called function. It can be the first to tie a number
        // to a path, so it is recorded too, but only "ob=" changes the object that the following
        // costs belong to.
        if (line.starts_with("ob=") || line.starts_with("cob=")) {
            const auto open = line.find('('), close = line.find(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            const std::string id = line.substr(open + 1, close - open - 1);
            if (close + 2 <= line.size()) {
                // Both paths are resolved the same way, so a program reached through a symbolic
                // link still matches.
                const fs::path named = fs::weakly_canonical(line.substr(close + 2), error);
                ours_by_id[id] = !canonical_program.empty() && named == canonical_program;
            }
            if (line.starts_with("ob=")) ours = ours_by_id[id];
            continue;
        }
        // Cost lines are told by their first character; headers, "fn=" and "calls=" lines fall out
        // here.
        if (line.empty() || !(line[0] == '0' || line[0] == '+' || line[0] == '-' || line[0] == '*')) continue;
        const std::string field = line.substr(0, line.find(' '));
        // The address is followed through other objects' lines as well, since the next relative
        // one counts from it. "0x14a10" then "+12" gives 0x14a1c, which lies in window 1.
        if (field == "*") {
        } else if (field[0] == '+') {
            last += number(std::string_view(field).substr(1));
        } else if (field[0] == '-') {
            last -= number(std::string_view(field).substr(1));
        } else {
            last = number(field);
        }
        if (ours && last >= code.text_start && last < code.text_start + code.text_size) windows.insert(last / 65536);
    }
    // An empty set is not handed out, so a caller that gets a set has at least one window.
    if (windows.empty()) return std::nullopt;
    return windows;
}

}  // namespace dovel_testing
