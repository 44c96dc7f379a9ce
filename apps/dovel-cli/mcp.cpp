// The mcp command: the MCP server over standard input and output, one
// request per line, answered in order until standard input ends.
#include "automation/mcp.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "automation/confinement.h"
#include "automation/json.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "options.h"
#include "run.h"

namespace dovel_cli::run {

namespace {

using options::OptionSpec;

constexpr OptionSpec kMcpOptions[] = {{"--root", true}, {"--compact", false}};

constexpr std::string_view kReadRoot = "--automation-read-root";
constexpr std::string_view kWriteRoot = "--automation-write-root";

// The banner of a server started without a root.
constexpr std::string_view kStartingFolderBanner =
    "dovel-cli: no root given, so files are confined to the starting folder {} (reads and "
    "writes); --root / or the automation roots grant more";

struct Confinement {
    std::optional<std::string> read_root, write_root;
    Args kept;
};

// Takes the confinement options and their folders out of the arguments.
std::expected<Confinement, CliError> take_confinement(const Args& args) {
    Confinement c;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto eq = arg.find('=');
        const std::string_view name = std::string_view(arg).substr(0, eq);
        if (name != kReadRoot && name != kWriteRoot) {
            c.kept.push_back(arg);
            continue;
        }
        auto& slot = name == kReadRoot ? c.read_root : c.write_root;
        if (slot) return fail(fmt::format("{} given twice", name));
        std::string folder;
        if (eq != std::string::npos) {
            folder = arg.substr(eq + 1);
            if (folder.empty()) return fail(fmt::format("{} needs a non-empty folder", name));
        } else {
            if (i + 1 >= args.size()) return fail(fmt::format("{} needs a folder", name));
            folder = args[++i];
            if (folder.empty()) return fail(fmt::format("{} needs a non-empty folder", name));
            if (folder.front() == '-') {
                return fail(fmt::format(
                    "{} needs a folder; use {}=<dir> for a folder starting with '-'", name, name));
            }
        }
        slot = std::move(folder);
    }
    return c;
}

// A request line may hold this many bytes before its line feed.
constexpr std::size_t kLineLimit = 16'777'216;
constexpr std::size_t kReadChunk = 65'536;
// After a request line longer than this, the memory its request took is
// handed back to the system, so one large request is not held on to.
constexpr std::size_t kTrimAfter = 4u << 20;

// Reads lines from a descriptor through a buffer of its own.
class LineReader {
  public:
    enum class Got { Line, Last, TooLong, End, Failed };

    explicit LineReader(int fd) : fd_(fd), buffer_(kReadChunk) {}

    // Reads up to and including the next line feed, at most `cap` bytes.
    // `Line`: a line feed ended it; `Last`: input ended after some bytes;
    // `TooLong`: `cap` bytes without a line feed.
    Got read_line(std::string& line, std::size_t cap) {
        line.clear();
        for (;;) {
            if (pos_ == len_) {
                if (!fill()) return Got::Failed;
                if (len_ == 0) return line.empty() ? Got::End : Got::Last;
            }
            const char* start = buffer_.data() + pos_;
            const void* lf = std::memchr(start, '\n', len_ - pos_);
            std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : len_ - pos_;
            take = std::min(take, cap - line.size());
            line.append(start, take);
            pos_ += take;
            if (!line.empty() && line.back() == '\n') return Got::Line;
            if (line.size() == cap) return Got::TooLong;
        }
    }

    // Discards input up to and including the next line feed or the end.
    bool skip_line() {
        for (;;) {
            if (pos_ == len_) {
                if (!fill()) return false;
                if (len_ == 0) return true;
            }
            const void* lf = std::memchr(buffer_.data() + pos_, '\n', len_ - pos_);
            if (lf) {
                pos_ = static_cast<const char*>(lf) - buffer_.data() + 1;
                return true;
            }
            pos_ = len_;
        }
    }

    int error() const { return error_; }

  private:
    bool fill() {
        // A standard input closed at start is held on /dev/null: still closed.
        if (dovel_platform::process::standard_stream_was_closed(fd_)) {
            error_ = EBADF;
            return false;
        }
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = errno;
                return false;
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, len_ = 0;
    int error_ = 0;
};

// Unicode white space, as the line skip tests it.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True for valid UTF-8 made only of white space (the empty line included).
bool blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!is_space(c)) return false;
        i += n;
    }
    return true;
}


