/*
 * Runs many input files through a recipe of convert, ocr and optimize steps and publishes each
 * result as a new PDF under the output folder. A call is turned into a checked recipe, the given
 * paths are walked for inputs, and each accepted file is checked again, processed in a session of
 * its own and moved to a free name. With recognition, files may be processed side by side, but
 * they are checked, published and reported in order on the calling thread. Bad arguments or a
 * failed discovery end the call, while a file's own failure becomes its entry in the report. The
 * hooks and the filter are shared by the whole process and are read without a lock.
 */
#include "automation/batch.h"
#include "automation/in_order.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "automation/args.h"
#include "automation/assemble.h"
#include "automation/automation.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/document.h"
#include "engine/ocr/files.h"
#include "engine/session.h"
#include "platform/cpu.h"
#include "platform/input.h"
#include "platform/new_files.h"
#include "platform/paths.h"
#include "platform/progress.h"

namespace dovel_automation::batch {

namespace {

namespace nf = dovel_platform::new_files;
using dovel_platform::SystemError;

// The target's folder, made with every missing ancestor and opened for
// creating names in it.
std::expected<dovel_platform::UniqueFd, SystemError> made_folder(const std::filesystem::path& folder,
                                                                 const dovel_platform::beneath::Root* within) {
    // With a held root the folder is made and opened beneath that root; the plain path calls serve
    // only when there is none.
    if (within) return dovel_platform::beneath::open_folder(*within, folder, true);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(SystemError::os(ec.value()));
    return nf::open_folder(folder);
}

namespace fs = std::filesystem;
using Kind = dovel_platform::paths::Attributes::Kind;

// The path as report text, invalid UTF-8 replaced.
std::string text_of(const fs::path& path) { return dovel_automation::json::lossy_utf8(path.native()); }

bool is_utf8(const fs::path& path) { return !dovel_automation::json::check_utf8(path.native()); }

// The unexpected value converts to whatever expected type the caller returns, so one helper serves
// all of them.
std::unexpected<error::ToolError> fail(std::string message) {
    return std::unexpected(error::failed(std::move(message)));
}

// A static inside the function is built on first use, so a setter may run before this file's other
// globals exist. An empty function means no hook, and callers test for that before they call it.
std::function<void(const fs::path&)>& before_file_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}
std::function<bool(const fs::path&)>& file_filter() {
    static std::function<bool(const fs::path&)> filter;
    return filter;
}
std::function<void(const nlohmann::json&)>& after_file_hook() {
    static std::function<void(const nlohmann::json&)> hook;
    return hook;
}
using ProgressHook = std::function<void(std::size_t, std::size_t, const fs::path&)>;
ProgressHook& progress_hook() {
    static ProgressHook hook;
    return hook;
}

// Whether anything (a link included) has the name in the folder.
bool taken(int folder, const std::filesystem::path& name) {
    // A lookup that fails for any reason counts as free; publish then returns the error of the
    // move itself.
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Invalid UTF-8 is replaced, so the text can be formatted into a name or message but may differ
// from the bytes on disk.
std::string stem(const std::filesystem::path& target) {
    return dovel_automation::json::lossy_utf8(assemble::stem_of(target.filename().string()));
}

// The extension `accepts` looks at: the text after the name's last dot in
// ASCII lower case; none for a name without a dot, one whose only dot is
// its first character, "..", or an extension that is not UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    // Tested by itself because the last dot of ".." is at index 1, which would pass the check
    // below and give an empty extension. For comparison, "a.tar.PDF" gives "pdf" and ".pdf" gives
    // none.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (dovel_automation::json::check_utf8(ext)) return std::nullopt;
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return ext;
}

constexpr std::string_view kConvertible[] = {"jpeg", "tiff", "text", "png", "jpg", "tif", "gif",
                                             "bmp",  "jp2",  "j2k",  "jpx", "pcx", "txt"};

constexpr const char* kChanged = "input path changed after discovery";

// Opens the input without following a link in its last component and reads
// it whole (at most 512 MiB), checking it is still the file discovery saw.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, error::ToolError> read_source(
    const fs::path& path, const dovel_platform::FileIdentity* seen, const dovel_platform::beneath::Root* within) {
    namespace input = dovel_platform::input;
    const int flags = input::kInputOpenFlags | O_NOFOLLOW;
    dovel_platform::UniqueFd fd;
    if (within) {
        auto opened = dovel_platform::beneath::open(*within, path, flags);
        if (!opened) {
            // Discovery takes no links, so ELOOP on a file it has seen means that a link now
            // stands in its place. Without `seen` there is nothing to compare with, and the
            // system's message is returned.
            if (seen && opened.error().code() == ELOOP) return fail(kChanged);
            return fail(opened.error().message());
        }
        fd = std::move(*opened);
    } else {
        fd = dovel_platform::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
        if (!fd.valid()) {
            // Saved at once, since a later call may overwrite errno.
            const int code = errno;
            if (seen && code == ELOOP) return fail(kChanged);
            return fail(SystemError::os(code).message());
        }
    }
    if (seen) {
        // The identity is read from the open descriptor, not from the path, so the file compared
        // is the very file read below, even if the name is given to another file in between.
        auto now = dovel_platform::identity_of(fd.get());
        if (!now) return fail(now.error().message());
        if (!now->same_file(*seen)) return fail(kChanged);
    }
    auto file = input::read_input_file(std::move(fd), input::kInputLimit);
    if (!file) return fail(file.error().message());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
}

