// Confinement of tool paths: the optional root folder that relative tool
// paths are joined to, and the read and write roots that every path a tool
// reads or writes must stay inside.
//
// Linux form. A path is never normalised as text before its links are
// resolved: the kernel resolves "link/.." as the parent of the link's target,
// so folding ".." first would check one file and open another. Instead the
// path is walked one component at a time from "/", each existing prefix
// canonicalised by the system (links followed), "." skipped and ".." taken as
// the parent of the canonical prefix so far. Containment compares whole
// components, never string prefixes. The walk may pass through an ancestor of
// the root (a link to a parent folder that leads back in) but must end inside
// it. The result is the canonical path that was checked, with the names that
// don't exist yet appended; tools open that path, not the text they were given,
// and open it beneath the root's folder held open since the root was named
// (platform/beneath.h), so a folder swapped for a link after the check can't
// take the opening outside.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/beneath.h"

namespace dovel_automation::file_access {

using std::filesystem::path;

// One confinement root.
struct Root {
    path canonical;     // links resolved; every containment test uses it
    std::string plain;  // the form shown in messages
    std::shared_ptr<const dovel_platform::beneath::Root> held;  // the folder held open

    // `label` is "read" or "write". Failure: "cannot open the automation {}
    // root `{}`: {}" with the label, the path as given and the system's text
    // ("not a directory" for something that is not a folder).
    static std::expected<Root, std::string> open(const std::string& given, std::string_view label);
};

// True when `p` is `root` or lies below it, comparing whole components.
bool inside(const path& p, const path& root);

// True for a component that Windows reserves for a device (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, CLOCK$, with any extension or
// trailing spaces before it); refused in confined paths so that files
// written here can be copied to Windows unchanged.
bool is_reserved_name(std::string_view component);

// The outcome of walking a path against a root.
struct Accepted {
    path checked;          // canonical existing part, then the missing names
    bool missing = false;  // some trailing names don't exist yet
};
struct Outside {};
struct Refused {
    std::string message;
    // Set when a component exists but can't be resolved: the system's text.
    std::optional<std::string> unresolvable;
};
using Walk = std::variant<Accepted, Outside, Refused>;

// Walks the absolute path `p` component by component against `root` (its
// canonical form). `given` is the caller's text, for messages.
Walk follow(std::string_view given, const path& p, const path& root);

struct AutomationRoots {
    std::optional<Root> read;
    std::optional<Root> write;

    // Nothing when neither folder is given; otherwise the roots, or the
    // message of the first that failed (the read root is opened first).
    static std::expected<std::shared_ptr<const AutomationRoots>, std::string> make(
        const std::optional<std::string>& read_root, const std::optional<std::string>& write_root);

    // The checked canonical path, or the refusal message. `given` is the
    // caller's text; `resolved` the path to check (relative to the current
    // folder when not absolute).
    std::expected<path, std::string> check_path(std::string_view given, const path& resolved,
                                                bool writing) const;

    // The held folder that paths checked for reading (or writing) are opened
    // beneath; null when that authority is absent.
    const dovel_platform::beneath::Root* held(bool writing) const;
};

// Resolution against the root folder of `--root`: `given` joined to `root`
// (an absolute `given` replaces it) and walked; the checked canonical path.
// Refusals: "{} is outside the allowed directory {}", and when reading
// something missing, "{} not found (looked for {}, --root {})" or
// "{}: {} (looked for {}, --root {})".
std::expected<path, std::string> resolve_under_root(std::string_view given, const path& root,
                                                    bool may_be_missing);

}  // namespace dovel_automation::file_access
