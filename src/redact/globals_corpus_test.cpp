// Shared JBIG2 symbol data on the corpus file that holds /JBIG2Globals
// (images/pdfminer_pdf-with-jbig2.pdf), alone and with a second image
// sharing its globals added: the page's image is taken out of its
// resources, `unshare` runs, the result is saved whole and read back by
// the independent tools: qpdf --check finds no new error, qpdf --json finds
// no /JBIG2Globals left, and pdfimages -png draws the remaining image
// pixel for pixel as it drew the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string_view>
#include <utility>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cos/full_save.h"
#include "cos/image_budget.h"
#include "cos/save_order.h"
#include "model/document_source.h"
#include "redact/corpus_files.h"
#include "redact/globals.h"
#include "redact/page.h"
#include "testing/corpus.h"
#include "testing/qpdf_objects.h"

namespace {
namespace globals_corpus {

namespace fs = std::filesystem;
using namespace dovel_redact;

// The first test relies on this file having one page, with a single /XObject entry that is a
// reference to the image.
constexpr const char* kFile = "images/pdfminer_pdf-with-jbig2.pdf";

// The PNG bytes pdfimages writes for each image of the file, in order.
std::optional<std::vector<std::string>> images_of(const fs::path& file, const fs::path& folder,
                                                  const std::optional<std::string>& password = std::nullopt) {
    // The folder has to be new or empty, since whatever lies in it after the run is taken for an
    // image of this file.
    fs::create_directories(folder);
    std::vector<std::string> argv = {"pdfimages", "-png"};
    // The one password is offered both as owner and as user password, so the caller needn't know
    // which it is.
    if (password) argv.insert(argv.end(), {"-opw", *password, "-upw", *password});
    argv.insert(argv.end(), {file.string(), (folder / "i").string()});
    const auto run = dovel_testing::run_tool(argv, "", 300);
    // A failed run gives nullopt, which is different from the empty list of a file without images;
    // the tests depend on that difference.
    if (run.exit_code != 0) return std::nullopt;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    // Directory iteration has no defined order. pdfimages pads its numbers to three digits, so
    // sorting by name puts i-002.png before i-010.png.
    std::ranges::sort(files);
    std::vector<std::string> out;
    for (const auto& p : files) {
        auto bytes = dovel_testing::read_file(p);
        // A file that can't be read keeps its place as an empty string, so later positions still
        // match the rows of `listed`.
        out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    return out;
}

TEST(GlobalsCorpus, TheSharedDataLeavesWithTheImage) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    // GTEST_SKIP returns from the test body, so a missing tool ends the test before a file is
    // opened.
    for (const char* tool : {"qpdf", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the JBIG2 corpus check";
    const fs::path path = dovel_testing::corpus_dir() / kFile;
    auto original = corpus_files::open({path, kFile, std::nullopt});
    ASSERT_TRUE(original);
    dovel_testing::TempDir dir;
    // Drawn from the untouched file, as the reference for the pixels of the second round.
    const auto drawn = images_of(path, dir / "before");
    ASSERT_TRUE(drawn && drawn->size() == 1) << "one image";
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "with a second image sharing the globals" : "the file alone");
        // Both rounds need the image still in place, so each edits its own copy of the opened
        // document.
        Document doc = *original;
        const auto pages = dovel_model::pages(doc);
        ASSERT_EQ(pages.size(), 1u);
        // The dictionary is copied because the object `resolve` returns is a temporary; a pointer
        // into it might not outlive this statement.
        const Dict resources = *dict_of(doc.resolve(*pages[0].dict.get("Resources")).get());
        const Dict xobjects = *dict_of(doc.resolve(*resources.get("XObject")).get());
        ASSERT_EQ(xobjects.size(), 1u);
        const ObjRef image = *xobjects.begin()->second.as_ref();
        // The page draws a copy of the image instead (sharing the globals),
        // or nothing.
        Dict own_xobjects;
        // The copy is a new object under the old name. Its dictionary still names the same
        // global-data stream, so once the page changes, a reachable image shares that data with
        // one no longer reachable.
        if (second)
            own_xobjects.set(xobjects.begin()->first.view(),
                             Object(ObjRef{doc.add(*doc.get(image.num, image.generation)), 0}));
        // Has to be taken before the page is changed, so that the original image is still counted.
        // The copy already exists, but nothing refers to it yet.
        const auto before = dovel_cos::writer::reachable_objects(doc);
        ASSERT_TRUE(before);
        const std::vector<std::uint32_t>& reachable = *before;
        Dict page = *dict_of(doc.get(pages[0].reference.num, pages[0].reference.generation).get());
        // The new resources are written directly into the page, so a resource dictionary stored as
        // an object of its own stays as it was.
        Dict res = resources;
        res.set("XObject", Object(own_xobjects));
        page.set("Resources", Object(std::move(res)));
        ASSERT_TRUE(doc.set_existing(pages[0].reference.num, pages[0].reference.generation, Object(std::move(page))));

        dovel_cos::budget::ImageBudget allowance(doc);
        auto stored = globals::unshare(doc, reachable, allowance);
        ASSERT_TRUE(stored) << stored.error().message();
        // With the copy, one reachable image has to be stored again without the shared data.
        // Alone, no image is left that could need it.
        EXPECT_EQ(*stored, second ? 1u : 0u);
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        auto bytes = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(bytes) << bytes.error().message();
        // The bool prints as a word, giving savedfalse.pdf and savedtrue.pdf, so the rounds don't
        // overwrite each other; the "after" folders are kept apart in the same way.
        const auto saved = dir / fmt::format("saved{}.pdf", second);
        dovel_testing::write_file(saved, bytes->data(), bytes->size());
        const auto check = dovel_testing::run_tool({"qpdf", "--check", saved.string()}, "", 300);
        // qpdf exits with 2 for errors and 3 for warnings only, so warnings don't fail the check.
        EXPECT_NE(check.exit_code, 2) << check.out;
        const auto json = dovel_testing::run_tool({"qpdf", "--json", "--json-key=qpdf", saved.string()}, "", 300);
        EXPECT_EQ(json.out.find("/JBIG2Globals"), std::string::npos) << "no image names global data any more";
        const auto after = images_of(saved, dir / fmt::format("after{}", second));
        ASSERT_TRUE(after);
        if (second) {
            ASSERT_EQ(after->size(), 1u);
            // Compared inside EXPECT_TRUE, so a mismatch prints the message and not the bytes of
            // two PNG files.
            EXPECT_TRUE((*after)[0] == (*drawn)[0]) << "the copy draws the same pixels without the globals";
        } else {
            // pdfimages ran without failing and wrote nothing: the image is gone from the saved
            // file.
            EXPECT_TRUE(after->empty());
        }
    }
}

// Every corpus file naming JBIG2Decode: the first JBIG2 image a page's own
// /XObject holds is taken out of that page's resources, `unshare` runs and
// the file is saved whole. qpdf --check finds no error it doesn't find in
// the original, no image left names the removed image's global data, and
// pdfimages -png draws every other image as before (the images of the
// original listed on that page under the removed image's number go).
// Excused: damaged/pdfjs_bomb_giant.pdf, whose JBIG2 bomb pdfimages decodes
// without bound.
constexpr const char* kBomb = "damaged/pdfjs_bomb_giant.pdf";

// A missing /Filter is looked up as Null and gives false. The filter may be one name or an array
// of several; array entries are compared as they stand, without following references.
bool names_jbig2(const Document& doc, const Dict& d) {
    auto filter = doc.resolve(d.get("Filter") ? *d.get("Filter") : Object());
    if (!filter) return false;
    if (filter->is_name("JBIG2Decode")) return true;
    if (const auto* a = filter->as_array())
        for (const Object& o : *a)
            if (o.is_name("JBIG2Decode")) return true;
    return false;
}

// The global-data reference of an image's decode parameters, if any.
std::optional<ObjRef> globals_of(const Document& doc, const Dict& d) {
    const Object* parms = d.get("DecodeParms");
    if (!parms) return std::nullopt;
    auto held = doc.resolve(*parms);
    // These pointers point into `held`, which has to stay alive until the last loop is done.
    std::vector<const Dict*> dicts;
    if (const Dict* p = dict_of(held.get())) dicts.push_back(p);
    if (const auto* a = held->as_array())
        for (const Object& o : *a)
            if (const Dict* p = o.as_dict()) dicts.push_back(p);
    // The first reference wins. For [null <</JBIG2Globals 9 0 R>>], the null entry was not
    // collected and the result is 9 0; a /JBIG2Globals that is not a reference is passed over.
    for (const Dict* p : dicts)
        if (const Object* g = p->get("JBIG2Globals"))
            if (auto r = g->as_ref()) return r;
    return std::nullopt;
}

// pdfimages -list: the 1-based page and object number of each listed image.
std::vector<std::pair<std::size_t, std::uint32_t>> listed(const fs::path& file, const std::optional<std::string>& pw) {
    std::vector<std::string> argv = {"pdfimages", "-list"};
    if (pw) argv.insert(argv.end(), {"-opw", *pw, "-upw", *pw});
    argv.push_back(file.string());
    const auto run = dovel_testing::run_tool(argv, "", 300);
    std::vector<std::pair<std::size_t, std::uint32_t>> out;
    std::size_t line_start = 0;
    const std::string& text = run.out;
    while (line_start < text.size()) {
        auto end = text.find('\n', line_start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> c;
        std::string word;
        // Runs one step past the last character so that the last word of the line is stored too;
        // `i == end` is tested first, so the character there isn't looked at.
        for (std::size_t i = line_start; i <= end; ++i) {
            if (i == end || text[i] == ' ') {
                // Columns are padded with runs of spaces, which leave the word empty and add
                // nothing.
                if (!word.empty()) c.push_back(std::move(word));
                // A moved-from string has no specified content, so it is cleared before the next
                // word.
                word.clear();
            } else {
                word.push_back(text[i]);
            }
        }
        line_start = end + 1;
        const auto number = [](const std::string& w) {
            return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos;
        };
        // Column 0 is the page and column 10 the object number. The heading fails the digit test,
        // and the dashed rule under it is a single word.
        if (c.size() >= 12 && number(c[0]) && number(c[10]))
            out.emplace_back(std::stoul(c[0]), static_cast<std::uint32_t>(std::stoul(c[10])));
    }
    return out;
}

TEST(GlobalsCorpus, EveryJbig2FileAfterAnImageGoes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    for (const char* tool : {"qpdf", "pdfimages"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " not installed; skipping the JBIG2 corpus check";
    std::size_t named = 0, opened = 0, removed = 0, stored_again = 0, refused = 0, with_globals = 0;
    for (const auto& f : corpus_files::shard(0, 1)) {
        // The search runs over the stored bytes, so a filter name inside a compressed object
        // stream doesn't count.
        auto bytes = dovel_testing::read_file(f.path);
        if (!bytes || std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()).find("JBIG2Decode") ==
                          std::string_view::npos)
            continue;
        // Counted before the excused file and files that don't open are passed over, so neither
        // lowers the number checked at the end.
        ++named;
        if (f.name == kBomb) continue;
        auto original = corpus_files::open(f);
        if (!original) continue;
        ++opened;
        SCOPED_TRACE(f.name);
        Document doc = std::move(*original);
        const auto pages = dovel_model::pages(doc);
        std::optional<std::pair<std::size_t, ObjRef>> image;
        // Stops at the first match. Only a page's own entries are looked at, so an image drawn
        // from inside a form is not picked.
        for (std::size_t i = 0; i < pages.size() && !image; ++i) {
            auto page = doc.get(pages[i].reference.num, pages[i].reference.generation);
            const Dict* pd = dict_of(page.get());
            const Object* res = pd ? pd->get("Resources") : nullptr;
            auto r = res ? doc.resolve(*res) : SharedObject();
            const Dict* rd = dict_of(r.get());
            const Object* xv = rd ? rd->get("XObject") : nullptr;
            auto x = xv ? doc.resolve(*xv) : SharedObject();
            if (const Dict* xd = dict_of(x.get()))
                for (const auto& [name, value] : *xd) {
                    const auto ref = value.as_ref();
                    // A stream is always an indirect object, so an entry that isn't a reference
                    // can't be an image.
                    if (!ref) continue;
                    auto held = doc.get(ref->num, ref->generation);
                    const auto* s = held->as_stream();
                    if (s && names_jbig2(doc, s->dict)) {
                        image = {i, *ref};
                        break;
                    }
                }
        }
        if (!image) continue;
        ++removed;
        const auto [index, ref] = *image;
        // Read before the edit and kept for comparison with the images that remain.
        const auto globals = globals_of(doc, doc.get(ref.num, ref.generation)->as_stream()->dict);
        with_globals += globals ? 1 : 0;
        const auto before = dovel_cos::writer::reachable_objects(doc);
        ASSERT_TRUE(before);
        // The page's resources without every entry naming the image.
        const ObjRef page_ref = pages[index].reference;
        Dict page = *dict_of(doc.get(page_ref.num, page_ref.generation).get());
        Dict res = *dict_of(doc.resolve(*page.get("Resources")).get());
        Dict xobjects = *dict_of(doc.resolve(*res.get("XObject")).get());
        // Names are collected first because removing entries would disturb the loop over the same
        // dictionary. An image listed as both /Im0 and /Im1 loses both entries.
        std::vector<std::string> names;
        for (const auto& [name, value] : xobjects)
            if (value.as_ref() == ref) names.emplace_back(name.view());
        for (const auto& n : names) xobjects.remove(n);
        res.set("XObject", Object(std::move(xobjects)));
        page.set("Resources", Object(std::move(res)));
        ASSERT_TRUE(doc.set_existing(page_ref.num, page_ref.generation, Object(std::move(page))));

        dovel_cos::budget::ImageBudget allowance(doc);
        auto stored = globals::unshare(doc, *before, allowance);
        // A refusal is an accepted outcome here, for instance when shared data would stay
        // reachable. It is counted and printed, and the file is not saved or compared.
        if (!stored) {
            ++refused;
            std::cout << "[refused] " << f.name << ": " << stored.error().message() << "\n";
            continue;
        }
        stored_again += *stored;
        if (globals) {
            // No reachable image names the removed image's global data.
            const auto after = dovel_cos::writer::reachable_objects(doc);
            ASSERT_TRUE(after);
            for (const std::uint32_t n : *after) {
                auto held = doc.try_get(n);
                const auto* s = held ? (*held)->as_stream() : nullptr;
                // `globals` holds a value here, so an image without global data, which gives
                // nullopt, passes.
                if (s) EXPECT_NE(globals_of(doc, s->dict), globals) << "object " << n;
            }
        }
        dovel_cos::writer::WriteOptions options;
        options.id_seed = 1;
        auto saved_bytes = dovel_cos::writer::write_full(doc, options);
        ASSERT_TRUE(saved_bytes) << saved_bytes.error().message();
        dovel_testing::TempDir dir;
        const auto saved = dir / "saved.pdf";
        dovel_testing::write_file(saved, saved_bytes->data(), saved_bytes->size());
        const auto check = dovel_testing::run_tool(
            dovel_testing::qpdf_with_password({"qpdf", "--check", saved.string()}, f.password), "", 300);
        // The original is checked only when the saved file has errors. Errors are accepted if the
        // original has them as well, since the corpus holds damaged files.
        if (check.exit_code == 2) {
            const auto was = dovel_testing::run_tool(
                dovel_testing::qpdf_with_password({"qpdf", "--check", f.path.string()}, f.password), "", 300);
            EXPECT_EQ(was.exit_code, 2) << "errors only after unsharing: " << check.out;
        }
        // The images of the original but those the removed entry drew on
        // that page, against the images of the saved file.
        const auto list = listed(f.path, f.password);
        const auto drawn_before = images_of(f.path, dir / "before", f.password);
        const auto drawn_after = images_of(saved, dir / "after", f.password);
        ASSERT_TRUE(drawn_before && drawn_after);
        // Taking an image out shifts the numbers of those after it, so contents are compared
        // without order. A multiset still counts equal pictures separately.
        std::multiset<std::string> expected;
        // With index 2 and object 14, only rows for page 3 and object 14 are left out; object 14
        // listed on another page is still expected. An image without a row is expected too.
        for (std::size_t i = 0; i < drawn_before->size(); ++i)
            if (i >= list.size() || list[i] != std::pair<std::size_t, std::uint32_t>{index + 1, ref.num})
                expected.insert((*drawn_before)[i]);
        const std::multiset<std::string> got(drawn_after->begin(), drawn_after->end());
        EXPECT_TRUE(got == expected) << "the other images draw as before (" << got.size() << " against "
                                     << expected.size() << ")";
    }
    std::cout << fmt::format(
        "[jbig2 corpus] files naming JBIG2Decode {}, opened {}, an image removed {} ({} with global data), images "
        "stored again {}, refused {}\n",
        named, opened, removed, with_globals, stored_again, refused);
    // Keeps the test from passing because hardly a file matched; the other counts are only
    // printed.
    EXPECT_GE(named, 40u);
}

}  // namespace globals_corpus
}  // namespace
