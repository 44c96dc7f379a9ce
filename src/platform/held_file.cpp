#include "platform/held_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace dovel_platform::input {

#if defined(__linux__) && defined(F_SETLEASE)

namespace {

// The signal a lease break is told by: a real-time one, which nothing else
// here uses. Breaks of several leases at once may come as one signal; each
// wakeup checks every held file.
int lease_signal() { return SIGRTMIN + 6; }

struct Held {
    UniqueFd fd;
    void* address = nullptr;
    std::size_t size = 0;
    bool leased = false;
    ~Held();
};

// The held mappings, and the wake-up pipe the signal handler writes to.
struct Registry {
    std::mutex mutex;
    std::vector<Held*> held;
    int wake_read = -1;
    int wake_write = -1;
    bool ready = false;
    bool failed = false;
};
Registry& registry() {
    static auto* r = new Registry;  // lives as long as the process and its watcher
    return *r;
}
std::atomic<int> g_wake_write{-1};
std::atomic<std::uint64_t> g_copies{0};

void on_lease_break(int, siginfo_t*, void*) {
    const int saved = errno;
    const int fd = g_wake_write.load(std::memory_order_acquire);
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = saved;
}

// The held bytes copied into shared anonymous memory put in place of the
// mapping at the same addresses (letting go of resident pages there keeps
// the bytes, as it does for a file mapping), then the lease let go so that
// the waiting writer goes on. Called with the registry locked.
void detach(Held& h) {
    if (!h.leased) return;
    void* copy = ::mmap(nullptr, h.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (copy != MAP_FAILED) {
        std::memcpy(copy, h.address, h.size);
        (void)::mprotect(copy, h.size, PROT_READ);
        void* moved = ::mremap(copy, h.size, h.size, MREMAP_MAYMOVE | MREMAP_FIXED, h.address);
        if (moved == MAP_FAILED) {
            ::munmap(copy, h.size);
        } else {
            g_copies.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Without the copy the lease is kept: the writer waits for the system's
    // break time, and the bytes stay readable meanwhile.
    if (copy == MAP_FAILED) return;
    (void)::fcntl(h.fd.get(), F_SETLEASE, F_UNLCK);
    h.leased = false;
}

void watch() {
    Registry& r = registry();
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(r.wake_read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard lock(r.mutex);
        for (Held* h : r.held) {
            // A lease being broken reads as the type it is broken to.
            if (h->leased && ::fcntl(h->fd.get(), F_GETLEASE) != F_RDLCK) detach(*h);
        }
    }
}

// The handler, the pipe and the watcher thread, made once.
bool ready(Registry& r) {
    if (r.ready || r.failed) return r.ready;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        r.failed = true;
        return false;
    }
    (void)::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    r.wake_read = pipe_fds[0];
    r.wake_write = pipe_fds[1];
    g_wake_write.store(r.wake_write, std::memory_order_release);
    struct sigaction sa {};
    sa.sa_sigaction = on_lease_break;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(lease_signal(), &sa, nullptr) != 0) {
        r.failed = true;
        return false;
    }
    try {
        std::thread(watch).detach();
    } catch (...) {
        r.failed = true;
        return false;
    }
    r.ready = true;
    return true;
}

Held::~Held() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.held, this);
    if (leased) (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    if (address) ::munmap(address, size);
}

MappedInput read_whole(InputFile file) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file.bytes));
    const std::span<const std::uint8_t> view(*bytes);
    return MappedInput{std::move(bytes), view, file.identity, false};
}

std::expected<MappedInput, InputError> read_instead(Opened opened, std::uint64_t limit) {
    auto file = read_opened(std::move(opened), limit);
    if (!file) return std::unexpected(file.error());
    return read_whole(std::move(*file));
}

}  // namespace

std::expected<MappedInput, InputError> hold_opened(Opened opened, std::uint64_t limit) {
    const std::uint64_t size = opened.identity.size;
    if (size == 0 || size > limit) return read_instead(std::move(opened), limit);
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (!ready(r)) {
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    const int fd = opened.fd.get();
    // The lease first, then the size again: a file shortened or written
    // between the opening and the lease is read instead.
    if (::fcntl(fd, F_SETSIG, lease_signal()) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) {
        at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (at == MAP_FAILED) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        lock.unlock();
        return read_instead(std::move(opened), limit);
    }
    // Each read maps only the pages around it, not a whole 2 MiB piece of
    // the file's cache: a walk that reads one object every few pages then
    // keeps that much of the file resident, not all of it.
    (void)::madvise(at, static_cast<std::size_t>(size), MADV_NOHUGEPAGE);
    auto held = std::make_shared<Held>();
    held->fd = std::move(opened.fd);
    held->address = at;
    held->size = static_cast<std::size_t>(size);
    held->leased = true;
    r.held.push_back(held.get());
    lock.unlock();
    const std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(at), held->size);
    return MappedInput{std::move(held), view, opened.identity, true};
}

std::uint64_t held_copies() { return g_copies.load(std::memory_order_relaxed); }

#else

std::expected<MappedInput, InputError> hold_opened(Opened opened, std::uint64_t limit) {
    auto file = read_opened(std::move(opened), limit);
    if (!file) return std::unexpected(file.error());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    const std::span<const std::uint8_t> view(*bytes);
    return MappedInput{std::move(bytes), view, file->identity, false};
}

std::uint64_t held_copies() { return 0; }

#endif

}  // namespace dovel_platform::input
