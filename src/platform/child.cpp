#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Owns a posix_spawn_file_actions_t and a posix_spawnattr_t.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false, have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) posix_spawnattr_destroy(&attributes);
    }
};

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

    SpawnSetup s;
    if (int e = posix_spawn_file_actions_init(&s.actions); e != 0) return std::unexpected(SystemError::os(e));
    s.have_actions = true;
    if (int e = posix_spawnattr_init(&s.attributes); e != 0) return std::unexpected(SystemError::os(e));
    s.have_attributes = true;
    int e = 0;
    if (options.null_streams) {
        e = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        e = posix_spawn_file_actions_adddup2(&s.actions, write_end.get(), STDOUT_FILENO);
        if (e == 0)
            e = options.join_error
                    ? posix_spawn_file_actions_adddup2(&s.actions, write_end.get(), STDERR_FILENO)
                    : posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (e == 0 && options.new_session) {
        e = posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETSID);
    } else if (e == 0 && options.own_group) {
        e = posix_spawnattr_setpgroup(&s.attributes, 0);
        if (e == 0) e = posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETPGROUP);
    }
    if (e != 0) return std::unexpected(SystemError::os(e));
    auto args = c_strings(argv);
    std::vector<std::string> env_texts;
    std::vector<char*> env;
    if (options.c_locale) {
        env_texts = c_locale_environment();
        env = c_strings(env_texts);
    }
    pid_t pid = -1;
    e = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attributes, args.data(),
                      options.c_locale ? env.data() : environ);
    if (e != 0) return std::unexpected(SystemError::os(e));
    write_end.reset();
    const Child::Group group = options.new_session ? Child::Group::Session
                               : options.own_group ? Child::Group::Own
                                                   : Child::Group::None;
    return Child(pid, std::move(read_end), group);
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
    SpawnSetup s;
    if (int e = posix_spawn_file_actions_init(&s.actions); e != 0) return std::unexpected(SystemError::os(e));
    s.have_actions = true;
    if (int e = posix_spawnattr_init(&s.attributes); e != 0) return std::unexpected(SystemError::os(e));
    s.have_attributes = true;
    int e = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, how.output, STDOUT_FILENO);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, how.error, STDERR_FILENO);
    if (e == 0 && !how.working_folder.empty())
        e = posix_spawn_file_actions_addchdir_np(&s.actions, how.working_folder.c_str());
    // A new process group whose id is the child's pid.
    if (e == 0) e = posix_spawnattr_setpgroup(&s.attributes, 0);
    if (e == 0) e = posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETPGROUP);
    if (e != 0) return std::unexpected(SystemError::os(e));
    auto args = c_strings(how.argv);
    auto env = c_strings(how.environment);
    pid_t pid = -1;
    e = ::posix_spawn(&pid, how.argv[0].c_str(), &s.actions, &s.attributes, args.data(), env.data());
    if (e != 0) return std::unexpected(SystemError::os(e));
    return Child(pid, UniqueFd(), true);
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
