/*
 * Turns the bytes of a PRC stream into a PrcFile, or returns the first error met.
 * PrcFile::parse_with_limit reads the file header, the descriptions, the model file's range and
 * the uncompressed files in one forward pass with a Bytes cursor, then jumps to the offsets so
 * gathered to read the file structures and, last, the model file. One Budget is passed by
 * reference through all of this, so the order of the steps decides which error a file with several
 * faults reports. Offsets count from the start of the stream.
 */
#include "prc/container.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

namespace dovel_prc {

namespace {

// Opens the file and also the header of each file structure.
constexpr std::array<std::uint8_t, 3> kMagic = {'P', 'R', 'C'};
// Section offsets kept of a description; any further ones are skipped.
constexpr std::uint32_t kKeptOffsets = 6;
// The most input handed to zlib in one call (its counters are 32-bit).
constexpr std::uint64_t kInflateChunk = 1u << 30;
// The first output buffer for a section: a few times its compressed size,
// within these bounds; it doubles as the output grows.
constexpr std::uint64_t kFirstOutput = 65'536;
constexpr std::uint64_t kLargestFirstOutput = 16'777'216;

// Grows a buffer to exactly n bytes (the library's own growth would take
// up to twice that).
void grow(std::vector<std::uint8_t>& out, std::uint64_t n) {
    out.reserve(n);
    out.resize(n);
}

// The bound must lie within data, since the comparison is not checked against the span itself.
// Offsets come from 32-bit fields, so at + 3 cannot wrap in 64 bits.
bool has_magic(std::span<const std::uint8_t> data, std::uint64_t at, std::uint64_t bound) {
    return at + 3 <= bound && std::memcmp(data.data() + at, kMagic.data(), 3) == 0;
}

// offsets[0] is where the header starts and offsets[1] where it ends and the globals begin;
// offsets[2] to offsets[5] start the tree, tessellation, geometry and extra geometry. The end of
// the extra geometry is not stored here: it is the start of the model file.
struct Description {
    UniqueId id;
    std::array<std::uint32_t, kKeptOffsets> offsets{};
};

std::expected<Description, PrcError> read_description(Bytes& c) {
    Description d;
    auto id = c.id("file structure description");
    if (!id) return std::unexpected(id.error());
    d.id = *id;
    auto reserved = c.u32("file structure description");
    if (!reserved) return std::unexpected(reserved.error());
    auto count = c.u32("file structure description");
    if (!count) return std::unexpected(count.error());
    // Judged only after the count is read as well, so a description that stops short is reported
    // as truncated rather than malformed.
    if (*reserved != 0) return std::unexpected(PrcError::malformed("file structure reserved field is not 0"));
    if (*count < kKeptOffsets) {
        return std::unexpected(PrcError::malformed(fmt::format("{} sections in a file structure", *count)));
    }
    // Dividing what remains, rather than multiplying the count by 4, keeps a huge count from
    // wrapping in 32 bits: with 8 bytes left and a count of 4,294,967,295, 2 is less than the
    // count and the loop is not entered.
    if (c.remaining() / 4 < *count) return std::unexpected(PrcError::truncated("section offset"));
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto o = c.u32("section offset");
        if (!o) return std::unexpected(o.error());
        // Offsets past the sixth are still read, so that the cursor ends at the next description.
        if (i < kKeptOffsets) d.offsets[i] = *o;
    }
    return d;
}

// The caller must have checked that model_start lies within data, because it closes the last
// section.
std::expected<FileStructure, PrcError> read_file_structure(std::span<const std::uint8_t> data,
                                                           const Description& d, std::uint64_t model_start,
                                                           Budget& budget) {
    const auto& o = d.offsets;
    for (std::size_t i = 1; i < o.size(); ++i) {
        // Equal neighbours pass: they mark an empty section.
        if (o[i] < o[i - 1]) {
            return std::unexpected(PrcError::malformed("file structure section offsets are not ascending"));
        }
    }
    if (o[5] > model_start) {
        return std::unexpected(PrcError::malformed("file structure section offsets are not ascending"));
    }
    if (o[1] > data.size()) return std::unexpected(PrcError::truncated("file structure header"));
    if (!has_magic(data, o[0], o[1])) return std::unexpected(PrcError::not_prc());
    FileStructure fs;
    // Starts after the 3 magic bytes and stops at the globals, so a header that claims too much
    // fails as truncated instead of reading section bytes.
    Bytes c(data, std::uint64_t{o[0]} + 3, o[1]);
    constexpr const char* kHeader = "file structure header";
    auto minimal = c.u32(kHeader);
    if (!minimal) return std::unexpected(minimal.error());
    auto authoring = c.u32(kHeader);
    if (!authoring) return std::unexpected(authoring.error());
    auto id = c.id(kHeader);
    if (!id) return std::unexpected(id.error());
    if (!(*id == d.id)) {
        return std::unexpected(PrcError::malformed("file structure id differs from its description"));
    }
    // Read to move the cursor on to the pictures; the value is not kept.
    if (auto application = c.id(kHeader); !application) return std::unexpected(application.error());
    auto pictures = c.blocks("file structure pictures", budget);
    if (!pictures) return std::unexpected(pictures.error());
    fs.pictures = std::move(*pictures);
    fs.id = *id;
    fs.minimal_version = *minimal;
    fs.authoring_version = *authoring;

    struct Section {
        std::vector<std::uint8_t>* into;
        std::uint64_t start, end;
        const char* name;
    };
    // Each section ends where the next begins. The array order is also the order in which the
    // budget is spent, so an earlier section's error hides a later one's.
    const std::array<Section, 5> sections = {{
        {&fs.globals, o[1], o[2], "globals"},
        {&fs.tree, o[2], o[3], "tree"},
        {&fs.tessellation, o[3], o[4], "tessellation"},
        {&fs.geometry, o[4], o[5], "geometry"},
        {&fs.extra_geometry, o[5], model_start, "extra geometry"},
    }};
    for (const auto& s : sections) {
        auto bytes = budget.inflate(data, s.start, s.end, s.name);
        if (!bytes) return std::unexpected(bytes.error());
        *s.into = std::move(*bytes);
    }
    return fs;
}

}  // namespace

