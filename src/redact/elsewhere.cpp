// The count of places that still hold redacted words.
#include "redact/elsewhere.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/document_source.h"
#include "redact/metadata_utf.h"
#include "redact/page.h"
#include "redact/sanitize_owned.h"
#include "redact/text.h"

namespace dovel_redact::elsewhere {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// The number of the object a value refers to, or `outer` (the object that
// holds it) for a direct value.
std::uint32_t number(const Object* value, std::uint32_t outer) {
    // A null pointer has no reference either, so it too yields `outer`. A value 12 0 R held in
    // object 5 gives 12; a direct value there gives 5.
    const auto ref = value ? value->as_ref() : std::nullopt;
    return ref ? ref->num : outer;
}

// Hands back the counter itself so that `note` can raise it in place. Destination leaves the
// switch and reaches the last return, and so would a new Kind without a case of its own: it would
// be counted as a destination.
std::uint64_t& count_of(Leftovers& out, Kind kind) {
    switch (kind) {
        case Kind::BookmarkTitle: return out.bookmark_titles;
        case Kind::Attachment: return out.attachments;
        case Kind::Comment: return out.comments;
        case Kind::MetadataStream: return out.metadata_streams;
        case Kind::PrivateData: return out.private_data;
        case Kind::Script: return out.scripts;
        case Kind::Field: return out.fields;
        case Kind::Destination: break;
    }
    return out.destinations;
}

// Counts one place of the kind and lists it with its object.
void note(Leftovers& out, Kind kind, std::uint32_t object) {
    std::uint64_t& count = count_of(out, kind);
    // The counter stops at its maximum instead of wrapping round to zero.
    if (count != UINT64_MAX) ++count;
    // The list is capped but the counters are not, so a count can exceed the entries listed for
    // its kind; `places_cut` tells the caller that this happened.
    if (out.places.size() < kMaxPlacesListed)
        out.places.push_back(Place{kind, object});
    else
        out.places_cut = true;
}

// Records a reference as visited; false when it was already.
bool first_visit(std::set<ObjRef>& visited, const Object& value) {
    // A direct value has no reference to remember and passes as new each time. That can't loop,
    // because a cycle in the object graph has to go through a reference, and the second arrival at
    // that reference gives false.
    const auto ref = value.as_ref();
    return !ref || visited.insert(*ref).second;
}

// Walks the outline by /First and /Next with a stack of its own, so deep nesting doesn't use up
// the call stack. The top slot is overwritten with the next sibling and the child goes above it:
// an item A with sibling B and child C turns [A] into [B, C], so C's subtree is finished before B.
// A long row of siblings therefore doesn't lengthen the stack.
void bookmark_titles(const Document& doc, const Dict& catalog, Search& search, Leftovers& out) {
    const auto outlines = sanitize::sub(doc, catalog, "Outlines");
    const Object* first = outlines ? outlines->get("First") : nullptr;
    if (first == nullptr) return;
    std::vector<Object> stack{*first};
    std::set<ObjRef> visited;
    std::size_t examined = 0;
    while (!stack.empty()) {
        // Stops outlines whose /Next or /First leads back to an earlier item. Repeats and values
        // that aren't dictionaries are dropped without using up the item allowance.
        if (!first_visit(visited, stack.back())) {
            stack.pop_back();
            continue;
        }
        const auto item = doc.resolve(stack.back());
        const Dict* dict = dict_of(item.get());
        if (dict == nullptr) {
            stack.pop_back();
            continue;
        }
        // Reached with one more dictionary than the allowance. The titles from here on stay
        // unread, so the cut itself is counted as one title, listed with object 0 because no
        // single object stands for it.
        if (examined >= kMaxOutlineItems) return note(out, Kind::BookmarkTitle, 0);
        // Has to come before the stack is changed below, since the object number is read from the
        // top slot. A direct item is listed as 0.
        if (text_holds(doc, dict->get("Title"), search)) note(out, Kind::BookmarkTitle, number(&stack.back(), 0));
        const Object* next = dict->get("Next");
        const Object* child = dict->get("First");
        if (next != nullptr) {
            stack.back() = *next;
            if (child != nullptr) stack.push_back(*child);
        } else if (child != nullptr) {
            stack.back() = *child;
        } else {
            stack.pop_back();
        }
        ++examined;
    }
}

// The keys of a name tree and their values, each node once, with the number
// of the node's object (`outer`, the object holding the tree, for a direct
// root); false when the walk was cut.
template <class Visit>
bool walk_name_tree(const Document& doc, const Object* tree, std::uint32_t outer, Visit&& visit) {
    if (tree == nullptr) return true;
    std::vector<std::tuple<Object, std::size_t, std::uint32_t>> stack{{*tree, 0, outer}};
    std::set<ObjRef> visited;
    std::size_t examined = 0;
    while (!stack.empty()) {
        // The entry is moved out before the pop because the pushes further down may reallocate the
        // stack, which would leave a reference into it dangling.
        auto [node, depth, holder] = std::move(stack.back());
        stack.pop_back();
        // For a direct node this is the holder handed down from its parent, so nested direct nodes
        // are listed under the nearest ancestor that has a number.
        const std::uint32_t here = number(&node, holder);
        if (!first_visit(visited, node)) continue;
        const auto resolved = doc.resolve(node);
        const Dict* dict = dict_of(resolved.get());
        if (dict == nullptr) continue;
        // The root has depth 0, so nodes down to and including `kMaxNameTreeDepth` are read. The
        // first dictionary beyond either limit ends the whole walk, not just its own branch.
        if (examined >= kMaxNameTreeNodes || depth > kMaxNameTreeDepth) return false;
        if (const Object* n = dict->get("Names")) {
            const auto list = doc.resolve(*n);
            if (const auto* array = list ? list->as_array() : nullptr) {
                // /Names is one flat array of key, value, key, value. With five elements, i takes
                // 0, 2 and 4; the key at 4 has no element 5 after it and is visited with a null
                // value, so its text is still searched.
                for (std::size_t i = 0; i < array->size(); i += 2)
                    visit((*array)[i], i + 1 < array->size() ? &(*array)[i + 1] : nullptr, here);
            }
        }
        if (const Object* k = dict->get("Kids")) {
            const auto kids = doc.resolve(*k);
            // Kids are taken from the back of the stack, so the last one is walked first. This
            // affects the order of the listed places and which nodes a cut leaves out.
            if (const auto* array = kids ? kids->as_array() : nullptr)
                for (const Object& kid : *array) stack.emplace_back(kid, depth + 1, here);
        }
        ++examined;
    }
    return true;
}

void embedded_files(const Document& doc, const ObjRef& root, const Dict& catalog, Search& search,
                    Leftovers& out) {
    // Without a /Names dictionary the tree passed on is null; the walk then returns true and
    // nothing is counted.
    const auto names = sanitize::sub(doc, catalog, "Names");
    const bool whole = walk_name_tree(
        doc, names ? names->get("EmbeddedFiles") : nullptr, number(catalog.get("Names"), root.num),
        [&](const Object& key, const Object* value, std::uint32_t node) {
            // The key and the file specification are joined in one condition, so an entry that
            // matches in both is counted once. It is listed under the specification's object, or
            // under the tree node when that is direct or absent.
            if (text_holds(doc, &key, search) || attachments(doc, value, search))
                note(out, Kind::Attachment, number(value, node));
        });
    // A walk cut short counts as holding the word once more.
    if (!whole) note(out, Kind::Attachment, 0);
}

void attachment_annotations(const Document& doc, const std::vector<dovel_model::Page>& pages, Search& search,
                            Leftovers& out) {
    for (const auto& page : pages) {
        for (const Object& entry : annots_of(doc, page.dict)) {
            const auto annot = doc.resolve(entry);
            const Dict* dict = dict_of(annot.get());
            // Only the file specification is looked at here. The annotation's own texts are
            // searched by `comments`, so one annotation can count both as an attachment and as a
            // comment.
            if (dict == nullptr || subtype(doc, *dict) != "FileAttachment") continue;
            if (attachments(doc, dict->get("FS"), search))
                note(out, Kind::Attachment, number(&entry, page.reference.num));
        }
    }
}

// Whether an annotation's rich text holds redacted words or can't be read.
bool rich_text_counts(const Document& doc, const Object& rc, Search& search) {
    const auto value = doc.resolve(rc);
    std::string text;
    if (const auto* stream = value ? value->as_stream() : nullptr) {
        // Only the first filter is decoded below, so a stream with a longer chain would still be
        // encoded when searched. It is counted as holding the words instead.
        if (stream->filters().size() > 1) return true;
        // Data that can't be decoded, or isn't accepted as UTF-8 just after, counts too: an
        // unreadable text can't be shown to be free of the words.
        const auto decoded = doc.with_direct_parms(*stream).decoded_first_filter_strict(metadata::kMaxXmpBytes);
        if (!decoded) return true;
        auto utf8 = metadata::utf::from_utf8(*decoded);
        if (!utf8) return true;
        text = std::move(*utf8);
    } else if (const auto* s = value ? value->as_string() : nullptr) {
        text = metadata::text_string(*s);
    }
    // The search runs on the values drawn from the XML and joined, not on the raw markup.
    const std::string values = metadata::joined(metadata::xml_values(text));
    return !metadata::utf::blank(values) && search.holds(values);
}

void comments(const Document& doc, const std::vector<dovel_model::Page>& pages, Search& search, Leftovers& out) {
    // Shared by all pages, so an annotation object that several pages list is counted once, under
    // its own number.
    std::set<ObjRef> visited;
    for (const auto& page : pages) {
        for (const Object& entry : annots_of(doc, page.dict)) {
            if (!first_visit(visited, entry)) continue;
            const auto annot = doc.resolve(entry);
            const Dict* dict = dict_of(annot.get());
            if (dict == nullptr) continue;
            const auto kind = subtype(doc, *dict);
            // A popup shows the text of the annotation it belongs to, which is examined itself.
            // Widgets belong to form fields, whose texts are counted in the field walk of
            // `scripts_and_destinations`.
            if (kind == "Popup" || kind == "Widget") continue;
            const Object* rc = dict->get("RC");
            // One note per annotation, however many of the four entries match. Rich text that
            // can't be read is enough by itself, even when /Contents holds nothing.
            if ((rc != nullptr && rich_text_counts(doc, *rc, search)) || text_holds(doc, dict->get("Contents"), search) ||
                text_holds(doc, dict->get("T"), search) || text_holds(doc, dict->get("Subj"), search))
                note(out, Kind::Comment, number(&entry, page.reference.num));
        }
    }
}

void metadata_streams(const Document& doc, Search& search, Leftovers& out) {
    const std::vector<ObjRef> scrubbed = metadata::catalog_and_pages(doc);
    // The objects whose directly attached metadata this count leaves out; the set makes the test
    // in the loop below quick.
    const std::set<ObjRef> own(scrubbed.begin(), scrubbed.end());
    constexpr std::string_view kKeys[] = {"Metadata"};
    const auto holders = sanitize::owners(doc, kKeys);
    // Without the list of holders nothing can be ruled out, so the failure is counted as one
    // stream with no object.
    if (!holders) return note(out, Kind::MetadataStream, 0);
    std::vector<sanitize::CollectedMetadata> found;
    for (const auto& [ref, held] : holders->owners) {
        const auto object = doc.get(ref.num, ref.generation);
        if (object) sanitize::collect_owned(*object, held, 0, found, ref);
    }
    std::set<ObjRef> visited;
    for (const auto& c : found) {
        // Skips only metadata sitting at the top level of those objects; metadata nested deeper in
        // them is still examined. The test comes before the value is marked as visited, so a
        // stream shared by a page and another object is still counted through the other one.
        if (c.top_level && own.contains(c.owner)) continue;
        if (!first_visit(visited, c.value)) continue;
        const auto resolved = doc.resolve(c.value);
        // Values that aren't streams are passed over. An indirect stream is listed under its own
        // number, a direct one under its owner's.
        if (resolved && resolved->as_stream() != nullptr && search.xmp(doc, c.value))
            note(out, Kind::MetadataStream, number(&c.value, c.owner.num));
    }
}

// Whether a value of another application's private data holds redacted
// words: its strings and names, and the decoded bytes of its streams, read
// through references within the walk's allowances. What can't be read or
// lies past them counts as holding them.
class PrivateWalk {
public:
    // One walk object is meant to serve all the values of a document: the visited references and
    // both allowances carry over from one call of `holds` to the next.
    PrivateWalk(const Document& doc, Search& search) : doc_(doc), search_(search) {}

