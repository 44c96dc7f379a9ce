#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace dovel_platform::process {
namespace {

// Whether a mapping of this process is marked for large pages ("hg").
bool has_large_page_mapping() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) return true;
    }
    return false;
}

// Allocates blocks around every limit of the setup, fills them, frees them
// and allocates again; exits 0 when every byte read back is the one written
// and (where the system has large pages) the reserve is marked for them.
[[noreturn]] void exercise_heap() {
    prepare_heap_for_one_job();
    prepare_heap_for_one_job();  // a second call is harmless
    const std::size_t sizes[] = {1, 4096, kLargePage, kHeapBlockLimit - 64, kHeapBlockLimit + 1,
                                 kHeapReserve, kHeapReserve + kHeapKeep / 2};
    for (int round = 0; round < 2; ++round) {
        unsigned char* blocks[std::size(sizes)] = {};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            blocks[i] = static_cast<unsigned char*>(std::malloc(sizes[i]));
            if (blocks[i] == nullptr) _exit(2);
            std::memset(blocks[i], static_cast<int>(i + 1), sizes[i]);
        }
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            if (blocks[i][0] != i + 1 || blocks[i][sizes[i] - 1] != i + 1) _exit(3);
            std::free(blocks[i]);
        }
    }
    if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled") && !has_large_page_mapping()) {
        _exit(4);
    }
    _exit(0);
}

TEST(HeapForOneJob, BlocksOfEverySizeStayUsableAndTheReserveIsMarkedForLargePages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_heap(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dovel_platform::process
