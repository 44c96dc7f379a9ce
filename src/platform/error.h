// The error value of operating-system calls: the system's message with its
// error number, or one of the fixed messages of this layer.
#pragma once

#include <optional>
#include <string>

namespace dovel_platform {

// What a job that ran out of memory (an allocation refused under the
// process's address-space limit, or by the system) says, in place of the
// allocator's own words.
inline constexpr const char* kOutOfMemoryMessage = "the work needed more memory than the process may use";

class SystemError {
public:
    // From an errno value: "{strerror} (os error {code})".
    static SystemError os(int code);
    // From errno as it stands now.
    static SystemError last();
    // A fixed message of this layer, without an error number.
    static SystemError text(std::string message);
    // A fixed message of this layer standing for an error number.
    static SystemError text(std::string message, int code);

    const std::string& message() const { return message_; }
    std::optional<int> code() const { return code_; }

private:
    SystemError(std::string message, std::optional<int> code)
        : message_(std::move(message)), code_(code) {}
    std::string message_;
    std::optional<int> code_;
};

}  // namespace dovel_platform
