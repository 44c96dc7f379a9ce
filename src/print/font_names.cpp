#include "print/font_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "print/imposition.h"
#include "print/sfnt.h"

namespace dovel_print::font_names {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_cos::document::SharedObject;
namespace sfnt = dovel_print::sfnt;

// ---- the 'name' table ----

// The source of one string of a rebuilt table.
struct Text {
    enum class Kind : std::uint8_t { Existing, Utf16, Plain };
    Kind kind = Kind::Existing;
    std::uint16_t offset = 0, length = 0;  // of an existing string
    auto key() const { return std::tuple(kind, offset, length); }
};

struct Record {
    std::array<std::uint16_t, 4> ids{};  // platform, encoding, language, name
    Text text;
};

bool takes_new_name(std::uint16_t name_id) {
    static constexpr std::array<std::uint16_t, 9> kIds = {1, 3, 4, 6, 16, 18, 20, 21, 25};
    return std::find(kIds.begin(), kIds.end(), name_id) != kIds.end();
}

// The new name's text for a record of the new name, none for a platform or
// encoding that can't carry it.
std::optional<Text> new_name_text(std::uint16_t platform, std::uint16_t encoding) {
    if (platform == 0) return Text{Text::Kind::Utf16};
    if (platform == 1) return Text{Text::Kind::Plain};
    if (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10)) return Text{Text::Kind::Utf16};
    return std::nullopt;
}

// ---- the document ----

// The object at `ref`, an error reading as Null.
Object load(const Document& doc, ObjRef ref) {
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    if (!loaded || !*loaded) return Object::null();
    return **loaded;
}

// The dictionary of a dictionary or stream object.
Dict* dict_of(Object& object) {
    if (auto* d = object.as_dict_mut()) return d;
    if (auto* s = object.as_stream_mut()) return &s->dict;
    return nullptr;
}

// A font loaded for renaming: a dictionary or a stream, else the error.
std::expected<Object, CosError> load_dict(const Document& doc, ObjRef ref) {
    Object object = load(doc, ref);
    if (!dict_of(object)) return std::unexpected(CosError::not_dictionary(ref));
    return object;
}

// /BaseFont of a font and /FontName of its direct descriptor.
void rename_font(Dict& font, std::string_view name) {
    rename(font, "BaseFont", name);
    if (Object* fd = font.get_mut("FontDescriptor"))
        if (Dict* d = fd->as_dict_mut()) rename(*d, "FontName", name);
}

// The first element of a non-empty array, when it is a dictionary.
Dict* first_dict(Object* array) {
    Array* a = array ? array->as_array_mut() : nullptr;
    if (!a || a->empty()) return nullptr;
    return (*a)[0].as_dict_mut();
}

struct Scan {
    Found found;
    std::map<ObjRef, ObjRef> fonts;              // font → program
    std::map<ObjRef, ObjRef> indirect_children;  // Type0 → descendant
    struct Direct {
        std::optional<ObjRef> array;  // /DescendantFonts given by reference
        ObjRef program;
    };
    std::map<ObjRef, Direct> direct_children;  // Type0 → its direct descendant's program
};

void scan_object(Scan& scan, const Document& doc, ObjRef ref, const Dict& dict) {
    if (dict.name("Subtype") != std::optional<std::string_view>("Type0")) {
        if (auto program = scan.found.add(doc, dict)) scan.fonts[ref] = *program;
        return;
    }
    const Object* descendants = dict.get("DescendantFonts");
    if (!descendants) return;
    const std::optional<ObjRef> array_ref = descendants->as_ref();
    const SharedObject resolved = doc.resolve(*descendants);
    const Array* array = resolved ? resolved->as_array() : nullptr;
    if (!array || array->empty()) return;
    const Object& first = (*array)[0];
    if (const Dict* child = first.as_dict()) {
        if (auto program = scan.found.add(doc, *child)) scan.direct_children[ref] = {array_ref, *program};
    } else if (auto child_ref = first.as_ref()) {
        scan.indirect_children[ref] = *child_ref;
    }
}

