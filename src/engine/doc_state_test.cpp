#include "engine/doc_state.h"

#include <gtest/gtest.h>

#include "platform/error.h"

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
        // Running out of memory is said as such, not in the allocator's words.
        {[]() -> int { throw std::bad_alloc(); }, "the work needed more memory than the process may use"},
        {[]() -> int { throw std::runtime_error(""); }, "unknown error"},
        {[]() -> int { throw std::string(); }, "unknown error"},
        {[]() -> int { throw static_cast<const char*>(nullptr); }, "unknown error"},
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

namespace {

TEST(FaultWording, EachCallersMessage) {
    const Fault f{"index 3 out of range"};
    EXPECT_EQ(edit_fault("Rotate pages", f).message(),
              "Rotate pages failed unexpectedly (index 3 out of range); the document was not "
              "changed");
    EXPECT_EQ(xfa_write_fault(f).message(),
              "the edited document could not be written: writing the XFA data failed "
              "unexpectedly (index 3 out of range)");
    EXPECT_EQ(xfa_layout_fault(f).message(),
              "the edited document could not be written: laying out the XFA text failed "
              "unexpectedly (index 3 out of range)");
    EXPECT_EQ(script_fault(f), "the form's scripts failed unexpectedly (index 3 out of range)");
    EXPECT_EQ(refresh_fault(f).message(),
              "the edited document could not be reopened: index 3 out of range");
    EXPECT_EQ(open_fault(Fault{kUnknownFault}), "reading it failed unexpectedly (unknown error)");
    // A file that could not be read for want of memory is no unreadable file.
    EXPECT_EQ(open_fault(Fault{dovel_platform::kOutOfMemoryMessage}), dovel_platform::kOutOfMemoryMessage);
}

TEST(Guard, WorkOnACopyLeavesTheOriginalAsItWas) {
    std::vector<int> document = {1, 2, 3};
    auto r = guard([&] {
        auto copy = document;
        copy.push_back(4);
        copy.at(9) = 0;  // a broken invariant in the middle of the step
        document = copy;
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(document, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(edit_fault("Add page", r.error()).kind(), dovel_engine::error::EditError::Kind::Message);
}

}  // namespace
