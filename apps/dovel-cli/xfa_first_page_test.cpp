// One page of a dynamic XFA form laid out alone: the session asked for the
// first page only draws it exactly as the whole layout does (text and
// pixels), on every forms-xfa file of the corpus and on generated forms, one
// of them showing "page N of M" on each page; `text` and `render` of page 1
// ask for that page alone; a session for text alone shows the same text
// without decoding the pictures' pixels; a session that never saves writes
// the laid-out pages uncompressed; `text` and `render` hold the file's
// bytes once, and `text` keeps the form's session to the process's end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "cos/incremental.h"
#include "engine/session.h"
#include "platform/input.h"
#include "render/raster.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/image.h"
#include "xfa/packets.h"
#include "xfa/pdf/markers.h"
#include "xfa/pdf/strip.h"

namespace xfa_first_page_test {
namespace {

namespace ft = dovel_xfa::form_testing;

struct Shown {
    std::size_t pages = 0;
    std::string text;
    std::vector<std::uint8_t> pixels;
    bool opened = false;
};

// Streams of an opened copy: the pictures the layout wrote (those with their
// digest marker) and the pages, with the filters they are written through
// (none: stored as they are).
struct Written {
    std::size_t pictures = 0, packed_pictures = 0;
    std::size_t contents = 0, packed_contents = 0;
};

Written written_streams(const dovel_cos::document::Document& cos) {
    Written out;
    const auto packed = [](const dovel_cos::object::Dict& d) {
        const auto* filter = d.get("Filter");
        return filter && filter->is_name("FlateDecode");
    };
    const auto stream_at = [&](std::optional<dovel_cos::object::ObjRef> ref) -> const dovel_cos::object::Stream* {
        if (!ref) return nullptr;
        const auto object = cos.try_get(ref->num);
        return object && *object ? (*object)->as_stream() : nullptr;
    };
    for (const std::uint32_t number : cos.object_numbers()) {
        const auto object = cos.try_get(number);
        if (!object || !*object) continue;
        if (const auto* stream = (*object)->as_stream()) {
            const auto* subtype = stream->dict.get("Subtype");
            if (subtype && subtype->is_name("Image") && stream->dict.get(dovel_xfa::pdf::markers::kSha256)) {
                ++out.pictures;
                if (packed(stream->dict)) ++out.packed_pictures;
            }
        }
    }
    // The pages of the page tree (a laid-out form's: one level of kids).
    const auto root = cos.root() ? cos.dict(dovel_cos::object::Object(*cos.root())) : std::nullopt;
    const auto pages = root && root->reference("Pages")
                           ? cos.dict(dovel_cos::object::Object(*root->reference("Pages")))
                           : std::nullopt;
    const auto* kids = pages && pages->get("Kids") ? pages->get("Kids")->as_array() : nullptr;
    if (!kids) return out;
    for (const auto& kid : *kids) {
        const auto page = cos.dict(kid);
        if (!page) continue;
        if (const auto* content = stream_at(page->reference("Contents"))) {
            ++out.contents;
            if (packed(content->dict)) ++out.packed_contents;
        }
    }
    return out;
}

// Page 1 of the form as a session opens it, laid out whole or only as far as
// `pages`; `never_saved`: for a job that saves nothing.
Shown first_page(const std::vector<std::uint8_t>& bytes, std::optional<std::size_t> pages,
                 bool pictures_off = false, bool never_saved = false, Written* written = nullptr) {
    dovel_engine::session::Session session;
    session.set_xfa_pages(pages);
    session.set_xfa_pictures_off(pictures_off);
    session.set_xfa_never_saved(never_saved);
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    Shown out;
    auto id = session.open("form.pdf", std::nullopt, shared, std::nullopt);
    if (!id) return out;
    const auto* doc = session.get(*id);
    if (!doc) return out;
    out.opened = true;
    // A copy this program laid out (its scripts may have rewritten it since).
    if (written && doc->editor && dovel_xfa::pdf::strip::existing_layout(doc->editor->cos))
        *written = written_streams(doc->editor->cos);
    dovel_render::raster::PageRenderer renderer(nullptr, dovel_render::raster::file_data(doc->display_bytes), {});
    out.pages = renderer.page_count();
    const auto text = renderer.render(dovel_render::raster::RenderRequest::text(0));
    if (text.text) out.text = text.text->plain_text();
    dovel_render::raster::RenderRequest request;
    request.page = 0;
    request.scale = 1.0f;
    const auto drawn = renderer.render(request);
    const auto px = drawn.pixels.bytes();
    out.pixels.assign(px.begin(), px.end());
    return out;
}

// 40 rows over several pages, each page showing "Page N of M" in its page
// area.
std::string counted_form() {
    ft::DynamicForm form;
    form.rows = 40;
    std::string xdp = ft::xfa_text(form);
    const std::string script = "<event activity=\"layoutReady\"><script contentType=\"application/x-javascript\">"
                               "this.rawValue = xfa.layout.{}(this);</script></event>";
    const std::string counter =
        "<field id=\"pn\" name=\"n\" x=\"0pt\" y=\"0pt\" w=\"1pt\" h=\"1pt\" presence=\"hidden\">" +
        fmt::format(fmt::runtime(script), "page") +
        "</field><field id=\"pc\" name=\"c\" x=\"0pt\" y=\"0pt\" w=\"1pt\" h=\"1pt\" presence=\"hidden\">" +
        fmt::format(fmt::runtime(script), "pageCount") +
        "</field><draw name=\"footer\" x=\"36pt\" y=\"760pt\" w=\"300pt\" h=\"20pt\"><value><exData "
        "contentType=\"text/html\"><body xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><p>Page <span xfa:embed=\"#pn\"/> of "
        "<span xfa:embed=\"#pc\"/></p></body></exData></value></draw>";
    const auto at = xdp.find("</pageArea>");
    xdp.insert(at, counter);
    return ft::xfa_stream_pdf(xdp);
}

TEST(XfaFirstPage, DrawnAsTheWholeLayoutDrawsIt) {
    ft::DynamicForm rows;
    rows.rows = 40;
    ft::DynamicForm sections;
    sections.rows = 12;
    sections.sections = 4;
    auto inputs = ft::corpus_forms_and(ft::dynamic_form_pdf(rows));
    for (const auto& [name, pdf] : {std::pair{"sections.pdf", ft::dynamic_form_pdf(sections)},
                                    std::pair{"counted.pdf", counted_form()}})
        inputs.emplace_back(name, std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
    std::size_t compared = 0, cut = 0;
    for (const auto& [name, bytes] : inputs) {
        const Shown whole = first_page(bytes, std::nullopt);
        if (!whole.opened) continue;
        for (const std::size_t asked : {std::size_t{1}, std::size_t{2}}) {
            const Shown one = first_page(bytes, asked);
            ASSERT_TRUE(one.opened) << name;
            EXPECT_EQ(one.text, whole.text) << name << " laid out to page " << asked;
            EXPECT_TRUE(one.pixels == whole.pixels) << name << " laid out to page " << asked;
            // A form opened with its own pages keeps them all.
            EXPECT_TRUE(one.pages == whole.pages || one.pages == asked) << name << " " << one.pages;
            if (one.pages < whole.pages) ++cut;
        }
        ++compared;
    }
    EXPECT_GE(compared, dovel_testing::corpus_available() ? 9u : 3u);
    EXPECT_GT(cut, 0u);
}

// Text read with the pictures as placeholders is the text of the whole
// layout; of the corpus form's three pictures on its first page, its two
// BMP pictures are checked without their pixels (its small TIFF picture is
// decoded to be checked once, at the layout: the one its scripts ask for
// finds that layout written and writes nothing).
TEST(XfaFirstPage, TextIsReadWithoutThePicturesPixels) {
    const auto inputs = ft::corpus_forms_and(counted_form());
    std::size_t with_pictures = 0;
    for (const auto& [name, bytes] : inputs) {
        const std::uint64_t start = dovel_xfa::image::pixel_decodes();
        const Shown whole = first_page(bytes, std::nullopt);
        if (!whole.opened) continue;
        const std::uint64_t decoded = dovel_xfa::image::pixel_decodes() - start;
        const Shown text = first_page(bytes, 1, true);
        ASSERT_TRUE(text.opened) << name;
        EXPECT_EQ(text.text, whole.text) << name;
        if (name.find("imm1344e") != std::string::npos) {
            EXPECT_GT(decoded, 0u) << name;
            EXPECT_EQ(decoded, 4u) << name;
            EXPECT_EQ(dovel_xfa::image::pixel_decodes() - start - decoded, 1u) << name << ": pictures decoded for text";
            ++with_pictures;
        }
    }
    EXPECT_EQ(with_pictures, dovel_testing::corpus_available() ? 1u : 0u);
}

// A session that never saves writes the laid-out pages and their pictures
// uncompressed (nothing is compressed to be inflated again at once) and
// shows the same text and pixels; a session that may save compresses them.
TEST(XfaFirstPage, APageNeverSavedIsWrittenWithoutCompressing) {
    const auto inputs = ft::corpus_forms_and(counted_form());
    std::size_t compared = 0, pictures = 0;
    for (const auto& [name, bytes] : inputs) {
        for (const bool pictures_off : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", name, pictures_off ? ", pictures off" : ""));
            Written kept, let_go;
            const Shown saved = first_page(bytes, 1, pictures_off, false, &kept);
            if (!saved.opened) continue;
            const Shown unsaved = first_page(bytes, 1, pictures_off, true, &let_go);
            ASSERT_TRUE(unsaved.opened);
            EXPECT_EQ(unsaved.text, saved.text);
            EXPECT_TRUE(unsaved.pixels == saved.pixels);
            EXPECT_EQ(let_go.pictures, kept.pictures);
            EXPECT_EQ(let_go.contents, kept.contents);
            EXPECT_EQ(let_go.packed_pictures, 0u);
            EXPECT_EQ(let_go.packed_contents, 0u);
            if (name.find("imm1344e") != std::string::npos && !pictures_off) {
                EXPECT_EQ(kept.packed_pictures, 3u);
                pictures += kept.packed_pictures;
            }
            if (kept.contents > 0) {
                EXPECT_EQ(kept.packed_contents, kept.contents);
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, dovel_testing::corpus_available() ? 16u : 2u);
    EXPECT_EQ(pictures, dovel_testing::corpus_available() ? 3u : 0u);
}

// The count a page shows comes from the whole layout, and `text --page 2`
// of the form shows page 2 of that many.
TEST(XfaFirstPage, APageShowingThePageCountShowsTheWholeCount) {
    const std::string pdf = counted_form();
    const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
    const Shown whole = first_page(bytes, std::nullopt);
    ASSERT_TRUE(whole.opened);
    ASSERT_GT(whole.pages, 2u);
    const Shown one = first_page(bytes, 1);
    EXPECT_NE(one.text.find(fmt::format("Page 1 of {}", whole.pages)), std::string::npos) << one.text;
    EXPECT_EQ(one.text, whole.text);

    dovel_testing::TempDir dir;
    const auto file = dir / "counted.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    const auto all = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", file.string()}, "", 120);
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const auto second = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", file.string(), "--page", "2"}, "", 120);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const auto from = all.out.find("\f\n");
    ASSERT_NE(from, std::string::npos);
    const auto to = all.out.find("\f\n", from + 2);
    EXPECT_EQ(second.out, all.out.substr(from + 2, to - from - 2));
    EXPECT_NE(second.out.find(fmt::format("Page 2 of {}", whole.pages)), std::string::npos) << second.out;
}

// A one-page dynamic form of `xdp`, with a stream of `pad` bytes no page
// uses when `pad` is not 0.
std::string padded_form_pdf(const std::string& xdp, std::size_t pad) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.stream(4, "", xdp);
    if (pad != 0) b.stream(5, "", std::string(pad, 'x'));
    return b.build();
}

// `text` and `render` of page 1 of the padded file peak less than 1.5 times
// the padding above the file without it.
void expect_padding_adds_about_its_size(const dovel_testing::TempDir& dir, const std::filesystem::path& small_file,
                                        const std::filesystem::path& large_file, std::size_t pad) {
    const auto out = (dir / "page.png").string();
    for (const auto& command : {std::vector<std::string>{"text", "--page", "1"},
                                std::vector<std::string>{"render", "--page", "1", "--out", out}}) {
        SCOPED_TRACE(command[0]);
        const auto run = [&](const std::filesystem::path& file) {
            std::vector<std::string> argv{DOVEL_CLI_PATH, command[0], file.string()};
            argv.insert(argv.end(), command.begin() + 1, command.end());
            return dovel_testing::run_measured(argv);
        };
        const auto small = run(small_file);
        const auto large = run(large_file);
        ASSERT_EQ(small.exit_code, 0);
        ASSERT_EQ(large.exit_code, 0);
        EXPECT_LT(large.peak_mib - small.peak_mib, 1.5 * (pad >> 20))
            << small.peak_mib << " MiB against " << large.peak_mib;
    }
}

// `text` and `render` of page 1 of a dynamic XFA form hold the file's bytes
// once: the laid-out copy (the file with the layout appended) is the one
// whole-file buffer made, the file itself read through its mapping. A
// 24 MiB stream no page uses adds about its size to the peak, not twice
// that. (A child's peak counts this process's memory at the fork: the
// files' texts are let go before any run.)
TEST(XfaFirstPage, TheFileIsHeldOnceBesideItsLaidOutCopy) {
    constexpr std::size_t kPad = std::size_t{24} << 20;
    dovel_testing::TempDir dir;
    const auto small_file = dir / "form.pdf", large_file = dir / "padded.pdf";
    {
        ft::DynamicForm form;
        form.rows = 40;
        const std::string xdp = ft::xfa_text(form);
        for (const bool padded : {false, true}) {
            const std::string pdf = padded_form_pdf(xdp, padded ? kPad : 0);
            ASSERT_TRUE(dovel_testing::write_file(padded ? large_file : small_file, pdf.data(), pdf.size()));
        }
    }
    expect_padding_adds_about_its_size(dir, small_file, large_file, kPad);
}

// A dynamic form of several pages ("Page N of M") at `form`, a one-page file
// without XFA at `plain`.
void write_form_and_plain(const std::filesystem::path& form, const std::filesystem::path& plain) {
    const std::string pdf = counted_form();
    ASSERT_TRUE(dovel_testing::write_file(form, pdf.data(), pdf.size()));
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string bytes = b.build();
    ASSERT_TRUE(dovel_testing::write_file(plain, bytes.data(), bytes.size()));
}

// `text` of a dynamic XFA form keeps the form's session to the process's
// end rather than freeing it block by block (the process ends with the
// command); a file without XFA opens no session and keeps nothing. The
// text read is the same either way.
TEST(XfaFirstPage, TextKeepsTheFormsSessionToTheProcessEnd) {
    dovel_testing::TempDir dir;
    const auto form = dir / "counted.pdf", plain = dir / "plain.pdf";
    ASSERT_NO_FATAL_FAILURE(write_form_and_plain(form, plain));
    // The command run inside this process, its standard output captured.
    const auto text_here = [&](const std::filesystem::path& file) {
        std::fflush(stdout);
        const auto out = dir / "out.txt";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int saved = ::dup(1);
        ::dup2(fd, 1);
        const bool ok = dovel_cli::commands::text({file.string(), "--page", "1"}).has_value();
        ::dup2(saved, 1);
        ::close(saved);
        ::close(fd);
        std::ifstream in(out, std::ios::binary);
        return std::pair{ok, std::string(std::istreambuf_iterator<char>(in), {})};
    };
    struct Case {
        const std::filesystem::path* file;
        std::uint64_t kept;
    };
    for (const Case& c : {Case{&form, 1}, Case{&plain, 0}}) {
        SCOPED_TRACE(c.file->filename().string());
        const std::uint64_t before = dovel_cli::commands::kept_to_exit_count();
        const auto [ok, text] = text_here(*c.file);
        ASSERT_TRUE(ok);
        EXPECT_EQ(dovel_cli::commands::kept_to_exit_count() - before, c.kept);
        const auto run = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", c.file->string(), "--page", "1"}, "", 120);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(text, run.out);
    }
}

// `render` of a dynamic XFA form lets the form's session go on a thread of
// its own while it draws the page; a file without XFA opens no session. The
// image is the one the command writes either way.
TEST(XfaFirstPage, RenderLetsTheFormsSessionGoWhileItDraws) {
    dovel_testing::TempDir dir;
    const auto form = dir / "counted.pdf", plain = dir / "plain.pdf";
    ASSERT_NO_FATAL_FAILURE(write_form_and_plain(form, plain));
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const std::filesystem::path* file;
        std::uint64_t aside;
    };
    for (const Case& c : {Case{&form, 1}, Case{&plain, 0}}) {
        SCOPED_TRACE(c.file->filename().string());
        const auto here = dir / "here.png", tool = dir / "tool.png";
        const std::uint64_t before = dovel_cli::commands::sessions_let_go_aside();
        ASSERT_TRUE(dovel_cli::commands::render({c.file->string(), "--page", "1", "--out", here.string()}).has_value());
        EXPECT_EQ(dovel_cli::commands::sessions_let_go_aside() - before, c.aside);
        const auto run = dovel_testing::run_tool(
            {DOVEL_CLI_PATH, "render", c.file->string(), "--page", "1", "--out", tool.string()}, "", 120);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read(here), read(tool));
        EXPECT_FALSE(read(here).empty());
    }
}

