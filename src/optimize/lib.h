// The optimiser: shrinks an open COS document in place, pass after pass in a
// fixed order, and counts what it did. It never saves: the caller works on
// a copy and writes it in full, which leaves out every object the passes
// made unreachable.
//
// This header holds the records every pass shares (settings, presets, the
// target version, statistics, progress stages, the error) and the driver,
// with the lossless passes: stream re-encoding (LZW to Flate, Flate for
// unfiltered streams, ASCII wrappers removed) and removal of optional data
// (thumbnails, alternate images, the structure tree, the search index, print
// settings).
//
// C++ spellings: the variants of Stage, OptimizeError and ImageCompression
// are a `kind` with the variant's payload beside it; Compatibility and
// Preset are small classes around an enumeration so that `from_name` can be
// a static member.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "crypt/types.h"

namespace dovel_optimize {

using dovel_cos::CosError;
using dovel_cos::object::ObjRef;

// How colour or grey images are coded.
struct ImageCompression {
    enum class Kind : std::uint8_t { Jpeg, Zip, Retain };
    using enum Kind;
    Kind kind = Kind::Retain;
    std::uint8_t quality = 0;  // 1 to 100; read for Jpeg only

    static ImageCompression jpeg(std::uint8_t q) { return {Kind::Jpeg, q}; }
    static ImageCompression zip() { return {Kind::Zip, 0}; }
    static ImageCompression retain() { return {Kind::Retain, 0}; }
    // The quality counts for Jpeg only.
    friend bool operator==(const ImageCompression& a, const ImageCompression& b) {
        return a.kind == b.kind && (a.kind != Kind::Jpeg || a.quality == b.quality);
    }
};

struct ImageSettings {
    double ppi = 0;
    double above_ppi = 0;
    ImageCompression compression;
    bool downsample = false;
    // Floats compare numerically: a NaN resolution is never equal.
    friend bool operator==(const ImageSettings&, const ImageSettings&) = default;
};

enum class MonoCompression : std::uint8_t { ccitt_g4, jbig2, retain };

struct MonoSettings {
    double ppi = 0;
    double above_ppi = 0;
    MonoCompression compression = MonoCompression::retain;
    bool downsample = false;
    friend bool operator==(const MonoSettings&, const MonoSettings&) = default;
};

// The target PDF version.
class Compatibility {
public:
    enum class Value : std::uint8_t { Retain, V1_4, V1_5, V1_6, V1_7, V2_0 };
    using enum Value;

    constexpr Compatibility(Value v = Value::Retain) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    constexpr bool is_retain() const { return value_ == Value::Retain; }
    // "1.4" ... "2.0"; empty for Retain.
    std::string_view text() const;
    // The version of a three-character text ("1.4" ... "2.0"), else none.
    static std::optional<Compatibility> from_version(std::string_view text);
    // White space trimmed, an optional "pdf " prefix in any ASCII case, then
    // "retain" or one of the five versions, ASCII case-insensitively.
    static std::optional<Compatibility> from_name(std::string_view text);

    friend constexpr bool operator==(Compatibility a, Compatibility b) { return a.value_ == b.value_; }
    friend constexpr auto operator<=>(Compatibility a, Compatibility b) { return a.value_ <=> b.value_; }

private:
    Value value_;
};

struct Settings {
    std::optional<std::uint32_t> threads;
    MonoSettings mono;
    ImageSettings color;
    ImageSettings gray;
    bool merge_fragments = false;
    bool discard_thumbnails = false;
    bool discard_alternate_images = false;
    bool discard_tags = false;
    bool discard_search_index = false;
    bool discard_print_settings = false;
    bool discard_form_actions = false;
    bool flate_unencoded = false;
    bool object_streams = false;
    bool lzw_to_flate = false;
    bool remove_invalid_links = false;
    bool remove_unreferenced_dests = false;
    bool discard_external_refs = false;
    // Flate streams whose data inflate exactly are compressed again at
    // level 9, kept where shorter.
    bool recompress_flate = false;
    Compatibility compatibility;

