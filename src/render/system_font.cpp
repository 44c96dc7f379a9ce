/*
 * Answers fallback font queries that name a CJK character collection, and hands the rest to a
 * built-in resolver. A query is mapped to a script; a Japanese one is served from the program's
 * own document faces when there are any. Other queries go through a short list of system font
 * files, where the faces of a file are opened with FreeType and scored by script and weight. File
 * bytes, mapped faces and search results are kept in process-wide maps, each under its own mutex,
 * and failures are kept too, so a later query does not repeat the work.
 */
#include "render/system_font.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <algorithm>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include "fonts/trelk.h"
#include "platform/input.h"

namespace dovel_render::system_font {

namespace {

using lurra_interpret::font::FallbackFontQuery;
using lurra_interpret::font::FontData;
using lurra_interpret::font::FontQuery;

// Only the bytes A to Z change, so UTF-8 Chinese names pass through intact and can still be
// matched by chinese_family_of.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s.find(w) != std::string_view::npos) return true;
    return false;
}

bool starts_any(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s.starts_with(w)) return true;
    return false;
}

// The words are compared with whole, case-sensitive tokens of a face's family name and only raise
// its score. The probe is a code point the face must map to be considered at all.
struct ScriptTable {
    std::vector<std::string_view> words;
    std::uint32_t probe;
};

const ScriptTable& table(Script s) {
    static const ScriptTable japanese{{"JP", "Japanese"}, 0x7269};
    static const ScriptTable simplified{{"SC", "GB"}, 0x6B22};
    static const ScriptTable traditional{{"TC", "HK", "CNS"}, 0x8AAA};
    static const ScriptTable korean{{"KR", "Korean"}, 0xD55C};
    switch (s) {
        case Script::Japanese: return japanese;
        case Script::SimplifiedChinese: return simplified;
        case Script::TraditionalChinese: return traditional;
        case Script::Korean: return korean;
    }
    return japanese;
}

// The localized strings of one name ID, joined with single spaces.
std::string names_of(FT_Face face, FT_UShort id) {
    std::string out;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName n;
        if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != id) continue;
        std::string text;
        const bool wide = n.platform_id == TT_PLATFORM_MICROSOFT || n.platform_id == TT_PLATFORM_APPLE_UNICODE;
        if (wide) {
            // The wide platforms store big-endian 16-bit units, hence the step of two. The bound
            // drops an odd trailing byte instead of reading past the string.
            for (FT_UInt k = 0; k + 1 < n.string_len; k += 2) {
                const unsigned c = (n.string[k] << 8) | n.string[k + 1];
                if (c < 0x80) text += static_cast<char>(c);  // the words are ASCII
                else text += '?';
            }
        } else {
            text.assign(reinterpret_cast<const char*>(n.string), n.string_len);
        }
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// A failed initialization leaves lib null, which pick_face tests before use.
struct Library {
    FT_Library lib = nullptr;
    Library() { FT_Init_FreeType(&lib); }
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
};

using Key = std::tuple<Script, bool, ChineseFamily>;

// Taken before g_file_mutex when a search reads files under it. Keep that order, since taking them
// the other way round could deadlock.
std::mutex g_face_mutex;
std::map<Key, std::optional<FontData>> g_faces;  // under g_face_mutex
std::mutex g_file_mutex;
std::map<std::string, FontBytes> g_files;  // under g_file_mutex; null: refused

// The lock is held through the read, so threads asking for the same path cause one read. A refused
// file is stored as null and is not tried again.
FontBytes cached_file(const std::string& path) {
    std::lock_guard lock(g_file_mutex);
    auto it = g_files.find(path);
    if (it != g_files.end()) return it->second;
    FontBytes bytes = read_font_file(path);
    g_files.emplace(path, bytes);
    return bytes;
}

std::mutex g_mapped_mutex;
std::map<std::string, lurra_interpret::font::ProgramData, std::less<>> g_mapped;  // under g_mapped_mutex

}  // namespace

// Each path is mapped once and its entry is never erased. A failed mapping is stored as empty
// data, so the caller still gets a face rather than a miss.
FontData mapped_face(const dovel_fonts::trelk::TrelkFont& face) {
    std::lock_guard lock(g_mapped_mutex);
    auto it = g_mapped.find(face.path);
    if (it == g_mapped.end()) {
        const std::string path(face.path);
        auto file = dovel_platform::input::map_input_file(
            path,
            fmt::format("{}: {}: the font file was shortened while it was being read\n",
                        program_invocation_short_name, path),
            dovel_fonts::trelk::kMaxFaceFileBytes);
        // A face that can't be read answers with no bytes, as its program does.
        lurra_interpret::font::ProgramData data =
            file ? lurra_interpret::font::ProgramData(std::move(file->owner), file->bytes, file->mapped)
                 : lurra_interpret::font::ProgramData(std::make_shared<const std::vector<std::uint8_t>>());
        it = g_mapped.emplace(path, std::move(data)).first;
    }
    return FontData{it->second, 0};
}

