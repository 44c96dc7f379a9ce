// The digest cache of one document.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "annot/lookup.h"
#include "cos/parser.h"
#include "platform/cpu_features.h"
#include "sign/pdf/listing.h"

namespace dovel_sign::pdf::listing {

namespace {

using dovel_annot::lookup::dict_of;
using dovel_cos::object::Object;
using dovel_cos::document::xref::XrefEntry;

// Bytes compared at a time when two buffers are checked for a common prefix.
constexpr std::size_t kCompareBlock = 1 << 20;

bool same_owner(const std::weak_ptr<const dovel_cos::document::SourceToken>& a,
                const std::weak_ptr<const dovel_cos::document::SourceToken>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// How many leading bytes `a` and `b` certainly share (counted in whole
// blocks up to the first that differs, and to the end of the shorter).
std::uint64_t common_prefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at < n) {
        const std::size_t len = std::min(kCompareBlock, n - at);
        if (std::memcmp(a.data() + at, b.data() + at, len) != 0) break;
        at += len;
    }
    return at;
}

// A stream that holds no other objects: changing it changes no object but
// itself.
bool plain_stream(const Object& object) {
    const auto* stream = object.as_stream();
    if (!stream) return false;
    if (!stream->dict.contains("Type")) return true;
    const auto type = stream->dict.name("Type");
    return type && *type != "ObjStm";
}

bool timestamp_candidate(const Object* object) {
    const Dict* d = dict_of(object);
    return d && is_doc_timestamp(*d) && d->contains("ByteRange");
}

// The /SubFilter a document time stamp's dictionary names.
constexpr std::string_view kTimestampSubFilter = "ETSI.RFC3161";

#if defined(__x86_64__)
// The bytes of the 32 at `q` that are a slash before an E or an escape (`q`
// and the 32 bytes after it are read).
__attribute__((target("avx2"))) inline __m256i slash_starts_avx2(const std::uint8_t* q) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('/')),
                            _mm256_or_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('E')),
                                            _mm256_cmpeq_epi8(next, _mm256_set1_epi8('#'))));
}

// The slashes followed by an E or an escape in `[at, end)`, sixty-four bytes
// a step while more than sixty-four are left, each given to `reads_at` until
// one reads as the /SubFilter (true); `at` is left where the steps ended.
// Most steps of a text find none and cost one test.
template <class ReadsAt>
__attribute__((target("avx2"))) bool slash_names_avx2(const std::uint8_t*& at,
                                                      const std::uint8_t* end,
                                                      const ReadsAt& reads_at) {
    const std::uint8_t* p = at;
    for (; end - p > 64; p += 64) {
        const __m256i low = slash_starts_avx2(p);
        const __m256i high = slash_starts_avx2(p + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
                << 32;
        for (; mask != 0; mask &= mask - 1) {
            if (reads_at(p + std::countr_zero(mask))) {
                at = p;
                return true;
            }
        }
    }
    at = p;
    return false;
}
#endif

// Whether a name in `bytes` reads as /ETSI.RFC3161: each slash followed by
// an E or an escape is read as the object parser reads a name there (a
// name reads the same wherever it starts, so every name of every object
// these bytes hold is among them; stream data may add false finds).
bool names_subfilter(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* const begin = bytes.data();
    const std::uint8_t* const end = begin + bytes.size();
    // Whether the name starting after the slash at `slash` reads as the
    // /SubFilter (the caller saw an E or an escape after the slash).
    auto reads_at = [&](const std::uint8_t* slash) {
        dovel_cos::parser::Lexer lexer(bytes, static_cast<std::size_t>(slash + 1 - begin));
        return lexer.name_body().bytes == kTimestampSubFilter;
    };
    const std::uint8_t* p = begin;
#if defined(__x86_64__)
    if (dovel_platform::cpu_features().avx2 && slash_names_avx2(p, end, reads_at)) return true;
#endif
#if defined(__SSE2__)
    // Sixteen slashes at a time, each paired with the byte after it: text
    // holds many slashes (XML end tags, names) but few start a name with E.
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i e = _mm_set1_epi8('E');
    const __m128i hash = _mm_set1_epi8('#');
    for (; end - p > 16; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i starts = _mm_and_si128(
            _mm_cmpeq_epi8(here, slash), _mm_or_si128(_mm_cmpeq_epi8(next, e), _mm_cmpeq_epi8(next, hash)));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(starts)); mask != 0; mask &= mask - 1) {
            if (reads_at(p + std::countr_zero(mask))) return true;
        }
    }
#endif
    for (; p < end;) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)));
        if (!p) return false;
        if (p + 1 < end && (p[1] == 'E' || p[1] == '#') && reads_at(p)) return true;
        ++p;
    }
    return false;
}

