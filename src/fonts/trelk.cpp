/*
 * Loads the built-in font files, opens them in FreeType, and measures and wraps text with Inter's
 * advances. A TrelkFont only describes a face: its path is the key under which program() finds the
 * bytes in a process-wide cache filled on first use. opened() builds on those bytes but keeps its
 * FreeType faces per thread. Character lookup and measuring go through opened(), so an unreadable
 * file ends in a null face or zero widths. The faces of the fonts folder are looked up once, and
 * document_faces() lets a replacement list take precedence over them.
 */
#include "fonts/trelk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "fonts/fonts_dir.h"
#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::trelk {

namespace {

constexpr TrelkFont kFullFaces[] = {INTER_REGULAR_FACE, INTER_SEMIBOLD_FACE};

// The once_flag can be neither copied nor moved, so each entry is built in place inside the map.
struct Loaded {
    std::once_flag once;
    Program program;
    std::string error;
};

// Reads a regular file of at most kMaxFaceFileBytes; the error is a sentence.
Program read_face_file(const std::string& path, std::string& error) {
    // Failures return this empty buffer, not a null pointer, so callers can dereference a Program
    // without a check.
    auto empty = std::make_shared<const std::vector<std::uint8_t>>();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one; the fstat below then turns both away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = fmt::format("the built-in font {} can't be read: {}", path, std::strerror(errno));
        return empty;
    }
    struct stat st {};
    std::vector<std::uint8_t> bytes;
    // Asking the open descriptor, not the path, makes the checks hold for the very file that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fmt::format("the built-in font {} is not a regular file", path);
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFaceFileBytes) {
        error = fmt::format("the built-in font {} is larger than 16 MiB", path);
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may return fewer bytes than asked for, so the loop goes on from got. An interrupted
        // call is repeated; end of file or another error ends the loop, and the count check below
        // discards the partial bytes.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != bytes.size()) {
            error = fmt::format("the built-in font {} can't be read in full", path);
            bytes.clear();
        }
    }
    ::close(fd);
    if (bytes.empty()) return empty;
    // A collection (WenQuanYi Micro Hei's) is used by its first face.
    if (bytes.size() >= 4 && pdf::be32(bytes, 0) == pdf::tag("ttcf")) {
        auto face = pdf::collection_face0(bytes);
        if (!face) {
            error = fmt::format("the built-in font {} is a collection without a usable first face", path);
            return empty;
        }
        bytes = std::move(*face);
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// Each thread's own map of pointers answers repeat calls without the lock; the shared map is
// locked only to find or add a slot. A failed read is kept like a good one, so a file installed
// later is not noticed by a running process.
Loaded& loaded(std::string_view path) {
    thread_local std::map<std::string, Loaded*, std::less<>> seen;
    if (auto it = seen.find(path); it != seen.end()) return *it->second;
    static std::mutex mutex;
    static std::map<std::string, Loaded, std::less<>> all;  // never shrinks: entries stay put
    Loaded* slot = nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = all.find(path);
        if (it == all.end()) it = all.try_emplace(std::string(path)).first;
        slot = &it->second;
    }
    // The read runs outside the mutex, so a slow file holds up only the threads that want the same
    // path. call_once makes those wait until program and error are complete.
    std::call_once(slot->once, [&] { slot->program = read_face_file(std::string(path), slot->error); });
    seen.emplace(std::string(path), slot);
    return *slot;
}

}  // namespace

// The path alone picks the entry: two TrelkFonts with the same path share one program, whatever
// their family and style.
const Program& TrelkFont::program() const { return loaded(path).program; }
const std::string& TrelkFont::load_error() const { return loaded(path).error; }

std::span<const TrelkFont> full_faces() { return kFullFaces; }

