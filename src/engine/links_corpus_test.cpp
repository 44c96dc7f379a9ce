// Link checks over the corpus, read by an independent tool: every /URI
// address of every file through document_url, every file specification of a
// GoToR or Launch action through resolve_remote_document_path (with the
// file's own path as the linking document's path), and the addresses that
// find_text_links finds in our page text against the same address finder
// over pdftotext's text of each page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "annot/links.h"
#include "cos/utf8.h"
#include "engine/links.h"
#include "engine/text_links.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace dovel_engine::links {
namespace {

using nlohmann::json;

// A qpdf JSON string value as UTF-8: "u:" text as it stands, "b:" hex bytes
// as UTF-16BE after a byte order mark, else one character a byte.
std::optional<std::string> qpdf_text(const json& v) {
    // A JSON string with neither prefix gives nothing. That covers names such as "/URI" and
    // references such as "12 0 R", which qpdf also writes as strings, so callers can tell text
    // from other objects.
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s.starts_with("u:")) return s.substr(2);
    if (!s.starts_with("b:")) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte, so "b:feff00e9" gives FE FF 00 E9. The bound leaves out a last
    // digit that has no partner. The rest must be hex, since std::stoi throws where it can read no
    // number.
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    std::string out;
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            char32_t c = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
            // A high surrogate is joined with the unit after it: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600. The extra step of 2, added to the loop's own, keeps the
            // second unit from being read again.
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
                const char32_t lo = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
            dovel_cos::utf8::append(c, out);
        }
        return out;
    }
    // Without the mark a byte becomes the code point of the same value: E9 is U+00E9, and 85 is
    // U+0085, a control that hides_text counts as hidden.
    for (auto b : bytes) dovel_cos::utf8::append(b, out);
    return out;
}

// What the walk through one file's JSON gathers, in walk order and with repeats kept. The texts
// are as the document has them, before any trimming or check.
struct Found {
    std::vector<std::string> uris;
    std::vector<std::string> file_specs;  // GoToR and Launch
};

// A file specification: a string, or a dictionary's /UF, /F or /Unix.
std::optional<std::string> file_spec(const json& v) {
    // The dictionary keys are tried in this order and the first with a readable string wins. A key
    // whose value is a reference gives no text, so the next key gets its turn.
    if (auto s = qpdf_text(v)) return s;
    if (!v.is_object()) return std::nullopt;
    for (const char* key : {"/UF", "/F", "/Unix"}) {
        if (v.contains(key)) {
            if (auto s = qpdf_text(v[key])) return s;
        }
    }
    return std::nullopt;
}

// Finds actions by their /S entry wherever they stand, so it need not know about pages or
// annotations. References are plain strings in this JSON and are not followed, so the recursion
// goes down a tree and ends even where the PDF objects point at each other.
void collect(const json& v, Found& out) {
    if (v.is_array()) {
        for (const auto& e : v) collect(e, out);
        return;
    }
    if (!v.is_object()) return;
    const auto s = v.find("/S");
    if (s != v.end() && s->is_string()) {
        const std::string kind = s->get<std::string>();
        if (kind == "/URI" && v.contains("/URI")) {
            if (auto uri = qpdf_text(v["/URI"])) out.uris.push_back(*uri);
        }
        if ((kind == "/GoToR" || kind == "/Launch") && v.contains("/F")) {
            if (auto f = file_spec(v["/F"])) out.file_specs.push_back(*f);
        }
        // A Launch action may name a file both in its own /F and in the Windows dictionary. Both
        // are collected, so one action can add two specifications.
        if (kind == "/Launch" && v.contains("/Win") && v["/Win"].is_object() && v["/Win"].contains("/F")) {
            if (auto f = qpdf_text(v["/Win"]["/F"])) out.file_specs.push_back(*f);
        }
    }
    // The walk goes on below a matched action too, which is how actions chained under /Next are
    // found.
    for (const auto& [key, value] : v.items()) collect(value, out);
}

