// Word and character counts of page text: Unicode words (the default word
// boundaries), scalar values, and the marked content that structure tags
// classify as tables, code or figures, to leave out.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/export_source.h"

namespace dovel_engine::word_count {

// Limits of the structure walk.
inline constexpr std::size_t kMaxExaminedObjects = 100000;
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxPendingEntries = 100000;
inline constexpr int kMaxRoleMapSteps = 32;
inline constexpr std::uint64_t kWalkDecodeLimit = 1073741824;

struct Counts {
    std::uint64_t words = 0;
    std::uint64_t characters = 0;
    std::uint64_t characters_without_spaces = 0;

    // Words are the default word-boundary segments holding a letter or a
    // digit; characters are scalar values (white space included).
    static Counts of(std::string_view text);
    // Field by field, saturating.
    void add(const Counts& other);
    bool operator==(const Counts&) const = default;
};

// The segments of UTF-8 text at the default word boundaries, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> word_segments(std::string_view text);

using document::ExportSource;

struct Choices {
    bool tables = false;
    bool code = false;
    bool images = false;
    bool any() const { return tables || code || images; }
};

struct Exclusions {
    std::map<std::uint64_t, std::set<std::int32_t>> mcids;  // 0-based page → identifiers
    bool unclassified_structure = false;
};

// The marked content the structure tree classifies as chosen; the error is
// the COS message when the bytes can't be opened.
std::expected<Exclusions, std::string> exclusions(const ExportSource& source, Choices choices);

struct CountResult {
    Counts total;
    std::vector<std::pair<std::uint64_t, Counts>> pages;  // in the order counted
    std::uint64_t pages_without_text = 0;
    bool unclassified_structure = false;
};

// Counts the listed 0-based pages (each once, at its first position).
// `opened`, when given, is the renderer's opening of `source.bytes` with
// the source's password, used instead of opening them again.
std::expected<CountResult, std::string> count(const ExportSource& source, const std::vector<std::uint64_t>& pages,
                                              Choices choices, dovel_render::raster::ParsedPdf opened = nullptr);

}  // namespace dovel_engine::word_count
