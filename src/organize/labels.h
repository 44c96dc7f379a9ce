// Page labels: the catalog's /PageLabels number tree read into sorted
// ranges under limits that make a hostile tree harmless, label texts,
// validation and merging of range lists, writing a new tree, numbering a
// stretch of pages, and carrying labels into a combined document.
//
// Every failure is OrganizeError's Message "Page labels could not be
// processed: {}" with one of the reasons below, unless noted otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::labels {

using dovel_cos::document::Document;

enum class LabelStyle { Decimal, UpperRoman, LowerRoman, UpperAlpha, LowerAlpha };

// Limits, with the values of the reasons they give.
inline constexpr std::size_t kMaxRawPrefixBytes = 2050;
inline constexpr std::size_t kMaxPrefixBytes = 1024;
inline constexpr std::size_t kMaxLabelBytes = 1024;
inline constexpr std::uint64_t kPrefixAllowance = 4194304;
inline constexpr std::uint64_t kMaxNumber = 4294967295;
inline constexpr std::uint64_t kMaxTreeEntries = 200000;
inline constexpr std::uint64_t kMaxTreeDepth = 32;
inline constexpr std::size_t kMaxReferenceChain = 32;
inline constexpr std::size_t kMaxMergedRanges = 199999;

// One range: labels its start page and the pages up to the next range.
struct LabelRange {
    std::uint64_t start = 0;
    std::optional<LabelStyle> style;
    std::string prefix;  // UTF-8
    std::uint32_t first = 1;

    // The page's number: `first` plus the distance from `start`.
    std::expected<std::uint32_t, OrganizeError> number(std::uint64_t page) const;
    // The prefix followed by the page's numeral.
    std::expected<std::string, OrganizeError> label(std::uint64_t page) const;

    friend bool operator==(const LabelRange&, const LabelRange&) = default;
};

// (0, Decimal, "", 1): the labels of a document without page labels.
LabelRange default_range();

// The ranges of the tree sorted by start, one per start; empty without
// page labels. Any limit passed fails the whole read.
std::expected<std::vector<LabelRange>, OrganizeError> checked_ranges(const Document& doc);

// Validates the labels of every page of `count` pages under the ranges
// (sorted, distinct starts) without visiting each page.
std::expected<void, OrganizeError> check_spans(const std::vector<LabelRange>& ranges,
                                               std::uint64_t count);

// Appends the range unless it continues the list's last range; `allowance`
// pays for its prefix.
std::expected<void, OrganizeError> push_merged_range(std::vector<LabelRange>& list,
                                                     std::uint64_t& allowance, LabelRange range);

// Writes the ranges (any order) as a new tree; the empty list removes
// /PageLabels. Everything is checked before the first object is added.
std::expected<void, OrganizeError> set_page_label_ranges(Document& doc,
                                                         const std::vector<LabelRange>& ranges);

// Whether the range can label its pages from `start` to end - 1.
bool range_writable(const LabelRange& range, std::uint64_t end);

// Gives the pages from..to (0-based, both included) a new numbering; the
// pages around them keep their labels.
std::expected<void, OrganizeError> number_pages(Document& doc, std::uint64_t from,
                                                std::uint64_t to,
                                                std::optional<LabelStyle> style,
                                                const std::string& prefix, std::uint32_t first);

// Appends to `out` the labels the source's `pages` carry into a combined
// document whose first of them sits at `offset`; `had_labels` is set when
// the source has page labels.
std::expected<void, OrganizeError> collect_page_labels(const Document& source,
                                                       const std::vector<std::uint64_t>& pages,
                                                       std::uint64_t offset,
                                                       std::vector<LabelRange>& out,
                                                       bool& had_labels);

}  // namespace dovel_organize::labels
