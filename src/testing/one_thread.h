// Test-only: outside programs started within a scope get OMP_THREAD_LIMIT=1.
// tesseract 5.3 run directly on a 300 dpi page then took a third of the
// processor time it takes without it, even on one processor (1.9 s against
// 7.3 s on a busy machine); the words it reads are the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dovel_testing {

class OneThread {
public:
    OneThread();
    ~OneThread();
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    std::optional<std::string> old_;
};

// The engine empties the environment of the tesseract it starts, so a scope
// cannot give it the limit: this is a small program (a shell script in a
// folder of this process, made once) that starts the tesseract found on PATH
// with OMP_THREAD_LIMIT=1 and its own arguments. None when tesseract is not
// on PATH or the script cannot be written.
std::optional<std::filesystem::path> one_thread_tesseract();

// The same with a memory: each reading (`tesseract <image> stdout ...`) is
// kept under the SHA-256 of the image and the other arguments, and a page
// read before is answered from the store without starting the program. The
// store is a folder of the peer cache when there is one (shared by the test
// processes of this machine, see testing/peer_cache.h), else a folder of this
// process. Other calls
// (the version, the language list) go to the program.
std::optional<std::filesystem::path> remembering_tesseract();

}  // namespace dovel_testing
