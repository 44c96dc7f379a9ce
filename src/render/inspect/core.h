// The inspection entry and the summary reader.
//
// `inspect` turns a file's bytes and an optional password into the document
// summary: the renderer's reader decides whether the file opens and gives the
// version and the pages; the rest is read by an `Inspector` over the lazily
// converting structure reader, or, when that attempt is abandoned, over the
// whole-file inspection reader. Bad structure only becomes a note.
// `check_pages` re-opens written bytes and compares their page count.
//
// The `Inspector` members are defined where their concern lives: this file's
// .cpp holds the core readers and `fill`; navigation.cpp the destinations,
// name trees, actions and outline; resources.cpp labels, transitions and
// layer rows; annotations.cpp the annotation lookups; annotation_reading.cpp
// comments, links and annotation attachments; fields.cpp the form fields;
// layers.cpp, fonts.cpp and attachments.cpp (embedded files, portfolio,
// opening destination) the catalog-level lists.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/bytes.h"
#include "render/inspect.h"
#include "render/open_error.h"
#include "render/structure.h"

namespace lurra_syntax::pdf {
struct Pdf;
}
namespace lurra_syntax::xref {
struct DictDonor;
}

namespace dovel_render::inspect::core {

// The file bytes: a vector, or a mapping of the file kept alive by its owner.
using Bytes = dovel_cos::bytes::Buffer;
using structure::Dictionary;
using structure::Object;
using structure::ObjectId;

// The inspector's text allowance for its whole life.
inline constexpr std::uint64_t kTextAllowance = 67108864;
// The allowance of one `fill` call, and of the named-destination keys.
inline constexpr std::uint64_t kFillAllowance = 16777216;
// Custom properties taken from /Info.
inline constexpr std::size_t kMaxCustomProperties = 256;
// Longest /URI /Base kept, in bytes.
inline constexpr std::size_t kMaxBaseUri = 8192;
// XFA configuration data read at most.
inline constexpr std::size_t kXfaLimit = 16777216;
// Layers: /AS entries examined, /Category elements searched in each, group
// references read from all /AS entries, references of all /RBGroups.
inline constexpr std::size_t kMaxUsageEntries = 256;
inline constexpr std::size_t kMaxUsageCategories = 16;
inline constexpr std::size_t kMaxUsageGroups = 4096;
inline constexpr std::size_t kMaxRadioReferences = 4096;
// References of a /Parent chain climbed for a name prefix or a widget's root.
inline constexpr std::size_t kMaxParentChain = 65;
// Bytes the annotation records of one summary may take.
inline constexpr std::uint64_t kRecordBudget = 67108864;
// Links the annotation pass makes room for before it reads them.
inline constexpr std::size_t kReservedLinks = 65536;
// /Annots elements the annotation pass reads at a time.
inline constexpr std::size_t kAnnotationChunk = 64;
// Decode limit of the whole-file reader.
inline constexpr std::size_t kWholeFileDecodeLimit = 268435456;

// While one lives on a thread, the summaries read there count their links
// (`DocInfo::links_counted`) instead of listing them, for a report that
// shows only how many there are: each link is read and checked as when
// listed, and a manual's thousands of records are never made.
class CountingLinks {
public:
    CountingLinks();
    ~CountingLinks();
    CountingLinks(const CountingLinks&) = delete;
    CountingLinks& operator=(const CountingLinks&) = delete;
    static bool active();

private:
    bool outer_;
};

// `opened`, when given, receives on success the document the summary was
// read from (for renders of the same bytes that would otherwise open them
// again); it is left alone on failure. `opening`, when given, is the
// caller's fresh COS opening of the same bytes with the same password: the
// lazy attempt reads through a handle of it where it reads as its own
// opening would (`LazyStructure::borrowing`) instead of opening the bytes
// again.
std::expected<DocInfo, OpenError> inspect(const Bytes& bytes, const std::optional<std::string>& password,
                                          std::shared_ptr<const lurra_syntax::pdf::Pdf>* opened = nullptr,
                                          const dovel_cos::document::Document* opening = nullptr);

class Inspector;

// A structure pass begun at opening and finished when its results are first
// wanted: the lazy reader over the opened bytes and its inspector, whose
// page walk found the renderer's pages. Finishing it gives the summary the
// whole pass at opening would have given.
struct PendingStructure {
    Bytes bytes;
    std::optional<std::string> password;
    bool encrypt_entry = false;  // the renderer's trailer has /Encrypt
    bool rebuilt = false;        // the renderer rebuilt an unlinked last update
    // The COS store repaired the file and the whole-file reader fails or
    // misses pages: the pass reads the repaired document alone.
    bool repaired = false;
    std::unique_ptr<structure::LazyStructure> lazy;
    std::unique_ptr<Inspector> inspector;

