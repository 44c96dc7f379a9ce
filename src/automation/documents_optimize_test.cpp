// doc_optimize and doc_reduce over MCP: the settings read from the
// arguments, the size-target attempts, the report, the version read back,
// and the open document left as it was after every call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/documents.h"
#include "automation/file_access.h"
#include "automation/json.h"
#include "automation/mcp.h"
#include "automation/mcp_client_testing.h"
#include "optimize/pool.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace documents_optimize_test {

namespace fs = std::filesystem;
using nlohmann::json;
using dovel_optimize::Compatibility;
using dovel_optimize::ImageCompression;
using dovel_optimize::MonoCompression;
using dovel_optimize::Preset;
using dovel_optimize::Settings;

// Both doc_optimize and doc_reduce must refuse a signed document with this exact text; the tests
// put "ERROR: " in front of it, as the client does for a failed call.
constexpr const char* kSigned =
    "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)";

// A page showing one smooth RGB picture of `side` pixels on one square inch
// (so `side` ppi), stored raw; `catalog` adds catalog entries, `header` sets
// the file's version, and `signed_` adds a signed signature field.
std::string picture_pdf(int side, const std::string& catalog = "", bool signed_ = false) {
    // The picture is scaled to 72 by 72 points, which is one inch, so `side` pixels become `side`
    // ppi: 300 lies above the standard preset's 225 ppi threshold and gets resampled, while 40
    // lies far below it.
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog +
                      (signed_ ? " /AcroForm << /Fields [5 0 R] >>" : "") + " >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /I 7 0 R >> >> >>");
    pdf.stream(4, "", "q 72 0 0 72 10 10 cm /I Do Q");
    // The signature field and its value are written into every file, but only the /AcroForm entry
    // added by `signed_` makes them reachable from the catalog. An unsigned picture file therefore
    // carries two unreferenced objects and must still count as unsigned.
    pdf.object(5, "<< /FT /Sig /T (Sig1) /V 6 0 R >>");
    pdf.object(6, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    // Three interleaved bytes per pixel, row by row, must match the /Width, /Height and /DeviceRGB
    // declared below: 300 pixels a side gives 270,000 bytes. With no filter on the stream, the
    // file starts large and leaves a lot to gain.
    std::string samples;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                samples.push_back(static_cast<char>(127 + 90 * std::sin(x / 11.0 + c) * std::cos(y / 17.0) +
                                                    30 * std::sin((x * y) / 50.0)));
    pdf.stream(7,
               fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8",
                           side, side),
               samples);
    return pdf.build();
}

