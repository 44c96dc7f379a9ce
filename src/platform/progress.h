// The progress of the job being served, for a caller that asked to follow
// it or may call it off: each step of a long job (a page, an image, a file)
// is reported here, from any thread, and the job stops at the first step
// that answers false. Without a reporter in place every step is unreported
// and nothing is called off.
#pragma once

#include <cstdint>
#include <string_view>

namespace dovel_platform::progress {

// What a job called off answers.
inline constexpr std::string_view kCancelled = "cancelled";

class Reporter {
public:
    virtual ~Reporter() = default;
    // `done` of `total` steps of one stage (total 0 when unknown), `what`
    // naming the step ("page 3", a file's name); false once the job is
    // called off. Called from any thread.
    virtual bool step(std::uint64_t done, std::uint64_t total, std::string_view what) = 0;
    // True once the job is called off.
    virtual bool cancelled() const = 0;
};

// The reporter of the process's current job for the life of the scope (one
// job at a time); the reporter before it comes back after it.
class Scope {
public:
    explicit Scope(Reporter& reporter);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Reporter* before_;
};

// For the life of the scope, the steps of a part of the job (one file of a
// batch) go unreported, the job's own steps being the parts; a job called
// off still stops at the part's next step.
class QuietScope final : private Reporter {
public:
    QuietScope();
    ~QuietScope() override = default;
    // A step of the job's own, reported to the reporter around the scope;
    // false when the job is called off.
    bool report(std::uint64_t done, std::uint64_t total, std::string_view what) const {
        return outer_ ? outer_->step(done, total, what) : true;
    }

private:
    bool step(std::uint64_t, std::uint64_t, std::string_view) override { return !cancelled(); }
    bool cancelled() const override;

    Reporter* outer_;
    Scope scope_;
};

// Reports a step to the current reporter; false when the job is called off.
bool step(std::uint64_t done, std::uint64_t total, std::string_view what);
// True when the current job is called off.
bool cancelled();

}  // namespace dovel_platform::progress
