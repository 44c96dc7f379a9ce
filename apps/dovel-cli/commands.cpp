#include "commands.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/ranges.h>

#include "automation/json.h"
#include "engine/display.h"
#include "engine/export.h"
#include "engine/session.h"
#include "render/inspect/core.h"
#include "render/raster.h"
#include "options.h"
#include "platform/error.h"
#include "platform/input.h"
#include "platform/staging.h"

namespace dovel_cli::commands {

namespace {

using options::OptionSpec;
using dovel_automation::json::quote;

constexpr OptionSpec kRenderOptions[] = {
    {"--page", true}, {"--dpi", true}, {"--out", true}, {"--password", true}};
constexpr OptionSpec kTextOptions[] = {{"--page", true}, {"--password", true}};
constexpr OptionSpec kCombineOptions[] = {{"--out", true}};
constexpr OptionSpec kExtractOptions[] = {{"--out", true}, {"--pages", true}, {"--password", true}};
constexpr OptionSpec kSplitOptions[] = {
    {"--every", true}, {"--before", true}, {"--out-dir", true}, {"--password", true}};

std::string_view trim(std::string_view s) {
    // Unicode white space within ASCII, plus the common multi-byte spaces.
    auto is_space_at_front = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        const char c = t.front();
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        for (std::string_view u : {"\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8",
                                   "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE1\x9A\x80"}) {
            if (t.substr(0, u.size()) == u) return u.size();
        }
        if (t.size() >= 3 && t.substr(0, 2) == "\xE2\x80" &&
            static_cast<unsigned char>(t[2]) >= 0x80 && static_cast<unsigned char>(t[2]) <= 0x8A) {
            return 3;
        }
        return 0;
    };
    auto is_space_at_back = [&](std::string_view t) -> std::size_t {
        for (std::size_t n = 1; n <= std::min<std::size_t>(3, t.size()); ++n) {
            const auto tail = t.substr(t.size() - n);
            if (is_space_at_front(tail) == n) return n;
        }
        return 0;
    };
    while (std::size_t n = is_space_at_front(s)) s.remove_prefix(n);
    while (std::size_t n = is_space_at_back(s)) s.remove_suffix(n);
    return s;
}

// Appends one item of a page list, refusing it before anything is stored
// when the list would name more than kMaxPageListEntries pages, or more than
// `budget` (then with `over_budget`).
Outcome append_item(std::vector<std::uint64_t>& out, std::string_view item, std::size_t budget,
                    const std::string& over_budget) {
    using options::positive_whole_number;
    const auto room = [&](std::uint64_t count) -> Outcome {
        if (out.size() + count > kMaxPageListEntries) {
            return fail(fmt::format("page list names more than {} pages", kMaxPageListEntries));
        }
        if (out.size() + count > budget) return fail(over_budget);
        return {};
    };
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) {
        const auto page = positive_whole_number(item);
        if (!page) return fail(fmt::format("bad page number {}", quote(item)));
        if (auto r = room(1); !r) return r;
        out.push_back(*page - 1);
        return {};
    }
    const auto first = positive_whole_number(trim(item.substr(0, dash)));
    const auto last = positive_whole_number(trim(item.substr(dash + 1)));
    if (!first || !last) return fail(fmt::format("bad page number {}", quote(item)));
    if (*last < *first) {
        return fail(fmt::format("bad page range {}: it ends before it starts", quote(item)));
    }
    if (*last - *first >= kMaxRangePages) {
        return fail(fmt::format("bad page range {}: more than {} pages", quote(item), kMaxRangePages));
    }
    if (auto r = room(*last - *first + 1); !r) return r;
    for (std::uint64_t p = *first; p <= *last; ++p) out.push_back(p - 1);
    return {};
}

// The extension of the file name after its last dot, ASCII lower-cased; a
// name whose only dot leads it has none.
std::string lower_extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace

namespace {

std::expected<dovel_platform::input::InputFile, CliError> read_file(const std::string& path) {
    auto file = dovel_platform::input::read_input_file(path);
    if (!file) {
        if (file.error().kind == dovel_platform::input::InputError::Kind::TooLarge) {
            return fail(fmt::format("{}: the file is larger than 512 MiB", path));
        }
        return fail(fmt::format("{}: {}", path, file.error().message()));
    }
    return std::move(*file);
}

}  // namespace