// ASSERT_TRUE returns only from this helper, which is why it has to be void. A failed write marks
// the test as failed, but the caller carries on with its next line.
void write(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

// The version sits right after the five characters of "%PDF-". A replacement of three characters,
// such as "1.4", keeps the file's length, so the byte offsets in its cross-reference table stay
// correct; a longer or shorter one would shift them all.
std::string with_header(std::string file, const std::string& version) {
    file.replace(5, 3, version);
    return file;
}

// The MCP client, with opening and the open document's own report.
struct Client : testing_mcp::McpClient {
    // The constructor below suppresses the implicit default one, and most tests declare a plain
    // `Client c;`, so it has to be asked for by name.
    Client() = default;
    explicit Client(mcp::McpServer s) { server = std::move(s); }
    // Opens a file and gives its id.
    int open(const fs::path& file) {
        // A failed call comes back as a string instead of an object. This function returns a
        // value, so it can't use ASSERT; it records the failure and gives 0, and the calls that
        // follow then run with that id.
        auto out = call("doc_open", {{"path", file.string()}});
        EXPECT_TRUE(out.is_object()) << out.dump();
        return out.is_object() ? out["doc"].get<int>() : 0;
    }
    // What the open document reports of itself: its information, its
    // revisions and its summary (dirty flag, undo and redo).
    json state(int doc) {
        // The braces build a JSON array of three replies, in this order: doc_info at 0,
        // doc_revisions at 1, doc_list at 2. Tests compare the whole array before and after a
        // call, and one reads the dirty flag through index 2, so the order matters.
        return {call("doc_info", {{"doc", doc}}), call("doc_revisions", {{"doc", doc}}), call("doc_list", json::object())};
    }
};

// A failed tool call yields its message as a JSON string, returned here without quotes so it can
// be compared exactly. Anything else is dumped, so an unexpected success still shows up readably
// in the failure output.
std::string err(const json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// file_size throws for a path that doesn't exist. Giving 0 instead lets a missing output fail as
// an ordinary comparison with the reported byte count.
std::uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

Settings standard() { return Preset(Preset::Standard).settings(); }

// ---- reading the arguments ----

TEST(OptimizeArguments, EveryRefusalHasItsMessage) {
    // The messages are compared whole, so wording and order are both fixed. The row with a bad
    // preset and a bad compatibility shows that the preset is checked first. Names are
    // case-sensitive ("Mobile", "G4" and "Metadata" are all refused), and the offending value is
    // quoted as JSON, which is why a"b appears with a backslash.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"preset", "Mobile"}}, "unknown preset \"Mobile\" (standard, mobile)"},
        {{{"preset", 5}}, "preset must be a string"},
        {{{"preset", 5}, {"compatibility", 7}}, "preset must be a string"},
        {{{"compatibility", 7}}, "compatibility must be a string"},
        {{{"compatibility", "pdf-1.7"}}, "unknown compatibility \"pdf-1.7\" (retain, 1.4, 1.5, 1.6, 1.7, 2.0)"},
        {{{"color", {{"compression", "lzw"}}}}, "unknown compression \"lzw\" (jpeg, zip, retain)"},
        {{{"gray", {{"compression", "a\"b"}}}}, "unknown compression \"a\\\"b\" (jpeg, zip, retain)"},
        {{{"mono", {{"quality", 5}}}}, "unknown mono key \"quality\" (downsample, ppi, above_ppi, compression)"},
        {{{"mono", {{"ppi", "300"}}}}, "mono ppi must be a number, not \"300\""},
        {{{"mono", {{"above_ppi", true}}}}, "mono above_ppi must be a number, not true"},
        {{{"mono", {{"downsample", 1}}}}, "mono downsample must be true or false, not 1"},
        {{{"mono", {{"compression", 4}}}}, "unknown mono compression 4 (ccitt_g4, jbig2, retain)"},
        {{{"mono", {{"compression", "G4"}}}}, "unknown mono compression \"G4\" (ccitt_g4, jbig2, retain)"},
        {{{"mono", json::array({1})}},
         "mono must be an object: { downsample, ppi, above_ppi, compression: ccitt_g4|jbig2|retain }"},
        {{{"merge_fragments", "yes"}}, "merge_fragments must be true or false"},
        {{{"discard_external_refs", 1}}, "discard_external_refs must be true or false"},
        {{{"discard", {"metadata", "Metadata"}}}, "unknown discard category \"Metadata\""},
        {{{"discard", {"metadata", 3}}}, "unknown discard category 3"},
        {{{"discard", "metadata"}}, "discard must be an array"},
        {{{"target_bytes", 0}}, "target_bytes must be at least 1, not 0"},
        {{{"target_bytes", -4}}, "target_bytes must be at least 1, not -4"},
        {{{"target_bytes", 1.5}}, "target_bytes must be an integer"},
    };
    for (const auto& [args, message] : cases) {
        auto r = documents::read_optimize_request(args);
        // Asking a good result for its error would be meaningless, so an argument that is wrongly
        // accepted ends the test here.
        ASSERT_FALSE(r) << args.dump();
        EXPECT_EQ(r.error().message(), message) << args.dump();
        EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Argument) << args.dump();
    }
}

