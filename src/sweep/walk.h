// Walking a whole document the way the readers of untrusted bytes do: every
// object loaded, every stream decoded under a limit, every page walked with
// its geometry and its content tokenized by both tokenizers, and the saved
// forms of the document reopened. Used by the corpus sweep and the fuzz
// targets; every step is bounded and stops at a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cos/document/document.h"

namespace dovel_sweep {

// The processor time of the calling thread: a time limit measured on it
// holds however busy the machine is with other work.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Output limit of one stream's decoding.
inline constexpr std::uint64_t kStreamLimit = 67'108'864;
// Decoded bytes one document walk produces at most, over all its streams.
inline constexpr std::uint64_t kDocumentBudget = 536'870'912;
// Objects one walk loads at most.
inline constexpr std::uint64_t kMaxObjects = 1'000'000;
// Instructions one page's content yields at most to each tokenizer.
inline constexpr std::uint64_t kMaxInstructions = 5'000'000;

struct Counts {
    std::uint64_t objects = 0;      // loaded
    std::uint64_t unreadable = 0;   // failed to load
    std::uint64_t streams = 0;      // decoded
    std::uint64_t undecodable = 0;  // refused or failed decoding
    std::uint64_t decoded_bytes = 0;
    std::uint64_t pages = 0;
    std::uint64_t operations = 0;    // editing tokenizer
    std::uint64_t instructions = 0;  // renderer tokenizer
    bool out_of_time = false;
    Counts& operator+=(const Counts& o);
};

// Loads every object and decodes every stream (within kStreamLimit, and
// kDocumentBudget in all).
void load_all(const dovel_cos::document::Document& doc, Clock::time_point deadline, Counts& counts,
              std::uint64_t stream_limit = kStreamLimit);

// Walks the page tree, computes each page's geometry and tokenizes each
// page's content with both tokenizers. Fails with a message when an
// invariant of the results does not hold.
std::optional<std::string> walk_pages(const dovel_cos::document::Document& doc,
                                      Clock::time_point deadline, Counts& counts);

// The number of pages the page walk finds.
std::size_t page_count(const dovel_cos::document::Document& doc);

// What a save-and-reopen round produced.
struct Saved {
    std::uint64_t saved = 0;     // saves written and reopened
    std::uint64_t refused = 0;   // saves the writer declined, with a message
};

// Saves the document in full and as an incremental update and reopens both
// with the same password; every saved file must reopen with the same number
// of pages as the document's own walk.
// The error names what failed.
std::optional<std::string> save_and_reopen(const dovel_cos::document::Document& doc,
                                           const std::optional<std::string>& password, Saved& saved);

}  // namespace dovel_sweep