std::expected<SharedBytes, CliError> read(const std::string& path) {
    auto file = read_file(path);
    if (!file) return std::unexpected(file.error());
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
}

namespace {

// The file's bytes as the page renderer reads them, mapped rather than
// copied, and the same bytes as the engine's readers take them (a file
// naming /Encrypt, a form the display copy draws, a dynamic XFA form), on
// first use: a file of more than `kMappedFrom` bytes as the same mapping, a
// smaller one as a whole-file vector made from it.
class MappedFile {
public:
    explicit MappedFile(dovel_platform::input::MappedInput input)
        : input_(std::move(input)), data_(input_.owner, input_.bytes) {}
    const dovel_render::raster::FileData& data() const { return data_; }
    const dovel_cos::bytes::Buffer& bytes() {
        if (!bytes_) {
            if (input_.mapped && input_.bytes.size() > kMappedFrom) {
                bytes_ = dovel_cos::bytes::Buffer::mapped(input_.owner, input_.bytes);
            } else {
                bytes_ = std::make_shared<const std::vector<std::uint8_t>>(data_->begin(), data_->end());
                dovel_platform::input::drop_resident(input_);
            }
        }
        return bytes_;
    }
    // After a pass over every byte: the pages it brought in are let go.
    void scanned() { dovel_platform::input::drop_resident(input_); }
    // `shown` as the mapped bytes where it is the file's bytes unchanged
    // (display bytes with nothing to draw), a vector made of them let go:
    // what was opened over the mapping then serves, and the file is held
    // once.
    void settle(dovel_render::raster::FileData& shown) {
        if (bytes_ && (bytes_.is_vector() ? shown == bytes_.vector() : shown == data_)) {
            shown = data_;
            bytes_.reset();
        }
    }
    void reset() {
        data_ = nullptr;
        bytes_.reset();
        input_ = {};
    }

private:
    dovel_platform::input::MappedInput input_;
    dovel_render::raster::FileData data_;
    dovel_cos::bytes::Buffer bytes_;
};

std::uint64_t kept_count = 0;

// A new `T` kept until the process ends, never freed: for what the one
// command of a process holds to its end, whose memory then goes back to the
// system with the process rather than block by block. A process runs one
// command (`main` dispatches one), so nothing accumulates.
template <class T>
T& kept_to_exit() {
    static auto* const kept = new std::vector<std::shared_ptr<void>>();
    auto held = std::make_shared<T>();
    kept->push_back(held);
    ++kept_count;
    return *held;
}

std::expected<dovel_platform::input::MappedInput, CliError> map_file(const std::string& path) {
    auto file = dovel_platform::input::map_input_file(
        path, fmt::format("dovel-cli: {}: the file was shortened while it was being read\n", path));
    if (!file) {
        if (file.error().kind == dovel_platform::input::InputError::Kind::TooLarge) {
            return fail(fmt::format("{}: the file is larger than 512 MiB", path));
        }
        return fail(fmt::format("{}: {}", path, file.error().message()));
    }
    return std::move(*file);
}

std::expected<MappedFile, CliError> read_mapped(const std::string& path) {
    auto file = map_file(path);
    if (!file) return std::unexpected(file.error());
    return MappedFile(std::move(*file));
}

}  // namespace

std::expected<dovel_cos::bytes::Buffer, CliError> read_buffer(const std::string& path) {
    std::error_code unknown;
    if (std::filesystem::file_size(path, unknown) <= kMappedFrom && !unknown) {
        auto whole = read(path);
        if (!whole) return std::unexpected(whole.error());
        return dovel_cos::bytes::Buffer(std::move(*whole));
    }
    auto file = map_file(path);
    if (!file) return std::unexpected(file.error());
    if (file->mapped) return dovel_cos::bytes::Buffer::mapped(file->owner, file->bytes);
    return dovel_cos::bytes::Buffer(std::static_pointer_cast<const std::vector<std::uint8_t>>(file->owner));
}

std::uint64_t kept_to_exit_count() { return kept_count; }

namespace {

std::atomic<std::uint64_t> let_go_aside{0};

// Lets a session go on a thread of its own, joined when this is dropped: a
// dynamic form's session holds its template, live form and script trees (a
// few hundred thousand blocks), which `render` needs no more once it has the
// laid-out bytes. Without a thread it is let go here.
struct LetGoAside {
    std::jthread thread;
    void take(std::unique_ptr<dovel_engine::session::Session> session) {
        try {
            thread = std::jthread([s = std::move(session)]() mutable { s.reset(); });
            let_go_aside.fetch_add(1);
        } catch (...) {
            // No thread: the session went with the call that was not
            // started, here.
        }
    }
};

}  // namespace

