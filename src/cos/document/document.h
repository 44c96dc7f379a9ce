// The COS document handle: one PDF file opened into the object model, or a
// document made from nothing.
//
// A handle is cheap to copy. Copies share the file bytes, the index, the
// revision and header lists, the notes and the mutex-guarded caches; each
// copy keeps its own trailer, version, edit overlay, counters and flags, so
// an edit made through one copy is never seen by another. Reading operations
// take the handle by const reference and may run on any number of threads.
//
// C++ spellings: the loaders answer `LoadResult`
// (std::expected<std::shared_ptr<const Object>, CosError>); "none" is
// std::optional; copying is the copy constructor (`clone` is the same).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cos/bytes.h"
#include "cos/error.h"
#include "cos/object.h"
#include "cos/document/state.h"
#include "cos/document/syntax.h"
#include "cos/document/xref.h"
#include "filters/ccitt.h"
#include "filters/filter.h"

namespace dovel_crypt {
class SecurityHandler;
class NewEncryption;
struct Permissions;
}

namespace dovel_cos::document {

struct Credentials;
struct XrefChain;
namespace state {
struct ReadState;
}

using object::Dict;
using object::Object;
using object::ObjRef;
using state::LoadResult;
using state::SharedObject;
using xref::XrefEntry;
using xref::XrefIndex;
// A request for new encryption: its passwords are validated when it is made.
using EncryptionParams = dovel_crypt::NewEncryption;

// The largest (and default) byte limit of a document's own stream decoding;
// a handle opened with less is read-only.
inline constexpr std::uint64_t kMaxDecodeLimit = 1073741824;
// Steps of a chain of references that `resolve` follows after the first load.
inline constexpr int kResolveSteps = 32;
// Indirect stream lengths one outermost whole-file scan may resolve.
inline constexpr std::uint32_t kScanLengthResolutions = 32;
// Header pairs read from one object stream.
inline constexpr std::int64_t kMaxObjStmPairs = 1000000;
// References followed while preparing one object stream's parameters.
inline constexpr std::uint32_t kObjStmFollows = 32;

// Identity of one opening of a file; copies of a handle share it.
struct SourceToken {};

// The header index: object number → (offset, generation) of its last header.
using HeaderIndex = std::map<std::uint32_t, std::pair<std::uint64_t, std::uint16_t>>;

class ObjectReader;

// A section read by the compact reader, with its trailer.
struct CompactSection {
    xref::XrefSection section;
    Dict trailer;
    bool from_stream = false;
};
// The compact reader declined the section: read the chain with the full reader.
struct NotCompact {};
using CompactRead = std::variant<CompactSection, NotCompact>;
// A section read by the full reader: its trailer and whether it was a stream.
struct SectionTrailer {
    Dict trailer;
    bool from_stream = false;
};

// Most rows the compact reader keeps for one section.
inline constexpr std::uint64_t kCompactMaxRows = 2000000;
// Most decoded bytes of one compact cross-reference stream.
inline constexpr std::uint64_t kCompactMaxBytes = 67108864;
// Most rows of one classic-table subsection.
inline constexpr std::int64_t kMaxSubsectionCount = 10000000;
// Rows a cross-reference stream may decode to.
inline constexpr std::uint64_t kMaxStreamRows = 8388607;

// CCITT fax parameters of a stream (keys K, Columns, Rows, EndOfLine,
// EncodedByteAlign, EndOfBlock, BlackIs1): the fax decoder's own.
using FaxParams = dovel_filters::ccitt::FaxParams;

class Document {
public:
    // ---- fields (shared ones are reference-counted; see the file comment) ----
    Dict trailer;
    std::string version = "1.7";
    std::optional<std::uint32_t> encrypt_num;
    std::optional<std::uint32_t> output_encrypt_num;
    bytes::Buffer file;
    std::shared_ptr<syntax::EndstreamList> endstreams;
    std::shared_ptr<const SourceToken> source_token;
    std::shared_ptr<const XrefIndex> xref;
    std::shared_ptr<const std::vector<xref::Revision>> revisions;
    // Where the revisions of `revisions` end in the file, ascending
    // (`revision_end_from`, each taken only past the one before); objects
    // are read within their revision (read_end). Empty after a rebuild.
    std::shared_ptr<const std::vector<std::size_t>> revision_limits;
    std::shared_ptr<const std::vector<std::pair<std::uint64_t, std::uint32_t>>> suspects;
    // Cross-reference conflict records: the numbers a section gave two
    // different entries, in reading order (a subset of `suspects`).
    std::shared_ptr<const std::vector<xref::XrefConflict>> xref_conflicts;
    std::shared_ptr<const HeaderIndex> headers;
    std::shared_ptr<const std::vector<std::string>> notes;
    std::shared_ptr<state::Store<state::ObjectCache>> objects;
    std::shared_ptr<state::Store<state::StreamCache>> streams;
    std::shared_ptr<state::Store<state::Unreadable>> unreadable;
    std::shared_ptr<state::Store<state::Jbig2Globals>> jbig2_globals_cache;
    std::shared_ptr<const std::unordered_set<std::uint32_t>> unencrypted;
    std::shared_ptr<state::Store<state::ScanMisses>> scan_misses;
    // A detached reader's (`ObjectReader`): the stores of the handle it was
    // made from, consulted when its own miss and never written to, so that
    // a walk parses again only what that handle has not parsed.
    // A reader over the same file and index at a lower stream limit (the
    // summary's lazy reader) lends them too: a member of an object stream
    // is taken only where that stream decoded within this handle's limit.
    std::shared_ptr<state::Store<state::ObjectCache>> lent_objects;
    std::shared_ptr<state::Store<state::StreamCache>> lent_streams;
    std::uint64_t lent_decode_limit = 0;
    // Null unless a preparation opened one (`open_handoff`): a handle with
    // `gives_handoff` set puts each object it loads from the file there (of
    // the kinds the handoff holds), and
    // the others take an object from there instead of parsing it again.
    std::shared_ptr<state::Store<state::Handoff>> handoff;
    bool gives_handoff = false;
    // Set by a reader that keeps each object it loads in a form of its own
    // and loads it once, unkept (`UnkeptLoad`): a parsed object stream is let
    // go of once each of its members was so loaded, instead of held until
    // the cache's budget is reached. A later load decodes it again.
    bool reads_members_once = false;
    std::uint64_t decode_limit = kMaxDecodeLimit;
    // What the streams decoded while the file was opened gave (its
    // cross-reference streams, the object streams holding objects the
    // opening read): an opening at a lower stream limit at which they read
    // alike reads the same index and trailer.
    syntax::Decodes opening_decodes;
    state::Overlay overlay;
    std::uint64_t header_offset = 0;
    std::shared_ptr<const dovel_crypt::SecurityHandler> security;
    std::shared_ptr<const dovel_crypt::SecurityHandler> output_security;
    std::uint32_t next_num = 1;
    // Set by a rebuild, a header supplement or a trailer without /Size:
    // before the first new number is given (an incremental update's
    // cross-reference stream too), next_num is raised above every reference
    // the trailer and its objects make (lost objects are often still named).
    // Done on first use, as it reads every reachable object, which a
    // document only read never needs.
    bool numbers_above_references = false;
    // What reading the file has shown about the numbers its references
    // name, shared by every copy of the handle (reads are const): the
    // highest number named by an object read or looked up without an index
    // entry (new objects are numbered above it), and whether an object had
    // to be looked for away from its index entry (the index is then not to
    // be trusted for which numbers are named, and the first new number walks
    // every reference).
    struct NamedNumbers {
        std::atomic<std::uint32_t> highest_unlisted{0};
        std::atomic<bool> misplaced{false};
        std::atomic<bool> walked{false};  // the walk is made once for all copies
        // Set once an object was taken from its object stream at another
        // position than its cross-reference entry gives (the stream's header
        // lists the numbers in another order). Readers that go by the
        // position read such a stream otherwise, so an update left on top of
        // it would read differently there: the next save writes the whole
        // file anew (`full_save_required`).
        std::atomic<bool> members_misplaced{false};
        // Raises `highest_unlisted` to `number`.
        void name(std::uint32_t number);
    };
    std::shared_ptr<NamedNumbers> named;
    bool prev_missing = false;
    bool security_changed = false;
    bool full_rewrite = false;
    bool fresh_id = false;
    // The document information was taken out on purpose (hidden information
    // removed): a save stamps no /ModDate into a new information dictionary,
    // which would bring that metadata back.
    bool info_removed = false;

