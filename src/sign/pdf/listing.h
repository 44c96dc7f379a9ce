// The signature fields of a document: one bounded walk over the interactive
// form, the tolerant readers the signature code shares, and the listing.
//
// Every reader here resolves values through the document's reference chains
// and reads anything missing, malformed or of the wrong kind as absent;
// nothing fails. A form that can't be read completely is reported by the
// walk's `complete` flag.
//
// The listing validates every signed field (sign/pdf/validate.h) against the
// file's bytes and the trusted certificates; an incomplete walk adds the
// entry "UnreadFields", which counts as signed. A listing never fails.
//
// The digest cache keeps what repeated listings of one document share: the
// digests of byte ranges and the signed revisions (keyed by offsets and the
// fingerprint of the bytes, and bound to the byte buffer they were computed
// from), and the document time stamps outside the field tree (bound to the
// document's base). An empty cache gives the same listing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "annot/error.h"
#include "cos/document/document.h"
#include "sign/keys.h"
#include "sign/pdf.h"
#include "sign/pdf/types.h"

namespace dovel_sign::pdf::listing {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::KeyView;
using dovel_cos::object::ObjRef;

using Bytes = dovel_cos::bytes::Buffer;

// Limits of one walk.
inline constexpr std::size_t kMaxElementsExamined = 100000;  // /Fields and every /Kids
inline constexpr std::size_t kMaxNodesQueued = 20000;
inline constexpr std::size_t kMaxNameBytes = 4194304;  // full names of listed fields, together
inline constexpr std::size_t kMaxPartialNameBytes = 8194;
inline constexpr std::size_t kMaxFullNameBytes = 4096;

// A widget annotation of a field: its reference when it is an indirect
// object, and its dictionary, shared by every field that reaches it.
struct Widget {
    std::optional<ObjRef> reference;
    std::shared_ptr<const Dict> dict;
};

// One signature field: a node of the field tree with a partial name whose
// own or inherited /FT is Sig.
struct Field {
    std::string name;  // partial names from the root down, joined by "."
    Dict dict;         // the field's own dictionary, not merged with inherited entries
    // The field itself first when it is its own widget, then its widget
    // kids in /Kids order.
    std::vector<Widget> widgets;
    std::optional<ObjRef> reference;

    // The field's /V resolved: a dictionary's copy, or a stream's dictionary.
    std::optional<Dict> signature(const Document& doc) const;
    // /V resolves to something no signature dictionary can be: a boolean,
    // number, string, name or array, or a reference left at the end of a
    // chain longer than the document follows.
    bool has_foreign_value(const Document& doc) const;
};

struct FieldWalk {
    std::vector<Field> fields;  // depth-first, in /Fields and /Kids order
    bool complete = true;       // false when a signature field may have been missed
};

FieldWalk walk_sig_fields(const Document& doc);

// The value under `key` as text: a string decoded as a text string, a name's
// bytes as UTF-8 (invalid sequences replaced); trimmed of NUL characters and
// then of white space at both ends; none when empty or of another kind.
std::optional<std::string> text(const Document& doc, const Dict& dict, KeyView key);
// The numbers of the array under `key`, other elements left out.
std::optional<std::vector<double>> nums(const Document& doc, const Dict& dict, KeyView key);
// The widget is neither hidden nor without view (/F) and has a /Rect larger
// than half a unit both ways.
bool widget_shown(const Document& doc, const Dict& widget);
// The widget's /MK /R as 0, 90, 180 or 270 (anything else gives 0).
int mk_rotation(const Document& doc, const Dict& widget);
// /SubFilter is directly the name ETSI.RFC3161 and /Type directly Sig or
// DocTimeStamp.
bool is_doc_timestamp(const Dict& dict);

// Samples taken by `fingerprint`, and the bytes of each.
inline constexpr std::size_t kFingerprintSamples = 64;
inline constexpr std::size_t kFingerprintSampleBytes = 1024;
// A cheap identity of a byte sequence: SHA-256 over 64 evenly spread
// samples of 1,024 bytes and the length (8 bytes, big-endian). It reads at
// most 64 KiB however long the input; inputs that differ only outside the
// samples share it. Where `bytes` lie in `file`, a mapped file's pages are
// let go after each sample.
std::array<std::uint8_t, 32> fingerprint(std::span<const std::uint8_t> bytes, const Bytes& file = {});

// The document's pages as `dovel_annot::lookup::page_refs` gives them, the
// pages of a mapped file that the walk brings in let go as it goes.
std::expected<std::vector<ObjRef>, dovel_annot::AnnotError> page_refs(const Document& doc);

// Bytes of a file hashed at a time by `file_digest`.
inline constexpr std::size_t kDigestPiece = std::size_t{1} << 20;

// The digest of `parts` (bytes of `file`, or of other buffers) joined,
// read in pieces of at most kDigestPiece bytes; the pages of a mapped file
// are let go after each piece, so hashing a large file keeps little of it
// resident.
keys::Bytes file_digest(keys::DigestAlg alg, const Bytes& file, std::initializer_list<keys::View> parts);

// ---- the digest cache ----

// Entries a slot holds before an insertion empties it.
inline constexpr std::size_t kMaxCachedDigests = 64;
inline constexpr std::size_t kMaxCachedRevisions = 8;
// Modified objects (and candidates) the time-stamp candidates are kept for.
inline constexpr std::size_t kMaxCandidateObjects = 4096;

// A mutex that a fault (an exception) escaping while it is held marks as
// poisoned for good; a poisoned slot behaves as an empty one.
class PoisonMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonMutex& m)
            : m_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool poisoned() const { return m_.poisoned_; }

      private:
        PoisonMutex& m_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
};