    PendingStructure();
    PendingStructure(PendingStructure&&) noexcept;
    PendingStructure& operator=(PendingStructure&&) noexcept;
    ~PendingStructure();
    // Completes `info`, the summary `inspect_pending` gave (its pages,
    // version and file size untouched since), as `inspect` fills it.
    void finish(DocInfo& info);
    // Whether `finish` is sure to leave `info.encrypted` as `inspect_pending`
    // set it (the renderer's /Encrypt). It is for a repaired document: its
    // reader agreed with the renderer when the pass was put off and gives
    // the flag, and a pass that fails keeps the renderer's. Otherwise a
    // failed lazy read hands the summary to the whole-file reader, whose
    // trailer may say otherwise.
    bool keeps_encrypted() const { return repaired; }
    // The annotations of subtype `subtype` among those `finish` lists, read
    // by the lazy reader's annotation pass alone (which reads them as within
    // `finish`, whose reading it leaves as it was); none where that pass is
    // not the one `finish` reads them with or it fails (then only `finish`
    // tells). `pages`: the summary's pages.
    std::optional<std::size_t> count_annotations(const std::vector<model::PageInfo>& pages, std::string_view subtype);
    // False where `finish` is sure to list no layers: the lazy reader's
    // catalog, read without failing, has no /OCProperties.
    bool may_list_layers();
};

// `inspect`, with the structure pass left in `pending` where it can be put
// off: the lazy reader opens the bytes (unrepaired, or repaired where the
// whole-file reader then fails or misses pages), its page walk finds the renderer's pages
// and it agrees with the renderer on /Encrypt (the summary's `encrypted` is
// then already exact). Otherwise `pending` stays null and the summary is
// whole.
std::expected<DocInfo, OpenError> inspect_pending(const Bytes& bytes, const std::optional<std::string>& password,
                                                  std::unique_ptr<PendingStructure>& pending,
                                                  std::shared_ptr<const lurra_syntax::pdf::Pdf>* opened = nullptr,
                                                  const dovel_cos::document::Document* opening = nullptr);
// `inspect_pending` (with `pending`) or `inspect` (without) of bytes that
// `check_pages` opened with the same password: its opening `checked` (null:
// the bytes are opened) is read instead of opening them again; the caller
// hands it over and keeps no other handle. `opening`, a COS opening of the
// same bytes, is read through as `inspect_pending` reads it.
std::expected<DocInfo, OpenError> inspect_pending_checked(const Bytes& bytes,
                                                          const std::optional<std::string>& password,
                                                          std::unique_ptr<PendingStructure>* pending,
                                                          std::shared_ptr<const lurra_syntax::pdf::Pdf> checked,
                                                          const dovel_cos::document::Document* opening = nullptr);

// The parts of `info` that a change of form field values alone can alter
// (the fields, whether the document carries JavaScript, the XFA kind and the
// fonts), read again from `bytes` as `inspect` reads them; everything else
// is kept. False, with `info` unchanged, where `info` or the bytes are not
// read by the lazy reader alone (a repair, a failed object, the whole-file
// reader), or where the JavaScript flag may come from links (it is read
// again only with the rest).
bool reread_field_parts(const Bytes& bytes, const std::optional<std::string>& password, DocInfo& info);

// Reopens the bytes and checks that they hold `expected` pages; `opened`,
// when given, receives the document it opened (for renders of the same
// bytes that would otherwise open them again). `earlier`, the page
// dictionaries of an opening of an earlier version of the bytes, only saves
// work (`Pdf::new_with_password`). `counted`, when given, receives the
// number of pages found (`expected` when the bytes could not be opened).
std::expected<void, OpenError> check_pages(const Bytes& bytes, const std::optional<std::string>& password,
                                           std::size_t expected,
                                           std::shared_ptr<const lurra_syntax::pdf::Pdf>* opened = nullptr,
                                           std::shared_ptr<const lurra_syntax::xref::DictDonor> earlier = nullptr,
                                           std::size_t* counted = nullptr);

// The outcome of the structure pass: a summary, a failure text or a caught
// fault's text.
struct StructurePass {
    std::optional<DocInfo> summary;
    std::optional<std::string> failure;
    std::optional<std::string> fault;
};
// The lazy attempt, then (when it is abandoned) the whole-file attempt.
StructurePass read_structure(const Bytes& bytes, const std::optional<std::string>& password,
                             const std::vector<model::PageInfo>& pages,
                             const dovel_cos::document::Document* opening = nullptr);
// The pass merged into the renderer's summary; `encrypt_entry`: the
// renderer's trailer has /Encrypt.
void merge_structure(DocInfo& info, StructurePass pass, bool encrypt_entry);

// A text refused by an allowance (distinct from no text).
struct Refused {};
using Budgeted = std::expected<std::optional<std::string>, Refused>;

// Text helpers.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);
// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim_white(std::string_view text);
bool is_white(char32_t c);
std::optional<std::string> trimmed_text(const Object& object);
// Budgeted conversions: lossy UTF-8, or a PDF text string.
std::optional<std::string> spend(std::span<const std::uint8_t> bytes, std::uint64_t& allowance);
std::optional<std::string> spend_text_string(std::span<const std::uint8_t> bytes, std::uint64_t& allowance);
// Charges `text` (decoded from `raw` bytes) like `spend`.
std::optional<std::string> charge(std::size_t raw, std::string text, std::uint64_t& allowance);
std::string pretty_date(std::string_view text);

// The page labels' seen set keys nodes by their storage address.
using NodeSet = std::set<const void*>;
// Keys view the tree's own name and string bytes, which live as long as the
// structure read (as the values do).
using NamedDests = std::unordered_map<std::string_view, const Object*>;
using FlatTree = std::vector<std::pair<std::string, const Object*>>;
// One node of the /Dests tree as the lookups descend it: its names (the
// first of a key kept), read once, and its kids with their /Limits, each
// read when a lookup first looks at it.
struct DestsNode {
    struct Kid {
        const Dictionary* node = nullptr;
        std::optional<std::pair<std::string_view, std::string_view>> limits;
    };
    NamedDests names;
    const structure::Array* kids = nullptr;
    std::vector<std::optional<Kid>> read;
};
using Destination = std::pair<std::size_t, model::DestView>;

struct ObjectIdHash {
    std::size_t operator()(const ObjectId& id) const noexcept { return carbel::ObjectIdHash{}(id); }
};
// What a field hands to its child fields.
struct FieldInheritance {
    std::string parent_name;
    std::optional<std::string> field_type;
    std::optional<std::int64_t> flags;
};
// The state of one summary build's field reading.
struct FieldWalk {
    std::vector<ObjectId> ancestors;
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    std::unordered_set<ObjectId, ObjectIdHash> listed;
};
// Levels of forms inside forms whose fonts are listed.
inline constexpr std::uint32_t kMaxFormDepth = 32;
// Where a form whose fonts are listed was found.
enum class FormKind { XObject, Appearance };
// The state of one font listing: keys listed (name, subtype, embedded), and
// the /XObject dictionaries, forms, form /Font dictionaries and /Annots
// arrays read.
struct FontWalk {
    std::set<std::tuple<std::string, std::string, bool>> seen;
    std::unordered_set<const Dictionary*> xobjects;
    std::unordered_set<const structure::Array*> annots;
    std::unordered_set<ObjectId, ObjectIdHash> forms;
    std::unordered_set<const Dictionary*> font_dictionaries;
    // The font dictionaries described already: one read again describes
    // the same font, so it is not read again.
    std::unordered_set<const Dictionary*> fonts_described;
};
// The actions a test looks for: any, or JavaScript only.
enum class ActionKind { Any, Script };
// Annotation reference → where it was first listed.
using FirstListing = std::unordered_map<ObjectId, model::Location, ObjectIdHash>;

class Inspector {
public:
    explicit Inspector(const structure::Structure& structure);

