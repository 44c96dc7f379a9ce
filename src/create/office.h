// Office files (Word, Excel, PowerPoint, OpenDocument, RTF) converted to PDF
// by LibreOffice's `soffice` without a user interface, and the table of
// office file extensions.
//
// Each conversion runs in a work folder of its own in the system's temporary
// folder, "dovel-office-{pid}-{counter}-{nanos}", created new with mode 0700
// (owner only, so other local users can't read the copy of the document or
// the converted PDF): document.{ext} (a copy of the input), a fresh profile
// whose settings turn macros off, and out/ where LibreOffice writes
// document.pdf. The folder is removed after every outcome. LibreOffice may
// run for at most 120 seconds and write at most 512 MiB; past a limit its
// whole process tree is killed.
//
// On Linux:
// - the program is "soffice"; the candidates are DOVEL_SOFFICE (when set and
//   not empty), then every PATH entry joined with "soffice", then
//   /usr/lib/libreoffice/program/soffice (Debian's place);
// - the process tree is the process group of a child started with setsid
//   (a session of its own), killed with SIGKILL to the group and reaped;
//   its standard streams are /dev/null;
// - folder separators in the profile address are already "/".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "create/error.h"

namespace dovel_platform::child {
class Child;
}

namespace dovel_create::office {

// clang-format off
inline constexpr std::array<std::string_view, 28> kOfficeExtensions = {
    "doc", "docx", "docm", "dot", "dotx", "dotm", "odt", "ott", "rtf",                  // word processing
    "xls", "xlsx", "xlsm", "xlt", "xltx", "xltm", "ods", "ots",                         // spreadsheets
    "ppt", "pptx", "pptm", "pot", "potx", "potm", "pps", "ppsx", "ppsm", "odp", "otp",  // presentations
};
// clang-format on

// The office extension of the name (everything after its last "."),
// compared without regard to ASCII letter case, in the table's own form.
std::optional<std::string_view> office_extension(std::string_view name);

// The limits of one conversion: the bytes in out/ while it runs, and of the
// PDF; the whole seconds after which it is stopped; how often the running
// program is checked.
inline constexpr std::uint64_t kMaxOutputBytes = 536'870'912;
inline constexpr std::chrono::seconds kTimeLimit{120};
inline constexpr std::chrono::milliseconds kCheckInterval{50};
// Where the not-installed message sends the user.
inline constexpr std::string_view kDownloadDomain = "libreoffice.org";
inline constexpr std::string_view kProgramName = "soffice";
inline constexpr std::string_view kDebianLocation = "/usr/lib/libreoffice/program/soffice";

struct Limits {
    std::uint64_t max_output = kMaxOutputBytes;
    std::chrono::seconds time_limit = kTimeLimit;
    std::chrono::milliseconds check_interval = kCheckInterval;
};

// A lookup of environment variables: the value, or none when unset.
using Environment = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
Environment process_environment();

// Where a conversion looks for LibreOffice, where it makes its work folder
// and its limits.
struct Setup {
    Environment environment;
    std::vector<std::filesystem::path> locations;  // the fixed candidates after PATH
    std::optional<std::filesystem::path> temp;     // none: the system's temporary folder
    Limits limits;
};
// The process environment, the default locations, the system's temporary
// folder and the limits above.
Setup default_setup();

// The PDF bytes of the office file `name` (as the user sees it: its
// extension names the working copy) converted by LibreOffice, or a
// `Conversion` error whose message is "{name}: {reason}". Blocks until the
// conversion ends.
std::expected<std::vector<std::uint8_t>, CreateError> office_to_pdf(
    std::string_view name, std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, CreateError> office_to_pdf(
    std::string_view name, std::span<const std::uint8_t> bytes, const Setup& setup);

namespace native {

// Owns a work folder: dropping it removes the folder with everything in it,
// ignoring any error of the removal.
class WorkDir {
  public:
    explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The fixed candidates after PATH: Debian's place of soffice. (The lookup
// is the one the search uses; no variable names a place on Linux.)
std::vector<std::filesystem::path> default_locations(const Environment& environment);

// The first candidate that exists and is a file (links followed): the value
// of DOVEL_SOFFICE when set and not empty, every PATH entry joined with
// "soffice", then `locations`; none when there is none.
std::optional<std::filesystem::path> libreoffice(const Environment& environment,
                                                 std::span<const std::filesystem::path> locations);

// The profile settings file: macros disabled, at the highest security level,
// untrusted referer links blocked, links in documents never updated.
std::string profile_settings();

// The profile folder's address for -env:UserInstallation: "file://", a "/"
// unless the path begins with one, then the path percent-encoded (every byte
// but ASCII letters, digits and "-./:_~" as "%XX").
std::string profile_address(std::string_view path);

// The name of the next work folder: "dovel-office-{pid}-{counter}-{nanos}".
std::string work_folder_name();

// Runs one conversion of `bytes` (an office file of extension `extension`)
// by `program` in a new work folder under `temp` with the limits; the
// reason of a failure (without the file name in front). The folder is gone
// when it returns.
std::expected<std::vector<std::uint8_t>, std::string> convert_capped(
    const std::filesystem::path& program, std::string_view extension,
    std::span<const std::uint8_t> bytes, const std::filesystem::path& temp, const Limits& limits);

// The same in the work folder `folder`, which must not exist yet: an
// existing one fails as a folder that couldn't be made and is left as it is.
std::expected<std::vector<std::uint8_t>, std::string> convert_in(
    const std::filesystem::path& program, std::string_view extension,
    std::span<const std::uint8_t> bytes, const std::filesystem::path& folder, const Limits& limits);

// Kills the running LibreOffice with every process of its group and waits
// until it has ended. It never fails.
void kill_tree(dovel_platform::child::Child& running);

// The exit status as this platform writes it: "exit code: {n}" (the number
// in hexadecimal with 0x when its top bit is set).
std::string exit_status_text(int wait_status);

}  // namespace native

}  // namespace dovel_create::office
