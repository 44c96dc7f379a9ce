/*
 * Turns data files into one CSV table in two separate steps. data_values picks a reader from a
 * file's first bytes and returns its entries, each a field name with a list of values; merge_csv
 * then lays out the entry lists of many files. FDF and PDF files are opened as documents under a
 * decode limit, while the rest is decoded as text and read as XFDF, other XML or a table. The
 * readers share no state, so an error concerns only the file being read.
 */
#include "xfdf/merge.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "cos/document/document.h"
#include "cos/document/open.h"
#include "forms/read/reader.h"
#include "xfdf/common.h"
#include "xfdf/fdf.h"
#include "xfdf/table.h"

namespace dovel_xfdf {

using dovel_cos::document::Document;
using dovel_forms::FieldKind;

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Copies the bytes into a shared buffer, so the opened document does not depend on the caller's
// span staying alive. The error is reduced to its message and reported as unreadable data.
std::expected<Document, DataError> open_data(std::span<const std::uint8_t> bytes) {
    auto buffer = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    auto opened = Document::open_as(std::move(buffer), {}, kDataDecodeLimit);
    if (!opened) return std::unexpected(DataError::unreadable(opened.error().message()));
    return std::move(*opened);
}

// A file without Fields, or whose Fields is not an array, gives an empty list and not an error; it
// still takes a row in the merged table.
std::expected<std::vector<FieldEntry>, DataError> fdf_values(std::span<const std::uint8_t> bytes) {
    auto fdf = open_data(bytes);
    if (!fdf) return std::unexpected(fdf.error());
    auto body = fdf::fdf_body(*fdf);
    if (!body) return std::unexpected(body.error());
    std::vector<FieldEntry> out;
    if (const auto* fields = body->get("Fields")) {
        auto resolved = fdf->resolve(*fields);
        if (const auto* kids = resolved->as_array()) {
            // A fresh budget for each file, so one file's walk does not use up what the next may
            // spend.
            fdf::ImportBudget budget;
            std::vector<dovel_cos::object::ObjRef> stack;
            if (auto r = fdf::walk_fdf(*fdf, *kids, "", out, 0, stack, budget); !r) return std::unexpected(r.error());
        }
    }
    return out;
}

std::expected<std::vector<FieldEntry>, DataError> pdf_values(std::span<const std::uint8_t> bytes) {
    auto pdf = open_data(bytes);
    if (!pdf) return std::unexpected(pdf.error());
    std::vector<FieldEntry> out;
    for (const auto& f : dovel_forms::read::fields(*pdf)) {
        // Push buttons and signature fields get no entry, and so add no column.
        if (f.kind == FieldKind::PushButton || f.kind == FieldKind::Signature) continue;
        // A check box or radio field with no value is written as Off, which tells it apart from a
        // field the file does not have; that one leaves its cell empty.
        if ((f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) && f.values.empty()) {
            out.push_back(FieldEntry{f.name, {"Off"}});
        } else {
            out.push_back(FieldEntry{f.name, f.export_values()});
        }
    }
    return out;
}

// Text, comments and other non-element nodes don't count, so an element holding only text is a
// leaf.
bool has_element_child(pugi::xml_node node) {
    for (auto c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return true;
    return false;
}

// The leaves below an element of XML data, named by their element names
// below the data root joined with "." (a later one of the same name among
// its siblings with "[n]"); a leaf directly below the root takes the name
// its `original` attribute keeps, as XML form data writes it.
void data_leaves(pugi::xml_node node, const std::string& prefix, std::vector<FieldEntry>& out, std::size_t depth) {
    if (depth >= common::kMaxDataNesting) return;
    std::unordered_map<std::string_view, std::size_t> seen;
    for (auto c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view local = common::local_name(c.name());
        // Counts earlier siblings of the same local name: three item elements become item, item[1]
        // and item[2]. The count starts again in each parent, so two different parents can each
        // hold a plain item.
        const std::size_t n = seen[local]++;
        std::string name = n ? fmt::format("{}[{}]", local, n) : std::string(local);
        // The kept name replaces the whole generated one, including any [n] suffix, and applies
        // only to leaves at the top level.
        if (depth == 0 && !has_element_child(c))
            if (auto original = common::attribute_named(c, "original")) name = *original;
        const std::string path = prefix.empty() ? name : prefix + "." + name;
        if (has_element_child(c))
            data_leaves(c, path, out, depth + 1);
        else
            out.push_back(FieldEntry{path, {common::text_beneath(c)}});
    }
}

// The data root of XML data: below an xdp element its datasets, below
// datasets its data, and below data its one element (the data root of an
// XFA form's export).
pugi::xml_node data_root(pugi::xml_node root) {
    // Each step tests the node the previous one arrived at, so a file may start at xdp, datasets
    // or data. Where the expected child is absent the node stays, and the later tests simply don't
    // apply.
    if (common::local_name(root.name()) == "xdp")
        if (auto d = common::child_named(root, "datasets")) root = d;
    if (common::local_name(root.name()) == "datasets")
        if (auto d = common::child_named(root, "data")) root = d;
    if (common::local_name(root.name()) == "data") {
        pugi::xml_node only;
        std::size_t count = 0;
        for (auto c = root.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && count++ == 0) only = c;
        // With two or more elements below data, data itself stays the root and each of them starts
        // a name of its own.
        if (count == 1) root = only;
    }
    return root;
}

// XFDF; other XML is XML data (the flat XML form data of an AcroForm's
// export, or the data of an XFA form's), and other text a CSV table or
// tab-delimited text.
std::expected<std::vector<FieldEntry>, DataError> text_values(std::span<const std::uint8_t> bytes) {
    const std::string text = common::utf8_lossy(bytes);
    // body is a view into text, so text has to live as long as body is used.
    const std::string_view body = common::body_of(text);
    if (!body.starts_with('<')) {
        // A PDF or FDF file that was not recognised as one is no table.
        if (body.empty() || body.starts_with("%PDF") || body.starts_with("%FDF"))
            return std::unexpected(DataError::NotFormData{});
        return table_entries(text);
    }
    // Measured on the text before parsing, so that the recursive walks below only meet trees of
    // bounded depth.
    const auto depth = common::xml_nesting_depth(body);
    if (depth > common::kMaxDataNesting) {
        return std::unexpected(DataError::unreadable(fmt::format(
            "the file nests XML elements {} deep, past the {} the reader accepts", depth, common::kMaxDataNesting)));
    }
    pugi::xml_document xml;
    if (!common::parse_xml(body, xml)) return std::unexpected(DataError::NotFormData{});
    const auto root = xml.document_element();
    if (!root) return std::unexpected(DataError::NotFormData{});
    std::vector<FieldEntry> out;
    if (common::local_name(root.name()) != "xfdf") {
        data_leaves(data_root(root), "", out, 0);
        return out;
    }
    // An XFDF file without a fields element, such as one holding only comments, gives an empty
    // list.
    if (auto fields = common::child_named(root, "fields")) {
        if (auto r = common::walk_xfdf(fields, "", out, 0); !r) return std::unexpected(r.error());
    }
    return out;
}

// The apostrophe goes on before the quoting, so it ends up inside the quotes as part of the cell's
// text. Header names pass through here as well as values.
std::string merge_cell(const std::string& text) {
    return csv_quoted(runs_as_formula(text) ? "'" + text : text);
}

}  // namespace

bool pdf_header_within(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kHeader = "%PDF-";
    // Limits where the header may start, not where it ends: one starting at offset 1023 is found,
    // one at 1024 is not.
    const std::size_t last = std::min(bytes.size(), kHeaderWindow);
    for (std::size_t i = 0; i < last; ++i) {
        if (starts_with(bytes.subspan(i), kHeader)) return true;
    }
    return false;
}

// FDF is tested first, then PDF, whose header may also follow other leading bytes; only what
// matches neither is decoded as text.
std::expected<std::vector<FieldEntry>, DataError> data_values(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "%FDF")) return fdf_values(bytes);
    if (starts_with(bytes, "%PDF") || pdf_header_within(bytes)) return pdf_values(bytes);
    return text_values(bytes);
}

