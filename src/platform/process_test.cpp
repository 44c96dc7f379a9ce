#include "platform/process.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// The mapping of this process that holds `address`: its bounds and whether
// it is marked for large pages; all zero when none holds it.
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    bool large_pages = false;
};

Mapping mapping_of(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Mapping found;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        // A mapping's first line: "start-end perms offset ...".
        if (std::sscanf(line.c_str(), "%" SCNxPTR "%c%" SCNxPTR " ", &start, &dash, &end) == 3 && dash == '-') {
            if (inside) break;
            inside = start <= address && address < end;
            if (inside) found = {start, end, false};
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.large_pages = line.find(" hg") != std::string::npos;
        }
    }
    return found;
}

bool large_pages_offered() { return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"); }

std::uintptr_t heap_break() { return reinterpret_cast<std::uintptr_t>(sbrk(0)); }

// Resident bytes of this process.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Address space of this process.
std::size_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    statm >> size;
    return size * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Private writable memory of this process, what the data limit counts.
std::size_t data_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kOvercommitMode = "/proc/sys/vm/overcommit_memory";

// Allocates blocks around every limit of the setup, fills them, frees them
// and allocates again; exits 0 when every byte read back is the one written
// and (where the system has large pages) the reserve is marked for them.
// A reserve of 64 MiB keeps the filled blocks small.
[[noreturn]] void exercise_heap() {
    constexpr std::size_t kReserve = 64 * kMiB;
    if (!detail::prepare_heap_for_one_job(kReserve, kOvercommitMode)) _exit(5);
    // A second call, with either reserve, keeps the first setup.
    if (!detail::prepare_heap_for_one_job(kReserve, kOvercommitMode) || !prepare_heap_for_one_job()) _exit(6);
    const std::size_t sizes[] = {1, 4096, kLargePage, kHeapBlockLimit - 64, kHeapBlockLimit + 1,
                                 kReserve, kReserve + 128 * kMiB};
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
    if (large_pages_offered() && !has_large_page_mapping()) _exit(4);
    _exit(0);
}

TEST(HeapForOneJob, BlocksOfEverySizeStayUsableAndTheReserveIsMarkedForLargePages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_heap(), testing::ExitedWithCode(0), "");
}

// Sets the heap up with the program's reserve and exits with the number of
// the first check that fails: the whole reserve is heap at once, marked for
// large pages above its bottom megabytes, yet barely resident; filling part of it makes that part
// resident and leaves the break where it was; freeing it all keeps the
// reserve (a trim would hand it back); a block of megabytes then comes from
// the heap, not from a mapping of its own.
[[noreturn]] void exercise_reserve() {
    const std::size_t resident_before = resident_bytes();
    const std::uintptr_t before = heap_break();
    const std::size_t reserve = detail::one_job_heap_reserve();
    if (!prepare_heap_for_one_job()) _exit(1);
    const std::uintptr_t after = heap_break();
    if (after < before + reserve) _exit(2);
    const Mapping heap = mapping_of(before + reserve / 2);
    if (heap.start > before + kSmallPageHeap + kLargePage || heap.end + 2 * kLargePage < before + reserve) _exit(3);
    if (large_pages_offered() && !heap.large_pages) _exit(4);
    // A small job's memory lies in small pages.
    if (mapping_of(before + kSmallPageHeap / 2).large_pages) _exit(11);
    if (resident_bytes() > resident_before + 16 * kMiB) _exit(5);
    constexpr std::size_t kBlocks = 64;
    unsigned char* blocks[kBlocks] = {};
    for (auto& b : blocks) {
        b = static_cast<unsigned char*>(std::malloc(kMiB));
        if (b == nullptr) _exit(6);
        std::memset(b, 7, kMiB);
    }
    const std::size_t filled = resident_bytes();
    if (filled < resident_before + kBlocks * kMiB || filled > resident_before + (kBlocks + 32) * kMiB) _exit(7);
    if (heap_break() != after) _exit(8);
    for (std::size_t i = kBlocks; i-- > 0;) std::free(blocks[i]);
    if (heap_break() != after) _exit(9);
    const std::size_t mapped = mallinfo2().hblkhd;
    void* large = std::malloc(8 * kMiB);
    if (large == nullptr) _exit(6);
    if (mallinfo2().hblkhd != mapped || heap_break() != after) _exit(10);
    std::free(large);
    _exit(0);
}

TEST(HeapForOneJob, TheReserveIsHeapMarkedForLargePagesAndResidentOnlyWhereUsed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_reserve(), testing::ExitedWithCode(0), "");
}