    // Recurses by type and stops at the first hit, so true means at least one match or something
    // unread, not how many. Following a reference costs a level of depth, as does entering an
    // array element or a dictionary entry.
    bool holds(const Object& value, std::size_t depth) {
        if (depth > kMaxPrivateDepth) return true;
        if (const auto ref = value.as_ref()) {
            // Breaks cycles, and also means that an object shared by two holders is judged once: a
            // hit in it is reported for the first holder that reaches it, not again for the
            // second.
            if (!visited_.insert(*ref).second) return false;
            // The counter stays above the limit once passed, so from then on any reference not
            // seen before counts as holding the words.
            if (++objects_ > kMaxPrivateObjects) return true;
            const auto resolved = doc_.resolve(value);
            return resolved && holds(*resolved, depth + 1);
        }
        if (const auto* s = value.as_string()) {
            const std::string text = metadata::text_string(*s);
            return !metadata::utf::blank(text) && search_.holds(text);
        }
        if (const auto name = value.as_name()) return !name->empty() && search_.holds(*name);
        if (const auto* array = value.as_array()) {
            for (const Object& element : *array)
                if (holds(element, depth + 1)) return true;
            return false;
        }
        if (const auto* stream = value.as_stream()) {
            // The stream's dictionary comes first; a hit there saves decoding the data and
            // spending the byte allowance.
            if (holds_in(stream->dict, depth)) return true;
            if (stream->data.empty()) return false;
            // Keeps the subtraction below from giving zero or wrapping. The allowance is for all
            // streams together: were it 100 bytes with 70 already decoded, the next stream would
            // get 30. Once it is spent, each further stream with data counts as holding the words.
            if (decoded_ >= kMaxPrivateBytes) return true;
            auto bytes = doc_.decoding_view(*stream).decoded_strict_within(kMaxPrivateBytes - decoded_);
            if (!bytes) return true;
            decoded_ += bytes->size();
            // The view borrows from `bytes`, which must stay alive until the search is done.
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            return !metadata::utf::blank(text) && search_.holds(text);
        }
        if (const auto* dict = value.as_dict()) return holds_in(*dict, depth);
        return false;
    }

private:
    // Searches the values of the entries; the keys themselves are not searched.
    bool holds_in(const Dict& dict, std::size_t depth) {
        for (const auto& [key, entry] : dict)
            if (holds(entry, depth + 1)) return true;
        return false;
    }