namespace {

// The first file with an acceptable face wins, because scores are compared only within one file.
// The order of candidate_files is therefore the order of preference.
std::optional<FontData> search(Script script, bool bold) {
    for (const auto& path : candidate_files()) {
        FontBytes bytes = cached_file(path);
        if (!bytes) continue;
        const auto face = pick_face(*bytes, script, bold);
        if (!face) continue;
        // The choice is not reported: rendering keeps standard error quiet.
        return FontData{bytes, *face};
    }
    return std::nullopt;
}

std::optional<FontData> resolve(const lurra_interpret::interpret::FontResolver* builtin, bool system_fonts,
                                const FontQuery& query) {
    // Both a null pointer and an empty function count as having no built-in resolver.
    const auto fallback = [&]() -> std::optional<FontData> {
        if (builtin && *builtin) return (*builtin)(query);
        return std::nullopt;
    };
    const auto* q = std::get_if<FallbackFontQuery>(&query);
    if (!q || !q->character_collection) return fallback();
    const auto script = script_of(*q->character_collection);
    // This comes before the switches below, so neither system_fonts nor the environment variable
    // turns the document face off. An unknown script compares unequal here and is caught by the
    // next test.
    if (script == Script::Japanese) {
        // The program's own Japanese document face comes first.
        if (const auto faces = dovel_fonts::trelk::document_faces(); !faces.empty())
            return mapped_face(faces.front());
    }
    // Only the exact value "0" disables the search; unset or "false" leaves it on. The variable is
    // read before the cache, so it also hides results already found.
    const char* env = std::getenv("DOVEL_SYSTEM_FONTS");
    if (!system_fonts || (env && std::string_view(env) == "0") || !script) return fallback();
    const bool bold = q->weight >= 600 || q->is_bold;
    const ChineseFamily family = chinese_family_of(family_name(q->post_script_name.value_or("")));
    std::optional<FontData> found;
    {
        // Holding the lock across the search makes concurrent queries with one key share a single
        // search. The block ends before fallback runs, so the built-in resolver is not called
        // under this lock.
        std::lock_guard lock(g_face_mutex);
        const Key key{*script, bold, family};
        auto it = g_faces.find(key);
        if (it != g_faces.end()) {
            found = it->second;
        } else {
            found = search(*script, bold);
            g_faces.emplace(key, found);
        }
    }
    return found ? found : fallback();
}

}  // namespace

// Expects a name already lowered by family_name. FangSong must be tested before Song: "stfangsong"
// also contains "song", and "仿宋" contains "宋".
ChineseFamily chinese_family_of(std::string_view n) {
    if (contains_any(n, {"fangsong", "simfang", "仿宋"}) || starts_any(n, {"fzfs"})) return ChineseFamily::FangSong;
    if (contains_any(n, {"simsun", "stsong", "songti", "song", "宋"}) || starts_any(n, {"fzss", "fzbs", "fzxbs", "fzcs"}))
        return ChineseFamily::Song;
    if (contains_any(n, {"simhei", "stheiti", "stxihei", "heiti", "黑"}) ||
        starts_any(n, {"fzht", "fzhei", "fzlth", "fzdh"}))
        return ChineseFamily::Hei;
    if (contains_any(n, {"kaiti", "stkaiti", "kai", "楷"}) || starts_any(n, {"fzkt", "fzkai"})) return ChineseFamily::Kai;
    return ChineseFamily::Default;
}