    friend bool operator==(const Settings&, const Settings&) = default;
};

class Preset {
public:
    enum class Value : std::uint8_t { Standard, Mobile };
    using enum Value;

    constexpr Preset(Value v) : value_(v) {}  // NOLINT: implicit by design
    constexpr Value value() const { return value_; }
    // Exactly "standard" or "mobile".
    static std::optional<Preset> from_name(std::string_view text);
    // The settings the preset stands for.
    Settings settings() const;

    friend constexpr bool operator==(Preset a, Preset b) { return a.value_ == b.value_; }

private:
    Value value_;
};

// The counts of one run; the field names are the report keys.
struct Stats {
    std::uint64_t merged_images = 0;
    std::uint64_t fragments_merged = 0;
    std::uint64_t images = 0;
    std::uint64_t images_resampled = 0;
    std::uint64_t images_recompressed = 0;
    std::uint64_t images_refused = 0;
    std::uint64_t image_bytes_before = 0;
    std::uint64_t image_bytes_after = 0;
    std::uint64_t thumbnails = 0;
    std::uint64_t alternate_images = 0;
    std::uint64_t search_indexes = 0;
    std::uint64_t print_settings = 0;
    std::uint64_t form_actions = 0;
    std::uint64_t streams_compressed = 0;
    std::uint64_t lzw_streams = 0;
    std::uint64_t invalid_links = 0;
    std::uint64_t invalid_bookmarks = 0;
    std::uint64_t unreferenced_dests = 0;
    std::uint64_t external_links = 0;
    std::uint64_t external_bookmarks = 0;
    std::uint64_t unused_xobjects = 0;
    bool tags_removed = false;
    std::uint64_t streams_recompressed = 0;

    friend bool operator==(const Stats&, const Stats&) = default;
};

// The argument of the progress callback.
struct Stage {
    enum class Kind : std::uint8_t { Pages, Images, Stack, Cleanup };
    using enum Kind;
    Kind kind = Kind::Cleanup;
    std::uint64_t done = 0;   // Pages and Images only
    std::uint64_t total = 0;  // Pages and Images only

    static Stage pages(std::uint64_t done, std::uint64_t total) { return {Kind::Pages, done, total}; }
    static Stage images(std::uint64_t done, std::uint64_t total) { return {Kind::Images, done, total}; }
    static Stage stack() { return {Kind::Stack, 0, 0}; }
    static Stage cleanup() { return {Kind::Cleanup, 0, 0}; }
    friend bool operator==(const Stage&, const Stage&) = default;
};

// Answers false to cancel the run.
using Progress = std::function<bool(const Stage&)>;

class OptimizeError {
public:
    enum class Kind : std::uint8_t {
        NoPageTree,
        FormActionsTooDeep,
        EncryptionNeedsVersion,
        Cos,
        ExternalRefsTooDeep,
        Cancelled,
    };
    using enum Kind;

    static OptimizeError no_page_tree() { return OptimizeError(Kind::NoPageTree); }
    static OptimizeError form_actions_too_deep(ObjRef r);
    static OptimizeError encryption_needs_version(std::string required, std::string chosen);
    static OptimizeError cos(CosError e);
    static OptimizeError external_refs_too_deep(ObjRef r);
    static OptimizeError cancelled() { return OptimizeError(Kind::Cancelled); }