    const Document& doc_;
    Search& search_;
    // These three live as long as the walk and are not reset between calls.
    std::set<ObjRef> visited_;
    std::uint64_t objects_ = 0;
    std::uint64_t decoded_ = 0;
};

void private_data(const Document& doc, Search& search, Leftovers& out) {
    constexpr std::string_view kKeys[] = {"PieceInfo"};
    const auto holders = sanitize::owners(doc, kKeys);
    if (!holders) return note(out, Kind::PrivateData, 0);
    std::vector<sanitize::CollectedMetadata> found;
    for (const auto& [ref, held] : holders->owners) {
        const auto object = doc.get(ref.num, ref.generation);
        // Collects the entries under this key instead of the function's default one, which
        // `metadata_streams` relies on.
        if (object) sanitize::collect_owned(*object, held, 0, found, ref, "PieceInfo");
    }
    PrivateWalk walk(doc, search);
    // Listed under the object that owns the private data, not the nested one where the word was
    // found, with one note at most per collected value.
    for (const auto& c : found)
        if (walk.holds(c.value, 0)) note(out, Kind::PrivateData, c.owner.num);
}

// A name or string (references resolved) holding redacted words.
bool name_or_text_holds(const Document& doc, const Object* value, Search& search) {
    // Destinations may be named by a PDF name or by a string, so both forms are tried. A value of
    // another type, such as an explicit destination array, gives false.
    if (value == nullptr) return false;
    const auto resolved = doc.resolve(*value);
    if (!resolved) return false;
    if (const auto name = resolved->as_name()) return !name->empty() && search.holds(*name);
    return text_holds(doc, &*resolved, search);
}

// Whether a script (a string or a stream) holds redacted words; a stream that
// can't be read counts.
bool script_holds(const Document& doc, const Object* value, Search& search) {
    if (value == nullptr) return false;
    const auto resolved = doc.resolve(*value);
    if (!resolved) return false;
    if (const auto* stream = resolved->as_stream()) {
        if (stream->data.empty()) return false;
        // The limit applies to each script separately, unlike the shared allowance of
        // `PrivateWalk`. Decoded bytes are searched as they are, while a string first goes through
        // `text_string`.
        auto bytes = doc.decoding_view(*stream).decoded_strict_within(kMaxScriptBytes);
        if (!bytes) return true;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        return !metadata::utf::blank(text) && search.holds(text);
    }
    if (const auto* str = resolved->as_string()) {
        const std::string text = metadata::text_string(*str);
        return !metadata::utf::blank(text) && search.holds(text);
    }
    return false;
}

// The scripts and destination names of actions: each action once, /Next
// chains followed; a cut counts one script.
class ActionWalk {
public:
    // One instance is shared by all the places that can start an action, so an action object
    // reached from both a bookmark and an annotation is noted once, under the first route.
    ActionWalk(const Document& doc, Search& search, Leftovers& out) : doc_(doc), search_(search), out_(out) {}

