// Test-only: one MCP client over an in-process server, answering each
// tools/call with the structured result, or the error text of a failed call
// prefixed "ERROR: ".
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "automation/json.h"
#include "automation/mcp.h"

namespace dovel_automation::testing_mcp {

struct McpClient {
    mcp::McpServer server;
    int next = 1;

    nlohmann::json call(const std::string& tool, const nlohmann::json& args) {
        nlohmann::json request = {{"jsonrpc", "2.0"},
                                  {"id", next++},
                                  {"method", "tools/call"},
                                  {"params", {{"name", tool}, {"arguments", args}}}};
        auto line = server.handle_line(dovel_automation::json::write_compact(request));
        EXPECT_TRUE(line);
        if (!line) return "ERROR: no answer";
        auto response = *dovel_automation::json::read(*line);
        if (response.contains("error")) return "ERROR: " + response["error"]["message"].get<std::string>();
        const nlohmann::json& result = response["result"];
        if (result.value("isError", false)) return "ERROR: " + result["content"][0]["text"].get<std::string>();
        return result["structuredContent"];
    }
};

}  // namespace dovel_automation::testing_mcp