std::uint64_t sessions_let_go_aside() { return let_go_aside.load(); }

std::expected<StampedRead, CliError> read_stamped(const std::string& path) {
    auto file = read_file(path);
    if (!file) return std::unexpected(file.error());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file->bytes));
    auto stamp = dovel_engine::disk_stamp::stamp(file->identity, *bytes);
    return StampedRead{std::move(bytes), std::move(stamp)};
}

std::expected<std::vector<std::uint64_t>, CliError> page_list(std::string_view text) {
    return page_list(text, kMaxPageListEntries, "");
}

std::expected<std::vector<std::uint64_t>, CliError> page_list(std::string_view text,
                                                              std::size_t budget,
                                                              const std::string& over_budget) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const auto piece = text.substr(start, comma == std::string_view::npos ? text.npos
                                                                               : comma - start);
        if (auto r = append_item(out, trim(piece), budget, over_budget); !r) return std::unexpected(r.error());
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

Outcome write_pdf(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return write_output_file(path, bytes);
}

Outcome write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (auto r = dovel_platform::staging::write_atomically(path, bytes); !r) {
        return fail(fmt::format("{}: {}", path.string(), r.error().message()));
    }
    return {};
}

Outcome write_pdf_over(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       const dovel_engine::disk_stamp::Stamp& stamp) {
    namespace staging = dovel_platform::staging;
    bool changed = false;
    const auto replacement = dovel_engine::disk_stamp::replacing_unchanged(path, stamp, changed);
    auto r = staging::write_atomically(path, bytes, staging::staging_suffixes(), staging::Flush::Now,
                                       replacement);
    if (changed) return fail(dovel_engine::disk_stamp::kChangedOnDiskMessage);
    if (!r) return fail(fmt::format("{}: {}", path.string(), r.error().message()));
    return {};
}

std::string file_stem(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return dovel_automation::json::lossy_utf8(path.string());
    }
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return dovel_automation::json::lossy_utf8(stem);
}

namespace {

// False when the file opens in a session and its permissions forbid copying
// its content; an open that fails allows it. Only a file naming an /Encrypt
// entry can withhold copying: the others need no document load for it. The
// answer needs the permissions alone, not a prepared document.
//
// A file the renderer opened (`opened`) from its cross-reference chain, its
// map not rebuilt from a scan of the file, with no /Encrypt in its trailer,
// has its pages read as stored: nothing withholds copying, and no more of
// the file than the renderer read is looked at.
bool copying_allowed(MappedFile& file, const std::optional<std::string>& password,
                     const dovel_render::raster::ParsedPdf& opened) {
    if (opened && dovel_render::raster::read_as_stored(*opened)) return true;
    const bool may_withhold = may_name_encrypt(*file.data());
    file.scanned();
    if (!may_withhold) return true;
    return dovel_engine::session::Session().copying_allowed(file.bytes(), password);
}

// The password in the renderer's form; none without one.
std::optional<std::string> render_password(MappedFile& file, const std::optional<std::string>& password) {
    if (!password) return std::nullopt;
    return dovel_engine::display::render_password_for(file.bytes(), password);
}

// The file opened in the session. Without a password the summary the
// command read of the same bytes is the session's: it is not read again.
std::expected<dovel_engine::session::DocId, dovel_render::OpenError> open_summarized(
    dovel_engine::session::Session& session, const std::string& file, const dovel_engine::document::Bytes& bytes,
    const std::optional<std::string>& password, std::optional<dovel_render::inspect::DocInfo> summary) {
    if (password || !summary) return session.open(file, std::nullopt, bytes, password);
    auto prepared = session.prepare_inspected(file, bytes, std::move(*summary));
    if (!prepared) return std::unexpected(prepared.error());
    return session.commit_open(std::move(*prepared));
}

// "{command}: there is no page {page}: the document has {count} page(s)".
std::string page_past_end(std::string_view command, std::uint64_t page, std::size_t count) {
    return fmt::format("{}: there is no page {}: the document has {} page{}", command, page, count,
                       count == 1 ? "" : "s");
}
}  // namespace