namespace {

constexpr std::string_view kArabScripts[] = {"Arab"};
constexpr std::string_view kHebrScripts[] = {"Hebr"};
constexpr std::string_view kThaiScripts[] = {"Thai"};
constexpr std::string_view kJpanScripts[] = {"Hani", "Hira", "Kana"};
constexpr std::string_view kDevaScripts[] = {"Deva"};
constexpr std::string_view kHansScripts[] = {"Hani", "Hang"};

// A face of the fonts folder: its family, style, scripts and the file's
// path within the folder.
struct FolderFace {
    std::string_view tag;  // the script folder, and what script_face asks for
    std::string_view family;
    std::string_view style;
    std::span<const std::string_view> scripts;
    std::string_view file;
};

constexpr FolderFace kFolderFaces[] = {
    {"Arab", "Noto Sans Arabic", "Regular", kArabScripts, "Arab/NotoSansArabic-Regular.ttf"},
    {"Hebr", "Noto Sans Hebrew", "Regular", kHebrScripts, "Hebr/NotoSansHebrew-Regular.ttf"},
    {"Thai", "Noto Sans Thai", "Regular", kThaiScripts, "Thai/NotoSansThai-Regular.ttf"},
    {"Jpan", "IPAGothic", "Regular", kJpanScripts, "Jpan/ipag.ttf"},
    {"Latn", "Noto Sans", "Regular", kInterScripts, "Latn/NotoSans-Regular.ttf"},
    {"Deva", "Noto Sans Devanagari", "Regular", kDevaScripts, "Deva/NotoSansDevanagari-Regular.ttf"},
    {"Hans", "WenQuanYi Micro Hei", "Regular", kHansScripts, "Hans/wqy-microhei.ttc"},
};

// The faces of the fonts folder whose file is there (a regular file of at
// most kMaxFaceFileBytes), looked for once; their paths live as long as the
// process.
struct FolderFaces {
    std::vector<std::string> paths;  // by kFolderFaces index; "" when absent
    std::vector<std::optional<TrelkFont>> faces;

    // Both vectors get their full size before they are filled. Each TrelkFont keeps a view into
    // its string in paths, and moving a short string can move its characters too, so paths must
    // not grow or change once faces are set.
    FolderFaces() {
        const std::string_view dir = build::kFontsDir;
        paths.resize(std::size(kFolderFaces));
        faces.resize(std::size(kFolderFaces));
        if (dir.empty()) return;
        for (std::size_t i = 0; i < std::size(kFolderFaces); ++i) {
            std::string path = fmt::format("{}/{}", dir, kFolderFaces[i].file);
            struct stat st {};
            // Only the metadata is checked here, so a listed face can still turn out to have an
            // empty program when its file can't be opened.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                static_cast<std::uint64_t>(st.st_size) > kMaxFaceFileBytes || st.st_size == 0)
                continue;
            paths[i] = std::move(path);
        }
        for (std::size_t i = 0; i < std::size(kFolderFaces); ++i) {
            if (paths[i].empty()) continue;
            const FolderFace& f = kFolderFaces[i];
            faces[i] = TrelkFont{f.family, f.style, f.scripts, paths[i]};
        }
    }

    const TrelkFont* find(std::string_view tag) const {
        for (std::size_t i = 0; i < std::size(kFolderFaces); ++i)
            if (kFolderFaces[i].tag == tag && faces[i]) return &*faces[i];
        return nullptr;
    }
};

// Handed out by reference because the faces of a copy would still view the paths of the original.
const FolderFaces& folder_faces() {
    static const FolderFaces faces;
    return faces;
}

std::mutex document_override_mutex;
// nullopt means the build's own faces; an empty vector is a real replacement that means no faces.
std::optional<std::vector<TrelkFont>> document_override;

}  // namespace

std::string_view fonts_dir() { return build::kFontsDir; }

const TrelkFont* script_face(std::string_view tag) {
    // The folder table also holds the document faces, so this check is what makes "Latn" give null
    // here even when its file is present.
    if (tag != "Arab" && tag != "Hebr" && tag != "Thai" && tag != "Deva") return nullptr;
    return folder_faces().find(tag);
}

const TrelkFont* own_document_face(std::string_view tag) {
    if (tag != "Jpan" && tag != "Latn" && tag != "Hans") return nullptr;
    return folder_faces().find(tag);
}

// Returns a copy, so a later set_document_faces does not change a list already handed out. The
// names and paths in it remain views of strings owned elsewhere.
std::vector<TrelkFont> document_faces() {
    {
        std::lock_guard lock(document_override_mutex);
        if (document_override) return *document_override;
    }
    std::vector<TrelkFont> out;
    for (std::string_view tag : {std::string_view("Jpan"), std::string_view("Latn"), std::string_view("Hans")})
        if (const TrelkFont* face = folder_faces().find(tag)) out.push_back(*face);
    return out;
}

void set_document_faces(std::optional<std::vector<TrelkFont>> faces) {
    std::lock_guard lock(document_override_mutex);
    document_override = std::move(faces);
}

const TrelkFont* face_of_program(std::span<const std::uint8_t> program) {
    // An empty span could otherwise match the empty program of a face whose file is missing.
    if (program.empty()) return nullptr;
    for (const TrelkFont& face : kFullFaces) {
        const auto& p = face.program();
        if (p->data() == program.data() && p->size() == program.size()) return &face;
    }
    return nullptr;
}