    // A handle over `file` with an empty index, empty shared stores, a new
    // source token and no trailer: the starting point of every opening.
    explicit Document(bytes::Buffer file, std::uint64_t decode_limit = kMaxDecodeLimit);
    Document(const Document&) = default;
    Document& operator=(const Document&) = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;

    // An independent copy (the copy constructor).
    Document clone() const { return *this; }
    // A weak reference to this opening's token.
    std::weak_ptr<const SourceToken> source_identity() const { return source_token; }
    // Gives this handle new, empty object, object-stream and unreadable stores.
    void reset_stores();
    // Reads what `lender`'s object and object-stream stores hold where its
    // own miss (see `lent_objects`), never writing to them.
    void borrow_stores_of(const Document& lender);
    // A handoff of objects between this handle and the handles made from it
    // (see `handoff`), for a second reader that reads the file's objects
    // exactly as this handle does; `close_handoff` empties it for every handle
    // sharing it. Only where the edit overlay is empty and the index is
    // this one does a handle give or take. `holds`, when given, chooses the
    // objects given: the taker's second reading reads only some of the
    // giver's objects whole, and an object held for nothing only takes room.
    // `part`, when given, keeps of each refused object the part whose text
    // it writes (`handoff_part`). `reads`, when given, are the only entries
    // of a dictionary the two read (an object of another kind they choose
    // as an empty dictionary), in storage that outlives the handoff: a
    // reader of its own form then tells them those alone.
    void open_handoff(bool (*holds)(const object::Object&) = nullptr,
                      bool (*part)(const object::Object&, std::string& text) = nullptr,
                      std::span<const std::string_view> reads = {});
    void close_handoff() const;
    // Whether a handle giving to this one's open handoff loaded object
    // `number` and the handoff, choosing with `holds`, refused it: the object
    // is then none `holds` chooses, known without loading it here.
    bool handoff_refused(std::uint32_t number, bool (*holds)(const object::Object&)) const;
    // The part `part` kept of object `number` (of generation `generation`)
    // as a handle giving to this one's open handoff loaded it, or null: the
    // object is then to be loaded here.
    SharedObject handoff_part(std::uint32_t number, std::uint16_t generation,
                              bool (*part)(const object::Object&, std::string& text)) const;
    // The file bytes as a view.
    std::span<const std::uint8_t> bytes() const { return *file; }