// Rewrites one program in place in `doc`; false when it can't be renamed.
bool rename_program(Document& doc, ObjRef ref, const Program& program, DecodeBudget& budget) {
    const Object object = load(doc, ref);
    const Stream* stream = object.as_stream();
    if (!stream) return false;
    auto decoded = budget.charge(doc.decoding_view(*stream), kProgramLimit,
                                 [](const Stream& s, std::uint64_t limit) { return s.decoded_within_counted(limit); });
    // A program decoded only in part is left as it is: nothing appended to
    // it could be found by a reader of the whole.
    if (!decoded || decoded->second) return false;
    auto renamed = renamed_program(decoded->first, program.name);
    if (!renamed) return false;
    Dict dict = stream->dict;
    dict.remove("DL");
    if (program.font_file2 || dict.contains("Length1"))
        dict.set("Length1", Object::integer(static_cast<std::int64_t>(renamed->size())));
    doc.set(ref.num, ref.generation, Object(Stream::flate(std::move(dict), *renamed)));
    return true;
}

std::expected<void, CosError> rename_fonts(Document& doc, const Scan& scan) {
    const auto& programs = scan.found.programs;
    auto name_of = [&](ObjRef program) -> const std::string* {
        auto it = programs.find(program);
        return it == programs.end() ? nullptr : &it->second.name;
    };
    auto store = [&](ObjRef ref, Object object) { return doc.set_existing(ref.num, ref.generation, std::move(object)); };

    for (const auto& [ref, program] : scan.found.descriptors) {
        const std::string* name = name_of(program);
        if (!name) continue;
        auto object = load_dict(doc, ref);
        if (!object) return std::unexpected(object.error());
        rename(*dict_of(*object), "FontName", *name);
        if (auto stored = store(ref, std::move(*object)); !stored) return stored;
    }
    for (const auto& [ref, program] : scan.fonts) {
        const std::string* name = name_of(program);
        if (!name) continue;
        auto object = load_dict(doc, ref);
        if (!object) return std::unexpected(object.error());
        rename_font(*dict_of(*object), *name);
        if (auto stored = store(ref, std::move(*object)); !stored) return stored;
    }
    for (const auto& [ref, child] : scan.indirect_children) {
        auto font = scan.fonts.find(child);
        const std::string* name = font == scan.fonts.end() ? nullptr : name_of(font->second);
        if (!name) continue;
        auto object = load_dict(doc, ref);
        if (!object) return std::unexpected(object.error());
        rename(*dict_of(*object), "BaseFont", *name);
        if (auto stored = store(ref, std::move(*object)); !stored) return stored;
    }
    for (const auto& [ref, direct] : scan.direct_children) {
        const std::string* name = name_of(direct.program);
        if (!name) continue;
        auto object = load_dict(doc, ref);
        if (!object) return std::unexpected(object.error());
        Dict& font = *dict_of(*object);
        rename(font, "BaseFont", *name);
        if (Dict* child = first_dict(font.get_mut("DescendantFonts"))) rename_font(*child, *name);
        if (auto stored = store(ref, std::move(*object)); !stored) return stored;
        if (!direct.array) continue;
        Object array = load(doc, *direct.array);
        if (Dict* child = first_dict(&array)) {
            rename_font(*child, *name);
            doc.set(direct.array->num, direct.array->generation, std::move(array));
        }
    }
    return {};
}

}  // namespace

std::optional<ObjRef> Found::add(const Document& doc, const Dict& font) {
    static constexpr std::array<std::string_view, 5> kSubtypes = {"Type1", "MMType1", "TrueType", "CIDFontType0",
                                                                  "CIDFontType2"};
    const auto subtype = font.name("Subtype");
    if (!subtype || std::find(kSubtypes.begin(), kSubtypes.end(), *subtype) == kSubtypes.end()) return std::nullopt;
    const Object* fd = font.get("FontDescriptor");
    if (!fd) return std::nullopt;
    const auto descriptor = doc.dict(*fd);
    if (!descriptor) return std::nullopt;

    std::optional<ObjRef> program;
    bool font_file2 = false;
    if (auto ff2 = descriptor->reference("FontFile2")) {
        program = ff2;
        font_file2 = true;
    } else if (auto ff3 = descriptor->reference("FontFile3")) {
        const SharedObject target = doc.get(ff3->num, ff3->generation);
        const Stream* stream = target ? target->as_stream() : nullptr;
        if (stream && stream->dict.name("Subtype") == std::optional<std::string_view>("OpenType")) program = ff3;
    }
    if (!program) return std::nullopt;
    if (!programs.contains(*program))
        programs.emplace(*program, Program{fmt::format("DovelPrint{}", programs.size() + 1), font_file2});
    if (auto ref = fd->as_ref()) descriptors[*ref] = *program;
    return program;
}

