// Output collected from a document's scripts: alerts, console lines, host
// requests and errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dovel_engine::js {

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

}  // namespace dovel_engine::js