    // ---- opening (open.cpp, chain.cpp, rebuild.cpp) ----
    static std::expected<Document, CosError> open(bytes::Buffer bytes);
    static std::expected<Document, CosError> open_with_password(bytes::Buffer bytes,
                                                                std::string password);
    static std::expected<Document, CosError> open_with_stream_limit(
        bytes::Buffer bytes, std::optional<std::string> password, std::uint64_t limit);
    std::expected<Document, CosError> open_with_same_credentials(bytes::Buffer bytes) const;
    static std::expected<Document, CosError> open_as(bytes::Buffer bytes, Credentials credentials,
                                                     std::uint64_t limit);
    static Document new_empty();
    state::ReadState read_state() const;
    std::expected<XrefChain, CosError> read_xref_chain(std::vector<std::string>& notes) const;
    void supplement_headers(std::vector<std::string>& notes);
    std::expected<void, CosError> reconstruct(std::vector<std::string>& notes);

    // ---- loading ----
    LoadResult try_get(std::uint32_t number) const;
    LoadResult try_get_reference(std::uint32_t number, std::uint16_t generation) const;
    SharedObject get(std::uint32_t number, std::uint16_t generation) const;
    SharedObject resolve(const Object& object) const;
    std::optional<Dict> dict(const Object& object) const;
    std::optional<ObjRef> root() const;
    bool reference_matches(std::uint32_t number, std::uint16_t generation) const;
    std::expected<state::SharedObjStm, CosError> objstm(std::uint32_t container) const;
    std::optional<std::pair<ObjRef, Object>> scan_for(std::uint32_t number) const;
    ObjectReader object_reader() const;

