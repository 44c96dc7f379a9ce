// The document commands (info, render, text, edit, combine, extract, split)
// and the routines they share: the file reader, the page-list parser, the
// PDF writer and the file-stem rule.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "cos/bytes.h"
#include "engine/disk_stamp.h"
#include "options.h"

namespace dovel_cli::commands {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Longest range of one page-list item (B - A at most 999,999), and the most
// pages a whole list may name, so a list of many large ranges stays bounded.
inline constexpr std::uint64_t kMaxRangePages = 1'000'000;
inline constexpr std::size_t kMaxPageListEntries = 10'000'000;

// combine reads at most this many inputs, of at most this many bytes together.
inline constexpr std::size_t kMaxCombineInputs = 1000;
inline constexpr std::uint64_t kMaxCombinedInput = 536'870'912;

// The options of `info`.
inline constexpr options::OptionSpec kInfoOptions[] = {{"--password", true}, {"--xfa-layout", false}};

Outcome info(const Args& args);
Outcome render(const Args& args);
Outcome text(const Args& args);
Outcome edit(const Args& args);
Outcome combine(const Args& args);
Outcome extract(const Args& args);
Outcome split(const Args& args);

// Whether the file's bytes could hold an /Encrypt entry: the letters
// "Encrypt" anywhere, or a name written with # escapes that reads "Encrypt"
// (a malformed '#' read as itself, dropped, or dropped with one hex digit).
// Without either no reader finds the file encrypted, so its permissions need
// no reading.
bool may_name_encrypt(std::span<const std::uint8_t> bytes);

// Reads a whole input file (at most 512 MiB).
std::expected<SharedBytes, CliError> read(const std::string& path);

// Files larger than this are mapped by `read_buffer`.
inline constexpr std::uintmax_t kMappedFrom = 2 * 1024 * 1024;

// The same bytes as the object layer's buffer: a file of more than 2 MiB
// mapped read-only instead of copied where it can be mapped, so that only the
// parts read are brought in (and let go as walks read on); a smaller one read
// whole, as `read` reads it (a walk that reads back the parts it let go costs
// more than copying a small file). A file shortened while it is mapped ends
// the command with "dovel-cli: {file}: the file was shortened while it was
// being read" and exit status 1.
std::expected<dovel_cos::bytes::Buffer, CliError> read_buffer(const std::string& path);

// The same, with the stamp of the file read, for writing it back in place.
struct StampedRead {
    SharedBytes bytes;
    dovel_engine::disk_stamp::Stamp stamp;
};
std::expected<StampedRead, CliError> read_stamped(const std::string& path);

// The values commands have kept until the process ends rather than freed
// (a dynamic XFA form's session that `text` opened): a count for tests.
std::uint64_t kept_to_exit_count();
// Sessions `render` let go on a thread of their own while it drew the page
// (a work count for tests).
std::uint64_t sessions_let_go_aside();

// "3,1,2-4" -> 0-based indices 2, 0, 1, 2, 3.
std::expected<std::vector<std::uint64_t>, CliError> page_list(std::string_view text);

// The same for one of several lists that share a budget: the list may name at
// most `budget` pages (checked item by item, before the pages are stored); a
// list within kMaxPageListEntries but over the budget fails with
// `over_budget`.
std::expected<std::vector<std::uint64_t>, CliError> page_list(std::string_view text,
                                                              std::size_t budget,
                                                              const std::string& over_budget);

// "{stem}-p{first}.pdf" for one page, "{stem}-p{first}-{last}.pdf" otherwise.
std::string part_file_name(std::string_view stem, std::uint64_t first, std::uint64_t last);

// Replaces the file through a temporary file in its folder.
Outcome write_pdf(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Any output file (an image, a report) written the same way: a temporary file
// in the target's folder, flushed, renamed over it, so a failure (a full
// disk, a folder in the way) leaves the old file whole. Failure:
// "{path}: {error}".
Outcome write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
inline Outcome write_output_file(const std::filesystem::path& path, std::string_view text) {
    return write_output_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The same over a file that must still be the stamped one: when it changed
// meanwhile the write is refused with the changed-on-disk message and the
// file is left as it is.
Outcome write_pdf_over(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       const dovel_engine::disk_stamp::Stamp& stamp);

// The file name before its last dot (a leading dot does not count); the whole
// path when it has no file name.
std::string file_stem(const std::filesystem::path& path);

// One request of the edit command, in argument order.
struct EditRequest {
    enum class Kind { Rotate, Delete, Move, InsertBlank, SetInfo };
    Kind kind = Kind::Delete;
    std::vector<std::uint64_t> pages;  // 0-based
    std::int64_t degrees = 0;          // Rotate
    std::uint64_t position = 0;        // Move target / InsertBlank: as given (1-based)
    std::string key, value;            // SetInfo: "Title" or "Author"
};

struct EditPlan {
    std::string input;
    std::string out;
    std::optional<std::string> password;
    bool full = false;
    std::vector<EditRequest> requests;
};

// Parses the edit command's arguments (its own ordered grammar).
std::expected<EditPlan, CliError> parse_edit(const Args& args);

}  // namespace dovel_cli::commands