// Image settings for colour are read leniently, unlike those for mono: numbers out of range are
// clamped and values of the wrong type fall back to the preset. Mono refuses wrong types and
// unknown keys, as the table of refusals above shows. An unknown compression name is an error for
// both.
TEST(OptimizeArguments, DefaultsAndLenientImageSettings) {
    auto plain = documents::read_optimize_request(json::object());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->settings, standard());
    EXPECT_EQ(plain->settings.color.ppi, 150);
    EXPECT_EQ(plain->settings.mono.compression, MonoCompression::ccitt_g4);
    EXPECT_TRUE(plain->hidden.empty());
    EXPECT_FALSE(plain->target);
    // Null is absent everywhere.
    json nulls = {{"preset", nullptr}, {"compatibility", nullptr}, {"color", nullptr}, {"mono", nullptr},
                  {"discard", nullptr}, {"target_bytes", nullptr}, {"object_streams", nullptr}};
    EXPECT_EQ(documents::read_optimize_request(nulls)->settings, standard());

    // The streamed text is evaluated only when the expectation fails, so error() is never asked of
    // a good result. After a failure the default Settings are returned, and the checks that use
    // them then report their own differences.
    auto read = [](const json& args) {
        auto r = documents::read_optimize_request(args);
        EXPECT_TRUE(r) << args.dump() << " " << r.error().message();
        return r ? r->settings : Settings{};
    };
    // Blanks around the value and a leading "PDF " are accepted, while the hyphenated "pdf-1.7" is
    // refused above.
    EXPECT_EQ(read({{"compatibility", " PDF 1.7\t"}}).compatibility, Compatibility::V1_7);
    EXPECT_EQ(read({{"preset", "mobile"}}), Preset(Preset::Mobile).settings());

    struct Case {
        json color;
        double ppi, above;
        ImageCompression compression;
        const char* preset = "standard";
    };
    // Quality 60 is what the colour settings of both presets use, so it is the expected result
    // wherever a row's own quality is ignored.
    const ImageCompression q60 = ImageCompression::jpeg(60);
    // The ppi is held to 9..2400, and the threshold is never below it: ppi 300 lifts the standard
    // 225 to 300, and above_ppi 100 becomes 150. A quality counts only next to compression "jpeg"
    // and only as a non-negative integer: 0 becomes 1 and 250 becomes 100, but -5 and 90.0 are
    // ignored and leave 60. "flate" is another name for zip.
    const std::vector<Case> colours = {
        {{{"ppi", 300}}, 300, 300, q60},
        {{{"ppi", 5}}, 9, 225, q60},
        {{{"ppi", 5000}}, 2400, 2400, q60},
        {{{"above_ppi", 100}}, 150, 150, q60},
        {{{"quality", 90}}, 150, 225, q60},
        {{{"compression", "jpeg"}}, 96, 144, q60, "mobile"},
        {{{"compression", "jpeg"}, {"quality", 0}}, 150, 225, ImageCompression::jpeg(1)},
        {{{"compression", "jpeg"}, {"quality", 250}}, 150, 225, ImageCompression::jpeg(100)},
        {{{"compression", "jpeg"}, {"quality", 90.0}}, 150, 225, q60},
        {{{"compression", "jpeg"}, {"quality", -5}}, 150, 225, q60},
        {{{"compression", "jpeg"}, {"quality", 85}}, 150, 225, ImageCompression::jpeg(85)},
        {{{"compression", "flate"}}, 150, 225, ImageCompression::zip()},
        {{{"compression", "retain"}}, 150, 225, ImageCompression::retain()},
        {{{"ppi", "high"}, {"compression", 3}}, 150, 225, q60},
        {"plain text", 150, 225, q60},
    };
    for (const auto& c : colours) {
        const Settings s = read({{"preset", c.preset}, {"color", c.color}});
        EXPECT_EQ(s.color.ppi, c.ppi) << c.color.dump();
        EXPECT_EQ(s.color.above_ppi, c.above) << c.color.dump();
        EXPECT_EQ(s.color.compression, c.compression) << c.color.dump();
        if (c.compression.kind == ImageCompression::Kind::Jpeg) {
            EXPECT_EQ(s.color.compression.quality, c.compression.quality) << c.color.dump();
        }
        // Settings given for colour must not leak into gray, which stays exactly as the preset has
        // it.
        EXPECT_EQ(s.gray, Preset(*Preset::from_name(c.preset)).settings().gray) << c.color.dump();
    }
    // The threshold rule also applies to a colour value that is no object.
    EXPECT_EQ(read({{"gray", {{"downsample", false}}}}).gray.downsample, false);

    // Mono follows the same threshold rule: only ppi is given, and above_ppi is raised to 600 with
    // it. The lower limit of 9 holds here too, as the ppi of 1 below shows.
    const Settings mono = read({{"mono", {{"ppi", 600}, {"compression", "jbig2"}, {"downsample", false}}}});
    EXPECT_EQ(mono.mono.ppi, 600);
    EXPECT_EQ(mono.mono.above_ppi, 600);
    EXPECT_EQ(mono.mono.compression, MonoCompression::jbig2);
    EXPECT_FALSE(mono.mono.downsample);
    EXPECT_EQ(read({{"mono", {{"compression", "g4"}, {"ppi", 1}}}}).mono.ppi, 9);
    EXPECT_EQ(read({{"mono", {{"compression", "retain"}}}}).mono.compression, MonoCompression::retain);
    // Null members are absent, also unknown ones.
    EXPECT_EQ(read({{"mono", {{"quality", nullptr}, {"ppi", nullptr}, {"compression", nullptr}}}}).mono, standard().mono);

    // Each switch is read on its own. lzw_to_flate isn't among the arguments, so it must keep the
    // preset's value.
    const Settings switches = read({{"discard_tags", true}, {"object_streams", false}, {"merge_fragments", false}});
    EXPECT_TRUE(switches.discard_tags);
    EXPECT_FALSE(switches.object_streams);
    EXPECT_FALSE(switches.merge_fragments);
    EXPECT_TRUE(switches.lzw_to_flate);

    // The list is kept as given, in order and with repeats: "metadata" named twice makes three
    // entries, not two. An empty array is valid and discards nothing.
    auto kinds = documents::read_optimize_request({{"discard", {"metadata", "private-data", "metadata"}}});
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->hidden.size(), 3u);
    EXPECT_EQ(kinds->hidden[1], dovel_redact::sanitize::Hidden::PrivateData);
    EXPECT_TRUE(documents::read_optimize_request({{"discard", json::array()}})->hidden.empty());
    EXPECT_EQ(documents::read_optimize_request({{"target_bytes", 5}})->target, std::optional<std::uint64_t>(5));
}

