/*
 * Reads the catalog's /Names /EmbeddedFiles tree into a flat list of key and value pairs; adding,
 * deleting and describing start from that list. Names are compared after decoding, since different
 * key bytes can spell one name. A new file becomes two indirect objects, first the stream, then
 * the file specification that points to it. Most changes hand the edited list back for a whole
 * rewrite of the tree, but removing the last entry goes through `clear_embedded_files`, because
 * writing an empty list leaves an existing tree as it is.
 */
#include "organize/attachments.h"

#include <fmt/format.h>

#include <array>
#include <unordered_set>
#include <utility>

#include "organize/text.h"

namespace dovel_organize::attachments {

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

// Accepts a stream too and gives its dictionary. Null in gives null out, so the result of a failed
// load can be passed straight in.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

Dict* dict_of(Object& o) {
    if (Dict* d = o.as_dict_mut()) return d;
    if (auto* s = o.as_stream_mut()) return &s->dict;
    return nullptr;
}

std::unexpected<OrganizeError> refuse(std::string text) {
    return std::unexpected(OrganizeError::message(std::move(text)));
}

std::unexpected<OrganizeError> not_dict(ObjRef ref) {
    return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(ref)));
}

// Encodes a name as the bytes of a PDF text string, the form that `name_of_key` decodes again.
std::string key_for(std::string_view name) {
    const auto bytes = PdfString::text(name).bytes;
    return std::string(bytes.begin(), bytes.end());
}

// Turns a storage error into this module's error type, so that a document write can be returned
// directly.
std::expected<void, OrganizeError> stored(std::expected<void, dovel_cos::CosError> r) {
    if (!r) return std::unexpected(OrganizeError(r.error()));
    return {};
}

// Extensions must be in lower case, because `mime_for_name` lowers its input before comparing. The
// array size is the number of rows: a row too many does not compile, and one too few leaves an
// empty pair at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kMime = {{
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"xml", "text/xml"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"svg", "image/svg+xml"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rtf", "application/rtf"},
    {"eml", "message/rfc822"},
    {"msg", "application/vnd.ms-outlook"},
}};

}  // namespace

// Decoding makes a plain key and a UTF-16 key with a byte order mark comparable: both can give the
// name `a`.
std::string name_of_key(std::string_view key) { return PdfString::from_bytes(key).to_text(); }

// Walks from the root through the catalog and /Names to /EmbeddedFiles. A step that is absent or
// has the wrong type ends the walk with an empty list, so callers can't tell a damaged document
// from one without attachments.
std::vector<Entry> entries(const Document& doc) {
    std::vector<Entry> out;
    auto root = doc.root();
    if (!root) return out;
    auto loaded = doc.try_get_reference(root->num, root->generation);
    // A failed load becomes null here, which `dict_of` passes on as "no dictionary".
    std::shared_ptr<const Object> cat = loaded ? *loaded : nullptr;
    const Dict* c = dict_of(cat.get());
    if (!c) return out;
    const Object* names = c->get("Names");
    if (!names) return out;
    auto names_obj = doc.resolve(*names);
    const Dict* n = dict_of(names_obj.get());
    if (!n) return out;
    const Object* tree = n->get("EmbeddedFiles");
    if (!tree) return out;
    // Nodes already seen are recorded here, so a tree whose /Kids loop back is still read to an
    // end.
    std::unordered_set<ObjRef> visited;
    import::name_tree_entries(doc, *tree, 0, visited, out);
    return out;
}

std::expected<std::string, OrganizeError> add_attachment(
    Document& doc, std::string_view name, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& description, const std::optional<std::string>& mime,
    const std::optional<std::string>& mod_date) {
    // Both separators count, whatever the platform: `C:\work/ a.pdf ` is cut after the slash and
    // then trimmed to `a.pdf`. A name ending in a separator leaves nothing and is refused.
    std::string_view piece = name;
    if (auto cut = piece.find_last_of("/\\"); cut != std::string_view::npos) {
        piece = piece.substr(cut + 1);
    }
    const std::string clean(text::trim(piece));
    if (clean.empty()) return refuse("the attachment needs a file name");

    auto list = entries(doc);
    // Holds decoded names, so a key that spells the same name in another encoding also counts as
    // taken.
    std::unordered_set<std::string> existing;
    existing.reserve(list.size());
    for (const auto& e : list) existing.insert(name_of_key(e.first));
    std::string chosen = clean;
    // With `a.pdf` and `a.pdf (2)` present, n = 2 is taken and n = 3 gives `a.pdf (3)`. The
    // comparison is case-sensitive, so `A.pdf` would be free.
    for (std::uint64_t n = 2; existing.contains(chosen); ++n) {
        chosen = fmt::format("{} ({})", clean, n);
    }

    Dict params;
    // This is the length before compression, not that of the stored stream.
    params.set("Size", Object(static_cast<std::int64_t>(bytes.size())));
    if (mod_date) params.set("ModDate", Object(PdfString::from_bytes(*mod_date)));
    Dict stream_dict;
    stream_dict.set("Type", Object::name("EmbeddedFile"));
    if (mime) {
        if (auto m = text::trim(*mime); !m.empty()) stream_dict.set("Subtype", Object::name(m));
    }
    stream_dict.set("Params", Object(std::move(params)));
    // The stream has to be added first, because the specification below needs its object number.
    const ObjRef file{doc.add(Object(Stream::flate(std::move(stream_dict), bytes))), 0};

    Dict filespec;
    filespec.set("Type", Object::name("Filespec"));
    filespec.set("F", Object(PdfString::text(chosen)));
    filespec.set("UF", Object(PdfString::text(chosen)));
    if (description) {
        if (auto d = text::trim(*description); !d.empty()) filespec.set("Desc", Object(PdfString::text(d)));
    }
    Dict ef;
    // Both keys refer to the same stream, so the data is stored once.
    ef.set("F", Object(file));
    ef.set("UF", Object(file));
    filespec.set("EF", Object(std::move(ef)));
    const ObjRef spec_ref{doc.add(Object(std::move(filespec))), 0};

    // The tree gets a reference and not the dictionary itself, so a later change of description
    // touches just that object.
    list.emplace_back(key_for(chosen), Object(spec_ref));
    if (auto r = import::carry::write_attachments(doc, list, true); !r) {
        return std::unexpected(r.error());
    }
    return chosen;
}

