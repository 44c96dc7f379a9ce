// Scanned pages cleaned up in place. A job decides which of the requested
// pages are scans (their pictures cover at least half the page) and which
// image objects on them are the scanned sheets; working it decodes each
// such image once, cleans its samples (camera_clean) and encodes them back
// into a copy of the same image object at the same size and colour space;
// the session applies the replacements as one undoable edit, which
// `write_back` executes. The job owns a private copy of the COS document,
// so working it touches no session state and may run on any thread.
//
// A picture left alone is reported with a reason that starts with "it" or
// "its"; such outcomes are data, not errors.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/obj_ref.h"
#include "cos/object.h"
#include "engine/camera_clean.h"
#include "engine/error.h"
#include "render/inspect/model.h"

namespace dovel_engine::scan_clean {

// JPEG quality of re-encoded JPEG images.
inline constexpr std::uint8_t kJpegQuality = 90;
// Share of a page its pictures must cover for it to be a scan, and the
// share one picture must cover to be cleaned.
inline constexpr double kScanShare = 0.5;
inline constexpr double kPictureShare = 0.1;
// Pixels per point a Form's picture needs over the part of the page the
// Form covers, in each direction.
inline constexpr double kFormPixelsPerPoint = 0.5;

inline constexpr const char* kInForm =
    "it is drawn inside grouped artwork (a form XObject), which can't be cleaned up yet";
inline constexpr const char* kInResources =
    "it is stored inside the page's resources rather than as an object of its own";
inline constexpr const char* kNotImage = "it is not an image";
inline constexpr const char* kColourKey = "it has a colour-key mask, which cleaning would change";
inline constexpr const char* kBlackAndWhite =
    "it is black and white, which only Despeckle changes, and Despeckle is off";
inline constexpr const char* kAlreadyClean = "it is already clean: nothing changes at these settings";
inline constexpr const char* kSizeMismatch = "its samples don't match its size";
inline constexpr const char* kNotWritten = "it could not be written back";

inline constexpr const char* kChanged =
    "the document changed while its scans were being cleaned up; nothing was changed, try again";
inline constexpr const char* kLabel = "Enhance scanned file";

// One image object to clean: the resource name it was first met under, the
// pages drawing it (0-based, ascending) and its reference.
struct Target {
    std::string name;
    std::vector<std::uint64_t> pages;
    dovel_cos::object::ObjRef ref{};
};

struct SkippedImage {
    std::vector<std::uint64_t> pages;  // 0-based, ascending
    std::string name;
    std::string reason;
    friend bool operator==(const SkippedImage&, const SkippedImage&) = default;
};

struct ScanCleanReport {
    std::vector<std::uint64_t> pages_cleaned;
    std::uint64_t images = 0;
    std::vector<std::uint64_t> not_scanned;
    std::vector<SkippedImage> skipped;
};

using Change = std::pair<dovel_cos::object::ObjRef, dovel_cos::object::Stream>;

struct ScanCleanOutcome {
    std::vector<Change> changes;  // in target order
    ScanCleanReport report;
    std::uint64_t generation = 0;
};

// Called before each target with (targets done, targets); false cancels.
using Progress = std::function<bool(std::size_t, std::size_t)>;

struct ScanCleanJob {
    dovel_cos::document::Document doc;
    std::vector<Target> targets;
    ScanCleanReport report;
    std::uint64_t generation = 0;
    ScanCleanSettings settings;

    // Decodes, cleans and re-encodes every target on the job's copy;
    // "cancelled" when the callback answers false.
    std::expected<ScanCleanOutcome, error::EditError> work(const Progress& progress) &&;
};

// The job's targets and report for the given pages (0-based, ascending, no
// duplicates) of `doc`, whose inspection pages are `pages`.
void classify(ScanCleanJob& job, std::span<const dovel_render::inspect::model::PageInfo> pages,
              std::span<const std::uint64_t> requested);

// Each reference replaced by its new stream; fails with "object {} is no
// longer an image; the scan was not changed" when one is not an image now.
std::expected<void, error::EditError> write_back(dovel_cos::document::Document& doc,
                                                 const std::vector<Change>& changes);

}  // namespace dovel_engine::scan_clean
