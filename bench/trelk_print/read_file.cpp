// Reads one file as a print submission does and prints its page count. The
// file is mapped, so that, as for qpdf, only the parts the reader looks at
// are read from it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "trelk/print/sheets/read.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 1;
    auto sheets = trelk_print::sheets::read(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), size));
    if (!sheets) {
        std::fprintf(stderr, "%s\n", sheets.error().message().c_str());
        return 1;
    }
    std::printf("%zu\n", sheets->pages.size());
    return 0;
}