TEST(OptimizeArguments, VersionsReadFromHeaderAndCatalog) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(documents::header_version(bytes("%PDF-1.7\n")), std::optional<std::string>("1.7"));
    EXPECT_EQ(documents::header_version(bytes("%PDF-2.0")), std::optional<std::string>("2.0"));
    // Each entry breaks one part of the header: the major number, the dot, the minor digit, the
    // hyphen, the PDF marker, and finally the whole text, since empty input must give no version
    // instead of reading past its end.
    for (std::string_view bad : {"%PDF-0.9", "%PDF-1x7", "%PDF-1.", "%PDF1.7", "%FDF-1.2", ""}) {
        EXPECT_FALSE(documents::header_version(bytes(bad))) << bad;
    }
    // With true the version must be the whole input, so the extra 0 is refused. With false a
    // version at the front is enough, and "1.70" reads as "1.7".
    EXPECT_FALSE(documents::valid_version(bytes("1.70"), true));
    EXPECT_EQ(documents::valid_version(bytes("1.70"), false), std::optional<std::string>("1.7"));
}

// ---- the tool ----

class OptimizeTool : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so `dir` exists before `out` is
    // derived from it and outlives the client that has files open in it.
    dovel_testing::TempDir dir;
    Client c;
    int doc = 0;
    fs::path out = dir / "out.pdf";

    void open(const std::string& file) {
        write(dir / "in.pdf", file);
        doc = c.open(dir / "in.pdf");
    }
    // The current document and the usual output path are filled in only when missing, so a test
    // can still pass an unknown id or a different path. A test of a missing path has to call the
    // tool directly.
    json optimize(json args) {
        if (!args.contains("doc")) args["doc"] = doc;
        if (!args.contains("path")) args["path"] = out.string();
        return c.call("doc_optimize", args);
    }
};

TEST_F(OptimizeTool, ReportsEveryCountWithoutTargetKeys) {
    open(picture_pdf(300));
    const json before = c.state(doc);
    auto r = optimize(json::object());
    ASSERT_TRUE(r.is_object()) << err(r);
    // nlohmann's json object iterates its keys in sorted order, so the expected list is
    // alphabetical. Comparing it whole also proves that attempts, target_bytes, target_reached and
    // target_settings are absent when no target was given.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    const std::vector<std::string> expected = {
        "alternate_images", "bytes_after", "bytes_before", "discarded", "external_bookmarks", "external_links",
        "form_actions", "fragments_merged", "image_bytes_after", "image_bytes_before", "images",
        "images_recompressed", "images_refused", "images_resampled", "invalid_bookmarks", "invalid_links",
        "lzw_streams", "merged_images", "merged_objects", "object_streams", "path", "pdf_version",
        "print_settings", "search_indexes", "streams_compressed", "streams_recompressed", "tags_removed", "thumbnails",
        "unreferenced_dests", "unused_xobjects"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(r["path"], out.string());
    EXPECT_EQ(r["bytes_before"], size_of(dir / "in.pdf"));
    EXPECT_EQ(r["bytes_after"], size_of(out));
    EXPECT_LT(r["bytes_after"].get<std::uint64_t>(), r["bytes_before"].get<std::uint64_t>());
    EXPECT_EQ(r["images_resampled"], 1);
    EXPECT_EQ(r["object_streams"], true);
    EXPECT_EQ(r["pdf_version"], "1.7");
    EXPECT_EQ(r["discarded"], json::array());
    EXPECT_EQ(c.state(doc), before);
    // This check runs only where qpdf is installed. Its exit code 0 means neither errors nor
    // warnings, so a file that qpdf had to repair would fail as well.
    if (dovel_testing::have_tool("qpdf")) {
        EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    }
}

