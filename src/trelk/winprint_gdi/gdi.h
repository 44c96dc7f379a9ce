// The print library family's thin layer over the classic printer interfaces
// of winspool and GDI: a printer's settings block (DEVMODEW with its driver
// bytes), checked and edited as plain bytes; device contexts and their page
// metrics; the default printer. This system has no such interfaces: the calls
// that need them answer `NotWindows`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace trelk_winprint_gdi {

class PrintError {
public:
    struct NotWindows {
        friend bool operator==(const NotWindows&, const NotWindows&) = default;
    };
    // Settings are unusable or were refused.
    struct Settings {
        std::string text;
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    // A system call failed or gave no usable answer.
    struct System {
        std::string text;
        friend bool operator==(const System&, const System&) = default;
    };
    using Variant = std::variant<NotWindows, Settings, System>;

    PrintError(NotWindows v) : v_(v) {}
    PrintError(Settings v) : v_(std::move(v)) {}
    PrintError(System v) : v_(std::move(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    std::string message() const;
    friend bool operator==(const PrintError&, const PrintError&) = default;

private:
    Variant v_;
};

template <class T>
using Result = std::expected<T, PrintError>;

// Byte offsets and flags of the settings block (little-endian).
inline constexpr std::size_t kDmSize = 68;
inline constexpr std::size_t kDmDriverExtra = 70;
inline constexpr std::size_t kDmFields = 72;
inline constexpr std::size_t kDmCopies = 86;
inline constexpr std::size_t kDmDuplex = 94;
inline constexpr std::size_t kDmCollate = 100;
inline constexpr std::uint32_t kDmCopiesFlag = 0x100;
inline constexpr std::uint32_t kDmCollateFlag = 0x8000;
inline constexpr std::uint32_t kDmDuplexFlag = 0x1000;
// Sizes a settings block must have: the fixed part, and the largest block.
inline constexpr std::size_t kMinBlock = 72;
inline constexpr std::size_t kMinDmSize = 156;
inline constexpr std::size_t kMaxBlock = 1048576;

// A checked settings block: exactly dmSize + dmDriverExtra bytes.
class DevMode {
public:
    static Result<DevMode> from_bytes(std::vector<std::uint8_t> bytes);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    explicit DevMode(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    std::vector<std::uint8_t> bytes_;
};

// Little-endian fields of a block; none when the block is too short.
std::optional<std::uint16_t> u16_at(std::span<const std::uint8_t> block, std::size_t offset);
std::optional<std::uint32_t> u32_at(std::span<const std::uint8_t> block, std::size_t offset);

// The block cut to dmSize + dmDriverExtra when it holds those fields (a
// missing field counts as 0), as the driver's answer is taken.
std::vector<std::uint8_t> cut_to_declared_size(std::span<const std::uint8_t> block);
// Single-copy forcing: DM_COPIES and DM_COLLATE set, dmCopies 1, dmCollate
// DMCOLLATE_FALSE; "printer settings are too short" when a field lies
// beyond the block.
Result<std::vector<std::uint8_t>> single_copy(std::vector<std::uint8_t> block);
// Whether the driver's answer kept single-copy output (a driver that drops
// DM_COPIES or DM_COLLATE passes).
Result<void> check_single_copy(std::span<const std::uint8_t> block);

// The page of a printer device context, in points.
struct PageMetrics {
    double offset_x = 0, offset_y = 0;
    double printable_width = 0, printable_height = 0;
    double paper_width = 0, paper_height = 0;
    std::int32_t dpi_x = 0, dpi_y = 0;
};

// The raw device capabilities a page is measured from, in device units.
struct DeviceCaps {
    std::int32_t logpixels_x = 0, logpixels_y = 0;
    std::int32_t physical_width = 0, physical_height = 0;
    std::int32_t physical_offset_x = 0, physical_offset_y = 0;
    std::int32_t horzres = 0, vertres = 0;
};
// Device units to points; the printable size stands for the paper when
// either physical size is below 1.
Result<PageMetrics> page_metrics(const DeviceCaps& caps);

// The page of `printer` with `settings` (or the driver's defaults).
Result<PageMetrics> page(const std::string& printer, const std::optional<DevMode>& settings);
// The printer's default settings.
Result<DevMode> default_settings(const std::string& printer);
std::optional<std::string> default_printer();

}  // namespace trelk_winprint_gdi