// Comparing before subtracting keeps the unsigned counter from wrapping. A refused charge leaves
// left_ as it was: with 100 left, a charge of 300 fails and 100 remain.
std::expected<void, PrcError> Budget::charge(std::uint64_t n) {
    if (n > left_) return std::unexpected(PrcError::inflate_ceiling(limit_));
    left_ -= n;
    return {};
}

std::expected<std::vector<std::uint8_t>, PrcError> Budget::inflate(std::span<const std::uint8_t> data,
                                                                   std::uint64_t start, std::uint64_t end,
                                                                   std::string_view section) {
    // Tested before the bounds, so an empty range is accepted wherever it points.
    if (start == end) return std::vector<std::uint8_t>();
    if (end > data.size() || end < start) {
        return std::unexpected(
            PrcError::malformed(fmt::format("{} section {}..{} is outside the data", section, start, end)));
    }
    // At most one byte past what is left: enough to tell that it went over.
    const std::uint64_t cap = left_ == UINT64_MAX ? left_ : left_ + 1;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::unexpected(PrcError::inflate(std::string(section), "out of memory"));
    std::vector<std::uint8_t> out;
    // in_at counts the input handed to zlib, not what it has consumed; avail_in holds the
    // difference.
    std::uint64_t in_at = start, produced = 0;
    // A 1,000-byte section asks for 4,000 bytes and gets 65,536; one of 10,000,000 asks for
    // 40,000,000 and gets 16,777,216. A smaller cap wins over both.
    grow(out, std::min(cap, std::clamp((end - start) * 4, kFirstOutput, kLargestFirstOutput)));
    int rc = Z_OK;
    std::string failure;
    while (true) {
        // With 1,000 bytes left the buffer may reach 1,001, so a stream of exactly 1,000 still has
        // room to report its end, while a longer one fills the buffer and is refused after the
        // loop.
        if (produced == out.size()) {
            if (produced >= cap) break;
            grow(out, std::min(cap, std::max<std::uint64_t>(out.size() * 2, kFirstOutput)));
        }
        // Once all input is handed over this sets avail_in to 0 again, and zlib can still deliver
        // output it holds back.
        if (z.avail_in == 0) {
            const std::uint64_t n = std::min(end - in_at, kInflateChunk);
            z.next_in = const_cast<Bytef*>(data.data() + in_at);
            z.avail_in = static_cast<uInt>(n);
            in_at += n;
        }
        const std::uint64_t room = std::min<std::uint64_t>(out.size() - produced, kInflateChunk);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        rc = ::inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // The call had output room, so Z_BUF_ERROR with no input left means that the stream wants
        // bytes that do not exist. In other cases it is not fatal and the loop goes round again.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_at == end) {
            failure = "the compressed data ends before the stream does";
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failure = z.msg != nullptr ? z.msg : (rc == Z_NEED_DICT ? "a preset dictionary is needed" : "invalid data");
            break;
        }
    }
    // The loop leaves by break rather than return, so that zlib's state is released here on
    // success and failure alike.
    inflateEnd(&z);
    if (!failure.empty()) return std::unexpected(PrcError::inflate(std::string(section), failure));
    if (produced > left_) return std::unexpected(PrcError::inflate_ceiling(limit_));
    left_ -= produced;
    out.resize(produced);
    // Drops spare room above a quarter of the result: 5,000 bytes in a 65,536-byte buffer are
    // shrunk, 60,000 are left alone.
    if (out.capacity() - produced > produced / 4) out.shrink_to_fit();
    return out;
}