    // Loads a dictionary (or a stream's dictionary) at `ref`, applies
    // `change` to it and stores it back under the same reference.
    std::expected<void, CosError> update_dict(ObjRef ref, const std::function<void(Dict&)>& change);

    // ---- caches ----
    std::expected<void, CosError> evict_editor_cache_if_over_budget(std::uint32_t keep) const;
    std::expected<void, CosError> evict_editor_streams_if_over_budget(std::uint32_t keep) const;

    // ---- cross-reference sections ----
    std::expected<CompactRead, CosError> read_compact_section(std::uint64_t offset) const;
    std::expected<SectionTrailer, CosError> read_section(std::uint64_t offset, xref::EntryMap& map,
                                                         std::vector<std::uint32_t>& suspects,
                                                         std::uint64_t& rows,
                                                         std::vector<std::string>& notes,
                                                         std::vector<std::uint32_t>* conflicts = nullptr) const;
    static std::uint32_t subsection_start(std::span<const std::uint8_t> file,
                                          std::uint64_t header_offset, std::uint64_t pos,
                                          std::uint32_t first, std::uint32_t count);

    // ---- stream decoding parameters ----
    std::optional<Object> direct_parms(const Dict& dict) const;
    object::Stream with_direct_parms(const object::Stream& stream) const;
    object::Stream decoding_view(const object::Stream& stream) const;
    Dict last_filter_parms(const Dict& dict) const;
    std::optional<FaxParams> fax_params(const object::Stream& stream) const;
    std::expected<std::optional<bytes::Buffer>, CosError> jbig2_globals(
        const object::Stream& stream, std::uint64_t& allowance) const;
    std::expected<bytes::Bytes, CosError> decoded_image_spending(
        const object::Stream& stream, std::uint64_t limit, const dovel_filters::Chain& filters,
        std::uint64_t& allowance) const;
    std::optional<std::int64_t> stream_length(std::uint32_t number, std::uint16_t generation) const;

    // ---- generations and unreadable objects ----
    std::uint16_t generation(std::uint32_t number) const;
    std::optional<XrefEntry> xref_entry(std::uint32_t number) const;
    std::vector<std::uint16_t> accepted_generations(std::uint32_t number) const;
    std::optional<std::uint16_t> alternate_generation(std::uint32_t number,
                                                      std::uint16_t generation) const;
    bool xref_entry_is_exact(std::uint32_t number) const;
    static bool inspect_xref_generation_repair(std::span<const std::uint8_t> file,
                                               std::uint64_t header_offset, std::uint32_t number,
                                               const XrefEntry& entry,
                                               std::set<std::uint32_t>& noted,
                                               std::vector<std::string>& notes);
    std::vector<std::string> unreadable_objects() const;
    void note_repair(std::string text);
    std::vector<std::size_t> revision_ends() const;
    // The end of the revision holding `pos`: the first of `revision_limits`
    // past it, else the end of the file.
    std::size_t read_end(std::uint64_t pos) const;
    // Sets `revision_limits` from `revisions`.
    void set_revision_limits();
    std::vector<std::uint32_t> object_numbers() const;

