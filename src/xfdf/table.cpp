/*
 * Writes a document's field values as flat XML, a two-record CSV table or two tab-delimited lines,
 * and reads such text back into field entries. Reading picks the dialect from the content: a
 * leading '<' means XML, a TAB in the first record means tab-delimited text, and the rest is tried
 * as CSV. The CSV writer puts an apostrophe before cells that would run as formulas and the CSV
 * reader takes it off, so both must use the same formula test. An import reads the whole text
 * before it touches the document.
 */
#include "xfdf/table.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "forms/read/reader.h"
#include "xfdf/apply.h"
#include "xfdf/common.h"

namespace dovel_xfdf {

using dovel_forms::FieldKind;

namespace {

// TAB is listed although commas separate the cells: a bare TAB in the names record would make
// first_record_is_tabbed take an exported CSV table for tab-delimited text, while a quoted one is
// skipped.
constexpr std::string_view kCsvSpecial = "\t\r\n\",";

bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool in_name_start_range(char32_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool xml_name_char(char32_t c) {
    return ascii_letter(c) || ascii_digit(c) || in_name_start_range(c) || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Decodes UTF-8 text (already valid or replaced) into code points.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    while (i < len) {
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        // U8_NEXT gives a negative value for an ill-formed sequence. The U+FFFD put in its place
        // is not alphabetic, so element_name later turns it into '_'.
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t at = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), at, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(buf, static_cast<std::size_t>(at));
}

// Undoes the guard of csv_cell by removing one apostrophe, provided the text behind the leading
// apostrophes would run as a formula. So '=1 becomes =1 and ''=1 becomes '=1, while 'abc stays
// whole because the export adds no guard there.
std::string strip_guard(std::string cell) {
    if (!cell.starts_with('\'')) return cell;
    const auto rest = cell.find_first_not_of('\'');
    const std::string_view after = rest == std::string::npos ? std::string_view() : std::string_view(cell).substr(rest);
    if (runs_as_formula(after)) cell.erase(0, 1);
    return cell;
}

// Chooses tab-delimited text when the first record holds a TAB outside
// quotes (or, when quotes never close, when the first line holds one).
bool first_record_is_tabbed(std::string_view body) {
    bool quoted = false;
    bool cell_start = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < body.size() && body[i + 1] == '"') ++i;
                else quoted = false;
            }
            cell_start = false;
            continue;
        }
        // A quote counts here just at the start of a cell, so the one in x"y is plain text.
        // csv_records is looser and opens quotes anywhere.
        if (c == '"' && cell_start) {
            quoted = true;
            cell_start = false;
            continue;
        }
        if (c == '\t') return true;
        if (c == '\r' || c == '\n') return false;
        cell_start = c == ',';
    }
    // The scan ended inside quotes and skipped every TAB on the way, so the first line is searched
    // again as raw text.
    if (quoted) {
        const auto lf = body.find('\n');
        const auto line = lf == std::string_view::npos ? body : body.substr(0, lf);
        return line.find('\t') != std::string_view::npos;
    }
    return false;
}

std::expected<std::vector<FieldEntry>, DataError> xml_entries(std::string_view body) {
    // Depth is measured on the raw text, so a file nested too deep is refused before a tree is
    // built from it.
    const auto depth = common::xml_nesting_depth(body);
    if (depth > common::kMaxDataNesting) {
        return std::unexpected(DataError::unreadable(fmt::format(
            "the file nests XML elements {} deep, past the {} the reader accepts", depth, common::kMaxDataNesting)));
    }
    pugi::xml_document xml;
    if (auto parsed = common::parse_xml(body, xml); !parsed) {
        return std::unexpected(DataError::unreadable(parsed.error()));
    }
    std::vector<FieldEntry> out;
    const auto root = xml.document_element();
    for (auto c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        // The original name wins over the element name, which element_name may have altered: the
        // field 2nd line is stored as _2nd_line.
        auto name = common::attribute_named(c, "original");
        out.push_back(FieldEntry{name ? *name : std::string(common::local_name(c.name())), {common::text_beneath(c)}});
    }
    return out;
}