    // An action, an array of actions or a /Next value, held by the object
    // `outer` (a direct action is listed as in it).
    void action(const Object* value, std::uint32_t outer) {
        if (value == nullptr) return;
        // A stack instead of recursion keeps a long /Next chain from using up the call stack.
        std::vector<std::pair<Object, std::uint32_t>> stack{{*value, outer}};
        while (!stack.empty()) {
            auto [v, holder] = std::move(stack.back());
            stack.pop_back();
            if (!first_visit(visited_, v)) continue;
            // Counts arrays and direct values as well as action dictionaries, over all calls. Past
            // the limit, later calls stop at their first new value, and `cut_` keeps them from
            // adding another script for the same cut.
            if (++followed_ > kMaxActions) {
                if (!cut_) note(out_, Kind::Script, 0);
                cut_ = true;
                return;
            }
            const auto resolved = doc_.resolve(v);
            if (!resolved) continue;
            const std::uint32_t here = number(&v, holder);
            if (const auto* array = resolved->as_array()) {
                for (const Object& e : *array) stack.emplace_back(e, here);
                continue;
            }
            const Dict* dict = dict_of(resolved.get());
            if (dict == nullptr) continue;
            // /JS is searched whatever type the action states. A script in an object of its own is
            // listed under that object, otherwise under the action's.
            if (script_holds(doc_, dict->get("JS"), search_)) note(out_, Kind::Script, number(dict->get("JS"), here));
            if (name_or_text_holds(doc_, dict->get("D"), search_)) note(out_, Kind::Destination, here);
            if (const Object* next = dict->get("Next")) stack.emplace_back(*next, here);
        }
    }
    // The additional actions of a dictionary (/AA) of the object `outer`,
    // each trigger.
    void additional(const Dict& holder, std::uint32_t outer) {
        const Object* entry = holder.get("AA");
        // `resolve` needs a value, so a missing /AA is replaced by an empty object, which holds no
        // dictionary and ends the method just below.
        const auto aa = doc_.resolve(entry ? *entry : Object());
        const Dict* triggers = dict_of(aa.get());
        if (triggers == nullptr) return;
        const std::uint32_t here = number(entry, outer);
        for (const auto& [key, value] : *triggers) action(&value, here);
    }

private:
    const Document& doc_;
    Search& search_;
    Leftovers& out_;
    std::set<ObjRef> visited_;
    std::size_t followed_ = 0;
    bool cut_ = false;
};


// The document's JavaScript, named destinations, and the actions and
// destination names of the catalog, the bookmarks and the pages' annotations.
void scripts_and_destinations(const Document& doc, const ObjRef& root, const Dict& catalog,
                              const std::vector<dovel_model::Page>& pages, Search& search, Leftovers& out) {
    ActionWalk actions(doc, search, out);
    const auto names = sanitize::sub(doc, catalog, "Names");
    if (names) {
        const std::uint32_t holder = number(catalog.get("Names"), root.num);
        // The entry's name and its code are noted separately, so one named script can count twice:
        // once for the key and once for the action.
        const bool whole = walk_name_tree(doc, names->get("JavaScript"), holder,
                                          [&](const Object& key, const Object* value, std::uint32_t node) {
                                              if (text_holds(doc, &key, search)) note(out, Kind::Script, node);
                                              actions.action(value, node);
                                          });
        if (!whole) note(out, Kind::Script, 0);
        // In this tree the key is the destination's name, which is why the value is ignored.
        if (!walk_name_tree(doc, names->get("Dests"), holder, [&](const Object& key, const Object*, std::uint32_t node) {
                if (text_holds(doc, &key, search)) note(out, Kind::Destination, node);
            }))
            note(out, Kind::Destination, 0);
    }
    // Destinations can also sit in a dictionary directly in the catalog, where the entry keys are
    // the names. All matches are listed under the object holding that dictionary.
    if (const auto dests = sanitize::sub(doc, catalog, "Dests")) {
        const std::uint32_t holder = number(catalog.get("Dests"), root.num);
        for (const auto& [name, value] : *dests)
            if (!name.empty() && search.holds(name)) note(out, Kind::Destination, holder);
    }
    actions.action(catalog.get("OpenAction"), root.num);
    // /OpenAction may be a destination instead of an action. The action walk passes over a bare
    // name or string, so those are checked here; dictionaries and arrays were already handled
    // above.
    if (const Object* open = catalog.get("OpenAction")) {
        const auto resolved = doc.resolve(*open);
        if (resolved && (resolved->as_name() || resolved->as_string()) && name_or_text_holds(doc, open, search))
            note(out, Kind::Destination, root.num);
    }
    actions.additional(catalog, root.num);
    // Bookmarks: their actions and destination names.
    if (const auto outlines = sanitize::sub(doc, catalog, "Outlines")) {
        std::vector<Object> stack;
        if (const Object* first = outlines->get("First")) stack.push_back(*first);
        std::set<ObjRef> visited;
        std::size_t examined = 0;
        while (!stack.empty()) {
            const Object v = std::move(stack.back());
            stack.pop_back();
            if (!first_visit(visited, v)) continue;
            // Here every new value uses up the allowance, dictionary or not. The cut counts as one
            // destination and ends only the bookmark part; pages and fields are still walked.
            if (++examined > kMaxOutlineItems) {
                note(out, Kind::Destination, 0);
                break;
            }
            const auto item = doc.resolve(v);
            const Dict* dict = dict_of(item.get());
            if (dict == nullptr) continue;
            const std::uint32_t here = number(&v, 0);
            if (name_or_text_holds(doc, dict->get("Dest"), search)) note(out, Kind::Destination, here);
            actions.action(dict->get("A"), here);
            if (const Object* next = dict->get("Next")) stack.push_back(*next);
            // Pushed after the sibling and so taken first, which walks an item's children before
            // the items that follow it.
            if (const Object* child = dict->get("First")) stack.push_back(*child);
        }
    }
    // Pages and their annotations (widgets included).
    std::set<ObjRef> seen;
    for (const auto& page : pages) {
        actions.additional(page.dict, page.reference.num);
        for (const Object& entry : annots_of(doc, page.dict)) {
            // Covers the annotation's /Dest and actions together: an annotation object listed by
            // two pages is handled under the first.
            if (!first_visit(seen, entry)) continue;
            const auto annot = doc.resolve(entry);
            const Dict* dict = dict_of(annot.get());
            if (dict == nullptr) continue;
            const std::uint32_t here = number(&entry, page.reference.num);
            if (name_or_text_holds(doc, dict->get("Dest"), search)) note(out, Kind::Destination, here);
            actions.action(dict->get("A"), here);
            actions.additional(*dict, here);
        }
    }
    // Fields: their names, descriptions, options and values, and their
    // additional actions.
    const auto form = sanitize::sub(doc, catalog, "AcroForm");
    const Object* fields = form ? form->get("Fields") : nullptr;
    // Leaves the whole function, so the field walk has to stay its last step; a step placed after
    // it would be skipped in documents without a form.
    if (fields == nullptr) return;
    std::vector<std::tuple<Object, std::size_t, std::uint32_t>> stack;
    const std::uint32_t form_holder = number(catalog.get("AcroForm"), root.num);
    // Top-level fields start at depth 0. A direct field is listed under the /Fields array if that
    // is an object of its own, else under the form's object, else under the catalog.
    if (const auto list = doc.resolve(*fields); list && list->as_array())
        for (const Object& f : *list->as_array()) stack.emplace_back(f, 0, number(fields, form_holder));
    std::set<ObjRef> visited;
    std::size_t examined = 0;
    while (!stack.empty()) {
        auto [v, depth, holder] = std::move(stack.back());
        stack.pop_back();
        if (!first_visit(visited, v)) continue;
        if (++examined > kMaxFields || depth > kMaxFieldDepth) {
            note(out, Kind::Field, 0);
            break;
        }
        const std::uint32_t here = number(&v, holder);
        const auto field = doc.resolve(v);
        const Dict* dict = dict_of(field.get());
        if (dict == nullptr) continue;
        bool holds = text_holds(doc, dict->get("T"), search) || text_holds(doc, dict->get("TU"), search) ||
                     name_or_text_holds(doc, dict->get("V"), search);
        // The options are read only when the name, description and value didn't match, as one hit
        // settles the field.
        if (!holds) {
            if (const Object* opt = dict->get("Opt")) {
                const auto options = doc.resolve(*opt);
                if (const auto* array = options ? options->as_array() : nullptr) {
                    for (const Object& o : *array) {
                        const auto item = doc.resolve(o);
                        // An option is either a text or a pair of export value and displayed text,
                        // so both parts of a pair are searched.
                        if (const auto* pair = item ? item->as_array() : nullptr) {
                            for (const Object& part : *pair) holds = holds || text_holds(doc, &part, search);
                        } else {
                            holds = holds || text_holds(doc, &o, search);
                        }
                        if (holds) break;
                    }
                }
            }
        }
        // One note per field, however many of its entries match. The additional actions are walked
        // either way and have their own counts.
        if (holds) note(out, Kind::Field, here);
        actions.additional(*dict, here);
        if (const Object* kids = dict->get("Kids")) {
            if (const auto list = doc.resolve(*kids); list && list->as_array())
                for (const Object& k : *list->as_array()) stack.emplace_back(k, depth + 1, here);
        }
    }
}

}  // namespace

