// Every tool that takes a file or folder path, given a FIFO, a folder or a
// device in its place: each call answers (none waits for a writer or a
// reader at the other end of a FIFO, none reads a device without end) and
// the server answers the next call. The readers and writers of named files
// that once opened such a path as it was refuse it as "not a regular file".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation.h"
#include "automation/tools/tools.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace special_files_test {

using nlohmann::json;
namespace fs = std::filesystem;

json type_of(const json& schema) {
    if (!schema.is_object() || !schema.contains("type")) return nullptr;
    const json& t = schema["type"];
    return t.is_array() && !t.empty() ? t.front() : t;
}

// Argument names that hold a file or folder path in the catalogue.
bool names_a_path(const std::string& name, const json& schema) {
    static const std::set<std::string> names = {"path",  "paths",  "out",    "out_dir", "file",       "folder",
                                                "image", "poster", "input",  "output",  "directories"};
    if (!names.contains(name)) return false;
    const json type = type_of(schema);
    if (type == "string") return true;
    return type == "array" && schema.contains("items") && type_of(schema["items"]) == "string";
}

// A plain value that passes the schema of one argument.
json plain_value(const json& schema, int doc) {
    if (!schema.is_object()) return nullptr;
    if (schema.contains("enum") && !schema["enum"].empty()) return schema["enum"].front();
    const json type = type_of(schema);
    if (type == "integer") {
        const json& least = schema.contains("minimum") ? schema["minimum"] : json(1);
        return least.is_number_integer() ? std::max<std::int64_t>(1, least.get<std::int64_t>()) : 1;
    }
    if (type == "number") return 1.0;
    if (type == "boolean") return false;
    if (type == "string") return "x";
    if (type == "array") {
        json out = json::array();
        const std::size_t n = schema.value("minItems", std::size_t{0});
        const json item = schema.contains("items") ? plain_value(schema["items"], doc) : json(1);
        for (std::size_t i = 0; i < n; ++i) out.push_back(item);
        return out;
    }
    if (type == "object") {
        json out = json::object();
        for (const auto& name : schema.value("required", json::array()))
            if (schema.contains("properties") && schema["properties"].contains(name.get<std::string>()))
                out[name.get<std::string>()] = plain_value(schema["properties"][name.get<std::string>()], doc);
        return out;
    }
    return nullptr;
}

// The file name a tool expects at a path (some tools go by the name).
std::string name_for(std::string_view tool) {
    static const std::map<std::string_view, std::string> names = {
        {"ocr_dictionary", "ocr-dictionary-en.txt"},
        {"doc_export_office", "special.docx"},
        {"image_save", "special.png"},
        {"doc_export_text", "special.txt"},
        {"doc_export_data", "special.xfdf"},
        {"doc_create", "special.txt"},
        {"accessibility_report", "special.html"},
        {"accessibility_review_html", "special.html"},
        {"accessibility_review_save", "special.json"},
        {"accessibility_review_load", "special.json"},
        {"accessibility_review_record", "special.json"},
        {"sign_id_create", "special.p12"},
        {"form_merge_data", "special.csv"},
        {"measure_export", "special.csv"},
        {"page_add_image", "special.png"},
        {"form_set_image", "special.png"},
    };
    const auto found = names.find(tool);
    return found == names.end() ? "special.pdf" : found->second;
}

// Arguments that take a call past its argument checks to the path, by tool
// (and by the argument under test where it matters).
json overrides(std::string_view tool, std::string_view argument, const std::string& pdf) {
    if (tool == "doc_create") return {{"from", argument == "path" ? "text" : "images"}};
    if (tool == "model_add") return {{"rect", {10, 10, 100, 100}}};
    if (tool == "stamp_custom") return {{"at", {50, 50}}};
    if (tool == "comment_add") return {{"type", "attachment"}, {"at", {50, 50}}};
    if (tool == "fill_sign_add") return {{"type", "signature"}, {"at", {50, 50}}};
    if (tool == "sign_id_create") return {{"password", "a long password"}, {"key", "p256"}};
    if (tool == "doc_split") return {{"every", 1}};
    if (tool == "ocr_recognize") return {{"output_mode", "editable"}};
    if (tool == "doc_combine" && argument == "out") return {{"paths", {pdf, pdf}}};
    if (tool == "accessibility_review_record" || tool == "accessibility_review_html")
        return {{"before", 1}, {"after", 2}};
    return json::object();
}

std::string one_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    b.stream(4, "", "0 0 m 10 10 l S");
    return b.build(1);
}

enum class Kind { Fifo, Folder, Device };
constexpr const char* kKindNames[] = {"FIFO", "folder", "device"};

struct Call {
    std::string tool, argument;
    Kind kind;
    json args;
};