// A form opened from a mapped file: its opening scripts find the packets
// they read in the laid-out copy to be those the layout read from the file
// by comparing their streams' bytes, and the file's pages that comparison
// brought in are let go (nothing reads them after). The form shows what it
// shows when opened from a vector.
TEST(XfaFirstPage, PacketsComparedInAMappedFileAreLetGo) {
    const std::string pdf = counted_form();
    dovel_testing::TempDir dir;
    const auto file = dir / "counted.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, pdf.data(), pdf.size()));
    auto mapped = dovel_platform::input::map_input_file(file, "shortened\n");
    ASSERT_TRUE(mapped.has_value());
    ASSERT_TRUE(mapped->mapped);
    const auto shown_text = [](const dovel_cos::bytes::Buffer& bytes, std::uint64_t& released) {
        dovel_engine::session::Session session;
        const std::uint64_t before = dovel_xfa::packets::mapped_streams_released();
        auto id = session.open("form.pdf", std::nullopt, bytes, std::nullopt);
        released = dovel_xfa::packets::mapped_streams_released() - before;
        if (!id) return std::string();
        dovel_render::raster::PageRenderer renderer(
            nullptr, dovel_render::raster::file_data(session.get(*id)->display_bytes), {});
        const auto text = renderer.render(dovel_render::raster::RenderRequest::text(0));
        return text.text ? text.text->plain_text() : std::string();
    };
    std::uint64_t from_map = 0, from_vector = 0;
    const std::string mapped_text =
        shown_text(dovel_cos::bytes::Buffer::mapped(mapped->owner, mapped->bytes), from_map);
    const std::string vector_text = shown_text(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), from_vector);
    EXPECT_GT(from_map, 0u);
    EXPECT_EQ(from_vector, 0u);
    EXPECT_NE(mapped_text.find("Page 1 of"), std::string::npos) << mapped_text;
    EXPECT_EQ(mapped_text, vector_text);
}

