// Test helpers: documents made here saved in full and handed to peers.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "testing/corpus.h"

namespace dovel_create::testing {

inline std::vector<std::uint8_t> saved(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A file in the temporary folder removed when the value goes.
class TempPdf {
public:
    TempPdf(const dovel_cos::document::Document& doc, const std::string& stem)
        : path_(std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()) + ".pdf")) {
        const auto bytes = saved(doc);
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempPdf() { std::filesystem::remove(path_); }
    TempPdf(const TempPdf&) = delete;
    TempPdf& operator=(const TempPdf&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// qpdf --check of the saved document: "" when it passes (or qpdf is
// missing), else its report.
inline std::string qpdf_check(const dovel_cos::document::Document& doc, const std::string& stem) {
    if (!dovel_testing::have_tool("qpdf")) return "";
    const TempPdf file(doc, stem);
    auto run = dovel_testing::run_tool({"qpdf", "--check", file.path()});
    return run.exit_code == 0 ? "" : run.out + run.err;
}

}  // namespace dovel_create::testing
