// The linked-document half of the link checks.
#include <fmt/format.h>

#include <system_error>

#include "cos/utf8.h"
#include "engine/links.h"
#include "engine/links_chars.h"
#include "platform/error.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "render/inspect/core.h"

namespace dovel_engine::links {

namespace {

using Error = RemoteDocumentPathError;

// Fixed at compile time and used by each trelk_docpath call in this file, so the absolute-path
// test and the resolving can't follow different rules.
constexpr trelk_docpath::Form kForm = dovel_platform::paths::kLinkPathRules ==
                                              dovel_platform::paths::LinkPathRules::Windows
                                          ? trelk_docpath::Form::Windows
                                          : trelk_docpath::Form::Posix;

// These helpers leave the fields that a kind does not use at their defaults, which keeps the
// defaulted comparison of two errors meaningful.
Error error(Error::Kind kind) { return Error{kind, {}, {}}; }
Error not_local(trelk_docpath::Refused reason) { return Error{Error::NotLocal, reason, {}}; }
Error unreadable(const std::string& text) { return Error{Error::Unreadable, {}, text}; }
// Gives the system's text with its number, such as "No such file or directory (os error 2)".
Error unreadable(const std::error_code& ec) { return unreadable(dovel_platform::SystemError::os(ec.value()).message()); }

// A scheme prefix of at least two characters ("C:" is a drive, not one).
bool has_scheme_prefix(std::string_view spec) { return !chars::scheme_of(spec, 2).empty(); }

bool any_hidden(std::string_view text) {
    auto rest = chars::bytes_of(text);
    while (!rest.empty()) {
        const auto st = dovel_cos::utf8::step(rest);
        if (!st.ok || hides_text(st.c)) return true;
        rest = rest.subspan(st.used);
    }
    return false;
}

// A last component "x.pdf" in any ASCII case, not ".pdf" itself.
bool names_pdf(const std::filesystem::path& path) {
    // "a.b.PDF" passes: the last dot is at 3, 3 + 4 is the size 7, and "PDF" matches without case.
    // "a.pdfx" fails on the length and ".pdf" on the dot at 0. A path ending in "/" has an empty
    // file name and fails too.
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && dot + 4 == name.size() &&
           chars::ieq(std::string_view(name).substr(dot + 1), "pdf");
}

}  // namespace

// `reason` and `system` are used only by the kinds that carry them. The return after the switch
// answers for a value outside the enumeration.
std::string RemoteDocumentPathError::message() const {
    switch (kind) {
        case Empty: return "the file specification is empty";
        case TooLong: return "the file specification is too long";
        case Hidden: return "the file specification contains hidden or control characters";
        case NotLocal: return fmt::format("only local document paths are supported: {}", reason.message());
        case NeedsSource: return "a relative link needs a source document path";
        case NotPdf: return "the linked file is not a .pdf file";
        case NotRegularFile: return "the linked path is not a regular file";
        case TooLarge: return "the linked file is too large to open";
        case Unreadable: return fmt::format("the linked file couldn't be read: {}", system);
    }
    return "the file specification is empty";
}

bool remote_document_path_is_absolute(std::string_view path) { return trelk_docpath::is_absolute(kForm, path); }

std::expected<std::string, RemoteDocumentPathError> resolve_remote_document_path(
    std::optional<std::string_view> source, std::string_view spec) {
    // Trimming serves this test alone. The length limit and the resolving see the specification
    // with its spaces, so 4091 spaces and "a.pdf" (4096 bytes) pass and keep their spaces in the
    // result.
    if (dovel_render::inspect::core::trim_white(spec).empty()) return std::unexpected(error(Error::Empty));
    if (spec.size() > kMaxFileSpecBytes) return std::unexpected(error(Error::TooLong));
    if (any_hidden(spec)) return std::unexpected(error(Error::Hidden));
    if (has_scheme_prefix(spec)) return std::unexpected(not_local({trelk_docpath::Refused::NotFilePath}));
    auto absolute = trelk_docpath::resolve_absolute(kForm, spec, source);
    if (absolute) return std::move(*absolute);
    const auto reason = absolute.error();
    // Invalid can also mean that a relative specification had no absolute source to start from.
    // Any other code, or an absolute source, rules that out and the reason stands.
    if (reason.code != trelk_docpath::Refused::Invalid || (source && remote_document_path_is_absolute(*source))) {
        return std::unexpected(not_local(reason));
    }
    // Asks again without demanding an absolute result. "docs/a.pdf" is fine by itself and lacks
    // only a source, while "C:\a.pdf" under the Posix rules fails here too and keeps its first
    // reason.
    if (trelk_docpath::resolve(kForm, spec, source)) return std::unexpected(error(Error::NeedsSource));
    return std::unexpected(not_local(reason));
}

std::expected<std::vector<std::uint8_t>, RemoteDocumentPathError> read_remote_document(
    const std::filesystem::path& path, const dovel_platform::beneath::Root* within) {
    namespace fs = std::filesystem;
    // Judged from the name alone, so a path of another type is refused before the file system is
    // touched.
    if (!names_pdf(path)) return std::unexpected(error(Error::NotPdf));
    std::error_code ec;
    // Both queries are needed. This one follows links, so a dangling link ends as a read error;
    // the next one sees the link itself, so a link to a good PDF is refused.
    const auto status = fs::status(path, ec);
    if (ec) return std::unexpected(unreadable(ec));
    const auto own = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(unreadable(ec));
    if (fs::is_symlink(own) || !fs::is_regular_file(status)) return std::unexpected(error(Error::NotRegularFile));
    // Asked after the type check, as a size means something only for a regular file. A file over
    // the limit is refused without being opened.
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(unreadable(ec));
    if (size > kMaxLinkedFile) return std::unexpected(error(Error::TooLarge));
    // The same checks again on the open descriptor, which is what is read.
    using dovel_platform::input::InputError;
    namespace input = dovel_platform::input;
    std::expected<std::vector<std::uint8_t>, InputError> bytes;
    if (within) {
        auto fd = dovel_platform::beneath::open(*within, path, input::kInputOpenFlags | O_NOFOLLOW);
        if (!fd) {
            // With O_NOFOLLOW, opening a link fails with ELOOP. It gets the same answer as a link
            // found by the checks above.
            if (fd.error().code() == ELOOP) return std::unexpected(error(Error::NotRegularFile));
            return std::unexpected(unreadable(fd.error().message()));
        }
        // The descriptor is handed over by move, so `fd` must not be used afterwards. The size
        // limit is passed again because the file may have grown since it was measured.
        auto file = input::read_input_file(std::move(*fd), kMaxLinkedFile);
        if (file) {
            bytes = std::move(file->bytes);
        } else {
            bytes = std::unexpected(file.error());
        }
    } else {
        bytes = input::read_input_bytes(path, kMaxLinkedFile, input::LastLink::NoFollow);
    }
    if (bytes) return std::move(*bytes);
    // Only a system error leaves the switch; it may still turn out to be a link, which is tested
    // next.
    switch (bytes.error().kind) {
        case InputError::Kind::NotRegular: return std::unexpected(error(Error::NotRegularFile));
        case InputError::Kind::TooLarge: return std::unexpected(error(Error::TooLarge));
        case InputError::Kind::System: break;
    }
    // A link put in the file's place after the checks.
    if (bytes.error().error.code() == static_cast<int>(std::errc::too_many_symbolic_link_levels)) {
        return std::unexpected(error(Error::NotRegularFile));
    }
    return std::unexpected(unreadable(bytes.error().message()));
}

}  // namespace dovel_engine::links