    // ---- edit overlay ----
    std::uint32_t add(Object object);
    void set(std::uint32_t number, std::uint16_t generation, Object object);
    std::expected<void, CosError> set_existing(std::uint32_t number, std::uint16_t generation,
                                               Object object);
    void free(std::uint32_t number, std::uint16_t generation);
    // Stores under `number` what `change` makes of the object stored there
    // now, handing the stored object over instead of a copy, when this
    // handle alone holds it: a stored slot of that generation holding
    // `expected`, in no other handle's overlay, the object held by nothing
    // else (the caller keeps no pointer to it). The result is a new object,
    // as `set` stores. False, with nothing changed, otherwise; when
    // `change` throws, the object is put back as it was and the exception
    // passed on (`change` must leave the object unchanged when it throws).
    bool replace_sole(std::uint32_t number, std::uint16_t generation, const Object* expected,
                      const std::function<void(Object&)>& change);
    std::uint32_t allocate_num();
    // The highest object number the trailer or any object reachable from it
    // refers to, whether that object was found or lost.
    std::uint32_t highest_reference() const;
    // Every object number the trailer or any object reachable from it refers
    // to, whether that object was found or lost.
    std::unordered_set<std::uint32_t> referenced_numbers() const;
    // The first number above every such reference (kExhaustedNumber at most).
    std::uint32_t first_number_above_references() const;
    // The same for the file's own objects, read without this handle's stored
    // ones from its trailer (references to objects it added left out): the
    // same for every copy of the handle.
    std::uint32_t first_number_above_file_references() const;
    // A number no reference of the document names a higher one than,
    // whether reachable or not: the highest number an "N G R" in the file's
    // bytes, in the object streams its index places objects in, in the
    // trailer or in the handle's stored objects can name. Found without
    // parsing an object; none when the bytes are too odd to tell
    // (reference_scan.h).
    std::optional<std::uint32_t> reference_bound() const;
    Object adopt(Object object) const;
    bool is_edited(std::uint32_t number) const { return overlay.contains(number); }
    std::vector<std::uint32_t> modified_objects() const;
    bool full_save_required() const;
    std::expected<void, CosError> overlay_changes_from(const Document& other);
    void set_version(std::string text) { version = std::move(text); }

