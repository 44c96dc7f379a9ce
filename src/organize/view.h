// The opening view: the catalog's /PageMode, /PageLayout, /OpenAction,
// /ViewerPreferences and /Lang read as one value and written back, the
// opening destination left alone when its page and magnification did not
// change, and every entry the view doesn't own kept.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::view {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// The pane shown at opening.
enum class Navigation : std::uint8_t { PageOnly, Bookmarks, Pages, Attachments, Layers };
// The page layout.
enum class Layout : std::uint8_t {
    Default,
    SinglePage,
    SinglePageContinuous,
    TwoUp,
    TwoUpContinuous,
    TwoUpCoverPage,
    TwoUpContinuousCoverPage,
};

// The magnification of the opening destination; `percent` is the zoom of
// `Percent` in percent.
struct Magnification {
    enum Kind : std::uint8_t { Default, ActualSize, FitPage, FitWidth, FitHeight, FitVisible, Percent };
    Kind kind = Default;
    double percent = 0;

    constexpr Magnification(Kind k = Default, double p = 0) : kind(k), percent(k == Percent ? p : 0) {}
    // Same kind; two `Percent` values by their numbers (a NaN equals nothing).
    friend bool operator==(const Magnification& a, const Magnification& b) {
        return a.kind == b.kind && (a.kind != Percent || a.percent == b.percent);
    }
};

// The zoom written for a percentage: divided by 100, clamped to these.
inline constexpr double kMinZoom = 0.01;
inline constexpr double kMaxZoom = 64;
// A zoom this close to 1 is the actual size.
inline constexpr double kActualSizeTolerance = 0.000001;

struct InitialView {
    Navigation navigation = Navigation::PageOnly;
    Layout layout = Layout::Default;
    Magnification magnification;
    std::uint64_t page = 0;  // 0-based
    bool fit_window = false;
    bool center_window = false;
    bool full_screen = false;
    bool display_title = false;
    bool hide_menubar = false;
    bool hide_toolbar = false;
    bool hide_window_ui = false;
    std::optional<std::string> language;
    bool right_to_left = false;  // /Direction /R2L, the "binding" of the tools
    // /NonFullScreenPageMode, read only with `full_screen`; never written.
    Navigation non_full_screen_navigation = Navigation::PageOnly;

    friend bool operator==(const InitialView&, const InitialView&) = default;
};

// The variant names, for diagnostics.
std::string_view name_of(Navigation n);
std::string_view name_of(Layout l);
std::string_view name_of(Magnification::Kind k);

// The catalog's reference and a copy of its dictionary.
std::expected<std::pair<ObjRef, Dict>, OrganizeError> catalog(const Document& doc);

// Never fails: anything unreadable reads as its default.
InitialView initial_view(const Document& doc);

std::expected<void, OrganizeError> set_initial_view(Document& doc, const InitialView& view);

}  // namespace dovel_organize::view