TEST_F(OptimizeTool, SizeTargetSteps) {
    open(picture_pdf(300));
    // A target the first copy fits: one run, step 0.
    auto easy = optimize({{"target_bytes", 100000000}});
    ASSERT_TRUE(easy.is_object()) << err(easy);
    // The run with the caller's own settings counts as an attempt. It is step 0, and its two caps
    // are null because nothing was capped.
    EXPECT_EQ(easy["attempts"], 1);
    EXPECT_EQ(easy["target_reached"], true);
    EXPECT_EQ(easy["target_bytes"], 100000000);
    EXPECT_EQ(easy["target_settings"], (json{{"max_jpeg_quality", nullptr}, {"max_ppi", nullptr}, {"step", 0}}));
    const std::uint64_t first = easy["bytes_after"];

    // A target between the first copy and a stronger step: the first step
    // that fits is written.
    auto fitted = optimize({{"target_bytes", first - 1}});
    ASSERT_TRUE(fitted.is_object()) << err(fitted);
    EXPECT_EQ(fitted["target_reached"], true);
    EXPECT_EQ(fitted["attempts"], 2);
    EXPECT_EQ(fitted["target_settings"], (json{{"max_jpeg_quality", 45}, {"max_ppi", 110.0}, {"step", 1}}));
    // nlohmann treats 110 and 110.0 as equal, so the comparison above can't tell them apart; the
    // type needs its own check.
    EXPECT_TRUE(fitted["target_settings"]["max_ppi"].is_number_float());
    EXPECT_LT(fitted["bytes_after"].get<std::uint64_t>(), first);
    EXPECT_EQ(fitted["bytes_after"], size_of(out));

    // A target of one byte: every step is tried, the smallest written.
    auto missed = optimize({{"target_bytes", 1}});
    ASSERT_TRUE(missed.is_object()) << err(missed);
    EXPECT_EQ(missed["target_reached"], false);
    // Six attempts are the base run plus five steps. A target that can't be met is not an error:
    // the call succeeds, writes a file and reports target_reached as false.
    EXPECT_EQ(missed["attempts"], 6);
    EXPECT_EQ(missed["target_settings"]["step"], 5);
    EXPECT_EQ(missed["target_settings"]["max_jpeg_quality"], 12);
    EXPECT_EQ(missed["bytes_after"], size_of(out));
    EXPECT_LT(missed["bytes_after"].get<std::uint64_t>(), fitted["bytes_after"].get<std::uint64_t>());

    // Zip images already at 36 ppi above 54: every step equals the base
    // settings, so no second run; no JPEG cap is reported.
    const json zip = {{"downsample", true}, {"ppi", 36}, {"above_ppi", 54}, {"compression", "zip"}};
    auto same = optimize({{"target_bytes", 1}, {"color", zip}, {"gray", zip}});
    ASSERT_TRUE(same.is_object()) << err(same);
    EXPECT_EQ(same["attempts"], 1);
    EXPECT_EQ(same["target_settings"]["step"], 0);
    // Zip at 300 ppi: steps lower the resolution but no quality is capped.
    const json zip300 = {{"compression", "zip"}, {"ppi", 300}};
    auto zipped = optimize({{"target_bytes", 1}, {"color", zip300}, {"gray", zip300}});
    ASSERT_TRUE(zipped.is_object()) << err(zipped);
    EXPECT_GT(zipped["target_settings"]["step"].get<int>(), 0);
    EXPECT_EQ(zipped["target_settings"]["max_jpeg_quality"], nullptr);
}

// A target that the fourth step's copy (54 ppi at quality 20) fits and the
// third's does not: of the copies the steps make, the largest within the
// target is written, not the fifth step's smaller one.
TEST_F(OptimizeTool, SizeTargetWritesTheLargestCopyWithinIt) {
    open(picture_pdf(300));
    // Each step's copy, made with its settings given outright.
    std::vector<std::uint64_t> sizes;
    // The array counts from 0 and the reported steps from 1, so sizes[3] is the copy of step 4.
    // The threshold is given as 1.5 times the ppi to match what a step does. Every round
    // overwrites the same output file; only its size is kept.
    for (const auto& step : documents::kTargetSteps) {
        const json image = {{"downsample", true}, {"ppi", step.max_ppi}, {"above_ppi", 1.5 * step.max_ppi},
                            {"compression", "jpeg"}, {"quality", step.max_quality}};
        auto made = optimize({{"color", image}, {"gray", image}});
        ASSERT_TRUE(made.is_object()) << err(made);
        sizes.push_back(made["bytes_after"]);
    }
    // The target is placed between the copies of steps 3 and 4, which works only if the sizes
    // really fall. The first check also keeps the unsigned subtraction below from wrapping around.
    ASSERT_GT(sizes[2], sizes[3]);
    ASSERT_GT(sizes[3], sizes[4]);
    // Halfway between the two: with sizes of 5,000 and 4,000 the target would be 4,500, which step
    // 4 fits and step 3 does not.
    const std::uint64_t target = sizes[3] + (sizes[2] - sizes[3]) / 2;
    auto r = optimize({{"target_bytes", target}});
    ASSERT_TRUE(r.is_object()) << err(r);
    EXPECT_EQ(r["target_reached"], true);
    EXPECT_EQ(r["target_settings"], (json{{"max_jpeg_quality", 20}, {"max_ppi", 54.0}, {"step", 4}}));
    EXPECT_EQ(r["bytes_after"], sizes[3]);
    EXPECT_EQ(r["bytes_after"], size_of(out));
    // The same answer found directly from all the measured sizes, without assuming that each step
    // is smaller than the one before.
    std::uint64_t largest_within = 0;
    for (std::uint64_t n : sizes)
        if (n <= target) largest_within = std::max(largest_within, n);
    EXPECT_EQ(r["bytes_after"], largest_within);
}

