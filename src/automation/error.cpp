/*
 * Defines out of line the conversions whose argument types the header only forward-declares;
 * message() can be called here because the includes complete those types.
 */
#include "automation/error.h"

#include "a11y/tags.h"
#include "engine/links.h"
#include "prc/render/assemble.h"

namespace dovel_automation::error {

ToolError failed(const dovel_a11y::tags::TagError& e) {
    return ToolError::failure(e.message());
}
ToolError failed(const dovel_prc_render::RenderError& e) {
    return ToolError::failure(e.message());
}
ToolError failed(const dovel_engine::links::RemoteDocumentPathError& e) {
    return ToolError::failure(e.message());
}

}  // namespace dovel_automation::error
