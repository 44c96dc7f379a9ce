#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace dovel_platform::child {

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), output_(std::move(o.output_)), group_(o.group_) {}

Child::~Child() {
    if (pid_ > 0) kill_and_reap();
}

std::expected<std::optional<int>, SystemError> Child::poll() {
    if (pid_ <= 0) return std::unexpected(SystemError::os(ECHILD));
    if (group_ == Group::Session) return poll_session();
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return std::optional<int>(status);
        }
        if (r == 0) return std::optional<int>();
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
}

std::expected<std::optional<int>, SystemError> Child::poll_session() {
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
    if (info.si_pid == 0) return std::optional<int>();
    // Ended but not reaped: its id still names its group, which no other
    // process can take, so what it left running is killed with certainty.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(SystemError::last());
    }
    pid_ = -1;
    return std::optional<int>(status);
}

void Child::wait_at_most(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return;
    // A descriptor of the process that becomes readable when it ends.
    UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!watch.valid()) {
        std::this_thread::sleep_for(limit);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{watch.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return;
    }
}

void Child::kill_and_reap() {
    if (pid_ <= 0) return;
    // The child is not reaped yet, so its pid (and the group id it leads)
    // cannot have been taken by another process.
    if (group_ == Group::None || ::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string Child::read_output() {
    std::string out;
    if (!output_.valid()) return out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = kMaxOutput - out.size();
        out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    output_.reset();
    return out;
}

std::optional<std::string> Child::read_output_until(std::chrono::steady_clock::time_point deadline) {
    std::string out;
    if (!output_.valid()) return out;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{output_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        const std::size_t room = kMaxOutput - out.size();
        out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    output_.reset();
    return out;
}

namespace {

// What a new child does between its start and the program: where its
// standard streams come from (-1: the null device), its folder, its group or
// session and its address space.
struct Plan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1, output = -1, error = -1;  // -2 (kKeep): as the parent has it
    const char* folder = nullptr;
    bool own_group = false, new_session = false;
    std::uint64_t address_space = 0;  // 0: no limit of its own
    sigset_t mask;                    // the mask the program starts with
    volatile int failure = 0;         // errno of a step that failed, set by the child
};

// A standard stream left as the parent has it.
constexpr int kKeep = -2;

// Standard stream `target` from `from` (-1: the null device opened with
// `flags`); a descriptor already in place loses its close-on-exec flag.
int place(int from, int target, int flags) {
    if (from == kKeep) return 0;
    if (from < 0) {
        const int fd = ::open("/dev/null", flags | O_CLOEXEC);
        if (fd < 0) return errno;
        if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
        const int placed = ::dup2(fd, target) < 0 ? errno : 0;
        ::close(fd);
        return placed;
    }
    if (from == target) return ::fcntl(from, F_SETFD, 0) == 0 ? 0 : errno;
    return ::dup2(from, target) < 0 ? errno : 0;
}

// The child's side, on its own stack while the parent waits (CLONE_VFORK):
// only system calls, no allocation. Handlers the parent set go back to the
// default before signals are let through, so none runs in the shared memory.
int start_child(void* arg) {
    auto* plan = static_cast<Plan*>(arg);
    int e = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
            sa = {};
            sa.sa_handler = SIG_DFL;
            ::sigaction(sig, &sa, nullptr);
        }
    }
    if (plan->new_session) {
        if (::setsid() < 0) e = errno;
    } else if (plan->own_group) {
        if (::setpgid(0, 0) != 0) e = errno;
    }
    if (e == 0) e = place(plan->input, STDIN_FILENO, O_RDONLY);
    if (e == 0) e = place(plan->output, STDOUT_FILENO, O_WRONLY);
    if (e == 0) e = place(plan->error, STDERR_FILENO, O_WRONLY);
    if (e == 0 && plan->folder && ::chdir(plan->folder) != 0) e = errno;
    if (e == 0 && plan->address_space != 0) {
        const rlimit limit{static_cast<rlim_t>(plan->address_space), static_cast<rlim_t>(plan->address_space)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) e = errno;
    }
    if (e == 0) {
        ::sigprocmask(SIG_SETMASK, &plan->mask, nullptr);
        ::execve(plan->program, plan->argv, plan->envp);
        e = errno;
    }
    plan->failure = e == 0 ? EINVAL : e;
    ::_exit(127);
}

// Starts the plan's program: the process id, or the error of the step that
// failed (the child is then reaped). Signals stay blocked in this thread
// from before the child starts until it has run its program.
std::expected<pid_t, SystemError> launch(Plan& plan) {
    constexpr std::size_t kStack = 64 << 10;
    std::vector<unsigned char> stack(kStack);
    sigset_t all;
    sigfillset(&all);
    if (int e = ::pthread_sigmask(SIG_SETMASK, &all, &plan.mask); e != 0) return std::unexpected(SystemError::os(e));
    const pid_t pid = ::clone(start_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    if (pid < 0) return std::unexpected(SystemError::os(clone_error));
    if (plan.failure != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(SystemError::os(plan.failure));
    }
    return pid;
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<Child, SystemError> spawn(const std::vector<std::string>& argv) { return spawn(argv, SpawnOptions{}); }

namespace {

// This process's environment with LC_ALL=C in place of any LC_ALL.
std::vector<std::string> c_locale_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0) out.emplace_back(*e);
    out.emplace_back("LC_ALL=C");
    return out;
}

}  // namespace

std::expected<Child, SystemError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(SystemError::os(EINVAL));
    UniqueFd read_end, write_end;
    if (!options.null_streams) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }

    auto args = c_strings(argv);
    std::vector<std::string> env_texts;
    if (options.environment) {
        env_texts = *options.environment;
        if (options.c_locale) {
            std::erase_if(env_texts, [](const std::string& t) { return t.starts_with("LC_ALL="); });
            env_texts.emplace_back("LC_ALL=C");
        }
    } else if (options.c_locale) {
        env_texts = c_locale_environment();
    }
    auto env = c_strings(env_texts);
    Plan plan;
    plan.program = argv[0].c_str();
    plan.argv = args.data();
    plan.envp = options.environment || options.c_locale ? env.data() : environ;
    // Standard input stays the parent's unless the streams are the null device.
    plan.input = options.null_streams ? -1 : kKeep;
    plan.output = options.null_streams ? -1 : write_end.get();
    plan.error = !options.null_streams && options.join_error ? write_end.get() : -1;
    plan.new_session = options.new_session;
    plan.own_group = !options.new_session && options.own_group;
    plan.address_space = options.address_space.value_or(0);
    auto pid = launch(plan);
    if (!pid) return std::unexpected(pid.error());
    write_end.reset();
    const Child::Group group = options.new_session ? Child::Group::Session
                               : options.own_group ? Child::Group::Own
                                                   : Child::Group::None;
    return Child(*pid, std::move(read_end), group);
}

