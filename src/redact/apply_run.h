// The state one application of marks keeps across its pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "model/pages.h"
#include "redact/apply.h"
#include "redact/interp/scope.h"
#include "redact/mark.h"

namespace dovel_redact {

// One marked page and its chosen marks, in order.
struct PageGroup {
    std::size_t page = 0;
    std::vector<const Mark*> marks;

    // Every area of every mark, mark after mark.
    std::vector<Rect> areas() const;
};

struct ApplyRun {
    explicit ApplyRun(dovel_cos::budget::ImageBudget& budget) : images(budget) {}

    Applied report;
    interp::Tally tally;
    std::vector<std::string> texts;
    bool cut_short = false;
    std::uint64_t text_allowance = interp::kTextBudget;
    dovel_cos::budget::ImageBudget& images;
    std::vector<ObjRef> doomed;
    std::vector<Object> doomed_objects;
    std::vector<ObjRef> pruned_patterns;
    // The pages in page order, read once the resources are localised: the
    // steps of one page change no other page, nor the page tree.
    std::vector<dovel_model::Page> pages;
};

// The content step of one marked page: what draws under the marks leaves
// its content streams, the rewritten streams become new objects, the page's
// resources are pruned and the structure tree cleaned.
std::expected<void, RedactError> redact_page_content(Document& doc, const PageGroup& group, ApplyRun& run);

}  // namespace dovel_redact