// The step record of convert and optimize.
nlohmann::json size_record(std::string_view step, std::size_t before, std::size_t after) {
    return nlohmann::json{{"bytes_after", after}, {"bytes_before", before}, {"step", step}};
}

}  // namespace

void set_before_file(std::function<void(const fs::path&)> hook) { before_file_hook() = std::move(hook); }
void set_file_filter(std::function<bool(const fs::path&)> filter) { file_filter() = std::move(filter); }
void set_after_file(std::function<void(const nlohmann::json&)> hook) { after_file_hook() = std::move(hook); }
void set_progress(ProgressHook hook) { progress_hook() = std::move(hook); }

// ---- discovery ----

bool inside(const fs::path& path, const fs::path& folder) {
    // Compares whole components, not characters: "/a/bc" is not inside "/a/b", while a folder
    // counts as inside itself.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Byte order, except that '/' sorts before everything else. This is the order in which a walk
// meets files when each folder is sorted by name: "a/x" comes before "a-b", although '-' is the
// smaller byte.
bool PathOrder::operator()(const fs::path& a, const fs::path& b) const {
    const std::string& x = a.native();
    const std::string& y = b.native();
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] == y[i]) continue;
        // The added 1 keeps a zero byte apart from the separator's rank 0, and the cast to
        // unsigned char puts bytes above 127 after ASCII. So '-' (45) ranks 46 and '/' ranks 0.
        const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; };
        return rank(x[i]) < rank(y[i]);
    }
    // One text is a prefix of the other here; the shorter goes first, and equal texts compare as
    // not less, as an ordered container needs.
    return x.size() < y.size();
}

namespace {

// `inside` for canonical paths (no "." or "..", no doubled or trailing
// separator), on their texts.
bool inside_canonical(const std::string& p, const std::string& f) {
    // The root is the one canonical folder that ends in a separator. The general test would look
    // for a second '/' after it and refuse "/a".
    if (f == "/") return !p.empty() && p.front() == '/';
    // The character after the prefix must be a separator, so "/out" holds "/out" and "/out/x" but
    // not "/output".
    return p.size() >= f.size() && p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/');
}

}  // namespace

// Makes a canonical path even when its end does not exist yet. Names are peeled off until
// something existing is left, that part is made canonical, and the names are put back in reverse.
// If only /data exists, /data/new/sub collects "sub", then "new", and both are appended to the
// canonical form of /data.
std::expected<fs::path, error::ToolError> absolute(const fs::path& given) {
    fs::path p = given;
    std::vector<fs::path> missing;  // innermost first
    for (;;) {
        if (dovel_platform::identity_of(p)) {
            auto canonical = dovel_platform::paths::canonical(p);
            if (!canonical) return fail(canonical.error().message());
            fs::path whole = std::move(*canonical);
            for (auto name = missing.rbegin(); name != missing.rend(); ++name) whole /= *name;
            // The names put back were not part of what was made canonical, so any "." or ".."
            // among them is still there at this point.
            auto normal = paths::lexical(whole);
            if (!normal) return fail("invalid batch path");
            return std::move(*normal);
        }
        // The name exists but cannot be followed, so it is a link without a target. Treating it as
        // a missing name would give a path that does not say where the link leads.
        if (dovel_platform::paths::examine_no_follow(p)) return fail("broken link in batch path");
        fs::path name = p.filename();
        if (name.empty()) {
            // A trailing separator names the folder itself.
            if (!p.has_relative_path()) return fail("invalid batch path");
            p = p.parent_path();
            continue;
        }
        missing.push_back(std::move(name));
        p = p.parent_path();
        // A relative path has run out of parents, so the search goes on from the current folder:
        // "new/sub" ends at ".".
        if (p.empty()) p = ".";
    }
}

std::expected<void, error::ToolError> Discovery::walk(const fs::path& path, const fs::path& relative,
                                                      const fs::path& out_dir, bool recursive, std::uint32_t depth) {
    // The null says that nobody has listed this path yet, so its kind is read from disk.
    return walk_with(path.native(), relative.native(), out_dir.native(), recursive, depth, nullptr);
}

