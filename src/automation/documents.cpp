/*
 * Opens, saves, closes and exports documents, and lists their revisions. Opening keeps a stamp of
 * the file that was read; a save over that same file is refused if it has changed since. Saving
 * builds the bytes, has the session check them, replaces the file, has the session adopt them and
 * then renews the stamp. Exports go through Automation::export_, which picks the writer by tool
 * name; image files are written first and flushed together. Saving holds on to the document's id
 * and looks it up again after steps that change the session.
 */
#include "automation/documents.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "automation/args.h"
#include "automation/forms/js_tools.h"
#include "automation/links.h"
#include "automation/paths.h"
#include "automation/summary.h"
#include "engine/edit.h"
#include "engine/export.h"
#include "engine/open_parameters.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/staging.h"

namespace dovel_automation::documents {

namespace {

namespace fs = std::filesystem;
namespace disk_stamp = dovel_engine::disk_stamp;
using nlohmann::json;

std::vector<Content> one(json value) {
    std::vector<Content> out;
    out.emplace_back(std::move(value));
    return out;
}

// An existing file (a link counts as its target); folders are not files.
bool names_file(const fs::path& p) {
    // A link to a folder is not a file, and a link whose target is gone does not exist. A path
    // that cannot be examined also answers false, since the overload with an error code does not
    // throw.
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    auto abs = fs::absolute(p, ec);
    // If the absolute form cannot be worked out, the path goes on as it was given instead of
    // failing the call.
    return ec ? p : abs;
}

// The file to open and the open-parameter fragment split off its path.
struct Chosen {
    std::string path;
    std::optional<std::string> fragment;
};

Chosen choose(Automation& a, std::string_view given) {
    // A "#" can be part of a file name, so the whole text is tried first: an existing file called
    // "notes#2.pdf" is opened as it stands and not split.
    if (auto whole = a.resolve_for(given, false, false); whole && names_file(*whole)) {
        return {std::string(given), std::nullopt};
    }
    // Then the "#" signs are tried from the left, and the first with an existing file before it
    // wins. For "a#b.pdf#page=3", where "a" is no file but "a#b.pdf" is, the fragment is "page=3".
    // A try looks at the disk, so kMaxFragmentTries bounds the work for a text full of "#".
    std::size_t from = 0;
    for (std::size_t tries = 0; tries < kMaxFragmentTries; ++tries) {
        const std::size_t hash = given.find('#', from);
        if (hash == std::string_view::npos) break;
        const std::string_view before = given.substr(0, hash);
        if (auto r = a.resolve_for(before, false, false); r && names_file(*r)) {
            return {std::string(before), std::string(given.substr(hash + 1))};
        }
        from = hash + 1;
    }
    // No split leads to a file, so the text goes back whole and the caller's next steps work on
    // the path as it was given.
    return {std::string(given), std::nullopt};
}

// The canonical form of a path whose last component may not exist yet.
fs::path canonical_form(const fs::path& p) {
    // This works for a path that exists. For a new file the folder alone is resolved and the name
    // is put back: if /w is a link to /data, /w/new.pdf becomes /data/new.pdf. If the folder
    // cannot be resolved either, the absolute path is returned with its links unresolved.
    if (auto c = dovel_platform::paths::canonical(p)) return *c;
    const fs::path abs = absolute_path(p);
    const fs::path name = abs.filename();
    // An empty name, "." or ".." does not name a new file, so there is nothing to put back after
    // the folder.
    if (name.empty() || name == "." || name == "..") return abs;
    if (auto folder = dovel_platform::paths::canonical(abs.parent_path())) return *folder / name;
    return abs;
}

// Splits a path so that different spellings compare equal. A trailing slash yields an empty part
// and "./" yields ".", and both are dropped: "/a/./b/" and "/a/b" both give "/", "a", "b". ".." is
// kept, because dropping it together with the part before it could name another place when that
// part is a link.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& s = part.native();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

}  // namespace

// Compares resolved names, not the files behind them, so two hard links to one file count as
// different paths. Saving relies on this to tell a save in place from a save as.
bool same_path(const fs::path& a, const fs::path& b) {
    return components(canonical_form(a)) == components(canonical_form(b));
}

Output doc_open(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    auto path = given.str("path");
    if (!path) return std::unexpected(path.error());
    // Checked whole: a NUL after a "#" must not pass as part of a fragment.
    if (auto plain = refuse_nul(*path); !plain) return std::unexpected(plain.error());
    Chosen chosen = choose(a, *path);
    auto resolved = a.resolve_for(chosen.path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    // Bytes and stamp come back from one call, so that they belong together. The bytes go to the
    // session and the stamp is kept for the next save.
    auto read = a.read_stamped_input(*resolved);
    if (!read) return std::unexpected(read.error());
    const fs::path stored = absolute_path(*resolved);
    std::string name = dovel_engine::document::path_text(stored.filename());
    auto password = given.opt_str("password");
    if (!password) return std::unexpected(password.error());
    std::optional<std::string> secret;
    if (*password) secret = std::string(**password);
    auto id = a.session().open(std::move(name), stored, std::move(read->bytes), std::move(secret));
    if (!id) return std::unexpected(error::failed(id.error()));
    if (dovel_platform::progress::cancelled()) {
        // Called off while the form was laid out: nobody will hear of it.
        a.session().close(*id);
        return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
    }
    auto* doc = a.session().get(*id);
    if (!doc) return std::unexpected(error::failed("the document vanished"));
    // publish_save compares this stamp with the file before replacing it. A document without a
    // stamp is saved without that comparison.
    doc->file_stamp = std::move(read->stamp);
    json out = dovel_automation::json::summary(*doc);
    // The three keys appear only when a fragment was split off. warning is then present either
    // way, as null when there is nothing to warn about.
    if (chosen.fragment) {
        auto dest = dovel_engine::open_parameters::destination(*chosen.fragment);
        auto report = links::destination_report(*doc, dest);
        out["destination"] = std::move(report.report);
        out["destination_applied"] = report.applied;
        out["warning"] = report.warning ? json(*report.warning) : json(nullptr);
    }
    return one(std::move(out));
}

// Writes finished bytes to target and makes them the saved state of the document. The order
// matters: a failed check or a failed write returns before mark_saved, so the session is not told
// of a save that did not happen. incremental is merely passed on to the answer, while
// written_whole goes to the session.
std::expected<json, ToolError> publish_save(Automation& a, DocId id, const fs::path& target,
                                            const SharedBytes& bytes, bool incremental, bool written_whole) {
    auto& session = a.session();
    // Done before the disk is touched, so bytes that fail the check cannot replace a file. The
    // result is handed to mark_saved below.
    auto checked = session.check_save_reopened(id, bytes);
    if (!checked) return std::unexpected(error::failed(checked.error()));
    const auto* before = session.get(id);
    if (!before) return std::unexpected(error::failed("the saved document is no longer open"));
    // Writing over the document's own file: that file must still be the one
    // it was opened from or last saved to, looked at just before it is
    // replaced.
    std::optional<disk_stamp::Stamp> own_stamp;
    // A document without a path or a stamp has nothing to compare with, and neither has a save to
    // another place: when a document opened from a.pdf is saved to b.pdf, a change to a.pdf in the
    // meantime does not matter.
    if (before->path && before->file_stamp && same_path(target, *before->path)) {
        own_stamp = before->file_stamp;
    }
    bool changed_on_disk = false;
    dovel_platform::staging::Replacement replacement;
    // changed_on_disk is passed along so that the failure branch below can tell a file that was
    // changed by someone else from another write error.
    if (own_stamp) replacement = disk_stamp::replacing_unchanged(target, *own_stamp, changed_on_disk);
    dovel_platform::FileIdentity written_identity;
    // Set after the assignment above, which would overwrite it. written_identity must live until
    // write_file returns, and it goes into the new stamp below.
    replacement.written = &written_identity;
    if (auto written = a.write_file(target, *bytes, replacement); !written) {
        if (changed_on_disk) return std::unexpected(error::failed(disk_stamp::kChangedOnDiskMessage));
        return std::unexpected(error::failed(std::move(written.error())));
    }
    const fs::path stored = absolute_path(target);
    // From here on the new file is on the disk, so an error from the adoption is held back until
    // the stamp has been renewed. With the old stamp, the next save in place would take this save
    // for a change made by someone else.
    auto adopted = session.mark_saved(id, bytes, stored, written_whole, false, std::move(*checked));
    // The stamp follows the document's path: the new file after a save as,
    // the rewritten one after a save in place (also when adoption failed).
    if (auto* doc = session.get(id); doc && doc->path && same_path(target, *doc->path)) {
        doc->file_stamp = disk_stamp::stamp_written(written_identity, bytes);
    }
    if (!adopted) return std::unexpected(error::failed(adopted.error()));
    const auto* doc = session.get(id);
    if (!doc) return std::unexpected(error::failed("the saved document is no longer open"));
    json out = json::object();
    out["bytes"] = static_cast<std::uint64_t>(bytes->size());
    out["document"] = dovel_automation::json::summary(*doc);
    out["incremental"] = incremental;
    out["path"] = dovel_engine::document::path_text(stored);
    return out;
}

namespace {

// Why an incremental save asked for is written whole: applied redactions and
// removed hidden information leave no old revision behind that still holds
// what they removed.
std::optional<std::string> full_rewrite_reason(const dovel_engine::document::Document* doc) {
    if (!doc || !doc->editor || !doc->editor->cos.full_rewrite) return std::nullopt;
    bool redacted = false, removed = false;
    // The reason is recognised by the exact label text of the undo steps, so these strings must
    // match the labels that the edits set. When both kinds of step are present, the redaction
    // reason is the one given.
    for (const auto& step : doc->editor->undo) {
        redacted = redacted || step.label.text == "Apply redactions";
        removed = removed || step.label.text == "Remove hidden information" || step.label.text == "Sanitize document";
    }
    if (redacted)
        return std::string("redaction needs a full rewrite, so that no old revision in the file keeps the removed words");
    if (removed) {
        return std::string(
            "removing hidden information needs a full rewrite, so that no old revision in the file keeps what was removed");
    }
    return std::nullopt;
}

}  // namespace

// Works in three stages: settle the target and the mode, change the document by flattening and
// will-save scripts, then build the bytes and publish them. The arguments used here are read
// before the first change, so a wrong one leaves the document as it was.
Output doc_save(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    // id and own are copied because the edit and the scripts below work on the document; later
    // steps fetch it again by id instead of using the pointer in found.
    const DocId id = (*found)->id;
    const std::optional<fs::path> own = (*found)->path;
    fs::path target;
    bool full_default = false;
    if (const json* p = given.get("path")) {
        if (!p->is_string()) return std::unexpected(ToolError::argument("path must be a string"));
        auto resolved = a.resolve_for(p->get_ref<const std::string&>(), true, true);
        if (!resolved) return std::unexpected(resolved.error());
        target = std::move(*resolved);
        // A save to a new place is written whole by default. Saving a.pdf to b.pdf is full unless
        // full is false; saving to a.pdf itself, even under another spelling, asks for an
        // incremental save unless full is true.
        full_default = !own || !same_path(target, *own);
    } else {
        if (!own) return std::unexpected(error::failed("the document has never been saved: pass a path"));
        auto resolved = a.resolve_for(own->native(), true, true);
        if (!resolved) return std::unexpected(resolved.error());
        target = std::move(*resolved);
    }
    auto full = given.opt_bool("full");
    if (!full) return std::unexpected(full.error());
    const bool rewrite = full->value_or(full_default);
    auto flatten = given.opt_bool("flatten_fill_sign");
    if (!flatten) return std::unexpected(flatten.error());
    // This edits the open document and not a copy. It has to come before the bytes are built, or
    // the file would not show it.
    if (flatten->value_or(false)) {
        auto flattened = a.apply(args, dovel_engine::edit::FlattenFillSign{});
        if (!flattened) return std::unexpected(flattened.error());
    }
    // The will-save scripts run first; what they change is saved.
    auto& session = a.session();
    const auto will_save = session.run_document_actions(id, dovel_engine::session::DocumentAction::WillSave);
    // Read after the scripts, which may have added edits. A full save needs no reason, since it
    // was asked for or is the default for the target.
    const std::optional<std::string> whole_reason = rewrite ? std::nullopt : full_rewrite_reason(session.get(id));
    auto bytes = rewrite ? session.save_full_bytes(id) : session.save_bytes(id);
    // This refusal gets a text of its own in place of the engine's message; other errors keep
    // theirs.
    if (!bytes && rewrite && bytes.error().kind() == dovel_engine::error::EditError::Kind::SignedFullSave) {
        return std::unexpected(error::failed(kSignedFullSaveHow));
    }
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    bool incremental = false;
    if (!rewrite) {
        const auto* doc = session.get(id);
        if (!doc) return std::unexpected(error::failed("the saved document is no longer open"));
        // save_bytes may still have produced a whole file, so the result is tested: it is
        // incremental if it begins with the complete old file. With 1000 old bytes, a result of
        // 1200 bytes with the same first 1000 counts, and one of 900 bytes does not. The size test
        // also keeps std::equal from reading past the end.
        const dovel_engine::document::Bytes base = doc->editor ? doc->editor->cos.file : doc->file_bytes;
        incremental = base && (*bytes)->size() >= base->size() &&
                      std::equal(base->begin(), base->end(), (*bytes)->begin());
    }
    auto out = publish_save(a, id, target, bytes->vector(), incremental, rewrite);
    if (!out) return std::unexpected(out.error());
    // Told when no full save was in force and the file was written whole all the same.
    if (!rewrite && !incremental && whole_reason) (*out)["full_rewrite_reason"] = *whole_reason;
    if (!will_save.empty()) (*out)["will_save"] = forms::js_output_json(will_save);
    return one(std::move(*out));
}

Output doc_close(Automation& a, std::string_view, const json& args) {
    const dovel_automation::json::Args given(args);
    // Also finds a document whose file's bytes were lost, to match the exemption for doc_close in
    // Automation::run_tool. With the usual lookup such a document could not be closed.
    auto found = a.doc_even_lost(args);
    if (!found) return std::unexpected(found.error());
    auto discard = given.opt_bool("discard_changes");
    if (!discard) return std::unexpected(discard.error());
    // Copied before the close, after which the pointer in found must not be used; the id is still
    // needed for forget_document and the answer.
    const DocId id = (*found)->id;
    if ((*found)->dirty && !discard->value_or(false)) {
        return std::unexpected(error::failed(
            "the document has unsaved changes: save it with doc_save, or pass discard_changes: "
            "true"));
    }
    a.session().close(id);
    a.forget_document(id);
    json out = json::object();
    out["closed"] = id;
    return one(std::move(out));
}

Output doc_revisions(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const auto& doc = **found;
    const auto ends = doc.revision_ends();
    json revisions = json::array();
    // A revision covers the bytes from the end of the one before to its own end. With ends at 1000
    // and 1500, revision 1 has 1000 bytes and revision 2 has 500. The ends must ascend, since the
    // subtraction below is unsigned.
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::uint64_t end = ends[i];
        json signed_by = json::array();
        if (doc.signatures) {
            for (const auto& s : *doc.signatures) {
                // A signature is listed with the revision in which its signed length ends. With
                // ends at 1000 and 1500, a length of 1000 belongs to revision 1 and one of 1200 to
                // revision 2. Leaving out the lower bound keeps a length on the border from being
                // listed twice.
                if (s.signed_ && s.signed_length > previous && s.signed_length <= end) {
                    signed_by.push_back(s.field);
                }
            }
        }
        json r = json::object();
        r["bytes"] = end - previous;
        r["end"] = end;
        r["revision"] = static_cast<std::uint64_t>(i + 1);
        r["signed_by"] = std::move(signed_by);
        revisions.push_back(std::move(r));
        previous = end;
    }
    json out = json::object();
    out["revisions"] = std::move(revisions);
    out["unsaved_changes"] = doc.dirty;
    return one(std::move(out));
}

// The tool name goes along because three tools share this handler and export_ chooses by it. The
// qualified one takes the expected result with its possible error, while the one in this namespace
// takes plain JSON.
Output doc_export(Automation& a, std::string_view tool, const json& args) { return dovel_automation::one(a.export_(args, tool)); }

}  // namespace dovel_automation::documents