    void fill(DocInfo& info);
    // The document information of the trailer's /Info, and the catalog's
    // tagged flag (parts of `fill`).
    void information(DocInfo& info);
    void tagging(DocInfo& info, const Dictionary& catalog) const;

    // ---- small readers (core.cpp) ----
    // The reader's dereference, or the object itself when that fails.
    const Object& resolve(const Object& object) const;
    const Dictionary* dict(const Object& object) const;
    const Object* get(const Dictionary& d, std::string_view key) const;  // resolved
    std::optional<std::string> name(const Dictionary& d, std::string_view key) const;
    std::optional<std::string> text(const Dictionary& d, std::string_view key) const;
    Budgeted budgeted_text_within(const Dictionary& d, std::string_view key, std::uint64_t& allowance) const;

    // ---- destinations, name trees, actions, outline (navigation.cpp) ----
    std::optional<Destination> dest(const Object& object, std::uint32_t depth) const;
    std::optional<std::size_t> page_of(const Object& entry) const;
    const Object* named_dest(std::string_view name) const;
    void name_tree_raw(const Dictionary& node, NodeSet& seen, std::uint32_t depth, NamedDests& map,
                       std::uint64_t& allowance) const;
    // The catalog's /Names /Dests tree, and the value of `key` in it found
    // by descending through the kids whose /Limits hold the key.
    const Dictionary* dests_tree() const;
    const Object* tree_lookup(const Dictionary& node, std::string_view key, NodeSet& seen,
                              std::uint32_t depth) const;
    DestsNode& dests_node(const Dictionary& node) const;
    const DestsNode::Kid& dests_kid(DestsNode& node, std::size_t i) const;
    FlatTree name_tree(const Dictionary& node, NodeSet& seen, std::uint32_t depth,
                       std::uint64_t& allowance) const;
    std::optional<model::LinkTarget> action_target(const Dictionary& action, std::uint64_t& allowance) const;
    std::optional<std::string> action_file(const Dictionary& action) const;
    std::optional<bool> new_window(const Dictionary& action) const;
    // Whether /A or /AA holds an action (of any kind, or a JavaScript one),
    // and the same for a field or any field below it.
    bool carries(const Dictionary& d, ActionKind kind) const;
    bool carries_action(const Dictionary& d) const;
    bool carries_script(const Dictionary& d) const;
    bool has_action(const Object& field, ActionKind kind = ActionKind::Any) const;
    bool has_action_seen(const Object& object, std::uint32_t depth,
                         std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash>& seen,
                         ActionKind kind = ActionKind::Any) const;
    void outline(DocInfo& info, std::uint64_t& fill_allowance);

