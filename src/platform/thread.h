// Named threads. Linux keeps at most 15 bytes of a thread's name, so every
// name is cut to its first 15 bytes here and nowhere else ("dovel-document-js"
// shows as "dovel-document-"); messages and documents keep the full name.
// Workers that need a stack of a set size are started through `start_detached`
// (std::thread sets no stack size).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "platform/error.h"

namespace dovel_platform::thread {

// Bytes of a thread name the system keeps.
inline constexpr std::size_t kNameBytes = 15;

// The name as the system shows it: its first 15 bytes.
std::string short_name(std::string_view name);
// Names the thread `id` by the first 15 bytes of `name`.
void set_name(pthread_t id, std::string_view name);

// Starts a detached thread named `name` with a stack reservation of
// `stack_bytes`, running `body`. When the thread cannot be created, `body`
// is dropped unrun on the calling thread and the system's error comes back.
std::expected<void, SystemError> start_detached(std::string_view name, std::size_t stack_bytes,
                                                std::function<void()> body);

// Lowers the calling thread's scheduling priority a little below normal
// (two steps of niceness, as far as the system allows); a failure is ignored.
void lower_priority();

// Whether starting threads is refused by the test seam below (for callers
// that start their workers as std::jthread and honour the same seam).
bool starts_refused_for_tests();

// Test seam: while set, every `start_detached` fails as the system does when
// it has no room for another thread (EAGAIN).
void fail_starts_for_tests(bool fail);

}  // namespace dovel_platform::thread