// Tab-delimited text has no quoting, so a TAB or line break inside a value would shift the columns
// or end the line. The spaces put in their place can't be turned back on import.
std::string tab_cell(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> exported_values(const Document& doc) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : dovel_forms::read::fields(doc)) {
        if (f.kind == FieldKind::PushButton || f.kind == FieldKind::Signature) continue;
        if ((f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) && f.values.empty()) {
            out.emplace_back(f.name, "Off");
            continue;
        }
        std::string joined;
        const auto values = f.export_values();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Two selections, Red and Blue, become the cell Red, Blue. A single option with that
            // very text gives the same cell, so the text alone doesn't tell them apart.
            if (i) joined += ", ";
            joined += values[i];
        }
        out.emplace_back(f.name, std::move(joined));
    }
    return out;
}

std::string element_name(std::string_view field_name) {
    std::string out;
    const auto points = code_points(field_name);
    for (char32_t c : points) {
        // Letters and digits must pass both the ICU and the XML test. The euro sign lies in an XML
        // name range but is not alphabetic, so it becomes '_'. Different names can meet in one
        // element name, as a:b and a b do, and the original attribute keeps them distinct.
        const bool keep = ((alphabetic(c) || numeric(c)) && xml_name_char(c)) || c == '-' || c == '.' || c == '_';
        if (keep) append_utf8(out, c);
        else out += '_';
    }
    const bool starts = !points.empty() && points.front() != 0 &&
                        (ascii_letter(points.front()) || points.front() == '_' ||
                         (alphabetic(points.front()) && in_name_start_range(points.front())));
    // A replaced first character is "_", which starts a name.
    const bool first_replaced = !out.empty() && out.front() == '_';
    // A kept first character that can't start a name gets '_' in front: 2nd line gives _2nd_line.
    // A leading space has already become '_', so it gets no second one. An empty name becomes a
    // lone '_'.
    if (out.empty() || !(starts || first_replaced)) out.insert(out.begin(), '_');
    return out;
}

bool runs_as_formula(std::string_view text) {
    while (!text.empty() && common::is_space(text.front())) text.remove_prefix(1);
    if (text.empty()) return false;
    const char c = text.front();
    if (c == '=' || c == '@') return true;
    // Signed numbers are plain data, so -5 and -1e3 pass, while -1+2 and a lone + count as
    // formulas. The whole remaining text must parse as a finite number, so -5 with a trailing
    // space is a formula too.
    if (c == '+' || c == '-') {
        auto v = common::parse_number(text);
        return !(v && std::isfinite(*v));
    }
    return false;
}

std::string csv_quoted(std::string text) {
    if (text.find_first_of(kCsvSpecial) == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "\"\"";
        else out += c;
    }
    out += '"';
    return out;
}

std::string csv_cell(std::string_view text) {
    // Leading apostrophes are skipped before the test, so text that already looks guarded gets one
    // more: '=1 is written as ''=1. Without that, strip_guard would remove an apostrophe that
    // belongs to the value.
    const auto rest = text.find_first_not_of('\'');
    const std::string_view after = rest == std::string_view::npos ? std::string_view() : text.substr(rest);
    std::string cell = runs_as_formula(after) ? "'" + std::string(text) : std::string(text);
    // Quoting comes last, which puts the guard inside the quotes, where the reader meets it after
    // unquoting: =a,b becomes "'=a,b".
    return csv_quoted(std::move(cell));
}