TEST_F(OptimizeTool, VersionAndObjectStreamsReported) {
    // The header says 1.4 and the catalog 1.7, so the two sources disagree and the report shows
    // which one counts.
    open(with_header(picture_pdf(40, "/Version /1.7"), "1.4"));
    auto kept = optimize(json::object());
    ASSERT_TRUE(kept.is_object()) << err(kept);
    EXPECT_EQ(kept["pdf_version"], "1.7");  // the catalog's, greater than the header's
    // Object streams came with PDF 1.5, so a 1.4 file can't hold them: the compatibility wins over
    // the explicit true, and the report gives what was done, not what was asked. The catalog's 1.7
    // must not show through either.
    auto old = optimize({{"compatibility", "1.4"}, {"object_streams", true}});
    ASSERT_TRUE(old.is_object()) << err(old);
    EXPECT_EQ(old["object_streams"], false);
    EXPECT_EQ(old["pdf_version"], "1.4");
    // Stream dictionaries stay in plain text even when their data is compressed, so an object
    // stream would show its /ObjStm type in the raw bytes.
    const auto written = *dovel_testing::read_file(out);
    EXPECT_EQ(std::string(written.begin(), written.end()).find("/ObjStm"), std::string::npos);
    // Version 2.0 allows object streams, yet the caller's false is still respected.
    auto newer = optimize({{"compatibility", "2.0"}, {"object_streams", false}});
    ASSERT_TRUE(newer.is_object()) << err(newer);
    EXPECT_EQ(newer["pdf_version"], "2.0");
    EXPECT_EQ(newer["object_streams"], false);
}

TEST_F(OptimizeTool, FailuresWriteNothingAndChangeNothing) {
    open(picture_pdf(40));
    const json before = c.state(doc);
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"preset", "Mobile"}}, "unknown preset \"Mobile\" (standard, mobile)"},
        {{{"target_bytes", 0}}, "target_bytes must be at least 1, not 0"},
        {{{"doc", 99}}, "no open document with id 99 (see doc_list)"},
    };
    // No call in this test has succeeded yet, so the output file can exist only if a refused call
    // created it.
    for (const auto& [args, message] : cases) {
        EXPECT_EQ(err(optimize(args)), "ERROR: " + message) << args.dump();
        EXPECT_FALSE(fs::exists(out)) << args.dump();
        EXPECT_EQ(c.state(doc), before) << args.dump();
    }
    // Called directly because optimize() would fill in the missing path.
    EXPECT_EQ(err(c.call("doc_optimize", {{"doc", doc}})), "ERROR: doc_optimize: missing argument path");

    // A signed document is refused with nothing written.
    write(dir / "s.pdf", picture_pdf(40, "", true));
    // This opens a second document in the same client, so the earlier state no longer serves for
    // comparison; the checks from here on look at the message and the output file.
    const int sig = c.open(dir / "s.pdf");
    EXPECT_EQ(err(c.call("doc_optimize", {{"doc", sig}, {"path", out.string()}})), std::string("ERROR: ") + kSigned);
    EXPECT_EQ(err(c.call("doc_reduce", {{"doc", sig}, {"path", out.string()}})), std::string("ERROR: ") + kSigned);
    EXPECT_FALSE(fs::exists(out));
}

// A page drawing `count` distinct grey pictures of 64 pixels on half an
// inch each (128 ppi), stored raw.
std::string pictures_pdf(int count) {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    std::string names, content;
    // Picture i is object 10 + i and is drawn in a grid of ten per row, 40 points apart: number 23
    // lands in column 3 of row 2, at 140, 100. Each is 36 points wide, so 64 pixels come to 128
    // ppi.
    for (int i = 0; i < count; ++i) {
        names += fmt::format("/I{} {} 0 R ", i, 10 + i);
        content += fmt::format("q 36 0 0 36 {} {} cm /I{} Do Q ", 20 + 40 * (i % 10),
                               20 + 40 * (i / 10), i);
    }
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << " +
                      names + ">> >> >>");
    pdf.stream(4, "", content);
    for (int i = 0; i < count; ++i) {
        // The factor i + 1 gives each picture its own slope along a row, so no two have the same
        // data and none can be merged as a duplicate. The mask wraps the values into one byte.
        std::string samples;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                samples.push_back(static_cast<char>((x * (i + 1) + y * 3) & 0xFF));
        pdf.stream(10 + i,
                   "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   samples);
    }
    return pdf.build();
}