Outcome render(const Args& args) {
    if (auto r = options::validate_options("render", args, kRenderOptions); !r) return r;
    if (options::positional(args, kRenderOptions).empty()) return fail("render: missing file");
    if (!options::positive_whole_number(options::flag(args, "--page").value_or("1"))) {
        return fail("bad --page: expected a positive page number");
    }
    const std::string dpi = options::flag(args, "--dpi").value_or("96");
    if (!options::positive_float(dpi)) {
        return fail(fmt::format("bad --dpi: expected a positive number of dots per inch, got {}",
                                quote(dpi)));
    }
    const auto out = options::flag(args, "--out");
    if (!out) return fail("render: missing --out (.png, .jpg, .tif or .pam)");
    const std::string ext = lower_extension(*out);
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "tif" && ext != "tiff" &&
        ext != "pam") {
        return fail(fmt::format("render: --out {}: use a .png, .jpg, .tif or .pam name", *out));
    }
    const std::uint64_t page = *options::positive_whole_number(options::flag(args, "--page").value_or("1"));
    const float resolution = *options::positive_float(dpi);
    if (!(resolution / 72.0f > 0)) {
        return fail(fmt::format("bad --dpi: {} dots per inch is too small to draw a page", dpi));
    }
    const std::string file = options::positional(args, kRenderOptions).front();
    auto bytes = read_mapped(file);
    if (!bytes) return std::unexpected(bytes.error());
    const std::optional<std::string> password = options::flag(args, "--password");
    const auto render_password = commands::render_password(*bytes, password);
    dovel_render::raster::RenderConfig config;
    if (render_password) config.password = std::make_shared<const std::string>(*render_password);
    config.strict_scale = true;
    // The file opened for drawing first: what it holds decides which of the
    // costlier steps are needed. Only a form can be a dynamic XFA form, and
    // only annotations and form fields can miss their appearances.
    auto opened = dovel_render::raster::open_or_null(bytes->data(), config.password);
    if (!copying_allowed(*bytes, password, opened)) {
        return fail(
            "render: the document's permissions don't allow copying its pages as images; pass the owner "
            "password with --password to render it");
    }
    // Why the file can't be opened, in the words `info`, `text` and the
    // session use: a missing or wrong password, an encryption that can't be
    // read, or why the file is no readable PDF.
    std::optional<std::string> unreadable;
    if (!opened) {
        using dovel_render::OpenError;
        auto inspected = dovel_render::inspect::core::inspect(bytes->bytes(), render_password);
        if (!inspected && (std::holds_alternative<OpenError::PasswordRequired>(inspected.error().kind()) ||
                           std::holds_alternative<OpenError::WrongPassword>(inspected.error().kind()))) {
            return fail(inspected.error().message());
        }
        if (!inspected) unreadable = inspected.error().message();
    }
    dovel_render::raster::FileData shown = bytes->data();
    bool dynamic_xfa = false;
    std::optional<dovel_render::inspect::DocInfo> inspected;
    if (!opened || dovel_render::raster::has_xfa(*opened)) {
        auto read = dovel_render::inspect::core::inspect(bytes->bytes(), render_password);
        dynamic_xfa = read && read->xfa_dynamic == true;
        if (dynamic_xfa) inspected = std::move(*read);
    }
    // Declared before what the page is drawn with, so that the session is let
    // go while it draws and the thread joined after.
    LetGoAside letting_go;
    if (dynamic_xfa) {
        auto session = std::make_unique<dovel_engine::session::Session>();
        // The pages after the one drawn are not laid out.
        session->set_xfa_pages(page);
        // The page is drawn and the session let go: nothing is saved, and
        // nothing but the page is asked of it.
        session->set_xfa_never_saved(true);
        session->set_pages_only(true);
        auto reopened = open_summarized(*session, file, bytes->bytes(), password, std::move(inspected));
        if (!reopened) return fail(reopened.error().message());
        const auto* doc = session->get(*reopened);
        if (!doc) return fail("render: the document could not be opened");
        shown = dovel_render::raster::file_data(doc->display_bytes);
        letting_go.take(std::move(session));
    } else if (!opened || dovel_render::raster::may_draw_missing_appearances(*opened, page - 1)) {
        // Only the drawn page's comments and the form's fields can lack
        // what the display copy would draw on it.
        const auto read = opened ? dovel_render::raster::page_annotations_through(*opened, page - 1) : std::nullopt;
        shown = dovel_render::raster::file_data(dovel_engine::display::display_bytes_for(
            bytes->bytes(), password, true, page - 1, read ? &*read : nullptr));
        bytes->settle(shown);
    }
    // A display copy is the file with an update added: its opening starts
    // from what the file's opening read.
    auto shown_doc = shown == bytes->data() ? opened : dovel_render::raster::open_or_null(shown, config.password, opened);
    std::optional<dovel_render::raster::PageRenderer> renderer(std::in_place, std::move(shown_doc), shown,
                                                               std::move(config));
    dovel_render::raster::RenderRequest request;
    request.page = page - 1;
    request.scale = resolution / 72.0f;
    auto rendered = renderer->render(request);
    if (rendered.error && renderer->page_count() == 0) {
        // No page to draw: the reason `info` gives, where it refuses the
        // file. The display copy can read what the file's own reading could
        // not; when it can't either, that reading's reason is the refusal.
        if (unreadable) return fail(*unreadable);
        if (opened)
            if (auto inspected = dovel_render::inspect::core::inspect(bytes->bytes(), render_password); !inspected)
                return fail(inspected.error().message());
    }
    if (rendered.error && renderer->page_count() > 0 && page > renderer->page_count()) {
        return fail(page_past_end("render", page, renderer->page_count()));
    }
    if (rendered.error) return fail(*rendered.error);
    // What drew the page (the file, its reading and caches) is let go before
    // the image is encoded.
    renderer.reset();
    opened.reset();
    shown = nullptr;
    bytes->reset();
    const auto pixels = rendered.pixels.bytes();
    std::vector<std::uint8_t> encoded;
    if (ext == "pam") {
        const std::string header = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                               rendered.width, rendered.height);
        encoded.reserve(header.size() + pixels.size());
        encoded.insert(encoded.end(), header.begin(), header.end());
        encoded.insert(encoded.end(), pixels.begin(), pixels.end());
    } else {
        namespace ex = dovel_engine::export_;
        const ex::ImageFormat format = ext == "png" ? ex::kPng : (ext == "jpg" || ext == "jpeg") ? ex::kJpeg : ex::kTiff;
        // The encoder may write over the pixels, and lets them go once it
        // no longer needs them.
        const std::span<std::uint8_t> writable(reinterpret_cast<std::uint8_t*>(rendered.pixels.data.data()),
                                               pixels.size());
        auto image = ex::encode_image_over(rendered.width, rendered.height, writable, format, 90, resolution,
                                           [&] { rendered.pixels = {}; });
        if (!image) return fail(image.error());
        encoded = std::move(*image);
    }
    if (auto w = write_output_file(*out, encoded); !w) return w;
    std::string status = fmt::format("rendered page {} at {} dpi: {}\u00d7{} px in {} ms\n", page, resolution,
                                     rendered.width, rendered.height, rendered.elapsed_ms);
    for (const auto kind : rendered.warnings)
        status += fmt::format("warning: page {}: {}\n", page, dovel_render::raster::warning_sentence(kind));
    std::fputs(status.c_str(), stderr);
    return {};
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether some reading of a name's bytes (after its slash) gives `word`:
// valid # escapes are decoded; a malformed '#' is read as itself, dropped,
// or dropped with the one hex digit after it, as readers differ there.
bool name_reads_as(std::string_view token, std::size_t i, std::string& sofar, std::string_view word) {
    if (sofar.size() > word.size() || word.substr(0, sofar.size()) != sofar) return false;
    if (i == token.size()) return sofar == word;
    auto with = [&](std::string_view add, std::size_t next) {
        const std::size_t keep = sofar.size();
        sofar += add;
        const bool r = name_reads_as(token, next, sofar, word);
        sofar.resize(keep);
        return r;
    };
    if (token[i] != '#') return with(token.substr(i, 1), i + 1);
    const int hi = i + 1 < token.size() ? hex_value(token[i + 1]) : -1;
    const int lo = i + 2 < token.size() ? hex_value(token[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
        const char c = static_cast<char>(hi * 16 + lo);
        return with(std::string_view(&c, 1), i + 3);
    }
    return with("#", i + 1) || with("", i + 1) || (hi >= 0 && with("", i + 2));
}

}  // namespace

