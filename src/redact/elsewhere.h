// Where redacted words still occur after the scrub: bookmark titles,
// embedded files and file attachment annotations, comments, XMP streams
// held by objects other than the catalog and the pages, the private data
// of other applications (/PieceInfo), scripts (the document's JavaScript and
// the scripts of actions), form fields' names, descriptions, options and
// values, and the names of named destinations. Counting only:
// nothing is changed, and every walk is bounded and counts a cut as a place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/metadata.h"

namespace dovel_redact::elsewhere {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using metadata::Search;

// Outline items examined at most.
inline constexpr std::size_t kMaxOutlineItems = 100000;
// Name-tree nodes examined at most, and their deepest level.
inline constexpr std::size_t kMaxNameTreeNodes = 100000;
inline constexpr std::size_t kMaxNameTreeDepth = 32;
// Objects followed, nesting and decoded bytes read in the private data of
// other applications, at most.
inline constexpr std::size_t kMaxPrivateObjects = 10000;
inline constexpr std::size_t kMaxPrivateDepth = 64;
inline constexpr std::uint64_t kMaxPrivateBytes = 16777216;
// Actions followed (with their /Next chains) and form fields examined, at
// most, and the deepest field tree.
inline constexpr std::size_t kMaxActions = 100000;
inline constexpr std::size_t kMaxFields = 100000;
inline constexpr std::size_t kMaxFieldDepth = 64;
// Decoded bytes of one script stream read, at most.
inline constexpr std::uint64_t kMaxScriptBytes = 16777216;

// Places listed with their objects, at most.
inline constexpr std::size_t kMaxPlacesListed = 1000;

// The kinds of place, in the order of the counts below.
enum class Kind : std::uint8_t {
    BookmarkTitle,
    Attachment,
    Comment,
    MetadataStream,
    PrivateData,
    Script,
    Field,
    Destination,
};

// One place that holds the words: its kind and the number of the object it
// is in (the bookmark item, the name-tree node, the annotation, the stream,
// the owner of the private data, the action, the field, the catalog...).
// Object 0 is no object: a walk cut at its limit, or a value the trailer
// holds directly.
struct Place {
    Kind kind = Kind::BookmarkTitle;
    std::uint32_t object = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

struct Leftovers {
    std::uint64_t bookmark_titles = 0;
    std::uint64_t attachments = 0;
    std::uint64_t comments = 0;
    std::uint64_t metadata_streams = 0;
    // The search matched every non-blank value: the counts are of places
    // that may hold the words.
    bool unsearchable = false;
    // /PieceInfo values (other applications' private data) that hold them.
    std::uint64_t private_data = 0;
    // Scripts: the document's JavaScript (names and scripts of the
    // /JavaScript name tree) and the /JS of actions (open action, additional
    // actions of the catalog, pages, annotations and fields, annotations'
    // and bookmarks' actions, each /Next chain).
    std::uint64_t scripts = 0;
    // Form fields whose /T, /TU, /Opt or /V holds them (each field once).
    std::uint64_t fields = 0;
    // Named destinations whose name holds them (in /Dests and the /Dests
    // name tree), and destination names bookmarks, links and go-to actions
    // refer to.
    std::uint64_t destinations = 0;
    // Every place counted above, in the order found, with its object; the
    // first kMaxPlacesListed only, and `places_cut` when there were more.
    std::vector<Place> places;
    bool places_cut = false;
    friend bool operator==(const Leftovers&, const Leftovers&) = default;
};

// The places that still hold words of the collected texts.
Leftovers find(const Document& doc, std::span<const std::string> texts, bool complete);

// Replaces each form field's description (/TU, the text a viewer shows as
// the field's tool tip; nothing refers to it) that holds words of the
// collected texts with `overlay`, or removes it when `overlay` is empty.
// Fields stored as objects of their own only, within the field walk's
// limits; names, options and values are left (other objects and the form's
// data may refer to them) and stay counted by `find`. Returns how many were
// changed.
std::uint64_t replace_descriptions(Document& doc, std::span<const std::string> texts, bool complete,
                                   std::string_view overlay);

// Whether a text entry (absent: no) holds redacted words: a string,
// not blank, that passes the value test.
bool text_holds(const Document& doc, const Object* value, Search& search);
// Whether an embedded file's Filespec dictionary holds redacted words in /F, /UF or /Desc.
bool attachments(const Document& doc, const Object* value, Search& search);

}  // namespace dovel_redact::elsewhere