// Drops a subset tag, six capitals and a plus sign, then lowers the rest: "ABCDEF+SimSun" gives
// "simsun", while "Abcdef+SimSun" keeps its prefix and gives "abcdef+simsun".
std::string family_name(std::string_view name) {
    if (name.size() >= 7 && name[6] == '+' && name.find('+') == 6) {
        bool tag = true;
        for (std::size_t i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
        if (tag) name.remove_prefix(7);
    }
    return lower_ascii(name);
}

// Only the ordering is looked at, with an exact match. An unlisted one gives nullopt, which sends
// the query to the fallback.
std::optional<Script> script_of(const lurra_interpret::font::CharacterCollection& c) {
    if (c.ordering == "Japan1" || c.ordering == "Japan2") return Script::Japanese;
    if (c.ordering == "GB1") return Script::SimplifiedChinese;
    if (c.ordering == "CNS1") return Script::TraditionalChinese;
    if (c.ordering == "Korea1" || c.ordering == "KR") return Script::Korean;
    return std::nullopt;
}

FontBytes read_font_file(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a path that is itself a symbolic link is refused.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > MAX_FONT_FILE_BYTES)
        return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    struct stat fst {};
    // The path may name another file by the time it is opened, so type and size are checked again
    // on the open file.
    if (fstat(fileno(f), &fst) != 0 || !S_ISREG(fst.st_mode) ||
        static_cast<std::uint64_t>(fst.st_size) > MAX_FONT_FILE_BYTES) {
        std::fclose(f);
        return nullptr;
    }
    std::vector<std::uint8_t> data;
    try {
        // The spare byte lets a file that was at the limit and has since grown show up as got >
        // MAX_FONT_FILE_BYTES. The final resize trims what was not filled.
        data.resize(static_cast<std::size_t>(fst.st_size) + 1);
    } catch (...) {
        std::fclose(f);
        return nullptr;
    }
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t n = std::fread(data.data() + got, 1, data.size() - got, f);
        if (n == 0) break;
        got += n;
    }
    const bool bad = std::ferror(f) != 0 || got > MAX_FONT_FILE_BYTES;
    std::fclose(f);
    if (bad) return nullptr;
    data.resize(got);
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
}

std::optional<std::uint32_t> pick_face(const std::vector<std::uint8_t>& bytes, Script script, bool bold) {
    // A FreeType library object must not be used by several threads at once, so each thread has
    // its own.
    static thread_local Library library;
    if (!library.lib || bytes.empty()) return std::nullopt;
    const auto& t = table(script);
    std::optional<std::uint32_t> best;
    int best_score = 0;
    for (std::uint32_t i = 0; i < MAX_FACES; ++i) {
        FT_Face face = nullptr;
        // FreeType reads from the caller's bytes without copying them, so they must outlive the
        // face. An index that can't be opened ends the loop but keeps the best face so far.
        if (FT_New_Memory_Face(library.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(i),
                               &face) != 0)
            break;
        FT_ULong cmap_len = 0;
        // With a null buffer and zero length the call only reports the table's size.
        const bool has_cmap = FT_Load_Sfnt_Table(face, FT_MAKE_TAG('c', 'm', 'a', 'p'), 0, nullptr, &cmap_len) == 0 &&
                              cmap_len > 3;
        // The character lookup uses the selected charmap, so the Unicode one has to be chosen
        // first.
        const bool usable = has_cmap && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 &&
                            FT_Get_Char_Index(face, t.probe) != 0;
        if (usable) {
            // A usable face starts at 1, a script word lifts it to 5, and a fitting weight adds 2.
            // The right script in the wrong weight (5) thus beats another script in the right
            // weight (3).
            int score = 1;
            const std::string family = names_of(face, TT_NAME_ID_FONT_FAMILY);
            for (std::size_t at = 0; at < family.size();) {
                // Matching whole tokens finds "JP" in "Sans CJK JP" but not in "CJKJP". Without a
                // further separator, npos is clamped to the end of the name.
                const std::size_t end = std::min(family.find_first_of(" \t\r\n", at), family.size());
                const std::string_view tok(family.data() + at, end - at);
                for (auto w : t.words)
                    if (tok == w) score = 5;
                at = end + 1;
            }
            const std::string sub = lower_ascii(names_of(face, TT_NAME_ID_FONT_SUBFAMILY));
            const bool face_bold = contains_any(sub, {"bold", "semibold", "heavy"});
            // A plain or unnamed style scores when its boldness equals the request, and a bold
            // style only when bold was asked for. A style such as "light" gains nothing either
            // way.
            if (sub.empty() || contains_any(sub, {"regular", "normal", "medium"})) {
                if (face_bold == bold) score += 2;
            } else if (bold && face_bold) {
                score += 2;
            }
            // The strict comparison keeps the lowest index on a tie.
            if (score > best_score) {
                best_score = score;
                best = i;
            }
        }
        // The count must be read before the face is freed.
        const FT_Long faces = face->num_faces;
        FT_Done_Face(face);
        if (static_cast<FT_Long>(i) + 1 >= faces) break;
    }
    return best;
}

const std::vector<std::string>& candidate_files() {
    static const std::vector<std::string> files{
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    };
    return files;
}

std::shared_ptr<const lurra_interpret::interpret::FontResolver> resolver(
    std::shared_ptr<const lurra_interpret::interpret::FontResolver> builtin, bool system_fonts) {
    // The lambda shares ownership of the built-in resolver, so the raw pointer given to resolve
    // stays valid for the whole call.
    return std::make_shared<const lurra_interpret::interpret::FontResolver>(
        [builtin = std::move(builtin), system_fonts](const FontQuery& query) -> std::optional<FontData> {
            return resolve(builtin.get(), system_fonts, query);
        });
}

}  // namespace dovel_render::system_font
