/*
 * Tests the settings block by building small byte vectors, changing single bytes at literal
 * offsets and comparing exact error texts, so a moved offset or a reworded message shows up here.
 * Page metrics are checked from made-up device numbers. The windows calls are expected to fail
 * with NotWindows, but only after their own check of the printer name, and the text conversions
 * are run in both directions.
 */
#include "trelk/winprint_gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trelk/winprint_gdi/windows.h"

namespace gdi_test {

using namespace trelk_winprint_gdi;

constexpr const char* kTooShort = "printer settings are too short";
constexpr const char* kDamaged = "printer settings are damaged; choose Print Settings again";

// A settings block of `length` bytes declaring dmSize and dmDriverExtra.
std::vector<std::uint8_t> block(std::size_t length, std::uint16_t size, std::uint16_t extra) {
    std::vector<std::uint8_t> b(length, 0);
    // Each size is written only where both its bytes fit, so a length of 70 or 71 carries dmSize
    // alone and a shorter block is all zeros.
    if (length >= 70) {
        b[68] = static_cast<std::uint8_t>(size);
        b[69] = static_cast<std::uint8_t>(size >> 8);
    }
    if (length >= 72) {
        b[70] = static_cast<std::uint8_t>(extra);
        b[71] = static_cast<std::uint8_t>(extra >> 8);
    }
    return b;
}

TEST(GdiDevMode, FromBytesChecksTheSizes) {
    struct Case {
        std::size_t length;
        std::uint16_t size, extra;
        const char* error;  // null: accepted
    };
    // Lengths sit on both sides of each limit: 71 is too short to hold the two sizes, 72 is enough
    // to read them, and 220 is exactly 156 + 64 while 221 has one byte too many.
    const Case cases[] = {
        {0, 0, 0, kTooShort},
        {71, 156, 0, kTooShort},
        {72, 156, 0, kDamaged},      // must be 156 long
        {155, 155, 0, kDamaged},     // dmSize below 156
        {156, 156, 0, nullptr},
        {220, 156, 64, nullptr},
        {221, 156, 64, kDamaged},
        {1048576, 156, 0, kDamaged},  // length differs from the declared size
        {1048577, 65535, 65535, kDamaged},
    };
    for (const auto& c : cases) {
        auto d = DevMode::from_bytes(block(c.length, c.size, c.extra));
        if (!c.error) {
            ASSERT_TRUE(d) << c.length;
            EXPECT_EQ(d->bytes().size(), c.length);
        } else {
            ASSERT_FALSE(d) << c.length;
            EXPECT_TRUE(d.error().is<PrintError::Settings>());
            EXPECT_EQ(d.error().message(), c.error) << c.length;
        }
    }
}

TEST(GdiDevMode, SingleCopyEditsAndTheirCheck) {
    // Too short at each step, an empty block included.
    for (std::size_t n : {0, 75, 80, 101}) {
        // Lengths 0 and 75 fail at the flags, which end at byte 76; 80 fails at dmCopies, which
        // needs 88; 101 fails at dmCollate, which needs 102.
        auto r = single_copy(std::vector<std::uint8_t>(n, 0));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().message(), kTooShort);
    }
    auto b = block(156, 156, 0);
    b[86] = 5;     // dmCopies
    b[100] = 1;    // dmCollate true
    b[72] = 0x01;  // another field bit stays
    auto forced = single_copy(b);
    ASSERT_TRUE(forced);
    // 0x01 was there before; 0x100 and 0x8000 are the copies and collate flags added by the edit.
    EXPECT_EQ(u32_at(*forced, kDmFields), 0x8101u);
    EXPECT_EQ(u16_at(*forced, kDmCopies), 1);
    EXPECT_EQ(u16_at(*forced, kDmCollate), 0);
    EXPECT_TRUE(check_single_copy(*forced));

    const std::string refused = "the driver refused single-copy settings; no print job was sent";
    // Both flags are still set in the copy, so the one changed value is what causes the refusal.
    auto undone = *forced;
    undone[86] = 2;
    EXPECT_EQ(check_single_copy(undone).error().message(), refused);
    undone = *forced;
    undone[100] = 1;
    EXPECT_EQ(check_single_copy(undone).error().message(), refused);
    // One byte short of holding the flags, so they cannot be read and the answer counts as
    // refused.
    EXPECT_EQ(check_single_copy(std::vector<std::uint8_t>(75, 0)).error().message(), refused);
    // A driver that drops the flags passes, however short the rest.
    auto dropped = std::vector<std::uint8_t>(76, 0);
    EXPECT_TRUE(check_single_copy(dropped));
    // Byte 73 is the second byte of the little-endian flags, so 0x01 there means 0x100.
    dropped[73] = 0x01;  // DM_COPIES without room for dmCopies
    EXPECT_FALSE(check_single_copy(dropped));
}

