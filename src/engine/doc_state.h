// Services of the per-document state: the fault guard, the render worker
// count and the writable form of a document.
//
// Internal faults (broken invariants deep inside a reader, writer or script
// adapter) travel as exceptions and are caught only by `guard`; expected
// failures are values everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cos/document/document.h"
#include "engine/error.h"

namespace dovel_engine::doc_state {

// The text of a fault that interrupted a guarded step.
struct Fault {
    std::string text;
};

inline constexpr const char* kUnknownFault = "unknown error";

// The text of the exception in flight: its message when it carries one,
// otherwise "unknown error". Call only inside a catch handler.
std::string current_fault_text();

template <class R>
using Guarded = std::expected<R, Fault>;

// Runs `step` and returns its result unchanged, or the text of a fault that
// aborted it. Adds no words of its own, restores nothing and takes no lock.
template <class F>
auto guard(F&& step) -> Guarded<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(step)();
            return {};
        } else {
            return Guarded<R>(std::in_place, std::forward<F>(step)());
        }
    } catch (...) {
        return std::unexpected(Fault{current_fault_text()});
    }
}

// Each caller's message for the fault text of a guarded step.
// An edit dispatched on the working copy, and redaction verification:
// "{label} failed unexpectedly ({text}); the document was not changed".
error::EditError edit_fault(std::string_view label, const Fault& fault);
// Writing the XFA datasets back: "the edited document could not be written:
// writing the XFA data failed unexpectedly ({text})".
error::EditError xfa_write_fault(const Fault& fault);
// Laying changed XFA field texts out again: "the edited document could not be
// written: laying out the XFA text failed unexpectedly ({text})".
error::EditError xfa_layout_fault(const Fault& fault);
// The form's scripts after an edit (a warning; the edit goes on).
std::string script_fault(const Fault& fault);
// The refresh after a commit: "the edited document could not be reopened: {text}".
error::EditError refresh_fault(const Fault& fault);
// Preparing a document on open: "reading it failed unexpectedly ({text})".
std::string open_fault(const Fault& fault);

// Worker count of a render pool for a machine that reports `processors`
// processors (0: not reported): 3 when unreported, 1 for one, otherwise the
// count capped at 8, less one.
unsigned render_threads_for(unsigned processors);

// The worker count for this machine; asks the system each time.
unsigned render_threads();

// One CSV table of the field values of the data files (name, bytes), one
// row per file; the first file that can't be read ends the merge with
// "{name}: {data error}".
std::expected<std::string, std::string> merge_data_files(
    const std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>>& files);

// A document in the form it may be written to disk: the open document
// itself, or a copy without the values of typed passwords.
class Writable {
public:
    static Writable itself(const dovel_cos::document::Document& original) {
        return Writable(&original, std::nullopt);
    }
    static Writable changed(dovel_cos::document::Document copy) {
        return Writable(nullptr, std::move(copy));
    }
    const dovel_cos::document::Document& get() const { return copy_ ? *copy_ : *original_; }
    bool is_copy() const { return copy_.has_value(); }

private:
    Writable(const dovel_cos::document::Document* original,
             std::optional<dovel_cos::document::Document> copy)
        : original_(original), copy_(std::move(copy)) {}
    const dovel_cos::document::Document* original_;
    std::optional<dovel_cos::document::Document> copy_;
};

// The document itself when no password field and no XFA password value holds
// a value; otherwise a copy with those values removed. A failure to remove
// them is "the edited document could not be written: {}".
// The tree is written with each page once where it names a node twice.
std::expected<Writable, error::EditError> writable(const dovel_cos::document::Document& doc);

// Whether the page tree names a node twice (a loop, a page listed again).
bool page_tree_repeats(const dovel_cos::document::Document& doc);
// Rewrites such a tree with each page once under the root (organize's
// untangling); a failure is "the edited document could not be written: {}".
std::expected<bool, error::EditError> untangle_pages(dovel_cos::document::Document& doc);

// The change an edit of an image on a page makes, by its tag: the value the
// session's edit requests carry and the page-image edit applies.
struct ImageEdit {
    enum class Tag : std::uint8_t {
        Move,         // values[0..3]
        RotateQuarter,  // quarter_turns
        RotateDegrees,  // values[0]
        Flip,         // byte: direction
        Crop,         // values[0..3]
        Replace,      // image and text
        Delete,
        Transform,    // values[0..5]: a matrix
        Arrange,      // byte: 0 to front, 1 to back, 2 forward, 3 backward
        RemoveCrop,
        Ungroup
    };
    Tag tag = Tag::Delete;
    std::array<double, 6> values{};
    std::int32_t quarter_turns = 0;
    std::uint8_t byte = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    std::string text;
};

}  // namespace dovel_engine::doc_state