void banner(const std::string& text) {
    (void)dovel_platform::write_all(STDERR_FILENO, text + "\n");
}

std::string plain_or_none(const std::optional<dovel_automation::file_access::Root>& root) {
    return root ? root->plain : "none";
}

// Request lines read ahead while a request runs: at most this many bytes
// wait (one line, however long, always may).
constexpr std::size_t kQueuedBytes = 32u << 20;

// A notifications/cancelled line: the id of the request it calls off.
std::optional<nlohmann::json> cancelled_request(std::string_view line) {
    if (line.find("notifications/cancelled") == std::string_view::npos) return std::nullopt;
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object() || message.contains("id")) return std::nullopt;
    const auto method = message.find("method");
    if (method == message.end() || *method != "notifications/cancelled") return std::nullopt;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return std::nullopt;
    const auto id = params->find("requestId");
    if (id == params->end()) return std::nullopt;
    return *id;
}

// Standard input read on a thread of its own, so that a cancellation is
// seen while a request runs: lines wait in order for the serving loop,
// cancellations go to the server at once. The thread's state outlives the
// queue (a thread still blocked in a read when serving ends holds it).
class LineQueue {
  public:
    struct Item {
        LineReader::Got got;
        std::string line;
        int error = 0;
    };

    explicit LineQueue(dovel_automation::mcp::McpServer& server) : state_(std::make_shared<State>()) {
        state_->server = &server;
        std::thread([state = state_] { read_all(*state); }).detach();
    }
    ~LineQueue() {
        std::lock_guard lock(state_->mutex);
        state_->server = nullptr;
        state_->room.notify_all();
    }
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    Item pop() {
        State& st = *state_;
        std::unique_lock lock(st.mutex);
        st.ready.wait(lock, [&] { return !st.items.empty(); });
        Item item = std::move(st.items.front());
        st.items.pop_front();
        st.queued -= item.line.size();
        st.room.notify_one();
        return item;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready, room;
        std::deque<Item> items;
        std::size_t queued = 0;
        dovel_automation::mcp::McpServer* server = nullptr;  // null once serving ended
    };

    // False once serving ended.
    static bool push(State& st, Item item) {
        std::unique_lock lock(st.mutex);
        st.room.wait(lock, [&] {
            return !st.server || st.items.empty() || st.queued + item.line.size() <= kQueuedBytes;
        });
        if (!st.server) return false;
        st.queued += item.line.size();
        st.items.push_back(std::move(item));
        st.ready.notify_one();
        return true;
    }

    static void read_all(State& st) {
        LineReader reader(STDIN_FILENO);
        for (;;) {
            Item item;
            try {
                item.got = reader.read_line(item.line, kLineLimit + 1);
                if (item.got == LineReader::Got::TooLong) {
                    std::string().swap(item.line);
                    if (!reader.skip_line()) item.got = LineReader::Got::Failed;
                }
                if (item.got == LineReader::Got::Failed) item.error = reader.error();
                if (item.got == LineReader::Got::Line || item.got == LineReader::Got::Last) {
                    if (auto id = cancelled_request(item.line)) {
                        std::lock_guard lock(st.mutex);
                        if (!st.server) return;
                        st.server->cancel(*id);
                        continue;
                    }
                }
            } catch (const std::bad_alloc&) {
                // The line could not be held: answered as a line too long.
                item.got = LineReader::Got::TooLong;
                std::string().swap(item.line);
                if (!reader.skip_line()) {
                    item.got = LineReader::Got::Failed;
                    item.error = reader.error();
                }
            }
            const bool last = item.got == LineReader::Got::End || item.got == LineReader::Got::Failed;
            if (!push(st, std::move(item)) || last) return;
        }
    }

    std::shared_ptr<State> state_;
};

