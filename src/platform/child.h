// Child processes of the program: started by one launcher (below), their standard
// output read through a pipe (or written to files the caller gives, or the
// null device), polled without waiting, killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_platform::child {

// The address space a program started to convert or recognise a file may
// take (2 GiB): a hostile input makes it fail, not the machine run short.
inline constexpr std::uint64_t kChildAddressSpace = std::uint64_t{2} << 30;

// The "NAME=value" entries of this process's environment for the names
// that are set, in the order given: a child gets only what it needs.
std::vector<std::string> environment_of(std::initializer_list<std::string_view> names);

// Bytes of a child's standard output kept at most; the rest is drained and
// dropped so a child never blocks on a full pipe after it is read.
inline constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

// A running child: its process id and the read end of its standard output.
// A child that is still running when this is destroyed is killed and reaped.
class Child {
public:
    // How far a child's own process group reaches when it is killed.
    enum class Group : std::uint8_t {
        None,     // in this process's group: only the child is killed
        Own,      // leads a group of its own: the group is killed
        Session,  // leads a session (and group) of its own: the group is
                  // killed, also what is left of it when the child exits
    };
    Child(pid_t pid, UniqueFd output, bool own_group = false)
        : pid_(pid), output_(std::move(output)), group_(own_group ? Group::Own : Group::None) {}
    Child(pid_t pid, UniqueFd output, Group group) : pid_(pid), output_(std::move(output)), group_(group) {}
    ~Child();
    Child(Child&& o) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;

    // Whether it has ended: its wait status, or none while it runs. A child
    // leading a session of its own is seen ended before it is reaped, so
    // the processes it left in its group are killed while its id still
    // names that group; then it is reaped.
    std::expected<std::optional<int>, SystemError> poll();
    // Waits until the child ends or `limit` has passed, whichever comes
    // first, without reaping it (`poll` then tells); returns at once for a
    // child already reaped.
    void wait_at_most(std::chrono::milliseconds limit);
    // Sends SIGKILL to the child (to its whole process group when it was
    // started in a group of its own, so helpers it started end with it) and
    // reaps it.
    void kill_and_reap();
    // Reads what is left of its standard output (up to kMaxOutput bytes kept;
    // a read error ends the reading and keeps what was read).
    std::string read_output();
    // As `read_output`, but gives up at `deadline`: none when the output
    // had not ended by then (what was read is dropped).
    std::optional<std::string> read_output_until(std::chrono::steady_clock::time_point deadline);

private:
    std::expected<std::optional<int>, SystemError> poll_session();

    pid_t pid_ = -1;  // -1 once reaped
    UniqueFd output_;
    Group group_ = Group::None;
};

// Every child is started the same way: the new process, sharing memory
// with this one until it runs its program (clone with CLONE_VFORK, signals
// blocked meanwhile), sets its group or session, standard streams, folder
// and address-space limit, then runs the program.
//
// Starts `argv[0]` (a path, not searched on PATH) with `argv`, its standard
// output a pipe, its standard error the null device, its standard input,
// environment and working folder the parent's.
std::expected<Child, SystemError> spawn(const std::vector<std::string>& argv);

// What `spawn` may change about the child.
struct SpawnOptions {
    // Its standard error goes into the same pipe as its standard output.
    bool join_error = false;
    // LC_ALL=C in its environment, so its messages are untranslated.
    bool c_locale = false;
    // In a process group of its own: killing it ends what it started too.
    bool own_group = false;
    // In a session of its own (setsid), which makes it the leader of a new
    // process group without a controlling terminal; killing it, or its
    // ending, ends what it started too (Child::Group::Session).
    bool new_session = false;
    // Standard input, output and error the null device: no output pipe.
    bool null_streams = false;
    // The whole environment, "NAME=value" entries; none: this process's.
    std::optional<std::vector<std::string>> environment = std::nullopt;
    // The most address space (RLIMIT_AS, bytes) the program may take, set in
    // the child before the program runs; none: this process's limit.
    std::optional<std::uint64_t> address_space = std::nullopt;
};
std::expected<Child, SystemError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// A program run to its end within a time limit.
struct Finished {
    std::string output;  // at most kMaxOutput bytes
    // The wait status; none when it was killed at the limit.
    std::optional<int> status;
};
// Spawns `argv` with `options`, reads its output and waits for it; past
// `limit` it is killed and reaped. Only a failure to start is an error.
std::expected<Finished, SystemError> run(const std::vector<std::string>& argv, const SpawnOptions& options,
                                         std::chrono::milliseconds limit);

// The first executable regular file called `name` in a folder of PATH
// (absolute folders only); none when there is no such file.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// How `spawn_confined` starts a program.
struct Confined {
    std::vector<std::string> argv;          // argv[0] is the program's path (not searched on PATH)
    std::vector<std::string> environment;   // the whole environment, "NAME=value" entries
    std::filesystem::path working_folder;   // its current folder
    int output = -1;                        // descriptor that becomes its standard output
    int error = -1;                         // descriptor that becomes its standard error
    std::optional<std::uint64_t> address_space = std::nullopt;  // as in SpawnOptions
};

// Starts a program with nothing of this process's environment, folder or
// standard streams: standard input the null device, standard output and error
// the given descriptors, in a new process group of its own (killing the
// child kills the group). The child has no output pipe.
std::expected<Child, SystemError> spawn_confined(const Confined& how);

// The program's own executable file.
std::expected<std::filesystem::path, SystemError> own_executable();

// The exit code of a wait status: the code of a normal exit, 128 + the signal
// number for a child ended by a signal.
int exit_code(int wait_status);

}  // namespace dovel_platform::child
