/*
 * Decides whether a path lies under an allowed root folder by resolving it one component at a
 * time. follow does the walk and ends in one of three ways: Accepted with the path it reached,
 * Refused with a message, or Outside. AutomationRoots::check_path applies it with separate read
 * and write roots, resolve_under_root with a single root, and both turn the outcome into a path or
 * an error text. Roots have to be canonical already, because inside compares component text and
 * resolves nothing.
 */
#include "automation/confinement.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"

namespace dovel_automation::file_access {

namespace {

namespace platform = dovel_platform::paths;

// The components of a path; "/" separates, empty components are dropped.
std::vector<std::string_view> components(const std::string& text) {
    // The views point into text, so the caller's string has to outlive them. "/a//b/" gives a and
    // b.
    std::vector<std::string_view> out;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The walk's result once a component is missing: the names after it, or a
// refusal when a ".." follows (it can't be resolved below nothing).
Walk missing_rest(std::string_view given, path at, const std::vector<std::string_view>& parts,
                  std::size_t next) {
    // Names below a missing one are appended as text. For /r/new/./f.pdf with new missing, at
    // arrives as /r/new and leaves as /r/new/f.pdf, marked missing.
    for (std::size_t j = next; j < parts.size(); ++j) {
        if (parts[j] == ".") continue;
        if (parts[j] == "..") {
            return Refused{fmt::format("automation path rejected: parent traversal below a folder "
                                       "that doesn't exist: {}",
                                       given),
                           std::nullopt};
        }
        at /= std::string(parts[j]);
    }
    return Accepted{std::move(at), true};
}

// A name that didn't canonicalise, below the canonical folder `folder`.
Walk unresolved(std::string_view given, const path& folder, std::string_view name,
                const dovel_platform::SystemError& canon_error,
                const std::vector<std::string_view>& parts, std::size_t i) {
    const path candidate = folder / std::string(name);
    // Looks at the name itself without following a link, because a missing name and a link to a
    // missing target both fail to canonicalise. The first may be a file about to be created; the
    // second is refused.
    auto entry = platform::examine_no_follow(candidate);
    if (!entry) {
        if (entry.error().code() == ENOENT) return missing_rest(given, candidate, parts, i + 1);
        // The cause is also kept by itself so resolve_under_root can quote it; refusals without
        // one are reported there as outside the directory.
        return Refused{fmt::format("automation path rejected: cannot resolve {}: {}", given,
                                   entry.error().message()),
                       entry.error().message()};
    }
    if (*entry == platform::Entry::Link) {
        return Refused{
            fmt::format("automation path rejected: a link that leads nowhere: {}", given),
            std::nullopt};
    }
    return Refused{fmt::format("automation path rejected: cannot resolve {}: {}", given,
                               canon_error.message()),
                   canon_error.message()};
}

// Holds above the root as well as below it, since a walk from / has to pass the root's parents:
// for root /srv/data both /srv and /srv/data/x qualify, /etc doesn't.
bool on_the_way(const path& p, const path& root) {
    return inside(p, root) || inside(root, p);
}

}  // namespace

std::expected<Root, std::string> Root::open(const std::string& given, std::string_view label) {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(
            fmt::format("cannot open the automation {} root `{}`: {}", label, given, why));
    };
    auto canonical = platform::canonical(given);
    if (!canonical) return refuse(canonical.error().message());
    if (!platform::is_folder(*canonical)) return refuse("not a directory");
    auto held = dovel_platform::beneath::Root::open(*canonical);
    if (!held) return refuse(held.error().message());
    Root root{*canonical, canonical->string(), std::move(*held)};
    return root;
}

// Compares whole components, so /srv/data2 isn't inside /srv/data although the text starts the
// same. A path is inside itself, and every absolute path is inside /, which has no components.
bool inside(const path& p, const path& root) {
    const std::string p_text = p.string(), root_text = root.string();
    const auto ps = components(p_text), rs = components(root_text);
    if (rs.size() > ps.size()) return false;
    for (std::size_t i = 0; i < rs.size(); ++i) {
        if (ps[i] != rs[i]) return false;
    }
    return true;
}

bool is_reserved_name(std::string_view component) {
    // The name counts up to its first dot, without trailing spaces and whatever its case:
    // nul.tar.gz and "con .txt" are both reserved.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper;
    for (char c : stem) upper.push_back(ascii_upper(c));
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
        if (upper == name) return true;
    }
    // Takes COM1 to COM9 and LPT1 to LPT9; com0 and com10 pass.
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
        return upper[3] >= '1' && upper[3] <= '9';
    }
    return false;
}