// Frees a call blocked on opening the FIFO (an opening for reading and
// writing completes both ends) so that a hang fails the test instead of
// stopping the suite.
void release(const fs::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(fd);
    }
}

TEST(SpecialFiles, EveryPathToolAnswersForAFifoAFolderAndADevice) {
    // No conversion or recognition program is run for real.
    dovel_testing::EnvVar soffice("DOVEL_SOFFICE", "/bin/false");
    dovel_testing::EnvVar tesseract("DOVEL_TESSERACT", "/bin/false");
    dovel_testing::ScratchDir dir;
    const fs::path pdf = dir / "plain.pdf";
    dovel_testing::write_file(pdf, one_page());
    // One folder per kind, each holding every name the tools are given.
    std::set<std::string> names;
    for (const auto& tool : tools::TOOLS) names.insert(name_for(tool.name));
    const fs::path places[] = {dir / "fifo", dir / "folder", dir / "device"};
    for (const auto& place : places) fs::create_directories(place);
    for (const auto& name : names) {
        ASSERT_EQ(::mkfifo((places[0] / name).c_str(), 0600), 0);
        fs::create_directories(places[1] / name);
        fs::create_symlink("/dev/zero", places[2] / name);
    }

    auto a = std::make_unique<Automation>();
    for (int i = 0; i < 2; ++i) {
        auto opened = a->call("doc_open", {{"path", pdf.string()}});
        ASSERT_TRUE(opened) << opened.error().message();
    }

    std::vector<Call> calls;
    for (const auto& tool : tools::TOOLS) {
        const json& schema = tool.input_schema;
        const json& props = schema["properties"];
        std::vector<std::string> path_args;
        for (const auto& [name, s] : props.items())
            if (names_a_path(name, s)) path_args.push_back(name);
        // A list of file records (doc_bates_multi) names its paths inside.
        for (const auto& [name, s] : props.items())
            if (type_of(s) == "array" && s.contains("items") && type_of(s["items"]) == "object") {
                const json inner_props = s["items"].value("properties", json::object());
                for (const auto& [inner, is] : inner_props.items())
                    if (names_a_path(inner, is)) path_args.push_back(name + "." + inner);
            }
        if (path_args.empty()) continue;
        for (const auto& argument : path_args) {
            for (Kind kind : {Kind::Fifo, Kind::Folder, Kind::Device}) {
                const fs::path special = places[static_cast<int>(kind)] / name_for(tool.name);
                json args = json::object();
                for (const auto& name : schema.value("required", json::array())) {
                    const std::string n = name.get<std::string>();
                    if (!props.contains(n)) continue;
                    args[n] = plain_value(props[n], 1);
                    if (!names_a_path(n, props[n])) continue;
                    // Another path the call needs: the plain file to read,
                    // a fresh name to write or a fresh folder.
                    const bool folder = n == "out_dir" || n == "folder" || n == "directories";
                    const bool written = folder || n == "out" || n == "output";
                    const std::string fresh = (dir / fmt::format("fresh-{}{}", calls.size(), folder ? "" : ".pdf")).string();
                    const std::string value = written ? fresh : pdf.string();
                    args[n] = type_of(props[n]) == "array" ? json::array({value}) : json(value);
                }
                const json extra = overrides(tool.name, argument, pdf.string());
                for (const auto& [k, v] : extra.items()) args[k] = v;
                if (props.contains("doc")) args["doc"] = 1;
                if (props.contains("page")) args["page"] = 1;
                const auto dot = argument.find('.');
                if (dot == std::string::npos) {
                    args[argument] = type_of(props[argument]) == "array" ? json::array({special.string(), pdf.string()})
                                                                       : json(special.string());
                } else {
                    const std::string list = argument.substr(0, dot), inner = argument.substr(dot + 1);
                    json record = plain_value(props[list]["items"], 1);
                    for (auto& [k, v] : record.items())
                        if (names_a_path(k, props[list]["items"]["properties"][k]))
                            v = (dir / fmt::format("other-{}.pdf", calls.size())).string();
                    record["input"] = pdf.string();
                    record[inner] = special.string();
                    args[list] = json::array({record});
                }
                calls.push_back({std::string(tool.name), argument, kind, std::move(args)});
            }
        }
    }
    ASSERT_GT(calls.size(), 120u);

    // A call that does not answer in this long is stuck on the path.
    constexpr auto kPatience = std::chrono::seconds(30);
    std::chrono::steady_clock::duration slowest{};
    std::string slowest_call;
    for (const auto& call : calls) {
        const std::string what = fmt::format("{} with a {} as {}", call.tool, kKindNames[static_cast<int>(call.kind)],
                                             call.argument);
        const auto start = std::chrono::steady_clock::now();
        auto answer = std::async(std::launch::async, [&] { return a->call(call.tool, call.args).has_value(); });
        if (answer.wait_for(kPatience) != std::future_status::ready) {
            ADD_FAILURE() << what << " does not answer";
            for (const auto& name : names) release(places[0] / name);
            answer.wait();
        }
        (void)answer.get();
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > slowest) slowest = took, slowest_call = what;
        auto listed = std::async(std::launch::async, [&] { return a->call("doc_list", json::object()).has_value(); });
        ASSERT_EQ(listed.wait_for(kPatience), std::future_status::ready) << "doc_list after " << what;
        EXPECT_TRUE(listed.get()) << "doc_list after " << what;
    }
    std::printf("%zu calls; the slowest: %s, %.3f s\n", calls.size(), slowest_call.c_str(),
                std::chrono::duration<double>(slowest).count());
    // Nothing the tools wrote took the special files' places.
    for (const auto& name : names) {
        struct stat st {};
        ASSERT_EQ(::lstat((places[0] / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
        ASSERT_EQ(::lstat((places[2] / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
}

// The readers and writers of named files that opened a FIFO as it was: each
// refuses all three kinds at once.
TEST(SpecialFiles, NamedFileToolsRefuseWhatIsNotARegularFile) {
    dovel_testing::ScratchDir dir;
    const fs::path pdf = dir / "plain.pdf";
    dovel_testing::write_file(pdf, one_page());
    const fs::path fifo = dir / "fifo", folder = dir / "folder", device = dir / "device";
    for (const auto& place : {fifo, folder, device}) fs::create_directories(place);
    for (const char* name : {"ocr-dictionary-en.txt", "model.u3d", "review.json"}) {
        ASSERT_EQ(::mkfifo((fifo / name).c_str(), 0600), 0);
        fs::create_directories(folder / name);
        fs::create_symlink("/dev/zero", device / name);
    }
    Automation a;
    ASSERT_TRUE(a.call("doc_open", {{"path", pdf.string()}}));
    struct Case {
        const char* tool;
        json args;  // "@" stands for the special folder
    };
    const Case cases[] = {
        {"ocr_dictionary", {{"path", "@/ocr-dictionary-en.txt"}}},
        {"ocr_dictionary", {{"path", "@/ocr-dictionary-en.txt"}, {"add", {"word"}}}},
        {"model_add", {{"doc", 1}, {"page", 1}, {"path", "@/model.u3d"}, {"rect", {10, 10, 100, 100}}}},
        {"accessibility_review_load", {{"doc", 1}, {"path", "@/review.json"}}},
        {"accessibility_review_save", {{"doc", 1}, {"path", "@/review.json"}, {"decisions", json::array()}}},
    };
    for (const auto& place : {fifo, folder, device}) {
        for (const auto& c : cases) {
            json args = c.args;
            args["path"] = place.string() + args["path"].get<std::string>().substr(1);
            auto answer = std::async(std::launch::async, [&] { return a.call(c.tool, args); });
            if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << c.tool << " does not answer for " << args["path"];
                for (const char* name : {"ocr-dictionary-en.txt", "model.u3d", "review.json"}) release(fifo / name);
            }
            const auto r = answer.get();
            ASSERT_FALSE(r) << c.tool << " " << args;
            EXPECT_NE(r.error().message().find("not a regular file"), std::string::npos)
                << c.tool << " " << args << ": " << r.error().message();
        }
    }
}

// A copy that is written only when it comes out smaller, and the roots of a
// batch: what can't take a file, or be read as one, is named at once.
TEST(SpecialFiles, ReducedCopiesAndBatchRootsSayWhatThePathIs) {
    dovel_testing::ScratchDir dir;
    const fs::path pdf = dir / "plain.pdf";
    dovel_testing::write_file(pdf, one_page());
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.pdf");
    fs::create_symlink("/dev/null", dir / "device.pdf");
    Automation a;
    ASSERT_TRUE(a.call("doc_open", {{"path", pdf.string()}}));
    const std::pair<std::string, std::string> reduce[] = {
        {"folder.pdf", "is a folder, not a file"},
        {"pipe.pdf", "not a regular file"},
        {"device.pdf", "not a regular file"},
    };
    for (const auto& [name, want] : reduce) {
        auto r = a.call("doc_reduce", {{"doc", 1}, {"path", (dir / name).string()}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message(), (dir / name).string() + ": " + want);
    }
    auto batch = a.call("doc_batch", {{"paths", {(dir / "pipe.pdf").string()}},
                                      {"out_dir", (dir / "out").string()},
                                      {"steps", {"optimize"}}});
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), "input roots must be regular files or folders, not FIFOs");
}

}  // namespace special_files_test
}  // namespace dovel_automation