// A worker of the image pass that dies outside its computation ends the
// tool with the fault's text; nothing is written and the open document is
// as it was, and the next call succeeds.
TEST_F(OptimizeTool, WorkerThreadFaultIsTheToolsError) {
    open(pictures_pdf(24));
    const json before = c.state(doc);
    // Four processors give the pass two workers on any machine.
    dovel_optimize::pool::detail::processors_for_tests(4);
    dovel_optimize::pool::detail::fail_workers_for_tests(true);
    const json failed = optimize(json::object());
    dovel_optimize::pool::detail::fail_workers_for_tests(false);
    EXPECT_EQ(err(failed), "ERROR: a scoped thread panicked");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(c.state(doc), before);
    // The processor count is still 4 here, so the retry runs under the same conditions as the
    // failed call, with only the fault removed.
    const json done = optimize(json::object());
    dovel_optimize::pool::detail::processors_for_tests(0);
    ASSERT_TRUE(done.is_object()) << err(done);
    EXPECT_EQ(done["images"], 24);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(c.state(doc), before);
}

TEST_F(OptimizeTool, UnsavedEditsAreOptimisedAndStayUnsaved) {
    open(picture_pdf(40));
    // The title is changed only in memory; in.pdf on disk doesn't have it. Finding it in the
    // output proves that the open document was optimised and not the file.
    auto edited = c.call("doc_set_info", {{"doc", doc}, {"key", "Title"}, {"value", "Edited title"}});
    ASSERT_TRUE(edited.is_object()) << err(edited);
    const json before = c.state(doc);
    // Without unsaved changes to begin with, an unchanged state afterwards would say nothing about
    // the dirty flag.
    ASSERT_EQ(before[2]["documents"][0]["dirty"], true);
    auto r = optimize(json::object());
    ASSERT_TRUE(r.is_object()) << err(r);
    EXPECT_EQ(c.state(doc), before);
    // A separate client opens the copy, because opening it in `c` would add to that client's
    // doc_list and break the state comparison below.
    Client other;
    const int copy = other.open(out);
    EXPECT_EQ(other.call("doc_info", {{"doc", copy}})["title"], "Edited title");
    // Writing over the document's own file leaves the open document alone.
    auto own = optimize({{"path", (dir / "in.pdf").string()}});
    ASSERT_TRUE(own.is_object()) << err(own);
    EXPECT_EQ(c.state(doc), before);
}

TEST(OptimizeConfinement, PathsOutsideTheRootsAreRefused) {
    dovel_testing::TempDir top;
    const fs::path root = top / "root";
    fs::create_directories(root);
    write(root / "in.pdf", picture_pdf(40));
    Automation a;
    // The roots have to be set before the Automation is moved into the server, which owns it from
    // then on.
    a.set_root(root);
    a.with_automation_roots(*file_access::AutomationRoots::make(root.string(), root.string()));
    mcp::McpServer server(std::move(a), false);
    Client c(std::move(server));
    const int doc = c.open(root / "in.pdf");
    for (const char* tool : {"doc_optimize", "doc_reduce"}) {
        // The path is a sibling of the root, inside the temporary directory but outside what is
        // allowed, so the file would be easy to find if either tool wrote it.
        auto r = c.call(tool, {{"doc", doc}, {"path", (top / "out.pdf").string()}});
        EXPECT_NE(err(r).find("is outside the allowed directory"), std::string::npos) << err(r);
        EXPECT_FALSE(fs::exists(top / "out.pdf"));
    }
    // A relative path is taken from the root, not from the process's working directory, as the
    // existence check below confirms.
    auto inside = c.call("doc_optimize", {{"doc", doc}, {"path", "copy.pdf"}});
    ASSERT_TRUE(inside.is_object()) << err(inside);
    EXPECT_TRUE(fs::exists(root / "copy.pdf"));
}

