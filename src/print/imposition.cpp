// The print-ready PDF: a new catalog and page tree whose pages are the
// planned sheets, each drawing its placed page forms, clipped and turned,
// with borders and cut marks on top; written in full with object streams.
#include "print/imposition.h"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/matrix.h"
#include "cos/full_save.h"
#include "print/sheets.h"

namespace dovel_print {

dovel_cos::writer::WriteOptions print_save_options() {
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    options.id_seed = kPrintCopySeed;
    return options;
}

}  // namespace dovel_print

namespace dovel_print::imposition {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using dovel_content::Matrix;

// The three vectors run in parallel: entry i of each belongs to page i, the number a placement
// gives in its `page`.
struct Source {
    std::vector<dovel_model::Page> pages;
    std::vector<sheets::Size> sizes;
    std::vector<Matrix> inverse_views;  // page space to the displayed page
};

Source collect(const Document& doc) {
    Source s;
    s.pages = dovel_model::pages(doc);
    s.sizes.reserve(s.pages.size());
    s.inverse_views.reserve(s.pages.size());
    for (const auto& page : s.pages) {
        const auto [w, h] = page.display_size(doc);
        s.sizes.push_back({w, h});
        // A view matrix that can't be inverted becomes the identity, so such a page is still
        // placed, without its own turn or offset.
        s.inverse_views.push_back(page.view_matrix(doc).invert().value_or(Matrix{}));
    }
    return s;
}

// Each `cm` acts on what follows it, so the order matters. The first carries the displayed page
// onto the sheet, and the clip is given in that displayed space. The second carries the form's
// page space into the displayed one and must come after the clip, or a rotated page would be cut
// along the wrong edges. q and Q keep one placement from shifting the next.
void append_placement(std::string& out, const sheets::PlacedPage& p, const Matrix& inv, std::string_view name) {
    const auto g = geometry_number;
    const auto& m = p.matrix;
    fmt::format_to(std::back_inserter(out),
                   "q {} {} {} {} {} {} cm {} {} {} {} re W n {} {} {} {} {} {} cm /{} Do Q\n", g(m[0]), g(m[1]),
                   g(m[2]), g(m[3]), g(m[4]), g(m[5]), g(p.clip.x0), g(p.clip.y0), g(p.clip.x1 - p.clip.x0),
                   g(p.clip.y1 - p.clip.y0), g(inv.a), g(inv.b), g(inv.c), g(inv.d), g(inv.e), g(inv.f), name);
}

// Coordinates are sheet coordinates, which holds because every placement before this has closed
// its own q with Q.
void append_strokes(std::string& out, const sheets::Sheet& sheet) {
    if (sheet.borders.empty() && sheet.marks.empty()) return;
    out += "q 0 G 0.5 w\n";
    for (const auto& b : sheet.borders)
        fmt::format_to(std::back_inserter(out), "{} {} {} {} re S\n", n(b.x0), n(b.y0), n(b.x1 - b.x0), n(b.y1 - b.y0));
    for (const auto& m : sheet.marks)
        fmt::format_to(std::back_inserter(out), "{} {} m {} {} l S\n", n(m.x0), n(m.y0), n(m.x1), n(m.y1));
    out += "Q\n";
}

// Reads the old catalog through the trailer, so it must run before the trailer's Root is replaced.
// The layer data is the one entry carried over, since the page forms keep their optional-content
// layers.
Dict catalog(const Document& doc, ObjRef tree) {
    Dict cat;
    cat.set("Type", Object::name("Catalog"));
    cat.set("Pages", Object(tree));
    if (const Object* root = doc.trailer.get("Root")) {
        auto resolved = doc.resolve(*root);
        const Dict* d = resolved->as_dict();
        // A root that resolves to a stream still serves: its dictionary is read in place of a
        // plain one.
        if (const Stream* s = resolved->as_stream()) d = &s->dict;
        if (const Object* oc = d ? d->get("OCProperties") : nullptr) cat.set("OCProperties", *oc);
    }
    return cat;
}

}  // namespace

