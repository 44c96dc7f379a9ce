// Document-level entries of the summary: the embedded-files name tree, the
// portfolio and the opening destination; and the size of an embedded file,
// shared with the attachments read from annotations.
#include "render/inspect/core.h"
#include "render/inspect/navigation.h"

namespace dovel_render::inspect::core {

namespace {

using structure::dict_or_stream;
using structure::entry;
using structure::integer_of;
using structure::name_of;
using structure::string_of;

// Shown as the name when the remaining allowance cannot pay for the tree key.
constexpr std::string_view kAttachmentName = "attachment";

}  // namespace

// Takes the stream under /F, or under /UF when /F is absent, and prefers the /Size in its /Params
// to the length of the stored content. No stream means no size.
std::optional<std::uint64_t> Inspector::embedded_file_size(const Dictionary& filespec) const {
    const Object* ef = get(filespec, "EF");
    const Dictionary* files = ef ? dict_or_stream(*ef) : nullptr;
    if (!files) return std::nullopt;
    const Object* file = entry(*files, "F");
    // /UF is tried only if /F is missing; an /F that is present but leads to no stream ends in no
    // size.
    if (!file) file = entry(*files, "UF");
    const auto* stream = file ? structure::stream_of(resolve(*file)) : nullptr;
    if (!stream) return std::nullopt;
    if (const Object* params = get(stream->dictionary, "Params")) {
        if (const Dictionary* p = dict_or_stream(*params)) {
            // A negative size is no size: the stored length stands.
            const Object* size = entry(*p, "Size");
            // A /Size that is not an integer falls through as well: 12.5 on a stream of 7 bytes
            // gives 7.
            if (auto n = size ? integer_of(*size) : std::nullopt; n && *n >= 0) return static_cast<std::uint64_t>(*n);
        }
    }
    return stream->content.size();
}

std::string Inspector::attachment_name(const Dictionary& filespec, std::uint64_t& allowance) const {
    for (std::string_view key : {"UF", "F"}) {
        // A text that is blank, missing or refused for its cost moves on to the next key. The
        // empty result after both tells the caller to use the tree key.
        if (auto t = budgeted_text_within(filespec, key, allowance); t && *t) return std::move(**t);
    }
    return std::string();
}

// Appends one attachment for each entry of the name tree, behind those already in
// `info.attachments`. Names and descriptions draw on the allowance that the caller shares with
// other parts of the summary.
void Inspector::embedded_files(DocInfo& info, const Dictionary& catalog, std::uint64_t& allowance) const {
    const Object* names = get(catalog, "Names");
    const Dictionary* n = names ? dict_or_stream(*names) : nullptr;
    const Object* files = n ? get(*n, "EmbeddedFiles") : nullptr;
    const Dictionary* root = files ? dict_or_stream(*files) : nullptr;
    if (!root) return;
    NodeSet seen;
    auto name_from_key = [&](const std::string& key) {
        // A key that does not fit is not charged, so a shorter one later can still be paid for.
        if (allowance >= key.size()) {
            allowance -= key.size();
            return key;
        }
        return std::string(kAttachmentName);
    };
    for (auto& [key, value] : name_tree(*root, seen, 0, allowance)) {
        model::Attachment a;
        // The source holds the real key even where the shown name is a placeholder; `portfolio`
        // matches on it.
        a.source = model::Attachment::EmbeddedFile{key};
        const Dictionary* file_entry = dict(*value);
        // An entry whose value is no dictionary, such as a plain string, is still listed under its
        // key, without a size.
        if (!file_entry) {
            a.name = name_from_key(key);
            info.attachments.push_back(std::move(a));
            continue;
        }
        a.size = embedded_file_size(*file_entry);
        a.name = attachment_name(*file_entry, allowance);
        if (a.name.empty()) a.name = name_from_key(key);
        if (auto d = budgeted_text_within(*file_entry, "Desc", allowance); d && *d) a.description = std::move(**d);
        // Set from the presence of /Desc alone, so a blank or refused description is still
        // reported as existing.
        a.has_description = file_entry->has("Desc");
        info.attachments.push_back(std::move(a));
    }
}

// Has to run after `embedded_files`, because `initial` is an index into the complete attachment
// list.
void Inspector::portfolio(DocInfo& info, const Dictionary& catalog) const {
    info.portfolio.reset();
    const Object* c = get(catalog, "Collection");
    const Dictionary* collection = c ? dict_or_stream(*c) : nullptr;
    if (!collection) return;
    model::Portfolio p;
    // Names longer than one letter, such as /Tile, leave the view at its default.
    if (auto view = name(*collection, "View"); view && view->size() == 1) {
        switch ((*view)[0]) {
            case 'T': p.view = 1; break;
            case 'H': p.view = 2; break;
            case 'C': p.view = 3; break;
            default: p.view = 0; break;
        }
    }
    const Object* d = get(*collection, "D");
    if (auto s = d ? string_of(*d) : std::nullopt) {
        const std::string wanted = navigation::text_string(*s);
        for (std::size_t i = 0; i < info.attachments.size(); ++i) {
            const auto* e = std::get_if<model::Attachment::EmbeddedFile>(&info.attachments[i].source);
            // Attachments from annotations never match here but still count in the index: with one
            // of them first, the second tree entry is index 2.
            if (e && e->key == wanted) {
                p.initial = i;
                break;
            }
        }
    }
    info.portfolio = p;
}

void Inspector::open_destination(DocInfo& info, const Dictionary& catalog) const {
    info.open_destination.reset();
    const Object* open = get(catalog, "OpenAction");
    if (!open) return;
    const Object* destination = open;
    if (const Dictionary* action = dict_or_stream(*open)) {
        // An action other than GoTo opens no destination; an array, a name or a string is used as
        // it stands.
        destination = name(*action, "S") == "GoTo" ? entry(*action, "D") : nullptr;
    }
    if (!destination) return;
    auto d = dest(*destination, 0);
    // A destination may name a page by number, so an index past the page list is dropped, as with
    // [7 /Fit] in three pages.
    if (d && d->first < page_ids_.size()) info.open_destination = std::move(*d);
}

}  // namespace dovel_render::inspect::core