bool may_name_encrypt(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kWord = "Encrypt";
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    auto regular = [](char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0' || c == '(' ||
                 c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
                 c == '%');
    };
    // Any reading takes at most 3 bytes per letter: a name that reads "Encrypt"
    // through escapes is at most 21 bytes after its slash.
    constexpr std::size_t kLongest = 3 * kWord.size();
    std::string sofar;
    // Only two pairs of bytes can begin what is looked for: "En" the letters
    // themselves, and a slash before 'E' or '#' a name whose first letter may
    // read 'E'. Each is looked at where it stands (a pair is rare in stream
    // data, where every byte stopped at, such as '#', is 1 in 256).
    auto found_at = [&](std::size_t i) {
        if (p[i] == 'E') return all.substr(i, kWord.size()) == kWord;
        const std::size_t start = i + 1;
        std::size_t end = start;
        bool escaped = false;
        while (end < n && end - start <= kLongest && regular(all[end])) escaped |= all[end++] == '#';
        if (!escaped || end - start > kLongest) return false;
        sofar.clear();
        return name_reads_as(all.substr(start, end - start), 0, sofar, kWord);
    };
    auto pair = [](std::uint8_t a, std::uint8_t b) {
        return (a == 'E' && b == 'n') || (a == '/' && (b == 'E' || b == '#'));
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen places at a time: the whole file is passed once, at about the
    // speed of reading it.
    const __m128i letter_e = _mm_set1_epi8('E'), letter_n = _mm_set1_epi8('n');
    const __m128i slash = _mm_set1_epi8('/'), hash = _mm_set1_epi8('#');
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i letters = _mm_and_si128(_mm_cmpeq_epi8(a, letter_e), _mm_cmpeq_epi8(b, letter_n));
        const __m128i names = _mm_and_si128(_mm_cmpeq_epi8(a, slash),
                                            _mm_or_si128(_mm_cmpeq_epi8(b, letter_e), _mm_cmpeq_epi8(b, hash)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letters, names))); bits != 0;
             bits &= bits - 1) {
            if (found_at(i + static_cast<std::size_t>(__builtin_ctz(bits)))) return true;
        }
    }