std::expected<Finished, SystemError> run(const std::vector<std::string>& argv, const SpawnOptions& options,
                                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto child = spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    Finished done;
    auto output = child->read_output_until(deadline);
    if (!output) {
        child->kill_and_reap();
        return done;
    }
    done.output = std::move(*output);
    // The output has ended; the program may still take a moment to exit.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto status = child->poll();
        if (!status) return done;
        if (*status) {
            done.status = **status;
            return done;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            child->kill_and_reap();
            return done;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::expected<Child, SystemError> spawn_confined(const Confined& how) {
    if (how.argv.empty() || how.output < 0 || how.error < 0) return std::unexpected(SystemError::os(EINVAL));
    auto args = c_strings(how.argv);
    auto env = c_strings(how.environment);
    Plan plan;
    plan.program = how.argv[0].c_str();
    plan.argv = args.data();
    plan.envp = env.data();
    plan.output = how.output;
    plan.error = how.error;
    plan.folder = how.working_folder.empty() ? nullptr : how.working_folder.c_str();
    plan.own_group = true;  // a new process group whose id is the child's pid
    plan.address_space = how.address_space.value_or(0);
    auto pid = launch(plan);
    if (!pid) return std::unexpected(pid.error());
    return Child(*pid, UniqueFd(), true);
}

std::vector<std::string> environment_of(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (const std::string_view name : names)
        if (const char* value = std::getenv(std::string(name).c_str()))
            out.push_back(std::string(name) + "=" + value);
    return out;
}

std::expected<std::filesystem::path, SystemError> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(SystemError::os(ec.value()));
    return path;
}

int exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return wait_status;
}

}  // namespace dovel_platform::child
