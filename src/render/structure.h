// Read-only object access for the document summary. Two readers hand out the
// inspection reader's objects: `LazyStructure` opens the bytes as a COS
// document and converts an object only when asked for it (once), and
// `WholeFile` reads a document the inspection reader loaded whole.
//
// Objects and dictionaries returned by pointer are owned by the reader and
// live as long as it does, or until their caller lets go of them
// (`release`). The small accessors at the end are the one place
// that knows how the inspection reader stores names, strings and numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carbel/document.h"
#include "carbel/object.h"
#include "cos/document/document.h"
#include "cos/document/unkept.h"

namespace dovel_render::structure {

using carbel::ObjectId;
using carbel::object::Array;
using carbel::object::Dictionary;
using carbel::object::Object;
using Error = carbel::error::Error;
template <class T>
using Result = std::expected<T, Error>;

// Nesting depth of a conversion: a value at this depth converts, one deeper fails.
inline constexpr std::uint32_t kMaxConvertDepth = 128;
// References the lazy reader follows in one dereference: the hop that
// reaches this count fails.
inline constexpr std::uint32_t kLazyHopLimit = 128;
// Page-tree levels walked by `page_ids`.
inline constexpr std::size_t kPageTreeDepth = 256;
// Nodes of a page's /Parent chain visited for its fonts.
inline constexpr std::size_t kFontAncestors = 100;
// Objects `LazyStructure::preload` loads before it converts them.
inline constexpr std::size_t kPreloadBatch = 32;
// Per-stream decoding limit of the lazy reader's COS document.
inline constexpr std::uint64_t kLazyStreamLimit = 268435456;
// Nodes of a tree `page_ids` calls plain, fewer than.
inline constexpr std::size_t kPlainTreeNodes = 999999;
// Pages `page_ids` collects at most.
inline constexpr std::uint64_t kMaxPageIds = 4294967294ULL;

using FontMap = std::map<std::string, const Dictionary*>;
// (id of the last reference followed, object reached)
using Dereferenced = std::pair<std::optional<ObjectId>, const Object*>;

class Structure {
public:
    virtual ~Structure() = default;

    virtual const Dictionary& trailer() const = 0;
    virtual Result<const Object*> get_object(ObjectId id) const = 0;
    virtual bool encrypted() const = 0;
    // Follows references from `object` (returned as is when not one).
    virtual Result<Dereferenced> dereference(const Object& object) const;
    // The object `dereference` reaches from `object`, or null where it fails.
    virtual const Object* follow(const Object& object) const;
    Result<const Dictionary*> get_dictionary(ObjectId id) const;
    Result<const Dictionary*> catalog() const;
    // Page objects reachable from the catalog's /Pages, in page order.
    // `plain`, when given, is set to whether the tree has none of the shapes
    // page walks treat differently: the catalog and every node a dictionary
    // object of its own, each node a /Type /Page or a /Type /Pages with a
    // direct /Kids array of references, no node reached twice, none deeper
    // than the walk's levels, fewer than a million nodes. Any page walk
    // then finds these pages and no other.
    std::vector<ObjectId> page_ids(bool* plain = nullptr) const;
    // A page's fonts: the entries of `page_font_dictionaries`, the first
    // occurrence of a name winning.
    Result<FontMap> get_page_fonts(ObjectId page) const;
    // The resource dictionaries of the page and its ancestors, nearest first.
    virtual Result<std::vector<const Dictionary*>> page_resources(ObjectId page) const;
    // The /Font dictionaries of the page's resources and its ancestors', in
    // the order `get_page_fonts` reads them. Two pages with the same list
    // have the same fonts.
    virtual Result<std::vector<const Dictionary*>> page_font_dictionaries(ObjectId page) const;
    // Adds one /Font dictionary's fonts to `out` (names already there stay).
    virtual void add_fonts(const Dictionary& fonts, FontMap& out) const;
    // Readies the objects of `ids` that `get_object` would read next, one
    // after another (a reader holding every object does nothing).
    virtual void preload(std::span<const ObjectId> ids) const { (void)ids; }
    // `preload`, appending to `fresh` the ids of the objects it read and
    // now holds that no earlier call had read (a reader holding every
    // object reads none).
    virtual void preload_fresh(std::span<const ObjectId> ids, std::vector<ObjectId>& fresh) const {
        (void)fresh;
        preload(ids);
    }
    // Lets go of objects a `preload_fresh` read: a later `get_object` reads
    // them again, and until then `released` tells them. The caller holds
    // nothing that points into them (a reader holding every object keeps
    // them). `preload` passes them by.
    virtual void release(std::span<const ObjectId> ids) const { (void)ids; }
    virtual bool released(ObjectId id) const {
        (void)id;
        return false;
    }
};

// Whether `LazyStructure::make` refuses a document the COS store had to
// repair (beyond a lost /Prev link), or keeps it (see `repaired`).
enum class Repaired { Refused, Kept };

// The COS document's objects converted on first use.
class LazyStructure final : public Structure {
public:
    static std::expected<std::unique_ptr<LazyStructure>, std::string> make(
        dovel_cos::bytes::Buffer bytes, std::optional<std::string> password,
        Repaired repaired = Repaired::Refused);
    // The same reader over a COS opening the caller already made of the
    // same bytes with the same password, fresh and never edited, where that
    // opening is exactly what `make` would open at this reader's stream
    // limit (`reads_alike_at`): the opening is not made twice. The reader
    // works on a handle of it with stores of its own. An error text (dropped
    // by callers) where the opening may differ.
    static std::expected<std::unique_ptr<LazyStructure>, std::string> borrowing(
        const dovel_cos::document::Document& opening, Repaired repaired = Repaired::Refused);
    // Whether an opening and its objects read the same at a stream limit of
    // `limit` (at most the opening's own): where it read its sections, every
    // stream it decoded while opening (its cross-reference streams, the object
    // streams of the objects it checked) gave at most `limit` bytes and none
    // failed, the only readings a stream limit can change (objects read later
    // are decoded at the reader's own limit); where its index was rebuilt from
    // the object headers, nothing of it comes through an object stream and
    // its chain of cross-reference sections fails at both limits.
    static bool reads_alike_at(const dovel_cos::document::Document& opening, std::uint64_t limit);
    // Readers that `make` opened bytes for in this process, for tests.
    static std::uint64_t own_openings();