std::string n(double value) {
    std::string s = fmt::format("{:.4f}", value);
    // Text without a point, such as "inf", is left alone. Otherwise 12.5 goes from "12.5000" to
    // "12.5", and 100 from "100.0000" through "100." to "100"; the point stops the loop before it
    // eats the zeros of 100.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.00001 prints as "-0.0000" and is trimmed to "-0" by now.
    if (s == "-0") s = "0";
    return s;
}

std::expected<std::vector<std::uint8_t>, PrintError> impose(const Document& doc, const settings::Settings& settings) {
    return impose_within(doc, settings, kImpositionContentBytes);
}

std::expected<std::vector<std::uint8_t>, PrintError> impose_within(const Document& doc,
                                                                   const settings::Settings& settings,
                                                                   std::uint64_t content_bytes) {
    const Source source = collect(doc);
    auto plan = sheets::layout(source.sizes, settings);
    if (!plan) return std::unexpected(plan.error());

    Document work = doc.clone();
    // The print-ready file is never encrypted, whether or not the trailer
    // read last names the handler the document was decrypted with (a damaged
    // file's /Encrypt can stand in an earlier section only). The encryption
    // goes before any object is added: dropping it frees the number /Encrypt
    // names, and that number must not be one the sheets, their tree or
    // catalog took.
    work.remove_encryption();
    // The tree's number is taken now with a placeholder, because each sheet names it as /Parent
    // before the list of kids is complete.
    const ObjRef tree{work.add(Object::null()), 0};
    std::unordered_map<std::size_t, ObjRef> forms;
    AppearanceCache appearances;
    ContentAllowance allowance{content_bytes};
    Array kids;
    kids.reserve(plan->size());
    std::string text;
    for (const sheets::Sheet& sheet : *plan) {
        text.clear();
        Dict xobjects;
        std::size_t k = 0;
        for (const sheets::PlacedPage& p : sheet.placements) {
            // A page's form is built, and charged to the allowance, the first time it is placed;
            // later placements on this or another sheet reuse the reference.
            auto hit = forms.find(p.page);
            if (hit == forms.end()) {
                auto made = page_form(work, source.pages, p.page, settings.content, appearances, &allowance);
                if (!made) return std::unexpected(made.error());
                hit = forms.emplace(p.page, *made).first;
            }
            // Names restart at P0 on each sheet, as each has its own resources. A page placed
            // twice on one sheet gets two names for one form.
            const std::string name = fmt::format("P{}", k++);
            xobjects.set(name, Object(hit->second));
            const Matrix inv = p.page < source.inverse_views.size() ? source.inverse_views[p.page] : Matrix{};
            append_placement(text, p, inv, name);
        }
        append_strokes(text, sheet);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const ObjRef contents{work.add(Object(Stream::flate(Dict{}, {bytes, text.size()}))), 0};
        Dict resources;
        resources.set("XObject", Object(std::move(xobjects)));
        Dict page;
        page.set("Type", Object::name("Page"));
        page.set("Parent", Object(tree));
        page.set("MediaBox", real_array({0, 0, sheet.width, sheet.height}));
        page.set("Resources", Object(std::move(resources)));
        page.set("Contents", Object(contents));
        kids.push_back(Object(ObjRef{work.add(Object(std::move(page))), 0}));
    }
    Dict node;
    node.set("Type", Object::name("Pages"));
    // The count is read before the next statement moves `kids` away.
    node.set("Count", Object::integer(static_cast<std::int64_t>(kids.size())));
    node.set("Kids", Object(std::move(kids)));
    work.set(tree.num, 0, Object(std::move(node)));

    const ObjRef root{work.add(Object(catalog(work, tree))), 0};
    work.trailer.set("Root", Object(root));
    work.trailer.remove("Info");

    auto bytes = dovel_cos::writer::write_full(std::move(work), print_save_options());
    if (!bytes) return std::unexpected(PrintError(bytes.error()));
    return std::move(*bytes);
}

}  // namespace dovel_print::imposition