// Resolves the value and converts the PDF string to text before searching, so the comparison isn't
// made on its raw encoding. Null, a missing object, another type and blank text all give false.
bool text_holds(const Document& doc, const Object* value, Search& search) {
    if (value == nullptr) return false;
    const auto resolved = doc.resolve(*value);
    const auto* s = resolved ? resolved->as_string() : nullptr;
    if (s == nullptr) return false;
    const std::string text = metadata::text_string(*s);
    return !metadata::utf::blank(text) && search.holds(text);
}

// Looks at the file names and the description in the specification; the embedded file itself isn't
// opened.
bool attachments(const Document& doc, const Object* value, Search& search) {
    if (value == nullptr) return false;
    const auto resolved = doc.resolve(*value);
    const Dict* filespec = dict_of(resolved.get());
    if (filespec == nullptr) return false;
    return text_holds(doc, filespec->get("F"), search) || text_holds(doc, filespec->get("UF"), search) ||
           text_holds(doc, filespec->get("Desc"), search);
}

Leftovers find(const Document& doc, std::span<const std::string> texts, bool complete) {
    Leftovers out;
    Search search(texts, complete);
    // With nothing to look for, all the counts stay as they start and the document isn't walked.
    if (search.is_empty()) return out;
    out.unsearchable = search.is_everything();
    const auto catalog = sanitize::catalog(doc);
    // The pair holds the catalog's reference and its dictionary. Without a catalog only the steps
    // that need it are left out; the page, metadata and private data steps still run.
    if (catalog) {
        bookmark_titles(doc, catalog->second, search, out);
        embedded_files(doc, catalog->first, catalog->second, search, out);
    }
    const auto pages = dovel_model::pages(doc);
    attachment_annotations(doc, pages, search, out);
    comments(doc, pages, search, out);
    metadata_streams(doc, search, out);
    private_data(doc, search, out);
    if (catalog) scripts_and_destinations(doc, catalog->first, catalog->second, pages, search, out);
    return out;
}