Outcome serve(dovel_automation::mcp::McpServer& server) {
    // Responses and progress notifications share standard output.
    std::mutex out_mutex;
    const auto write_out = [&](std::string_view text) {
        std::lock_guard lock(out_mutex);
        return write_stdout(text);
    };
    server.set_notifier([&](const std::string& text) {
        std::lock_guard lock(out_mutex);
        if (write_stdout(text) == 0) (void)write_stdout("\n");
    });
    LineQueue queue(server);
    dovel_platform::process::FreedMemory freed;
    const auto input_failure = [&](int error) {
        return fail(fmt::format("standard input: {}", dovel_platform::SystemError::os(error).message()));
    };
    for (;;) {
        LineQueue::Item item = queue.pop();
        const auto got = item.got;
        std::string& line = item.line;
        if (got == LineReader::Got::Failed) return input_failure(item.error);
        if (got == LineReader::Got::End) return {};
        freed.request_started();
        std::optional<std::string> response;
        // A request whose memory ran out is answered as such and the server
        // goes on with its documents: the answer is written from static text.
        try {
            if (got == LineReader::Got::TooLong) {
                response = dovel_automation::json::write_compact(dovel_automation::mcp::error(
                    nullptr, dovel_automation::mcp::kInvalidRequest,
                    fmt::format("request line exceeds {} bytes", kLineLimit)));
            } else {
                if (got == LineReader::Got::Line) {
                    line.pop_back();
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                }
                response = mcp_answer(server, line);
            }
            const bool large = line.size() > kTrimAfter || got == LineReader::Got::TooLong;
            std::string().swap(line);
            if (large) ::malloc_trim(0);
            if (!response) continue;
            response->push_back('\n');
        } catch (const std::bad_alloc&) {
            response.reset();
            std::string().swap(line);
            ::malloc_trim(0);
            std::lock_guard lock(out_mutex);
            const int err = write_stdout(dovel_automation::mcp::kOutOfMemoryAnswer);
            if (err != 0 || write_stdout("\n") != 0) return fail("standard output: out of memory");
            continue;
        }
        if (const int err = write_out(*response); err != 0) {
            return fail(
                fmt::format("standard output: {}", dovel_platform::SystemError::os(err).message()));
        }
        response.reset();
        freed.request_done();
    }
}

}  // namespace

std::optional<std::string> mcp_answer(dovel_automation::mcp::McpServer& server,
                                      std::string_view line) {
    using dovel_automation::mcp::error;
    if (auto bad = dovel_automation::json::check_utf8(line)) {
        return dovel_automation::json::write_compact(
            error(nullptr, dovel_automation::mcp::kParseError, "parse error: " + bad->message()));
    }
    if (blank(line)) return std::nullopt;
    return server.handle_line(line);
}

Outcome mcp(const Args& args) {
    auto confinement = take_confinement(args);
    if (!confinement) return fail("mcp: " + confinement.error().message());
    const Args& kept = confinement->kept;
    // A server an agent drives is confined by default: with no root given,
    // its tools read and write only inside the folder it was started in.
    const bool rootless = !confinement->read_root && !confinement->write_root &&
                          std::find(kept.begin(), kept.end(), "--root") == kept.end();
    if (rootless) confinement->read_root = confinement->write_root = ".";
    auto roots = dovel_automation::file_access::AutomationRoots::make(confinement->read_root,
                                                                      confinement->write_root);
    if (!roots) return fail("mcp: " + roots.error());
    if (auto r = options::validate_options("mcp", kept, kMcpOptions); !r) return r;
    const bool compact = std::find(kept.begin(), kept.end(), "--compact") != kept.end();
    auto object = automation(kept);
    if (!object) return std::unexpected(object.error());
    if (*roots) {
        object->with_automation_roots(*roots);
        if (rootless) {
            banner(fmt::format(kStartingFolderBanner, plain_or_none((*roots)->read)));
        } else {
            banner(fmt::format("dovel-cli: files confined: read root {}, write root {}",
                               plain_or_none((*roots)->read), plain_or_none((*roots)->write)));
        }
    }
    banner(fmt::format("dovel-cli: MCP server on stdio (protocol {}{}); close stdin to stop",
                       dovel_automation::mcp::kNewestProtocol,
                       compact ? ", compact tool list" : ""));
    dovel_automation::mcp::McpServer server(std::move(*object), compact);
    return serve(server);
}

}  // namespace dovel_cli::run