// Whether an object of `doc` as its file holds it may be a document time
// stamp: a name reading as its /SubFilter in the file's bytes or in the
// decoded data of an object stream that an entry places objects in (a
// member an object stream does not give is looked for in the file's
// bytes); none where an object stream can't be read.
std::optional<bool> file_may_hold_timestamps(const Document& doc) {
    if (!doc.file) return std::nullopt;
    if (names_subfilter(*doc.file)) return true;
    std::vector<std::uint32_t> containers;
    for (std::uint32_t n : doc.object_numbers()) {
        const auto entry = doc.xref_entry(n);
        if (!entry) continue;
        if (const auto* in = std::get_if<XrefEntry::Compressed>(&entry->value)) containers.push_back(in->stream);
    }
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    for (std::uint32_t container : containers) {
        auto stream = doc.objstm(container);
        if (!stream) return std::nullopt;
        if ((*stream)->failure || !(*stream)->data) continue;
        if (names_subfilter(*(*stream)->data)) return true;
    }
    return false;
}

}  // namespace

keys::Bytes file_digest(keys::DigestAlg alg, const Bytes& file, std::initializer_list<keys::View> parts) {
    std::vector<keys::View> pieces;
    for (const keys::View part : parts) {
        for (std::size_t at = 0; at < part.size(); at += kDigestPiece) {
            pieces.push_back(part.subspan(at, std::min(kDigestPiece, part.size() - at)));
        }
    }
    return alg.digest(pieces, [&](keys::View piece) { file.drop_resident(piece); });
}

bool DigestCache::same_prefix(const Source& recorded, const Bytes& bytes, std::uint64_t e) {
    Bytes source = recorded.lock();
    if (!source) return false;
    if (source == bytes) return true;
    if (source->size() < e) return false;
    std::lock_guard lock(prefix_lock_);
    Bytes a = prefix_.a.lock(), b = prefix_.b.lock();
    if (!(a == source && b == bytes)) {
        prefix_ = Prefix{source, bytes, common_prefix(*source, *bytes)};
    }
    return prefix_.equal >= e;
}

keys::Bytes DigestCache::digest(keys::DigestAlg alg, const Bytes& bytes, std::uint64_t file_length,
                                std::uint64_t l1, std::uint64_t o2, std::uint64_t e) {
    const std::span<const std::uint8_t> all(bytes->data(), file_length);
    const DigestKey key{l1, o2, e, alg.number(), fingerprint(all.subspan(0, e), bytes)};
    std::optional<DigestEntry> found;
    {
        PoisonMutex::Guard guard(digests_lock_);
        if (!guard.poisoned()) {
            if (auto it = digests_.find(key); it != digests_.end()) found = it->second;
        }
    }
    if (found && same_prefix(found->source, bytes, e)) return found->digest;
    keys::Bytes out = file_digest(alg, bytes, {all.subspan(0, l1), all.subspan(o2, e - o2)});
    {
        std::lock_guard lock(counts_lock_);
        ++counts_.digests_computed;
    }
    PoisonMutex::Guard guard(digests_lock_);
    if (!guard.poisoned()) {
        if (digests_.size() > kMaxCachedDigests) digests_.clear();
        digests_.insert_or_assign(key, DigestEntry{out, bytes});
    }
    return out;
}

void DigestCache::store(keys::DigestAlg alg, const Bytes& bytes, std::uint64_t file_length, std::uint64_t l1,
                        std::uint64_t o2, std::uint64_t e, keys::Bytes digest) {
    const std::span<const std::uint8_t> all(bytes->data(), file_length);
    const DigestKey key{l1, o2, e, alg.number(), fingerprint(all.subspan(0, e), bytes)};
    PoisonMutex::Guard guard(digests_lock_);
    if (guard.poisoned()) return;
    if (digests_.size() > kMaxCachedDigests) digests_.clear();
    digests_.insert_or_assign(key, DigestEntry{std::move(digest), bytes});
}

std::optional<Document> DigestCache::revision(const Document& doc, const Bytes& bytes,
                                              std::uint64_t file_length, std::uint64_t e) {
    const std::span<const std::uint8_t> all(bytes->data(), file_length);
    const RevisionKey key{e, fingerprint(all.subspan(0, e), bytes)};
    std::optional<RevisionEntry> found;
    {
        PoisonMutex::Guard guard(revisions_lock_);
        if (!guard.poisoned()) {
            if (auto it = revisions_.find(key); it != revisions_.end()) found = it->second;
        }
    }
    if (found && same_prefix(found->source, bytes, e)) return found->document;
    // The signed version read over the same bytes, not a copy of them.
    auto opened = doc.open_with_same_credentials(bytes.prefix(e));
    {
        std::lock_guard lock(counts_lock_);
        ++counts_.revisions_opened;
    }
    if (!opened) return std::nullopt;
    PoisonMutex::Guard guard(revisions_lock_);
    if (!guard.poisoned()) {
        if (revisions_.size() > kMaxCachedRevisions) revisions_.clear();
        revisions_.insert_or_assign(key, RevisionEntry{*opened, bytes});
    }
    return std::move(*opened);
}