namespace {

// An empty folder gives the bare name. Children of a folder root depend on this: with a leading
// '/' their relative path would be absolute, and joining it to out_dir would discard out_dir.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    // The root folder "/" already ends in a separator.
    if (folder.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

std::expected<void, error::ToolError> Discovery::walk_with(
    const std::string& path, const std::string& relative, const std::string& out_dir, bool recursive, std::uint32_t depth,
    const std::expected<Kind, SystemError>* known) {
    // Counts across all roots walked by this object, files and folders alike. Going over a limit
    // is an error and not a shortened list, so a batch does not run on part of its input.
    ++examined;
    if (examined > kMaxExamined || depth > kMaxDepth)
        return fail(fmt::format("batch discovery exceeds {} entries or {} folder levels", kMaxExamined, kMaxDepth));
    // When out_dir lies below an input folder it is passed over, so results of an earlier batch
    // are not taken as inputs. Depth 0 is exempt: a file named as a root is taken even from inside
    // out_dir.
    if (depth > 0 && inside_canonical(path, out_dir)) return {};
    std::expected<Kind, SystemError> kind = Kind::File;
    // A listing has already told the kind of its entries, or why it could not, which saves a
    // second lookup for each of them.
    if (known) {
        kind = *known;
    } else if (auto read = dovel_platform::paths::attributes_no_follow(path)) {
        kind = read->kind;
    } else {
        kind = std::unexpected(read.error());
    }
    if (!kind) return fail(fmt::format("{}: {}", text_of(path), kind.error().message()));
    if (*kind == Kind::Link || *kind == Kind::Special) {
        skipped.push_back(nlohmann::json{{"path", text_of(path)}, {"reason", "link or special file"}, {"status", "skipped"}});
        return {};
    }
    const bool folder = *kind == Kind::Folder;
    // Tested before the path is marked as visited, so a subfolder passed over here is still open
    // to a later root that names it. It leaves no entry in the report.
    if (folder && depth > 0 && !recursive) return {};
    // Overlapping roots yield a path once, and the first visit decides its relative path. After
    // /in, a second root /in/sub adds nothing new, and x.pdf stays "sub/x.pdf".
    if (!visited.insert(path).second) return {};
    if (!folder) {
        files.emplace_hint(files.end(), path, relative);  // the walk mostly meets files in order
        return {};
    }
    // What is left of the entry limit. An empty optional from the listing means that the folder
    // holds more than this.
    const std::uint64_t allowance = examined >= kMaxExamined ? 0 : kMaxExamined - examined;
    auto listed = dovel_platform::paths::list_folder(path, allowance);
    if (!listed) return fail(listed.error().message());
    if (!*listed) return fail(fmt::format("batch discovery exceeds {} entries", kMaxExamined));
    auto& entries = **listed;
    // The system lists names in no fixed order. Sorting makes the walk repeatable and lets the
    // insertion hint at the end of `files` hold for most entries.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (entry.name.empty()) return fail("entry has no name");
        if (auto walked = walk_with(joined(path, entry.name), joined(relative, entry.name), out_dir, recursive, depth + 1, &entry.kind);
            !walked)
            return walked;
    }
    return {};
}

// ---- recipes ----

std::expected<Recipe, error::ToolError> Recipe::build(const nlohmann::json& args, bool javascript) {
    const json::Args in(args);
    auto steps = in.strs("steps");
    if (!steps) return std::unexpected(steps.error());
    if (steps->empty() || steps->size() > 3)
        return std::unexpected(error::ToolError::argument("steps must be one to three unique steps: convert, ocr, optimize"));
    Recipe r;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const std::string_view step = (*steps)[i];
        const bool known = step == "convert" || step == "ocr" || step == "optimize";
        const bool repeated = std::find(r.steps.begin(), r.steps.end(), step) != r.steps.end();
        // `r.steps` holds just the steps before this one, which is how a repeat is found. Convert
        // is allowed at index 0 alone: convert, ocr passes, while ocr, convert is refused.
        if (!known || repeated || (step == "convert" && i != 0))
            return std::unexpected(error::ToolError::argument(
                "steps must be unique convert/ocr/optimize steps, with convert first when present"));
        r.steps.emplace_back(step);
    }
    // A setting whose step is absent is refused and not ignored, so the caller learns that it
    // would have had no effect.
    if (!r.has("optimize") && (in.get("ppi") || in.get("quality")))
        return fail("ppi/quality settings need the optimize step");
    if (!r.has("ocr") && (in.get("dpi") || in.get("language") || in.get("skip_text_pages")))
        return fail("dpi/language/skip_text_pages settings need the ocr step");
    double ppi = 150;
    if (const nlohmann::json* given = in.get("ppi")) {
        if (!given->is_number() || !std::isfinite(given->get<double>()))
            return std::unexpected(error::ToolError::argument("ppi must be a number"));
        ppi = given->get<double>();
        if (ppi < 9 || ppi > 1600) return std::unexpected(error::ToolError::argument("ppi must be 9 to 1600"));
    }
    auto quality = in.opt_int("quality");
    if (!quality) return std::unexpected(quality.error());
    // The default is 60. The range check also makes the cast to eight bits below lossless, as 1 to
    // 100 fits.
    const std::int64_t q = quality->value_or(60);
    if (q < 1 || q > 100) return std::unexpected(error::ToolError::argument("quality must be 1 to 100"));
    auto dpi = in.opt_num("dpi");
    if (!dpi) return std::unexpected(dpi.error());
    // Only the range is checked here. The value is not kept; `r.ocr` comes from ocr_settings,
    // which is given the same arguments.
    if (*dpi && (**dpi < 72 || **dpi > 600))
        return std::unexpected(error::ToolError::argument("dpi must be 72 to 600"));
    auto ocr = Automation::ocr_settings(args);
    if (!ocr) return std::unexpected(ocr.error());
    r.ocr = std::move(*ocr);
    // The second number is one and a half times the first, so the default ppi of 150 gives 225.
    r.color = dovel_optimize::ImageSettings{ppi, 1.5 * ppi,
                                            dovel_optimize::ImageCompression::jpeg(static_cast<std::uint8_t>(q)), true};
    // Never below 300, whatever ppi says: 150 gives 300 and 450, while 600 gives 600 and 900.
    const double mono = std::max(ppi, 300.0);
    r.mono = dovel_optimize::MonoSettings{mono, 1.5 * mono, dovel_optimize::MonoCompression::ccitt_g4, true};
    r.javascript = javascript;
    return r;
}

