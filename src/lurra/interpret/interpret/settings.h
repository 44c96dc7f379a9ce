// What a caller chooses about an interpretation (`InterpreterSettings`) and
// the warning codes that degraded output leaves (`InterpreterWarning`).
// Copies share the callables, the cancel flag and the override list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lurra/interpret/font/query.h"

namespace lurra_interpret::interpret {

enum class InterpreterWarning : std::uint8_t {
    Reserved = 0,
    ImageNotDecoded = 1,
    ContentTruncated = 2,
    ColorFallback = 3,
    MalformedIndexedTable = 4,
    Type3WithoutWidths = 5,
    // Raised beside ImageNotDecoded when an image was left out only for
    // being past the pixel limit, so the page can say what it lacks.
    ImageTooLarge = 6,
};

// JBIG2 decoding work a page may do by default.
inline constexpr std::uint64_t DEFAULT_JBIG2_PAGE_WORK = 1'073'741'824;

using FontResolver = std::function<std::optional<font::FontData>(const font::FontQuery&)>;
using CMapResolver =
    std::function<std::optional<std::shared_ptr<const std::vector<std::uint8_t>>>(std::string_view)>;
using WarningSink = std::function<void(InterpreterWarning)>;

// Shows (visible) or hides an optional-content group whatever the
// document's configuration says.
struct LayerOverride {
    std::int32_t object_number = 0;
    std::int32_t generation = 0;
    bool visible = true;
};

struct InterpreterSettings {
    std::shared_ptr<const FontResolver> font_resolver;
    std::shared_ptr<const CMapResolver> cmap_resolver;
    std::shared_ptr<const WarningSink> warning_sink;
    std::shared_ptr<std::atomic<bool>> cancel_flag;  // optional
    std::uint64_t jbig2_page_work = DEFAULT_JBIG2_PAGE_WORK;
    std::shared_ptr<const std::vector<LayerOverride>> layer_overrides;
    bool draw_annotations = true;
    bool only_links_and_widgets = false;
    bool apply_usage_events = true;
    bool image_cache_variant = false;
    // Images past the whole decode's pixel limit are read for the window
    // of them a drawing shows (a page drawn in windows at full resolution).
    bool windowed_large_images = false;

    // The defaults: the built-in font resolver, the built-in CMap loader, a
    // sink that ignores warnings, no cancel flag, no overrides.
    InterpreterSettings();

    void warn(InterpreterWarning w) const {
        if (warning_sink && *warning_sink) (*warning_sink)(w);
    }
    bool cancelled() const { return cancel_flag && cancel_flag->load(std::memory_order_relaxed); }
    std::optional<font::FontData> resolve_font(const font::FontQuery& q) const {
        if (font_resolver && *font_resolver) return (*font_resolver)(q);
        return std::nullopt;
    }
};

// The built-in resolver: the 14 standard faces from the URW base-35
// OpenType files, read once per process at run time (each file's 'CFF '
// table as a bare CFF program). A fallback query picks a text face by fixed
// pitch, serif, bold and italic. Nothing when the files are missing.
std::optional<font::FontData> builtin_font(const font::FontQuery& query);
// The face a fallback query gets from the built-in resolver.
font::StandardFont builtin_fallback_face(const font::FallbackFontQuery& query);
// The OpenType file of a standard face, as installed by fonts-urw-base35.
std::string_view standard_font_file(font::StandardFont face);

// Held by a page driver for one page: when it ends, JBIG2 decoding on this
// thread is no longer limited by the page's work.
class PageJbig2Work {
public:
    PageJbig2Work() = default;
    ~PageJbig2Work();
    PageJbig2Work(const PageJbig2Work&) = delete;
    PageJbig2Work& operator=(const PageJbig2Work&) = delete;
};

}  // namespace lurra_interpret::interpret
