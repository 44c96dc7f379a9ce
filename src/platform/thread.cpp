#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <memory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dovel_platform::thread {
namespace {

std::atomic<bool> g_fail_starts{false};

// What a new thread is handed: its name, set by the thread itself before
// its body runs (a detached thread may end before its starter could name
// it, and its id then names nothing), and the body.
struct Start {
    std::string name;
    std::function<void()> body;
};

extern "C" void* thread_entry(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

std::string short_name(std::string_view name) { return std::string(name.substr(0, kNameBytes)); }

void set_name(pthread_t id, std::string_view name) { pthread_setname_np(id, short_name(name).c_str()); }

std::expected<void, SystemError> start_detached(std::string_view name, std::size_t stack_bytes,
                                                std::function<void()> body) {
    auto owned = std::make_unique<Start>(Start{short_name(name), std::move(body)});
    if (g_fail_starts.load()) return std::unexpected(SystemError::os(EAGAIN));
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr); e != 0) return std::unexpected(SystemError::os(e));
    if (const int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(SystemError::os(e));
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id{};
    const int e = pthread_create(&id, &attr, thread_entry, owned.get());
    pthread_attr_destroy(&attr);
    if (e != 0) return std::unexpected(SystemError::os(e));
    (void)owned.release();  // the thread owns it now
    return {};
}

void lower_priority() {
    // Niceness is per thread on Linux: the thread id names this thread only.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, tid, now + 2 > 19 ? 19 : now + 2);
}

bool starts_refused_for_tests() { return g_fail_starts.load(); }

void fail_starts_for_tests(bool fail) { g_fail_starts.store(fail); }

}  // namespace dovel_platform::thread
