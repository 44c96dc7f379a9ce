// Text recognition: the interface every recognition engine implements, the
// page image handed to an engine, the errors of recognition, and the words
// and lines an engine reads.
//
// Names: `OcrImage::make` is the checked constructor of an image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_ocr {

// Keyword of the built-in recognition engine: the settings' engine word, the
// `id` of its recogniser, the `source` of its words and of its status record.
inline constexpr std::string_view kBuiltinOcrEngine = "neural";

// Image limits: each side at most kMaxImageSide pixels, the area at most
// kMaxImagePixels.
inline constexpr std::uint32_t kMaxImageSide = 10000;
inline constexpr std::uint64_t kMaxImagePixels = 64'000'000;

// The error of every recognition operation; `message()` is what users see.
class OcrError {
public:
    enum class Kind : std::uint8_t {
        ModelsMissing,
        Loading,
        Recognition,
        EmptyImage,
        ImageTooLarge,
        BufferSize,
        TesseractUnavailable,
        TesseractTimeout,
        TesseractOutput,
        TesseractFailed,
    };

    static OcrError models_missing() { return OcrError(Kind::ModelsMissing); }
    static OcrError loading(std::string what, std::string message);
    static OcrError recognition(std::string message);
    static OcrError empty_image() { return OcrError(Kind::EmptyImage); }
    static OcrError image_too_large() { return OcrError(Kind::ImageTooLarge); }
    static OcrError buffer_size(std::size_t held, std::size_t expected, std::uint32_t width,
                                std::uint32_t height);
    static OcrError tesseract_unavailable(std::string reason);
    static OcrError tesseract_timeout(std::uint64_t seconds);
    static OcrError tesseract_output(std::uint64_t bytes);
    static OcrError tesseract_failed(std::string message);

    Kind kind() const { return kind_; }
    // The text filled into the message: the reason, what failed to load...
    const std::string& detail() const { return text_; }
    std::string message() const;

private:
    explicit OcrError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string what_;        // Loading: what failed to load
    std::string text_;        // Loading, Recognition, TesseractUnavailable, TesseractFailed
    std::uint64_t a_ = 0;     // BufferSize: held; TesseractTimeout: seconds; TesseractOutput: bytes
    std::uint64_t b_ = 0;     // BufferSize: expected
    std::uint32_t width_ = 0, height_ = 0;
};

// The models-missing message, also the answer of the engine choice when no
// engine can run.
std::string models_missing_message();

// A page image: RGBA, 8 bits per channel, rows top to bottom without gaps;
// or, made compact once prepared (`greyed`), one grey byte a pixel.
class OcrImage {
public:
    // Checks, in this order: a side of 0 (empty), a side over
    // kMaxImageSide or an area over kMaxImagePixels (too large), a buffer
    // that is not width × height × 4 bytes. The buffer is released on failure.
    static std::expected<OcrImage, OcrError> make(std::uint32_t width, std::uint32_t height,
                                                  std::vector<std::uint8_t> pixels);

    // The image of a grey page (every pixel's red, green and blue alike) as
    // one grey byte a pixel over white, a quarter of the memory; any other
    // image as it is.
    static OcrImage greyed(OcrImage image);
    // make's checks, then greyed of a copy of the pixels when they are
    // grey, without the copy: nothing when they are not grey.
    static std::optional<std::expected<OcrImage, OcrError>> grey_of(std::uint32_t width, std::uint32_t height,
                                                                    std::span<const std::uint8_t> rgba);
    // The same image in RGBA (a grey one opaque); a copy.
    OcrImage rgba() const;
    // 4 (RGBA) or 1 (grey): the bytes each pixel of `pixels` takes.
    std::uint32_t channels() const { return channels_; }

    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // The pixels moved out; the image is left empty.
    std::vector<std::uint8_t> take_pixels() && { return std::move(pixels_); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The resolution the page was drawn at, pixels per inch, when known:
    // an engine that lays out text by its size reads better knowing it.
    std::optional<double> resolution() const { return resolution_; }
    void set_resolution(std::optional<double> dpi) { resolution_ = dpi; }

private:
    OcrImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
        : pixels_(std::move(pixels)), width_(width), height_(height) {}
    std::vector<std::uint8_t> pixels_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t channels_ = 4;
    std::optional<double> resolution_;
};

// RGBA pixels (alpha premultiplied, as the renderer draws them) as opaque
// RGB laid over white, 3 bytes a pixel: what the engines are handed, since
// an alpha channel changes what they read. A buffer that is not whole
// pixels has its last bytes left out.
std::vector<std::uint8_t> rgb_on_white(std::span<const std::uint8_t> rgba);
// The same pixels as one grey byte each when every pixel is grey (its red,
// green and blue alike), which they then stay over white; none otherwise.
// An engine handed the grey image reads what it reads in the RGB one, with
// a third of the memory.
std::optional<std::vector<std::uint8_t>> grey_on_white(std::span<const std::uint8_t> rgba);

// The size checks shared by the image and the built-in engine: empty, then too large.
std::optional<OcrError> check_image_size(std::uint32_t width, std::uint32_t height);

// One word as an engine read it; the box in pixels of the image read
// (origin top-left, y downwards).
struct Word {
    std::string text;
    std::string source;  // the engine's id; may be empty
    std::optional<float> confidence;  // 0 to 100 when the engine gives one
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One line of words in reading order. A reading is its lines in reading order.
struct Line {
    std::vector<Word> words;
};

// A word placed on its page, in the page's PDF user space: the parallelogram
// origin, origin + u, origin + v, origin + u + v. `origin` is the image box's
// lower-left corner, `u` runs along the baseline to the lower-right corner and
// `v` up to the upper-left corner.
struct PlacedWord {
    std::string text;
    std::string source;
    std::optional<float> confidence;
    std::array<double, 2> origin{};
    std::array<double, 2> u{};
    std::array<double, 2> v{};
    // The recognised line the word belongs to (its index in the page's
    // reading); words that follow one another with the same line are
    // written in one size on one baseline with spaces between them.
    std::optional<std::uint32_t> line;
};

// How the readings of two engines combine on a page: the first engine
// alone; the second joining when the first reading looks unreliable; both
// always read and merged.
enum class Strategy : std::uint8_t { Primary, Confidence, Rover };

// A language an engine offers: its code and display name.
struct Language {
    std::string code;
    std::string name;
    bool operator==(const Language&) const = default;
};

// A page's orientation as an engine detects it: the clockwise turn (0, 90,
// 180 or 270 degrees) that sets the page upright, and how sure the engine is
// (its own scale; larger is surer).
struct Orientation {
    int rotate = 0;
    float confidence = 0;
    bool operator==(const Orientation&) const = default;
};

// A recognition engine. Held through shared handles and called from several
// threads: an implementation keeps no per-call state callers could observe.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The engine's keyword, written into every word it reads.
    virtual std::string_view id() const = 0;
    // Whether the engine can run now.
    virtual bool available() const = 0;
    // The languages it offers.
    virtual std::vector<Language> languages() const = 0;
    // Reads an image with the settings' language text: the lines in reading order.
    virtual std::expected<std::vector<Line>, OcrError> recognize(const OcrImage& image,
                                                                 std::string_view languages) const = 0;
    // The image's orientation; none when the engine cannot tell (it has no
    // orientation detection, or the page holds too little text).
    virtual std::optional<Orientation> orientation(const OcrImage& image) const {
        (void)image;
        return std::nullopt;
    }
};

}  // namespace dovel_ocr