void rename(Dict& dict, std::string_view key, std::string_view new_name) {
    std::string value(new_name);
    if (auto old = dict.name(key); old && old->size() > 6 && (*old)[6] == '+' &&
                                   std::all_of(old->begin(), old->begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        value = std::string(old->substr(0, 7)) + value;
    dict.set(key, Object::name(value));
}

std::optional<std::vector<std::uint8_t>> renamed_table(std::span<const std::uint8_t> old, std::string_view new_name) {
    const auto format = sfnt::u16(old, 0), count = sfnt::u16(old, 2), string_offset = sfnt::u16(old, 4);
    if (!format || !count || !string_offset || *format > 1) return std::nullopt;
    const std::size_t lang_at = 6 + 12 * std::size_t{*count};
    std::uint16_t lang_count = 0;
    if (*format == 1) {
        auto n = sfnt::u16(old, lang_at);
        if (!n) return std::nullopt;
        lang_count = *n;
    }
    const std::size_t lang_bytes = *format == 1 ? 2 + 4 * std::size_t{lang_count} : 0;
    if (lang_at + lang_bytes > kMax16) return std::nullopt;
    auto existing = [&](std::uint16_t offset, std::uint16_t length) {
        return sfnt::within(std::uint64_t{*string_offset} + offset, length, old.size());
    };

    std::vector<Record> records;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = 6 + 12 * i;
        if (!sfnt::within(at, 12, old.size())) return std::nullopt;
        Record r;
        for (std::size_t k = 0; k < 4; ++k) r.ids[k] = *sfnt::u16(old, at + 2 * k);
        const std::uint16_t length = *sfnt::u16(old, at + 8), offset = *sfnt::u16(old, at + 10);
        if (takes_new_name(r.ids[3])) {
            auto text = new_name_text(r.ids[0], r.ids[1]);
            if (!text) continue;
            r.text = *text;
        } else {
            if (!existing(offset, length)) continue;
            r.text = Text{Text::Kind::Existing, offset, length};
        }
        records.push_back(r);
    }
    std::vector<Text> tags;
    for (std::size_t j = 0; j < lang_count; ++j) {
        const std::size_t at = lang_at + 2 + 4 * j;
        if (!sfnt::within(at, 4, old.size())) return std::nullopt;
        const std::uint16_t length = *sfnt::u16(old, at), offset = *sfnt::u16(old, at + 2);
        if (!existing(offset, length)) return std::nullopt;
        tags.push_back(Text{Text::Kind::Existing, offset, length});
    }
    if (records.size() > kMax16) return std::nullopt;

    // Each distinct text once, in order of first use.
    std::vector<std::uint8_t> storage;
    std::map<decltype(Text{}.key()), std::uint16_t> placed;
    auto place = [&](const Text& t) -> std::optional<std::uint16_t> {
        if (auto it = placed.find(t.key()); it != placed.end()) return it->second;
        std::vector<std::uint8_t> bytes;
        switch (t.kind) {
            case Text::Kind::Existing: {
                const auto from = old.begin() + *string_offset + t.offset;
                bytes.assign(from, from + t.length);
                break;
            }
            case Text::Kind::Utf16:
                for (char c : new_name) bytes.insert(bytes.end(), {0, static_cast<std::uint8_t>(c)});
                break;
            case Text::Kind::Plain: bytes.assign(new_name.begin(), new_name.end()); break;
        }
        if (storage.size() > kMax16 || bytes.size() > kMax16) return std::nullopt;
        const auto at = static_cast<std::uint16_t>(storage.size());
        storage.insert(storage.end(), bytes.begin(), bytes.end());
        placed.emplace(t.key(), at);
        return at;
    };
    struct Placed {
        std::uint16_t offset, length;
    };
    auto length_of = [&](const Text& t) {
        if (t.kind == Text::Kind::Existing) return t.length;
        return static_cast<std::uint16_t>(new_name.size() * (t.kind == Text::Kind::Utf16 ? 2 : 1));
    };
    std::vector<Placed> record_at, tag_at;
    for (const Record& r : records) {
        auto at = place(r.text);
        if (!at) return std::nullopt;
        record_at.push_back({*at, length_of(r.text)});
    }
    for (const Text& t : tags) {
        auto at = place(t);
        if (!at) return std::nullopt;
        tag_at.push_back({*at, t.length});
    }

    std::vector<std::uint8_t> out;
    const std::size_t header = 6 + 12 * records.size() + lang_bytes;
    out.reserve(header + storage.size());
    sfnt::append_u16(out, *format);
    sfnt::append_u16(out, static_cast<std::uint16_t>(records.size()));
    sfnt::append_u16(out, static_cast<std::uint16_t>(header));
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::uint16_t id : records[i].ids) sfnt::append_u16(out, id);
        sfnt::append_u16(out, record_at[i].length);
        sfnt::append_u16(out, record_at[i].offset);
    }
    if (*format == 1) {
        sfnt::append_u16(out, lang_count);
        for (const Placed& p : tag_at) {
            sfnt::append_u16(out, p.length);
            sfnt::append_u16(out, p.offset);
        }
    }
    out.insert(out.end(), storage.begin(), storage.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> renamed_program(std::span<const std::uint8_t> p, std::string_view new_name) {
    static constexpr std::array<std::array<std::uint8_t, 4>, 3> kTags = {
        {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}}};
    if (p.size() < 6) return std::nullopt;
    if (std::none_of(kTags.begin(), kTags.end(), [&](const auto& t) { return std::equal(t.begin(), t.end(), p.begin()); }))
        return std::nullopt;
    const std::uint16_t tables = *sfnt::u16(p, 4);
    if (tables == 0 || tables > kMaxTables) return std::nullopt;

    std::optional<std::uint32_t> head;
    std::optional<std::size_t> name_record;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t at = 12 + 16 * i;
        // The whole record must lie inside the program.
        if (!sfnt::within(at, 16, p.size())) return std::nullopt;
        const auto tag = p.subspan(at, 4);
        if (std::equal(tag.begin(), tag.end(), "head")) {
            const std::uint32_t offset = *sfnt::u32(p, at + 8);
            if (offset >= p.size()) return std::nullopt;
            head = offset;
        } else if (std::equal(tag.begin(), tag.end(), "name")) {
            name_record = at;
        }
    }
    if (!name_record) return std::nullopt;
    const std::uint32_t offset = *sfnt::u32(p, *name_record + 8), length = *sfnt::u32(p, *name_record + 12);
    if (!sfnt::within(offset, length, p.size()) || length < 4) return std::nullopt;
    const auto old = p.subspan(offset, length);
    if (*sfnt::u16(old, 0) > 1 || length < 6) return std::nullopt;
    auto table = renamed_table(old, new_name);
    if (!table) return std::nullopt;

    const std::uint64_t padded = (std::uint64_t{p.size()} + 3) / 4 * 4;
    if (padded > UINT32_MAX) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(padded + table->size());
    out.assign(p.begin(), p.end());
    out.resize(padded, 0);
    out.insert(out.end(), table->begin(), table->end());
    sfnt::put_u32(out, *name_record + 4, sfnt::word_sum(*table));
    sfnt::put_u32(out, *name_record + 8, static_cast<std::uint32_t>(padded));
    sfnt::put_u32(out, *name_record + 12, static_cast<std::uint32_t>(table->size()));
    if (head) {
        if (!sfnt::within(*head, 12, out.size())) return std::nullopt;
        sfnt::put_u32(out, *head + 8, 0);
        sfnt::put_u32(out, *head + 8, kChecksumMagic - sfnt::word_sum(out));
    }
    return out;
}

std::expected<std::optional<std::vector<std::uint8_t>>, CosError> distinct_within(dovel_cos::bytes::Buffer pdf,
                                                                                  DecodeBudget& budget) {
    auto opened = Document::open_as(std::move(pdf), dovel_cos::document::Credentials::password(), kOpenLimit);
    if (!opened) return std::unexpected(opened.error());
    Document& doc = *opened;

    Scan scan;
    {
        auto reader = doc.object_reader();
        for (std::uint32_t number : doc.object_numbers()) {
            const ObjRef ref{number, doc.generation(number)};
            const SharedObject object = reader.get(ref.num, ref.generation);
            if (const Dict* dict = object ? object->as_dict() : nullptr) scan_object(scan, doc, ref, *dict);
        }
    }
    auto& programs = scan.found.programs;
    for (auto it = programs.begin(); it != programs.end();)
        it = rename_program(doc, it->first, it->second, budget) ? std::next(it) : programs.erase(it);
    if (programs.empty()) return std::nullopt;
    if (auto renamed = rename_fonts(doc, scan); !renamed) return std::unexpected(renamed.error());

    auto bytes = dovel_cos::writer::write_full(std::move(doc), print_save_options());
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

}  // namespace dovel_print::font_names
