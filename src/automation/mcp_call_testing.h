// Test-only: one tools/call through an MCP server, as a client sends it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "automation/mcp.h"

namespace dovel_automation::mcp_testing {

// The result object of the call, or its error text (a protocol error as its JSON).
inline std::expected<nlohmann::json, std::string> call(mcp::McpServer& server, const std::string& tool,
                                                       const nlohmann::json& args) {
    static int id = 0;
    auto answer = server.handle({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", args}}}});
    if (!answer) return std::unexpected(std::string("no answer"));
    if (answer->contains("error")) return std::unexpected((*answer)["error"].dump());
    const nlohmann::json& result = (*answer)["result"];
    const std::string text = result["content"][0]["text"].get<std::string>();
    if (result.value("isError", false)) return std::unexpected(text);
    return nlohmann::json::parse(text);
}

}  // namespace dovel_automation::mcp_testing
