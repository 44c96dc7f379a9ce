/*
 * Answers the page image tool calls: each takes JSON arguments, checks them, and then reads the
 * document, writes a file or changes the document. Callers count pages and images from 1 while the
 * code works from 0, so numbers shift on the way in and back on the way out. image_edit and
 * image_save share one lookup of page and image; image_edit then turns the action into an
 * ImageEdit for the Automation to apply. The two enhance tools call the session first and then
 * fetch the summary to which they add their own fields. Points given on the displayed page are
 * converted to user space through the page's inspection entry.
 */
#include "automation/image_tools.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "automation/args.h"
#include "automation/records.h"
#include "automation/view.h"
#include "create/extract.h"
#include "edit/images/listing.h"
#include "automation/json.h"
#include "engine/camera_clean.h"
#include "engine/edit.h"
#include "engine/scan_clean.h"
#include "engine/session.h"

namespace dovel_automation::image_tools {

namespace {

using dovel_automation::json::Args;
using error::ToolError;
using nlohmann::json;
using dovel_automation::dispatch::PageInfo;
using Tag = dovel_engine::doc_state::ImageEdit::Tag;

// Largest coordinate of a hit point, either side of zero.
constexpr double kMaxPoint = 1'000'000'000.0;

// Returning a bare std::unexpected lets one helper serve functions with different result types,
// since it converts to whichever std::expected the caller returns.
std::unexpected<ToolError> argument(std::string text) { return std::unexpected(ToolError::argument(std::move(text))); }

// The page's inspection entry; the argument error "the page does not exist"
// when the inspection model lacks it.
std::expected<PageInfo, ToolError> page_info(Automation& a, const json& args, std::uint64_t page) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& pages = (*doc)->info().pages;
    if (page >= pages.size()) return argument("the page does not exist");
    return pages[page];
}

// The four numbers of "rect" (other elements skipped) in user space,
// normalised; none when there aren't exactly four.
std::optional<std::array<double, 4>> user_rect(const json& args, const PageInfo& info) {
    // A missing "rect" and one that is not an array end the same way, as no rectangle, and the
    // caller supplies the message that suits its action.
    const json* given = Args(args).get("rect");
    if (!given || !given->is_array()) return std::nullopt;
    std::vector<float> n;
    for (const auto& e : *given)
        if (e.is_number()) n.push_back(e.get<float>());
    // The count is taken after filtering: ["a", 100, 20, 140, 40] leaves four numbers and passes,
    // [10, 20, 30] leaves three and does not.
    if (n.size() != 4) return std::nullopt;
    const auto a = info.view_to_user(n[0], n[1]);
    const auto b = info.view_to_user(n[2], n[3]);
    // A NaN on one side yields the other value whichever order the two come in; std::min and
    // std::max alone would depend on the order of their arguments.
    auto lo = [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::min(x, y); };
    auto hi = [](float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::max(x, y); };
    // The corners are sorted after conversion because turning to user space can swap them. On an
    // unturned page 200 high, (140, 40) and (100, 20) become (140, 160) and (100, 180), which
    // gives {100, 160, 140, 180}.
    return std::array<double, 4>{lo(a[0], b[0]), lo(a[1], b[1]), hi(a[0], b[0]), hi(a[1], b[1])};
}

// Both positions count from 0 and were in range for the image list at the time of the check; an
// edit that changes the list can make them point elsewhere.
struct Chosen {
    std::uint64_t page = 0;
    std::uint64_t image = 0;  // 0-based
};

// "page" and "image" read and checked against the page's images.
std::expected<Chosen, ToolError> chosen_image(Automation& a, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // The count covers every listed row, Form artwork and fully clipped images included, so the
    // numbers match those page_images hands out.
    const std::size_t count = (*doc)->page_images(*page).size();
    auto image = Args(args).int_("image");
    if (!image) return std::unexpected(image.error());
    // Testing for values below 1 first keeps a negative number from reaching the unsigned cast,
    // where it would turn into a huge one. With three images, 0 and 4 are both refused and 3
    // becomes index 2.
    if (*image < 1 || static_cast<std::uint64_t>(*image) > count)
        return argument(fmt::format("image {} is out of range: page {} has {} images", *image, *page + 1, count));
    return Chosen{*page, static_cast<std::uint64_t>(*image - 1)};
}

// The change an action asks for, with its own arguments read.
std::expected<dovel_engine::doc_state::ImageEdit, ToolError> action_change(Automation& a, const json& args,
                                                                           std::uint64_t page) {
    auto action = Args(args).str("action");
    if (!action) return std::unexpected(action.error());
    dovel_engine::doc_state::ImageEdit e;
    const std::string_view name = *action;
    // Shared by move and crop, which differ only in tag and refusal text. The change is filled in
    // only once the rectangle is known to be good, and the four numbers take the first four places
    // of values.
    auto rect = [&](Tag tag, const char* refusal) -> std::expected<void, ToolError> {
        auto info = page_info(a, args, page);
        if (!info) return std::unexpected(info.error());
        auto r = user_rect(args, *info);
        if (!r) return argument(refusal);
        e.tag = tag;
        std::copy(r->begin(), r->end(), e.values.begin());
        return {};
    };
    // Names are compared exactly, including case, so "Move" falls through to the unknown action
    // message at the end.
    if (name == "move") {
        if (auto r = rect(Tag::Move, "move needs rect: 4 numbers"); !r) return std::unexpected(r.error());
    } else if (name == "crop") {
        if (auto r = rect(Tag::Crop, "crop needs rect: 4 numbers, the part to keep"); !r)
            return std::unexpected(r.error());
    } else if (name == "rotate") {
        auto q = Args(args).opt_int("quarters");
        if (!q) return std::unexpected(q.error());
        e.tag = Tag::RotateQuarter;
        // Without "quarters" the image turns once. Larger numbers keep their low 32 bits, which
        // does not alter the turn because 2^32 is a multiple of 4: 4294967297 becomes 1. A
        // negative count survives as well, -1 coming back as -1.
        e.quarter_turns = static_cast<std::int32_t>(static_cast<std::uint32_t>(q->value_or(1) & 0xFFFFFFFF));
    } else if (name == "rotate_by") {
        const json* d = Args(args).get("degrees");
        // A number written as text, such as "9", is refused rather than parsed.
        if (!d || !d->is_number()) return argument("rotate_by needs degrees: a number (clockwise)");
        e.tag = Tag::RotateDegrees;
        e.values[0] = d->get<double>();
    } else if (name == "flip_horizontal" || name == "flip_vertical") {
        auto info = page_info(a, args, page);
        if (!info) return std::unexpected(info.error());
        bool horizontal = name == "flip_horizontal";
        // The caller names the direction as seen on the displayed page. On a page turned by 90 or
        // 270 the displayed horizontal axis is the vertical one of user space, so the two flips
        // trade places; at 0 or 180 they stay.
        if (info->rotation % 180 == 90) horizontal = !horizontal;
        e.tag = Tag::Flip;
        e.byte = horizontal ? 1 : 0;
    } else if (name == "replace") {
        auto path = Args(args).str("path");
        if (!path) return std::unexpected(path.error());
        auto resolved = a.resolve_for(*path, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = a.read_input(*resolved);
        if (!bytes) return std::unexpected(bytes.error());
        e.tag = Tag::Replace;
        e.image = *bytes;
        // Only the last part of the path travels with the bytes, so a message about the picture
        // names cut.png and not the folder it lies in.
        e.text = std::filesystem::path(std::string(*path)).filename().string();
    } else if (name == "delete") {
        e.tag = Tag::Delete;
    } else if (name == "transform") {
        const json* m = Args(args).get("matrix");
        // The order matters: the pointer and the array type are settled before the size is asked
        // for, and the elements are looked at only when there are exactly six.
        bool ok = m && m->is_array() && m->size() == 6;
        if (ok)
            for (const auto& v : *m) ok = ok && v.is_number();
        if (!ok) return argument("transform needs matrix: 6 numbers [a, b, c, d, e, f]");
        auto info = page_info(a, args, page);
        if (!info) return std::unexpected(info.error());
        std::array<double, 6> view{};
        for (std::size_t k = 0; k < 6; ++k) view[k] = (*m)[k].get<double>();
        // The matrix is given for displayed points, where y runs down, and has to be restated for
        // user space, where y runs up. On an unturned page a view move by (10, 5) moves the image
        // 10 right and 5 lower, which is y minus 5 in user space.
        auto user = dispatch::view_transform_to_user(*info, view);
        if (!user) return std::unexpected(user.error());
        e.tag = Tag::Transform;
        e.values = *user;
    } else if (name == "bring_to_front" || name == "send_to_back" || name == "bring_forward" ||
               name == "send_backward") {
        e.tag = Tag::Arrange;
        // The byte tells the four arrangements apart: 0 front, 1 back, 2 one step forward, 3 one
        // step backward. The last value needs no test of its own because the condition above lets
        // only these four names in.
        e.byte = name == "bring_to_front" ? 0 : name == "send_to_back" ? 1 : name == "bring_forward" ? 2 : 3;
    } else if (name == "remove_crop") {
        e.tag = Tag::RemoveCrop;
    } else if (name == "ungroup") {
        e.tag = Tag::Ungroup;
    } else {
        // Dumping the name as JSON puts it in quotes and escapes control characters, so odd input
        // stays on one line of the message.
        return argument(fmt::format("unknown action {}", json(std::string(name)).dump()));
    }
    return e;
}

}  // namespace

Output page_images(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto listed = (*doc)->page_images(*page);
    const auto& pages = (*doc)->info().pages;
    // The inspection model may lack the page even though its images were listed; the rows are then
    // built with a null entry instead of the call failing.
    const PageInfo* info = *page < pages.size() ? &pages[*page] : nullptr;
    json rows = json::array();
    // The number given to a row is its place in the list plus one, and this is the number the
    // other tools take as "image".
    for (std::size_t i = 0; i < listed.size(); ++i) rows.push_back(records::page_image(listed[i], i + 1, info));
    json out = json::object();
    out["count"] = listed.size();
    out["images"] = std::move(rows);
    out["page"] = *page + 1;
    return one(std::move(out));
}

Output image_hit(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    const json* p = Args(args).get("point");
    // Type and size are settled before the elements are read. The bound also keeps the later
    // narrowing to float in range: 1e10 is finite, yet it is refused with the same message.
    const bool ok = p && p->is_array() && p->size() == 2 && (*p)[0].is_number() && (*p)[1].is_number() &&
                    std::isfinite((*p)[0].get<double>()) && std::isfinite((*p)[1].get<double>()) &&
                    std::fabs((*p)[0].get<double>()) <= kMaxPoint && std::fabs((*p)[1].get<double>()) <= kMaxPoint;
    if (!ok) return argument("point must contain two finite coordinates");
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto& pages = (*doc)->info().pages;
    std::array<float, 2> at{(*p)[0].get<float>(), (*p)[1].get<float>()};
    // Without an inspection entry the point is used as it was given.
    if (*page < pages.size()) at = pages[*page].view_to_user(at[0], at[1]);
    json out = json::object();
    out["images"] = records::image_hits((*doc)->page_images(*page), at);
    out["page"] = *page + 1;
    return one(std::move(out));
}

Output image_edit(Automation& a, std::string_view, const json& args) {
    auto chosen = chosen_image(a, args);
    if (!chosen) return std::unexpected(chosen.error());
    // The whole change is built before anything is applied, so a bad action, rectangle or
    // replacement path returns with the document untouched.
    auto change = action_change(a, args, chosen->page);
    if (!change) return std::unexpected(change.error());
    return one(a.apply(args, dovel_engine::edit::ChangePageImage{chosen->page, chosen->image, std::move(*change)}));
}

Output image_save(Automation& a, std::string_view, const json& args) {
    auto chosen = chosen_image(a, args);
    if (!chosen) return std::unexpected(chosen.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // The picture is made before the path is even read, so an image that cannot be saved, such as
    // Form artwork, is refused without touching the disk.
    auto file = (*doc)->page_image_file(chosen->page, chosen->image);
    if (!file) return std::unexpected(error::failed(std::move(file.error())));
    auto given = Args(args).str("path");
    if (!given) return std::unexpected(given.error());
    auto resolved = a.resolve_for(*given, true, true);
    if (!resolved) return std::unexpected(resolved.error());
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing. A path that
    // does not exist yet therefore passes and goes on to the write.
    if (std::filesystem::is_directory(*resolved, ec))
        return std::unexpected(error::failed(
            fmt::format("{}: is a folder, not a file", dovel_engine::document::path_text(*resolved))));
    std::filesystem::path target = *resolved;
    // Only a name without an extension gets one: picture becomes picture.png, while two.bin keeps
    // its ending even though PNG data goes into it. The answer's format tells the real type either
    // way.
    if (!target.has_extension()) target += "." + std::string(file->extension);
    if (auto w = a.write_file(target, file->bytes); !w) return std::unexpected(error::failed(std::move(w.error())));
    json out = json::object();
    out["bytes"] = file->bytes.size();
    out["format"] = std::string(file->extension);
    out["path"] = dovel_engine::document::path_text(target);
    return one(std::move(out));
}

Output page_enhance_camera(Automation& a, std::string_view, const json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto given = Args(args).nums<8>("corners");
    if (!given) return std::unexpected(given.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto id = (*doc)->id;
    const auto& pages = (*doc)->info().pages;
    if (*page >= pages.size()) return std::unexpected(error::failed("no such page"));
    // A copy, because the enhancement below replaces the page's content while the corners still
    // have to be converted back with the geometry they were given in.
    const PageInfo info = pages[*page];
    std::array<std::array<double, 2>, 4> corners{};
    if (*given) {
        // Corner i takes numbers 2i and 2i + 1, so the third corner comes from the fifth and sixth
        // numbers.
        for (std::size_t i = 0; i < 4; ++i) {
            const auto user = dispatch::view_to_user(info, static_cast<float>((**given)[2 * i]),
                                                     static_cast<float>((**given)[2 * i + 1]));
            corners[i] = {user[0], user[1]};
        }
    } else {
        // Detected corners are already in user space, so both branches leave the same kind of
        // value for the session call and for the conversion back to displayed points.
        auto found = a.session().detect_camera_corners(id, *page);
        if (!found)
            return std::unexpected(error::failed(
                "the document's edges could not be found on this page: pass `corners` [x1, y1, x2, y2, x3, y3, x4, y4]"));
        corners = *found;
    }
    auto level = Args(args).opt_int("level");
    if (!level) return std::unexpected(level.error());
    const std::int64_t lv = level->value_or(dovel_engine::camera_clean::kDefaultCameraLevel);
    // The range is checked on the wide integer, before the cast to eight bits, where 300 would
    // otherwise wrap round to 44.
    if (lv < 0 || lv > 100) return argument(fmt::format("level must be between 0 and 100, not {}", lv));
    auto mode = Args(args).opt_str("mode");
    if (!mode) return std::unexpected(mode.error());
    dovel_engine::camera_clean::Look look = dovel_engine::camera_clean::Look::Colour;
    if (*mode) {
        auto named = dovel_engine::camera_clean::Look::from_name(**mode);
        if (!named)
            return argument(
                fmt::format("unknown mode {} (original, colour, greyscale, bw)", dovel_automation::json::quote(**mode)));
        look = *named;
    }
    // The first step that changes the document; corners, level and mode have all been settled by
    // now, so a refusal above leaves the page as it was.
    auto done = a.session().enhance_camera_page_at(id, *page, corners, look, static_cast<std::uint8_t>(lv));
    if (!done) return std::unexpected(error::failed(done.error()));
    // The session call has already done the work, so this only fetches the summary, to which the
    // corners and their origin are added.
    auto out = a.applied(args);
    if (!out) return std::unexpected(out.error());
    (*out)["corners"] = records::view_corners(info, corners);
    (*out)["detected"] = !*given;
    return one(std::move(*out));
}

Output page_enhance_scan(Automation& a, std::string_view, const json& args) {
    // An empty list stands for the whole document, which is why the page check runs only when
    // "pages" was given.
    std::vector<std::uint64_t> pages;
    auto listed = Args(args).opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    if (*listed) {
        auto checked = a.pages(args);
        if (!checked) return std::unexpected(checked.error());
        pages = std::move(*checked);
    }
    auto level = Args(args).opt_int("level");
    if (!level) return std::unexpected(level.error());
    const std::int64_t lv = level->value_or(50);
    if (lv < 0 || lv > 100) return argument(fmt::format("level must be between 0 and 100, not {}", lv));
    // The level sets up everything first and the two switches come after it, so that an explicit
    // choice wins over what the level picked.
    auto settings = dovel_engine::scan_clean::ScanCleanSettings::at(static_cast<std::uint8_t>(lv));
    auto shadows = Args(args).opt_bool("edge_shadows");
    if (!shadows) return std::unexpected(shadows.error());
    // The outer test asks whether the switch was given, not whether it is true, so an explicit
    // false turns the step off and an absent one leaves the level's choice alone.
    if (*shadows) settings.edge_shadows = **shadows;
    auto specks = Args(args).opt_bool("despeckle");
    if (!specks) return std::unexpected(specks.error());
    if (*specks) settings.despeckle = **specks;
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto report = a.session().enhance_scanned_pages((*doc)->id, pages, settings);
    if (!report) return std::unexpected(error::failed(report.error()));
    auto out = a.applied(args);
    if (!out) return std::unexpected(out.error());
    json skipped = json::array();
    for (const auto& s : report->skipped) {
        json entry = json::object();
        // PDF names are plain bytes and need not be UTF-8, whereas the JSON library throws when it
        // serialises a string that is not.
        entry["name"] = dovel_automation::json::lossy_utf8(s.name);
        entry["pages"] = records::one_based(s.pages);
        entry["reason"] = s.reason;
        skipped.push_back(std::move(entry));
    }
    (*out)["images"] = report->images;
    (*out)["not_scanned"] = records::one_based(report->not_scanned);
    (*out)["pages_cleaned"] = records::one_based(report->pages_cleaned);
    (*out)["skipped"] = std::move(skipped);
    return one(std::move(*out));
}

}  // namespace dovel_automation::image_tools
