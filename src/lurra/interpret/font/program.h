// Decoding embedded font programs within bounds: each program within
// PROGRAM_DECODE_LIMIT bytes and within what the page's decode total leaves
// (programs count in it like content streams), and the programs one thread
// keeps in its font cache within THREAD_PROGRAM_LIMIT bytes in all: a
// program that would pass it asks for the font cache to be emptied first
// (fonts in use stay valid: they hold their programs).
//
// Threads that draw one document may share their decoded programs through a
// `ProgramStore`: a program decoded on one thread is handed to the others
// while any of them still holds it, so each program is held once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lurra/syntax/object/stream.h"

namespace lurra_interpret::font {

inline constexpr std::uint64_t PROGRAM_DECODE_LIMIT = 268'435'456;
inline constexpr std::uint64_t THREAD_PROGRAM_LIMIT = 1'073'741'824;

using ProgramBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The decoded program, or nothing when it does not decode or passes a limit
// (then the page's content-truncated flag is set).
std::optional<ProgramBytes> decode_program(const lurra_syntax::object::Stream& stream);
// The same within given limits (tests).
std::optional<ProgramBytes> decode_program_within(const lurra_syntax::object::Stream& stream,
                                                  std::uint64_t program_limit, std::uint64_t thread_limit);

// The source of a program stream within its file: the stream's object and
// the places of its dictionary and stored data. Within one file's bytes it
// names one decoded result.
struct ProgramSource {
    std::int32_t object = -1, generation = -1;  // -1: no object
    std::uint64_t dict_start = 0, dict_length = 0;
    std::uint64_t data_start = 0, data_length = 0;
    friend bool operator==(const ProgramSource&, const ProgramSource&) = default;
};
struct ProgramSourceHash {
    std::size_t operator()(const ProgramSource& s) const noexcept;
};

// The source of a stream whose dictionary and data lie in its file's bytes;
// none for any other stream (content, object streams, built in memory).
std::optional<ProgramSource> program_source(const lurra_syntax::object::Stream& stream);

// Decoded programs of one document shared by the threads that draw it. The
// store holds no program itself: an entry answers while some font still
// holds its bytes. The lock is held only around lookup and insert, never
// while decoding: two threads may decode one program once each, the first
// insert wins and both go on with its bytes.
class ProgramStore {
public:
    // The live program from `source`, or null.
    ProgramBytes find(const ProgramSource& source) const;
    // Stores `bytes` under `source` unless a live program is already there;
    // answers the stored program.
    ProgramBytes insert(const ProgramSource& source, ProgramBytes bytes);
    // Programs still held by someone.
    std::size_t live() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<ProgramSource, std::weak_ptr<const std::vector<std::uint8_t>>, ProgramSourceHash> map_;
    std::size_t sweep_at_ = 64;  // entries at which expired ones are dropped
};

// Makes `store` (or none) the one `decode_program` consults on this thread
// while the scope lasts.
class ProgramStoreScope {
public:
    explicit ProgramStoreScope(ProgramStore* store);
    ~ProgramStoreScope();
    ProgramStoreScope(const ProgramStoreScope&) = delete;
    ProgramStoreScope& operator=(const ProgramStoreScope&) = delete;

private:
    ProgramStore* previous_;
};

// Whether a program decoded on this thread asked for the font cache to be
// emptied; reading clears the request.
bool take_font_cache_reset();

// The bytes of programs counted for this thread's font cache.
std::uint64_t thread_program_bytes();
// Starts the count again (a caller that emptied its font cache).
void forget_thread_programs();

}  // namespace lurra_interpret::font