std::optional<std::vector<ObjRef>> changed_timestamp_candidates(
    const Document& doc, std::span<const std::uint32_t> numbers) {
    std::vector<std::uint32_t> list(numbers.begin(), numbers.end());
    auto original = dovel_cos::document::scan_original_objects_subset(doc, list);
    while (auto item = original.next()) {
        if (!item->result) return std::nullopt;
        const Object& o = **item->result;
        if (o.kind() == Object::Kind::Dictionary || plain_stream(o)) continue;
        if (o.kind() != Object::Kind::Null) return std::nullopt;
        auto entry = doc.xref_entry(item->number);
        if (entry && !entry->is_free()) return std::nullopt;
    }
    std::vector<ObjRef> out;
    auto current = dovel_cos::document::scan_objects_subset(doc, std::move(list));
    while (auto item = current.next()) {
        if (!item->result) return std::nullopt;
        const Object& o = **item->result;
        if (o.kind() == Object::Kind::Null) continue;
        if (o.kind() != Object::Kind::Dictionary && !plain_stream(o)) return std::nullopt;
        if (timestamp_candidate(&o))
            out.push_back(ObjRef{item->number, doc.generation(item->number)});
    }
    return out;
}

std::vector<ObjRef> DigestCache::timestamp_candidates(const Document& doc) {
    PoisonMutex::Guard guard(candidates_lock_);
    std::optional<TimestampCandidates> stored;
    if (!guard.poisoned()) stored = std::exchange(candidates_, std::nullopt);
    std::vector<std::uint32_t> modified = doc.modified_objects();
    std::sort(modified.begin(), modified.end());
    const bool may_store = !guard.poisoned() && (!doc.notes || doc.notes->empty()) &&
                           doc.revisions && !doc.revisions->empty() && !doc.security_changed &&
                           modified.size() <= kMaxCandidateObjects;
    const auto base = doc.source_identity();
    auto keep = [&](std::vector<ObjRef> candidates) {
        candidates_ = TimestampCandidates{modified, candidates, base};
        std::lock_guard lock(counts_lock_);
        ++counts_.candidates_stored;
    };

    if (may_store && stored && same_owner(stored->base, base)) {
        std::vector<std::uint32_t> changed = stored->modified;
        changed.insert(changed.end(), modified.begin(), modified.end());
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        if (changed.size() <= kMaxCandidateObjects) {
            if (auto found = changed_timestamp_candidates(doc, changed)) {
                for (const ObjRef& r : stored->candidates) {
                    if (!std::binary_search(changed.begin(), changed.end(), r.num))
                        found->push_back(r);
                }
                std::sort(found->begin(), found->end(),
                          [](const ObjRef& a, const ObjRef& b) { return a.num < b.num; });
                if (found->size() <= kMaxCandidateObjects) keep(*found);
                return std::move(*found);
            }
        }
    }

    {
        std::lock_guard lock(counts_lock_);
        ++counts_.full_scans;
    }
    std::vector<ObjRef> found;
    bool complete = true;
    // Where the file holds no name a time stamp's dictionary needs, only
    // the edited objects are read.
    const bool edited_only = file_may_hold_timestamps(doc) == false;
    if (!edited_only) {
        std::lock_guard lock(counts_lock_);
        ++counts_.object_scans;
    }
    auto reader = doc.object_reader();
    for (std::uint32_t n : doc.object_numbers()) {
        if (edited_only && !doc.is_edited(n)) continue;
        const std::uint16_t generation = doc.generation(n);
        auto loaded = reader.try_get(n, generation);
        if (!loaded) {
            complete = false;
            continue;
        }
        if (timestamp_candidate(loaded->get())) found.push_back(ObjRef{n, generation});
    }
    std::sort(found.begin(), found.end(),
              [](const ObjRef& a, const ObjRef& b) { return a.num < b.num; });
    if (may_store && complete && found.size() <= kMaxCandidateObjects &&
        changed_timestamp_candidates(doc, modified)) {
        keep(found);
    }
    return found;
}