    // ---- resources (resources.cpp) ----
    void page_labels(DocInfo& info) const;
    void transitions(DocInfo& info) const;
    void layer_order_rows(const std::vector<const Object*>& items, std::size_t depth,
                          const std::unordered_map<ObjectId, std::size_t, ObjectIdHash>& layers,
                          std::set<ObjectId>& seen, std::map<ObjectId, std::string>& labels,
                          std::vector<model::LayerRow>& rows) const;
    void xfa_kind(DocInfo& info, const Dictionary& catalog, bool has_fields) const;
    // Layers, radio-button groups and layer rows (layers.cpp).
    void layers(DocInfo& info, const Dictionary& catalog);
    // Embedded files, portfolio and opening destination (attachments.cpp).
    void embedded_files(DocInfo& info, const Dictionary& catalog, std::uint64_t& allowance) const;
    void portfolio(DocInfo& info, const Dictionary& catalog) const;
    void open_destination(DocInfo& info, const Dictionary& catalog) const;
    // The embedded file's /Params /Size, else its stored length.
    std::optional<std::uint64_t> embedded_file_size(const Dictionary& filespec) const;
    // /UF, else /F of a file specification; empty when neither gives a text.
    std::string attachment_name(const Dictionary& filespec, std::uint64_t& allowance) const;
    // Fonts the pages use, their forms' and annotation appearances' included,
    // sorted by name (fonts.cpp).
    void fonts(DocInfo& info) const;
    model::FontInfo font_info(const Dictionary& font) const;
    void list_fonts(const structure::FontMap& map, FontWalk& walk, DocInfo& info) const;
    void form_fonts(const Dictionary& resources, FontWalk& walk, std::uint32_t depth, DocInfo& info) const;
    void read_form(const Object& value, FormKind kind, FontWalk& walk, std::uint32_t depth, DocInfo& info) const;
    void appearance_fonts(ObjectId page, FontWalk& walk, DocInfo& info) const;

