// Reading a page with the tesseract program: the page as a PNG file, the
// program's TSV word table read into lines of words.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ocr/lines.h"
#include "ocr/png.h"
#include "ocr/tesseract.h"
#include "ocr/text.h"
#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_ocr::tesseract {
namespace {

// Fields of a word row.
constexpr std::size_t kTsvFields = 12;

// Digits only, one optional leading '+', within 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    s = text::trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A decimal number (optional sign, digits with an optional point, optional
// exponent) as a finite 32-bit float: "nan", "inf", hexadecimal and
// overflowing values are refused; an underflow reads as the nearest float.
std::optional<float> read_finite_f32(std::string_view s) {
    s = text::trim(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    // Only digits, one point, signs and an exponent marker may appear: this
    // leaves out the words "nan" and "inf" and the hexadecimal form.
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    float v = 0;
    auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        double d = 0;
        auto [end2, ec2] = std::from_chars(first, last, d, std::chars_format::general);
        if (end2 != last) return std::nullopt;
        if (ec2 == std::errc::result_out_of_range) {
            // Beyond double: tiny when the exponent is negative (reads as 0), else huge.
            const auto e = s.find_first_of("eE");
            if (e == std::string_view::npos || e + 1 >= s.size() || s[e + 1] != '-') return std::nullopt;
            return s.front() == '-' ? -0.0f : 0.0f;
        }
        if (ec2 != std::errc() || !(std::fabs(d) < 1.0)) return std::nullopt;
        return static_cast<float>(d);
    }
    if (ec != std::errc() || end != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

struct Row {
    std::uint32_t block, paragraph, line;
    Word word;
};

std::optional<Row> read_row(std::string_view line) {
    std::array<std::string_view, kTsvFields> f;
    std::size_t n = 0;
    while (n < kTsvFields) {
        const auto tab = line.find('\t');
        f[n++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (n < kTsvFields) return std::nullopt;
    // A twelfth field holding more tabs keeps only what comes before the next one.
    f[11] = f[11].substr(0, f[11].find('\t'));
    const auto block = read_u32(f[2]), paragraph = read_u32(f[3]), line_no = read_u32(f[4]);
    if (!block || !paragraph || !line_no) return std::nullopt;
    std::array<float, 5> v{};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto x = read_finite_f32(f[6 + i]);
        if (!x) return std::nullopt;
        v[i] = *x;
    }
    const float left = v[0], top = v[1], width = v[2], height = v[3], conf = v[4];
    if (width < 0 || height < 0) return std::nullopt;
    if (f[0] != "5" || conf < 0) return std::nullopt;
    const auto word_text = text::trim(f[11]);
    if (word_text.empty()) return std::nullopt;
    Row row{*block, *paragraph, *line_no, {}};
    row.word.text = std::string(word_text);
    row.word.source = std::string(kProgramName);
    row.word.confidence = std::min(conf, 100.0f);
    row.word.x0 = left;
    row.word.y0 = top;
    row.word.x1 = left + width;
    row.word.y1 = top + height;
    return row;
}

}  // namespace

TsvReading parse_tsv_bounded(std::string_view table) {
    TsvReading reading;
    std::optional<std::array<std::uint32_t, 3>> key;
    std::size_t words = 0;
    text::for_each_line(table, [&](std::string_view line) {
        auto row = read_row(line);
        if (!row) return true;
        if (words >= MAX_TSV_WORDS) {
            reading.truncated = true;
            return false;
        }
        const std::array<std::uint32_t, 3> k{row->block, row->paragraph, row->line};
        if (!key || *key != k) {
            reading.lines.emplace_back();
            key = k;
        }
        reading.lines.back().words.push_back(std::move(row->word));
        ++words;
        return true;
    });
    return reading;
}

namespace {

// The image as "page.png" in a new private folder: handed over without
// alpha, and with the resolution the page was drawn at (without it
// tesseract guesses the text's size and misses words).
std::expected<std::pair<TempDir, std::filesystem::path>, OcrError> write_page(const OcrImage& image) {
    // A grey page is handed over grey: tesseract then holds a third of the
    // pixels it holds for an RGB one.
    auto png = [&] {
        if (image.channels() == 1) return png::encode_grey(image.pixels(), image.width(), image.height(), image.resolution());
        if (auto grey = grey_on_white(image.pixels()))
            return png::encode_grey(*grey, image.width(), image.height(), image.resolution());
        return png::encode_rgb_on_white(image.pixels(), image.width(), image.height(), image.resolution());
    }();
    if (!png)
        return std::unexpected(
            OcrError::tesseract_failed(fmt::format("encoding the page image failed: {}", png.error())));
    auto folder = TempDir::create();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto page = folder->path() / "page.png";
    dovel_platform::UniqueFd fd(::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return std::unexpected(OcrError::tesseract_failed(
            fmt::format("creating the image file failed: {}", dovel_platform::SystemError::os(errno).message())));
    if (const int e = dovel_platform::write_all(fd.get(), *png); e != 0)
        return std::unexpected(OcrError::tesseract_failed(
            fmt::format("writing the image failed: {}", dovel_platform::SystemError::os(e).message())));
    return std::pair<TempDir, std::filesystem::path>{std::move(*folder), std::move(page)};
}

}  // namespace

std::optional<Orientation> parse_osd(std::string_view report) {
    std::optional<int> rotate;
    std::optional<float> confidence;
    text::for_each_line(report, [&](std::string_view line) {
        const auto t = text::trim(line);
        auto value = [&](std::string_view key) -> std::optional<std::string_view> {
            if (t.substr(0, key.size()) != key) return std::nullopt;
            return text::trim(t.substr(key.size()));
        };
        if (const auto v = value("Rotate:")) {
            const auto n = read_u32(*v);
            if (n && (*n == 0 || *n == 90 || *n == 180 || *n == 270)) rotate = static_cast<int>(*n);
        } else if (const auto v = value("Orientation confidence:")) {
            confidence = read_finite_f32(*v);
        }
        return true;
    });
    if (!rotate || !confidence || !(*confidence >= 0)) return std::nullopt;
    return Orientation{*rotate, *confidence};
}

std::optional<Orientation> TesseractCli::orientation(const OcrImage& image) const {
    const auto langs = languages();
    if (std::none_of(langs.begin(), langs.end(), [](const Language& l) { return l.code == kOsdLanguage; }))
        return std::nullopt;
    auto written = write_page(image);
    if (!written) return std::nullopt;
    // With tesseract's own character minimum first (fewer characters give
    // a less sure answer on a full page), then with the lower one.
    for (const bool sparse : {false, true}) {
        std::vector<std::string> args{text::decode_lossy(written->second.native()), "stdout", "--psm", "0"};
        if (sparse) args.insert(args.end(), {"-c", fmt::format("min_characters_to_try={}", kOsdMinCharacters)});
        auto out = run_capture(args, time_limit_, output_limit_, &written->first);
        if (!out) continue;
        if (auto found = parse_osd(out->stdout_)) return found;
        if (auto found = parse_osd(out->stderr_)) return found;
    }
    return std::nullopt;
}

std::expected<std::vector<Line>, OcrError> TesseractCli::recognize(const OcrImage& image,
                                                                   std::string_view languages) const {
    const std::string language = program_languages(languages, this->languages());
    auto written = write_page(image);
    if (!written) return std::unexpected(std::move(written.error()));
    const auto& page = written->second;
    auto out = run_capture({text::decode_lossy(page.native()), "stdout", "-l", language, "tsv"},
                           time_limit_, output_limit_, &written->first);
    if (!out) return std::unexpected(std::move(out.error()));
    auto reading = parse_tsv_bounded(out->stdout_);
    if (reading.truncated)
        return std::unexpected(OcrError::recognition(fmt::format(
            "the {}-word limit was exceeded; the incomplete reading was rejected", MAX_TSV_WORDS)));
    return std::move(reading.lines);
}

}  // namespace dovel_ocr::tesseract