    // ---- security (encrypt.cpp) ----
    // Reads the /Encrypt value, obtains a key from the credentials and
    // installs the input handler; an /Encrypt naming no dictionary is
    // dropped with a note. Fails with PasswordRequired, WrongPassword or
    // UnsupportedSecurity.
    std::expected<void, CosError> authenticate(const Object& encrypt, const Credentials& credentials,
                                               std::vector<std::string>& notes);
    // The next save writes the document encrypted under a new handler.
    void set_encryption(const EncryptionParams& params);
    // The next save writes the document unencrypted.
    void remove_encryption();
    // The permissions of the input handler; none without one.
    std::optional<dovel_crypt::Permissions> permissions() const;
    // The handler of the next save; none means unencrypted.
    const dovel_crypt::SecurityHandler* output_handler() const;
    // The first string of the trailer's /ID (resolved), or empty bytes.
    std::vector<std::uint8_t> first_id() const;
    // Whether a stream's bytes stay as stored because the document was
    // opened without the key its method needs.
    bool reads_as_stored(const Dict& stream_dict) const;

private:
    friend class ObjectReader;
    // Where the search for a fresh number resumes once /Size is exhausted,
    // with the index and overlay size it was valid for.
    struct AllocResume {
        std::uint32_t number = 0;
        const XrefIndex* index = nullptr;
        std::size_t overlay_size = 0;
    };
    AllocResume alloc_resume_;
    // Once /Size is exhausted new objects take unused numbers; a number that
    // objects refer to but the file lost is not unused: taking it would make
    // those references name the new object (a page tree's lost kid would
    // become whatever was added). Found once, at the first such search.
    std::shared_ptr<const std::unordered_set<std::uint32_t>> lost_but_named_;
    struct Loaded;
    LoadResult load_from_file(std::uint32_t number, std::uint64_t offset) const;
    LoadResult load_compressed(std::uint32_t number, std::uint32_t container,
                               std::uint32_t index) const;
    LoadResult load_uncached(std::uint32_t number) const;
    // Whether a lent entry reads as this handle's own load would: every
    // number it stands on that an object stream holds, that stream decoded
    // by the lender within this handle's stream limit.
    bool lent_fits(std::uint32_t number, const state::Reads& reads) const;
    // Whether a lent object stream reads as this handle's own decoding
    // would: lent at no higher a limit, or decoded within this one's.
    bool lent_stream_fits(const state::ObjStm& stream) const;
    // Gives a loaded object to the handoff, when it holds objects of its
    // kind: the memory estimate it gave it with, else none.
    std::optional<std::size_t> give_handoff(std::uint32_t number, const LoadResult& result,
                                            const state::Reads& reads) const;
    // How the open handoff chooses what it is given (`giving` false where
    // this handle gives it nothing).
    struct HandoffChoice {
        bool giving = false;
        bool (*holds)(const object::Object&) = nullptr;
        std::span<const std::string_view> reads;
    };
    HandoffChoice handoff_choice() const;
    // Refuses `number` as giving it would (`state::refuse`), where this
    // handle gives: `entries` holds what the handoff's choices read of it.
    void refuse_handoff(std::uint32_t number, const Object& entries) const;
    std::optional<std::pair<ObjRef, Object>> parse_at(std::uint64_t offset, bool resolve_lengths,
                                                      CosError* failure = nullptr) const;
    SharedObject decrypted(Object object, ObjRef header) const;
    std::expected<void, CosError> parse_objstm(const object::Stream& s, state::ObjStm& out) const;
    void note_unreadable(std::uint32_t number, const CosError& failure) const;
    std::optional<std::pair<std::uint64_t, std::uint16_t>> header_near(std::uint32_t number,
                                                                      std::uint64_t offset) const;
    std::uint16_t current_generation(std::uint32_t number) const { return generation(number); }
};

// A copy of a handle with small private caches, for walks that read many
// objects once each; what the handle's own caches hold is taken from there.
class ObjectReader {
public:
    explicit ObjectReader(const Document& doc);
    LoadResult try_get(std::uint32_t number, std::uint16_t generation);
    SharedObject get(std::uint32_t number, std::uint16_t generation);
    const Document& document() const { return doc_; }
    Document& document_mut() { return doc_; }

private:
    Document doc_;
    std::uint64_t seen_streams_ = 0;
};

// One item of a walk: the reference read and the object (failures as Null).
struct ScanItem {
    ObjRef ref;
    SharedObject object;
};
// One item of a checked walk: the number and the read result.
struct ScanResultItem {
    std::uint32_t number = 0;
    LoadResult result;
};

// The numbers a walk reads, in the given order, through its own detached
// reader, each under the number's current generation.
class WalkNumbers {
public:
    WalkNumbers(ObjectReader reader, std::vector<std::uint32_t> numbers)
        : reader_(std::move(reader)), numbers_(std::move(numbers)) {}
    std::size_t size() const { return numbers_.size(); }

protected:
    // The next number with its current generation; none at the end.
    std::optional<ObjRef> advance();
    ObjectReader reader_;

private:
    std::vector<std::uint32_t> numbers_;
    std::size_t at_ = 0;
};

// A walk whose items carry the object, a failure reading as Null.
class ObjectWalk : public WalkNumbers {
public:
    using WalkNumbers::WalkNumbers;
    // The next object; none at the end.
    std::optional<ScanItem> next();
};

// A checked walk: its items carry the read result, so a failure is seen as
// the error it is rather than as a Null object.
class CheckedObjectWalk : public WalkNumbers {
public:
    using WalkNumbers::WalkNumbers;
    // The next read result; none at the end.
    std::optional<ScanResultItem> next();
    std::optional<ScanResultItem> next_result() { return next(); }
};

// Every live object (`object_numbers`), ascending; failures read as Null.
ObjectWalk scan_objects(const Document& doc);
// The same numbers and reader; items carry the read result.
CheckedObjectWalk scan_objects_checked(const Document& doc);
// The given numbers in the given order; items carry the read result.
CheckedObjectWalk scan_objects_subset(const Document& doc, std::vector<std::uint32_t> numbers);
// As `scan_objects_subset`, reading the objects as the opened file holds them.
CheckedObjectWalk scan_original_objects_subset(const Document& doc, std::vector<std::uint32_t> numbers);

namespace state {
using ObjectReader = document::ObjectReader;
}

}  // namespace dovel_cos::document
