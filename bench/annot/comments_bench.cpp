// The comment list of a 5,000-page file with 50,000 comments (three in ten
// replies and review states): opening and listing in a fresh process of
// this program against qpdf --json=2 (pages and objects) on the same file in
// the same run (processor time and peak memory of each child, reported as
// manual times), and, in an open session, one comment edit with the comment
// refresh that follows it (and the refresh alone, after an edit each time)
// against a full refresh of the same document; and
// adding comments of six kinds to a 100-page document, 100 and 1,000 at a
// time, apart and in turn (the ratio of their times); and 1,000 comment_add calls over MCP on the 100-page file against
// qpdf copying that file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "child_bench.h"
#include "annot/create.h"
#include "automation/mcp.h"
#include "cos/document/document.h"
#include "engine/comments.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr std::uint32_t kPages = 5'000;
constexpr std::uint32_t kPerPage = 10;
constexpr const char* kListArgument = "--list-comments";

// Per page: seven comments (notes, highlights, squares), a reply to the
// first, a review state of the second and a reply to the third.
const std::vector<std::uint8_t>& comment_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        const auto page_num = [](std::uint32_t p) { return 3 + p * (kPerPage + 1); };
        std::string kids;
        for (std::uint32_t p = 0; p < kPages; ++p) kids += std::to_string(page_num(p)) + " 0 R ";
        b.object(2, "<< /Type /Pages /MediaBox [0 0 612 792] /Count " + std::to_string(kPages) + " /Kids [" + kids +
                        "] >>");
        for (std::uint32_t p = 0; p < kPages; ++p) {
            std::string annots;
            const std::uint32_t first = page_num(p) + 1;
            for (std::uint32_t k = 0; k < kPerPage; ++k) {
                const std::uint32_t num = first + k;
                annots += std::to_string(num) + " 0 R ";
                const std::string y = std::to_string(700 - 60 * k), y1 = std::to_string(720 - 60 * k);
                const std::string id = " /NM (c" + std::to_string(p) + "-" + std::to_string(k) + ")";
                const std::string common = " /Rect [72 " + y + " 300 " + y1 + "] /T (Reviewer " +
                                           std::to_string(k % 3) + ") /M (D:20240102030405Z)" + id;
                std::string body;
                switch (k) {
                    case 7: body = "/Subtype /Text /IRT " + std::to_string(first) + " 0 R /Contents (A reply)"; break;
                    case 8:
                        body = "/Subtype /Text /IRT " + std::to_string(first + 1) +
                               " 0 R /State (Accepted) /StateModel (Review)";
                        break;
                    case 9: body = "/Subtype /Text /IRT " + std::to_string(first + 2) + " 0 R /Contents (Agreed)"; break;
                    default:
                        body = k % 3 == 0   ? "/Subtype /Text /Contents (A note on this line) /C [1 1 0]"
                               : k % 3 == 1 ? "/Subtype /Highlight /QuadPoints [72 " + y1 + " 300 " + y1 + " 72 " + y +
                                                  " 300 " + y + "] /C [1 1 0] /Contents (marked)"
                                            : "/Subtype /Square /C [1 0 0] /IC [0 0 1] /CA 0.5 /Contents (boxed)";
                }
                b.object(num, "<< /Type /Annot " + body + common + " >>");
            }
            b.object(page_num(p), "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>");
        }
        const std::string text = b.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

const std::string& comment_file() {
    static dovel_testing::TempDir dir;
    static const std::string path = dovel_bench::written(dir, "comments.pdf", comment_bytes());
    return path;
}

// The child's work: open the file and list its comments; 0 when every
// comment is listed.
int list_comments(const char* path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return 2;
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 3;
    const auto list = dovel_engine::comments::comment_list(*doc);
    return list.size() == kPages * kPerPage ? 0 : 4;
}

void BM_CommentListProcess(benchmark::State& state) {
    dovel_bench::measure_children(state, {"/proc/self/exe", kListArgument, comment_file()}, kPages * kPerPage);
}
BENCHMARK(BM_CommentListProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QpdfJsonComments(benchmark::State& state) {
    dovel_bench::measure_children(state, {"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", comment_file()},
                                  kPages * kPerPage);
}
BENCHMARK(BM_QpdfJsonComments)->UseManualTime()->Unit(benchmark::kMillisecond);

// The listing in this process, opening included.
void BM_CommentList(benchmark::State& state) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(comment_bytes());
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(buffer);
        if (!doc) {
            state.SkipWithError("the generated file does not open");
            return;
        }
        auto list = dovel_engine::comments::comment_list(*doc);
        if (list.size() != kPages * kPerPage) {
            state.SkipWithError("comments were lost");
            return;
        }
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * kPages * kPerPage);
}
BENCHMARK(BM_CommentList)->Unit(benchmark::kMillisecond);