#endif
    for (; i + 1 < n; ++i) {
        if (pair(p[i], p[i + 1]) && found_at(i)) return true;
    }
    return false;
}

Outcome text(const Args& args) {
    if (auto r = options::validate_options("text", args, kTextOptions); !r) return r;
    if (options::positional(args, kTextOptions).empty()) return fail("text: missing file");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--page") {
            if (i + 1 >= args.size() || !options::positive_whole_number(args[i + 1])) {
                return fail("bad --page: expected a positive page number");
            }
            ++i;
        } else if (options::is_option(args[i])) {
            ++i;
        }
    }
    const std::optional<std::uint64_t> page = [&]() -> std::optional<std::uint64_t> {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--page") return options::positive_whole_number(args[i + 1]);
            if (options::is_option(args[i])) ++i;
        }
        return std::nullopt;
    }();
    const std::string file = options::positional(args, kTextOptions).front();
    auto bytes = read_mapped(file);
    if (!bytes) return std::unexpected(bytes.error());
    const std::optional<std::string> password = options::flag(args, "--password");
    const auto render_password = commands::render_password(*bytes, password);
    dovel_render::raster::RenderConfig config;
    if (render_password) config.password = std::make_shared<const std::string>(*render_password);
    // A dynamic XFA form is read as the session lays it out, as `render`
    // draws it and every tool reads it, not as the file's own pages (the
    // page a viewer without XFA shows).
    auto opened = dovel_render::raster::open_or_null(bytes->data(), config.password);
    if (!copying_allowed(*bytes, password, opened)) {
        return fail(
            "text: the document's permissions don't allow copying its text; pass the owner password with "
            "--password to extract it");
    }
    dovel_render::raster::FileData shown = bytes->data();
    // The form's session serves to the command's end, and the process ends
    // with the command: it is kept to the process's end (its laid-out form,
    // template and script trees, a few hundred thousand blocks, go back to
    // the system with the process). No thread of it is left running: its
    // script worker ends with the opening scripts, and its render workers
    // would start on a first request, which `text` never makes.
    dovel_engine::session::Session* session = nullptr;
    if (opened && dovel_render::raster::has_xfa(*opened)) {
        auto inspected = dovel_render::inspect::core::inspect(bytes->bytes(), render_password);
        if (inspected && inspected->xfa_dynamic == true) {
            session = &kept_to_exit<dovel_engine::session::Session>();
            // One page asked for: the pages after it are not laid out.
            if (page) session->set_xfa_pages(*page);
            // Text needs the pictures' places, not their pixels.
            session->set_xfa_pictures_off(true);
            // Nothing is saved, and nothing but the pages is asked of it.
            session->set_xfa_never_saved(true);
            session->set_pages_only(true);
            auto reopened = open_summarized(*session, file, bytes->bytes(), password, std::move(*inspected));
            if (!reopened) return fail(fmt::format("text: {}", reopened.error().message()));
            const auto* doc = session->get(*reopened);
            if (!doc) return fail("text: the document could not be opened");
            shown = dovel_render::raster::file_data(doc->display_bytes);
        }
    }
    if (!session &&
        (!opened || dovel_render::raster::may_draw_missing_appearances(*opened, page ? *page - 1 : SIZE_MAX))) {
        // Text is read from what the pages show: the appearances the display
        // copy draws for fields and comments that lack them (the options of
        // a list box under /NeedAppearances), not the verdicts of signatures.
        const auto read = opened && page ? dovel_render::raster::page_annotations_through(*opened, *page - 1)
                                         : std::nullopt;
        shown = dovel_render::raster::file_data(dovel_engine::display::display_bytes_for(
            bytes->bytes(), password, /*draw_verdicts=*/false,
            page ? std::optional<std::size_t>(*page - 1) : std::nullopt, read ? &*read : nullptr));
        bytes->settle(shown);
    }
    // A display copy is the file with an update added: its opening starts
    // from what the file's opening read.
    auto shown_doc = shown == bytes->data() ? opened : dovel_render::raster::open_or_null(shown, config.password, opened);
    dovel_render::raster::PageRenderer renderer(std::move(shown_doc), shown, std::move(config));
    // One page asked for: the page tree is read no further than it.
    const std::size_t count = page ? 0 : renderer.page_count();
    if (page ? !renderer.has_pages() : count == 0) {
        auto stored = dovel_render::inspect::core::inspect(bytes->bytes(), render_password);
        if (!stored) return fail(fmt::format("text: {}", stored.error().message()));
        if (!stored->pages.empty()) return fail("text: the document could not be parsed");
    }
    std::vector<std::uint64_t> indices;
    if (page) {
        indices.push_back(*page - 1);
    } else {
        for (std::size_t i = 0; i < count; ++i) indices.push_back(i);
    }
    std::vector<std::string> failed;
    bool first = true;
    for (const std::uint64_t index : indices) {
        const auto rendered = renderer.render(dovel_render::raster::RenderRequest::text(index));
        // A page past the end: the count is read only now.
        if (rendered.error && page && renderer.page_count() > 0 && *page > renderer.page_count()) {
            return fail(page_past_end("text", *page, renderer.page_count()));
        }
        if (rendered.error) {
            std::fputs(fmt::format("page {}: {}\n", index + 1, *rendered.error).c_str(), stderr);
            failed.push_back(std::to_string(index + 1));
            first = false;
            continue;
        }
        std::string out;
        if (!first) out = "\f\n";
        first = false;
        if (rendered.text) out += rendered.text->plain_text();
        if (auto w = write_stdout_line(out); !w) return w;
    }
    if (!failed.empty()) return fail(fmt::format("text: page(s) {} could not be read", fmt::join(failed, ", ")));
    return {};
}

