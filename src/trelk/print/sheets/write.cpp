/*
 * Builds the spool bytes by copying the input into a buffer and only ever appending to it, so the
 * buffer's size is also the file offset of whatever is written next. Page edits run first; each
 * changed dictionary is either written under the page's own number or held back for the copies,
 * which get a new page tree. One buffer, one number counter and one object table pass through all
 * steps, and the cross-reference section comes last because it is made from that table. An error
 * or a refusal partway drops the buffer with everything already in it.
 */
#include "trelk/print/sheets/write.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

namespace trelk_print::sheets {

namespace {

using Buffer = std::vector<std::uint8_t>;

void put(Buffer& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// `#` is excluded along with the delimiters because it starts an escape: a literal one would be
// read back as the start of a hex pair.
bool plain_name_byte(std::uint8_t c) {
    if (c < 0x21 || c > 0x7E) return false;
    return std::string_view("#%()/<>[]{}").find(static_cast<char>(c)) == std::string_view::npos;
}

// A Dict is a list of pairs and can hold a key twice, so all matching entries go, not just the
// first.
void remove_key(Dict& d, std::string_view key) {
    std::erase_if(d, [key](const auto& e) { return e.first == key; });
}

// Doesn't look for an existing entry; remove the key first unless the dictionary is known not to
// hold it.
void append(Dict& d, std::string key, Obj value) { d.emplace_back(std::move(key), std::move(value)); }

Obj integer(std::uint64_t v) { return Obj{Number{std::to_string(v)}}; }

Obj rect_array(double x0, double y0, double x1, double y1) {
    Array a;
    for (double v : {x0, y0, x1, y1}) a.emplace_back(Number{number(v)});
    return Obj{std::move(a)};
}

Error fitting(std::string_view why) { return Error{fmt::format("the print-ready PDF can't be fitted to the paper: {}", why)}; }
Error copying(std::string_view why) { return Error{fmt::format("the copies can't be written: {}", why)}; }

constexpr std::string_view kTooMany = "too many objects";

// Hands out new object numbers; the largest 32-bit value is never used.
struct Counter {
    // One past the last number handed out, which is why the classic trailer can use it as /Size.
    // It is wider than the numbers themselves so the comparison in take() is made before any
    // narrowing.
    std::uint64_t next;
    std::optional<std::uint32_t> take() {
        if (next >= kMaxU32) return std::nullopt;
        return static_cast<std::uint32_t>(next++);
    }
};

// /Length counts only `data`; the line break before `endstream` is outside it.
void write_stream(Buffer& out, std::uint32_t number, std::string_view data, ObjectTable& table) {
    new_object(out, number, 0, table);
    put(out, fmt::format("<</Length {}>>\nstream\n", data.size()));
    put(out, data);
    put(out, "\nendstream\nendobj\n");
}

// The page dictionary D of an edit, its streams written when it fits.
Result<Dict> edited(Buffer& out, const Sheets& sheets, const Edit& edit, Counter& counter, ObjectTable& table) {
    // Works on a copy, so the Sheets stay as read and a second edit of the same sheet starts from
    // the original page, not from the first edit's result. The caller has checked the index.
    Dict d = sheets.pages[edit.sheet].dict;
    remove_key(d, "Rotate");
    if (edit.fit) {
        const PaperFit& fit = *edit.fit;
        // The two streams added below are plain bytes, which a reader would try to decrypt in an
        // encrypted file. An edit that only turns the page adds no stream and gets past this.
        if (get(sheets.trailer, "Encrypt")) return std::unexpected(fitting("it is encrypted"));
        if (const Obj* annots = get(d, "Annots")) {
            const Array* a = annots->as<Array>();
            // Annotations are placed by their own rectangles, which the matrix in the content
            // doesn't move. Null or a direct empty array passes; a reference is refused without
            // looking at its target.
            if (!annots->is<Null>() && !(a && a->empty()))
                return std::unexpected(fitting("flatten page annotations before using shrink-to-fit"));
        }
        const double* m = fit.matrix;
        // The clip follows `cm`, so the crop rectangle is in the sheet's old coordinates. `re`
        // reads its last two numbers as width and height, not as a second corner.
        const std::string open = fmt::format("q {} {} {} {} {} {} cm {} {} {} {} re W n\n", number(m[0]), number(m[1]),
                                             number(m[2]), number(m[3]), number(m[4]), number(m[5]),
                                             number(fit.crop[0]), number(fit.crop[1]), number(fit.crop[2]),
                                             number(fit.crop[3]));
        auto p = counter.take();
        if (!p) return std::unexpected(fitting(kTooMany));
        write_stream(out, *p, open, table);
        auto q = counter.take();
        if (!q) return std::unexpected(fitting(kTooMany));
        write_stream(out, *q, "\nQ\n", table);
        // The old content goes between the two new streams: with 20 and 21 as new numbers, `7 0 R`
        // becomes `[20 0 R 7 0 R 21 0 R]`. The closing stream begins with a line break so its `Q`
        // can't join the last token before it.
        Array contents{Obj{Ref{*p, 0}}};
        if (const Obj* old = get(d, "Contents")) {
            // An array's elements are spliced in one by one, since /Contents can't hold an array
            // within an array.
            if (const Array* a = old->as<Array>()) {
                contents.insert(contents.end(), a->begin(), a->end());
            } else {
                contents.push_back(*old);
            }
        }
        contents.emplace_back(Ref{*q, 0});
        // Must come after the old /Contents has been copied, as `old` points into `d`. The old
        // boxes are in coordinates that no longer apply.
        for (std::string_view key : {"MediaBox", "BleedBox", "Contents", "CropBox", "TrimBox", "ArtBox", "Rotate",
                                     "Annots"})
            remove_key(d, key);
        Obj box = rect_array(0, 0, fit.paper_size[0], fit.paper_size[1]);
        append(d, "MediaBox", box);
        append(d, "CropBox", std::move(box));
        append(d, "Contents", Obj{std::move(contents)});
    }
    // Written even when it is 0, so that it overrides a rotation inherited from the page tree.
    append(d, "Rotate", integer(edit.rotate));
    return d;
}

// The copies section; false when the copies can't be put into one document.
Result<bool> write_copies(Buffer& out, const Sheets& sheets, const std::map<std::size_t, Dict>& final_dicts,
                          const Repeat& repeat, Counter& counter, ObjectTable& table) {
    // The pages get new object numbers here, while strings are written raw; encryption can depend
    // on the number of the object holding them.
    if (get(sheets.trailer, "Encrypt")) return false;
    if (std::any_of(sheets.pages.begin(), sheets.pages.end(), [](const Sheet& s) { return s.annots; })) return false;
    const Obj* root_obj = get(sheets.trailer, "Root");
    const Ref* root = root_obj ? root_obj->as<Ref>() : nullptr;
    if (!root) return false;

    const std::uint64_t pages = sheets.pages.size();
    // Two-sided copies of an odd number of pages need a blank back so the next copy starts on a
    // new sheet of paper; the last copy goes without. For 3 pages and 2 copies, per_copy is 4 and
    // total is 4 * 2 - 1 = 7.
    const std::uint64_t blank = repeat.both_sides && pages % 2 == 1 ? 1 : 0;
    const std::uint64_t per_copy = pages + blank;
    // Both factors are below 2^32, so the product fits.
    const std::uint64_t total = per_copy * repeat.copies - blank;
    if (total > kMaxCopyPages) return false;

    // Taken before any page is built because each page's /Parent names it; the object itself is
    // written after the kids are numbered.
    auto tree = counter.take();
    if (!tree) return std::unexpected(copying(kTooMany));
    const Obj tree_ref{Ref{*tree, 0}};

    std::vector<std::string> page_bytes;
    page_bytes.reserve(per_copy);
    // Keyed by address: sheets sharing one resources object share one written copy, while equal
    // objects at different addresses are written separately.
    std::unordered_map<const Obj*, Ref> written;
    std::uint64_t page_sum = 0, resource_bytes = 0;
    // Page bytes count once per copy, resources once in total. With 100 copies and no resources
    // written, the page sum may reach 671,088 bytes.
    const auto within = [&] { return repeat.copies * page_sum + resource_bytes <= kMaxCopyBytes; };
    Dict last;
    for (std::size_t i = 0; i < sheets.pages.size(); ++i) {
        const Sheet& sheet = sheets.pages[i];
        auto remembered = final_dicts.find(i);
        Dict f = remembered != final_dicts.end() ? remembered->second : sheet.dict;
        remove_key(f, "Parent");
        // The new tree node holds no inheritable entries, so values a page used to inherit must be
        // put on the page itself. A null entry counts as missing and is removed first, so the key
        // doesn't appear twice.
        const auto keep_or = [&f](std::string_view key, Obj value) {
            const Obj* v = get(f, key);
            if (v && !v->is<Null>()) return;
            remove_key(f, key);
            append(f, std::string(key), std::move(value));
        };
        keep_or("MediaBox", rect_obj(sheet.media_box));
        keep_or("CropBox", rect_obj(sheet.crop_box));
        keep_or("Rotate", integer(sheet.rotate));
        if (sheet.resources) {
            Obj value;
            if (const Ref* r = sheet.resources->as<Ref>()) {
                value = *r;
            } else if (auto it = written.find(sheet.resources.get()); it != written.end()) {
                value = it->second;
            } else {
                auto n = counter.take();
                if (!n) return std::unexpected(copying(kTooMany));
                const std::size_t start = out.size();
                new_object(out, *n, 0, table);
                write_obj(out, *sheet.resources);
                put(out, "\nendobj\n");
                resource_bytes += out.size() - start;
                written.emplace(sheet.resources.get(), Ref{*n, 0});
                value = Ref{*n, 0};
                if (!within()) return false;
            }
            remove_key(f, "Resources");
            append(f, "Resources", std::move(value));
        }
        append(f, "Parent", tree_ref);
        Buffer bytes;
        write_dict(bytes, f);
        // The 64 is an allowance for what surrounds the dictionary, such as its header and its
        // entry in /Kids.
        page_sum += bytes.size() + 64;
        page_bytes.emplace_back(bytes.begin(), bytes.end());
        if (!within()) return false;
        if (i + 1 == sheets.pages.size()) last = std::move(f);
    }
    if (blank) {
        // Without /Contents nothing is drawn. The boxes and rotation come from the last sheet as
        // finally written, so the blank matches its edited size.
        Dict b{{"Type", Obj{Name{"Page"}}}, {"Parent", tree_ref}, {"Resources", Obj{Dict{}}}};
        for (std::string_view key : {"MediaBox", "CropBox", "Rotate"})
            if (const Obj* v = get(last, key)) append(b, std::string(key), *v);
        Buffer bytes;
        write_dict(bytes, b);
        page_bytes.emplace_back(bytes.begin(), bytes.end());
    }

    std::vector<std::uint32_t> kids;
    kids.reserve(total);
    for (std::uint64_t k = 0; k < total; ++k) {
        auto n = counter.take();
        if (!n) return std::unexpected(copying(kTooMany));
        kids.push_back(*n);
        new_object(out, *n, 0, table);
        // The remainder gives collated order: with per_copy 4 and total 7 the pages run 0 1 2 3 0
        // 1 2, where 3 is the blank.
        put(out, page_bytes[k % per_copy]);
        put(out, "\nendobj\n");
    }

    new_object(out, *tree, 0, table);
    put(out, "<<");
    write_name(out, "Type");
    put(out, " ");
    write_name(out, "Pages");
    write_name(out, "Kids");
    put(out, " [");
    for (std::size_t k = 0; k < kids.size(); ++k) {
        if (k) out.push_back(' ');
        put(out, fmt::format("{} 0 R", kids[k]));
    }
    put(out, "]");
    write_name(out, "Count");
    put(out, fmt::format(" {}>>\nendobj\n", total));

    Dict catalog = sheets.catalog;
    // Labels go by page index and an open action can point at a page of the old tree, so neither
    // fits the new one.
    for (std::string_view key : {"Pages", "PageLabels", "OpenAction"}) remove_key(catalog, key);
    append(catalog, "Pages", tree_ref);
    // Reusing the catalog's number and generation keeps the trailer's /Root valid.
    new_object(out, root->num, root->gen, table);
    write_dict(out, catalog);
    put(out, "\nendobj\n");
    return true;
}

// Big-endian, `width` bytes.
void put_be(Buffer& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void write_name(Buffer& out, std::string_view name) {
    out.push_back('/');
    for (char ch : name) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (plain_name_byte(c)) {
            out.push_back(c);
        } else {
            put(out, fmt::format("#{:02X}", c));
        }
    }
}

void write_dict(Buffer& out, const Dict& entries) {
    put(out, "<<");
    for (const auto& [key, value] : entries) {
        write_name(out, key);
        out.push_back(' ');
        write_obj(out, value);
    }
    put(out, ">>");
}

// Numbers and strings go out as their stored text, so values read from the input aren't rounded or
// re-escaped. Calls itself for arrays and through write_dict for dictionaries.
void write_obj(Buffer& out, const Obj& object) {
    struct Visit {
        Buffer& out;
        void operator()(const Null&) const { put(out, "null"); }
        void operator()(const Bool& b) const { put(out, b.value ? "true" : "false"); }
        void operator()(const Number& n) const { put(out, n.text); }
        void operator()(const Name& n) const { write_name(out, n.bytes); }
        void operator()(const String& s) const { put(out, s.raw); }
        void operator()(const Array& a) const {
            out.push_back('[');
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i) out.push_back(' ');
                write_obj(out, a[i]);
            }
            out.push_back(']');
        }
        void operator()(const Dict& d) const { write_dict(out, d); }
        void operator()(const Ref& r) const { put(out, fmt::format("{} {} R", r.num, r.gen)); }
    };
    std::visit(Visit{out}, static_cast<const Obj::variant&>(object));
}

void new_object(Buffer& out, std::uint32_t number, std::uint16_t generation, ObjectTable& table) {
    table.emplace_back(number, generation, out.size());
    put(out, fmt::format("{} {} obj\n", number, generation));
}

Result<std::optional<std::vector<std::uint8_t>>> Sheets::write(const std::vector<Edit>& edits,
                                                               std::optional<Repeat> repeat) const {
    Buffer out(data.begin(), data.end());
    // Keeps the first new object header off the input's last line; the input remains an exact
    // prefix.
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    Counter counter{next_number};
    ObjectTable table;
    const bool repeating = repeat && repeat->copies >= 2;

    std::map<std::size_t, Dict> final_dicts;
    for (const Edit& edit : edits) {
        if (edit.sheet >= pages.size()) return std::unexpected(fitting("no such sheet"));
        auto d = edited(out, *this, edit, counter, table);
        if (!d) return std::unexpected(d.error());
        if (repeating) {
            // Held back because write_copies gives the page new numbers. That is also why a page
            // without a reference of its own fails only when not repeating.
            final_dicts[edit.sheet] = std::move(*d);
            continue;
        }
        const auto& ref = pages[edit.sheet].reference;
        if (!ref) return std::unexpected(fitting("a page is not an object of its own"));
        new_object(out, ref->num, ref->gen, table);
        write_dict(out, *d);
        put(out, "\nendobj\n");
    }
    if (repeating) {
        auto ok = write_copies(out, *this, final_dicts, *repeat, counter, table);
        if (!ok) return std::unexpected(ok.error());
        // An empty optional, unlike an error, tells the caller that the copies can't be put into
        // one document.
        if (!*ok) return std::optional<std::vector<std::uint8_t>>{};
    }
    // Nothing was changed, so the input is returned without the added line break or a new section.
    if (table.empty()) return std::optional<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(data.begin(), data.end())};

