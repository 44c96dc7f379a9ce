#include "platform/process.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// Resident bytes of this process.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What a thread of its own (a heap of its own, as each render worker has)
// finds after it drew and freed a large block, then many smaller ones:
// whether their memory stayed resident once freed, and whether a block of a
// megabyte then came from the heap rather than from a mapping of its own.
struct WorkerHeap {
    bool kept_freed = false;
    bool megabyte_from_heap = false;
};

WorkerHeap worker_heap() {
    WorkerHeap found;
    std::thread([&] {
        const std::size_t before = resident_bytes();
        constexpr std::size_t kLarge = std::size_t{8} << 20;
        auto* large = static_cast<unsigned char*>(std::malloc(kLarge));
        if (large == nullptr) _exit(2);
        std::memset(large, 1, kLarge);
        std::free(large);
        constexpr std::size_t kBlocks = 64, kBlock = 100'000;
        unsigned char* blocks[kBlocks] = {};
        for (auto& b : blocks) {
            b = static_cast<unsigned char*>(std::malloc(kBlock));
            if (b == nullptr) _exit(2);
            std::memset(b, 2, kBlock);
        }
        for (std::size_t i = kBlocks; i-- > 0;) std::free(blocks[i]);
        found.kept_freed = resident_bytes() > before + kBlocks * kBlock / 2;
        const std::size_t mapped = mallinfo2().hblkhd;
        void* megabyte = std::malloc(std::size_t{1} << 20);
        if (megabyte == nullptr) _exit(2);
        found.megabyte_from_heap = mallinfo2().hblkhd < mapped + (std::size_t{1} << 20);
        std::free(megabyte);
    }).join();
    return found;
}

// Exits 0 when a worker's heap hands freed memory back and maps large
// blocks apart (or, after the one-job setup, keeps both as that setup does).
[[noreturn]] void exercise_worker_heap(bool one_job_first) {
    if (one_job_first) prepare_heap_for_one_job();
    if (heap_prepared_for_render_workers()) _exit(3);
    prepare_heap_for_render_workers();
    prepare_heap_for_render_workers();  // a second call is harmless
    if (heap_prepared_for_render_workers() == one_job_first) _exit(4);
    const WorkerHeap found = worker_heap();
    const bool expected = one_job_first;
    _exit(found.kept_freed == expected && found.megabyte_from_heap == expected ? 0 : 1);
}

TEST(HeapForRenderWorkers, FreedMemoryLeavesAWorkersHeapAfterALargeBlockUnlessOneJobChoseTheHeap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_worker_heap(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exercise_worker_heap(true), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dovel_platform::process