std::vector<std::uint8_t> export_data(const Document& doc, Format format) {
    const auto pairs = exported_values(doc);
    std::string out;
    if (format == Format::Xml || format == Format::Xdp) {
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out += fmt::format("<fields xmlns:xfdf=\"{}\">\n", kXfdfNamespace);
        for (const auto& [name, value] : pairs) {
            const std::string element = element_name(name);
            // Characters escaping drops would make a name no parser accepts.
            const std::string shown = common::esc(element);
            if (element == name) {
                out += fmt::format("<{}>{}</{}>\n", shown, common::esc(value), shown);
            } else {
                out += fmt::format("<{} xfdf:original=\"{}\">{}</{}>\n", shown, common::esc(name), common::esc(value),
                                   shown);
            }
        }
        out += "</fields>\n";
    } else {
        // Formats other than CSV and the two XML ones get tab-delimited text. It carries no
        // formula guard, and tab_delimited strips none.
        const bool comma = format == Format::Csv;
        std::string names, values;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (i) {
                names += comma ? ',' : '\t';
                values += comma ? ',' : '\t';
            }
            names += comma ? csv_cell(pairs[i].first) : tab_cell(pairs[i].first);
            values += comma ? csv_cell(pairs[i].second) : tab_cell(pairs[i].second);
        }
        out = names + "\n" + values + "\n";
    }
    return {out.begin(), out.end()};
}

std::vector<std::vector<std::string>> csv_records(std::string_view body) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false;
    // Set once a quote opens in the record. It tells a line holding just "", a record with one
    // empty cell, from a blank line, which is dropped.
    bool marked = false;
    auto end_record = [&] {
        record.push_back(std::move(cell));
        cell.clear();
        if (!(record.size() == 1 && record.front().empty() && !marked)) records.push_back(std::move(record));
        record.clear();
        marked = false;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < body.size() && body[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            marked = true;
        } else if (c == ',') {
            record.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            end_record();
        } else if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            ++i;
            end_record();
        } else {
            // A CR without an LF after it also lands here and stays in the cell.
            cell += c;
        }
    }
    // The last record may lack a line end. Text after an unclosed quote is flushed here too, as
    // one cell.
    if (!cell.empty() || !record.empty() || marked) end_record();
    return records;
}

std::expected<std::vector<FieldEntry>, DataError> tab_delimited(std::string_view text) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) return std::unexpected(DataError::NotFormData{});
    std::string_view names = text.substr(0, lf);
    if (names.ends_with('\r')) names.remove_suffix(1);
    std::string_view rest = text.substr(lf + 1);
    // The values line must exist but may be empty: names followed by two line ends give one empty
    // value, for the first name.
    if (rest.empty()) return std::unexpected(DataError::NotFormData{});
    const auto lf2 = rest.find('\n');
    std::string_view values = lf2 == std::string_view::npos ? rest : rest.substr(0, lf2);
    if (lf2 != std::string_view::npos && values.ends_with('\r')) values.remove_suffix(1);
    auto split = [](std::string_view line) {
        std::vector<std::string_view> cells;
        std::size_t at = 0;
        while (true) {
            const auto tab = line.find('\t', at);
            cells.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos) break;
            at = tab + 1;
        }
        return cells;
    };
    const auto n = split(names);
    const auto v = split(values);
    std::vector<FieldEntry> out;
    // Pairs stop at the shorter line, so surplus names give no entry. Lines after the second are
    // not read.
    for (std::size_t i = 0; i < std::min(n.size(), v.size()); ++i) {
        out.push_back(FieldEntry{std::string(n[i]), {std::string(v[i])}});
    }
    return out;
}

std::expected<std::vector<FieldEntry>, DataError> table_entries(std::string_view text) {
    const std::string_view body = common::skip_boms(text);
    if (common::body_of(body).starts_with('<')) return xml_entries(common::body_of(body));
    if (first_record_is_tabbed(body)) return tab_delimited(body);
    auto records = csv_records(body);
    if (records.size() < 2) return std::unexpected(DataError::NotFormData{});
    // One name above several values means the commas belong to the value: name above a,b gives the
    // value a,b. The raw text is read again because csv_records has already split it.
    if (records[0].size() == 1 && records[1].size() >= 2) return tab_delimited(body);
    std::vector<FieldEntry> entries;
    const auto count = std::min(records[0].size(), records[1].size());
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(FieldEntry{strip_guard(std::move(records[0][i])), {strip_guard(std::move(records[1][i]))}});
    return entries;
}

std::expected<Report, DataError> import_table(Document& doc, std::string_view text) {
    auto entries = table_entries(text);
    if (!entries) return std::unexpected(entries.error());
    Report report;
    apply_values(doc, *entries, report);
    return report;
}

}  // namespace dovel_xfdf