std::expected<std::uint32_t, PrcError> Bytes::u32(const char* label) {
    if (remaining() < 4) return std::unexpected(PrcError::truncated(label));
    const auto* p = data_.data() + position_;
    position_ += 4;
    // The casts come before the shifts because a byte promotes to int, where a shift by 24 could
    // reach the sign bit. Bytes 1, 2, 0, 0 give 513.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::expected<UniqueId, PrcError> Bytes::id(const char* label) {
    // Checking all 16 bytes first lets the four reads be dereferenced unchecked, and a failure
    // consumes nothing.
    if (remaining() < 16) return std::unexpected(PrcError::truncated(label));
    UniqueId id;
    id.a = *u32(label);
    id.b = *u32(label);
    id.c = *u32(label);
    id.d = *u32(label);
    return id;
}

std::expected<std::vector<std::vector<std::uint8_t>>, PrcError> Bytes::blocks(const char* label,
                                                                              Budget& budget) {
    auto count = u32(label);
    if (!count) return std::unexpected(count.error());
    // A block takes at least the 4 bytes of its size, so a larger count cannot be met. This also
    // bounds the reserve below by the input's length.
    if (*count > remaining() / 4) return std::unexpected(PrcError::truncated(label));
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto size = u32(label);
        if (!size) return std::unexpected(size.error());
        if (*size > remaining()) return std::unexpected(PrcError::truncated(label));
        if (auto charged = budget.charge(*size); !charged) return std::unexpected(charged.error());
        const auto* from = data_.data() + position_;
        out.emplace_back(from, from + *size);
        position_ += *size;
    }
    return out;
}

std::expected<PrcFile, PrcError> PrcFile::parse_with_limit(std::span<const std::uint8_t> bytes,
                                                           std::uint64_t limit) {
    if (!has_magic(bytes, 0, bytes.size())) return std::unexpected(PrcError::not_prc());
    constexpr const char* kHeader = "file header";
    // 27 is 3 magic bytes, two 4-byte versions and a 16-byte id, which is why the next three reads
    // are dereferenced without a check.
    if (bytes.size() < 27) return std::unexpected(PrcError::truncated(kHeader));
    PrcFile f;
    Bytes c(bytes, 3, bytes.size());
    f.minimal_version = *c.u32(kHeader);
    f.authoring_version = *c.u32(kHeader);
    f.file_id = *c.id(kHeader);
    auto application = c.id(kHeader);
    if (!application) return std::unexpected(application.error());
    f.application_id = *application;
    auto count = c.u32("file structure count");
    if (!count) return std::unexpected(count.error());
    if (*count < 1 || *count > kMaxFileStructures) {
        return std::unexpected(PrcError::malformed(fmt::format("{} file structures", *count)));
    }
    // The descriptions stand one after another, with the model file's range behind them, so all
    // are read before any file structure is.
    std::vector<Description> descriptions;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto d = read_description(c);
        if (!d) return std::unexpected(d.error());
        descriptions.push_back(*d);
    }
    auto model_start = c.u32("model file offsets");
    if (!model_start) return std::unexpected(model_start.error());
    auto model_end = c.u32("model file offsets");
    if (!model_end) return std::unexpected(model_end.error());
    Budget budget(limit);
    auto uncompressed = c.blocks("uncompressed files", budget);
    if (!uncompressed) return std::unexpected(uncompressed.error());
    f.uncompressed_files = std::move(*uncompressed);
    // Must precede the file structures, which use model_start as the end of their last section.
    if (*model_end < *model_start) return std::unexpected(PrcError::malformed("model file ends before it starts"));
    if (*model_end > bytes.size()) {
        return std::unexpected(PrcError::malformed(
            fmt::format("model file ends at {}, past the {}-byte stream", *model_end, bytes.size())));
    }
    f.file_structures.reserve(descriptions.size());
    // Descriptions may point at the same bytes; their contents are then read and charged once for
    // each.
    for (const auto& d : descriptions) {
        auto fs = read_file_structure(bytes, d, *model_start, budget);
        if (!fs) return std::unexpected(fs.error());
        f.file_structures.push_back(std::move(*fs));
    }
    auto model = budget.inflate(bytes, *model_start, *model_end, "model file");
    if (!model) return std::unexpected(model.error());
    f.model_file = std::move(*model);
    return f;
}

}  // namespace dovel_prc