// A form whose opening scripts change it (an initialize script setting a
// field) is rewritten twice, after its layout and after its scripts: the
// second rewrite is written after the first in place, so the opening copies
// the file's bytes once, and a 24 MiB stream no page uses adds about its
// size to the peak of `text` and `render`, not twice that. The form shows
// the value its script set.
TEST(XfaFirstPage, TheScriptsRewriteFollowsTheLaidOutCopyInPlace) {
    constexpr std::size_t kPad = std::size_t{24} << 20;
    ft::DynamicForm form;
    form.rows = 40;
    std::string xdp = ft::xfa_text(form);
    const std::string set =
        "<field name=\"s\" x=\"36pt\" y=\"730pt\" w=\"200pt\" h=\"20pt\"><ui><textEdit/></ui>"
        "<event activity=\"initialize\"><script contentType=\"application/x-javascript\">"
        "this.rawValue = \"Set by its script\";</script></event></field>";
    xdp.insert(xdp.find("</pageArea>"), set);
    dovel_testing::TempDir dir;
    const auto small_file = dir / "form.pdf", large_file = dir / "padded.pdf";
    std::string small_pdf;
    for (const bool padded : {false, true}) {
        const std::string pdf = padded_form_pdf(xdp, padded ? kPad : 0);
        if (!padded) small_pdf = pdf;
        ASSERT_TRUE(dovel_testing::write_file(padded ? large_file : small_file, pdf.data(), pdf.size()));
    }
    {
        dovel_engine::session::Session session;
        const std::uint64_t copied = dovel_cos::writer::growable_bytes_copied();
        const std::uint64_t in_place = dovel_cos::writer::growable_in_place();
        auto id = session.open("form.pdf", std::nullopt,
                               std::make_shared<const std::vector<std::uint8_t>>(small_pdf.begin(), small_pdf.end()),
                               std::nullopt);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(dovel_cos::writer::growable_bytes_copied() - copied, small_pdf.size());
        EXPECT_EQ(dovel_cos::writer::growable_in_place() - in_place, 1u);
        dovel_render::raster::PageRenderer renderer(
            nullptr, dovel_render::raster::file_data(session.get(*id)->display_bytes), {});
        const auto text = renderer.render(dovel_render::raster::RenderRequest::text(0));
        ASSERT_TRUE(text.text);
        EXPECT_NE(text.text->plain_text().find("Set by its script"), std::string::npos) << text.text->plain_text();
    }
    expect_padding_adds_about_its_size(dir, small_file, large_file, kPad);
}

}  // namespace
}  // namespace xfa_first_page_test
