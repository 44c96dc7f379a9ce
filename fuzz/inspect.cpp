// The document summary of arbitrary bytes: the first byte gives the password
// length (modulo 33; 0 means no password, 32 the empty password), the
// password follows, the rest is the file. The summary must come back or be
// refused with an open error; nothing may escape. Every outline item, link
// target and page of the summary is then touched, and the summary's lists
// checked: comments sorted by page, reply links that all lead to a listed
// comment, review states, threads and groups computed over them.
#include <string>
#include <unordered_map>

#include "common.h"
#include "cos/document/open.h"
#include "organize/pages.h"
#include "render/inspect/core.h"
#include "render/inspect/navigation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t length = in.byte() % 33;
    std::optional<std::string> password;
    if (length == 32) {
        password.emplace();
    } else if (length > 0) {
        password.emplace();
        for (std::uint8_t i = 0; i < length; ++i) *password += char(in.byte());
    }
    auto rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto info = dovel_render::inspect::core::inspect(bytes, password);
    if (!info) {
        (void)info.error().message();
        return 0;
    }
    dovel_fuzz::check(!info->pages.empty(), "a summary has pages");
    std::size_t items = 0;
    std::vector<const std::vector<dovel_render::inspect::model::OutlineItem>*> stack{&info->outline};
    while (!stack.empty()) {
        const auto* level = stack.back();
        stack.pop_back();
        for (const auto& item : *level) {
            ++items;
            stack.push_back(&item.children);
        }
    }
    dovel_fuzz::check(items <= 10000, "the outline stays within its item limit");
    for (const auto& p : info->pages) {
        dovel_fuzz::check(p.rotation % 90 == 0 && p.rotation < 360, "rotations are quarter turns");
        (void)p.view_rect_to_user({0, 0, p.width, p.height});
    }
    namespace model = dovel_render::inspect::model;
    const auto& comments = info->annotations;
    std::unordered_map<model::Location, std::size_t, model::LocationHash> at;
    for (std::size_t i = 0; i < comments.size(); ++i) {
        if (comments[i].subtype != "Popup") at.insert_or_assign(comments[i].location(), i);
        if (i > 0) dovel_fuzz::check(comments[i - 1].page <= comments[i].page, "comments are sorted by page");
    }
    for (const auto& c : comments) {
        if (!c.in_reply_to) continue;
        dovel_fuzz::check(at.contains(*c.in_reply_to), "a reply link names a listed comment");
        dovel_fuzz::check(!c.grouped || c.in_reply_to->first == c.page, "a group member is on its primary's page");
    }
    model::ReviewStates states(comments);
    for (const auto& c : comments) {
        (void)states.latest_status(c);
        (void)states.statuses(c);
        (void)states.marked(c);
    }
    (void)model::thread_tops(comments);
    const auto primaries = model::group_primaries(comments);
    dovel_fuzz::check(primaries.size() == comments.size(), "one primary answer per comment");
    for (std::size_t i = 0; i + 1 < info->fonts.size(); ++i) {
        dovel_fuzz::check(info->fonts[i].name <= info->fonts[i + 1].name, "fonts are sorted by name");
    }
    (void)dovel_render::inspect::navigation::named_destination(bytes, password, "a");
    // Read through a COS opening of the same bytes, as a session's opening
    // reads it, the summary is the same.
    auto parsed = dovel_cos::document::Document::open_as(
        bytes, dovel_cos::document::Credentials::password(password), 1073741824);
    if (!parsed) return 0;
    auto again = dovel_render::inspect::core::inspect(bytes, password, nullptr, &*parsed);
    dovel_fuzz::check(again.has_value(), "the summary also comes back read through an opening");
    const auto& a = *info;
    const auto& b = *again;
    auto font_names = [](const dovel_render::inspect::DocInfo& d) {
        std::vector<std::string> out;
        for (const auto& f : d.fonts) out.push_back(f.name);
        return out;
    };
    dovel_fuzz::check(a.title == b.title && a.author == b.author && a.subject == b.subject &&
                          a.keywords == b.keywords && a.creator == b.creator && a.producer == b.producer &&
                          a.custom_properties == b.custom_properties && a.version == b.version &&
                          a.file_size == b.file_size && a.encrypted == b.encrypted && a.tagged == b.tagged &&
                          a.has_javascript == b.has_javascript && a.xfa_dynamic == b.xfa_dynamic &&
                          a.pages.size() == b.pages.size() && a.outline.size() == b.outline.size() &&
                          a.outline_more == b.outline_more && a.annotations.size() == b.annotations.size() &&
                          a.fields.size() == b.fields.size() && a.links.size() == b.links.size() &&
                          a.base_uri == b.base_uri && a.layers.size() == b.layers.size() &&
                          font_names(a) == font_names(b) && a.attachments.size() == b.attachments.size() &&
                          a.transitions.size() == b.transitions.size() && a.notes == b.notes &&
                          a.lazily_read == b.lazily_read,
                      "the summary read through an opening is the summary");
    if (b.tree_pages) {
        const auto walked = dovel_organize::page_count(*parsed);
        dovel_fuzz::check(walked.has_value() && *walked == *b.tree_pages,
                          "a tree counted by the summary counts the same in the page walk of its opening");
    }
    return 0;
}
