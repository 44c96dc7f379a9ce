/*
 * Checks and edits a printer's settings block as raw little-endian bytes, measures a page in
 * points, and passes printer calls on to the windows namespace. Bytes become a DevMode only
 * through from_bytes, so its holder can rely on the length matching the two declared sizes. For
 * single-copy output, single_copy edits the block before the driver gets it and check_single_copy
 * examines the driver's answer.
 */
#include "trelk/winprint_gdi/gdi.h"

#include "trelk/winprint_gdi/windows.h"

namespace trelk_winprint_gdi {

namespace {

constexpr std::string_view kTooShort = "printer settings are too short";
constexpr std::string_view kDamaged = "printer settings are damaged; choose Print Settings again";
constexpr std::string_view kSingleCopyRefused = "the driver refused single-copy settings; no print job was sent";

PrintError settings_error(std::string_view text) { return PrintError::Settings{std::string(text)}; }

// Does no bounds check: the caller must know that at + 1 lies inside the block, as single_copy
// does before each write.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::string PrintError::message() const {
    struct Visit {
        std::string operator()(const NotWindows&) const { return "printing to a printer needs Windows here"; }
        std::string operator()(const Settings& s) const { return s.text; }
        std::string operator()(const System& s) const { return s.text; }
    };
    return std::visit(Visit{}, v_);
}

std::optional<std::uint16_t> u16_at(std::span<const std::uint8_t> block, std::size_t offset) {
    if (block.size() < offset + 2) return std::nullopt;
    return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

std::optional<std::uint32_t> u32_at(std::span<const std::uint8_t> block, std::size_t offset) {
    if (block.size() < offset + 4) return std::nullopt;
    std::uint32_t v = 0;
    // Goes from the highest byte down, so the byte at `offset` ends up lowest: 01 81 00 00 reads
    // as 0x8101.
    for (int i = 3; i >= 0; --i) v = (v << 8) | block[offset + i];
    return v;
}

Result<DevMode> DevMode::from_bytes(std::vector<std::uint8_t> bytes) {
    if (bytes.size() < kMinBlock) return std::unexpected(settings_error(kTooShort));
    // The length check above guarantees bytes 68 to 71, so neither optional can be empty here.
    const std::size_t size = *u16_at(bytes, kDmSize);
    const std::size_t extra = *u16_at(bytes, kDmDriverExtra);
    if (bytes.size() > kMaxBlock || size < kMinDmSize || bytes.size() != size + extra)
        return std::unexpected(settings_error(kDamaged));
    return DevMode(std::move(bytes));
}

std::vector<std::uint8_t> cut_to_declared_size(std::span<const std::uint8_t> block) {
    if (block.size() < kDmDriverExtra) return {block.begin(), block.end()};
    const std::size_t declared = std::size_t{*u16_at(block, kDmSize)} + u16_at(block, kDmDriverExtra).value_or(0);
    // A block that declares more than it holds comes back whole; without min the end iterator
    // would pass its end.
    return {block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(declared, block.size()))};
}

Result<std::vector<std::uint8_t>> single_copy(std::vector<std::uint8_t> block) {
    if (block.size() < kDmFields + 4) return std::unexpected(settings_error(kTooShort));
    // Or-ing keeps the other field bits, so 0x01 becomes 0x8101. Each write has its own length
    // check just before it, and a failure part way returns no half-edited block.
    put_u32(block, kDmFields, *u32_at(block, kDmFields) | kDmCopiesFlag | kDmCollateFlag);
    if (block.size() < kDmCopies + 2) return std::unexpected(settings_error(kTooShort));
    put_u16(block, kDmCopies, 1);
    if (block.size() < kDmCollate + 2) return std::unexpected(settings_error(kTooShort));
    put_u16(block, kDmCollate, 0);
    return block;
}

Result<void> check_single_copy(std::span<const std::uint8_t> block) {
    const auto fields = u32_at(block, kDmFields);
    if (!fields) return std::unexpected(settings_error(kSingleCopyRefused));
    // A field past the end reads as an empty optional, which differs from 1, so a set flag without
    // its value is refused too. With the flag clear the value is not looked at.
    if ((*fields & kDmCopiesFlag) && u16_at(block, kDmCopies) != std::uint16_t{1})
        return std::unexpected(settings_error(kSingleCopyRefused));
    if ((*fields & kDmCollateFlag) && u16_at(block, kDmCollate) != std::uint16_t{0})
        return std::unexpected(settings_error(kSingleCopyRefused));
    return {};
}

Result<PageMetrics> page_metrics(const DeviceCaps& c) {
    if (c.logpixels_x < 1 || c.logpixels_y < 1)
        return std::unexpected(PrintError::System{"the printer reported no resolution"});
    // Points per device unit: at 600 units per inch sx is 0.12, so a width of 5100 gives 612
    // points. The check above keeps zero out of the divisor.
    const double sx = 72.0 / c.logpixels_x, sy = 72.0 / c.logpixels_y;
    PageMetrics m;
    m.offset_x = c.physical_offset_x * sx;
    m.offset_y = c.physical_offset_y * sy;
    m.printable_width = c.horzres * sx;
    m.printable_height = c.vertres * sy;
    // Both sizes must be usable or both are replaced, so the paper never mixes a physical and a
    // printable side.
    const bool physical = c.physical_width >= 1 && c.physical_height >= 1;
    m.paper_width = physical ? c.physical_width * sx : m.printable_width;
    m.paper_height = physical ? c.physical_height * sy : m.printable_height;
    m.dpi_x = c.logpixels_x;
    m.dpi_y = c.logpixels_y;
    return m;
}

Result<PageMetrics> page(const std::string& printer, const std::optional<DevMode>& settings) {
    auto dc = windows::Dc::create(printer, settings, false);
    if (!dc) return std::unexpected(dc.error());
    return dc->page();
}

Result<DevMode> default_settings(const std::string& printer) {
    auto got = windows::properties(printer, std::nullopt, nullptr, false);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(PrintError::System{"the printer driver gave no settings"});
    return std::move(**got);
}

std::optional<std::string> default_printer() { return windows::default_printer(); }

}  // namespace trelk_winprint_gdi