// Sets the heap up with a reserve larger than the allocator pads the heap by
// in one step and exits 0 when the break moved by all of it at once, barely
// resident, and blocks of a gigabyte then come from it without moving the
// break.
[[noreturn]] void exercise_reserve_past_one_pad() {
    constexpr std::size_t kReserve = kHeapPadLimit + 512 * kMiB;
    const std::size_t resident_before = resident_bytes();
    const std::uintptr_t before = heap_break();
    if (!detail::prepare_heap_for_one_job(kReserve, kOvercommitMode)) _exit(1);
    const std::uintptr_t after = heap_break();
    if (after < before + kReserve) _exit(2);
    if (resident_bytes() > resident_before + 16 * kMiB) _exit(3);
    void* blocks[2] = {std::malloc(1024 * kMiB), std::malloc(1024 * kMiB)};
    if (blocks[0] == nullptr || blocks[1] == nullptr) _exit(4);
    if (heap_break() != after || mallinfo2().hblkhd != 0) _exit(5);
    std::free(blocks[1]);
    std::free(blocks[0]);
    _exit(0);
}

TEST(HeapForOneJob, AReservePastOneStepOfTheAllocatorIsTakenWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (detail::one_job_heap_reserve() < kHeapPadLimit + 512 * kMiB) GTEST_SKIP() << "less memory than the reserve needs";
    EXPECT_EXIT(exercise_reserve_past_one_pad(), testing::ExitedWithCode(0), "");
}

// Sets the heap up with a reserve of 16 MiB and allocates megabyte blocks
// until the heap grows past it; exits 0 when it grew by a modest step, not
// by another reserve, freeing every block handed nothing back, and a block
// larger than the heap could give is mapped.
[[noreturn]] void exercise_growth_past_reserve() {
    constexpr std::size_t kReserve = 16 * kMiB;
    if (!detail::prepare_heap_for_one_job(kReserve, kOvercommitMode)) _exit(1);
    const std::uintptr_t after = heap_break();
    std::vector<void*> blocks;
    blocks.reserve(64);
    while (heap_break() == after && blocks.size() < 64) {
        void* b = std::malloc(kMiB);
        if (b == nullptr) _exit(2);
        blocks.push_back(b);
    }
    if (blocks.size() < kReserve / kMiB - 1 || blocks.size() > kReserve / kMiB + 3) _exit(3);
    const std::uintptr_t grown = heap_break();
    if (grown - after > kHeapGrowth + kMiB + 64 * 1024) _exit(4);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    if (heap_break() != grown) _exit(5);
    // A block past the limit that the free heap can't hold is a mapping of
    // its own.
    void* mapped = std::malloc(4 * kHeapBlockLimit);
    if (mapped == nullptr || mallinfo2().hblkhd < 4 * kHeapBlockLimit || heap_break() != grown) _exit(6);
    std::free(mapped);
    _exit(0);
}

TEST(HeapForOneJob, PastTheReserveTheHeapGrowsInModestStepsAndKeepsWhatIsFreed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_growth_past_reserve(), testing::ExitedWithCode(0), "");
}

// Sets the heap up under an address-space or data limit leaving 1 GiB and
// exits 0 when the reserve took a quarter of that room (not the whole
// reserve, nor nothing) and a mapping of half a gigabyte still fits beside it.
[[noreturn]] void exercise_reserve_under_limit(bool data) {
    const rlim_t limit = (data ? data_bytes() : address_space_bytes()) + 1024 * kMiB;
    const rlimit r{limit, limit};
    if (setrlimit(data ? RLIMIT_DATA : RLIMIT_AS, &r) != 0) _exit(9);
    const std::uintptr_t before = heap_break();
    if (!prepare_heap_for_one_job()) _exit(1);
    const std::uintptr_t grown = heap_break() - before;
    if (grown < 200 * kMiB || grown > 256 * kMiB + 2 * kLargePage) _exit(2);
    constexpr std::size_t kLarge = 512 * kMiB;
    void* large = std::malloc(kLarge);
    if (large == nullptr) _exit(3);
    static_cast<unsigned char*>(large)[kLarge - 1] = 1;
    std::free(large);
    _exit(0);
}

TEST(HeapForOneJob, UnderALimitTheReserveTakesAQuarterOfTheRoomLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool data : {false, true}) {
        SCOPED_TRACE(data ? "data limit" : "address-space limit");
        EXPECT_EXIT(exercise_reserve_under_limit(data), testing::ExitedWithCode(0), "");
    }
}

