#include "automation/model3d.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "annot/threed.h"
#include "automation/args.h"
#include "automation/comments.h"
#include "automation/json.h"

namespace dovel_automation::model3d {

namespace {

using Json = nlohmann::json;

struct ModelActivation {
    std::uint8_t value;
    std::string_view id;
};
constexpr std::array<ModelActivation, 3> kModelActivations{{{0, "click"}, {1, "page_open"}, {2, "page_visible"}}};

std::string system_text(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct ModelFile {
    int fd = -1;
    ~ModelFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads into `out` until it holds `want` bytes or the file ends; false on a
// read error (errno set). Reads fill the room already reserved; once it is
// used up, a small piece read aside decides whether the file goes on, so a
// file that ends exactly where its stated size said never makes the buffer
// grow.
bool read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
    std::array<std::uint8_t, 65536> aside{};
    while (out.size() < want) {
        const std::size_t before = out.size();
        const std::size_t room = out.capacity() - before;
        if (room == 0) {
            const ssize_t got = ::read(fd, aside.data(), std::min(aside.size(), want - before));
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            out.insert(out.end(), aside.begin(), aside.begin() + got);
            continue;
        }
        const std::size_t chunk = std::min({want - before, room, std::size_t{1} << 20});
        out.resize(before + chunk);
        const ssize_t got = ::read(fd, out.data() + before, chunk);
        if (got < 0) {
            out.resize(before);
            if (errno == EINTR) continue;
            return false;
        }
        out.resize(before + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return true;
}

}  // namespace

std::expected<SharedBytes, std::string> read_model(const std::filesystem::path& path,
                                                   const dovel_platform::beneath::Root* within) {
    const std::string shown = dovel_automation::json::lossy_utf8(path.string());
    ModelFile file;
    if (within) {
        // A confined path is opened beneath its root, never again by name.
        auto opened = dovel_platform::beneath::open(*within, path, O_RDONLY | O_NOFOLLOW);
        if (!opened) return std::unexpected(fmt::format("{}: {}", shown, opened.error().message()));
        file.fd = opened->release();
    } else {
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (file.fd < 0) return std::unexpected(fmt::format("{}: {}", shown, system_text(errno)));
    struct stat st {};
    std::uint64_t stated = 0;
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        stated = static_cast<std::uint64_t>(st.st_size);
        if (stated > kMaxModelFile) {
            return std::unexpected(
                fmt::format("the 3D model is {} bytes; the largest accepted is {}", stated, kMaxModelFile));
        }
    }
    try {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stated, kMaxModelFile) + 1));
        if (!read_up_to(file.fd, bytes, 4)) return std::unexpected(fmt::format("{}: {}", shown, system_text(errno)));
        if (!dovel_annot::threed::ModelFormat::detect(bytes)) {
            return std::unexpected(std::string(
                "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"));
        }
        if (!read_up_to(file.fd, bytes, kMaxModelFile + 1)) {
            return std::unexpected(fmt::format("{}: {}", shown, system_text(errno)));
        }
        if (bytes.size() > kMaxModelFile) {
            return std::unexpected(fmt::format("the 3D model is more than {} bytes, the largest accepted", kMaxModelFile));
        }
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("{}: {}", shown, system_text(ENOMEM)));
    }
}

std::string name_stem(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return dovel_automation::json::lossy_utf8(name);
}

Output model_add(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    if (*page >= (*doc)->info().pages.size()) {
        return std::unexpected(ToolError::argument(fmt::format("page {} does not exist", *page + 1)));
    }
    const auto info = (*doc)->info().pages[*page];
    const json::Args in(args);
    auto rect = in.nums<4>("rect");
    if (!rect) return std::unexpected(rect.error());
    if (!*rect) return std::unexpected(ToolError::argument("missing argument rect"));
    const auto& r = **rect;
    const auto side_ok = [](double side) { return side >= 1 && side <= kMaxModelSide; };
    if (!side_ok(std::fabs(r[2] - r[0])) || !side_ok(std::fabs(r[3] - r[1]))) {
        return std::unexpected(ToolError::argument(fmt::format(
            "rect must be [x0, y0, x1, y1] with each side at least 1 pt and at most {} pt", kMaxModelSide)));
    }
    auto activation_id = in.opt_str("activation");
    if (!activation_id) return std::unexpected(activation_id.error());
    std::uint8_t activation = 0;
    if (*activation_id) {
        const auto found = std::find_if(kModelActivations.begin(), kModelActivations.end(),
                                        [&](const ModelActivation& m) { return m.id == **activation_id; });
        if (found == kModelActivations.end()) {
            std::string ids;
            for (const auto& m : kModelActivations) ids += (ids.empty() ? "" : ", ") + std::string(m.id);
            return std::unexpected(ToolError::argument(fmt::format("activation must be one of: {}", ids)));
        }
        activation = found->value;
    }
    auto path = in.str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto within = a.held_root(false);
    if (!within) return std::unexpected(within.error());
    auto model = read_model(*resolved, *within);
    if (!model) return std::unexpected(ToolError::failure(model.error()));
    auto name = in.opt_str("name");
    if (!name) return std::unexpected(name.error());
    const std::string description = *name ? std::string(**name) : name_stem(*resolved);

    std::optional<dovel_engine::pictures::MarkFile> poster;
    auto poster_path = in.opt_str("poster");
    if (!poster_path) return std::unexpected(poster_path.error());
    if (*poster_path) {
        auto poster_resolved = a.resolve_for(**poster_path, false, false);
        if (!poster_resolved) return std::unexpected(poster_resolved.error());
        auto bytes = a.read_input(*poster_resolved);
        if (!bytes) return std::unexpected(bytes.error());
        auto poster_page = in.opt_int("poster_page");
        if (!poster_page) return std::unexpected(poster_page.error());
        const std::int64_t p = poster_page->value_or(1);
        const std::uint32_t index =
            p > 1 ? static_cast<std::uint32_t>(std::min<std::int64_t>(p - 1, std::numeric_limits<std::uint32_t>::max()))
                  : 0;
        poster = dovel_engine::pictures::MarkFile{
            dovel_automation::json::lossy_utf8(poster_resolved->filename().string()), *bytes, index};
    }
    dovel_engine::edit::Add3DModel edit;
    edit.page = *page;
    edit.model = dovel_engine::pictures::MarkFile{
        dovel_automation::json::lossy_utf8(resolved->filename().string()), *model, 0};
    edit.poster = std::move(poster);
    edit.rect = comments::rect_to_user(info, r);
    edit.activation = activation;
    edit.description = description;
    return one(a.apply(args, std::move(edit)));
}

}  // namespace dovel_automation::model3d
