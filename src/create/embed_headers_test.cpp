// Image files of a header and next to nothing else whose header claims a
// huge picture: every reader answers at once, refusing before it makes a
// buffer of the declared size. Each case runs in a child process whose
// address space is held to what it had plus 512 MiB, so a reader that
// trusted the header fails there instead of taking the machine's memory,
// and the child reports how much its resident memory grew.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "create/embed.h"
#include "create/image_fixtures.h"

// The fixtures are built with designated initializers that leave the other
// fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dovel_create {
namespace embed_headers_test {

using namespace dovel_create::testing;

struct Answer {
    bool done = false;      // the child answered (no crash, no time-out)
    bool refused = false;
    char message[200] = {};
    long grown_kib = 0;     // growth of the resident memory's peak
};

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::uint64_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;  // the sanitizer's shadow needs the room
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

Answer embed_in_child(const Bytes& bytes) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::alarm(60);
        if (kLimitAddressSpace) {
            const rlim_t room = address_space() + (rlim_t{512} << 20);
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        Answer a;
        const long before = peak_kib();
        auto r = embed("header", bytes, 1);
        a.grown_kib = peak_kib() - before;
        a.done = true;
        a.refused = !r;
        if (!r) std::snprintf(a.message, sizeof a.message, "%s", r.error().message().c_str());
        (void)!::write(pipe_fds[1], &a, sizeof a);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Answer a;
    if (pid < 0 || ::read(pipe_fds[0], &a, sizeof a) != static_cast<ssize_t>(sizeof a)) a = {};
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return a;
}

TEST(ImageHeaders, HugeDeclaredSizesAreRefusedBeforeAnyBufferIsMade) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;  // null: kept as it is, not decoded
    };
    const Case cases[] = {
        {"PNG 2147483647 x 1 RGBA", png_header_file(2147483647, 1, 6), "header: image too large"},
        {"PNG 1 x 2147483647 gray", png_header_file(1, 2147483647, 0), "header: image too large"},
        {"PNG 60000 x 60000 RGB", png_header_file(60000, 60000, 2), "header: image too large"},
        {"TIFF 2147483647 x 1", tiff_header_file(2147483647, 1), "header: image too large"},
        {"TIFF 100000 x 1000", tiff_header_file(100000, 1000), "header: image too large"},
        {"TIFF 1 x 2147483647", tiff_header_file(1, 2147483647), "header: image too large"},
        {"TIFF 4294967295 x 4294967295", tiff_header_file(4294967295u, 4294967295u), "header: image too large"},
        {"TIFF 4294967295 x 1", tiff_header_file(4294967295u, 1), "header: image too large"},
        {"BMP 2147483647 x 1", bmp_header_file(2147483647, 1), "header: image too large"},
        {"GIF 65535 x 65535", gif_header_file(65535, 65535),
         "header: the GIF's screen is larger than 4096×4096 pixels"},
        {"PCX 20000 x 10000", pcx_file({.xmax = 19999, .ymax = 9999, .per_line = 20000}, {0xC1, 0, 0xC1, 0}),
         "header: a damaged PCX body"},
        // A JPEG's data must hold the image its header declares.
        {"JPEG 65535 x 65535", jpeg_of({sof(65535, 65535, 3)}), "header: image too large"},
        {"JPEG 2000 100000 x 100000", codestream(100000, 100000, 0, 0), nullptr},
    };
    for (const auto& c : cases) {
        const Answer a = embed_in_child(c.bytes);
        ASSERT_TRUE(a.done) << c.what << ": the reader did not answer";
        if (c.message) {
            EXPECT_TRUE(a.refused) << c.what;
            EXPECT_EQ(std::string(a.message), c.message) << c.what;
        } else {
            EXPECT_FALSE(a.refused) << c.what << ": " << a.message;
        }
        EXPECT_LT(a.grown_kib, 64 * 1024) << c.what << " made its resident memory grow by " << a.grown_kib << " KiB";
    }
}

}  // namespace embed_headers_test
}  // namespace dovel_create