// Each named component is canonicalised on top of the canonical folder reached so far, so a link
// is judged by where it leads. The walk stops as soon as it leaves the way to the root, and later
// names aren't looked up.
Walk follow(std::string_view given, const path& p, const path& root) {
    const std::string text = p.string();
    if (text.empty() || text.front() != '/') return Outside{};
    auto base = platform::canonical("/");
    if (!base || !on_the_way(*base, root)) return Outside{};
    path current = *base;
    const auto parts = components(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part == ".") continue;
        if (part == "..") {
            // current has its links resolved, so .. goes to the parent of a link's target, not of
            // the link. No check is needed: the parent of a path on the way to the root is on the
            // way too.
            current = current.parent_path();
            continue;
        }
        auto next = platform::canonical(current / std::string(part));
        if (next) {
            if (!on_the_way(*next, root)) return Outside{};
            current = std::move(*next);
            continue;
        }
        // A name that fails above the root, such as /srv/nope for root /srv/data, is just outside;
        // details are given only below the root.
        if (!inside(current, root)) return Outside{};
        return unresolved(given, current, part, next.error(), parts, i);
    }
    // The path may have ended on one of the root's parents, which the check in the loop lets
    // through.
    if (!inside(current, root)) return Outside{};
    return Accepted{std::move(current), false};
}

std::expected<std::shared_ptr<const AutomationRoots>, std::string> AutomationRoots::make(
    const std::optional<std::string>& read_root, const std::optional<std::string>& write_root) {
    // Having no roots is a success that holds a null pointer, so callers must test the pointer as
    // well as the result.
    if (!read_root && !write_root) return std::shared_ptr<const AutomationRoots>{};
    AutomationRoots roots;
    if (read_root) {
        auto r = Root::open(*read_root, "read");
        if (!r) return std::unexpected(r.error());
        roots.read = std::move(*r);
    }
    if (write_root) {
        auto w = Root::open(*write_root, "write");
        if (!w) return std::unexpected(w.error());
        roots.write = std::move(*w);
    }
    return std::make_shared<const AutomationRoots>(std::move(roots));
}

std::expected<path, std::string> AutomationRoots::check_path(std::string_view given,
                                                             const path& resolved,
                                                             bool writing) const {
    // The two directions don't stand in for each other: with just a write root, reading is
    // refused.
    const std::optional<Root>& root = writing ? write : read;
    const std::string_view direction = writing ? "write" : "read";
    if (!root) {
        return std::unexpected(
            fmt::format("automation filesystem access is not granted: {} authority is absent: {}",
                        direction, given));
    }
    const std::string text = resolved.string();
    if (text.empty()) return std::unexpected("automation path rejected: path is empty");
    // Runs before a relative path is joined to the current folder, so the names of that folder
    // aren't tested.
    for (std::string_view part : components(text)) {
        if (is_reserved_name(part)) {
            return std::unexpected(fmt::format(
                "automation path rejected: reserved device names are not allowed: {}", given));
        }
    }
    path full = resolved;
    if (!resolved.is_absolute()) {
        auto cwd = platform::current_folder();
        if (!cwd) {
            return std::unexpected(fmt::format("automation path rejected: cannot resolve {}: {}",
                                               given, cwd.error().message()));
        }
        full = *cwd / resolved;
    }
    Walk walk = follow(given, full, root->canonical);
    // A path whose end doesn't exist is passed too, for reading as well as writing; the missing
    // flag isn't looked at.
    if (auto* ok = std::get_if<Accepted>(&walk)) return std::move(ok->checked);
    if (auto* no = std::get_if<Refused>(&walk)) return std::unexpected(std::move(no->message));
    return std::unexpected(fmt::format("automation path rejected: outside the {} root {}: {}",
                                       direction, root->plain, given));
}

const dovel_platform::beneath::Root* AutomationRoots::held(bool writing) const {
    const std::optional<Root>& root = writing ? write : read;
    return root ? root->held.get() : nullptr;
}

std::expected<path, std::string> resolve_under_root(std::string_view given, const path& root,
                                                    bool may_be_missing) {
    const path given_path{std::string(given)};
    // Relative paths start at the root here, while check_path starts them at the current folder.
    const path joined = given_path.is_absolute() ? given_path : root / given_path;
    const auto outside = [&] {
        return std::unexpected(
            fmt::format("{} is outside the allowed directory {}", given, root.string()));
    };
    Walk walk = follow(given, joined, root);
    if (std::holds_alternative<Outside>(walk)) return outside();
    if (auto* no = std::get_if<Refused>(&walk)) {
        // A name that exists but can't be gone through (a regular file
        // where a folder is needed) is said as it is, missing or not.
        if (!no->unresolvable) return outside();
        return std::unexpected(fmt::format("{}: {} (looked for {}, --root {})", given,
                                           *no->unresolvable, joined.string(), root.string()));
    }
    auto& ok = std::get<Accepted>(walk);
    // follow accepts names that don't exist yet, so a caller that needs an existing file leaves
    // may_be_missing false and gets the place searched in the error.
    if (ok.missing && !may_be_missing) {
        return std::unexpected(fmt::format("{} not found (looked for {}, --root {})", given,
                                           joined.string(), root.string()));
    }
    return std::move(ok.checked);
}

}  // namespace dovel_automation::file_access
