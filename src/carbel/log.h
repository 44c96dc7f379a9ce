// Diagnostics of the inspection reader: warning and error records with a
// target ("carbel::reader", "carbel::parser", "carbel::object_stream",
// "carbel::object"). By default nothing is shown; tests install a hook to
// see the records. No result depends on them.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace carbel::log {

enum class Level { Warning, Error };

using Hook = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs (or, with an empty hook, removes) the process-wide record hook.
// Not meant to be changed while a read runs.
void set_hook(Hook hook);

// True when a hook is installed (records are only formatted then).
bool enabled();
void record(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) {
    if (enabled()) record(Level::Warning, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    if (enabled()) record(Level::Error, target, message);
}

template <class... A>
void warnf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled()) record(Level::Warning, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void errorf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled()) record(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace carbel::log
