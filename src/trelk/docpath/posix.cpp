// The Linux form of the path rules.
#include "trelk/docpath/docpath.h"
#include "trelk/docpath/text.h"

namespace trelk_docpath::posix {

namespace {

// Carries the absolute flag beside the path, so that both public functions can share one resolver
// and differ only in whether they look at the flag.
struct Resolved {
    std::string path;
    bool absolute = false;
};

// A Linux path split at "/" only.
std::vector<std::string> slash_pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end, so that the end of the text closes the last piece as a "/"
    // would.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        // Empty pieces are skipped: "/a//b/" gives "a" and "b".
        if (i > start) out.emplace_back(path.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// Parses with the Windows rules first, so that drives, shares and devices are recognised and
// refused instead of becoming odd file names. What is left is joined to the base folder and
// normalised.
Result<Resolved> resolve_posix(std::string_view spec_in, std::optional<std::string_view> base) {
    auto spec = text::prepare_spec(spec_in);
    if (!spec) return std::unexpected(spec.error());
    auto parsed = parse(*spec, true);
    if (!parsed) return std::unexpected(parsed.error());
    bool absolute = false;
    std::vector<std::string> pieces;
    switch (parsed->root.kind) {
        case Root::Share: return std::unexpected(Refused{Refused::OtherComputer});
        case Root::Drive:
        case Root::DriveRelative:
        case Root::VerbatimDrive: return std::unexpected(Refused{Refused::Invalid});
        // The base is ignored from here on.
        case Root::Rooted: absolute = true; break;
        case Root::Relative:
            if (base) {
                absolute = base->starts_with('/');
                pieces = slash_pieces(*base);
                // Drops the document's own name. A base of just "b.pdf" leaves no folder.
                if (!pieces.empty()) pieces.pop_back();
            }
            break;
    }
    pieces.insert(pieces.end(), parsed->components.begin(), parsed->components.end());
    // ".." may be left over only in a relative result; above "/" it is refused.
    auto normal = text::normalise(pieces, !absolute);
    if (!normal) return std::unexpected(normal.error());
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < normal->size(); ++i) {
        if (i > 0) out += '/';
        out += (*normal)[i];
    }
    // Reached by a relative path that cancels out, such as "x/..".
    if (out.empty()) out = ".";
    return Resolved{std::move(out), absolute};
}

}  // namespace

Result<std::string> resolve(std::string_view spec, std::optional<std::string_view> base) {
    auto r = resolve_posix(spec, base);
    if (!r) return std::unexpected(r.error());
    return std::move(r->path);
}

Result<std::string> resolve_absolute(std::string_view spec, std::optional<std::string_view> base) {
    auto r = resolve_posix(spec, base);
    if (!r) return std::unexpected(r.error());
    // A relative result is a success for resolve but not here.
    if (!r->absolute) return std::unexpected(Refused{Refused::Invalid});
    return std::move(r->path);
}

bool is_absolute(std::string_view path) {
    if (path.empty()) return false;
    if (is_sep(path[0])) return true;
    if (path.size() < 5 || !text::ieq(path.substr(0, 5), "file:")) return false;
    // Resolved without a base, so the address must be absolute by itself.
    auto r = resolve_posix(path, std::nullopt);
    return r && r->absolute;
}

}  // namespace trelk_docpath::posix
