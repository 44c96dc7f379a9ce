#include "engine/doc_state.h"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <fmt/format.h>
#include <stdexcept>
#include <vector>

namespace {

using namespace dovel_engine::doc_state;

TEST(Guard, ReturnsTheStepsResultUnchangedIncludingOrdinaryErrors) {
    auto ok = guard([] { return 42; });
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 42);
    auto failed = guard([]() -> std::expected<int, std::string> {
        return std::unexpected(std::string("expected failure"));
    });
    ASSERT_TRUE(failed.has_value());  // not a fault
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error(), "expected failure");
    auto v = guard([] {});
    EXPECT_TRUE(v.has_value());
}

TEST(Guard, FaultPayloadsBecomeTheirTextOrUnknownError) {
    struct NotText {};
    struct Case {
        std::function<int()> step;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[]() -> int { throw std::runtime_error(fmt::format("index {} out of range", 9)); },
         "index 9 out of range"},
        {[]() -> int { throw "static text"; }, "static text"},
        {[]() -> int { throw std::string("owned text"); }, "owned text"},
        {[]() -> int { throw NotText{}; }, "unknown error"},
        {[]() -> int { throw 7; }, "unknown error"},
        {[]() -> int { return std::vector<int>{}.at(3); }, ""},  // text of the library
    };
    for (const auto& c : cases) {
        auto r = guard(c.step);
        ASSERT_FALSE(r.has_value());
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().text, c.text);
        }
        EXPECT_FALSE(r.error().text.empty());
    }
}

TEST(Guard, NestedGuardReportsOnlyTheInnerCallersWording) {
    auto outer = guard([] {
        auto inner = guard([]() -> int { throw std::runtime_error("boom"); });
        return inner ? std::string("ok") : fmt::format("reading it failed unexpectedly ({})",
                                                       inner.error().text);
    });
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(*outer, "reading it failed unexpectedly (boom)");
}

TEST(RenderThreads, ProcessorCountRule) {
    const std::vector<std::pair<unsigned, unsigned>> cases = {
        {0, 3}, {1, 1}, {2, 1}, {4, 3}, {8, 7}, {16, 7}, {64, 7}};
    for (auto [cpus, want] : cases) EXPECT_EQ(render_threads_for(cpus), want) << cpus;
    unsigned here = render_threads();
    EXPECT_GE(here, 1u);
    EXPECT_LE(here, 7u);
}

}  // namespace