bool Recipe::has(std::string_view step) const {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// Judges by the name alone and opens nothing. A PDF passes under every recipe; the other types
// pass just when convert comes first to make a PDF of them for the later steps.
bool Recipe::accepts(const fs::path& path) const {
    const auto ext = extension_of(path);
    if (!ext) return false;
    if (*ext == "pdf") return true;
    return has("convert") && std::find(std::begin(kConvertible), std::end(kConvertible), *ext) != std::end(kConvertible);
}

// Starts from the standard preset and replaces its three image settings; gray images get the same
// values as colour ones. Everything else stays as the preset has it.
dovel_optimize::Settings Recipe::optimizer_settings() const {
    dovel_optimize::Settings s = dovel_optimize::Preset(dovel_optimize::Preset::Standard).settings();
    s.color = color;
    s.gray = color;
    s.mono = mono;
    return s;
}

std::expected<Recipe::Result, error::ToolError> Recipe::process(const fs::path& path,
                                                                const dovel_platform::FileIdentity* seen,
                                                                const dovel_platform::beneath::Root* within,
                                                                std::size_t files_at_once) const {
    namespace eocr = dovel_engine::ocr;
    // A session for each call, so files processed side by side share no open documents.
    dovel_engine::session::Session session;
    session.set_javascript(javascript);
    auto read = read_source(path, seen, within);
    if (!read) return std::unexpected(read.error());
    const fs::path file_name = path.filename();
    if (file_name.empty() || !is_utf8(file_name)) return fail("input name is not UTF-8");
    const std::string name = file_name.native();
    // Each step reads `bytes` and may put another vector in its place. The bytes themselves are
    // const and shared, so no step changes what another still holds.
    Result out{std::move(*read), nlohmann::json::array()};
    for (const std::string& step : steps) {
        // The size going into this step, not that of the source file: optimize after convert
        // counts from the converted size.
        const std::size_t before = out.bytes->size();
        if (step == "convert") {
            auto converted = session.convert(name, out.bytes, false);
            if (!converted) return fail(converted.error().message());
            out.bytes = converted->second.vector();
            out.steps.push_back(size_record(step, before, out.bytes->size()));
        } else if (step == "optimize") {
            auto id = session.open(name, std::nullopt, out.bytes, std::nullopt);
            if (!id) return fail(id.error().message());
            // A file that opened only through repair is never handed on
            // as it was: the optimised copy is the repaired file, whatever
            // its size.
            const auto* opened = session.get(*id);
            // Read before the close below, because `opened` points into the session.
            const bool repaired = opened && !opened->repair_log().empty();
            auto optimized = session.optimized_bytes(*id, optimizer_settings(), {});
            session.close(*id);
            if (!optimized) return fail(optimized.error().message());
            // A copy that is no smaller is dropped: from 1000 bytes in and 1200 out, the 1000 are
            // kept and the record shows 1000 twice. A repaired file is the exception and is taken
            // at either size.
            if (optimized->bytes && (repaired || optimized->repaired || optimized->bytes->size() < before))
                out.bytes = std::move(optimized->bytes);
            out.steps.push_back(size_record(step, before, out.bytes->size()));
        } else {
            auto engines = eocr::recognizers(ocr);
            if (!engines) return fail(engines.error());
            // There are three outcomes: a message when opening failed, a result that needs no
            // reading, or a job still to be run.
            auto opened = eocr::FileJob::open(name, out.bytes, ocr, javascript);
            if (auto* failed = std::get_if<std::string>(&opened)) return fail(*failed);
            std::vector<eocr::OcrPage> pages;
            if (auto* left = std::get_if<eocr::FileResult>(&opened)) {
                // A result without bytes leaves the input as it is for the next step.
                if (left->bytes) out.bytes = left->bytes.vector();
                pages = std::move(left->pages);
            } else {
                auto job = std::move(std::get<std::unique_ptr<eocr::FileJob>>(opened));
                if (!job->job) return fail(std::string(eocr::kFileUnreadable));
                // Files running at the same time share the workers: 8 workers and 3 files give 8 /
                // 3 = 2 each. The outer max keeps at least one when there are more files than
                // workers, and the inner one prevents a division by zero.
                const std::size_t readers =
                    std::max<std::size_t>(1, job->job->reading_workers() / std::max<std::size_t>(files_at_once, 1));
                job->job->processors =
                    std::max<std::size_t>(1, job->job->job_processors() / std::max<std::size_t>(files_at_once, 1));
                auto results =
                    std::move(*job->job).run([&](eocr::OcrShot& shot) { return shot.read(*engines); }, readers);
                // The job was used up by the run above, so it is let go before `finish` takes over
                // the rest.
                job->job.reset();
                // Asked before `finish`, so what was read in a batch called off does not become a
                // file.
                if (dovel_platform::progress::cancelled()) return fail(std::string(dovel_platform::progress::kCancelled));
                auto finished = eocr::FileJob::finish(std::move(job), std::move(results));
                if (!finished) return fail(finished.error());
                out.bytes = finished->bytes.vector();
                pages = std::move(finished->pages);
            }
            std::uint64_t skipped_pages = 0, words = 0;
            for (const eocr::OcrPage& page : pages) {
                if (page.skipped) ++skipped_pages;
                words += page.words.size();
            }
            out.steps.push_back(nlohmann::json{{"skipped_pages", skipped_pages}, {"step", "ocr"}, {"words", words}});
        }
    }
    return out;
}

// ---- output names ----

std::filesystem::path candidate(const std::filesystem::path& target, std::uint32_t n) {
    // Numbers 0 and 1 both mean the target itself, so the first numbered name is "report (2).pdf".
    if (n <= 1) return target;
    return target.parent_path() / fmt::format("{} ({}).pdf", stem(target), n);
}

std::expected<std::filesystem::path, error::ToolError> publish(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes,
                                                               const dovel_platform::beneath::Root* within) {
    // Writes the bytes under a temporary name in the target's folder, then moves them to the first
    // free candidate. The final name therefore appears with the whole file behind it, and an
    // existing file is not replaced.
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(error::failed("output has no parent"));
    auto opened = made_folder(folder, within);
    if (!opened) return std::unexpected(error::failed(opened.error()));
    const int dir = opened->get();
    // Made in the target's own folder so that the move is a plain rename and no copy between file
    // systems.
    auto temp = nf::create_temporary_in(dir);
    if (!temp) return std::unexpected(error::failed(temp.error()));
    // Failures from here on go through this, so the temporary file does not stay behind. Its
    // descriptor is closed before the name is removed.
    const auto drop = [&](error::ToolError e) {
        temp->fd.reset();
        nf::remove_in(dir, temp->name);
        return std::unexpected(std::move(e));
    };
    // The content is flushed before the move; otherwise a crash could leave the final name on an
    // incomplete file.
    if (auto written = nf::write_and_flush(temp->fd.get(), bytes); !written)
        return drop(error::failed(written.error()));
    temp->fd.reset();
    if (!target.has_filename() || stem(target).empty()) return drop(error::failed("output has no stem"));
    for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
        const std::filesystem::path path = candidate(target, n);
        const std::filesystem::path name = path.filename();
        // The move itself claims the name. Testing first and moving afterwards would leave a gap
        // in which another process could take it.
        auto moved = nf::move_no_replace_in(dir, temp->name, name);
        if (!moved) {
            // Another number helps only if the name is in use, which is looked up as well because
            // the move may have failed with some other code. Any other failure ends the search.
            if (moved.error().code() == EEXIST || taken(dir, name)) continue;
            return drop(error::failed(moved.error()));
        }
        // The name is the file's now; a failed folder flush leaves it there.
        dovel_platform::UniqueFd flush(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Flushing the folder is what makes the new name itself last through a crash; flushing the
        // file covered its content.
        if (flush.valid()) (void)::fsync(flush.get());
        return path;
    }
    return drop(error::failed(fmt::format("all {} output names are occupied", kMaxCandidates)));
}

std::expected<fs::path, error::ToolError> output_target(Automation& a, const fs::path& out_dir,
                                                        const fs::path& relative) {
    // Keeps the subfolders and changes the extension: "sub/scan.tiff" becomes "sub/scan.pdf" below
    // out_dir. "a.png" and "a.jpg" thus share one target, and the numbering in publish and plan
    // tells them apart.
    fs::path joined = out_dir / relative;
    joined.replace_extension("pdf");
    if (!is_utf8(joined)) return fail("output path is not UTF-8");
    auto resolved = a.resolve_for(joined.native(), true, true);
    if (!resolved) return std::unexpected(resolved.error());
    // Tested on the resolved path and not on the joined one, since resolving may lead somewhere
    // else.
    if (!inside(*resolved, out_dir)) return fail("output path leaves out_dir");
    return std::move(*resolved);
}

std::expected<fs::path, error::ToolError> plan(const fs::path& target, std::set<fs::path>& reserved) {
    // The dry-run counterpart of publish: it looks for a free name but creates nothing. `reserved`
    // stands for the names that earlier files of the same dry run would have taken, so "a.png" and
    // "a.jpg" are planned as "a.pdf" and "a (2).pdf".
    if (target.parent_path().empty()) return fail("output has no parent");
    if (!target.has_filename() || stem(target).empty()) return fail("output has no stem");
    for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
        fs::path path = candidate(target, n);
        // Does not follow links, so even a broken link counts as occupying its name.
        if (dovel_platform::paths::examine_no_follow(path)) continue;
        if (!reserved.insert(path).second) continue;
        return path;
    }
    return fail(fmt::format("all {} output names are occupied", kMaxCandidates));
}