// Lets qpdf, not our own parser, say which links a file holds. The run's status is not looked at:
// whether the output parses and has the "qpdf" key decides, so a file that qpdf prints with
// warnings still counts. No result means the file could not be read, which differs from a file
// without links.
std::optional<Found> qpdf_links(const dovel_testing::ManifestRow& row) {
    std::vector<std::string> argv = {"qpdf", "--json=2", "--json-key=qpdf"};
    if (auto pw = dovel_testing::manifest_password(row.get("notes"))) argv.push_back("--password=" + *pw);
    argv.push_back(row.path().string());
    const auto run = dovel_testing::peer_run(argv, 120);
    // The last argument turns exceptions off, so broken or empty output comes back as a discarded
    // value and is tested on the next line.
    const auto j = json::parse(run.out, nullptr, false);
    if (j.is_discarded() || !j.contains("qpdf")) return std::nullopt;
    Found out;
    collect(j["qpdf"], out);
    return out;
}

// Tells the test below whether a refusal has a cause in the text itself. It judges the untrimmed
// address, so a newline at the end counts here although document_url trims it. The loop moves on
// by what step used, for invalid bytes as well.
bool any_hidden(std::string_view s) {
    auto rest = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    while (!rest.empty()) {
        const auto st = dovel_cos::utf8::step(rest);
        if (!st.ok || hides_text(st.c)) return true;
        rest = rest.subspan(st.used);
    }
    return false;
}

// Without a ":" the search gives npos and the whole text comes back lower-cased, which is why the
// caller looks for the colon itself. The cast to unsigned char is needed because std::tolower is
// undefined for negative values.
std::string lower_scheme(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, s.find(':'))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Real addresses that are refused, each with its cause.
const std::map<std::string, std::string> kExcusedAddresses = {};

// Fails on a refused http, https or mailto address unless it holds hidden characters or is listed
// in kExcusedAddresses. Refusals of other schemes and of linked files are only counted or printed.
TEST(LinkChecksCorpus, AddressesAndLinkedFilesOfEveryFile) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not found; skipping the link address corpus check";
    std::size_t files = 0, unread = 0, web = 0, accepted = 0, other = 0, specs = 0;
    std::map<std::string, std::size_t> refusals;
    for (const auto& row : dovel_testing::read_manifest()) {
        const auto found = qpdf_links(row);
        ++files;
        if (!found) {
            ++unread;
            continue;
        }
        for (const auto& uri : found->uris) {
            const auto verdict = document_url(uri);
            const std::string scheme = lower_scheme(uri);
            // The colon is checked as well because lower_scheme would turn the bare text "http"
            // into an allowed scheme.
            const bool allowed = uri.find(':') != std::string::npos &&
                                 (scheme == "http" || scheme == "https" || scheme == "mailto");
            if (verdict) ++accepted;
            if (!allowed) {
                ++other;
                if (!verdict) ++refusals[verdict.error().message()];
                continue;
            }
            ++web;
            if (verdict) continue;
            ++refusals[verdict.error().message()];
            if (any_hidden(uri) || kExcusedAddresses.contains(uri)) {
                // Dumped as JSON with ASCII output so that invisible characters show up as
                // escapes. The replace handler is needed because the default one throws on invalid
                // UTF-8, which is one of the cases that lands here.
                std::cout << "refused " << row.get("path") << ": " << nlohmann::json(uri).dump(-1, ' ', true, json::error_handler_t::replace)
                          << ": " << verdict.error().message() << "\n";
                continue;
            }
            ADD_FAILURE() << row.get("path") << ": " << uri << " refused: " << verdict.error().message();
        }
        for (const auto& spec : found->file_specs) {
            ++specs;
            const std::string base = row.path().string();
            // The corpus file's own path serves as the source, so a relative specification
            // resolves beside that file. The path is only worked out here; the linked file is not
            // opened.
            const auto r = resolve_remote_document_path(base, spec);
            std::cout << "linked file " << row.get("path") << ": \"" << spec << "\" -> "
                      << (r ? *r : "refused: " + r.error().message()) << "\n";
            if (r) {
                EXPECT_TRUE(r->starts_with("/")) << *r;
            }
        }
    }
    std::cout << files << " files (" << unread << " qpdf could not read), " << web
              << " web and e-mail addresses, " << other << " of other schemes, " << accepted << " accepted, "
              << specs << " linked-file specifications\n";
    for (const auto& [message, n] : refusals) std::cout << "  refused " << n << ": " << message << "\n";
    // Without this the test would pass when qpdf gave no addresses at all, for instance after a
    // change in its JSON.
    EXPECT_GT(web, 0u);
}