// The document time stamps with /ByteRange found in one state of a document.
struct TimestampCandidates {
    std::vector<std::uint32_t> modified;  // the edit overlay's numbers when stored
    std::vector<ObjRef> candidates;       // sorted by object number
    std::weak_ptr<const dovel_cos::document::SourceToken> base;
};

class DigestCache {
  public:
    DigestCache() = default;
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // The digest under `alg` of bytes [0, l1) followed by [o2, e). The caller
    // guarantees l1 <= e, o2 <= e and e <= file_length <= bytes->size().
    keys::Bytes digest(keys::DigestAlg alg, const Bytes& bytes, std::uint64_t file_length,
                       std::uint64_t l1, std::uint64_t o2, std::uint64_t e);
    // Holds `digest` as the digest under `alg` of bytes [0, l1) followed by
    // [o2, e) of `bytes`, for a caller that computed it over the same bytes
    // (a signer over the file it just stored and compared): the next
    // `digest` of them is not computed again. Same guarantees as `digest`.
    void store(keys::DigestAlg alg, const Bytes& bytes, std::uint64_t file_length, std::uint64_t l1,
               std::uint64_t o2, std::uint64_t e, keys::Bytes digest);
    // The first e bytes opened as a document with `doc`'s credentials; none
    // when they don't open. The caller guarantees e <= file_length.
    std::optional<Document> revision(const Document& doc, const Bytes& bytes,
                                     std::uint64_t file_length, std::uint64_t e);
    // The document time stamps with /ByteRange outside anything the caller
    // knows, sorted by object number; the candidates slot stays locked for
    // the whole update.
    std::vector<ObjRef> timestamp_candidates(const Document& doc);
    // Whether the candidates stored are `doc`'s (its own opening, every
    // object read) and none was found, its changed objects being none
    // either as they stand now.
    bool holds_no_timestamps(const Document& doc);
    // Stores that `doc` holds no document time stamp: for a file written
    // whole from a document `holds_no_timestamps` was true of (a writer
    // makes none), read again.
    void store_no_timestamps(const Document& doc);

    // Carries the candidates stored for `before` over to `after`, whose file
    // is `before`'s file followed by an update: only the objects the update
    // (or `before`'s edits) changed are searched. Where that can't be known
    // the candidates are dropped, and the next search reads every object.
    void carry_timestamps(const Document& before, const Document& after);

    // What the cache did, for tests and benchmarks.
    struct Counts {
        std::uint64_t digests_computed = 0;
        std::uint64_t revisions_opened = 0;
        std::uint64_t full_scans = 0;
        // Full scans that read every object (the others, of a file holding
        // no name a time stamp needs, read only the edited ones).
        std::uint64_t object_scans = 0;
        std::uint64_t candidates_stored = 0;
    };
    Counts counts() const;
    std::size_t digest_entries() const;
    std::size_t revision_entries() const;
    // Marks a slot poisoned, as a fault while it was held would.
    enum class Slot : std::uint8_t { Candidates, Digests, Revisions };
    void poison(Slot slot);

  private:
    using Fingerprint = std::array<std::uint8_t, 32>;
    using DigestKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint8_t, Fingerprint>;
    using RevisionKey = std::pair<std::uint64_t, Fingerprint>;
    using Source = Bytes::Weak;
    struct DigestEntry {
        keys::Bytes digest;
        Source source;  // the buffer the digest was taken of
    };
    struct RevisionEntry {
        Document document;
        Source source;
    };
    // Two buffers known to agree on their first `equal` bytes.
    struct Prefix {
        Source a, b;
        std::uint64_t equal = 0;
    };
    // Whether `recorded` (the buffer an entry came from) and `bytes` agree
    // on their first `e` bytes: the same buffer, or compared once.
    bool same_prefix(const Source& recorded, const Bytes& bytes, std::uint64_t e);

    PoisonMutex candidates_lock_;
    std::optional<TimestampCandidates> candidates_;
    PoisonMutex digests_lock_;
    std::map<DigestKey, DigestEntry> digests_;
    PoisonMutex revisions_lock_;
    std::map<RevisionKey, RevisionEntry> revisions_;
    std::mutex prefix_lock_;
    Prefix prefix_;
    mutable std::mutex counts_lock_;
    Counts counts_;
};

// The document time stamps with /ByteRange among `numbers` (in their order),
// or none when a changed object was or is something other than a
// dictionary, a null or absent, or can't be read.
std::optional<std::vector<ObjRef>> changed_timestamp_candidates(const Document& doc,
                                                                std::span<const std::uint32_t> numbers);

// Signed entries checked against the bytes in one listing, at most (document
// time stamps included); further ones are listed with the verdict unknown.
inline constexpr std::size_t kMaxCheckedSignatures = 256;

// Every signature field of the document (and the document time stamps no
// field holds) validated against `bytes` and `trust`; never fails.
std::vector<SignatureInfo> list_cached(const Document& doc, const Bytes& bytes,
                                       const types::TrustStore& trust, DigestCache& cache);

// list_cached without the document time stamps no field holds (their
// search reads every object of the file): the entries of the fields, and
// of the fields left unread, are the same.
std::vector<SignatureInfo> list_fields_cached(const Document& doc, const Bytes& bytes,
                                              const types::TrustStore& trust, DigestCache& cache);

// list_cached with a fresh cache, dropped afterwards.
std::vector<SignatureInfo> list(const Document& doc, const Bytes& bytes,
                                const types::TrustStore& trust);

}  // namespace dovel_sign::pdf::listing
