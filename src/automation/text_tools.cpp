/*
 * Answers the text calls of the automation interface: extracting, counting, finding and listing
 * the text of an open document's pages. Extraction and find both go through page_text_results,
 * which takes a page from the text cache when it can and renders the rest, on several threads when
 * there are enough of them, then stores the new texts. A PageResult is either a shared page text
 * or an error message, so one bad page need not fail a whole request; page_texts turns the first
 * such message into a failure, while text_find reports it as a warning. Page numbers are 0-based
 * inside and 1-based in arguments, messages and replies.
 */
#include "automation/text_tools.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "automation/args.h"
#include "automation/records.h"
#include "automation/view.h"
#include "platform/cpu.h"
#include "edit/text/lines.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"
#include "engine/word_count.h"
#include "render/raster.h"
#include "render/text/search.h"

namespace dovel_automation::text_tools {

namespace {

using Json = nlohmann::json;
using dovel_automation::json::Args;

// Extracts the listed pages with one page renderer (one parse of the
// bytes); a document that cannot be parsed gives its message for every page.
std::vector<std::pair<std::uint64_t, PageResult>> extract(dovel_render::raster::PageRenderer& renderer,
                                                          const std::vector<std::uint64_t>& pages,
                                                          std::atomic<std::size_t>* next,
                                                          const lurra_syntax::page::InflatedContent* inflated) {
    // Declared before the lambda and alive until the function returns, so every render below runs
    // while the inflated streams are on offer. The pointer may be null, which is the case when
    // nothing was collected beforehand.
    const lurra_syntax::page::UseInflatedContent use(inflated);
    std::vector<std::pair<std::uint64_t, PageResult>> out;
    auto one = [&](std::uint64_t page) {
        auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(page));
        if (rendered.error) {
            out.emplace_back(page, std::move(*rendered.error));
        } else if (rendered.text) {
            out.emplace_back(page, std::move(rendered.text));
        } else {
            // Neither an error nor a text becomes an empty page text rather than a null pointer,
            // because callers dereference the result without testing it.
            out.emplace_back(page, std::make_shared<const dovel_render::text::PageText>());
        }
    };
    // Without a shared counter this call owns the whole list and reads it in order.
    if (!next) {
        for (auto p : pages) one(p);
        return out;
    }
    // With a counter, several calls share one list: fetch_add hands each index to exactly one
    // worker, so no page is read twice and a worker held up by a slow page simply takes fewer.
    // Each worker stops at its first index past the end.
    for (std::size_t i = next->fetch_add(1); i < pages.size(); i = next->fetch_add(1)) one(pages[i]);
    return out;
}

}  // namespace