// The addresses of one page as find_urls finds them in a text, with the
// https rule of find_text_links for "www." addresses.
std::set<std::string> addresses_in(std::string_view utf8) {
    // Decodes to code points because find_urls works on them and its start positions index this
    // text. An invalid byte becomes one replacement character, so the text around it can still be
    // searched.
    std::u32string text;
    auto rest = std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    while (!rest.empty()) {
        const auto st = dovel_cos::utf8::step(rest);
        text.push_back(st.ok ? st.c : dovel_cos::utf8::kReplacement);
        rest = rest.subspan(st.used);
    }
    std::set<std::string> out;
    for (auto& f : dovel_annot::links::find_urls(text)) {
        std::string url = f.target;
        auto www = [&] {
            if (f.start + 4 > text.size()) return false;
            for (std::size_t i = 0; i < 4; ++i) {
                if (std::tolower(static_cast<int>(text[f.start + i])) != "www."[i]) return false;
            }
            return true;
        };
        if (url.starts_with("http://") && www()) url.replace(0, 7, "https://");
        out.insert(url);
    }
    return out;
}

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const auto& x : s) out += (out.empty() ? "" : " ") + x;
    return out;
}

// Compares whole pages: the set of addresses from our text must equal the set from pdftotext's
// text. Sets make order and repeats irrelevant, but one differing address makes the page count as
// different.
TEST(LinkChecksCorpus, TextLinksAgreeWithPdftotext) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not found; skipping the text link corpus check";
    const std::set<std::string> categories = {"basic", "text", "annotations", "tagged", "large"};
    std::size_t files = 0, pages_with = 0, same = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (!categories.contains(row.get("category"))) continue;
        ++files;
        auto bytes = dovel_testing::read_file(row.path());
        ASSERT_TRUE(bytes) << row.get("path");
        dovel_render::raster::RenderConfig config;
        const auto password = dovel_testing::manifest_password(row.get("notes"));
        if (password) config.password = std::make_shared<const std::string>(*password);
        // The bytes are moved into the renderer's shared buffer, so `bytes` must not be used after
        // this.
        dovel_render::raster::PageRenderer renderer(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), config);
        std::vector<std::string> argv = {"pdftotext", "-enc", "UTF-8"};
        if (password) argv.insert(argv.end(), {"-upw", *password});
        argv.insert(argv.end(), {row.path().string(), "-"});
        const auto peer = dovel_testing::peer_run(argv, 300);
        std::vector<std::string_view> peer_pages;
        // pdftotext ends a page with a form feed, so "A\fB\f" gives two pages and no empty third.
        // A blank page in between stays as an empty entry, which keeps the indexes in step with
        // the renderer's. The views point into peer.out, so `peer` has to outlive them.
        for (std::string_view rest = peer.out; !rest.empty();) {
            const auto ff = rest.find('\f');
            peer_pages.push_back(rest.substr(0, ff));
            if (ff == std::string_view::npos) break;
            rest.remove_prefix(ff + 1);
        }
        for (std::size_t p = 0; p < renderer.page_count(); ++p) {
            const auto page = renderer.render(dovel_render::raster::RenderRequest::text(p));
            std::set<std::string> ours;
            if (page.text) {
                for (const auto& link : dovel_engine::text_links::find_text_links(*page.text)) ours.insert(link.url);
            }
            // Pages that pdftotext did not deliver count as having no addresses, so any address of
            // ours there shows up as a difference.
            const auto theirs = p < peer_pages.size() ? addresses_in(peer_pages[p]) : std::set<std::string>{};
            // Pages without addresses on both sides are left out, as they would raise the share of
            // agreement without testing anything.
            if (ours.empty() && theirs.empty()) continue;
            ++pages_with;
            if (ours == theirs) {
                ++same;
                continue;
            }
            std::cout << "differs " << row.get("path") << " page " << p + 1 << ": ours [" << joined(ours)
                      << "] pdftotext [" << joined(theirs) << "]\n";
        }
    }
    std::cout << files << " files, " << pages_with << " pages with addresses, " << same << " the same\n";
    // Needed before the ratio, which would hold with no pages at all (0 >= 0). With 200 pages
    // counted, at least 190 must agree.
    ASSERT_GT(pages_with, 0u);
    EXPECT_GE(static_cast<double>(same), 0.95 * static_cast<double>(pages_with));
}

}  // namespace
}  // namespace dovel_engine::links