    Kind kind() const { return kind_; }
    ObjRef ref() const { return ref_; }
    const std::string& required() const { return required_; }
    const std::string& chosen() const { return chosen_; }
    const std::optional<CosError>& cos_error() const { return cos_; }
    std::string message() const;

private:
    explicit OptimizeError(Kind k) : kind_(k) {}
    Kind kind_;
    ObjRef ref_;
    std::string required_, chosen_;
    std::optional<CosError> cos_;
};

template <class T>
using Result = std::expected<T, OptimizeError>;

inline std::unexpected<OptimizeError> fail(OptimizeError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<OptimizeError> fail(CosError e) { return std::unexpected(OptimizeError::cos(std::move(e))); }

// Bytes a stream takes in a file: its dictionary as written with /Length
// set to the stored data's length, plus that length. None on overflow.
std::optional<std::uint64_t> stored_len(const dovel_cos::object::Stream& stream);

// The lowest version whose files can hold encryption of this /V with
// crypt filters of these methods; none when every version can.
std::optional<Compatibility> version_for_encryption(std::int64_t v,
                                                    std::span<const dovel_crypt::Method> methods);

// Shrinks the document in place; the first error ends the run with what was
// done so far left in the document.
Result<Stats> optimize_with_progress(dovel_cos::document::Document& doc, const Settings& settings,
                                     Progress progress);

// ---- stream re-encoding ----

// Most bytes one LZW stream may decode to.
inline constexpr std::uint64_t kLzwOutputLimit = 268435456;
// Work charged per decoded byte for the Flate re-encoding.
inline constexpr std::uint64_t kLzwEncodeWorkPerByte = 8;
// Shortest stored data the unencoded-stream pass looks at.
inline constexpr std::size_t kMinUnencoded = 64;

// The stream with its LZW stage, and every filter before it, replaced by one
// verified Flate stage; none when anything is doubtful.
std::optional<dovel_cos::object::Stream> lzw_to_flate(const dovel_cos::object::Stream& stream,
                                                      dovel_cos::budget::ImageBudget& budget);
// The stream without its leading ASCIIHexDecode or ASCII85Decode stage.
std::optional<dovel_cos::object::Stream> strip_ascii_wrapper(const dovel_cos::object::Stream& stream);

// The LZW pass over every object; counts into `lzw_streams`.
// The numbers of the document's stream objects, ascending: the passes
// below, given them, read those objects alone instead of every object.
std::vector<std::uint32_t> stream_numbers(const dovel_cos::document::Document& doc);
// The objects `stream_numbers` has read in this process (members of object
// streams are not read).
std::uint64_t stream_listing_reads();

Result<void> reencode_lzw(dovel_cos::document::Document& doc, dovel_cos::budget::ImageBudget& budget,
                          Stats& stats, Progress& progress, const std::vector<std::uint32_t>* streams = nullptr);
// Flate for unfiltered streams and ASCII wrappers removed; counts into
// `streams_compressed`.
// With `leave_unfiltered`, unfiltered streams are left to the Flate
// recompression, which compresses them on its threads.
Result<void> compress_unencoded(dovel_cos::document::Document& doc, Stats& stats, bool leave_unfiltered = false,
                                const std::vector<std::uint32_t>* streams = nullptr);

// Largest inflated size of one stream the Flate recompression takes on, and
// the most it inflates in one run.
inline constexpr std::uint64_t kRecompressStreamLimit = 64u << 20;
inline constexpr std::uint64_t kRecompressRunLimit = 4ull << 30;
// The streams worked between two calls of the progress callback: at most
// this many, ending with the one that reaches this many stored bytes.
inline constexpr std::size_t kRecompressGroupStreams = 512;
inline constexpr std::uint64_t kRecompressGroupBytes = 32u << 20;
// A group takes one worker, and one more for each this many stored bytes
// (up to the run's threads).
inline constexpr std::uint64_t kRecompressBytesPerWorker = 256u << 10;
// A stream inflating to more than this many bytes that recompress_flate
// is asked to code at the strongest level is coded at level 9 (by libdeflate
// and by zlib, the shorter kept): the strongest level costs tens of times
// their time for a few per cent.
inline constexpr std::uint64_t kStrongestInflatedBytes = 512u << 10;
// An unfiltered stream of at least the first figure that level 9 codes to
// at most 1/(the second figure) of its size (long repeated runs: raw video,
// flat rasters) is coded at the strongest level as well, the shorter kept:
// on such data it finds the long matches quickly and codes shorter.
inline constexpr std::uint64_t kStrongestTrialBytes = 256u << 10;
inline constexpr std::uint64_t kStrongestTrialShare = 32;
// An image that could take PNG predictors and inflates to more than the
// first figure is tried with and without them on a band of rows from its
// middle of about the second figure, and coded in full the shorter way.
inline constexpr std::uint64_t kPredictorTrialBytes = 256u << 10;
inline constexpr std::uint64_t kPredictorBandBytes = 64u << 10;
// A stream inflating to at least kPredictorTrialBytes whose stored data
// take at most 1/(the first figure) of that (long repeated runs: flat
// rasters, blank masks) is coded by libdeflate and by zlib at level 9 on a
// band of about kPredictorBandBytes from its middle, and coded in full by
// zlib when zlib's band is shorter by more than 1/(the second figure) of
// libdeflate's: on such runs zlib's lazy matching codes several per cent
// shorter at about libdeflate's speed.
inline constexpr std::uint64_t kRepeatedStoredShare = 64;
inline constexpr std::uint64_t kRepeatedBandMargin = 16;
// A stream inflating to at least kPredictorTrialBytes whose stored data
// take at least 1/(this figure) of that (rasters that compress poorly) is
// coded on the same band by libdeflate's level 9 and by zlib's quick
// matching, and in full by zlib's quick matching when its band is shorter
// (kept only when shorter than the stored data).
inline constexpr std::uint64_t kPoorStoredShare = 4;
// An image stored behind PNG predictors is tried behind Paeth prediction
// only from this many bytes of samples: on a smaller one the gain is a few
// bytes, less than its longer parameters may take once compressed, for the
// time of another coding.
inline constexpr std::uint64_t kRepredictAtLeast = 16u << 10;
// Streams inflating to fewer bytes than this may be stored unfiltered.
inline constexpr std::size_t kPlainAtMost = 4096;
// The stream's data compressed again at the strongest level, its dictionary
// unchanged but for /Length, or, for Flate alone without parameters and
// short data, stored unfiltered where that takes less room in the file;
// none when its first filter is not Flate (or Crypt is in its chain, or its
// data are external), its Flate data do not inflate exactly within `limit`,
// or the result is not strictly shorter.
// `inflated_bytes`, when given, receives the inflated size.
// `strongest` false takes the compressor's level 9 instead.
std::optional<dovel_cos::object::Stream> recompress_flate(const dovel_cos::object::Stream& stream,
                                                          std::uint64_t limit,
                                                          std::uint64_t* inflated_bytes = nullptr,
                                                          bool strongest = true);
// recompress_flate at level 9 over every stream but object and
// cross-reference streams, worked in groups on the image pool's threads
// and stored in object order; the callback gets Stage::Cleanup before each group.
// Counts into `streams_recompressed`. Fails only with Cancelled, when the
// groups before stay stored.
// With `unfiltered_too`, the streams the unencoded-stream pass would
// Flate-compress are compressed here alike (counted in
// `streams_compressed`).
Result<void> recompress_flate_streams(dovel_cos::document::Document& doc, const Settings& settings, Stats& stats,
                                      Progress& progress, bool unfiltered_too = false,
                                      const std::vector<std::uint32_t>* streams = nullptr);

// ---- optional data ----

// The seven print entries of the viewer preferences, in removal order.
inline constexpr std::string_view kPrintKeys[] = {"PrintScaling",   "Duplex",    "PickTrayByPDFSize",
                                                  "PrintPageRange", "NumCopies", "PrintArea",
                                                  "PrintClip"};

Result<std::uint64_t> discard_thumbnails(dovel_cos::document::Document& doc,
                                         const std::vector<ObjRef>& pages);
// Given `streams` (stream_numbers), reads those objects alone.
Result<std::uint64_t> discard_alternate_images(dovel_cos::document::Document& doc,
                                               const std::vector<std::uint32_t>* streams = nullptr);
// True when the catalog had a structure tree and it went.
Result<bool> discard_tags(dovel_cos::document::Document& doc, ObjRef catalog,
                          const std::vector<ObjRef>& pages);
Result<std::uint64_t> discard_search_index(dovel_cos::document::Document& doc, ObjRef catalog);
Result<std::uint64_t> discard_print_settings(dovel_cos::document::Document& doc, ObjRef catalog);

}  // namespace dovel_optimize
