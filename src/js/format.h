// Date formatting switches shared by the util functions and the job runner.
#pragma once

#include <utility>

namespace dovel_js::format {

// The calling thread's English switch: when set, month and day names are
// the English ones whatever the document asks for. Off unless set.
inline thread_local bool PRINTD_ENGLISH = false;

// Puts the switch back to the value it had when this was made.
class Restore {
public:
    Restore() : saved_(PRINTD_ENGLISH) {}
    ~Restore() { PRINTD_ENGLISH = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    bool saved_;
};

// Runs `op` with the English switch on, then restores it (also when `op`
// throws).
template <class F>
decltype(auto) with_english_printd(F&& op) {
    Restore restore;
    PRINTD_ENGLISH = true;
    return std::forward<F>(op)();
}

}  // namespace dovel_js::format