Outcome combine(const Args& args) {
    if (auto r = options::validate_options("combine", args, kCombineOptions); !r) return r;
    const auto out = options::flag(args, "--out");
    if (!out) return fail("combine: missing --out");
    const auto inputs = options::positional(args, kCombineOptions);
    if (inputs.size() < 2) return fail("combine: give at least two input files");
    if (inputs.size() > kMaxCombineInputs) {
        return fail(fmt::format("combine: give at most {} input files", kMaxCombineInputs));
    }
    std::vector<dovel_engine::assemble::Source> sources;
    sources.reserve(inputs.size());
    std::uint64_t total = 0;
    for (const auto& input : inputs) {
        // The size on disk is checked before the read, the bytes read after.
        std::error_code ec;
        const auto size = std::filesystem::file_size(input, ec);
        if (!ec && size > kMaxCombinedInput - total) {
            return fail("combined input exceeds the 512 MiB safety limit");
        }
        auto bytes = read(input);
        if (!bytes) return std::unexpected(bytes.error());
        if ((*bytes)->size() > kMaxCombinedInput - total) {
            return fail("combined input exceeds the 512 MiB safety limit");
        }
        total += (*bytes)->size();
        sources.push_back({file_stem(input), std::move(*bytes)});
    }
    dovel_engine::session::Session session;
    auto combined = session.combine(std::move(sources));
    if (!combined) return fail(combined.error().message());
    return write_pdf(*out, **combined);
}