std::expected<void, OrganizeError> delete_attachment(Document& doc, std::string_view name) {
    auto list = entries(doc);
    const std::size_t before = list.size();
    // Erases duplicates of the name as well. The match is on the exact decoded name, without
    // trimming.
    std::erase_if(list, [&](const Entry& e) { return name_of_key(e.first) == name; });
    if (list.size() == before) return refuse(fmt::format("there is no attachment named {}", name));
    // The remaining list is written with renaming on, so other names that occur twice become
    // unique here.
    if (!list.empty()) return import::carry::write_attachments(doc, list, true);
    return clear_embedded_files(doc);
}

// Handles /Names held directly in the catalog and /Names held as a reference, since a different
// object has to be stored in each case. A catalog without /Names counts as success, but a document
// without a root is an error.
std::expected<void, OrganizeError> clear_embedded_files(Document& doc) {
    auto root = doc.root();
    if (!root) return std::unexpected(OrganizeError(OrganizeError::NoPageTree{}));
    auto cat = doc.get(root->num, root->generation);
    const Dict* c = dict_of(cat.get());
    if (!c) return {};
    const Object* names = c->get("Names");
    if (!names) return {};
    if (const Dict* direct = names->as_dict()) {
        // `direct` points into the shared, read-only catalog, so the removal is done on a copy.
        Dict copy = *direct;
        copy.remove("EmbeddedFiles");
        auto again = doc.get(root->num, root->generation);
        Object catalog = again ? *again : Object();
        Dict* cd = dict_of(catalog);
        if (!cd) return not_dict(*root);
        if (!copy.empty()) {
            cd->set("Names", Object(std::move(copy)));
        } else {
            cd->remove("Names");
        }
        return stored(doc.set_existing(root->num, root->generation, std::move(catalog)));
    }
    if (auto ref = names->as_ref()) {
        auto loaded = doc.get(ref->num, ref->generation);
        Object obj = loaded ? *loaded : Object();
        Dict* nd = dict_of(obj);
        if (!nd) return not_dict(*ref);
        nd->remove("EmbeddedFiles");
        // Has to be read before the next line moves `obj` away, which `nd` points into.
        const bool emptied = nd->empty();
        if (auto r = stored(doc.set_existing(ref->num, ref->generation, std::move(obj))); !r) return r;
        if (emptied) {
            // Drops the catalog's link; the emptied dictionary object itself stays in the
            // document.
            return stored(doc.update_dict(*root, [](Dict& d) { d.remove("Names"); }));
        }
    }
    return {};
}

std::expected<void, OrganizeError> set_attachment_description(
    Document& doc, std::string_view name, const std::optional<std::string>& description) {
    auto list = entries(doc);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Entry& e) { return name_of_key(e.first) == name; });
    if (it == list.end()) return refuse(fmt::format("there is no attachment named {}", name));
    // Left empty for an absent or blank description, which `apply` takes as a removal.
    std::optional<PdfString> desc;
    if (description) {
        if (auto d = text::trim(*description); !d.empty()) desc = PdfString::text(d);
    }
    auto apply = [&](Dict& d) {
        if (desc) {
            d.set("Desc", Object(*desc));
        } else {
            d.remove("Desc");
        }
    };
    // A specification stored directly in the tree is edited inside `list`, so the tree must be
    // written again. Renaming is off, so duplicate names stay as they were.
    if (Dict* direct = it->second.as_dict_mut()) {
        apply(*direct);
        return import::carry::write_attachments(doc, list, false);
    }
    if (auto ref = it->second.as_ref()) {
        auto loaded = doc.try_get_reference(ref->num, ref->generation);
        // A reference that leads nowhere becomes a null object, which is then reported as not
        // being a dictionary.
        Object obj = loaded && *loaded ? **loaded : Object();
        Dict* d = dict_of(obj);
        if (!d) return not_dict(*ref);
        apply(*d);
        return stored(doc.set_existing(ref->num, ref->generation, std::move(obj)));
    }
    return refuse(fmt::format("attachment {} has an invalid file specification", name));
}

// Looks at the text after the last dot: `a.tar.gz` is looked up as `gz` and finds nothing, while
// `.pdf` counts as `pdf`. The returned view points into the static table, so it outlives the
// argument.
std::optional<std::string_view> mime_for_name(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
    std::string ext(file_name.substr(dot + 1));
    for (char& c : ext) {
        // Lowers ASCII letters by hand, independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [e, type] : kMime) {
        if (e == ext) return type;
    }
    return std::nullopt;
}

}  // namespace dovel_organize::attachments
