/*
 * Turns the paths, document ids and edits that a tool call names into file access and session
 * operations, and returns failures as values, either a ToolError or its bare text. A path text
 * goes through resolve_for first; the reading and writing methods take the result as already
 * resolved and open it beneath the folder held_root picks for the direction. Both steps depend on
 * root_ and roots_, so these are to be set before a path is resolved. Documents are found by id in
 * session_, and apply compares the signature lists from before and after an edit to add warnings
 * to the summary that applied builds.
 */
#include "automation/automation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "automation/args.h"
#include "automation/paths.h"
#include "automation/summary.h"
#include "platform/fd.h"
#include "platform/held_file.h"
#include "platform/input.h"
#include "platform/paths.h"

namespace dovel_automation {

namespace fs = std::filesystem;

// Folders a caller may name in one "directories" argument.
constexpr std::size_t kMaxDirectories = 16;
// A document's file of at most this size is read whole instead of held
// mapped under a lease: the copy costs less than the lease, the mapping
// and the watcher thread a first held file starts, and a file written
// moments before is stamped with the bytes read instead of a digest.
constexpr std::uint64_t kReadWholeInput = 256 * 1024;

Automation::Automation() = default;

// Once set, these roots take precedence over the --root folder in held_root, while resolve_for
// applies both. Returning the object lets the call be chained.
Automation& Automation::with_automation_roots(
    std::shared_ptr<const file_access::AutomationRoots> roots) {
    roots_ = std::move(roots);
    return *this;
}

// The search covers the view's whole length, so a NUL in last place is found too. The message
// quotes the path as JSON, which keeps the NUL visible as an escape.
std::expected<void, ToolError> refuse_nul(std::string_view given) {
    if (given.find('\0') == std::string_view::npos) return {};
    return std::unexpected(ToolError::argument(
        fmt::format("a path must not contain a NUL character (got {})", json::quote(given))));
}

// The limit counts bytes, not characters: 131072 ASCII letters pass and one more is refused, while
// letters of two UTF-8 bytes reach the limit at 65536.
std::expected<void, ToolError> refuse_long_text(std::string_view name, std::string_view text) {
    if (text.size() <= kMaxPageText) return {};
    return std::unexpected(ToolError::argument(fmt::format("{} is {} bytes of text; at most {} fit on a page",
                                                           name, text.size(), kMaxPageText)));
}

// The two kinds of root add up: with both set, the path is resolved under root_ first and that
// result is the candidate roots_ checks, so it has to satisfy both. With neither, the candidate
// leaves as it was given, relative or not.
std::expected<fs::path, ToolError> Automation::resolve_for(std::string_view given, bool writing,
                                                           bool may_be_missing) {
    // Comes before the path is built and applies without any root as well, so the later steps
    // never see a text with a NUL in it.
    if (auto plain = refuse_nul(given); !plain) return std::unexpected(plain.error());
    fs::path candidate{std::string(given)};
    if (root_) {
        auto resolved = file_access::resolve_under_root(given, *root_, may_be_missing);
        if (!resolved) return std::unexpected(error::failed(std::move(resolved.error())));
        candidate = std::move(*resolved);
    }
    if (roots_) {
        // The original text is passed along with the candidate, and `writing` tells the check
        // which direction is asked for.
        auto checked = roots_->check_path(given, candidate, writing);
        if (!checked) return std::unexpected(error::failed(std::move(checked.error())));
        candidate = std::move(*checked);
    }
    return candidate;
}

// A folder that can't be opened is not reported here. root_ is set all the same, so confined()
// stays true and held_root refuses each later access that would rely on this folder, instead of
// treating the object as unconfined.
void Automation::set_root(std::filesystem::path root) {
    // Opened before `root` is moved into root_ below; after the move the path would no longer name
    // the folder.
    auto held = dovel_platform::beneath::Root::open(root);
    root_held_ = held ? std::move(*held) : nullptr;
    root_ = std::move(root);
}

// Has three outcomes that callers must keep apart: a folder, a null pointer as a success
// (unconfined), and an error (confined, but no folder is held). The pointer is borrowed from
// roots_ or root_held_, so it must not outlive them or a call that replaces them.
std::expected<const dovel_platform::beneath::Root*, ToolError> Automation::held_root(bool writing) const {
    const dovel_platform::beneath::Root* held = nullptr;
    if (roots_) {
        held = roots_->held(writing);
    } else if (root_) {
        held = root_held_.get();
    } else {
        return nullptr;
    }
    // A null here must become an error: passed on as a value, it would read as "unconfined" and
    // the file would be opened without its root.
    if (!held) return std::unexpected(error::failed("automation path rejected: the root folder could not be held open"));
    return held;
}

namespace {

// A resolved input read whole; a confined path is opened beneath its root's
// held folder, without following a link in its last component.
std::expected<dovel_platform::input::InputFile, std::string> read_file(
    const fs::path& resolved, const dovel_platform::beneath::Root* within) {
    namespace input = dovel_platform::input;
    auto opened = input::open_input(resolved, within);
    if (!opened) return std::unexpected(opened.error().message());
    // The opened file is moved into the read, so the bytes come from the very file that was opened
    // and the path is not looked up a second time.
    auto file = input::read_opened(std::move(*opened), input::kInputLimit);
    if (!file) return std::unexpected(file.error().message());
    return std::move(*file);
}

// The same as a tool failure "{path}: {reason}".
std::expected<dovel_platform::input::InputFile, ToolError> read_tool_input(
    const fs::path& resolved, const std::expected<const dovel_platform::beneath::Root*, ToolError>& within) {
    // Taking the whole result of held_root lets a caller pass it straight in. Its error goes out
    // unchanged, without the path that failures of the file itself get in front.
    if (!within) return std::unexpected(within.error());
    auto file = read_file(resolved, *within);
    if (!file) return std::unexpected(error::failed(resolved.string() + ": " + file.error()));
    return std::move(*file);
}

}  // namespace

std::expected<SharedBytes, std::string> Automation::read_bytes(const fs::path& resolved) const {
    auto within = held_root(false);
    if (!within) return std::unexpected(within.error().message());
    auto file = read_file(resolved, *within);
    if (!file) return std::unexpected(file.error());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
}

// Passes the largest possible limit because the caller reads only parts of the file, so its total
// size does not matter here. Only the descriptor is handed on, and the caller then owns it; the
// identity is dropped.
std::expected<dovel_platform::UniqueFd, ToolError> Automation::open_input(const fs::path& resolved) const {
    auto opened = open_named(resolved, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return std::unexpected(error::failed(resolved.string() + ": " + opened.error().message()));
    return std::move(opened->fd);
}

std::expected<dovel_platform::input::Opened, dovel_platform::input::InputError> Automation::open_named(
    const fs::path& resolved, std::uint64_t limit) const {
    namespace input = dovel_platform::input;
    auto within = held_root(false);
    if (!within) {
        // A refused root has no system error code, so its text is wrapped as a System error to fit
        // the one error type this method returns.
        return std::unexpected(input::InputError{input::InputError::Kind::System,
                                                 dovel_platform::SystemError::text(within.error().message())});
    }
    return input::open_input(resolved, *within, limit);
}

std::expected<SharedBytes, ToolError> Automation::read_input(const fs::path& resolved) const {
    auto file = read_tool_input(resolved, held_root(false));
    if (!file) return std::unexpected(file.error());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
}

// Opens the file once and lets the size found at that opening choose the way: 262144 bytes are
// still read whole, 262145 are held. In both cases the stamp is made from the identity and the
// bytes of that same opening, so it describes exactly what the document will be built on.
std::expected<Automation::StampedInput, ToolError> Automation::read_stamped_input(
    const fs::path& resolved) const {
    namespace input = dovel_platform::input;
    auto within = held_root(false);
    if (!within) return std::unexpected(within.error());
    auto opened = input::open_input(resolved, *within);
    if (!opened) return std::unexpected(error::failed(resolved.string() + ": " + opened.error().message()));
    if (opened->identity.size <= kReadWholeInput) {
        auto file = input::read_opened(std::move(*opened), input::kInputLimit);
        if (!file) return std::unexpected(error::failed(resolved.string() + ": " + file.error().message()));
        // Copied out first, because the next statement moves the bytes out of `file` and the stamp
        // needs both.
        const dovel_platform::FileIdentity identity = file->identity;
        dovel_engine::document::Bytes bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes)));
        auto stamp = dovel_engine::disk_stamp::stamp(identity, bytes);
        return StampedInput{std::move(bytes), std::move(stamp)};
    }
    auto held = input::hold_opened(std::move(*opened));
    if (!held) return std::unexpected(error::failed(resolved.string() + ": " + held.error().message()));
    // A mapped buffer takes the owner along so that the mapping lives as long as the bytes are
    // used. Without a mapping the owner is taken to be the vector that was read. The cast is not
    // checked at run time, so it depends on `mapped` telling the two cases apart.
    dovel_engine::document::Bytes bytes =
        held->mapped ? dovel_cos::bytes::Buffer::mapped(held->owner, held->bytes)
                     : dovel_cos::bytes::Buffer(std::static_pointer_cast<const std::vector<std::uint8_t>>(held->owner));
    auto stamp = dovel_engine::disk_stamp::stamp(held->identity, bytes);
    return StampedInput{std::move(bytes), std::move(stamp)};
}