TEST(GdiDevMode, DriverAnswerCutToItsDeclaredSize) {
    auto b = block(300, 156, 10);
    EXPECT_EQ(cut_to_declared_size(b).size(), 166u);
    // At 69 bytes even dmSize is incomplete, so nothing is cut.
    EXPECT_EQ(cut_to_declared_size(block(69, 0, 0)).size(), 69u);
    // dmSize readable, dmDriverExtra missing: counts as 0.
    auto partial = block(71, 0, 0);
    partial[68] = 60;
    EXPECT_EQ(cut_to_declared_size(partial).size(), 60u);
    // Declares 206 bytes but holds 100, so the cut stops at the real end.
    EXPECT_EQ(cut_to_declared_size(block(100, 156, 50)).size(), 100u);
}

TEST(GdiPage, MetricsInPoints) {
    // The two resolutions differ, so swapped axes would show: 5100 * 72 / 600 is 612, and 3300 *
    // 72 / 300 is 792.
    DeviceCaps c{600, 300, 5100, 3300, 100, 50, 4900, 3200};
    auto m = page_metrics(c);
    ASSERT_TRUE(m);
    EXPECT_DOUBLE_EQ(m->paper_width, 612);
    EXPECT_DOUBLE_EQ(m->paper_height, 792);
    EXPECT_DOUBLE_EQ(m->offset_x, 12);
    EXPECT_DOUBLE_EQ(m->offset_y, 12);
    EXPECT_DOUBLE_EQ(m->printable_width, 588);
    EXPECT_DOUBLE_EQ(m->printable_height, 768);
    // Only the width is lost, yet the height falls back to the printable 768 as well.
    c.physical_width = 0;
    m = page_metrics(c);
    EXPECT_DOUBLE_EQ(m->paper_width, 588);
    EXPECT_DOUBLE_EQ(m->paper_height, 768);
    c.logpixels_y = 0;
    EXPECT_EQ(page_metrics(c).error().message(), "the printer reported no resolution");
}

TEST(GdiWindows, CallsAnswerNotWindowsAfterTheirOwnChecks) {
    const std::string not_windows = "printing to a printer needs Windows here";
    EXPECT_EQ(windows::properties("Office", std::nullopt, nullptr, false).error().message(), not_windows);
    EXPECT_EQ(windows::Dc::create("Office", std::nullopt, false).error().message(), not_windows);
    EXPECT_EQ(page("Office", std::nullopt).error().message(), not_windows);
    EXPECT_EQ(default_settings("Office").error().message(), not_windows);
    EXPECT_FALSE(default_printer());
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // end at "Off".
    const std::string nul("Off\0ice", 7);
    EXPECT_EQ(windows::properties(nul, std::nullopt, nullptr, true).error().message(),
              "a name contains a NUL character");
    EXPECT_EQ(windows::Dc::create(nul, std::nullopt, true).error().message(), "a name contains a NUL character");
    // 156 is the shortest length from_bytes accepts and has room for the copy fields, so the
    // single-copy edit succeeds and the error comes from the driver call after it.
    auto short_block = DevMode::from_bytes(block(156, 156, 0));
    ASSERT_TRUE(short_block);
    EXPECT_EQ(windows::Dc::create("Office", *short_block, true).error().message(), not_windows);
}

TEST(GdiWindows, WideTextBothWays) {
    auto w = windows::wide("A\xC3\xA9\xF0\x9F\x98\x80\xFF");
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, (std::vector<char16_t>{u'A', 0xE9, 0xD83D, 0xDE00, 0xFFFD, 0}));
    // The invalid byte does not survive the round trip: it comes back as the three bytes of
    // U+FFFD.
    EXPECT_EQ(windows::read_wide(w->data()), "A\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(windows::read_wide(nullptr), "");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xDBFF, 0};
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xBD escape.
    EXPECT_EQ(windows::read_wide(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    // At most 32,768 units are read, even without a terminator there.
    std::vector<char16_t> longer(40000, u'x');
    longer.push_back(0);
    EXPECT_EQ(windows::read_wide(longer.data()).size(), windows::kMaxWideUnits);
    // A pair split by the limit gives U+FFFD for its first half.
    std::vector<char16_t> split(windows::kMaxWideUnits - 1, u'x');
    // This is the last unit inside the limit; its second half, pushed next, lies just beyond it.
    split.push_back(0xD83D);
    split.push_back(0xDE00);
    split.push_back(0);
    const auto text = windows::read_wide(split.data());
    EXPECT_EQ(text.substr(text.size() - 3), "\xEF\xBF\xBD");
    const std::vector<std::uint8_t> raw{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(windows::bytes_of(raw.data(), 3), (std::vector<std::uint8_t>{1, 2, 3}));
    // Set directly before the call, since last_error reads errno and other library calls may
    // change it.
    errno = ENOENT;
    const auto e = windows::last_error("opening the printer");
    EXPECT_TRUE(e.is<PrintError::System>());
    EXPECT_EQ(e.message().rfind("opening the printer failed: ", 0), 0u);
    EXPECT_NE(e.message().find("(os error 2)"), std::string::npos);
}

TEST(GdiWindows, RefusalTextsUseTypographicQuotes) {
    // The refusal built for a driver that gives no settings back.
    const std::string want =
        "printer \xE2\x80\x9cOffice\xE2\x80\x9d refused these settings; choose Print Settings\xE2\x80\xA6 again";
    EXPECT_EQ(windows::refused_settings("Office").message(), want);
}

}  // namespace gdi_test