namespace {

// Reads and opens the command's file in a new session.
std::expected<dovel_engine::session::DocId, CliError> open_input(
    dovel_engine::session::Session& session, const std::string& path, const Args& args) {
    auto bytes = read(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto id = session.open(path, std::filesystem::path(path), std::move(*bytes),
                           options::flag(args, "--password"));
    if (!id) return fail(id.error().message());
    return *id;
}

}  // namespace

Outcome extract(const Args& args) {
    if (auto r = options::validate_options("extract", args, kExtractOptions); !r) return r;
    const auto files = options::positional(args, kExtractOptions);
    if (files.empty()) return fail("extract: missing file");
    const auto out = options::flag(args, "--out");
    if (!out) return fail("extract: missing --out");
    const auto pages = options::flag(args, "--pages");
    if (!pages) return fail("extract: missing --pages");
    auto list = page_list(*pages);
    if (!list) return std::unexpected(list.error());
    dovel_engine::session::Session session;
    auto id = open_input(session, files.front(), args);
    if (!id) return std::unexpected(id.error());
    auto made = session.extract(*id, *list);
    if (!made) return fail(made.error().message());
    return write_pdf(*out, **made);
}

std::string part_file_name(std::string_view stem, std::uint64_t first, std::uint64_t last) {
    return first == last ? fmt::format("{}-p{}.pdf", stem, first)
                         : fmt::format("{}-p{}-{}.pdf", stem, first, last);
}

Outcome split(const Args& args) {
    if (auto r = options::validate_options("split", args, kSplitOptions); !r) return r;
    const auto files = options::positional(args, kSplitOptions);
    if (files.empty()) return fail("split: missing file");
    const auto every = options::flag(args, "--every");
    const auto before = options::flag(args, "--before");
    if (every.has_value() == before.has_value()) {
        return fail("split: give either --every N or --before PAGES");
    }
    dovel_engine::assemble::SplitRule rule;
    if (every) {
        const auto n = options::positive_whole_number(*every);
        if (!n) {
            return fail(fmt::format("bad --every: expected a positive whole number of pages, got {}",
                                    quote(*every)));
        }
        rule = dovel_engine::assemble::Every{*n};
    } else {
        auto list = page_list(*before);
        if (!list) return std::unexpected(list.error());
        rule = dovel_engine::assemble::Before{std::move(*list)};
    }
    const std::filesystem::path folder = options::flag(args, "--out-dir").value_or(".");
    dovel_engine::session::Session session;
    auto id = open_input(session, files.front(), args);
    if (!id) return std::unexpected(id.error());
    const std::string stem = file_stem(files.front());
    // Checks and ranges first, then the folder, then one part at a time:
    // each part is written as soon as it is made, so only one is held.
    auto ranges = session.split_plan(*id, rule);
    if (!ranges) return fail(ranges.error().message());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("split: --out-dir {}: {}", folder.string(), ec.message()));
    auto walked = session.split_pages(*id);
    if (!walked) return fail(walked.error().message());
    // The parts reach the disk together, flushed once before success.
    const auto suffixes = dovel_platform::staging::staging_suffixes();
    for (const auto& range : *ranges) {
        auto part = session.split_part(*id, range, *walked);
        if (!part) return fail(part.error().message());
        const auto path = folder / part_file_name(stem, part->first, part->last);
        if (auto r = dovel_platform::staging::write_atomically(path, *part->bytes, suffixes,
                                                                dovel_platform::staging::Flush::Later);
            !r) {
            return fail(fmt::format("{}: {}", path.string(), r.error().message()));
        }
        if (auto printed = write_stdout_line(path.string()); !printed) return printed;
    }
    if (auto flushed = dovel_platform::staging::flush_written(folder); !flushed) {
        return fail(fmt::format("split: --out-dir {}: {}", folder.string(), flushed.error().message()));
    }
    return {};
}

}  // namespace dovel_cli::commands
