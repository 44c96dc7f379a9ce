// A cache of the independent tools' answers about corpus files, shared by the
// test processes of one test run: several checks ask qpdf, pdfinfo, pdftotext,
// pdfimages -list, pdfsig or mutool the same question about the same corpus file, and
// each answer is then computed once. scripts/test names a fresh folder for
// each run in $DOVEL_PEER_CACHE; without it nothing is cached.
//
// Only read-only questions are cached: the tool writes nothing but its
// standard output and error, reads nothing from standard input, and every
// path among its arguments is an existing corpus file. The key holds the
// tool's own file stamp and each corpus file's stamp, so a changed tool or
// file is asked again.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dovel_testing::peer_cache {

struct Answer {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The key of a cacheable question, or none when the question must be asked.
std::optional<std::string> key_of(const std::vector<std::string>& argv);

// The same for a page drawing that several test programs ask for (pdftoppm
// with no output root after the PDF file, so the picture comes on its
// standard output). Drawings are kept only when a test asks for this key
// (drawn_run in testing/corpus.h): a run asks for thousands of small drawings
// of different files and pages, one megabyte or more each, which would fill
// the folder for little, while the 300 dpi PNG files of the recognition
// checks' scan sources are drawn by three programs.
std::optional<std::string> drawing_key_of(const std::vector<std::string>& argv);

// The stored answer to a key, if any.
std::optional<Answer> find(const std::string& key);

// Stores a complete answer (a tool that was killed or did not start is never stored).
void store(const std::string& key, const Answer& answer);

}  // namespace dovel_testing::peer_cache