// Gives one result per entry of `pages`, in the caller's order and with repeats kept. The call as
// a whole fails only when the document is gone; a page that is out of range or can't be read puts
// its message in its own place. The optional inflated content must outlive the call, since the
// workers read through the pointer.
std::expected<std::vector<PageResult>, ToolError> page_text_results(
    Automation& a, DocId id, const std::vector<std::uint64_t>& pages,
    const lurra_syntax::page::InflatedContent* inflated) {
    const auto* doc = a.session().get(id);
    if (!doc) return std::unexpected(ToolError::failure("no such document"));
    // The document's current bytes: after an edit they are the edited
    // document's, not the file it was opened from. Text is read from what
    // the pages show: the display copy, which draws the appearances fields
    // and comments lack (a list box's options under /NeedAppearances),
    // unless it also draws a signature's verdict, which the file doesn't
    // hold as text; a laid-out XFA form keeps reading its own bytes.
    const bool verdicts = doc->signatures && std::any_of(doc->signatures->begin(), doc->signatures->end(),
                                                         [](const auto& s) { return s.verdict_shown; });
    // The bytes held for the document come first, then those under its editor; with neither, an
    // empty pointer stands in.
    const text_cache::Bytes stored =
        doc->file_bytes ? doc->file_bytes : doc->editor ? doc->editor->cos.file : text_cache::Bytes();
    const text_cache::Bytes bytes = doc->display_bytes && !verdicts && !doc->xfa_report ? doc->display_bytes : stored;
    const std::size_t count = doc->page_count();
    const std::optional<std::string> password = doc->render_password;
    auto& cache = a.text_cache();
    // The lookup below names only the document and the page, not the bytes, so the cache has to
    // learn the current bytes first. Without this step a text read before an edit could be
    // returned after it.
    cache.invalidate(id, bytes);
    std::map<std::uint64_t, PageResult> found;
    std::vector<std::uint64_t> missing;
    for (const auto p : pages) {
        if (p >= count) {
            found.emplace(p, std::string("page is out of range"));
            continue;
        }
        if (auto hit = cache.lookup(id, p)) {
            found.emplace(p, hit);
        } else {
            // A page listed twice lands here twice; the sort and unique below reduce that to one
            // reading. A request for pages 3, 1, 3 reads 1 and 3, and the final loop copies the
            // result of 3 into both of its places.
            missing.push_back(p);
        }
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::vector<std::pair<std::uint64_t, PageResult>> fresh;
    // Workers past the processors this thread may run on would only take
    // turns on the same cores.
    const unsigned processors = dovel_platform::usable_processor_count();
    if (!missing.empty()) {
        // Threads are started only with at least two usable processors and kParallelPages or more
        // pages to read; a shorter list is read on the calling thread with one renderer.
        const bool parallel = processors >= 2 && missing.size() >= kParallelPages;
        const std::size_t wanted = parallel ? std::min(processors, kMaxWorkers) : 1;
        // The document's own opening of these bytes, when it has one.
        auto opened = doc->display_document();
        // The opening is reused only if it was made from the very bytes chosen above, which may be
        // the display copy or the stored file. It is also dropped when there is a password, and
        // the renderers are then asked for without it.
        if (opened && (opened->file != dovel_render::raster::file_data(bytes) || password)) opened = nullptr;
        // The code below goes by the number of renderers that come back, not by `wanted`, and
        // needs at least one, as front() is used without a test.
        auto renderers = cache.take_renderers(id, bytes, password, wanted, std::move(opened));
        if (parallel) {
            std::atomic<std::size_t> next{0};
            // Sized before any thread starts and not resized after, so each worker can write its
            // own slot without a lock.
            std::vector<std::vector<std::pair<std::uint64_t, PageResult>>> lists(renderers.size());
            std::vector<std::thread> threads;
            for (std::size_t w = 0; w < renderers.size(); ++w) {
                try {
                    threads.emplace_back([&, w] {
                        // An exception that leaves a thread's function ends the whole process, so
                        // it is caught here. The pages this worker had taken then have no entry,
                        // and the last loop reports them as having returned no result; the other
                        // workers go on with the rest.
                        try {
                            lists[w] = extract(*renderers[w], missing, &next, inflated);
                        } catch (...) {
                            lists[w].clear();  // its pages get no result
                        }
                    });
                } catch (...) {
                    break;  // no more threads: the started ones share the pages
                }
            }
            // Not one thread could be started, so the counter was never touched and this thread
            // reads the whole list itself.
            if (threads.empty()) {
                fresh = extract(*renderers.front(), missing, nullptr, inflated);
            } else {
                // All workers must have finished before their lists are read, and before the
                // counter, the lists and the renderers they refer to go away.
                for (auto& t : threads) t.join();
                for (auto& l : lists) fresh.insert(fresh.end(), std::make_move_iterator(l.begin()),
                                                   std::make_move_iterator(l.end()));
                // Which worker took which page depends on timing; sorting by page makes the order
                // in which texts enter the cache the same from run to run.
                std::stable_sort(fresh.begin(), fresh.end(),
                                 [](const auto& x, const auto& y) { return x.first < y.first; });
            }
        } else {
            fresh = extract(*renderers.front(), missing, nullptr, inflated);
        }
        // The renderers go back together with the bytes they were taken for, so that a later call
        // can ask the cache for them again.
        cache.give_back(id, bytes, std::move(renderers));
    }
    for (auto& [page, result] : fresh) {
        // Only texts are cached, so a page that failed is tried again on the next call. This must
        // come before the next line, which moves the result that `text` points into.
        if (const auto* text = std::get_if<text_cache::SharedText>(&result)) cache.insert(id, page, bytes, *text);
        found.insert_or_assign(page, std::move(result));
    }
    std::vector<PageResult> out;
    out.reserve(pages.size());
    for (const auto p : pages) {
        const auto it = found.find(p);
        // Reached for a page whose worker gave up on an exception; the reply still has an entry
        // for it, so results and `pages` stay aligned by index.
        out.push_back(it == found.end() ? PageResult(std::string("text extraction returned no result")) : it->second);
    }
    return out;
}

// The all-or-nothing form of page_text_results: the first failing entry in the caller's order
// fails the call, and its message names the page counted from 1, so index 4 is reported as page 5.
// On success the texts line up with `pages` by index.
std::expected<std::vector<text_cache::SharedText>, ToolError> page_texts(
    Automation& a, DocId doc, const std::vector<std::uint64_t>& pages,
    const lurra_syntax::page::InflatedContent* inflated) {
    auto results = page_text_results(a, doc, pages, inflated);
    if (!results) return std::unexpected(results.error());
    std::vector<text_cache::SharedText> out;
    for (std::size_t i = 0; i < results->size(); ++i) {
        if (const auto* message = std::get_if<std::string>(&(*results)[i]))
            return std::unexpected(ToolError::failure(fmt::format("page {}: {}", pages[i] + 1, *message)));
        out.push_back(std::get<text_cache::SharedText>((*results)[i]));
    }
    return out;
}

namespace {

// Every page in order without "pages", else the caller's list as given;
// `repeats_capped` refuses, before any page is read, a list longer than the
// page count times kPageListFactor (it can only repeat pages).
std::expected<std::vector<std::uint64_t>, ToolError> requested_pages(Automation& a, const Json& args,
                                                                     const dovel_engine::document::Document& doc,
                                                                     bool repeats_capped) {
    auto listed = Args(args).opt_ints("pages");
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) {
        std::vector<std::uint64_t> all(doc.page_count());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }
    const std::uint64_t count = doc.page_count();
    // Compares the raw length of the list, before its entries are checked or converted. With 10
    // pages, 10 * kPageListFactor entries still pass and one more is refused.
    if (repeats_capped && (*listed)->size() > count * kPageListFactor) {
        return std::unexpected(ToolError::argument(
            fmt::format("pages lists {} entries; at most {} ({} times the page count) are allowed",
                        (*listed)->size(), count * kPageListFactor, kPageListFactor)));
    }
    return a.pages(args);
}

}  // namespace

