/*
 * Checks the interpreter settings' defaults, the choice and loading of built-in fonts, and the
 * JBIG2 work limit set at page start. The two tests that load font programs need the URW fonts on
 * disk and skip themselves when a known file is absent. The others run without any installed font.
 */
#include "lurra/interpret/interpret/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>
#include <vector>

#include "lurra/interpret/context.h"
#include "lurra/syntax/filter/jbig2.h"

namespace lurra_interpret::interpret {
namespace {

using font::FallbackFontQuery;
using font::StandardFont;

TEST(Settings, DefaultsAndSharing) {
    InterpreterSettings s;
    EXPECT_TRUE(s.draw_annotations);
    EXPECT_FALSE(s.only_links_and_widgets);
    EXPECT_TRUE(s.apply_usage_events);
    EXPECT_FALSE(s.image_cache_variant);
    // The default is 2 to the power 30.
    EXPECT_EQ(s.jbig2_page_work, 1'073'741'824u);
    EXPECT_TRUE(s.layer_overrides->empty());
    EXPECT_FALSE(s.cancelled());
    s.warn(InterpreterWarning::ContentTruncated);  // the default sink ignores it
    InterpreterSettings copy = s;
    EXPECT_EQ(copy.font_resolver, s.font_resolver);  // copies share the callables
}

TEST(Settings, FallbackFaces) {
    struct Case {
        bool fixed, serif, bold, italic;
        StandardFont want;
    };
    // The rows cover each family in at least one style. The first one sets both fixed pitch and
    // serif and expects Courier, so fixed pitch must win over serif.
    const Case cases[] = {
        {true, true, false, false, StandardFont::Courier},
        {false, false, true, true, StandardFont::HelveticaBoldOblique},
        {false, true, false, true, StandardFont::TimesItalic},
        {false, true, true, false, StandardFont::TimesBold},
        {true, false, true, true, StandardFont::CourierBoldOblique},
        {false, false, false, false, StandardFont::Helvetica},
    };
    for (const auto& c : cases) {
        FallbackFontQuery q;
        q.is_fixed_pitch = c.fixed;
        q.is_serif = c.serif;
        q.is_bold = c.bold;
        q.is_italic = c.italic;
        EXPECT_EQ(builtin_fallback_face(q), c.want);
    }
}

// Faces are read on first request: threads asking for them at once, in
// different orders, all get the one program of each face.
TEST(Settings, BuiltinFacesReadOnceUnderConcurrentRequests) {
    if (!std::filesystem::exists("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"))
        GTEST_SKIP() << "fonts-urw-base35 not installed; skipping the built-in font programs";
    constexpr std::size_t kThreads = 6;
    // Each thread writes only its own row, so the array needs no lock; the main thread reads it
    // after all the joins.
    std::array<std::array<const void*, font::STANDARD_FONT_COUNT>, kThreads> seen{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (std::size_t k = 0; k < font::STANDARD_FONT_COUNT; ++k) {
                // Steps of 5 from a start of `t` make the threads ask in different orders. With 14
                // faces, thread 0 begins 0, 5, 10, 1 and thread 1 begins 1, 6, 11, 2. All faces
                // are reached only while the count is not a multiple of 5.
                const std::size_t i = (k * 5 + t) % font::STANDARD_FONT_COUNT;
                auto f = builtin_font(static_cast<StandardFont>(i));
                seen[t][i] = f ? static_cast<const void*>(f->bytes->data()) : nullptr;
            }
        });
    for (auto& th : threads) th.join();
    for (std::size_t t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    // Rows full of nulls would also compare equal, so the pointers themselves are checked too.
    for (const void* p : seen[0]) EXPECT_NE(p, nullptr);
}

TEST(Settings, BuiltinResolverReadsTheUrwPrograms) {
    if (!std::filesystem::exists("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"))
        GTEST_SKIP() << "fonts-urw-base35 not installed; skipping the built-in font programs";
    for (std::size_t i = 0; i < font::STANDARD_FONT_COUNT; ++i) {
        auto f = builtin_font(static_cast<StandardFont>(i));
        // The assertions stop the test here because the lines below dereference `f` and read its
        // first byte.
        ASSERT_TRUE(f) << standard_font_file(static_cast<StandardFont>(i));
        ASSERT_GT(f->bytes->size(), 4u);
        EXPECT_EQ((*f->bytes)[0], 1);  // a bare CFF program: major version 1
        EXPECT_EQ(f->face_index, 0u);
        // The installed file mapped, not read into a zeroed copy; the
        // program lies within the whole file the face opens.
        EXPECT_TRUE(f->bytes.is_mapped());
        EXPECT_TRUE(f->open_type.is_mapped());
        EXPECT_GE(f->bytes->data(), f->open_type->data());
        EXPECT_LE(f->bytes->data() + f->bytes->size(), f->open_type->data() + f->open_type->size());
    }
    // Read once per process: the same bytes every time.
    EXPECT_EQ(builtin_font(StandardFont::Symbol)->bytes, builtin_font(StandardFont::Symbol)->bytes);
    // A query with nothing set falls back to Helvetica.
    EXPECT_EQ(builtin_font(FallbackFontQuery{})->bytes, builtin_font(StandardFont::Helvetica)->bytes);
}

TEST(Settings, PageJbig2WorkGuardAndPageStart) {
    namespace jb = lurra_syntax::filter::jbig2;
    InterpreterSettings s;
    s.jbig2_page_work = 77;
    {
        // The work counter outlives this block, so the test looks at it twice: it holds the
        // settings' 77 once the page context exists, and is back to unlimited after the block
        // ends.
        PageJbig2Work guard;
        auto ctx = context::Context::new_page({}, {0, 0, 1, 1}, {}, nullptr, s);
        EXPECT_EQ(jb::PAGE_WORK_LEFT, 77u);
        EXPECT_FALSE(jb::page_jbig2_work_spent());
    }
    EXPECT_EQ(jb::PAGE_WORK_LEFT, jb::UNLIMITED_WORK);
}

}  // namespace
}  // namespace lurra_interpret::interpret
