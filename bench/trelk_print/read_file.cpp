// Reads one file as a print submission does and prints its page count.
#include <cstdio>
#include <cstdint>
#include <vector>

#include "trelk/print/sheets/read.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::vector<std::uint8_t> data;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) data.reserve(static_cast<std::size_t>(size));
        std::rewind(f);
    }
    std::uint8_t buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    auto sheets = trelk_print::sheets::read(data);
    if (!sheets) {
        std::fprintf(stderr, "%s\n", sheets.error().message().c_str());
        return 1;
    }
    std::printf("%zu\n", sheets->pages.size());
    return 0;
}