Output text_extract(Automation& a, std::string_view, const Json& args) {
    return text_extract_within(a, args, kMaxExtractedText);
}

// Does the work of text_extract with the caller's own limit on the text, in bytes, summed over the
// listed pages. A page listed twice counts twice. Passing the limit fails the whole call, whereas
// too much html only blanks the html of the later pages.
Output text_extract_within(Automation& a, const Json& args, std::size_t text_cap) {
    const Args given(args);
    std::string format = "text";
    if (const Json* f = given.get("format")) {
        if (!f->is_string()) return std::unexpected(Args::wrong("format", "a string"));
        format = f->get<std::string>();
        if (format != "text" && format != "html")
            return std::unexpected(
                ToolError::argument(fmt::format("format must be \"text\" or \"html\", not {}", Json(format).dump())));
    }
    auto found = a.doc_to_copy(args);
    if (!found) return std::unexpected(found.error());
    auto requested = requested_pages(a, args, **found, true);
    if (!requested) return std::unexpected(requested.error());
    const std::vector<std::uint64_t> pages = std::move(*requested);
    auto rect = given.nums<4>("rect");
    if (!rect) return std::unexpected(Args::wrong("rect", "an array of 4 numbers"));
    std::optional<dovel_render::text::Rect> area;
    if (*rect) {
        const auto& r = **rect;
        // Infinities and NaN are refused with the same message as a wrong shape, before the values
        // are narrowed to float for the glyph search.
        if (!std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); }))
            return std::unexpected(Args::wrong("rect", "an array of 4 numbers"));
        area = dovel_render::text::Rect{static_cast<float>(r[0]), static_cast<float>(r[1]),
                                        static_cast<float>(r[2]), static_cast<float>(r[3])};
    }
    const DocId id = (*found)->id;
    const bool html = format == "html";
    const dovel_engine::document::Document* rich = nullptr;
    std::optional<dovel_engine::text_listing::PageWalk> walk;
    // An html copy reads each page twice: for its text and for its
    // paragraphs. The paragraphs are read first, and the content streams
    // that reading inflates whole are handed to the text extraction, which
    // then does not inflate them again.
    std::vector<dovel_engine::rich_copy::PageStyles> styles;
    // Declared outside the html branch because it is filled there but read by page_texts
    // afterwards.
    lurra_syntax::page::InflatedContent inflated;
    if (html) {
        rich = a.session().get(id);
        if (!rich) return std::unexpected(ToolError::failure("no such document"));
        // One walk is shared by all the pages read below; a document without an editor has none,
        // and rich_styles gets a null pointer instead.
        if (rich->editor) walk.emplace(rich->editor->cos);
        const dovel_edit::text::lines::InflatedSink keep = [&inflated](std::span<const std::uint8_t> raw,
                                                                        const std::vector<std::uint8_t>& bytes) {
            inflated.add(raw.data(), raw.size(), bytes);
        };
        // In force only until the end of this block, so streams are collected just while the
        // styles are read. It holds the address of `keep`, which therefore has to be declared
        // before it.
        const dovel_edit::text::lines::HandOnInflated hand_on(&keep);
        styles.reserve(pages.size());
        for (const auto p : pages) styles.push_back(rich->rich_styles(p, walk ? &*walk : nullptr));
    }
    // An empty collection is passed as null, so plain text requests run without one.
    auto texts = page_texts(a, id, pages, inflated.size() ? &inflated : nullptr);
    if (!texts) return std::unexpected(texts.error());
    // Bytes of html still allowed in this call, shared by all pages and lowered by each copy that
    // is accepted.
    std::size_t allowance = kMaxHtmlPerCall;
    bool past_cap = false;
    bool html_truncated = false;
    Json list = Json::array();
    std::size_t total = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Json page = Json::object();
        page["page"] = pages[i] + 1;
        const auto& page_text = *(*texts)[i];
        std::string text = area ? page_text.column_text(page_text.glyphs_in(*area)) : page_text.plain_text();
        total += text.size();
        // Checked after each page's text is added, counting only what the rectangle let through.
        // With a limit of 100 bytes, pages of 60 and 50 bytes reach 110 at the second, and the
        // first page's text isn't returned either.
        if (total > text_cap) {
            return std::unexpected(ToolError::failure(fmt::format(
                "the text of these pages exceeds the limit of one call ({} bytes); ask for fewer pages",
                text_cap)));
        }
        page["text"] = std::move(text);
        if ((*texts)[i]->truncated) page["truncated"] = true;
        if (html) {
            // Once one page's html didn't fit, the later pages get none, even those small enough,
            // and their copies aren't built. With 100 bytes allowed and copies of 70, 40 and 10,
            // the first leaves 30, the second is too large, and the third is left blank as well.
            // The plain text of those pages is still given.
            if (past_cap) {
                page["html"] = "";
                page["styles_incomplete"] = true;
                html_truncated = true;
            } else {
                // The copy is made from glyph indexes: those inside the rectangle, or every glyph
                // of the page when no rectangle was given.
                std::vector<std::size_t> selection;
                if (area) {
                    selection = page_text.glyphs_in(*area);
                } else {
                    selection.resize(page_text.glyphs.size());
                    for (std::size_t g = 0; g < selection.size(); ++g) selection[g] = g;
                }
                auto copy = rich->rich_copy_with(styles[i], page_text, selection);
                if (!copy) return std::unexpected(error::failed(copy.error()));
                if (copy->html.size() > allowance) {
                    page["html"] = "";
                    page["styles_incomplete"] = true;
                    html_truncated = true;
                    past_cap = true;
                } else {
                    // The size has to be taken before the html is moved into the reply a few lines
                    // down.
                    allowance -= copy->html.size();
                    page["styles_incomplete"] = copy->styles_incomplete;
                    html_truncated = html_truncated || copy->html_truncated;
                    page["html"] = std::move(copy->html);
                }
            }
        }
        list.push_back(std::move(page));
    }
    Json out = Json::object();
    out["pages"] = std::move(list);
    if (html) out["html_truncated"] = html_truncated;
    std::vector<Content> content;
    content.emplace_back(std::move(out));
    return content;
}

