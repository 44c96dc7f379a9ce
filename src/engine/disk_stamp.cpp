/*
 * Records what a file on disk looked like when it was read or written, and later tells whether it
 * is still the same. A stamp holds the file's identity and, when the modification time is too
 * recent to be relied on, a digest or the content itself. Comparing checks the identity first and
 * reads the file only if the stamp carries one of the two. The last functions turn the answer into
 * an error or into a check that runs just before a file is replaced.
 */
#include "engine/disk_stamp.h"

#include <algorithm>
#include <cerrno>

#include "crypt/digest.h"
#include "platform/input.h"

namespace dovel_engine::disk_stamp {

namespace {

Digest digest_of(std::span<const std::uint8_t> bytes) {
    const auto sum = dovel_crypt::digest::sha256(bytes);
    Digest out{};
    std::copy(sum.span().begin(), sum.span().end(), out.begin());
    return out;
}

// Pieces a mapped file is digested in.
constexpr std::size_t kDigestPiece = 1u << 20;

// Each piece is dropped from memory once it is hashed, so digesting a large mapped file does not
// keep all of it resident. A file of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB.
Digest digest_of(const dovel_cos::bytes::Buffer& file) {
    dovel_crypt::digest::Hasher hasher;
    hasher.start(dovel_crypt::digest::Algo::Sha256);
    const std::span<const std::uint8_t> all = *file;
    for (std::size_t at = 0; at < all.size(); at += kDigestPiece) {
        const auto piece = all.subspan(at, std::min(kDigestPiece, all.size() - at));
        hasher.add(piece);
        file.drop_resident(piece);
    }
    Digest out{};
    hasher.finish(out.data());
    return out;
}

}  // namespace

Stamp stamp(const dovel_platform::FileIdentity& identity, std::span<const std::uint8_t> bytes,
            std::int64_t now_ns) {
    Stamp out{identity, std::nullopt, nullptr};
    // A second write within the same clock tick can leave the modification time unchanged, so a
    // recent time needs the bytes as well. A time exactly one tick old gets no digest; one in the
    // future does.
    if (identity.modified_ns > now_ns - kModificationTickNs) out.digest = digest_of(bytes);
    return out;
}

Stamp stamp(const dovel_platform::FileIdentity& identity, std::span<const std::uint8_t> bytes) {
    return stamp(identity, bytes, dovel_platform::wall_clock_ns());
}

Stamp stamp_written(const dovel_platform::FileIdentity& identity,
                    std::shared_ptr<const std::vector<std::uint8_t>> content, std::int64_t now_ns) {
    Stamp out{identity, std::nullopt, nullptr};
    // Null content leaves a stamp with the identity alone. Otherwise the stamp shares ownership of
    // the bytes and copies nothing.
    if (content && identity.modified_ns > now_ns - kModificationTickNs) out.content = std::move(content);
    return out;
}

Stamp stamp_written(const dovel_platform::FileIdentity& identity,
                    std::shared_ptr<const std::vector<std::uint8_t>> content) {
    return stamp_written(identity, std::move(content), dovel_platform::wall_clock_ns());
}

Stamp stamp(const dovel_platform::FileIdentity& identity, const dovel_cos::bytes::Buffer& bytes,
            std::int64_t now_ns) {
    // Bytes read into a vector, which the document holds anyway, are kept
    // and compared as they are instead of digested.
    if (bytes.is_vector()) return stamp_written(identity, bytes.vector(), now_ns);
    if (!bytes.is_mapped()) return stamp(identity, *bytes, now_ns);
    Stamp out{identity, std::nullopt, nullptr};
    // Calls the overload for buffers, which releases the mapping's pages as it goes.
    if (identity.modified_ns > now_ns - kModificationTickNs) out.digest = digest_of(bytes);
    return out;
}

Stamp stamp(const dovel_platform::FileIdentity& identity, const dovel_cos::bytes::Buffer& bytes) {
    return stamp(identity, bytes, dovel_platform::wall_clock_ns());
}

Disk compare(const std::filesystem::path& path, const Stamp& stamp) {
    auto now = dovel_platform::identity_of(path);
    // Only a missing file counts as absent. Other errors, such as a denied permission, count as a
    // change, since nothing can then be said about the content.
    if (!now) return now.error().code() == ENOENT ? Disk::Absent : Disk::Changed;
    if (*now != stamp.identity) return Disk::Changed;
    if (stamp.content) {
        // Compared piece by piece with the kept content.
        const std::vector<std::uint8_t>& kept = *stamp.content;
        std::size_t at = 0;
        bool same = kept.size() == stamp.identity.size;
        auto read = dovel_platform::input::read_input_chunks(
            path, stamp.identity.size, [&](std::span<const std::uint8_t> piece) {
                // The offset grows only by pieces that fit, so the subtraction cannot wrap. After
                // a first mismatch the remaining pieces are ignored.
                if (!same || piece.size() > kept.size() - at ||
                    !std::equal(piece.begin(), piece.end(), kept.begin() + static_cast<std::ptrdiff_t>(at)))
                    same = false;
                else
                    at += piece.size();
            });
        // The identity is compared again after reading, which catches a file replaced or written
        // between the first look and the read.
        if (!read || *read != stamp.identity) return Disk::Changed;
        return same && at == kept.size() ? Disk::Same : Disk::Changed;
    }
    // With neither content nor digest the matching identity decides, and the file is not read.
    if (!stamp.digest) return Disk::Same;
    // Digested piece by piece: the check never holds a second copy of the file.
    dovel_crypt::digest::Hasher hasher;
    hasher.start(dovel_crypt::digest::Algo::Sha256);
    auto read = dovel_platform::input::read_input_chunks(
        path, stamp.identity.size, [&](std::span<const std::uint8_t> piece) { hasher.add(piece); });
    if (!read || *read != stamp.identity) return Disk::Changed;
    Digest on_disk{};
    hasher.finish(on_disk.data());
    return on_disk == *stamp.digest ? Disk::Same : Disk::Changed;
}

std::expected<void, std::string> check_unchanged(const std::filesystem::path& path,
                                                 const Stamp& stamp) {
    // An absent file passes as unchanged, so a file that has gone does not stop a save.
    if (compare(path, stamp) == Disk::Changed) return std::unexpected(kChangedOnDiskMessage);
    return {};
}

dovel_platform::staging::Replacement replacing_unchanged(const std::filesystem::path& path,
                                                         const Stamp& stamp, bool& changed) {
    dovel_platform::staging::Replacement out;
    // The path, the stamp and the flag are captured by reference and must outlive the returned
    // object. The flag is set on a change and never cleared, so it must start as false; it lets
    // the caller tell this refusal from other system errors.
    out.before_replace = [&path, &stamp, &changed]() -> std::expected<void, dovel_platform::SystemError> {
        auto unchanged = check_unchanged(path, stamp);
        if (unchanged) return {};
        changed = true;
        return std::unexpected(dovel_platform::SystemError::text(std::move(unchanged.error())));
    };
    return out;
}

}  // namespace dovel_engine::disk_stamp
