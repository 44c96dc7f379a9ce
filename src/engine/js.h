// Output collected from a document's scripts: alerts, console lines, host
// requests and errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovel_render::text {
struct PageText;
}
namespace dovel_render::inspect::model {
struct PageInfo;
}

namespace dovel_engine::js {

// One word of a page: its text and its box [x0, y0, x1, y1] in the page's
// PDF user space.
struct PageWord {
    std::string text;
    std::array<double, 4> rect{};
    bool operator==(const PageWord&) const = default;
};

// The page's words in reading order: runs of glyphs that are not white
// space, on one line, with no word space marked between them; a run of
// underscores is a word of its own, apart from the text around it.
std::vector<PageWord> page_words(const dovel_render::text::PageText& text,
                                 const dovel_render::inspect::model::PageInfo& page);

// A request a script made of its host, with its argument text.
struct Request {
    enum class Kind : std::uint8_t {
        Reset,
        Print,
        Page,
        Url,
        Submit,
        FocusByName,
        FocusById,
        Beep,
        Zoom,
        Highlight,
        SaveAs,
        Attachment,
        Panel
    };
    Kind kind = Kind::Reset;
    std::string argument;
    bool operator==(const Request&) const = default;
};

struct JsOutput {
    std::vector<std::string> alerts;
    std::vector<std::string> console;
    std::vector<Request> requests;
    std::vector<std::string> errors;

    bool empty() const {
        return alerts.empty() && console.empty() && requests.empty() && errors.empty();
    }
    // Appends everything `other` collected, in order.
    void append(const JsOutput& other);
};

// The document's form-script runtime lent to one edit: the document facts
// scripts see, the cached calculation scripts and field snapshots, and why a
// script was stopped.
//
// Not built yet: no script host exists, so the session never makes a runner;
// the edit dispatcher keeps the caches of one consistent when it is given one.
class JsRunner {
public:
    // Document facts scripts see.
    std::uint64_t page_count = 0;
    std::vector<std::string> document_scripts;
    // (field index, script) of every calculated field, in calculation order.
    std::vector<std::pair<std::size_t, std::string>> calculations;
    // Field state by packed field reference, and the shared list of states.
    std::map<std::uint64_t, std::string> field_snapshots;
    std::shared_ptr<const std::vector<std::string>> field_states;
    // Present once a script ran out of time and its worker was abandoned.
    std::optional<std::string> stop_reason;
    // The flag a rebuilt runner carries over.
    bool carried = false;
    // A script callback ran in the document's script session during the edit.
    bool ran_callbacks = false;

    bool stopped() const { return stop_reason.has_value(); }
    // Empties the snapshot map and releases the shared list of states.
    void invalidate_field_snapshots() {
        field_snapshots.clear();
        field_states.reset();
    }
};

}  // namespace dovel_engine::js