void DigestCache::carry_timestamps(const Document& before, const Document& after) {
    PoisonMutex::Guard guard(candidates_lock_);
    if (guard.poisoned()) return;
    const std::optional<TimestampCandidates> stored = std::exchange(candidates_, std::nullopt);
    if (!stored || !same_owner(stored->base, before.source_identity())) return;
    const auto repaired = [](const Document& d) { return d.notes && !d.notes->empty(); };
    if (repaired(before) || repaired(after) || !after.revisions || after.revisions->empty() ||
        after.security_changed || !after.modified_objects().empty() || !before.file || !after.file ||
        after.file->size() < before.file->size())
        return;
    // The objects that may read otherwise now: those edited when the
    // candidates were stored and since, and those the new file places
    // elsewhere, with the members of object streams placed elsewhere.
    std::vector<std::uint32_t> changed = stored->modified;
    for (std::uint32_t n : before.modified_objects()) changed.push_back(n);
    std::vector<std::uint32_t> numbers = before.object_numbers();
    for (std::uint32_t n : after.object_numbers()) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const std::uint64_t old_end = before.file->size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> members;  // (number, its object stream)
    for (std::uint32_t n : numbers) {
        const auto was = before.xref_entry(n);
        const auto is = after.xref_entry(n);
        if (was.has_value() != is.has_value() || (was && was->value != is->value)) {
            changed.push_back(n);
            continue;
        }
        if (!is) continue;
        if (const auto* at = is->as_in_use(); at && at->offset >= old_end) {
            changed.push_back(n);
        } else if (const auto* in = std::get_if<XrefEntry::Compressed>(&is->value)) {
            members.emplace_back(n, in->stream);
        }
        if (changed.size() > kMaxCandidateObjects) return;
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    std::vector<std::uint32_t> moved;
    for (const auto& [n, stream] : members) {
        if (std::binary_search(changed.begin(), changed.end(), stream)) moved.push_back(n);
    }
    changed.insert(changed.end(), moved.begin(), moved.end());
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.size() > kMaxCandidateObjects) return;
    auto found = changed_timestamp_candidates(after, changed);
    if (!found) return;
    for (const ObjRef& r : stored->candidates) {
        if (!std::binary_search(changed.begin(), changed.end(), r.num)) found->push_back(r);
    }
    std::sort(found->begin(), found->end(), [](const ObjRef& a, const ObjRef& b) { return a.num < b.num; });
    if (found->size() > kMaxCandidateObjects) return;
    candidates_ = TimestampCandidates{{}, std::move(*found), after.source_identity()};
    std::lock_guard lock(counts_lock_);
    ++counts_.candidates_stored;
}

bool DigestCache::holds_no_timestamps(const Document& doc) {
    PoisonMutex::Guard guard(candidates_lock_);
    if (guard.poisoned() || !candidates_ || !candidates_->candidates.empty()) return false;
    if (!same_owner(candidates_->base, doc.source_identity())) return false;
    std::vector<std::uint32_t> modified = doc.modified_objects();
    std::sort(modified.begin(), modified.end());
    std::vector<std::uint32_t> changed = candidates_->modified;
    changed.insert(changed.end(), modified.begin(), modified.end());
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.size() > kMaxCandidateObjects) return false;
    const auto found = changed_timestamp_candidates(doc, changed);
    return found && found->empty();
}

void DigestCache::store_no_timestamps(const Document& doc) {
    PoisonMutex::Guard guard(candidates_lock_);
    if (guard.poisoned()) return;
    std::vector<std::uint32_t> modified = doc.modified_objects();
    std::sort(modified.begin(), modified.end());
    if ((doc.notes && !doc.notes->empty()) || !doc.revisions || doc.revisions->empty() || doc.security_changed ||
        modified.size() > kMaxCandidateObjects) {
        candidates_.reset();
        return;
    }
    candidates_ = TimestampCandidates{std::move(modified), {}, doc.source_identity()};
}

DigestCache::Counts DigestCache::counts() const {
    std::lock_guard lock(counts_lock_);
    return counts_;
}

std::size_t DigestCache::digest_entries() const {
    auto& self = const_cast<DigestCache&>(*this);
    PoisonMutex::Guard guard(self.digests_lock_);
    return digests_.size();
}

std::size_t DigestCache::revision_entries() const {
    auto& self = const_cast<DigestCache&>(*this);
    PoisonMutex::Guard guard(self.revisions_lock_);
    return revisions_.size();
}

void DigestCache::poison(Slot slot) {
    PoisonMutex& m = slot == Slot::Candidates ? candidates_lock_
                     : slot == Slot::Digests  ? digests_lock_
                                              : revisions_lock_;
    try {
        PoisonMutex::Guard guard(m);
        throw 0;
    } catch (int) {
    }
}

}  // namespace dovel_sign::pdf::listing
