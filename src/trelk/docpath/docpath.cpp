/*
 * Splits Windows path text into a root and components, and resolves one path against the path of a
 * base file. parse picks the root form and hands the remainder to comps, verbatim_comps or
 * parse_share, which refuse what they can't accept. resolve_windows parses the specification with
 * checks and the base without, combines the two, normalises the pieces and writes the result with
 * root_text and join. The public resolve and resolve_absolute wrap it, and the overloads that take
 * a Form choose between these and the posix functions. Refusals travel as error values through
 * every step.
 */
#include "trelk/docpath/docpath.h"

#include <array>

#include "trelk/docpath/text.h"

namespace trelk_docpath {

namespace {

using text::ieq;
using text::is_letter;

Refused refuse(Refused::Code code) { return Refused{code}; }

// The written form of a root.
std::string root_text(const Root& root) {
    // Where a root needs a separator before the first component, it is already included, so join's
    // output can follow directly. DriveRelative has none on purpose: "C:" plus "a" means a in
    // drive C's current folder, while "C:\a" starts at the drive's top.
    switch (root.kind) {
        case Root::Relative: return {};
        case Root::Rooted: return "\\";
        case Root::DriveRelative: return std::string(1, root.letter) + ":";
        case Root::Drive: return std::string(1, root.letter) + ":\\";
        case Root::VerbatimDrive: return std::string("\\\\?\\") + root.letter + ":\\";
        case Root::Share:
            return (root.verbatim ? std::string("\\\\?\\UNC\\") : std::string("\\\\")) + root.server +
                   "\\" + root.share + "\\";
    }
    return {};
}

// Also true for an empty piece; the splitters drop or refuse those before check_piece sees them.
bool only_dots_and_spaces(std::string_view piece) {
    for (char c : piece) {
        if (c != '.' && c != ' ') return false;
    }
    return true;
}

// The tests of a checked component.
std::optional<Refused> check_piece(std::string_view piece) {
    // The device test comes first so that "NUL:" is refused as a device and not for its colon.
    if (is_dos_device(piece)) return refuse(Refused::Device);
    // "." and ".." pass, since they are left for normalisation. A piece such as "..." or ". ." is
    // refused: Windows strips trailing dots and spaces from names, so it would not name what is
    // written.
    if (piece != "." && piece != ".." && only_dots_and_spaces(piece)) return refuse(Refused::Invalid);
    // parse has already taken off a drive's colon, so one found here sits inside a component, as
    // in "a.txt:b", where Windows would read a stream name.
    if (piece.find(':') != std::string_view::npos) return refuse(Refused::Invalid);
    return std::nullopt;
}

// The text up to the first separator (or "\" only), and whether one follows.
struct Cut {
    // Both parts are views into the caller's text and live no longer than it does.
    std::string_view head;
    std::string_view tail;  // after the separator
    // Tells "a\" from "a": the tail is empty in both, but only the first has a separator.
    bool found = false;
};
// Verbatim paths ask for the backslash only, because "/" does not separate components there.
Cut cut_at_sep(std::string_view text, bool backslash_only) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (backslash_only ? text[i] == '\\' : is_sep(text[i])) {
            return {text.substr(0, i), text.substr(i + 1), true};
        }
    }
    return {text, {}, false};
}

}  // namespace

std::string_view Refused::message() const {
    switch (code) {
        case OtherComputer: return "the path is on another computer";
        case Device: return "the path names a device, not a file";
        case NotFilePath: return "the link is not a file path";
        case Invalid: return "the path is not valid";
    }
    // Reached only if code holds a value outside the enumerators.
    return "the path is not valid";
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_dos_device(std::string_view component) {
    // Windows looks at the part before the extension or colon and ignores trailing spaces, so "NUL
    // .txt" is cut to "NUL" and matches. "CONSOLE" does not, because the whole remaining name is
    // compared.
    std::string_view name = component.substr(0, component.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kNames = {"AUX", "CON", "NUL", "PRN", "CONIN$", "CONOUT$"};
    for (auto n : kNames) {
        if (ieq(name, n)) return true;
    }
    // Both families need something after the three letters, so plain "COM" is an ordinary name.
    if (name.size() < 4 || !(ieq(name.substr(0, 3), "COM") || ieq(name.substr(0, 3), "LPT"))) return false;
    const std::string_view digit = name.substr(3);
    // One digit only: "COM1" is a device and "COM10" is not.
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    // Windows also reserves the superscript digits one, two and three. Each takes two bytes in
    // UTF-8, so the single-byte test above misses them.
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

// Runs of separators and one at either end leave no component: "a//b/" gives a and b. Dot pieces
// are kept for the caller to normalise. With check off nothing is refused.
Result<std::vector<std::string>> comps(std::string_view text, bool check) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the text so that the last piece is closed without a trailing separator.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_sep(text[i])) continue;
        std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        if (check) {
            if (auto r = check_piece(piece)) return std::unexpected(*r);
        }
        out.emplace_back(piece);
    }
    return out;
}

