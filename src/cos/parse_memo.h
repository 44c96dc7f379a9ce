// What earlier parses over the same bytes learnt, for parses that start again
// inside them.
//
// A caller that parses objects from many starting points of one buffer (the
// content tokenizer retries one byte further on after an operand fails) can
// otherwise read the same unterminated array or dictionary to its end once per
// starting point. A `ParseMemo` given to the `Lexer` remembers two kinds of
// facts, both pure functions of the bytes, so that results stay exactly those
// of a parse without it:
//
// - Failures. The rest of an array or dictionary, from a position at the top
//   of its element loop, is decided by that position, its nesting depth and
//   the objects already begun (only for the object limit). When a container
//   fails, each of its loop positions is remembered with the error, where the
//   parse stopped, the objects begun from there, and whether the depth limit
//   was met on the way. A later container of the same kind at such a position
//   fails the same way at once when its depth is the same, or at most the
//   remembered one when the depth limit was never met (the same calls then
//   pass the same checks), and when the object limit cannot be reached.
// - Scans at the depth limit. A container at the deepest level steps over
//   every byte until its closing bracket (arrays) or a "/" or ">>"
//   (dictionaries). Each scan is remembered as runs of positions read outside
//   comments, all leading to the same stop, so a later scan that reaches one
//   of them jumps straight there.
//
// Memory is bounded: past a fixed number of remembered positions and runs
// nothing more is kept, and parses simply do the work again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/error.h"

namespace dovel_cos::parser {

class ParseMemo {
public:
    enum Kind : std::uint8_t { kArray = 0, kDict = 1 };

    // Remembered loop positions and scan runs at most, and loop positions of
    // the containers still open.
    static constexpr std::size_t kMaxPositions = std::size_t{1} << 17;
    static constexpr std::size_t kMaxRuns = std::size_t{1} << 16;
    static constexpr std::size_t kMaxOpenPoints = std::size_t{1} << 16;

    // A known failure: the error, the position the parse stopped at, the
    // objects it began, and whether it met the depth limit.
    struct Known {
        const CosError* error;
        std::size_t end;
        std::uint64_t objects;
        bool limited;
    };

    // Parses refused for nesting too deep so far (compared, never read as a
    // number).
    std::uint64_t limit_events = 0;

    // The failure known for a container of `kind` at the top of its loop at
    // `pos`, nested `depth` deep, with `count` objects begun.
    std::optional<Known> find(Kind kind, std::size_t pos, std::uint32_t depth, std::uint64_t count) const;

    // Container loops: `mark` before the first element, `pass` at each loop
    // position, `settle` once the container ends (with its error when it
    // failed, where it stopped and the objects begun by then).
    std::size_t mark() const { return points_.size(); }
    void pass(Kind kind, std::size_t pos, std::uint32_t depth, std::uint64_t count);
    void settle(std::size_t mark, const CosError* error, std::size_t end, std::uint64_t count);

    // Where a container of `kind` at the deepest level, at the top of its loop
    // at `pos`, stops stepping over bytes: the end of the data, "]" for an
    // array, "/" or ">>" for a dictionary.
    std::size_t scan(Kind kind, std::span<const std::uint8_t> data, std::size_t pos);

private:
    struct Point {
        std::size_t pos;
        std::uint64_t count;
        std::uint64_t limits;
        std::uint32_t depth;
        Kind kind;
    };
    struct Record {
        std::uint32_t failure;
        std::uint32_t depth;
        std::uint64_t objects;
        bool limited;
    };
    struct Run {
        std::size_t last;
        std::size_t stop;
    };

    std::vector<Point> points_;
    std::vector<std::pair<CosError, std::size_t>> failures_;
    std::unordered_map<std::uint64_t, Record> records_;
    std::map<std::size_t, Run> runs_[2];
    std::vector<std::pair<std::size_t, std::size_t>> new_runs_;
};

}  // namespace dovel_cos::parser