    // Stable, so entries with the same number stay in the order they were written.
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    Dict trailer_out;
    // Only these are carried over; entries that describe the old section itself, such as /W or
    // /Index, would be wrong for the new one.
    for (std::string_view key : {"Root", "Info", "ID", "Encrypt"})
        if (const Obj* v = get(trailer, key)) append(trailer_out, std::string(key), *v);
    append(trailer_out, "Prev", integer(startxref));

    if (!newest_is_stream) {
        const std::uint64_t x = out.size();
        put(out, "xref\n");
        // Each object is a subsection of its own, and the entry line must be exactly 20 bytes,
        // which the two-byte line end completes.
        for (const auto& [num, gen, offset] : table) put(out, fmt::format("{} 1\n{:010} {:05} n\r\n", num, offset, gen));
        append(trailer_out, "Size", integer(counter.next));
        put(out, "trailer\n");
        write_dict(out, trailer_out);
        put(out, fmt::format("\nstartxref\n{}\n%%EOF\n", x));
        return std::optional<std::vector<std::uint8_t>>{std::move(out)};
    }

    auto s = counter.take();
    if (!s) return std::unexpected(fitting(kTooMany));
    const std::uint64_t x = out.size();
    // The stream lists itself, so its offset is recorded before it is written. Nothing may be
    // appended to `out` between taking `x` and writing the header below, which therefore doesn't
    // go through new_object.
    table.emplace_back(*s, 0, x);
    // `x` is the largest offset in the table, so a width that holds it holds them all. For 70,000
    // (0x11170) the loop stops at 3; the bound of 8 avoids a shift by the full 64 bits.
    int width = 1;
    while (width < 8 && (x >> (8 * width)) != 0) ++width;
    Buffer rows;
    rows.reserve(table.size() * (3 + width));
    Array index;
    index.reserve(2 * table.size());
    for (const auto& [num, gen, offset] : table) {
        // Type 1, an object at an offset. With width 3, offset 70,000 and generation 0 the row is
        // 01 01 11 70 00 00.
        rows.push_back(1);
        put_be(rows, offset, width);
        put_be(rows, gen, 2);
        // Pairs of first number and count: objects 5 and 20 give `[5 1 20 1]`, in the same order
        // as the rows.
        index.emplace_back(integer(num));
        index.emplace_back(integer(1));
    }
    append(trailer_out, "Type", Obj{Name{"XRef"}});
    append(trailer_out, "Size", integer(std::uint64_t{*s} + 1));
    append(trailer_out, "W", Obj{Array{integer(1), integer(width), integer(2)}});
    append(trailer_out, "Index", Obj{std::move(index)});
    append(trailer_out, "Length", integer(rows.size()));
    put(out, fmt::format("{} 0 obj\n", *s));
    write_dict(out, trailer_out);
    put(out, "\nstream\n");
    out.insert(out.end(), rows.begin(), rows.end());
    put(out, fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", x));
    return std::optional<std::vector<std::uint8_t>>{std::move(out)};
}

}  // namespace trelk_print::sheets
