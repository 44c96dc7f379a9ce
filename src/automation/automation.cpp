#include "automation/automation.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "automation/args.h"
#include "automation/paths.h"
#include "automation/summary.h"
#include "platform/input.h"
#include "platform/paths.h"

namespace dovel_automation {

namespace fs = std::filesystem;

// Folders a caller may name in one "directories" argument.
constexpr std::size_t kMaxDirectories = 16;

Automation::Automation() = default;

Automation& Automation::with_automation_roots(
    std::shared_ptr<const file_access::AutomationRoots> roots) {
    roots_ = std::move(roots);
    return *this;
}

std::expected<void, ToolError> refuse_nul(std::string_view given) {
    if (given.find('\0') == std::string_view::npos) return {};
    return std::unexpected(ToolError::argument(
        fmt::format("a path must not contain a NUL character (got {})", json::quote(given))));
}

std::expected<fs::path, ToolError> Automation::resolve_for(std::string_view given, bool writing,
                                                           bool may_be_missing) {
    if (auto plain = refuse_nul(given); !plain) return std::unexpected(plain.error());
    fs::path candidate{std::string(given)};
    if (root_) {
        auto resolved = file_access::resolve_under_root(given, *root_, may_be_missing);
        if (!resolved) return std::unexpected(error::failed(std::move(resolved.error())));
        candidate = std::move(*resolved);
    }
    if (roots_) {
        auto checked = roots_->check_path(given, candidate, writing);
        if (!checked) return std::unexpected(error::failed(std::move(checked.error())));
        candidate = std::move(*checked);
    }
    return candidate;
}

namespace {

// A resolved input read whole; a confined path is opened without following a
// link in its last component.
std::expected<dovel_platform::input::InputFile, ToolError> read_file(const fs::path& resolved,
                                                                     bool confined) {
    using dovel_platform::input::LastLink;
    const LastLink last = confined ? LastLink::NoFollow : LastLink::Follow;
    auto file =
        dovel_platform::input::read_input_file(resolved, dovel_platform::input::kInputLimit, last);
    if (!file) {
        return std::unexpected(error::failed(resolved.string() + ": " + file.error().message()));
    }
    return std::move(*file);
}

}  // namespace

std::expected<SharedBytes, ToolError> Automation::read_input(const fs::path& resolved) const {
    auto file = read_file(resolved, confined());
    if (!file) return std::unexpected(file.error());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
}

std::expected<Automation::StampedInput, ToolError> Automation::read_stamped_input(
    const fs::path& resolved) const {
    auto file = read_file(resolved, confined());
    if (!file) return std::unexpected(file.error());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    auto stamp = dovel_engine::disk_stamp::stamp(file->identity, *bytes);
    return StampedInput{std::move(bytes), std::move(stamp)};
}

namespace {

// Writes through an existing link, as an unconfined caller who named the link
// expects.
std::expected<void, ToolError> write_in_place(std::string_view given, const fs::path& target,
                                              std::span<const std::uint8_t> bytes) {
    const auto failure = [&] {
        return std::unexpected(error::failed(std::string(given) + ": " +
                                             dovel_platform::SystemError::last().message()));
    };
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(target.c_str(), "wb"),
                                                            &std::fclose);
    if (!file) return failure();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return failure();
    }
    if (std::fflush(file.get()) != 0) return failure();
    return {};
}

}  // namespace

std::expected<fs::path, ToolError> Automation::write_output(std::string_view given,
                                                            std::span<const std::uint8_t> bytes) {
    auto resolved = resolve_for(given, true, true);
    if (!resolved) return std::unexpected(resolved.error());
    if (!confined()) {
        auto entry = dovel_platform::paths::examine_no_follow(*resolved);
        if (entry && *entry == dovel_platform::paths::Entry::Link) {
            if (auto w = write_in_place(given, *resolved, bytes); !w) {
                return std::unexpected(w.error());
            }
            return resolved;
        }
    }
    if (auto w = paths::write_atomic(*resolved, bytes); !w) {
        return std::unexpected(error::failed(std::move(w.error())));
    }
    return resolved;
}

std::expected<std::vector<fs::path>, ToolError> Automation::read_directories(
    const nlohmann::json& directories) {
    if (!directories.is_array() || directories.size() > kMaxDirectories) {
        return std::unexpected(ToolError::argument(
            fmt::format("directories must be at most {} paths", kMaxDirectories)));
    }
    std::vector<fs::path> folders;
    for (const nlohmann::json& entry : directories) {
        if (!entry.is_string()) {
            return std::unexpected(ToolError::argument("directory must be a path"));
        }
        auto resolved = resolve_for(entry.get_ref<const std::string&>(), false, false);
        if (!resolved) return std::unexpected(resolved.error());
        folders.push_back(std::move(*resolved));
    }
    return folders;
}

std::expected<const dovel_engine::document::Document*, ToolError> Automation::doc(
    const nlohmann::json& args) const {
    auto id = json::Args(args).int_("doc");
    if (!id) return std::unexpected(id.error());
    if (*id < 1) return std::unexpected(ToolError::argument("doc must be positive"));
    const auto* found = session_.get(static_cast<DocId>(*id));
    if (!found) {
        return std::unexpected(
            error::failed(fmt::format("no open document with id {} (see doc_list)", *id)));
    }
    return found;
}

std::expected<nlohmann::json, ToolError> Automation::apply(const nlohmann::json& args,
                                                           dovel_engine::edit::Edit edit) {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    if (auto done = session_.apply((*found)->id, std::move(edit)); !done) {
        return std::unexpected(error::failed(done.error()));
    }
    return applied(args);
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

void Automation::forget_document(DocId doc) {
    text_cache_.remove_document(doc);
    renderers_.erase(doc);
    std::erase_if(listings_, [&](const auto& entry) { return entry.first.first == doc; });
    dropped_listings_.erase(doc);
}

}  // namespace dovel_automation