struct OpenSession {
    dovel_engine::session::Session session;
    dovel_engine::session::DocId id = 0;
    bool ok = false;
    OpenSession() {
        auto opened = session.open("comments.pdf", std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(comment_bytes()), std::nullopt);
        ok = opened.has_value();
        if (ok) id = *opened;
    }
};

// One author change (each iteration another name, so every edit changes
// the file) with the comment refresh after it.
void BM_CommentEditRefresh(benchmark::State& state) {
    OpenSession s;
    if (!s.ok) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto r = s.session.apply(
            s.id, dovel_engine::edit::SetAnnotationInfo{{2'500, 0}, "Editor " + std::to_string(n++), std::nullopt,
                                                       std::nullopt});
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_CommentEditRefresh)->Unit(benchmark::kMillisecond);

// The comment refresh alone, after one author change.
void BM_CommentRefresh(benchmark::State& state) {
    OpenSession s;
    if (!s.ok || !s.session.apply(s.id, dovel_engine::edit::SetAnnotationInfo{{2'500, 0}, "Editor", std::nullopt,
                                                                              std::nullopt})) {
        state.SkipWithError("the generated file does not open or edit");
        return;
    }
    for (auto _ : state) {
        auto r = s.session.refresh_comments(*s.session.get(s.id));
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_CommentRefresh)->Unit(benchmark::kMillisecond);

// One timed comment refresh, out of line so that an instruction count can
// be taken of it alone.
[[gnu::noinline]] std::expected<void, dovel_engine::error::EditError> timed_comment_refresh(
    dovel_engine::session::Session& session, dovel_engine::document::Document& doc) {
    return session.refresh_comments(doc);
}

// The comment refresh after one comment edit: each iteration first changes
// the author of another comment in the open document (not timed), so the
// refresh always follows an edit. With range(0) 1 the session has refreshed
// after a comment edit once before (not timed): the first such refresh
// reads every comment, later ones what the edits changed.
void BM_RefreshAfterCommentEdit(benchmark::State& state) {
    OpenSession s;
    if (!s.ok) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    auto* doc = s.session.get(s.id);
    if (state.range(0) == 1 && !s.session.refresh_comments(*doc)) {
        state.SkipWithError("the first comment refresh failed");
        return;
    }
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Comment 0 of page 100 + n (a note, drawn without an appearance).
        const std::uint32_t page = 100 + n % (kPages - 100);
        const dovel_cos::object::ObjRef comment{3 + page * (kPerPage + 1) + 1, 0};
        const auto author = "Editor " + std::to_string(n++);
        auto changed = doc->editor->cos.update_dict(comment, [&](dovel_cos::object::Dict& d) {
            d.set("T", dovel_cos::object::Object(dovel_cos::object::PdfString::text(author)));
        });
        state.ResumeTiming();
        if (!changed) {
            state.SkipWithError("the comment could not be changed");
            return;
        }
        auto r = timed_comment_refresh(s.session, *doc);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_RefreshAfterCommentEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The full refresh of the same document.
void BM_FullRefresh(benchmark::State& state) {
    OpenSession s;
    if (!s.ok) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    for (auto _ : state) {
        auto* doc = s.session.get(s.id);
        auto r = s.session.refresh_with_indexes(*doc, true);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kMillisecond);

// A 100-page document for adding comments to.
const std::vector<std::uint8_t>& hundred_pages() {
    static const std::vector<std::uint8_t> bytes = [] {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        std::string kids;
        for (std::uint32_t p = 0; p < 100; ++p) kids += std::to_string(3 + p) + " 0 R ";
        b.object(2, "<< /Type /Pages /MediaBox [0 0 612 792] /Count 100 /Kids [" + kids + "] >>");
        for (std::uint32_t p = 0; p < 100; ++p) b.object(3 + p, "<< /Type /Page /Parent 2 0 R >>");
        const std::string text = b.build();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    return bytes;
}

// range(0) comments of kind range(1) (0 note, 1 highlight, 2 rectangle,
// 3 arrow, 4 drawing, 5 cloud) added one by one to page 50 of a copy of the
// document, the copy included: comments per second.
namespace T = dovel_annot::types;

const char* const kAddKindNames[] = {"note", "highlight", "rectangle", "arrow", "drawing", "cloud"};

T::Shape add_shape(std::size_t kind, std::int64_t i) {
    const double y = 100 + static_cast<double>(i % 600);
    switch (kind) {
        case 0: return T::Shape::Note{{100, y}};
        case 1: return T::Shape::Markup{{{100, y + 12, 300, y + 12, 100, y, 300, y}}};
        case 2: return T::Shape::Square{{{{100, y}, {300, y + 40}}}};
        case 3: return T::Shape::Line{{100, y}, {300, y + 40}, T::LineEnding::None, T::LineEnding::OpenArrow};
        case 4: return T::Shape::Pencil{{{{100, y}, {150, y + 30}, {200, y}, {250, y + 30}}}};
        default: return T::Shape::Polygon{{{100, y}, {300, y}, {200, y + 80}}, true};
    }
}

// `count` comments of one kind added to page 50 of a copy of `doc`; the
// copy and its release included. The error message, or empty.
std::string add_comments(const dovel_cos::document::Document& doc, std::size_t kind, std::int64_t count) {
    auto copy = doc.clone();
    for (std::int64_t i = 0; i < count; ++i) {
        T::NewAnnotation a;
        a.page = 50;
        a.shape = add_shape(kind, i);
        a.style = T::Style::default_for(a.shape);
        a.contents = "comment";
        auto r = dovel_annot::create::add_annotation(copy, a, {"id", "D:20240102030405Z"});
        if (!r) return r.error().message();
    }
    benchmark::DoNotOptimize(copy);
    return {};
}

void BM_AddAnnotation(benchmark::State& state) {
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(hundred_pages()));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    const auto kind = static_cast<std::size_t>(state.range(1));
    state.SetLabel(kAddKindNames[kind]);
    for (auto _ : state) {
        if (auto e = add_comments(*doc, kind, state.range(0)); !e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddAnnotation)->ArgsProduct({{100, 1'000}, {0, 1, 2, 3, 4, 5}})->Unit(benchmark::kMillisecond);

// The same additions 100 and 1,000 at a time, in turn within each
// iteration (ten runs of 100 beside one of 1,000), each run timed by this
// thread's processor clock: "growth" is the time of the 1,000 run over that
// of a 100 run.
void BM_AddAnnotationGrowth(benchmark::State& state) {
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(hundred_pages()));
    if (!doc) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    const auto kind = static_cast<std::size_t>(state.range(0));
    state.SetLabel(kAddKindNames[kind]);
    dovel_bench::growth_in_turn(state, [&](bool big) -> std::optional<double> {
        const double start = dovel_bench::processor_seconds(CLOCK_THREAD_CPUTIME_ID);
        if (auto e = add_comments(*doc, kind, big ? 1'000 : 100); !e.empty()) {
            state.SkipWithError(e.c_str());
            return std::nullopt;
        }
        return dovel_bench::processor_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    });
}
BENCHMARK(BM_AddAnnotationGrowth)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string& hundred_pages_file() {
    static dovel_testing::TempDir dir;
    static const std::string path = dovel_bench::written(dir, "hundred.pdf", hundred_pages());
    return path;
}

// 1,000 comment_add calls (notes on page 50) in one session, each a
// tools/call line answered by the MCP server with the edit's refresh;
// the time of one call (items: calls). Opening is not timed.
void BM_CommentAddOverMcp(benchmark::State& state) {
    constexpr int kCalls = 1'000;
    for (auto _ : state) {
        state.PauseTiming();
        dovel_automation::mcp::McpServer server;
        const std::string open = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"doc_open",)"
                                 R"("arguments":{"path":")" +
                                 hundred_pages_file() + R"("}}})";
        auto opened = server.handle_line(open);
        if (!opened || opened->find("\"isError\":true") != std::string::npos ||
            opened->find("\"error\":") != std::string::npos) {
            state.SkipWithError("the file does not open over MCP");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < kCalls; ++i) {
            const std::string line =
                R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 2) +
                R"(,"method":"tools/call","params":{"name":"comment_add","arguments":{"doc":1,"page":50,)"
                R"("type":"note","at":[100,)" +
                std::to_string(100 + i % 600) + R"(],"contents":"comment"}}})";
            auto answer = server.handle_line(line);
            if (!answer || answer->find("\"isError\":true") != std::string::npos ||
                answer->find("\"error\":") != std::string::npos) {
                state.SkipWithError(answer ? answer->c_str() : "no answer");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.counters["ms_per_call"] = benchmark::Counter(static_cast<double>(state.iterations() * kCalls),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CommentAddOverMcp)->Iterations(1)->Unit(benchmark::kMillisecond);

// qpdf copying the same 100-page file, the peer of one call.
void BM_QpdfCopyHundredPages(benchmark::State& state) {
    static dovel_testing::TempDir dir;
    const std::string out = (dir / "out.pdf").string();
    dovel_bench::measure_children(state, {"qpdf", hundred_pages_file(), out}, 1);
}
BENCHMARK(BM_QpdfCopyHundredPages)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kListArgument) == 0) return list_comments(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
