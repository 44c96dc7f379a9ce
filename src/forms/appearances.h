// Copies of a document in which every field shows a drawn appearance: the
// display copy the session rebuilds after each edit (reusing cached
// drawings while nothing they were drawn from changed), and the print and
// signing copies drawn afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/field.h"
#include "forms/read/recording.h"

namespace dovel_forms::appearances {

// The form's NeedAppearances resolves to true: viewers are asked to draw
// field appearances again from the values.
bool need_appearances(const dovel_cos::document::Document& doc);

// Decoded XMP metadata of the catalog read at most.
inline constexpr std::uint64_t kMaxPdfaMetadataBytes = 8u << 20;

// The catalog's Metadata declares PDF/A conformance ("pdfaid:part").
bool declares_pdfa(const dovel_cos::document::Document& doc);

// Stored stream bytes the cache holds at most; an insertion past it empties
// the whole cache first.
inline constexpr std::uint64_t kMaxCachedBytes = 67108864;
// Objects of a widget's Parent chain its inputs take at most.
inline constexpr std::size_t kMaxInputChain = 64;

// The shared objects a widget's appearance was drawn from, compared by
// identity.
using Inputs = std::vector<dovel_cos::document::SharedObject>;

Inputs appearance_inputs(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef widget);

class FieldAppearanceCache {
public:
    void clear() {
        entries_.clear();
        equal_now_.clear();
        stored_bytes_ = 0;
        ++changes_;
        ++clears_;
        last_.reset();
        pass_.reset();
    }
    std::size_t size() const { return entries_.size(); }
    std::uint64_t stored_bytes() const { return stored_bytes_; }

    // The cached stream when its inputs are the very same objects.
    const dovel_cos::object::Stream* find(dovel_cos::object::ObjRef widget, const Inputs& inputs) const;
    void store(dovel_cos::object::ObjRef widget, Inputs inputs, const dovel_cos::object::Stream& stream);
    // Starts one pass over a document's widgets: forgets which kept and
    // current objects were found equal during the last one.
    void begin_pass() const { equal_now_.clear(); }

    // The copy the last call returned for `doc`, when `doc` is that call's
    // document unchanged and no entry was stored or dropped since: the same
    // steps would read the same objects, hit every entry and add the same
    // streams under the same numbers.
    const std::optional<dovel_cos::document::Document>* last_copy_for(const dovel_cos::document::Document& doc) const;
    // The fields its caller has just read from `doc`, for the next call on
    // that very document to take instead of reading them again.
    void know_fields(const dovel_cos::document::Document& doc, std::shared_ptr<const std::vector<Field>> fields) {
        known_fields_ = KnownFields{doc, std::move(fields)};
    }
    // The fields given for `doc` unchanged, or null.
    std::shared_ptr<const std::vector<Field>> known_fields(const dovel_cos::document::Document& doc) const;
    // Keeps a call's document (holding its objects, so no later edit can
    // leave it looking unchanged) and the copy it returned.
    void keep_last_copy(const dovel_cos::document::Document& doc, std::optional<dovel_cos::document::Document> copy);

    // The fields of `doc`: the last reading while it holds for `doc` (every
    // object it consulted unchanged, or changed only where it did not look),
    // else read afresh and kept. The very list `read::fields` gives.
    std::shared_ptr<const std::vector<Field>> fields_for(const dovel_cos::document::Document& doc);
    // The same list with the count of its last fields that only page
    // annotations reach (as `read::fields_with_adopted` counts them), from
    // the same one reading: opening takes both, and the display copy drawn
    // next finds the reading kept.
    struct FieldsRead {
        std::shared_ptr<const std::vector<Field>> fields;
        std::size_t adopted = 0;
    };
    FieldsRead fields_with_adopted_for(const dovel_cos::document::Document& doc);
    // The same list and count read once for a caller that asks nothing
    // more of this cache (a one-off report): the reading is neither recorded
    // nor kept, so it holds no copy of what it consulted.
    FieldsRead fields_with_adopted_once(const dovel_cos::document::Document& doc);
    // Whether a reading is kept for a later call to take.
    bool keeps_reading() const { return reading_.has_value(); }

