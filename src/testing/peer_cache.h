// A cache of the independent tools' answers about corpus files, shared by the
// test processes of this machine: several checks ask qpdf, pdfinfo, pdftotext,
// pdfimages -list, pdfsig or mutool the same question about the same corpus
// file, and each answer is then computed once per machine and tool version.
// The folder is $DOVEL_PEER_CACHE when that is set (set and empty: nothing is
// cached), else the machine's ${XDG_CACHE_HOME:-$HOME/.cache}/dovel-peer-answers
// once it exists. ctest makes it ready before any test reads it (the
// PeerCacheReady fixture, src/testing/peer_cache_ready.sh), emptying it when a
// tool, or a library one loads, changed since its answers were kept, or when
// it passes its size bound; mutool's drawings, about 2 GB a run, are kept
// for the run that asked for them only.
//
// Only read-only questions are cached: the tool writes nothing but its
// standard output and error, reads nothing from standard input, and every
// path among its arguments is an existing corpus file. The key holds the
// tool's own file stamp and each corpus file's stamp, so a changed tool or
// file is asked again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovel_testing::peer_cache {

// The machine's folder under the user's cache folder.
inline constexpr const char* kMachineFolder = "dovel-peer-answers";

// The subfolder of answers that serve one run only (mutool's drawings),
// emptied as each run starts.
inline constexpr const char* kRunFolder = "this-run";

// The cache's folder, or none when nothing is cached (see above).
std::optional<std::filesystem::path> folder();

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

// The same for a tool that reads one file and writes another (ocrmypdf on a
// scan): `argv` names `input` and `output`, which stand in the key for the
// input's bytes and the output's kind, so the same scan made again in
// another folder is the same question; the answer keeps the output's bytes
// as its standard output. None when argv does not name both.
std::optional<std::string> file_key_of(const std::vector<std::string>& argv, const std::filesystem::path& input,
                                       const std::filesystem::path& output);

// The stored answer to a key, if any.
std::optional<Answer> find(const std::string& key);

// Stores a complete answer (a tool that was killed or did not start is never stored).
void store(const std::string& key, const Answer& answer);

}  // namespace dovel_testing::peer_cache