// The ways a system refuses the reserve.
enum class Refusal { AddressSpaceLimit, DataLimit, StrictOvercommit };

// Sets the heap up under the refusal and exits 0 when the setup said no and
// left the allocator as it was: the heap did not grow, a block of megabytes is a
// mapping of its own, and once that is freed the next one comes from the
// heap (the allocator's own moving limit, which any setting would fix);
// render workers may then set the heap up.
[[noreturn]] void exercise_refused(Refusal refusal, const std::string& strict_file) {
    const std::uintptr_t before = heap_break();
    bool prepared = true;
    switch (refusal) {
        case Refusal::AddressSpaceLimit:
        case Refusal::DataLimit: {
            const bool data = refusal == Refusal::DataLimit;
            // A quarter of that is less than the least reserve.
            const rlim_t limit = (data ? data_bytes() : address_space_bytes()) + 128 * kMiB;
            const rlimit r{limit, limit};
            if (setrlimit(data ? RLIMIT_DATA : RLIMIT_AS, &r) != 0) _exit(9);
            prepared = prepare_heap_for_one_job();
            break;
        }
        case Refusal::StrictOvercommit:
            prepared = detail::prepare_heap_for_one_job(kHeapReserve, strict_file.c_str());
            break;
    }
    if (prepared) _exit(1);
    if (heap_break() > before + kMiB) _exit(2);
    // Larger than any block the program freed before, so the limit has not
    // moved yet.
    constexpr std::size_t kBlock = 24 * kMiB;
    const std::size_t mapped = mallinfo2().hblkhd;
    void* first = std::malloc(kBlock);
    if (first == nullptr) _exit(3);
    if (mallinfo2().hblkhd < mapped + kBlock) _exit(4);
    std::free(first);
    void* second = std::malloc(kBlock);
    if (second == nullptr) _exit(3);
    if (mallinfo2().hblkhd >= mapped + kBlock) _exit(5);
    std::free(second);
    if (heap_prepared_for_render_workers()) _exit(6);
    prepare_heap_for_render_workers();
    if (!heap_prepared_for_render_workers()) _exit(7);
    _exit(0);
}

TEST(HeapForOneJob, WhereTheSystemRefusesTheReserveTheAllocatorKeepsItsDefaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto strict = std::filesystem::temp_directory_path() / ("dovel-overcommit-" + std::to_string(getpid()));
    std::ofstream(strict) << "2\n";
    for (const Refusal refusal : {Refusal::AddressSpaceLimit, Refusal::DataLimit, Refusal::StrictOvercommit}) {
        SCOPED_TRACE(static_cast<int>(refusal));
        EXPECT_EXIT(exercise_refused(refusal, strict.string()), testing::ExitedWithCode(0), "");
    }
    std::filesystem::remove(strict);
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

// Exits 0 when, after `prepare_heap_for_pages`, a block below 1 MiB comes
// from the heap and one of 1 MiB is mapped apart, 4 MB freed at the top of
// the heap stay with it, and the render workers' setup changes nothing.
[[noreturn]] void exercise_page_heap() {
    prepare_heap_for_pages();
    prepare_heap_for_render_workers();
    if (heap_prepared_for_render_workers()) _exit(3);
    const std::size_t mapped = mallinfo2().hblkhd;
    void* below = std::malloc(kPageBlockLimit - 4096);
    if (below == nullptr) _exit(2);
    if (mallinfo2().hblkhd != mapped) _exit(4);
    void* at = std::malloc(kPageBlockLimit);
    if (at == nullptr) _exit(2);
    if (mallinfo2().hblkhd < mapped + kPageBlockLimit) _exit(5);
    std::free(at);
    std::free(below);
    constexpr std::size_t kBlocks = 40, kBlock = 100'000;
    unsigned char* blocks[kBlocks] = {};
    for (auto& b : blocks) {
        b = static_cast<unsigned char*>(std::malloc(kBlock));
        if (b == nullptr) _exit(2);
        std::memset(b, 3, kBlock);
    }
    for (std::size_t i = kBlocks; i-- > 0;) std::free(blocks[i]);
    _exit(mallinfo2().keepcost >= kBlocks * kBlock ? 0 : 1);
}

TEST(HeapForPages, BlocksBelowAMegabyteComeFromTheHeapAndItsFreedTopStays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exercise_page_heap(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dovel_platform::process
