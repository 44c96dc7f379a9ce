// The print reader's document structure: the cross-reference chain from the
// last "startxref" into a map of object locations, object resolution
// (in the file or in object streams), and the page-tree walk that turns every
// page into a `Sheet`. It never repairs and never decrypts: every refusal is
// one sentence of the library's `Error`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "trelk/print/job.h"
#include "trelk/print/sheets/budget.h"
#include "trelk/print/sheets/obj.h"
#include "trelk/print/sheets/stream.h"

namespace trelk_print::sheets {

// Where an object lives.
struct Free {
    friend bool operator==(const Free&, const Free&) = default;
};
struct InFile {
    std::uint64_t offset = 0;  // of the header "N G obj"
    friend bool operator==(const InFile&, const InFile&) = default;
};
struct InStream {
    std::uint32_t stream = 0;  // the object stream's number
    std::uint32_t index = 0;
    friend bool operator==(const InStream&, const InStream&) = default;
};
using Entry = std::variant<Free, InFile, InStream>;
// A free entry still hides older entries of the same number.
using XrefMap = std::unordered_map<std::uint32_t, Entry>;

// A loaded object stream: its decoded bytes and (object number, absolute
// offset into `data`) in the order of its header.
struct ObjStm {
    std::vector<std::uint8_t> data;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets;
};

// The resolving context of one read.
struct Reader {
    // Lookups per resolution; the last one's result is not used, so chains
    // of up to kMaxLookups - 1 references resolve.
    static constexpr int kMaxLookups = 8;

    XrefMap xref;
    // Object-stream number -> the loaded stream, or none when it failed.
    std::unordered_map<std::uint32_t, std::optional<ObjStm>> streams;
    Bytes data;
    Budget budget;
    EndstreamSearch endstreams;
    // Objects in the file whose reading failed (not for a spent budget):
    // reading them again, under limits that only shrink, fails again.
    std::unordered_set<std::uint32_t> unreadable;

    // A non-reference comes back as a copy; a reference is looked up.
    std::optional<Obj> resolve(const Obj& object);
    // An array of four numbers (each resolved), normalised.
    std::optional<Rect> rect(const Obj* object);

private:
    std::optional<Obj> lookup(Ref ref);
    const std::optional<ObjStm>& object_stream(std::uint32_t number);
    std::optional<ObjStm> load_object_stream(std::uint32_t number);
};

// The attributes a page-tree node hands to its children: the value as
// written in the nearest node with a non-null entry, shared without copying.
struct Inherited {
    std::shared_ptr<const Obj> media_box;
    std::shared_ptr<const Obj> crop_box;
    std::shared_ptr<const Obj> rotate;
    std::shared_ptr<const Obj> resources;
};

// One page, in page-tree order.
struct Sheet {
    // The page's own dictionary, its /Contents normalised.
    Dict dict;
    Rect media_box;  // 0 0 612 792 when none is usable
    Rect crop_box;   // clipped to media_box; media_box when none is usable
    // The nearest ancestor's /Resources, only when the page has no usable
    // /Resources of its own.
    std::shared_ptr<const Obj> resources;
    // Absent when the page dictionary is written directly inside /Kids.
    std::optional<Ref> reference;
    std::uint32_t rotate = 0;  // 0, 90, 180 or 270
    // Every annotation is a dictionary whose /F is exactly 4 (true when none).
    bool annots_print_only = true;
    // A non-null /Annots that can't be resolved, is not an array, or is a
    // non-empty array.
    bool annots = false;
};

struct Edit;
struct Repeat;

// What `read` returns. Borrows the file bytes: the caller keeps them alive.
struct Sheets {
    std::vector<Sheet> pages;  // at least one
    Dict trailer;              // of the newest cross-reference section
    Dict catalog;
    Bytes data;
    std::uint64_t startxref = 0;
    // max(largest object number + 1, the trailer's /Size)
    std::uint32_t next_number = 0;
    bool newest_is_stream = false;

    // The spool file: the bytes read, then one incremental update carrying
    // out the edits and, with a repeat of two or more copies, the collated
    // copies (write.h). None: the copies can't be put into one document.
    Result<std::optional<std::vector<std::uint8_t>>> write(const std::vector<Edit>& edits,
                                                           std::optional<Repeat> repeat) const;
};

// The cross-reference chain of a file: the reader over its map, the newest
// section's trailer and what the writer needs of it.
struct Chain {
    Reader reader;
    Dict trailer;
    std::uint64_t startxref = 0;
    bool newest_is_stream = false;
};

// The largest object number (and 32-bit value) a file may name.
inline constexpr std::uint64_t kMaxU32 = 0xFFFF'FFFF;

// Limits of the page-tree walk.
inline constexpr std::uint64_t kMaxPages = 100'000;
inline constexpr int kMaxTreeDepth = 64;
// Sections of the cross-reference chain read at most.
inline constexpr std::size_t kMaxSections = 256;
inline constexpr Rect kDefaultMediaBox{0, 0, 612, 792};

Result<Chain> read_chain(Bytes data);
Result<Sheets> read(Bytes data);

}  // namespace trelk_print::sheets