namespace dovel_automation {

namespace {

namespace ex = dovel_engine::export_;
using Json = nlohmann::json;

// The default resolution and JPEG quality of page images.
constexpr double kDefaultDpi = 150;
constexpr std::int64_t kDefaultQuality = 85;

// The document's name without its trailing ".pdf"s, then its ".PDF"s.
std::string export_stem(std::string_view name) {
    // The lowercase suffix is done with before the uppercase one starts: "a.pdf.pdf" and
    // "a.PDF.pdf" both give "a", but "a.pdf.PDF" gives "a.pdf". Mixed case such as ".Pdf" stays.
    for (const std::string_view suffix : {".pdf", ".PDF"})
        while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

struct PageFormat {
    ex::ImageFormat code;
    std::string_view extension;
};

// Both spellings of a format lead to one file extension: "jpeg" gives .jpg and "tiff" gives .tif.
// The comparison is exact, so "PNG" is unknown.
std::optional<PageFormat> page_format(std::string_view name) {
    if (name == "png") return PageFormat{ex::kPng, "png"};
    if (name == "jpg" || name == "jpeg") return PageFormat{ex::kJpeg, "jpg"};
    if (name == "tif" || name == "tiff") return PageFormat{ex::kTiff, "tif"};
    return std::nullopt;
}

// The files written so far reach the disk together.
std::expected<void, ToolError> flushed(const std::filesystem::path& folder) {
    // Completes a run of write_file calls made with Flush::Later, which leave this step to the
    // caller.
    if (auto done = dovel_platform::staging::flush_written(folder); !done)
        return std::unexpected(ToolError::failure(
            fmt::format("{}: {}", dovel_engine::document::path_text(folder), done.error().message())));
    return {};
}

// The output folder "folder" names, resolved for writing and made.
std::expected<std::filesystem::path, ToolError> export_folder(Automation& a, const Json& args) {
    auto given = dovel_automation::json::Args(args).str("folder");
    if (!given) return std::unexpected(given.error());
    auto folder = a.resolve_for(*given, true, true);
    if (!folder) return std::unexpected(folder.error());
    if (auto made = a.make_folders(*folder); !made) return std::unexpected(ToolError::failure(made.error()));
    return folder;
}

std::expected<Json, ToolError> export_text(Automation& a, const Json& args, ex::Exporter& exporter,
                                           const std::vector<std::uint64_t>& pages) {
    auto given = dovel_automation::json::Args(args).str("path");
    if (!given) return std::unexpected(given.error());
    auto target = a.resolve_for(*given, true, true);
    if (!target) return std::unexpected(target.error());
    auto text = exporter.text_of(pages);
    if (!text) return std::unexpected(ToolError::failure(text.error()));
    // Points into text, which must stay alive until the write is done. The size reported below
    // counts bytes, not characters.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    if (auto written = a.write_file(*target, {bytes, text->size()}); !written)
        return std::unexpected(ToolError::failure(written.error()));
    return Json{{"bytes", text->size()},
                {"pages", pages.size()},
                {"path", dovel_engine::document::path_text(*target)}};
}

std::expected<Json, ToolError> export_pictures(Automation& a, const Json& args,
                                               const dovel_engine::document::ExportSource& source,
                                               const std::vector<std::uint64_t>& pages, std::string_view stem) {
    auto folder = export_folder(a, args);
    if (!folder) return std::unexpected(folder.error());
    auto min_size = dovel_automation::json::Args(args).opt_int("min_size");
    if (!min_size) return std::unexpected(min_size.error());
    // Clamped before the narrowing cast: -5 becomes 0, and a value above 4294967295 becomes that
    // limit instead of wrapping round to a small number.
    const auto min_side = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(min_size->value_or(0), 0, std::numeric_limits<std::uint32_t>::max()));
    auto found = ex::extract_images(source, pages, min_side);
    if (!found) return std::unexpected(ToolError::failure(found.error()));
    Json files = Json::array();
    std::uint64_t number = 0;
    for (const auto& image : found->images) {
        // The number starts at 1 and runs on across pages, so no two images of one export share
        // it.
        const auto path = paths::child(*folder, ex::image_file_name(stem, image, ++number, source.pages.size()));
        // On a failure the files already written stay in the folder. They are still flushed, and
        // the write error is reported whatever the flush gives.
        if (auto written = a.write_file(path, image.bytes, {}, dovel_platform::staging::Flush::Later); !written) {
            (void)flushed(*folder);
            return std::unexpected(ToolError::failure(written.error()));
        }
        files.push_back({{"height", image.height},
                         {"page", image.page + 1},
                         {"path", dovel_engine::document::path_text(path)},
                         {"width", image.width}});
    }
    if (auto done = flushed(*folder); !done) return std::unexpected(done.error());
    Json skipped = Json::array();
    for (const auto& s : found->skipped)
        skipped.push_back({{"object", s.object.num}, {"page", s.page + 1}, {"reason", s.message}});
    // Braced elements are evaluated from left to right, so count is read before files is moved
    // away. In the other order it would be 0.
    return Json{{"count", files.size()}, {"files", std::move(files)}, {"skipped", std::move(skipped)}};
}

std::expected<Json, ToolError> export_page_images(Automation& a, const Json& args, ex::Exporter& exporter,
                                                  const std::vector<std::uint64_t>& pages, std::string_view stem) {
    auto folder = export_folder(a, args);
    if (!folder) return std::unexpected(folder.error());
    const dovel_automation::json::Args given(args);
    auto dpi_arg = given.opt_num("dpi");
    if (!dpi_arg) return std::unexpected(dpi_arg.error());
    auto quality_arg = given.opt_int("quality");
    if (!quality_arg) return std::unexpected(quality_arg.error());
    auto format_arg = given.opt_str("format");
    if (!format_arg) return std::unexpected(format_arg.error());
    const double dpi = dpi_arg->value_or(kDefaultDpi);
    // Clamped before the cast to eight bits: 300 becomes 100, where the cast alone would give 44.
    const auto quality = static_cast<std::uint8_t>(std::clamp<std::int64_t>(quality_arg->value_or(kDefaultQuality), 1, 100));
    const auto format = page_format(format_arg->value_or("png"));
    // Reached only with a format that was given, because the default "png" is known; that is why
    // format_arg can be dereferenced twice in the message.
    if (!format)
        return std::unexpected(ToolError::argument(
            fmt::format("unknown format {} (png, jpeg, tiff)", dovel_automation::json::quote(**format_arg))));
    Json files = Json::array();
    std::vector<std::filesystem::path> written_paths;
    // The sink can answer the exporter with plain text alone, so a write error and a cancellation
    // are also noted here, where the code after the export can tell them apart.
    std::optional<ToolError> sink_error;
    bool called_off = false;
    const ex::PageSink sink = [&](std::uint64_t page, std::vector<std::uint8_t> bytes)
        -> std::expected<void, std::string> {
        const auto path = paths::child(*folder, fmt::format("{}_page_{}.{}", stem, page + 1, format->extension));
        if (auto written = a.write_file(path, bytes, {}, dovel_platform::staging::Flush::Later); !written) {
            sink_error = ToolError::failure(written.error());
            return std::unexpected(std::move(written.error()));
        }
        // Noted before the progress step, so that the page just written is removed as well if that
        // step calls the export off.
        written_paths.push_back(path);
        files.push_back(dovel_engine::document::path_text(path));
        // Progress counts files while the label names the page. When pages 3, 7 and 9 are
        // exported, the second step is 2 of 3 with "page 7"; page itself counts from 0.
        if (!dovel_platform::progress::step(written_paths.size(), pages.size(), fmt::format("page {}", page + 1))) {
            called_off = true;
            return std::unexpected(std::string(dovel_platform::progress::kCancelled));
        }
        return {};
    };
    const auto exported = exporter.images(pages, dpi, format->code, quality, sink);
    // Flushed whatever the outcome, since pages written before an error stay in the folder. Its
    // own error is looked at last, after a cancellation, a write error and an export error.
    const auto done = flushed(*folder);
    if (called_off) {
        // Called off: the pages written so far go again.
        std::error_code ignored;
        for (const auto& path : written_paths) std::filesystem::remove(path, ignored);
        return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
    }
    if (sink_error) return std::unexpected(std::move(*sink_error));
    if (!exported) return std::unexpected(ToolError::failure(exported.error()));
    if (!done) return std::unexpected(done.error());
    Json lower = Json::array();
    const double requested = ex::clamped_dpi(dpi);
    for (const std::uint64_t page : pages) {
        const double used = exporter.dpi_used(page, dpi);
        // Half a dot of tolerance keeps rounding from being reported. With 300 requested, a page
        // made at 299.7 is not listed, while one made at 212.8 is listed as 212; rounding down
        // avoids claiming more than was used.
        if (requested - 0.5 > used) lower.push_back({{"dpi", std::floor(used)}, {"page", page + 1}});
    }
    Json out{{"count", files.size()}, {"files", std::move(files)}};
    if (!lower.empty()) out["lower_dpi"] = std::move(lower);
    return out;
}

}  // namespace

std::expected<Json, ToolError> Automation::export_(const Json& args, std::string_view tool) {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    // Called for its refusal alone: a document that may not be copied from is turned down before
    // its pages or content are looked at.
    if (auto allowed = doc_to_copy(args); !allowed) return std::unexpected(allowed.error());
    auto pages = pages_or_all(args);
    if (!pages) return std::unexpected(pages.error());
    const std::string stem = export_stem((*found)->name);
    dovel_engine::document::ExportSource source = (*found)->export_source();
    // This has to come before the exporter is made, which takes source over by move. A tool name
    // that matches neither test ends at the page images, as doc_export_images does.
    if (tool == "doc_export_all_images") return export_pictures(*this, args, source, *pages, stem);
    ex::Exporter exporter = ex::Exporter::from_source(std::move(source));
    if (tool == "doc_export_text") return export_text(*this, args, exporter, *pages);
    return export_page_images(*this, args, exporter, *pages, stem);
}

}  // namespace dovel_automation