    // One widget's appearance as a pass wrote it into its copy.
    struct Drawn {
        const Field* field = nullptr;  // in the pass's field list
        std::size_t widget = 0;
        std::string state;  // CheckBox and Radio
        dovel_cos::object::Stream stream;
    };
    // What the last pass decided and drew for the fields `fields`, while
    // everything it consulted holds for `doc` and no entry was stored or
    // dropped since: a pass now would decide the same, hit every entry it
    // stored and write the same streams. Null otherwise.
    const std::vector<Drawn>* kept_pass_for(const dovel_cos::document::Document& doc,
                                            const std::shared_ptr<const std::vector<Field>>& fields) const;
    void keep_pass(std::shared_ptr<const std::vector<Field>> fields, read::KeptReads reads, std::vector<Drawn> drawn);
    // Stores and emptyings so far.
    std::uint64_t changes() const { return changes_; }
    // Fresh readings and passes made so far (kept ones not counted).
    std::uint64_t readings() const { return readings_; }
    std::uint64_t passes() const { return passes_; }
    std::uint64_t clears() const { return clears_; }
    void count_pass() { ++passes_; }

private:
    std::unordered_map<dovel_cos::object::ObjRef, std::pair<Inputs, dovel_cos::object::Stream>> entries_;
    // Kept objects found equal in content to the store's current handle
    // during this pass (both held, so neither address can be reused): the
    // form dictionary, read again after the store dropped it, is compared
    // once per pass instead of once per widget.
    mutable std::unordered_map<const dovel_cos::object::Object*,
                               std::pair<dovel_cos::document::SharedObject, dovel_cos::document::SharedObject>>
        equal_now_;
    std::uint64_t stored_bytes_ = 0;
    // Counts every store and emptying of the entries.
    std::uint64_t changes_ = 0;
    struct LastCopy {
        dovel_cos::document::Document doc;
        std::optional<dovel_cos::document::Document> copy;
        std::uint64_t changes = 0;
    };
    std::optional<LastCopy> last_;
    struct KnownFields {
        dovel_cos::document::Document doc;
        std::shared_ptr<const std::vector<Field>> fields;
    };
    std::optional<KnownFields> known_fields_;
    struct KeptReading {
        read::KeptReads reads;
        std::shared_ptr<const std::vector<Field>> fields;
        std::size_t adopted = 0;
    };
    std::optional<KeptReading> reading_;
    struct KeptPass {
        std::shared_ptr<const std::vector<Field>> fields;
        read::KeptReads reads;
        std::uint64_t changes = 0;
        std::vector<Drawn> drawn;
    };
    std::optional<KeptPass> pass_;
    std::uint64_t readings_ = 0;
    std::uint64_t passes_ = 0;
    std::uint64_t clears_ = 0;
};

// The copy with drawn appearances, or none when every widget's own is kept.
std::optional<dovel_cos::document::Document> with_field_appearances_cached(const dovel_cos::document::Document& doc,
                                                                           FieldAppearanceCache& cache);
std::optional<dovel_cos::document::Document> with_field_appearances(const dovel_cos::document::Document& doc);
// The same for the copy of a page or a few: only the widgets among
// `widgets` (references of widget annotations) are drawn.
std::optional<dovel_cos::document::Document> with_field_appearances_of(
    const dovel_cos::document::Document& doc, const std::vector<dovel_cos::object::ObjRef>& widgets);

// (qualified name, first DVUndrawn character) of each field with a mark.
std::vector<std::pair<std::string, char32_t>> undrawn_fields(const dovel_cos::document::Document& doc);

}  // namespace dovel_forms::appearances