// The first pass over all files fixes the columns, the second writes the rows. With Name=Ann and
// Colour=red in one file and City=Oslo in the next, the header is Name, Colour, City, and the rows
// hold Ann, red, empty and empty, empty, Oslo. The column names are views into the entries, so the
// files must not change meanwhile.
std::string merge_csv(const std::vector<std::vector<FieldEntry>>& files) {
    std::vector<std::string_view> columns;
    std::unordered_map<std::string_view, std::size_t> column_of;
    for (const auto& file : files) {
        for (const auto& e : file) {
            // try_emplace adds a name only once, so the index stored for it is the place it takes
            // in columns.
            if (column_of.try_emplace(e.name, columns.size()).second) columns.push_back(e.name);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        out += merge_cell(std::string(columns[i]));
    }
    out += '\n';
    for (const auto& file : files) {
        std::vector<const FieldEntry*> cells(columns.size(), nullptr);
        for (const auto& e : file) {
            auto& cell = cells[column_of.at(e.name)];
            // A later entry of the same name in this file is dropped, not joined to the first.
            if (!cell) cell = &e;
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) out += ',';
            // The comma is already written, so a missing field still keeps its column.
            if (!cells[i]) continue;
            std::string joined;
            for (std::size_t k = 0; k < cells[i]->values.size(); ++k) {
                // Several values of one field share a cell: red and blue become "red, blue".
                if (k) joined += ", ";
                joined += cells[i]->values[k];
            }
            out += merge_cell(joined);
        }
        out += '\n';
    }
    return out;
}

}  // namespace dovel_xfdf