TEST(DocReduce, WritesOnlyASmallerCopy) {
    dovel_testing::TempDir dir;
    Client c;
    write(dir / "big.pdf", picture_pdf(300));
    const int big = c.open(dir / "big.pdf");
    const json before = c.state(big);
    auto r = c.call("doc_reduce", {{"doc", big}, {"path", (dir / "small.pdf").string()}});
    ASSERT_TRUE(r.is_object()) << err(r);
    EXPECT_EQ(r["written"], true);
    EXPECT_EQ(r["bytes_before"], size_of(dir / "big.pdf"));
    EXPECT_EQ(r["bytes_after"], size_of(dir / "small.pdf"));
    EXPECT_EQ(r["images_refused"], 0);
    EXPECT_EQ(r["merged_objects"], 0);
    EXPECT_EQ(r["path"], (dir / "small.pdf").string());
    EXPECT_EQ(c.state(big), before);

    // A copy that is not smaller: nothing written, the target untouched.
    write(dir / "tiny.pdf", dovel_testing::PdfBuilder::minimal().build());
    const int tiny = c.open(dir / "tiny.pdf");
    // The output path already holds 7 bytes of other content. Finding 7 bytes there afterwards
    // shows that the file was neither replaced nor emptied before the sizes were compared.
    write(dir / "kept.pdf", "keep me");
    auto same = c.call("doc_reduce", {{"doc", tiny}, {"path", (dir / "kept.pdf").string()}});
    ASSERT_TRUE(same.is_object()) << err(same);
    EXPECT_EQ(same["written"], false);
    // An equal size counts as not smaller, hence GE.
    EXPECT_GE(same["bytes_after"].get<std::uint64_t>(), same["bytes_before"].get<std::uint64_t>());
    EXPECT_EQ(size_of(dir / "kept.pdf"), 7u);
}

// An image too large to decode within the budget (20,000 x 20,000 pixels,
// past the 80-megapixel bound) is left as it is and counted as refused, for
// either kind of data the reduction recodes.
TEST(DocReduce, CountsImagesTooLargeToRecodeAsRefused) {
    // The image declares 400,000,000 pixels, about 1.2 GB of RGB samples, but its stream holds
    // only these 800 filler bytes. The same bytes serve both filters, so the two rounds differ
    // only in the filter's name.
    const std::string jpeg(800, '\xff');
    for (const std::string filter : {"/DCTDecode", "/FlateDecode"}) {
        // Each filter gets its own directory and client, so nothing written or opened in the first
        // round can affect the second.
        dovel_testing::TempDir dir;
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /XObject << /Im 5 0 R >> >> >>");
        b.stream(4, "", "q 612 0 0 792 0 0 cm /Im Do Q");
        b.stream(5,
                 "/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Filter " + filter,
                 jpeg);
        write(dir / "huge.pdf", b.build());
        Client c;
        const int doc = c.open(dir / "huge.pdf");
        auto r = c.call("doc_reduce", {{"doc", doc}, {"path", (dir / "small.pdf").string()}});
        ASSERT_TRUE(r.is_object()) << err(r);
        EXPECT_EQ(r["images_refused"], 1) << filter;
    }
}

// A dynamic XFA form opens laid out: the document's bytes are then the
// layout's rewrite, larger than the file. The reduced copy is measured
// against the file as read, and a copy larger than that file is not written.
TEST(DocReduce, MeasuresTheFileAsReadNotTheLaidOutForm) {
    dovel_testing::TempDir dir;
    std::string fields;
    // Forty fields of height 20 need 800 in all, while a content area is 300 high, so the layout
    // has to spread them over several areas and the laid-out form grows well past the short
    // template.
    for (int i = 0; i < 40; ++i) fields += fmt::format("<field name=\"f{}\" w=\"200\" h=\"20\"/>", i);
    dovel_testing::PdfBuilder b;
    // /NeedsRendering with an empty /Fields array and an /XFA stream marks the form as dynamic:
    // the single page is blank, and what is shown has to come from the template.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /NeedsRendering true /AcroForm << /Fields [] /XFA 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.stream(4, "",
             "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
             "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
             "<pageArea><contentArea w=\"500\" h=\"300\"/><medium short=\"612\" long=\"792\"/></pageArea>"
             "</pageSet>" + fields + "</subform></template></xdp:xdp>");
    write(dir / "form.pdf", b.build());
    Client c;
    const int doc = c.open(dir / "form.pdf");
    write(dir / "kept.pdf", "keep me");
    auto r = c.call("doc_reduce", {{"doc", doc}, {"path", (dir / "kept.pdf").string()}});
    ASSERT_TRUE(r.is_object()) << err(r);
    EXPECT_EQ(r["bytes_before"], size_of(dir / "form.pdf"));
    // The test doesn't fix which way the outcome goes, only that `written` agrees with a strict
    // comparison against the file's size. The old content of the output path is checked only when
    // nothing was written.
    EXPECT_EQ(r["written"], r["bytes_after"].get<std::uint64_t>() < size_of(dir / "form.pdf"));
    if (r["written"] == false) EXPECT_EQ(size_of(dir / "kept.pdf"), 7u);
}

}  // namespace documents_optimize_test
}  // namespace dovel_automation