// Stricter than comps even with check off, because Windows passes verbatim paths on without
// tidying them: empty pieces, dot pieces and "/" can't be cleaned up here without changing what
// the path names.
Result<std::vector<std::string>> verbatim_comps(std::string_view text, bool check) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\') continue;
        std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) {
            // Also covers an empty text, which gives no components. "a\" passes, while a doubled
            // backslash leaves an empty piece before the end and is refused.
            if (i == text.size()) break;  // a trailing backslash
            return std::unexpected(refuse(Refused::Invalid));
        }
        if (piece == "." || piece == ".." || piece.find('/') != std::string_view::npos) {
            return std::unexpected(refuse(Refused::Invalid));
        }
        if (check) {
            if (auto r = check_piece(piece)) return std::unexpected(*r);
        }
        out.emplace_back(piece);
    }
    return out;
}

Result<Parsed> parse_share(std::string_view rest, bool verbatim, bool check) {
    // The first two parts belong to the root, not to the components, so ".." pieces can't remove
    // them. "\\server" alone or with an empty share name is refused; "\\server\share" is complete
    // and has no components.
    const Cut server = cut_at_sep(rest, verbatim);
    const Cut share = cut_at_sep(server.tail, verbatim);
    if (server.head.empty() || !server.found || share.head.empty()) {
        return std::unexpected(refuse(Refused::OtherComputer));
    }
    // A server named "?" or "." names no computer: written out, the share
    // would read as a verbatim or device path.
    if (!verbatim && (server.head == "?" || server.head == ".")) return std::unexpected(refuse(Refused::Device));
    auto pieces = verbatim ? verbatim_comps(share.tail, check) : comps(share.tail, check);
    if (!pieces) return std::unexpected(pieces.error());
    Parsed out;
    out.components = std::move(*pieces);
    out.root = Root{Root::Share, 0, std::string(server.head), std::string(share.head), verbatim};
    return out;
}

namespace {

// A refusal from splitting the pieces passes through unchanged and the root is dropped.
Result<Parsed> with_root(Root root, Result<std::vector<std::string>> pieces) {
    if (!pieces) return std::unexpected(pieces.error());
    return Parsed{std::move(*pieces), std::move(root)};
}

// For roots without server or share names; Rooted passes 0 as its letter.
Root drive_root(Root::Kind kind, char letter) { return Root{kind, letter, {}, {}, false}; }

// Text that begins with two separators.
Result<Parsed> parse_double(std::string_view text, bool check) {
    const std::string_view rest = text.substr(2);
    const Cut first = cut_at_sep(rest, false);
    // Anything but "?" or "." in first place is a server name.
    if (first.head != "?" && first.head != ".") return parse_share(rest, false, check);
    // Only this exact spelling with backslashes is verbatim. "//?/C:/a" skips this block and is
    // refused as a device at the end.
    if (text.starts_with("\\\\?\\")) {
        const Cut part = cut_at_sep(text.substr(4), true);
        // The backslash after the colon is required: "\\?\C:\a" is a drive path, but "\\?\C:" is
        // refused as a device.
        if (part.found && part.head.size() == 2 && is_letter(part.head[0]) && part.head[1] == ':') {
            return with_root(drive_root(Root::VerbatimDrive, part.head[0]), verbatim_comps(part.tail, check));
        }
        if (part.found && ieq(part.head, "UNC")) return parse_share(part.tail, true, check);
        return std::unexpected(refuse(Refused::Device));
    }
    // Reached by the "." form and by "?" written with forward slashes. "//?/UNC/server/share/a" is
    // taken as an ordinary share, so its pieces follow the looser rules of comps.
    const Cut next = cut_at_sep(first.tail, false);
    if (first.found && ieq(next.head, "UNC")) return parse_share(next.tail, false, check);
    return std::unexpected(refuse(Refused::Device));
}

}  // namespace

