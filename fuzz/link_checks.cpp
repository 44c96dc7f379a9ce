// The link checks over untrusted text: an address through document_url, a
// linked file's path and a base path (both from the input) through
// trelk_docpath's two forms and resolve_remote_document_path, and the bytes
// as a page's text through find_text_links. The first byte picks where the
// input splits into linked path and base, and how the page text is laid
// into lines.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/utf8.h"
#include "engine/links.h"
#include "engine/text_links.h"
#include "trelk/docpath/docpath.h"

namespace {

namespace docpath = trelk_docpath;

void check_address(std::string_view text) {
    auto r = dovel_engine::links::document_url(text);
    if (!r) {
        dovel_fuzz::check(!r.error().message().empty(), "empty refusal");
        return;
    }
    dovel_fuzz::check(!r->empty() && text.find(*r) != std::string_view::npos, "accepted address not from the text");
    std::string scheme;
    for (char c : r->substr(0, r->find(':'))) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    dovel_fuzz::check(scheme == "http" || scheme == "https" || scheme == "mailto", "accepted another scheme");
}

// Whether a component after the root is "..". The names of a share root
// (server and share) are not components; in the Linux form a backslash is a
// name byte (a base path's components may hold it); a verbatim path (\\?\)
// is separated by backslashes only, so its server name may hold "/" and "..".
bool has_dot_dot(std::string_view path, docpath::Form form) {
    const char* seps = form == docpath::Form::Posix ? "/" : path.starts_with("\\\\?\\") ? "\\" : "/\\";
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i <= path.size();) {
        const auto end = std::min(path.size(), path.find_first_of(seps, i));
        pieces.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    std::size_t first = 0;
    if (path.starts_with("\\\\?\\UNC\\")) {
        first = 6;  // "", "", "?", "UNC", server, share
    } else if (path.starts_with("\\\\?\\")) {
        first = 4;  // "", "", "?", drive
    } else if (path.starts_with("\\\\")) {
        first = 4;  // "", "", server, share
    }
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (pieces[i] == "..") return true;
    }
    return false;
}

void check_paths(std::string_view target, std::optional<std::string_view> base) {
    for (auto form : {docpath::Form::Windows, docpath::Form::Posix}) {
        const auto any = docpath::resolve(form, target, base);
        const auto absolute = docpath::resolve_absolute(form, target, base);
        if (absolute) {
            dovel_fuzz::check(any && *any == *absolute, "absolute result differs from the result");
            dovel_fuzz::check(docpath::is_absolute(form, *absolute), "absolute result is not absolute");
            dovel_fuzz::check(!has_dot_dot(*absolute, form), "absolute result climbs");
        } else if (any) {
            dovel_fuzz::check(absolute.error().code == docpath::Refused::Invalid, "relative result refused otherwise");
        } else {
            dovel_fuzz::check(absolute.error() == any.error(), "refusals differ");
        }
        // A local absolute result made without a base resolves to itself.
        if (!base && absolute && !absolute->starts_with("\\\\")) {
            const auto again = docpath::resolve(form, *absolute, std::nullopt);
            dovel_fuzz::check(again && *again == *absolute, "result does not resolve to itself");
        }
    }
    auto r = dovel_engine::links::resolve_remote_document_path(base, target);
    if (r) dovel_fuzz::check(dovel_engine::links::remote_document_path_is_absolute(*r), "linked path not absolute");
}

void check_text_links(std::span<const std::uint8_t> bytes, std::uint8_t layout) {
    dovel_render::text::PageText page;
    std::uint32_t line = 0;
    float x = 0;
    while (!bytes.empty()) {
        const auto st = dovel_cos::utf8::step(bytes);
        dovel_render::text::TextGlyph g;
        g.text.assign(reinterpret_cast<const char*>(bytes.data()), st.used);
        if (st.c == '\n') ++line;
        g.bbox = {x, 10.0f * static_cast<float>(line), x + 5, 10.0f * static_cast<float>(line) + 8};
        x += 5;
        page.glyphs.push_back(std::move(g));
        page.lines.push_back(line);
        page.space_before.push_back(st.c == '\t' ? 1 : 0);
        bytes = bytes.subspan(st.used);
    }
    // Lists cut short: the glyphs past their ends have no line or flag.
    if (layout & 1) page.lines.resize(page.lines.size() / 2);
    if (layout & 2) page.space_before.resize(page.space_before.size() / 3);
    const auto links = dovel_engine::text_links::find_text_links(page);
    dovel_fuzz::check(links.size() <= dovel_engine::text_links::kMaxAddresses, "too many addresses");
    for (const auto& l : links) dovel_fuzz::check(!l.rects.empty() && !l.url.empty(), "empty link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t split = in.byte();
    const std::uint8_t layout = in.byte();
    const auto rest = in.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    check_address(text);
    const std::size_t at = split == 0 ? text.size() : std::min<std::size_t>(text.size(), split - 1u);
    std::optional<std::string_view> base;
    if (split != 0) base = text.substr(at);
    check_paths(text.substr(0, at), base);
    check_text_links(rest, layout);
    return 0;
}
