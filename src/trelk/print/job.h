// The records the print library passes between its operations: the print
// job, the library's error, the cancellation token, a printer of the printer
// lists and the progress pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelk_print {

// One print job. A plain value: the spool front copies it when it fills in
// a printer or a two-sided default.
struct Job {
    // Names the spool file and so the job in the printer queue.
    std::string title;
    // Further options, passed through uninterpreted ("media" holds the
    // paper's media keyword).
    std::vector<std::pair<std::string, std::string>> options;
    // Absent: the system's default printer.
    std::optional<std::string> printer;
    // 0 is read as 1; at most 999 are requested.
    std::uint32_t copies = 1;
    bool collate = false;
    // The sheets may be scaled to the printer's paper and printable area.
    bool shrink_to_fit = false;
    bool grayscale = false;
    // The sheets are already grey pictures: no need to ask for greyscale.
    bool grey_pages = false;
    // 0 one-sided, 1 two-sided long edge, 2 two-sided short edge; any other
    // value (the print tool uses kSidesNotGiven) leaves the printer's default.
    std::uint8_t sides = kSidesNotGiven;

    static constexpr std::uint8_t kSidesNotGiven = 255;
};

// Every failure of the library: one sentence.
struct Error {
    std::string text;
    const std::string& message() const { return text; }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A cancellation token shared (reference-counted) between the caller and the
// job. Its state only moves forward: idle, then either cancel-requested (the
// job stops before anything is sent) or sending (it can no longer be
// withdrawn).
class Cancel {
public:
    static constexpr std::uint8_t kIdle = 0;
    static constexpr std::uint8_t kRequested = 1;
    static constexpr std::uint8_t kSending = 2;

    Cancel() : state_(std::make_shared<std::atomic<std::uint8_t>>(kIdle)) {}

    // Idle to sending, immediately before the first data goes to the
    // printer; already sending is success too. Fails when cancellation was
    // requested.
    Result<void> start_sending() const;
    // Idle to cancel-requested; true when the job can still be withdrawn
    // (the state was idle or already cancel-requested), false once sending.
    bool request() const;
    std::uint8_t state() const { return state_->load(); }

private:
    std::shared_ptr<std::atomic<std::uint8_t>> state_;
};

// A printer as the printer lists give it.
struct Printer {
    std::string name;
    // The name equals the default printer's.
    bool default_ = false;
    // Whether it offers two-sided printing; absent when unknown or not asked.
    std::optional<bool> two_sided;
    friend bool operator==(const Printer&, const Printer&) = default;
};

// Pages drawn so far over all jobs of a submission, and the pages to draw.
struct Progress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};

}  // namespace trelk_print
