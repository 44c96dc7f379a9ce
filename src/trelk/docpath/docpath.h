// Resolving the file path that a link to another document names, against
// the path of the document that holds the link. Only what plainly names a
// file on this computer is accepted; everything else is refused with one of
// four reasons. Works on text alone: the file system is never touched.
//
// Two forms of the rules:
// - the Windows rules (namespace `trelk_docpath`): drives, rooted and
//   drive-relative paths, verbatim (\\?\) paths, shares and device names;
// - the Linux form (namespace `trelk_docpath::posix`): "/" and "\" both
//   separate the components of a specification (files made on Windows use
//   "\"), the base path is split at "/" only (on Linux a backslash is a name
//   byte), a path beginning with "/" is absolute, and drive, share, verbatim
//   and device forms are refused with the Windows rules' reasons; results are
//   written with "/".
// The program picks one form at build time (dovel_platform::paths).
//
// Texts are UTF-8. A base path is bytes: one that is not valid UTF-8 is
// handled by plain path operations on its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelk_docpath {

// Why a path is refused.
struct Refused {
    enum Code : std::uint8_t { OtherComputer = 0, Device = 1, NotFilePath = 2, Invalid = 3 };
    Code code = Invalid;
    std::string_view message() const;
    friend bool operator==(const Refused&, const Refused&) = default;
};

// The anchor of a parsed path.
struct Root {
    enum Kind : std::uint8_t { Relative, Rooted, DriveRelative, Drive, VerbatimDrive, Share };
    Kind kind = Relative;
    char letter = 0;     // the drive kinds: the letter as written
    std::string server;  // Share
    std::string share;   // Share
    bool verbatim = false;  // Share: written \\?\UNC\server\share\ .
    friend bool operator==(const Root&, const Root&) = default;
};

// The components of a path (none empty, none holding a separator) and its root.
struct Parsed {
    std::vector<std::string> components;
    Root root;
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

template <class T>
using Result = std::expected<T, Refused>;

// "/" or "\".
bool is_sep(char c);
// AUX, CON, NUL, PRN, CONIN$, CONOUT$, COM0-9 and LPT0-9 (and the
// superscript digits 1, 2, 3), after cutting at the first "." or ":" and
// dropping trailing spaces; any ASCII case.
bool is_dos_device(std::string_view component);

// Split at every separator, empty pieces dropped; with `check`, device
// names are `Device`, pieces of only dots and spaces (other than "." and
// "..") and pieces holding ":" are `Invalid`.
Result<std::vector<std::string>> comps(std::string_view text, bool check);
// The components of a verbatim path: split at "\" only, an empty piece only
// as the last one, "." and ".." and "/" never; `check` as for `comps`.
Result<std::vector<std::string>> verbatim_comps(std::string_view text, bool check);
// A share: `rest` is the text after the leading separators.
Result<Parsed> parse_share(std::string_view rest, bool verbatim, bool check);
// A path by its first characters (Windows rules).
Result<Parsed> parse(std::string_view text, bool check);
// The components without the last one.
std::vector<std::string> folder(const Parsed& path);

// The specification resolved against the linking document's path; the
// result may be relative. Written with "\".
Result<std::string> resolve(std::string_view spec, std::optional<std::string_view> base);
// `resolve`, when its result is a drive, verbatim drive or share path;
// `Invalid` for any other result.
Result<std::string> resolve_absolute(std::string_view spec, std::optional<std::string_view> base);
// A drive or share prefix followed by a root: C:\x and \\server\share\x are
// absolute, \x and C:x are not.
bool is_absolute(std::string_view path);

namespace posix {

// The Linux form of `resolve`: results written with "/".
Result<std::string> resolve(std::string_view spec, std::optional<std::string_view> base);
// `resolve` when the result begins with "/"; `Invalid` otherwise.
Result<std::string> resolve_absolute(std::string_view spec, std::optional<std::string_view> base);
// A path (or a specification) that names an absolute path: it begins with
// "/" or "\", or it is a "file:" address of an absolute path.
bool is_absolute(std::string_view path);

}  // namespace posix

// The rules a build uses.
enum class Form : std::uint8_t { Windows, Posix };
Result<std::string> resolve(Form form, std::string_view spec, std::optional<std::string_view> base);
Result<std::string> resolve_absolute(Form form, std::string_view spec,
                                     std::optional<std::string_view> base);
bool is_absolute(Form form, std::string_view path);

}  // namespace trelk_docpath