    // ---- annotation reading (annotation_reading.cpp) ----
    // Comment records, links and annotation attachments of every page.
    void annotations(DocInfo& info, std::uint64_t& allowance) const;
    bool is_fill_sign(const Dictionary& annot, std::string_view subtype) const;
    std::optional<model::Rgb> annotation_colour(const Dictionary& annot, std::string_view subtype) const;
    // `listed`: the /Annots entry as written.
    std::optional<model::Annotation> annotation_record(const Dictionary& annot, const Object& listed,
                                                       std::string subtype, model::Location at,
                                                       const FirstListing& first) const;
    void callout(const Dictionary& annot, model::Annotation& a) const;
    void link(DocInfo& info, const Dictionary& annot, model::Location at, std::uint64_t& allowance,
              std::unordered_set<ObjectId, ObjectIdHash>& refused_quads) const;
    void annotation_attachment(DocInfo& info, const Dictionary& annot, model::Location at,
                               std::uint64_t& allowance) const;

    // Whether an /Annots element is an annotation the annotation pass let
    // go of (unread since): one that is neither a field widget nor carries
    // appearances, which the later sweeps over the pages' annotations pass
    // by unread.
    bool plain_annotation(const Object& element) const;
    // A page's /Annots array, unless it is an indirect array already in
    // `read` (which it joins): an array several pages list by one
    // reference is read for the first of them.
    const structure::Array* page_annots(ObjectId page, std::unordered_set<ObjectId, ObjectIdHash>& read) const;

    // ---- form fields (fields.cpp) ----
    // A widget the page sweep takes for a field's (/FT, /T or /Parent).
    bool field_widget(const Dictionary& annot) const;
    // The /Fields walk and the page widget sweep; sets `has_javascript`.
    void read_fields(DocInfo& info, const Dictionary& catalog);
    // One field and its terminal descendants, appended to `out`.
    void field(const Object& object, const FieldInheritance* inherited, std::vector<model::Field>& out,
               FieldWalk& walk, std::uint32_t depth);
    std::optional<std::string> field_value(const Dictionary& field, const std::optional<std::string>& ft);
    // The partial names up a /Parent chain from `start`, root first, joined with ".".
    std::string parent_chain_prefix(ObjectId start) const;
    // `annotation_pages`, built on first use and kept.
    const std::unordered_map<ObjectId, std::size_t, ObjectIdHash>& annotation_page_map();

    // ---- annotation lookups (annotations.cpp) ----
    std::unordered_map<ObjectId, std::size_t, ObjectIdHash> annotation_pages() const;
    std::optional<ObjectId> widget_naming(const Object& field);

    const std::vector<ObjectId>& pages() const { return page_ids_; }
    // Whether the page tree is plain (`Structure::page_ids`).
    bool plain_tree() const { return plain_tree_; }
    const std::unordered_map<ObjectId, std::size_t, ObjectIdHash>& page_index() const { return page_index_; }
    // The /Dests name tree of the catalog's /Names read whole, on first
    // use: lookups descend the tree and read it whole only for a name the
    // descent misses.
    const NamedDests& named_destinations() const;
    const structure::Structure& structure() const { return structure_; }
    std::uint64_t text_allowance = kTextAllowance;
    // A field left out for the text allowance, or one listed, carries a
    // JavaScript action.
    bool dropped_scripts = false;
    bool field_scripts = false;

private:
    bool plain_tree_ = false;  // set by the walk that fills `page_ids_`
    std::vector<ObjectId> page_ids_;
    const structure::Structure& structure_;
    std::unordered_map<ObjectId, std::size_t, ObjectIdHash> page_index_;
    mutable std::optional<NamedDests> named_destinations_;
    mutable std::unordered_map<const void*, DestsNode> dests_nodes_;
    // Counts the reads that leave views into objects in the destination
    // lookups' stores above.
    mutable std::size_t dests_reads_ = 0;
    // Whether the annotation pass let go of any annotation.
    mutable bool released_any_ = false;
    std::optional<std::unordered_map<ObjectId, ObjectId, ObjectIdHash>> widget_names_;
    std::optional<std::unordered_map<ObjectId, std::size_t, ObjectIdHash>> annotation_pages_;
};

}  // namespace dovel_render::inspect::core