Result<Parsed> parse(std::string_view text, bool check) {
    if (text.empty()) return Parsed{};
    // Must come before the single-separator test, which would take a share for a rooted path.
    if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) return parse_double(text, check);
    if (is_sep(text[0])) {
        const std::string_view after = text.substr(1);
        if (after.starts_with("??") && (after.size() == 2 || is_sep(after[2]))) {
            return std::unexpected(refuse(Refused::Device));
        }
        return with_root(drive_root(Root::Rooted, 0), comps(after, check));
    }
    if (text.size() >= 2 && is_letter(text[0]) && text[1] == ':') {
        // A bare "C:" has to be settled here, since the next line reads a third character.
        if (text.size() == 2) return Parsed{{}, drive_root(Root::DriveRelative, text[0])};
        if (is_sep(text[2])) return with_root(drive_root(Root::Drive, text[0]), comps(text.substr(3), check));
        return with_root(drive_root(Root::DriveRelative, text[0]), comps(text.substr(2), check));
    }
    // A colon after something other than a letter, as in "1:a", stays in the piece, and
    // check_piece refuses it when checking is on.
    return with_root(Root{}, comps(text, check));
}

// The last component counts as the file even if the text ended in a separator, because comps keeps
// no trace of one.
std::vector<std::string> folder(const Parsed& path) {
    std::vector<std::string> out = path.components;
    if (!out.empty()) out.pop_back();
    return out;
}

