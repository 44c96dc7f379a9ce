// Test-only: within a scope, files this process writes may not grow past a
// size (RLIMIT_FSIZE), and a write past it fails with EFBIG instead of
// raising SIGXFSZ. Both are put back when the scope ends. Works as root,
// unlike a read-only folder.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace dovel_testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous_);
        struct rlimit limit = old_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::sigaction(SIGXFSZ, &previous_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool ok() const { return ok_; }

private:
    struct rlimit old_ {};
    struct sigaction previous_ {};
    bool ok_ = false;
};

}  // namespace dovel_testing