Output text_word_count(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc_to_copy(args);
    if (!found) return std::unexpected(found.error());
    const Args given(args);
    // No cap on repeats here: a list of any length goes on to the page check.
    auto pages = requested_pages(a, args, **found, false);
    if (!pages) return std::unexpected(pages.error());
    dovel_engine::word_count::Choices choices;
    // Ties each argument name to the field it sets, so a missing argument leaves its field false
    // and the content is counted. A value of the wrong type fails the call before anything is
    // counted.
    for (auto [key, flag] : {std::pair{"exclude_tables", &choices.tables}, std::pair{"exclude_code", &choices.code},
                             std::pair{"exclude_images", &choices.images}}) {
        auto value = given.opt_bool(key);
        if (!value) return std::unexpected(value.error());
        *flag = value->value_or(false);
    }
    auto counted =
        dovel_engine::word_count::count((*found)->export_source(), *pages, choices, (*found)->display_document());
    if (!counted) return std::unexpected(ToolError::failure(counted.error()));
    auto counts = [](const dovel_engine::word_count::Counts& c) {
        Json o = Json::object();
        o["characters"] = c.characters;
        o["characters_without_spaces"] = c.characters_without_spaces;
        o["words"] = c.words;
        return o;
    };
    Json list = Json::array();
    for (const auto& [page, c] : counted->pages) {
        Json entry = Json::object();
        entry["counts"] = counts(c);
        entry["page"] = page + 1;
        list.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["pages"] = std::move(list);
    out["pages_without_text"] = counted->pages_without_text;
    out["total"] = counts(counted->total);
    out["unclassified_structure"] = counted->unclassified_structure;
    std::vector<Content> content;
    content.emplace_back(std::move(out));
    return content;
}

// Cuts to at most `cap` bytes without splitting a character: it steps back while the first byte
// left out is a continuation byte. For "aé" (61 C3 A9) and a cap of 2 that byte is A9, so the cut
// moves to 1 and "a" remains. The early return for short text keeps the index inside the string.
std::string_view utf8_prefix(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return text;
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Searches page by page from start_page and returns at most `limit` matches. When it stops early,
// `next` holds the start_page and skip to pass in the following call, which then resumes right
// after the last match returned.
Output text_find(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const Args given(args);
    auto query = given.str("query");
    if (!query) return std::unexpected(query.error());
    auto limit_arg = given.opt_int("limit");
    if (!limit_arg) return std::unexpected(limit_arg.error());
    auto start_arg = given.opt_int("start_page");
    if (!start_arg) return std::unexpected(start_arg.error());
    auto skip_arg = given.opt_int("skip");
    if (!skip_arg) return std::unexpected(skip_arg.error());
    const DocId id = (*found)->id;
    const std::uint64_t count = (*found)->page_count();
    std::uint64_t start = 0;
    if (*start_arg) {
        const std::int64_t s = **start_arg;
        if (s < 1 || static_cast<std::uint64_t>(s) > count)
            return std::unexpected(ToolError::argument(
                fmt::format("start_page {} is out of range: the document has {} pages", s, count)));
        start = static_cast<std::uint64_t>(s) - 1;
    }
    auto stop_arg = given.opt_bool("stop_at_limit");
    if (!stop_arg) return std::unexpected(stop_arg.error());
    const bool stop_at_limit = stop_arg->value_or(false);
    const std::int64_t asked = limit_arg->value_or(500);
    // A limit of zero or less counts as 1, so a call can always make progress; a large one is cut
    // to kMaxFindMatches.
    const std::uint64_t limit = std::min<std::uint64_t>(asked < 1 ? 1 : static_cast<std::uint64_t>(asked),
                                                        kMaxFindMatches);
    const bool skip_given = skip_arg->has_value();
    // A negative skip counts as none; testing the sign first keeps it from turning into a huge
    // unsigned number.
    const std::uint64_t skip = skip_given && **skip_arg > 0 ? static_cast<std::uint64_t>(**skip_arg) : 0;

    // Normalised once for every page.
    const auto prepared = dovel_render::text::search::prepare(*query, false);
    Json matches = Json::array();
    Json warnings = Json::array();
    std::uint64_t failed = 0;
    std::optional<Json> next;
    bool stopped = false;
    bool exhausted = count == 0;
    // Every page of a batch is extracted before the first is searched, so batches start small and
    // double up to kMaxFindBatch. With stop_at_limit the first batch is one page, then two, then
    // four, which spares reading pages that a quickly reached limit makes needless.
    std::uint64_t batch = stop_at_limit ? 1 : kFirstFindBatch;
    std::uint64_t found_count = 0;
    // Adds without wrapping round, as `skip` comes from the caller and may be enormous; a wrapped
    // sum would ask for too few matches.
    auto saturating = [](std::uint64_t x, std::uint64_t y) { return x > UINT64_MAX - y ? UINT64_MAX : x + y; };
    for (std::uint64_t position = start; position < count && !next;) {
        const std::uint64_t end = std::min(count, saturating(position, batch));
        std::vector<std::uint64_t> pages;
        for (std::uint64_t p = position; p < end; ++p) pages.push_back(p);
        auto results = page_text_results(a, id, pages);
        if (!results) return std::unexpected(results.error());
        for (std::size_t i = 0; i < pages.size() && !next; ++i) {
            const std::uint64_t page = pages[i];
            if (const auto* message = std::get_if<std::string>(&(*results)[i])) {
                // The list of warnings is capped but `failed` goes on counting, which is how the
                // reply can tell that warnings were left out.
                if (warnings.size() < kMaxFindWarnings) {
                    const std::string_view cut = utf8_prefix(*message, kMaxWarningBytes);
                    Json w = Json::object();
                    w["page"] = page + 1;
                    w["error"] = std::string(cut);
                    w["error_truncated"] = cut.size() < message->size();
                    warnings.push_back(std::move(w));
                }
                ++failed;
                continue;
            }
            const auto& text = *std::get<text_cache::SharedText>((*results)[i]);
            // The skip belongs to the first page searched; later pages are taken from their first
            // match.
            const std::uint64_t skip_here = page == start && skip_given ? skip : 0;
            // Asks for one match more than there is room for, which shows whether anything
            // follows. With a limit of 500 and 498 found, a page with 5 matches is asked for 3:
            // two are returned and the third sets `next` to this page with skip 2. With
            // stop_at_limit the extra match isn't looked for.
            const std::uint64_t wanted =
                saturating(saturating(skip_here, limit - found_count), stop_at_limit ? 0 : 1);
            const auto ranges = dovel_render::text::search::find(text, prepared, false, wanted);
            // A skip at or past the page's last match uses up the page; what is left of it is not
            // carried over to the next one.
            if (ranges.size() <= skip_here) continue;
            std::uint64_t consumed = skip_here;
            for (std::size_t k = skip_here; k < ranges.size(); ++k) {
                // The limit may have been filled exactly by an earlier page. The search then goes
                // on until one further match turns up, and `next` points at that match's page.
                if (found_count == limit) {
                    next = Json{{"start_page", page + 1}, {"skip", consumed}};
                    break;
                }
                const auto& r = ranges[k];
                Json m = Json::object();
                m["page"] = page + 1;
                m["text"] = text.text_of(r.start, r.end);
                Json rects = Json::array();
                for (const auto& box : text.line_rects(r.start, r.end)) rects.push_back(box);
                m["rects"] = std::move(rects);
                matches.push_back(std::move(m));
                ++found_count;
                ++consumed;
                // Stops at once, without learning whether another match exists, so `next` may lead
                // to a call that finds nothing.
                if (stop_at_limit && found_count == limit) {
                    next = Json{{"start_page", page + 1}, {"skip", consumed}};
                    stopped = true;
                    break;
                }
            }
        }
        if (next) break;
        // Set only when the batch that reaches the last page has been searched without stopping.
        if (saturating(position, batch) >= count) exhausted = true;
        position = end;
        batch = std::min(batch * 2, kMaxFindBatch);
    }
    Json out = Json::object();
    // Covers the pages from start_page on, not those before it. A page that couldn't be read makes
    // the answer incomplete even if the search reached the end.
    out["complete"] = exhausted && failed == 0 && !next;
    // Read before the next line moves the list away; the warnings below depend on the same order.
    out["count"] = matches.size();
    out["matches"] = std::move(matches);
    if (next) out["next"] = std::move(*next);
    out["query"] = std::string(*query);
    if (stop_at_limit) out["stopped_at_limit"] = stopped;
    out["warning_count"] = failed;
    out["warnings_truncated"] = failed > warnings.size();
    out["warnings"] = std::move(warnings);
    std::vector<Content> content;
    content.emplace_back(std::move(out));
    return content;
}

Output text_lines(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc_to_copy(args);
    if (!found) return std::unexpected(found.error());
    const auto& info = (*found)->info().pages.at(*page);
    const auto lines = (*found)->text_lines(*page);
    Json rows = Json::array();
    // Rows are numbered from 1 in the order the document lists its lines.
    for (std::size_t i = 0; i < lines.size(); ++i) rows.push_back(records::text_line(lines[i], i + 1, info));
    return one(Json{{"page", *page + 1}, {"count", lines.size()}, {"lines", std::move(rows)}});
}

Output text_paragraphs(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto found = a.doc_to_copy(args);
    if (!found) return std::unexpected(found.error());
    const auto& info = (*found)->info().pages.at(*page);
    const auto blocks = (*found)->text_blocks(*page);
    Json rows = Json::array();
    for (std::size_t i = 0; i < blocks.size(); ++i) rows.push_back(records::paragraph(blocks[i], i + 1, info));
    // Records the very blocks the rows above were numbered from, under their document and page, so
    // the record and the reply agree on which paragraph has which number.
    a.record_listing((*found)->id, *page, blocks);
    return one(Json{{"page", *page + 1}, {"count", blocks.size()}, {"paragraphs", std::move(rows)}});
}

Output text_styles(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc_to_copy(args);
    if (!found) return std::unexpected(found.error());
    Json rows = Json::array();
    for (const auto& s : (*found)->text_styles()) {
        // JSON has no way to write infinity or NaN, so a size that isn't finite is given as null.
        rows.push_back({{"font", s.font},
                        {"size", std::isfinite(s.size) ? Json(s.size) : Json(nullptr)},
                        {"bold", s.bold},
                        {"italic", s.italic},
                        {"lines", s.lines},
                        {"pages", s.pages},
                        {"sample", s.sample}});
    }
    return one(Json{{"styles", std::move(rows)}});
}

}  // namespace dovel_automation::text_tools