    const Dictionary& trailer() const override { return trailer_; }
    Result<const Object*> get_object(ObjectId id) const override;
    const Object* follow(const Object& object) const override;
    // Reads the objects as `get_object` reads them in turn, a few at a
    // time: their loads first, then their conversions, so that the code of
    // each step is run again while it is still at hand.
    void preload(std::span<const ObjectId> ids) const override;
    void preload_fresh(std::span<const ObjectId> ids, std::vector<ObjectId>& fresh) const override;
    void release(std::span<const ObjectId> ids) const override;
    bool released(ObjectId id) const override;
    // Objects converted and held now.
    std::size_t held_count() const;
    bool holds(ObjectId id) const;
    bool encrypted() const override;
    // Whether an object failed to load or convert.
    bool failed() const { return failed_; }
    // Whether the COS store repaired the document beyond a lost /Prev link.
    bool repaired() const;
    const dovel_cos::document::Document& document() const { return document_; }
    // Whether the reader reads through the caller's opening (`borrowing`).
    bool borrowed() const { return borrowed_; }

private:
    // The slots are made once, for every number of the document, and never
    // move: each holds its object in place until it is let go of.
    // Released: held once and let go of, read again as Unread is.
    enum class Fill : std::uint8_t { Unread, Failed, Held, Released };
    struct Slot {
        std::uint32_t number = 0;
        std::uint16_t generation = 0;  // the expected generation, once known
        bool generation_known = false;
        Fill fill = Fill::Unread;
        Object object;  // the converted object when Held
    };
    LazyStructure(dovel_cos::document::Document document, Dictionary trailer);
    // The slot of an object number, or null.
    Slot* slot(std::uint32_t number) const;
    // The slot of `id` where its generation is the expected one, or null.
    Slot* matching(ObjectId id) const;
    // `get_object` without the error: the object, or null.
    const Object* held(ObjectId id) const;
    // A loaded object converted into its slot (Held), or the failure noted.
    void hold(Slot& slot, const dovel_cos::document::LoadResult& loaded) const;
    // Loads the slot's object (Failed until it is held): Held already where
    // it was read straight into the slot, else the load to `hold`.
    dovel_cos::document::LoadResult load(Slot& slot) const;
    // An object stream member's bytes read into the slot (`context`).
    static std::optional<dovel_cos::document::MemberRead::Read> read_member(
        void* slot, std::span<const std::uint8_t> data, std::size_t offset, std::span<const std::string_view> keys);
    static std::expected<std::unique_ptr<LazyStructure>, std::string> over(
        dovel_cos::document::Document doc, Repaired repaired);

    dovel_cos::document::Document document_;
    Dictionary trailer_;
    mutable std::vector<Slot> slots_;
    mutable bool failed_ = false;
    bool borrowed_ = false;
};

// A document loaded whole by the inspection reader (borrowed).
class WholeFile final : public Structure {
public:
    explicit WholeFile(const carbel::document::Document& document) : document_(document) {}

    const Dictionary& trailer() const override { return document_.trailer; }
    Result<const Object*> get_object(ObjectId id) const override;
    bool encrypted() const override;
    Result<Dereferenced> dereference(const Object& object) const override;
    const Object* follow(const Object& object) const override;
    Result<std::vector<const Dictionary*>> page_resources(ObjectId page) const override;
    Result<std::vector<const Dictionary*>> page_font_dictionaries(ObjectId page) const override;
    void add_fonts(const Dictionary& fonts, FontMap& out) const override;

private:
    const carbel::document::Document& document_;
};

// COS objects as inspection-reader objects: /PieceInfo dropped, reals
// narrowed to 32 bits, references kept; `depth` counts direct nesting.
Result<Object> convert(const dovel_cos::object::Object& object, std::uint32_t depth);
Result<Dictionary> convert_dict(const dovel_cos::object::Dict& dict, std::uint32_t depth);

// ---- accessors of inspection-reader objects ----
std::optional<std::string_view> name_of(const Object& o);
std::optional<std::span<const std::uint8_t>> string_of(const Object& o);
const Array* array_of(const Object& o);
const Dictionary* dictionary_of(const Object& o);  // a dictionary only
// A dictionary, or a stream's dictionary.
const Dictionary* dict_or_stream(const Object& o);
const carbel::object::Stream* stream_of(const Object& o);
std::optional<std::int64_t> integer_of(const Object& o);
// An Integer converted to a 32-bit float, or a Real.
std::optional<float> number_of(const Object& o);
std::optional<bool> bool_of(const Object& o);
std::optional<ObjectId> reference_of(const Object& o);
// The value stored under `key`, as written, or null.
const Object* entry(const Dictionary& d, std::string_view key);
std::string_view bytes_view(std::span<const std::uint8_t> b);

}  // namespace dovel_render::structure