namespace {

// A result path with its kind.
struct Resolved {
    std::string path;
    // The root kind after combining with the base, not the specification's own; resolve_absolute
    // decides by it.
    Root::Kind kind = Root::Relative;
};

std::string join(std::string out, const std::vector<std::string>& parts, char sep) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

// A base that is not UTF-8, with a relative specification: its parent
// folder with the components pushed in turn, by plain path operations.
Result<Resolved> push_onto_bytes(std::string_view base, const std::vector<std::string>& pieces) {
    // Without a separator find_last_of gives npos and the whole base is copied; the next line
    // clears it, as such a base has no folder part.
    std::string path(base.substr(0, std::min(base.size(), base.find_last_of("/\\"))));
    if (base.find_last_of("/\\") == std::string_view::npos) path.clear();
    for (const auto& piece : pieces) {
        if (piece == ".") continue;
        if (piece == "..") {
            const auto cut = path.find_last_of("/\\");
            // Climbing above the start is refused: from "a\b" two ".." pieces leave an empty path,
            // and a third fails.
            if (path.empty()) return std::unexpected(refuse(Refused::Invalid));
            path.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        // The base's own separators stay as written, and a backslash is added only where none ends
        // the path.
        if (!path.empty() && !is_sep(path.back())) path += '\\';
        path += piece;
    }
    // The kind is Relative whatever the base looks like, so resolve_absolute refuses these
    // results.
    return Resolved{path, Root::Relative};
}

Result<Resolved> resolve_windows(std::string_view spec_in, std::optional<std::string_view> base_in) {
    auto prepared = text::prepare_spec(spec_in);
    if (!prepared) return std::unexpected(prepared.error());
    const std::string& spec = *prepared;
    auto parsed = parse(spec, true);
    if (!parsed) return std::unexpected(parsed.error());
    std::optional<std::string_view> base = base_in;
    if (base && !text::valid_utf8(*base)) {
        if (parsed->root.kind == Root::Relative) return push_onto_bytes(*base, parsed->components);
        // For any other root the base is treated as not given. A share is then refused below,
        // since there is no base share to match.
        base.reset();
    }
    // Three states: no base, a base that parsed, and a base that was refused. The last stops only
    // a relative specification; the others go on without it.
    std::optional<Result<Parsed>> base_parsed;
    std::optional<std::pair<std::string, std::string>> base_share;
    if (base) {
        // No component checks, so an odd name in the base's own path doesn't block its links; a
        // device prefix is still refused.
        base_parsed = parse(*base, false);
        if (*base_parsed && (*base_parsed)->root.kind == Root::Share) {
            base_share.emplace((*base_parsed)->root.server, (*base_parsed)->root.share);
        }
    }
    Root root = parsed->root;
    std::vector<std::string> pieces = parsed->components;
    const bool base_ok = base_parsed && base_parsed->has_value();
    const auto base_kind = base_ok ? (*base_parsed)->root.kind : Root::Relative;
    // For base "C:\docs\a.pdf" and specification "..\b.pdf" the root becomes C: and the pieces
    // docs, .., b.pdf, left for normalise to settle.
    auto base_then_spec = [&] {
        root = (*base_parsed)->root;
        pieces = folder(**base_parsed);
        pieces.insert(pieces.end(), parsed->components.begin(), parsed->components.end());
    };
    if (root.kind == Root::Relative && base_parsed) {
        if (!base_ok) return std::unexpected(base_parsed->error());
        base_then_spec();
    } else if (root.kind == Root::Rooted && base_ok && base_kind != Root::Relative &&
               base_kind != Root::DriveRelative) {
        // Takes the base's root but none of its folders: "\b.pdf" against "D:\docs\a.pdf" gives
        // "D:\b.pdf".
        root = (*base_parsed)->root;
    } else if (root.kind == Root::DriveRelative && base_ok &&
               (base_kind == Root::Drive || base_kind == Root::VerbatimDrive) &&
               text::lower(root.letter) == text::lower((*base_parsed)->root.letter)) {
        // On the base's own drive, "D:b.pdf" continues from the base's folder: with
        // "D:\docs\a.pdf" it gives "D:\docs\b.pdf". On another drive that drive's current folder
        // is unknown, so the text stays drive-relative.
        base_then_spec();
    }
    // These two roots start from a folder this code doesn't know, so normalise is told that
    // leading ".." pieces can't be settled against a top.
    const bool keeps_dots = root.kind == Root::Relative || root.kind == Root::DriveRelative;
    auto normal = text::normalise(pieces, keeps_dots);
    if (!normal) return std::unexpected(normal.error());
    // Tested on the combined root: a relative link from a file on a share passes, while a share
    // named outright must be the base's own. With no base every share is refused.
    if (root.kind == Root::Share &&
        !(base_share && ieq(base_share->first, root.server) && ieq(base_share->second, root.share))) {
        return std::unexpected(refuse(Refused::OtherComputer));
    }
    // An empty string would name nothing, so the folder itself is written as ".".
    if (root.kind == Root::Relative && normal->empty()) return Resolved{".", root.kind};
    return Resolved{join(root_text(root), *normal, '\\'), root.kind};
}

}  // namespace

// The result may still be relative, rooted or drive-relative when the base doesn't supply a full
// root.
Result<std::string> resolve(std::string_view spec, std::optional<std::string_view> base) {
    auto r = resolve_windows(spec, base);
    if (!r) return std::unexpected(r.error());
    return std::move(r->path);
}

Result<std::string> resolve_absolute(std::string_view spec, std::optional<std::string_view> base) {
    auto r = resolve_windows(spec, base);
    if (!r) return std::unexpected(r.error());
    // Rooted and DriveRelative are refused along with Relative, since both still depend on the
    // process's current drive or folder.
    if (r->kind != Root::Drive && r->kind != Root::VerbatimDrive && r->kind != Root::Share) {
        return std::unexpected(refuse(Refused::Invalid));
    }
    return std::move(r->path);
}

// Looks at the root alone, with component checks off: "C:\NUL" counts as absolute. Text that parse
// refuses, such as "\\.\pipe", does not.
bool is_absolute(std::string_view path) {
    auto parsed = parse(path, false);
    if (!parsed) return false;
    const auto kind = parsed->root.kind;
    return kind == Root::Drive || kind == Root::VerbatimDrive || kind == Root::Share;
}

// A null base passes through to either form, and any Form but Windows goes to the posix rules.
Result<std::string> resolve(Form form, std::string_view spec, std::optional<std::string_view> base) {
    return form == Form::Windows ? resolve(spec, base) : posix::resolve(spec, base);
}

Result<std::string> resolve_absolute(Form form, std::string_view spec, std::optional<std::string_view> base) {
    return form == Form::Windows ? resolve_absolute(spec, base) : posix::resolve_absolute(spec, base);
}

bool is_absolute(Form form, std::string_view path) {
    return form == Form::Windows ? is_absolute(path) : posix::is_absolute(path);
}

}  // namespace trelk_docpath
