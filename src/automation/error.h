// The failure of one tool call, and the one conversion that turns a lower
// layer's error into it with that layer's own words.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "automation/json.h"
#include "engine/error.h"
#include "measure/error.h"
#include "platform/error.h"
#include "render/open_error.h"
#include "sign/error.h"

namespace dovel_a11y::tags {
class TagError;
}
namespace dovel_prc_render {
class RenderError;
}
namespace dovel_engine::links {
struct RemoteDocumentPathError;
}

namespace dovel_automation::error {

class ToolError {
  public:
    enum class Kind { UnknownTool, Argument, Failure };

    static ToolError unknown_tool(std::string name) { return {Kind::UnknownTool, std::move(name)}; }
    static ToolError argument(std::string message) { return {Kind::Argument, std::move(message)}; }
    static ToolError failure(std::string message) { return {Kind::Failure, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The tool name for an unknown tool, the message otherwise.
    const std::string& text() const { return text_; }
    // "unknown tool {}" with the name quoted, or the message unchanged.
    std::string message() const {
        return kind_ == Kind::UnknownTool ? "unknown tool " + json::quote(text_) : text_;
    }
    bool operator==(const ToolError&) const = default;

  private:
    ToolError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// A failure carrying the source error's display text, unchanged.
inline ToolError failed(const ToolError& e) {
    return ToolError::failure(e.message());
}
inline ToolError failed(const dovel_engine::error::EditError& e) {
    return ToolError::failure(e.message());
}
inline ToolError failed(const dovel_render::OpenError& e) {
    return ToolError::failure(e.message());
}
inline ToolError failed(const dovel_sign::SignError& e) {
    return ToolError::failure(e.message());
}
// A measurement's own message, or the text of the comment error it carries.
inline ToolError failed(const dovel_measure::MeasureError& e) {
    return ToolError::failure(e.message());
}
ToolError failed(const dovel_a11y::tags::TagError& e);
// The error of the 3D model renderer.
ToolError failed(const dovel_prc_render::RenderError& e);
ToolError failed(const dovel_engine::links::RemoteDocumentPathError& e);
// An I/O error: the system's text for it.
inline ToolError failed(const dovel_platform::SystemError& e) {
    return ToolError::failure(e.message());
}
inline ToolError failed(const json::ReadError& e) {
    return ToolError::failure(e.message());
}
inline ToolError failed(std::string text) {
    return ToolError::failure(std::move(text));
}
inline ToolError failed(std::string_view text) {
    return ToolError::failure(std::string(text));
}
inline ToolError failed(const char* text) {
    return ToolError::failure(text);
}

}  // namespace dovel_automation::error
