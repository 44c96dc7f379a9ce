/*
 * Runs a table of parameter texts through destination() and compares each whole result, view
 * included, with an expected value built by small helpers.
 */
#include "engine/open_parameters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dovel_engine::open_parameters::destination;
using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::RemoteDestination;

// Takes the zero-based index, one less than the number in the text: "page=3" expects page(2).
RemoteDestination page(std::uint64_t i) {
    return {RemoteDestination::Page{i, DestView{DestView::Top{}}}};
}
RemoteDestination named(std::string n) { return {RemoteDestination::Named{std::move(n)}}; }
const RemoteDestination kDefault{RemoteDestination::Default{}};

TEST(OpenParameters, Destinations) {
    // A rejected request leaves the earlier one standing, so "page=4&page=0" still expects index
    // 3. Overflow does not excuse bad text: 18446744073709551616 followed by "x" expects the
    // default, not the clamped index.
    const std::vector<std::pair<std::string, RemoteDestination>> cases = {
        {"", kDefault},
        {"page=3", page(2)},
        {"PAGE=3", page(2)},
        {"PaGe=+3", page(2)},
        {"page= 3 ", page(2)},
        {"page=0", kDefault},
        {"page=-2", kDefault},
        {"page=abc", kDefault},
        {"page=", kDefault},
        {"page=+", kDefault},
        {"page=-", kDefault},
        // A number past 64 bits names a page past the end of any document.
        {"page=99999999999999999999", page(18446744073709551614u)},
        {"page=+000099999999999999999999", page(18446744073709551614u)},
        {"page=18446744073709551615", page(18446744073709551614u)},
        {"page=18446744073709551616x", kDefault},
        {"page=4&page=0", page(3)},
        {"page=2&nameddest=intro", named("intro")},
        {"nameddest=intro&page=2", page(1)},
        {"zoom=200", kDefault},
        {"view=Fit", kDefault},
        {"page=5#zoom=50", page(4)},
        {"nameddest= spaced", named(" spaced")},
        {"nameddest=", kDefault},
        {"chapter%201", named("chapter%201")},
        {"plain", named("plain")},
        {"junk&page=2", page(1)},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row
    // failed.
    for (const auto& [text, want] : cases) EXPECT_EQ(destination(text), want) << text;
}

}  // namespace