// ---- the tool ----

namespace {

using Json = nlohmann::json;

// Invalid UTF-8 in the message is replaced because writing out the JSON would throw on it.
Json error_entry(const fs::path& path, const std::string& message) {
    return Json{{"error", dovel_automation::json::lossy_utf8(message)}, {"path", text_of(path)}, {"status", "error"}};
}

Json skipped_entry(const fs::path& path, std::string_view reason) {
    return Json{{"path", text_of(path)}, {"reason", reason}, {"status", "skipped"}};
}

// The checked roots, made canonical, then discovery over them.
std::expected<Discovery, error::ToolError> discover(Automation& a, const std::vector<std::string_view>& given,
                                                    const fs::path& out_dir, bool recursive) {
    // All roots are checked before the first is walked, so a bad last path ends the call before
    // any folder is listed.
    std::vector<fs::path> roots;
    for (const std::string_view text : given) {
        auto resolved = a.resolve_for(text, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        // Examines the path as it was given, because the resolved one may no longer show that the
        // root is a link. An absolute `text` replaces the root in this join.
        const fs::path written = a.root() ? *a.root() / fs::path(text) : fs::path(text);
        auto attributes = dovel_platform::paths::attributes_no_follow(written);
        if (!attributes) {
            // Named, in the system's words without the error number.
            const auto& e = attributes.error();
            return fail(fmt::format("{}: {}", text, e.code() ? std::string(std::strerror(*e.code())) : e.message()));
        }
        if (attributes->kind == Kind::Link) return fail("input roots must be regular files or folders, not links");
        if (attributes->kind == Kind::Special) {
            // Looked up again just to name the kind in the message; if that fails, the general
            // wording is used.
            struct stat st {};
            const bool stated = ::lstat(written.c_str(), &st) == 0;
            const char* what = !stated                 ? "special files"
                               : S_ISFIFO(st.st_mode)  ? "FIFOs"
                               : S_ISSOCK(st.st_mode)  ? "sockets"
                                                       : "devices";
            return fail(fmt::format("input roots must be regular files or folders, not {}", what));
        }
        auto root = batch::absolute(*resolved);
        if (!root) return std::unexpected(root.error());
        // Refuses input /data/in with out_dir /data, where the whole input would be passed over as
        // output. Input /data with out_dir /data/out is fine, since the walk leaves that folder
        // out.
        if (dovel_platform::paths::is_folder(*root) && inside(*root, out_dir))
            return fail("out_dir must not contain an input folder or equal it");
        roots.push_back(std::move(*root));
    }
    Discovery found;
    for (const fs::path& root : roots) {
        // Stays empty for a folder root, so its contents land directly in out_dir without the
        // folder's own name. A file root contributes its file name.
        fs::path relative;
        if (!dovel_platform::paths::is_folder(root)) {
            relative = root.filename();
            if (relative.empty()) return fail("input has no name");
        }
        if (auto walked = found.walk(root, relative, out_dir, recursive, 0); !walked)
            return std::unexpected(walked.error());
    }
    return found;
}

// A file checked before it is run through the recipe: the path it is read
// from, the attributes discovery found there, and the root it is read beneath.
struct Checked {
    fs::path resolved;
    dovel_platform::FileIdentity identity;
    // Not owned. Null means that the file is opened by its plain path.
    const dovel_platform::beneath::Root* within = nullptr;
};

// Repeats the checks on a file just before its work starts, because it may have changed since
// discovery. The hook runs first, so a change made during it is still noticed. The identity taken
// here is compared once more when the file is opened.
std::expected<Checked, error::ToolError> check_file(Automation& a, const fs::path& source) {
    if (auto& hook = before_file_hook()) hook(source);
    if (!is_utf8(source)) return fail("input path is not UTF-8");
    auto resolved = a.resolve_for(source.native(), false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto attributes = dovel_platform::paths::attributes_no_follow(*resolved);
    if (!attributes) return fail(attributes.error().message());
    if (attributes->kind == Kind::Link || attributes->kind == Kind::Special) return fail(kChanged);
    auto canonical = batch::absolute(*resolved);
    if (!canonical) return std::unexpected(canonical.error());
    // `source` was canonical at discovery, so making it canonical again must give the same path. A
    // difference means that a folder on the way has become a link.
    if (*canonical != source) return fail(kChanged);
    auto within_read = a.held_root(false);
    if (!within_read) return std::unexpected(within_read.error());
    return Checked{std::move(*resolved), attributes->identity, *within_read};
}

// A file's result published: its "ok" entry.
std::expected<Json, error::ToolError> publish_file(Automation& a, Recipe::Result result, const fs::path& source,
                                                   const fs::path& relative, const fs::path& out_dir) {
    auto target = output_target(a, out_dir, relative);
    if (!target) return std::unexpected(target.error());
    auto within_write = a.held_root(true);
    if (!within_write) return std::unexpected(within_write.error());
    auto written = publish(*target, *result.bytes, *within_write);
    if (!written) return std::unexpected(written.error());
    return Json{{"bytes", result.bytes->size()},
                {"output", dovel_engine::document::path_text(*written)},
                {"path", text_of(source)},
                {"status", "ok"},
                {"steps", std::move(result.steps)}};
}

}  // namespace

}  // namespace dovel_automation::batch

namespace dovel_automation {

// Arguments, output folder and discovery are settled before any file is started, and their errors
// end the call. After that a failing file only adds an entry to the report, and calling the batch
// off is what still ends it with an error.
std::expected<nlohmann::json, ToolError> Automation::doc_batch(const nlohmann::json& args) {
    namespace b = batch;
    auto recipe = b::Recipe::build(args, !session_.javascript_off());
    if (!recipe) return std::unexpected(recipe.error());
    const json::Args in(args);
    bool flags[3] = {};
    const std::string_view names[3] = {"recursive", "stop_on_error", "dry_run"};
    for (int i = 0; i < 3; ++i) {
        auto flag = in.opt_bool(names[i]);
        if (!flag) return std::unexpected(flag.error());
        flags[i] = flag->value_or(false);
    }
    // Bound by position, so this order must match that of `names`.
    const auto [recursive, stop_on_error, dry_run] = flags;
    auto given = in.strs("paths");
    if (!given) return std::unexpected(given.error());
    if (given->empty() || given->size() > 1000)
        return std::unexpected(ToolError::argument("paths must be 1 to 1000 files or folders"));
    auto out_text = in.str("out_dir");
    if (!out_text) return std::unexpected(out_text.error());
    auto out_resolved = resolve_for(*out_text, true, true);
    if (!out_resolved) return std::unexpected(out_resolved.error());
    auto out_dir = b::absolute(*out_resolved);
    if (!out_dir) return std::unexpected(out_dir.error());
    auto found = b::discover(*this, *given, *out_dir, recursive);
    if (!found) return std::unexpected(found.error());

    const auto& filter = b::file_filter();
    const auto& after = b::after_file_hook();
    nlohmann::json files = nlohmann::json::array();
    // Each entry as the report keeps it, told as it is made.
    const auto add = [&](nlohmann::json entry) {
        if (after) after(entry);
        files.push_back(std::move(entry));
    };
    for (auto& entry : found->skipped) {
        if (filter) {
            const auto path = entry.find("path");
            if (path != entry.end() && path->is_string() && !filter(fs::path(path->get<std::string>()))) continue;
        }
        add(std::move(entry));
    }
    std::uint64_t completed = 0, failed = 0;
    bool stopped = false;
    std::set<std::filesystem::path> reserved;
    nlohmann::json step_names = recipe->steps;
    const auto& progress = b::progress_hook();
    using File = std::pair<const fs::path, fs::path>;  // source and relative path
    // Points into `found->files`, which is not changed from here on, so the pointers stay valid.
    std::vector<const File*> chosen;
    for (const auto& file : found->files)
        if (!filter || filter(file.second)) chosen.push_back(&file);
    const std::size_t total = chosen.size();
    std::size_t done = 0;
    // With recognition, files are read side by side, a few ahead of the one
    // being published; each is checked (and told to the hook) on this
    // thread when it starts, and published here in order. A file started
    // before an earlier one failed under stop_on_error is not published.
    using Processed = std::expected<b::Recipe::Result, ToolError>;
    // A dry run processes nothing, and without recognition files go one at a time.
    const std::size_t at_once =
        recipe->has("ocr") && !dry_run
            ? files_at_once(chosen.size(), dovel_platform::usable_processor_count())
            : 1;
    // The files are the batch's steps: the steps inside each file (read on
    // this thread or beside it) go unreported, and a batch called off stops
    // before its next file is published.
    const dovel_platform::progress::QuietScope within_files;
    InOrder<Processed> work(at_once);
    // One for each file taken up, in order. `settled` holds an answer known straight away:
    // skipped, planned or failed its check. When it is empty, the next result from `work` belongs
    // to this ticket, so the two queues must stay in step.
    struct Ticket {
        const File* file = nullptr;
        std::optional<std::expected<nlohmann::json, ToolError>> settled;  // else its work is running
    };
    std::deque<Ticket> tickets;
    std::size_t next = 0;
    const auto panicked = [] { return error::failed("batch conversion panicked; no output was published"); };
    // Takes up files while there is room. A file settled here starts no work.
    const auto start = [&] {
        while (!stopped && next < chosen.size() && work.room()) {
            const File* file = chosen[next++];
            const fs::path& source = file->first;
            const fs::path& relative = file->second;
            Ticket t{file, std::nullopt};
            // Comes before check_file, so the hook is not told of files with an unsupported
            // extension.
            if (!recipe->accepts(source)) {
                t.settled = b::skipped_entry(source, "unsupported input extension");
            } else if (dry_run) {
                auto planned = b::output_target(*this, *out_dir, relative);
                if (planned) planned = b::plan(*planned, reserved);
                if (planned) {
                    std::string shown = dovel_engine::document::path_text(*planned);
                    std::replace(shown.begin(), shown.end(), '\\', '/');
                    t.settled = nlohmann::json{
                        {"output", shown}, {"path", b::text_of(source)}, {"status", "planned"}, {"steps", step_names}};
                } else {
                    t.settled = std::unexpected(planned.error());
                }
            } else {
                // Begins as the panic error, so if the check or its hook throws, the empty catch
                // leaves that error in place.
                std::expected<b::Checked, ToolError> checked = std::unexpected(panicked());
                try {
                    checked = b::check_file(*this, source);
                } catch (...) {
                }
                if (!checked) {
                    t.settled = std::unexpected(checked.error());
                } else {
                    // The task borrows `recipe`, which is declared before `work` and so outlives
                    // it; the checked file is moved in, as this round's locals are gone when the
                    // task runs.
                    work.start([&recipe, at_once, panicked, c = std::move(*checked)]() -> Processed {
                        // Turns an exception into an ordinary error value, which then reaches the
                        // file's entry through `work.next()`.
                        try {
                            return recipe->process(c.resolved, &c.identity, c.within, at_once);
                        } catch (...) {
                            return std::unexpected(panicked());
                        }
                    });
                }
            }
            tickets.push_back(std::move(t));
        }
    };
    // Each round starts what fits and then settles the oldest ticket. Entries thus follow the
    // order of the files even when a later one finishes first.
    for (;;) {
        start();
        // With no ticket left, either every file has been dealt with or the batch was stopped with
        // files not yet started.
        if (tickets.empty()) {
            // Stopped: the files not started are told as such.
            if (next >= chosen.size()) break;
            const File* file = chosen[next++];
            if (progress) progress(done++, total, file->first);
            add(b::skipped_entry(file->first, "stopped after error"));
            continue;
        }
        Ticket t = std::move(tickets.front());
        tickets.pop_front();
        const fs::path& source = t.file->first;
        const fs::path& relative = t.file->second;
        // A batch called off returns an error in place of the report. Files published before this
        // point stay where they are.
        if (!within_files.report(done, total, source.filename().string()))
            return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
        // Tells the number of files before this one, so the first call says 0.
        if (progress) progress(done++, total, source);
        std::expected<nlohmann::json, ToolError> entry;
        if (t.settled) {
            entry = std::move(*t.settled);
        } else {
            // Taken even after a stop: leaving a result in the queue would hand it to the next
            // ticket.
            Processed processed = work.next();
            if (!processed) {
                entry = std::unexpected(processed.error());
            } else if (!stopped) {
                try {
                    entry = b::publish_file(*this, std::move(*processed), source, relative, *out_dir);
                } catch (...) {
                    entry = std::unexpected(panicked());
                }
            }
        }
        // After a stop, a file already under way is reported as skipped whether its work went well
        // or not. With stop_on_error, `failed` therefore never goes above 1.
        if (stopped) {
            add(b::skipped_entry(source, "stopped after error"));
            continue;
        }
        if (entry) {
            // Counts published files only, so a dry run reports 0 completed beside its planned
            // entries.
            if (!dry_run && entry->contains("status") && (*entry)["status"] != "skipped") ++completed;
            add(std::move(*entry));
        } else {
            add(b::error_entry(source, entry.error().message()));
            ++failed;
            stopped = stop_on_error;
        }
    }
    // The answer is ignored because nothing is left to call off.
    if (total) (void)within_files.report(total, total, "every file done");
    std::uint64_t skipped = 0;
    // Counted from the finished entries, so it covers links found by discovery, unsupported
    // extensions and files left after a stop. If the second of five supported files fails under
    // stop_on_error, the report says 1 completed, 1 failed and 3 skipped.
    for (const auto& f : files) skipped += f["status"] == "skipped" ? 1 : 0;
    nlohmann::json report = nlohmann::json::object();
    report["completed"] = completed;
    report["dry_run"] = dry_run;
    report["failed"] = failed;
    report["files"] = std::move(files);
    report["skipped"] = skipped;
    report["stopped"] = stopped;
    return report;
}

namespace batch {

Output doc_batch(Automation& a, std::string_view, const nlohmann::json& args) { return one(a.doc_batch(args)); }

}  // namespace batch

}  // namespace dovel_automation
