/*
 * Tests the PRC container parser and its byte budget on files built in memory, then on the 3D
 * streams of a PDF corpus. The usual pattern is to write a sound container from a ContainerLayout,
 * alter one field at a position the writer reports, and compare the parser's message word for
 * word, so a reworded error or a reordered check fails here. Two tests compare against outside
 * tools, zlib-flate and qpdf, and skip themselves when the tool is not installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "annot/lookup.h"
#include "annot/model3d.h"
#include "cos/document/document.h"
#include "prc/container.h"
#include "testing/corpus.h"
#include "testing/prc.h"

namespace container_tests {

using dovel_prc::Budget;
using dovel_prc::PrcError;
using dovel_prc::PrcFile;
using dovel_testing::prc::Bytes;
using dovel_testing::prc::ContainerLayout;
using dovel_testing::prc::FileStructureLayout;
using dovel_testing::prc::put_u32;
using dovel_testing::prc::set_u32;
using dovel_testing::prc::write_container;

// Folds success and failure into one string, so a single comparison covers both and a mismatch
// prints the message that did come.
std::string outcome(std::span<const std::uint8_t> bytes, std::uint64_t limit = PrcFile::kDefaultLimit) {
    auto f = PrcFile::parse_with_limit(bytes, limit);
    return f ? std::string("ok") : f.error().message();
}

// Takes its bytes by value, so the caller's copy keeps its full length and can be cut again.
Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The file header up to and with the file structure count.
Bytes header(std::uint32_t count) {
    Bytes b = text("PRC");
    // Ten values fill two versions and two 4-value ids, which makes the result 3 + 40 + 4 = 47
    // bytes long; other helpers and cases count on that length.
    for (int i = 0; i < 2 + 8; ++i) put_u32(b, 7);
    put_u32(b, count);
    return b;
}

// A file of `count` file structures whose descriptions all name one header
// (id 1 2 3 4) with empty sections, and an empty model file.
Bytes shared_header_file(std::uint32_t count) {
    // The terms are the id, the reserved field, the offset count and six offsets: 48 bytes.
    constexpr std::uint32_t kDescription = 16 + 4 + 4 + 24;
    // After the descriptions come 8 bytes of model file offsets and the 4-byte count of
    // uncompressed files. For one file structure the shared header starts at 47 + 48 + 12 = 107.
    const std::uint32_t at = 47 + count * kDescription + 8 + 4;
    // The header is the magic, two versions, two ids and a picture count, 47 bytes, so for one
    // file structure it ends at 154, which is also the end of the file.
    const std::uint32_t end = at + 3 + 8 + 32 + 4;
    Bytes b = header(count);
    b.reserve(end);
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t v : {1u, 2u, 3u, 4u, 0u, 6u, at}) put_u32(b, v);
        // The remaining five offsets all equal the header's end, which makes each section empty.
        for (int k = 0; k < 5; ++k) put_u32(b, end);
    }
    // The model file starts and ends at the same place, so it is empty too. The zero after the
    // pair is the count of uncompressed files.
    put_u32(b, end);
    put_u32(b, end);
    put_u32(b, 0);
    b.insert(b.end(), {'P', 'R', 'C'});
    // In order: two versions, the id that the descriptions repeat, the application id, and no
    // pictures.
    for (std::uint32_t v : {1u, 1u, 1u, 2u, 3u, 4u, 9u, 9u, 9u, 9u, 0u}) put_u32(b, v);
    return b;
}

ContainerLayout empty_layout() {
    ContainerLayout s;
    s.empty_sections_take_no_bytes = true;
    return s;
}

// One row of the table below. The bytes come from a function, so a file is built only when its row
// is run.
struct Case {
    const char* name;
    std::function<Bytes()> make;
    std::string expected;
    std::uint64_t limit = PrcFile::kDefaultLimit;
};

TEST(PrcContainer, RefusesEachBrokenLayoutWithItsMessage) {
    const std::string not_prc = "not a PRC stream: missing the \"PRC\" magic";
    // Gives a maker that writes the layout and then lets patch damage the result. Layout and patch
    // are captured by value, because the maker runs after this call has returned.
    auto patched = [](ContainerLayout layout, std::function<void(dovel_testing::prc::Written&)> patch) {
        return [layout, patch] {
            auto w = write_container(layout);
            patch(w);
            return w.bytes;
        };
    };
    // The file position of offset k in a description: the 16-byte id, the reserved field and the
    // count come first, so k = 2 lies 32 bytes in. Rows capture this helper by reference, which
    // holds because they run before the test ends.
    auto offset_at = [](const dovel_testing::prc::Written& w, int fs, int k) {
        return w.descriptions_at[fs] + 24 + 4 * k;
    };
    ContainerLayout two = empty_layout();
    two.file_structures.push_back(FileStructureLayout{});
    ContainerLayout with_model = empty_layout();
    with_model.model_file = Bytes(3000, 'm');
    ContainerLayout with_globals = empty_layout();
    with_globals.file_structures[0].globals = text("globals");
    // A seventh offset must be skipped without upsetting what follows it.
    ContainerLayout seven = empty_layout();
    seven.file_structures[0].extra_offsets = 1;
    // The rows go roughly in the order in which the parser makes its checks. Each is sound up to
    // the fault it is named for, since an earlier fault would be reported instead.
    const std::vector<Case> cases = {
        {"empty", [] { return Bytes(); }, not_prc},
        {"PR alone", [] { return text("PR"); }, not_prc},
        {"another magic", [] { return text("PDF-1.7 and more bytes than a header"); }, not_prc},
        {"PRC and 20 bytes", [] { return cut(header(1), 23); },
         "PRC data truncated while reading file header"},
        {"no application id", [] { return cut(header(1), 30); },
         "PRC data truncated while reading file header"},
        {"no count", [] { return cut(header(1), 45); },
         "PRC data truncated while reading file structure count"},
        {"0 file structures", [] { return header(0); }, "malformed PRC: 0 file structures"},
        {"65,537 file structures", [] { return header(65537); }, "malformed PRC: 65537 file structures"},
        {"one file structure", [] { return shared_header_file(1); }, "ok"},
        {"65,536 file structures", [] { return shared_header_file(65536); }, "ok"},
        {"description cut", [] {
             // Only 4 of the id's 16 bytes are there.
             Bytes b = header(1);
             put_u32(b, 1);
             return b;
         }, "PRC data truncated while reading file structure description"},
        {"5 section offsets", [] {
             // No offsets follow, which shows that a count below 6 is refused before the room for
             // offsets is looked at.
             Bytes b = header(1);
             for (std::uint32_t v : {1u, 2u, 3u, 4u, 0u, 5u}) put_u32(b, v);
             return b;
         }, "malformed PRC: 5 sections in a file structure"},
        {"reserved 1", [] {
             // The reserved field is refused first as well; the missing offsets do not matter.
             Bytes b = header(1);
             for (std::uint32_t v : {1u, 2u, 3u, 4u, 1u, 6u}) put_u32(b, v);
             return b;
         }, "malformed PRC: file structure reserved field is not 0"},
        {"offsets cut", [] {
             // Two offsets are present where six are announced: 8 bytes left make 2, which is less
             // than 6.
             Bytes b = header(1);
             for (std::uint32_t v : {1u, 2u, 3u, 4u, 0u, 6u, 0u, 0u}) put_u32(b, v);
             return b;
         }, "PRC data truncated while reading section offset"},
        {"4 billion offsets", [] {
             // The same 8 bytes against the largest count must fail at once, without a loop over
             // the offsets.
             Bytes b = header(1);
             for (std::uint32_t v : {1u, 2u, 3u, 4u, 0u, 0xFFFFFFFFu, 0u, 0u}) put_u32(b, v);
             return b;
         }, "PRC data truncated while reading section offset"},
        {"7 section offsets", [seven] { return write_container(seven).bytes; }, "ok"},
        {"model offsets cut", [] {
             // Keeps the 47-byte header, one 48-byte description and 4 bytes more, so the model
             // file's start can be read but its end cannot.
             Bytes b = shared_header_file(1);
             b.resize(47 + 48 + 4);
             return b;
         }, "PRC data truncated while reading model file offsets"},
        {"model ends before it starts", patched(empty_layout(), [](auto& w) {
             set_u32(w.bytes, w.model_offsets_at, 100);
             set_u32(w.bytes, w.model_offsets_at + 4, 50);
         }), "malformed PRC: model file ends before it starts"},
        {"model ends past the stream", patched(with_model, [](auto& w) {
             // Setting the stream's length to 4000 fixes both numbers in the message, whatever
             // size the writer produced.
             w.bytes.resize(4000);
             set_u32(w.bytes, w.model_offsets_at + 4, 5000);
         }), "malformed PRC: model file ends at 5000, past the 4000-byte stream"},
        {"offsets not ascending", patched(with_globals, [&](auto& w) {
             // Puts the end of the globals one byte before their start.
             set_u32(w.bytes, offset_at(w, 0, 2), w.offsets[0][1] - 1);
         }), "malformed PRC: file structure section offsets are not ascending"},
        {"o5 past the model start", patched(empty_layout(), [&](auto& w) {
             // The model file's start acts as the bound after the sixth offset, so overstepping it
             // gives the same message as a descending pair.
             set_u32(w.bytes, offset_at(w, 0, 5), w.model_start + 1);
         }), "malformed PRC: file structure section offsets are not ascending"},
        {"header without magic", patched(empty_layout(), [](auto& w) { w.bytes[w.offsets[0][0]] = 'X'; }), not_prc},
        {"header cut", patched(empty_layout(), [&](auto& w) {
             // Of the 20 bytes left to the header, the magic and the versions take 11, and the 9
             // that remain are too few for an id.
             set_u32(w.bytes, offset_at(w, 0, 1), w.offsets[0][0] + 20);
         }), "PRC data truncated while reading file structure header"},
        {"header id differs", patched(empty_layout(), [](auto& w) { w.bytes[w.offsets[0][0] + 11] ^= 1; }),
         "malformed PRC: file structure id differs from its description"},
        {"section not zlib", patched(with_globals, [](auto& w) { w.bytes[w.offsets[0][1]] = 0x00; }),
         "PRC globals section does not inflate: incorrect header check"},
        {"section cut short", patched(with_globals, [&](auto& w) {
             // Takes away the 4-byte checksum that ends a zlib stream and one byte before it. The
             // tree now starts 5 bytes early as well, but the globals are inflated first and fail
             // first.
             set_u32(w.bytes, offset_at(w, 0, 2), w.offsets[0][2] - 5);
         }), "PRC globals section does not inflate: the compressed data ends before the stream does"},
        {"stream ends early", [] {
             ContainerLayout s = empty_layout();
             s.model_file = Bytes(5000, 'a');
             auto w = write_container(s);
             w.bytes.resize(w.bytes.size() - 6);
             // The model file's end moves with the shortened stream; left alone, it would be
             // refused as past the stream before any inflating.
             set_u32(w.bytes, w.model_offsets_at + 4, static_cast<std::uint32_t>(w.bytes.size()));
             return w.bytes;
         }, "PRC model file section does not inflate: the compressed data ends before the stream does"},
        {"uncompressed count past a quarter", patched(empty_layout(), [](auto& w) {
             // The count stands behind the two 4-byte model file offsets. A thousand blocks need
             // at least 4,000 bytes for their sizes alone.
             set_u32(w.bytes, w.model_offsets_at + 8, 1000);
         }), "PRC data truncated while reading uncompressed files"},
        {"uncompressed block past the data", [] {
             ContainerLayout s = empty_layout();
             s.uncompressed_files = {text("abcdef")};
             auto w = write_container(s);
             // The first block's size stands behind the two offsets and the count. It claims
             // 1,073,741,824 bytes, above the default ceiling too, so the truncation message also
             // shows that the room is checked before the budget is charged.
             set_u32(w.bytes, w.model_offsets_at + 12, 1u << 30);
             return w.bytes;
         }, "PRC data truncated while reading uncompressed files"},
        {"pictures past the header", patched([] {
             // With the header's end moved back by 2, the 7-byte picture has only 5 bytes left to
             // it.
             ContainerLayout s = empty_layout();
             s.file_structures[0].pictures = {text("picture")};
             return s;
         }(), [&](auto& w) { set_u32(w.bytes, offset_at(w, 0, 1), w.offsets[0][1] - 2); }),
         "PRC data truncated while reading file structure pictures"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.make(), c.limit), c.expected) << c.name;
}

TEST(PrcContainer, StreamsOfUpTo46BytesAreRefused) {
    const Bytes whole = shared_header_file(1);
    // 46 is the last length that cannot hold the whole file header with its count.
    for (std::size_t n = 0; n <= 46; ++n) {
        // Lengths 3 to 26 fail the 27-byte check and 27 to 42 lack the full application id; both
        // carry the same label. From 43 on only the count is incomplete.
        const std::string expected = n < 3    ? "not a PRC stream: missing the \"PRC\" magic"
                                     : n < 43 ? "PRC data truncated while reading file header"
                                              : "PRC data truncated while reading file structure count";
        EXPECT_EQ(outcome(cut(whole, n)), expected) << n;
    }
}

TEST(PrcContainer, ReadsEveryPartOfAWrittenFile) {
    ContainerLayout layout;
    layout.file_id = {21, 22, 23, 24};
    layout.minimal_version = 8137;
    layout.authoring_version = 9000;
    // The empty second file must come back as an entry of its own, not be dropped.
    layout.uncompressed_files = {text("first"), Bytes()};
    layout.model_file = text("model file bytes");
    FileStructureLayout a;
    a.id = {1, 1, 1, 1};
    a.pictures = {text("picture")};
    a.globals = text("globals");
    a.tree = text("tree");
    a.geometry = Bytes(10000, 7);
    a.extra_geometry = text("extra");
    // Offsets beyond the sixth in the first description must not shift the reading of the second.
    a.extra_offsets = 3;
    // Its id, version and filled section all differ from the first one's, so results that were
    // swapped or carried over would show.
    FileStructureLayout b;
    b.id = {2, 2, 2, 2};
    b.authoring_version = 8200;
    b.tessellation = text("tess");
    layout.file_structures = {a, b};
    const auto w = write_container(layout);
    auto f = PrcFile::parse(w.bytes);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->file_id, layout.file_id);
    EXPECT_EQ(f->application_id, layout.application_id);
    EXPECT_EQ(f->authoring_version, 9000u);
    EXPECT_EQ(f->uncompressed_files, layout.uncompressed_files);
    EXPECT_EQ(f->model_file, layout.model_file);
    ASSERT_EQ(f->file_structures.size(), 2u);
    const auto& fa = f->file_structures[0];
    EXPECT_EQ(fa.id, a.id);
    EXPECT_EQ(fa.pictures, a.pictures);
    EXPECT_EQ(fa.globals, a.globals);
    EXPECT_EQ(fa.tree, a.tree);
    EXPECT_TRUE(fa.tessellation.empty());
    EXPECT_EQ(fa.geometry, a.geometry);
    // Its range runs on over the second file structure to the model file.
    EXPECT_EQ(fa.extra_geometry, a.extra_geometry);
    EXPECT_EQ(f->file_structures[1].tessellation, b.tessellation);
    EXPECT_EQ(f->file_structures[1].authoring_version, 8200u);
}

TEST(PrcContainer, TheCeilingCountsEveryByteAndShowsTheLimit) {
    ContainerLayout layout = empty_layout();
    layout.model_file = Bytes(1000, 'z');
    // The model file is the only content here, so 1,000 bytes meet the ceiling exactly and one
    // more crosses it.
    const Bytes exact = write_container(layout).bytes;
    layout.model_file.push_back('z');
    const Bytes over = write_container(layout).bytes;
    EXPECT_EQ(outcome(exact, 1000), "ok");
    EXPECT_EQ(outcome(over, 1000), "PRC sections inflate past the 1000-byte ceiling");

    // Everything charged: uncompressed files, pictures and every section.
    std::mt19937 rng(9);
    ContainerLayout full;
    full.uncompressed_files = {Bytes(300, 1)};
    full.file_structures[0].pictures = {Bytes(200, 2), Bytes(100, 3)};
    full.file_structures[0].globals = Bytes(400, 4);
    full.file_structures[0].tree = Bytes(500, 5);
    full.file_structures[0].tessellation = Bytes(600, 6);
    full.file_structures[0].geometry = Bytes(700, 7);
    full.file_structures[0].extra_geometry = Bytes(800, 8);
    full.model_file = Bytes(900, 9);
    const Bytes all = write_container(full).bytes;
    // The sum is 4,500. A part of at least 100 bytes left uncharged would let the limits just
    // below it pass.
    const std::uint64_t total = 300 + 200 + 100 + 400 + 500 + 600 + 700 + 800 + 900;
    // Tries 4,497 to 4,503; 4,500 must be the first that succeeds.
    for (std::uint64_t limit = total - 3; limit <= total + 3; ++limit) {
        EXPECT_EQ(outcome(all, limit), limit >= total ? std::string("ok")
                                                      : fmt::format("PRC sections inflate past the {}-byte ceiling", limit))
            << limit;
    }

    // The fixed order: the uncompressed files are charged before a broken
    // section is met.
    auto w = write_container(full);
    // Spoils the first byte of the globals, the first section to be inflated.
    w.bytes[w.offsets[0][1]] = 0;
    // The uncompressed file needs 300 bytes, so 299 fail before the globals are reached.
    EXPECT_EQ(outcome(w.bytes, 299), "PRC sections inflate past the 299-byte ceiling");
    // 600 bytes are used up exactly by the uncompressed file and the two pictures. With nothing
    // left, inflating still gets a one-byte buffer, so zlib sees the bad header and that error is
    // reported, not the ceiling.
    EXPECT_EQ(outcome(w.bytes, 600), "PRC globals section does not inflate: incorrect header check");
}

TEST(PrcContainer, InflateStopsAtTheStreamEndAndCostsNothingWhenEmpty) {
    const Bytes plain(5000, 'q');
    Bytes data = dovel_testing::prc::zlib(plain);
    const std::uint64_t stream = data.size();
    // Foreign bytes after the stream stand in for the next part of a file, as they occur when a
    // section's range runs on.
    data.insert(data.end(), {'P', 'R', 'C', 1, 2, 3});
    Budget budget(10000);
    // An empty range inside the stream, where no valid zlib data would start, must succeed without
    // zlib being asked.
    auto empty = budget.inflate(data, 7, 7, "tessellation");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(budget.left(), 10000u);
    auto whole = budget.inflate(data, 0, data.size(), "extra geometry");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, plain);
    // Only the 5,000 bytes of output are charged, not the input or the six trailing bytes.
    EXPECT_EQ(budget.left(), 5000u);
    // The start is valid and the end is one past the data, so only the upper bound can refuse it.
    auto outside = budget.inflate(data, 5, data.size() + 1, "tree");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), fmt::format("malformed PRC: tree section 5..{} is outside the data", data.size() + 1));
    auto backwards = budget.inflate(data, 9, 8, "geometry");
    ASSERT_FALSE(backwards);
    EXPECT_EQ(backwards.error().message(), "malformed PRC: geometry section 9..8 is outside the data");
    // A bomb: 64 MiB of zeros stops one byte past what is left.
    const Bytes bomb = dovel_testing::prc::zlib(Bytes(64 << 20, 0), 9);
    // A limit of 1,048,576 lets the output buffer reach 1,048,577 bytes at most, far from the full
    // 64 MiB.
    Budget small(1 << 20);
    auto refused = small.inflate(bomb, 0, bomb.size(), "globals");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "PRC sections inflate past the 1048576-byte ceiling");
    (void)stream;
}

TEST(PrcContainer, SectionsEqualWhatZlibFlateGives) {
    if (!dovel_testing::have_tool("zlib-flate")) GTEST_SKIP() << "zlib-flate (qpdf) is not installed";
    std::mt19937 rng(17);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        // Draws a new upper bound from 1 to 256 for each byte, which favours small values and so
        // gives zlib something to compress.
        for (auto& v : b) v = static_cast<std::uint8_t>(rng() % (1 + rng() % 256));
        return b;
    };
    for (int round = 0; round < 4; ++round) {
        ContainerLayout layout;
        // Rounds alternate between one and two file structures.
        layout.file_structures.resize(1 + round % 2);
        for (auto& fs : layout.file_structures) {
            // The sizes are remainders, so a section may also come out empty.
            fs.globals = random_bytes(rng() % 3000);
            fs.tree = random_bytes(rng() % 3000);
            fs.tessellation = random_bytes(rng() % 30000);
            fs.geometry = random_bytes(rng() % 100);
            fs.extra_geometry = random_bytes(rng() % 1000);
        }
        layout.model_file = random_bytes(rng() % 2000);
        const auto w = write_container(layout);
        auto f = PrcFile::parse(w.bytes);
        ASSERT_TRUE(f) << f.error().message();
        // Cuts the raw range out of the written file and lets the outside tool inflate it, so the
        // expected bytes do not come from the code under test.
        auto flate = [&](std::uint64_t start, std::uint64_t end) {
            const std::string in(w.bytes.begin() + start, w.bytes.begin() + end);
            const auto run = dovel_testing::run_tool({"zlib-flate", "-uncompress"}, in);
            return Bytes(run.out.begin(), run.out.end());
        };
        for (std::size_t i = 0; i < layout.file_structures.size(); ++i) {
            const auto& o = w.offsets[i];
            const auto& fs = f->file_structures[i];
            EXPECT_EQ(fs.globals, flate(o[1], o[2]));
            EXPECT_EQ(fs.tree, flate(o[2], o[3]));
            EXPECT_EQ(fs.tessellation, flate(o[3], o[4]));
            EXPECT_EQ(fs.geometry, flate(o[4], o[5]));
            // In a file with two structures the first one's range runs on over the second, so the
            // tool has to stop at the stream's end as the parser does.
            EXPECT_EQ(fs.extra_geometry, flate(o[5], w.model_start));
        }
        EXPECT_EQ(f->model_file, flate(w.model_start, w.model_end));
    }
}

namespace corpus {

// One 3D stream of a PDF, by object number, with its data as decoded here and by qpdf.
struct Model {
    std::uint32_t number = 0;
    Bytes ours, theirs;
};

bool is_model_stream(const dovel_cos::object::Stream& stream) {
    // A missing key or a value that is not a name counts as no match.
    auto name_is = [&](const char* key, std::string_view want) {
        const auto* v = stream.dict.get(key);
        const auto name = v ? v->as_name() : std::nullopt;
        // The sizes must be compared first, because this form of std::equal reads as many
        // characters from want as name has.
        return name && name->size() == want.size() &&
               std::equal(name->begin(), name->end(), want.begin(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    };
    return name_is("Type", "3D") || name_is("Subtype", "U3D") || name_is("Subtype", "PRC");
}

// Every 3D stream of a file (/Type /3D, or /Subtype /U3D or /PRC in any
// case): its data through our filters and through qpdf's.
std::vector<Model> models(const std::filesystem::path& file, const dovel_cos::document::Document& doc) {
    std::vector<Model> out;
    for (const std::uint32_t n : doc.object_numbers()) {
        auto object = doc.try_get(n);
        // Objects that cannot be read are passed over rather than failing the test.
        if (!object || !*object) continue;
        const auto* stream = (*object)->as_stream();
        if (stream == nullptr || !is_model_stream(*stream)) continue;
        Model m;
        m.number = n;
        // A stream that does not decode leaves ours empty, which the caller notices because it
        // requires theirs to be non-empty and equal.
        if (auto decoded = stream->decoded()) m.ours = std::move(*decoded);
        const auto run = dovel_testing::run_tool(
            {"qpdf", fmt::format("--show-object={}", n), "--filtered-stream-data", file.string()});
        m.theirs = Bytes(run.out.begin(), run.out.end());
        out.push_back(std::move(m));
    }
    return out;
}

TEST(PrcCorpus, EveryThreeDStreamOfTheCorpusIsRefusedAsNotPrc) {
    const auto files = dovel_testing::corpus_pdfs("3d");
    // Without the corpus there is nothing to compare, so the test skips rather than passing on an
    // empty list.
    if (files.empty()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::size_t refused = 0, streams = 0, annotated = 0;
    for (const auto& file : files) {
        auto bytes = dovel_testing::read_file(file);
        ASSERT_TRUE(bytes) << file;
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        ASSERT_TRUE(doc) << file;
        const auto found = models(file, *doc);
        // Starts false for a file without 3D streams, so such a file fails the count at the end
        // instead of passing for lack of anything to check.
        bool all_refused = !found.empty();
        // Holds the decoded contents themselves, as the annotation reader's result is matched by
        // its bytes and not by object number.
        std::set<Bytes> listed;
        for (const auto& m : found) {
            ++streams;
            EXPECT_FALSE(m.theirs.empty()) << file << " object " << m.number;
            EXPECT_EQ(m.ours, m.theirs) << file << " object " << m.number;
            for (const Bytes* b : {&m.ours, &m.theirs}) {
                auto parsed = PrcFile::parse(*b);
                // Failing is not enough: the kind must be NotPrc, so a stream that passes the
                // magic check and breaks later counts against the file.
                all_refused = all_refused && !parsed && parsed.error().kind() == PrcError::Kind::NotPrc;
            }
            listed.insert(m.theirs);
        }
        // Adds 1 for a file whose 3D streams were all refused, otherwise 0.
        refused += all_refused;
        // Every model the annotation reader gives is one of those streams.
        auto pages = dovel_annot::lookup::page_refs(*doc);
        ASSERT_TRUE(pages) << file;
        for (std::size_t page = 0; page < pages->size(); ++page) {
            auto positions = dovel_annot::model3d::model_3d_annotations(*doc, page);
            ASSERT_TRUE(positions) << file;
            for (const auto position : *positions) {
                auto model = dovel_annot::model3d::model_3d(*doc, page, position);
                // Annotations that yield no model are not errors here; they are left out of the
                // count.
                if (!model) continue;
                ++annotated;
                EXPECT_TRUE(listed.contains(model->bytes)) << file;
            }
        }
    }
    // Printed because the number of models reached through annotations is reported but not tested.
    std::cout << fmt::format("3D files {}: {} with every 3D stream refused as not PRC; {} streams, {} read "
                             "through their annotations\n",
                             files.size(), refused, streams, annotated);
    EXPECT_EQ(refused, files.size());
    // Pins the corpus size, so files added or lost show up; this number must change with the
    // corpus.
    EXPECT_EQ(files.size(), 15u);
}

}  // namespace corpus

}  // namespace container_tests