// Returns how many fields were rewritten. It walks the field tree under the same limits as the
// count, but looks at /TU alone.
std::uint64_t replace_descriptions(Document& doc, std::span<const std::string> texts, bool complete,
                                   std::string_view overlay) {
    Search search(texts, complete);
    if (search.is_empty()) return 0;
    const auto catalog = sanitize::catalog(doc);
    if (!catalog) return 0;
    const auto form = sanitize::sub(doc, catalog->second, "AcroForm");
    const Object* fields = form ? form->get("Fields") : nullptr;
    if (fields == nullptr) return 0;
    std::vector<std::pair<Object, std::size_t>> stack;
    if (const auto list = doc.resolve(*fields); list && list->as_array())
        for (const Object& f : *list->as_array()) stack.emplace_back(f, 0);
    // Matches are gathered first and written afterwards, so the field tree isn't changed while it
    // is being walked.
    std::vector<ObjRef> holding;
    std::set<ObjRef> visited;
    std::size_t examined = 0;
    while (!stack.empty()) {
        auto [v, depth] = std::move(stack.back());
        stack.pop_back();
        if (!first_visit(visited, v)) continue;
        // Ends the search, but the fields gathered so far are still rewritten below.
        if (++examined > kMaxFields || depth > kMaxFieldDepth) break;
        const auto field = doc.resolve(v);
        const Dict* dict = dict_of(field.get());
        if (dict == nullptr) continue;
        // Only a field with a reference can be taken, because `doc.set` addresses an object by
        // number and generation. The kids of a direct field are still walked.
        if (const auto ref = v.as_ref(); ref && text_holds(doc, dict->get("TU"), search)) holding.push_back(*ref);
        if (const Object* kids = dict->get("Kids")) {
            if (const auto list = doc.resolve(*kids); list && list->as_array())
                for (const Object& k : *list->as_array()) stack.emplace_back(k, depth + 1);
        }
    }
    std::uint64_t changed = 0;
    for (const ObjRef& ref : holding) {
        const auto object = doc.get(ref.num, ref.generation);
        if (!object || object->as_dict() == nullptr) continue;
        // The change is made on a copy that replaces the object whole, which keeps the field's
        // other entries.
        Dict copy = *object->as_dict();
        // The description is dropped or replaced as a whole, not just the matching words in it.
        if (overlay.empty())
            copy.remove("TU");
        else
            copy.set("TU", Object(dovel_cos::object::PdfString::text(overlay)));
        doc.set(ref.num, ref.generation, Object(std::move(copy)));
        ++changed;
    }
    return changed;
}

}  // namespace dovel_redact::elsewhere