namespace {

// Writes through an existing link, as an unconfined caller who named the link
// expects.
std::expected<void, ToolError> write_in_place(std::string_view given, const fs::path& target,
                                              std::span<const std::uint8_t> bytes) {
    // Reads the last system error when called, so it must be used directly after the call that
    // failed, before another one overwrites errno.
    const auto failure = [&] {
        return std::unexpected(error::failed(std::string(given) + ": " +
                                             dovel_platform::SystemError::last().message()));
    };
    // Opened without blocking and checked before anything is cut, so a link
    // to a FIFO or a device is refused instead of waited on or written to.
    const auto not_regular = [&] {
        return std::unexpected(
            error::failed(std::string(given) + ": " + dovel_platform::input::kNotRegularMessage));
    };
    struct stat st {};
    // Looks before opening, since opening a device can already have an effect. A failing stat is
    // no refusal: a link whose target does not exist yet goes on to the open, which creates the
    // target.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
    // O_TRUNC is left out on purpose of the order below: the old contents stay until fstat has
    // confirmed a regular file. O_NONBLOCK keeps a FIFO without a reader from blocking the open.
    dovel_platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.valid()) return failure();
    if (::fstat(fd.get(), &st) != 0) return failure();
    // Asked again on the descriptor, because the path may have come to name something else between
    // stat and open.
    if (!S_ISREG(st.st_mode)) return not_regular();
    if (::ftruncate(fd.get(), 0) != 0) return failure();
    // A write may take fewer bytes than offered: of 10 bytes, a first write of 4 moves `at` to 4
    // and the next offers the remaining 6. Empty input skips the loop and leaves an empty file.
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too; otherwise a write that makes no progress would repeat
        // forever.
        if (n <= 0) return failure();
        at += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// Resolves for writing and accepts a path that does not exist yet. Only an unconfined caller gets
// a link written through; a confined path goes to write_file whatever stands there.
std::expected<fs::path, ToolError> Automation::write_output(std::string_view given,
                                                            std::span<const std::uint8_t> bytes) {
    auto resolved = resolve_for(given, true, true);
    if (!resolved) return std::unexpected(resolved.error());
    if (!confined()) {
        // Examined without following, so that the link itself is seen and not its target. A
        // missing entry or a failed look falls through to write_file.
        auto entry = dovel_platform::paths::examine_no_follow(*resolved);
        if (entry && *entry == dovel_platform::paths::Entry::Link) {
            if (auto w = write_in_place(given, *resolved, bytes); !w) {
                return std::unexpected(w.error());
            }
            // The answer is the path the caller named, not the target the link leads to.
            return resolved;
        }
    }
    if (auto w = write_file(*resolved, bytes); !w) {
        return std::unexpected(error::failed(std::move(w.error())));
    }
    return resolved;
}

std::expected<void, std::string> Automation::write_file(const fs::path& resolved,
                                                        std::span<const std::uint8_t> bytes,
                                                        const dovel_platform::staging::Replacement& replacement,
                                                        dovel_platform::staging::Flush flush) const {
    // Asks for the write direction; the root for reading may be a different folder.
    auto within = held_root(true);
    if (!within) return std::unexpected(within.error().message());
    return paths::write_atomic(resolved, bytes, replacement, flush, *within);
}

std::expected<void, std::string> Automation::make_folders(const fs::path& resolved) const {
    auto within = held_root(true);
    if (!within) return std::unexpected(within.error().message());
    return paths::make_folders(resolved, *within);
}

std::expected<std::vector<fs::path>, ToolError> Automation::read_directories(
    const nlohmann::json& directories) {
    // Counted before any path is resolved: 16 entries pass, 17 are refused, and an empty array
    // gives an empty list.
    if (!directories.is_array() || directories.size() > kMaxDirectories) {
        return std::unexpected(ToolError::argument(
            fmt::format("directories must be at most {} paths", kMaxDirectories)));
    }
    std::vector<fs::path> folders;
    for (const nlohmann::json& entry : directories) {
        if (!entry.is_string()) {
            return std::unexpected(ToolError::argument("directory must be a path"));
        }
        // Resolved for reading, with missing folders not accepted. The first refused entry ends
        // the call, and the folders resolved before it are discarded.
        auto resolved = resolve_for(entry.get_ref<const std::string&>(), false, false);
        if (!resolved) return std::unexpected(resolved.error());
        folders.push_back(std::move(*resolved));
    }
    return folders;
}

std::expected<const dovel_engine::document::Document*, ToolError> Automation::doc_even_lost(
    const nlohmann::json& args) const {
    auto id = json::Args(args).int_("doc");
    if (!id) return std::unexpected(id.error());
    // Checked on the integer as read, before the cast to DocId, so zero and negative numbers never
    // reach the session lookup.
    if (*id < 1) return std::unexpected(ToolError::argument("doc must be positive"));
    const auto* found = session_.get(static_cast<DocId>(*id));
    if (!found) {
        return std::unexpected(
            error::failed(fmt::format("no open document with id {} (see doc_list)", *id)));
    }
    return found;
}

std::expected<const dovel_engine::document::Document*, ToolError> Automation::doc(
    const nlohmann::json& args) const {
    auto found = doc_even_lost(args);
    if (!found) return found;
    // The check that sets this apart from doc_even_lost: tools that read or edit go through here,
    // while closing has to work on a lost document too.
    if (auto lost = lost_document((*found)->id); !lost) return std::unexpected(lost.error());
    return found;
}

std::expected<void, ToolError> Automation::lost_document(DocId id) const {
    const auto* found = session_.get(id);
    // An unknown id is no failure here; reporting it is left to the lookup by argument.
    if (!found) return {};
    // A file changed on disk whose bytes could not be kept as they were
    // opened: reading on would give other bytes, so the document is to be
    // opened again.
    const auto lost = [](const dovel_engine::document::Bytes& b) {
        // Only mapped bytes depend on the file on disk. Bytes held in memory of their own can't
        // change with it, so they are never lost.
        return b.is_mapped() && dovel_platform::input::held_bytes_lost(b.get());
    };
    // Both buffers are asked, since the display bytes may be a different buffer from the file's.
    if (lost(found->file_bytes) || lost(found->display_bytes)) {
        return std::unexpected(error::failed(fmt::format(
            "document {}: its file changed on disk while open and its bytes could not be kept; close it "
            "(doc_close) and open it again",
            id)));
    }
    return {};
}

// Gives a shared pointer, so a list fetched before an edit stays readable afterwards even if the
// document has been given a new one.
Automation::Signatures Automation::signatures_of(DocId doc) const {
    const auto* found = session_.get(doc);
    return found ? found->signatures : nullptr;
}

// Compares the two lists by field name in two passes: first the certifications now disallowed that
// were not before, then the signatures of `before` that are gone. If an edit turns field A to
// Disallowed, it is named once; for the next edit `before` already says Disallowed, so A is left
// out.
std::vector<std::string> Automation::certification_broken(DocId doc, const Signatures& before) const {
    // A change that a certification does not permit is made, but the edit
    // says so at once rather than the next listing.
    std::vector<std::string> out;
    // No list now: the document holds no signature field any more.
    static const std::vector<dovel_sign::pdf::SignatureInfo> kNone;
    // Held in a local because `now` refers into this list and would dangle without an owner.
    const Signatures listed = signatures_of(doc);
    const auto& now = listed ? *listed : kNone;
    using Kind = dovel_sign::pdf::types::Modification::Kind;
    for (const auto& s : now) {
        if (!s.certified || s.modification != Kind::Disallowed) continue;
        // Without a list from before, nothing counts as already broken, so each disallowed
        // certification is named.
        const bool already = before && std::any_of(before->begin(), before->end(), [&](const auto& b) {
            return b.field == s.field && b.modification == Kind::Disallowed;
        });
        if (already) continue;
        out.push_back(fmt::format(
            "this change breaks the certification by {} (level {}: it does not permit {}); once "
            "saved, that signature shows as invalid",
            s.field, s.certify, fmt::join(s.changes, ", ")));
    }
    // A signature whose field the edit took away (flattened or deleted):
    // the saved file shows no such signature at all (and, for a
    // certification, no certification).
    if (before) {
        for (const auto& b : *before) {
            // A field that was never signed can be removed without a warning.
            if (!b.signed_) continue;
            // The field must still be there and still be signed; one that remains but has lost its
            // signature counts as removed.
            const bool kept = std::any_of(now.begin(), now.end(), [&](const auto& s) {
                return s.field == b.field && s.signed_;
            });
            if (kept) continue;
            if (b.certified) {
                out.push_back(fmt::format(
                    "this change removes the certification by {}: once saved, the document shows no "
                    "certification and no signature of {}",
                    b.field, b.field));
            } else {
                const char* what = b.doc_timestamp ? "time stamp" : "signature";
                out.push_back(fmt::format("this change removes the {} by {}: once saved, the document shows no {} of {}",
                                          what, b.field, what, b.field));
            }
        }
    }
    return out;
}

// The id and the signature list are taken before the edit, and the document is looked up anew
// afterwards through applied, so nothing here relies on the old pointer once the session has
// changed the document.
std::expected<nlohmann::json, ToolError> Automation::apply(const nlohmann::json& args,
                                                           dovel_engine::edit::Edit edit) {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const DocId id = (*found)->id;
    const Signatures before = (*found)->signatures;
    if (auto done = session_.apply(id, std::move(edit)); !done) {
        return std::unexpected(error::failed(done.error()));
    }
    auto out = applied(args);
    if (!out) return out;
    for (std::string& line : certification_broken(id, before)) {
        // applied may already have put the edit's notices under this key, so the lines are
        // appended to them. The array is made only for a first line, which leaves the key out of
        // an answer without warnings.
        if (!out->contains("warnings")) (*out)["warnings"] = nlohmann::json::array();
        (*out)["warnings"].push_back(std::move(line));
    }
    return out;
}

std::expected<nlohmann::json, ToolError> Automation::applied(const nlohmann::json& args) const {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    nlohmann::json out = json::summary(**found);
    if (!(*found)->notices.empty()) {
        nlohmann::json warnings = nlohmann::json::array();
        for (const auto& notice : (*found)->notices) warnings.push_back(notice.message());
        out["warnings"] = std::move(warnings);
    }
    return out;
}

std::expected<const dovel_engine::document::Document*, ToolError> Automation::doc_to_copy(
    const nlohmann::json& args) const {
    auto found = doc(args);
    if (!found) return found;
    if (auto allowed = (*found)->check_copying(); !allowed) {
        return std::unexpected(error::failed(allowed.error()));
    }
    return found;
}

// Clears what is keyed by the document; the certificate records and the object clipboard are not
// tied to one and stay. The session is not touched, so closing the document is a separate step.
void Automation::forget_document(DocId doc) {
    text_cache_.remove_document(doc);
    renderers_.erase(doc);
    // Listings are keyed by document and page, so one document can have several entries and all
    // keys are scanned for it.
    std::erase_if(listings_, [&](const auto& entry) { return entry.first.first == doc; });
    dropped_listings_.erase(doc);
    ocr_reviews_.erase(doc);
}

}  // namespace dovel_automation