// Looks at the last path first, then in this thread's map. A failed open is stored as nullopt and
// not tried again. The pointer belongs to the calling thread: it must not be used by another or
// after the thread ends.
const pdf::FtFace* opened(const TrelkFont& face) {
    // The face asked for last.
    thread_local std::string last_path;
    thread_local const pdf::FtFace* last_face = nullptr;
    if (!last_path.empty() && face.path == last_path) return last_face;
    // FreeType faces are not shared between threads: each thread opens its own.
    thread_local const bool library_first = pdf::start_font_library();
    (void)library_first;
    thread_local std::map<std::string, std::optional<pdf::FtFace>, std::less<>> faces;
    auto it = faces.find(face.path);
    if (it == faces.end()) {
        const Program& program = face.program();
        it = faces.emplace(std::string(face.path), program->empty() ? std::nullopt : pdf::FtFace::open(program, pdf::Maps::ProgramOwn)).first;
    }
    last_path = face.path;
    // Map nodes do not move on insertion, so this pointer stays valid while other faces are added.
    last_face = it->second ? &*it->second : nullptr;
    return last_face;
}

bool face_has(const TrelkFont& face, char32_t c) {
    const pdf::FtFace* ft = opened(face);
    return ft && ft->map_char(c) != 0;
}

namespace {

// Advances of Inter Regular in em, by character (ASCII remembered); 0
// without the face.
class InterAdvances {
  public:
    InterAdvances() {
        // -1 marks an advance not yet looked up; 0 is a real answer and is remembered.
        for (double& a : ascii_) a = -1;
    }
    double operator()(char32_t c) {
        if (c < 128 && ascii_[c] >= 0) return ascii_[c];
        const pdf::FtFace* ft = opened(INTER_REGULAR_FACE);
        if (!ft || ft->units_per_em() == 0) return 0;
        // Font units over units per em: 1408 units in an em of 2816 give 0.5.
        const double em = double(ft->advance(ft->map_char(c)).value_or(0)) / ft->units_per_em();
        if (c < 128) ascii_[c] = em;
        return em;
    }

  private:
    double ascii_[128];
};

double advance_em(char32_t c) {
    thread_local InterAdvances advances;
    return advances(c);
}

double width_em(std::string_view text) {
    double sum = 0;
    detail::for_each_char(text, [&](char32_t c) { sum += advance_em(c); });
    return sum;
}

void append_char(std::string& out, char32_t c) { dovel_cos::utf8::append(c, out); }

// Breaks one line (no line ends) at spaces into rows of at most `width` em.
void wrap_line(std::string_view line, double width, std::vector<std::string>& rows) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > start) words.push_back(line.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // An empty or all-space line still gives one row, so blank lines survive wrapping.
    if (words.empty()) {
        rows.emplace_back();
        return;
    }
    const double space_em = advance_em(U' ');
    std::string row;
    double row_em = 0;
    for (std::string_view word : words) {
        const double word_em = width_em(word);
        // With words of 2 em and a space of 0.5 em the second word needs 2 + 0.5 + 2 = 4.5: it
        // joins the row at width 4.5 and starts a new one at 4.4.
        if (!row.empty() && row_em + space_em + word_em <= width) {
            row += ' ';
            row += word;
            row_em += space_em + word_em;
            continue;
        }
        if (!row.empty()) rows.push_back(std::move(row));
        // A moved-from string has unspecified content, so it is cleared before reuse.
        row.clear();
        row_em = 0;
        if (word_em <= width) {
            row = std::string(word);
            row_em = word_em;
            continue;
        }
        // Too wide on its own: as many characters per row as fit (at least one).
        detail::for_each_char(word, [&](char32_t c) {
            const double c_em = advance_em(c);
            // The first character of a row goes in whatever its width, so even width 0 makes
            // progress. The last piece stays open for the next word: at width 4, six letters of 1
            // em leave two letters in the row.
            if (!row.empty() && row_em + c_em > width) {
                rows.push_back(std::move(row));
                row.clear();
                row_em = 0;
            }
            append_char(row, c);
            row_em += c_em;
        });
    }
    rows.push_back(std::move(row));
}

}  // namespace

double inter_width(std::string_view text, double size) { return width_em(text) * size; }

std::vector<std::string> wrap(std::string_view text, double size, double width) {
    std::vector<std::string> rows;
    // A size of zero or less gives width 0 instead of a division by zero; characters with a
    // positive advance then get a row each.
    const double width_in_em = size > 0 ? width / size : 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", start);
        wrap_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                  width_in_em, rows);
        if (end == std::string_view::npos) break;
        start = end + 1;
        // CR LF is one line end, LF CR is two. A line end that closes the text leaves start equal
        // to text.size(), which substr accepts, and adds a last empty row.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return rows;
}

}  // namespace dovel_fonts::trelk
