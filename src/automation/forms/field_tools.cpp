/*
 * Turns the JSON arguments of the field tools into engine edits: a new field, a table of fields, a
 * field or widget to delete, or an image for a field. The tools check their arguments one after
 * another, return at the first error and pass the finished edit to Automation::apply, so a refused
 * argument leaves the document without an edit. The two adding tools also report the names of what
 * they made. References into a document's field list are used before apply, and form_add_field
 * fetches the document again to see the list as it is afterwards.
 */
#include "automation/forms/field_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "automation/args.h"
#include "automation/forms/form_fill.h"
#include "automation/view.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "engine/field_table.h"
#include "forms/author.h"
#include "forms/table.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;
using dovel_forms::author::NewField;

namespace {

// Returns a reference in both cases. The shared empty list is static so that the reference stays
// valid when the document has no field list.
const std::vector<dovel_forms::Field>& listed_fields(const dovel_engine::document::Document& doc) {
    static const std::vector<dovel_forms::Field> kNone;
    return doc.fields ? *doc.fields : kNone;
}

// A JSON null counts as absent, so a caller may send null for an optional argument such as
// options, names, widths or widget.
bool given_arg(const Json& args, std::string_view key) {
    auto it = args.find(std::string(key));
    return it != args.end() && !it->is_null();
}

// An absent setting is false, while a value of the wrong type is an error and not a silent false.
std::expected<bool, ToolError> bool_setting(const Json& args, std::string_view key) {
    auto v = json::Args(args).opt_bool(key);
    if (!v) return std::unexpected(v.error());
    return v->value_or(false);
}

// Absent options give an empty list, so a combo or list field can be made without items.
std::expected<std::vector<std::string>, ToolError> item_list(const Json& args) {
    if (!given_arg(args, "options")) return std::vector<std::string>{};
    auto v = json::Args(args).strs("options");
    if (!v) return std::unexpected(v.error());
    return std::vector<std::string>(v->begin(), v->end());
}

// Reads just the arguments that belong to the given type. A caption sent with a text field, for
// instance, is neither checked nor used. Strings are copied into the NewField, which is kept in
// the edit.
std::expected<NewField, ToolError> new_field_of(const Json& args) {
    auto type = json::Args(args).str("type");
    if (!type) return std::unexpected(type.error());
    const std::string_view t = *type;
    if (t == "text") {
        auto m = bool_setting(args, "multiline");
        if (!m) return std::unexpected(m.error());
        return NewField(NewField::Text{*m});
    }
    if (t == "date") return NewField(NewField::Date{});
    if (t == "checkbox") return NewField(NewField::CheckBox{});
    if (t == "radio") {
        auto group = json::Args(args).opt_str("group");
        if (!group) return std::unexpected(group.error());
        auto exp = json::Args(args).opt_str("export");
        if (!exp) return std::unexpected(exp.error());
        NewField::Radio r;
        // A radio button needs an export value, so one is supplied when the argument is absent.
        // The group stays unset in that case, as there is no default for it.
        r.export_ = *exp ? std::string(**exp) : std::string("Choice1");
        if (*group) r.group = std::string(**group);
        return NewField(std::move(r));
    }
    if (t == "combo" || t == "list") {
        auto opts = item_list(args);
        if (!opts) return std::unexpected(opts.error());
        // Both kinds take items and one switch, but the switch has another name for each: editable
        // for a combo, multi_select for a list.
        auto f = bool_setting(args, t == "combo" ? "editable" : "multi_select");
        if (!f) return std::unexpected(f.error());
        if (t == "combo") return NewField(NewField::Combo{std::move(*opts), *f});
        return NewField(NewField::List{std::move(*opts), *f});
    }
    if (t == "button") {
        auto caption = json::Args(args).opt_str("caption");
        if (!caption) return std::unexpected(caption.error());
        return NewField(NewField::Button{*caption ? std::string(**caption) : std::string()});
    }
    if (t == "image") return NewField(NewField::Image{});
    if (t == "signature") return NewField(NewField::Signature{});
    return std::unexpected(bad(fmt::format("unknown field type {}", dovel_forms::quote(t))));
}

// The numbers of "rect", other elements skipped; exactly four.
std::expected<std::array<double, 4>, ToolError> rect_numbers_of(const Json& args) {
    auto it = args.find("rect");
    std::vector<double> found;
    if (it != args.end() && it->is_array()) {
        for (const auto& e : *it)
            if (e.is_number()) found.push_back(e.get<double>());
    }
    // Counts only the numbers: [1, "x", 2, 3, 4] passes as 1, 2, 3, 4, while [1, 2, "x", 4] is
    // refused with three. A missing rect or one that isn't an array ends here too, with none
    // found.
    if (found.size() != 4) return std::unexpected(bad("rect must be 4 numbers"));
    return std::array<double, 4>{found[0], found[1], found[2], found[3]};
}

// "rect" of a table: exactly four elements, every one a number.
std::expected<std::array<double, 4>, ToolError> table_rect_of(const Json& args) {
    auto it = args.find("rect");
    // Stricter than rect_numbers_of: [1, "x", 2, 3, 4] is refused here because it has five
    // elements.
    if (it == args.end() || !it->is_array() || it->size() != 4) return std::unexpected(bad("rect must be 4 numbers"));
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(*it)[i].is_number()) return std::unexpected(bad("rect must be 4 numbers"));
        out[i] = (*it)[i].get<double>();
    }
    return out;
}

// The outer result tells an error from success, and the inner optional tells absent widths from a
// given list. The caller needs that difference, since an empty list counts as zero columns while
// absent widths leave the count open.
std::expected<std::optional<std::vector<double>>, ToolError> table_widths_of(const Json& args) {
    if (!given_arg(args, "widths")) return std::optional<std::vector<double>>{};
    const Json& w = args.at("widths");
    if (!w.is_array()) return std::unexpected(bad("widths must be an array of numbers"));
    std::vector<double> out;
    out.reserve(w.size());
    for (const auto& e : w) {
        if (!e.is_number()) return std::unexpected(bad("widths must be an array of numbers"));
        out.push_back(e.get<double>());
    }
    return std::optional<std::vector<double>>(std::move(out));
}

// "Table{k}" with k the smallest positive number that no field's name
// starting "Table" and digits takes (the digits' leading run, read as an
// unsigned number; a run past 64 bits takes none).
std::string free_table_base(const std::vector<dovel_forms::Field>& fields) {
    // The names Table1, Table3.Total and Tablecloth take 1 and 3, so the base returned is Table2.
    // Duplicates are harmless because the numbers go into a set.
    constexpr std::string_view kPrefix = "Table";
    std::unordered_set<std::uint64_t> used;
    for (const auto& f : fields) {
        const std::string_view n = f.name;
        if (!n.starts_with(kPrefix)) continue;
        std::uint64_t k = 0;
        std::size_t i = kPrefix.size();
        bool overflow = false;
        for (; i < n.size() && n[i] >= '0' && n[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(n[i] - '0');
            // Tests before multiplying whether k * 10 + digit would pass the 64-bit maximum. The
            // flag stays set once raised, so the wrapped k that follows is not used.
            if (k > (UINT64_MAX - digit) / 10) overflow = true;
            k = k * 10 + digit;
        }
        // Without a digit after the prefix, k would still be 0 and would stand for a number the
        // name doesn't contain.
        if (i == kPrefix.size() || overflow) continue;
        used.insert(k);
    }
    // Ends after at most one step more than there are numbers in the set.
    std::uint64_t k = 1;
    while (used.contains(k)) ++k;
    return fmt::format("{}{}", kPrefix, k);
}

}  // namespace

// Settles the number of columns from up to three arguments, fills a FieldTable, has
// field_table::edit turn it into an edit and applies that. The names in the answer are taken from
// the edit itself, not from the document afterwards.
Output form_add_field_table(Automation& a, std::string_view, const Json& args) {
    using dovel_forms::table::TableError;
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto rect = table_rect_of(args);
    if (!rect) return std::unexpected(rect.error());
    // The views don't own their text. They are copied into the column patterns further down.
    std::optional<std::vector<std::string_view>> names;
    if (given_arg(args, "names")) {
        auto n = json::Args(args).strs("names");
        if (!n) return std::unexpected(n.error());
        names = std::move(*n);
    }
    auto widths = table_widths_of(args);
    if (!widths) return std::unexpected(widths.error());
    auto columns = json::Args(args).opt_int("columns");
    if (!columns) return std::unexpected(columns.error());

    std::optional<std::uint64_t> count;
    // The first count given becomes the reference and later ones must equal it. Three names and
    // three widths without columns give 3, while columns 2 with three names is refused.
    const auto agree = [&count](std::uint64_t given) {
        if (!count) count = given;
        return *count == given;
    };
    bool agreed = true;
    // A negative number becomes 0 and is then refused by the range check below, where a plain cast
    // would make it a huge count.
    if (*columns) agreed = agree(static_cast<std::uint64_t>(std::max<std::int64_t>(**columns, 0)));
    // agree stands before agreed in the condition so that it runs even after a mismatch.
    if (names) agreed = agree(names->size()) && agreed;
    if (*widths) agreed = agree((*widths)->size()) && agreed;
    if (!agreed) return std::unexpected(bad("columns, names and widths must agree on the number of columns"));
    // With none of the three arguments given, the table has one column. An empty list of names or
    // widths gives 0 and is refused here.
    const std::uint64_t ncols = count.value_or(1);
    if (ncols < 1 || ncols > dovel_forms::table::kMaxColumns)
        return std::unexpected(bad(TableError(TableError::Kind::Columns).text()));

    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Refers to the document's own list, so it has to be used before the edit is applied.
    const auto& fields = listed_fields(**doc);
    const std::string base = free_table_base(fields);
    dovel_forms::table::FieldTable table(*rect, base);

    auto rows = json::Args(args).int_("rows");
    if (!rows) return std::unexpected(rows.error());
    // Negative rows become 0 before the cast, which would turn -1 into the largest 64-bit number.
    table.rows = static_cast<std::uint64_t>(std::max<std::int64_t>(*rows, 0));
    table.columns.clear();
    table.columns.reserve(ncols);
    for (std::uint64_t i = 0; i < ncols; ++i) {
        dovel_forms::table::TableColumn column;
        // Column numbers in a default pattern start at 1, and the free base keeps them apart from
        // the fields of earlier tables.
        column.pattern = names ? std::string((*names)[i]) : dovel_forms::table::column_pattern(base, i + 1);
        // Without widths the columns all get 1.0, and so are equal.
        column.width = *widths ? (**widths)[i] : 1.0;
        table.columns.push_back(std::move(column));
    }
    auto row_gap = json::Args(args).opt_num("row_gap");
    if (!row_gap) return std::unexpected(row_gap.error());
    auto column_gap = json::Args(args).opt_num("column_gap");
    if (!column_gap) return std::unexpected(column_gap.error());
    auto first_row = json::Args(args).opt_int("first_row");
    if (!first_row) return std::unexpected(first_row.error());
    table.row_gap = row_gap->value_or(0);
    table.column_gap = column_gap->value_or(0);
    // All negative values map to the one largest number, and an absent first_row leaves the
    // table's own default in place.
    if (*first_row) table.first_row = **first_row < 0 ? UINT64_MAX : static_cast<std::uint64_t>(**first_row);

    const auto& pages = (*doc)->info().pages;
    // The page is checked against this document before it is used as an index. The message counts
    // from 1 again.
    if (*page >= pages.size()) return std::unexpected(bad(fmt::format("page {} does not exist", *page + 1)));
    auto made = dovel_engine::field_table::edit(table, *page, pages[*page], fields);
    if (!made) return std::unexpected(bad(made.error().text()));
    Json made_names = Json::array();
    // Names are collected now because the edit is moved into apply below. Only AddField edits with
    // a name count, and an edit that isn't a batch leaves the list empty.
    if (const auto* batch = made->get<dovel_engine::edit::Batch>()) {
        for (const auto& e : batch->edits)
            if (const auto* add = e.get<dovel_engine::edit::AddField>(); add && add->name) made_names.push_back(*add->name);
    }
    auto applied = a.apply(args, std::move(*made));
    if (!applied) return std::unexpected(applied.error());
    (*applied)["fields"] = std::move(made_names);
    return one(std::move(*applied));
}

// The caller gives the rectangle in view coordinates, and the edit needs it in the page's user
// space. The name of the new field is found by comparing the field lists before and after, since
// the name argument is optional.
Output form_add_field(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto field = new_field_of(args);
    if (!field) return std::unexpected(field.error());
    auto rect = rect_numbers_of(args);
    if (!rect) return std::unexpected(rect.error());
    const auto& view = (*doc)->info().pages[*page];
    const auto p0 = dispatch::view_to_user(view, static_cast<float>((*rect)[0]), static_cast<float>((*rect)[1]));
    const auto p1 = dispatch::view_to_user(view, static_cast<float>((*rect)[2]), static_cast<float>((*rect)[3]));
    // The conversion may swap which corner is lower or further left, so the corners are put in
    // order again. The caller may thus give any two opposite corners.
    const std::array<double, 4> user{std::min(p0[0], p1[0]), std::min(p0[1], p1[1]), std::max(p0[0], p1[0]),
                                     std::max(p0[1], p1[1])};
    // Requires at least 1 unit each way. Writing it as a negated comparison also refuses a NaN,
    // for which a test with < 1 would be false.
    if (!(user[2] - user[0] >= 1) || !(user[3] - user[1] >= 1)) return std::unexpected(bad("rect is empty"));
    // Copies the names, because the list they come from may change once the edit is applied.
    std::unordered_set<std::string> before;
    for (const auto& f : listed_fields(**doc)) before.insert(f.name);
    auto name = json::Args(args).opt_str("name");
    if (!name) return std::unexpected(name.error());
    dovel_engine::edit::AddField edit;
    if (*name) edit.name = std::string(**name);
    edit.field = std::move(*field);
    edit.page = *page;
    edit.rect = user;
    auto applied = a.apply(args, std::move(edit));
    if (!applied) return std::unexpected(applied.error());
    Json made = nullptr;
    // The edit is already in place here, so a failed lookup doesn't fail the tool. The answer then
    // has a null field.
    auto after = a.doc(args);
    if (after) {
        for (const auto& f : listed_fields(**after)) {
            if (!before.contains(f.name)) {
                made = f.name;
                break;
            }
        }
        // A radio button that joins an existing group adds no new name. The group's name is
        // reported in that case, provided a field is really called that.
        if (made.is_null()) {
            auto group = args.find("group");
            if (group != args.end() && group->is_string()) {
                const auto& g = group->get_ref<const std::string&>();
                for (const auto& f : listed_fields(**after)) {
                    if (f.name == g) {
                        made = g;
                        break;
                    }
                }
            }
        }
    }
    (*applied)["field"] = std::move(made);
    return one(std::move(*applied));
}

// Deletes the whole field, or one of its widgets if widget is given. The field is looked up first,
// so an unknown name gets a message that points to form_fields and no edit is tried.
Output form_delete_field(Automation& a, std::string_view, const Json& args) {
    auto name = json::Args(args).str("field");
    if (!name) return std::unexpected(name.error());
    const std::string field(*name);
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Points into the document's list. Its widgets are counted before apply is called.
    const dovel_forms::Field* found = nullptr;
    for (const auto& f : listed_fields(**doc)) {
        if (f.name == field) {
            found = &f;
            break;
        }
    }
    if (!found) {
        return std::unexpected(
            ToolError::failure(fmt::format("there is no field named {} (see form_fields)", dovel_forms::quote(field))));
    }
    if (!given_arg(args, "widget")) {
        auto applied = a.apply(args, dovel_engine::edit::DeleteField{field});
        if (!applied) return std::unexpected(applied.error());
        return one(std::move(*applied));
    }
    const Json& w = args.at("widget");
    // An unsigned value above the signed 64-bit maximum is refused here, because reading it as
    // int64_t would change it. A fraction such as 1.5 isn't an integer to the JSON library and
    // fails as well.
    const bool integer = w.is_number_integer() && (!w.is_number_unsigned() || w.get<std::uint64_t>() <= INT64_MAX);
    if (!integer) return std::unexpected(bad("widget must be an integer"));
    const std::int64_t number = w.get<std::int64_t>();
    const auto count = static_cast<std::int64_t>(found->widgets.size());
    if (number < 1 || number > count) {
        return std::unexpected(bad(fmt::format("widget must be 1 to {}: {} has {} widgets", count, field, count)));
    }
    auto applied =
        a.apply(args, dovel_engine::edit::DeleteWidget{field, static_cast<std::uint64_t>(number - 1)});
    if (!applied) return std::unexpected(applied.error());
    return one(std::move(*applied));
}

// An absent field_id gives an empty optional. An explicit null is refused, unlike the arguments
// read through given_arg, because a null isn't an integer.
std::expected<std::optional<std::uint64_t>, ToolError> read_field_id(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("field_id");
    if (it == args.end()) return std::nullopt;
    // The JSON library keeps signed and unsigned integers apart. The signed branch rules out
    // negatives before its cast, as they would otherwise become large positive numbers.
    const bool ok = it->is_number_integer() &&
                    (it->is_number_unsigned() ? it->get<std::uint64_t>() < kFieldIdLimit
                                              : it->get<std::int64_t>() >= 0 &&
                                                    static_cast<std::uint64_t>(it->get<std::int64_t>()) < kFieldIdLimit);
    if (!ok) return std::unexpected(bad("field_id must be an integer between 0 and 281474976710655"));
    return it->get<std::uint64_t>();
}

// Sets the image by field name alone, or by name and object when field_id is given. The picture is
// read before any edit is built, so an unreadable file leaves the document as it was.
Output form_set_image(Automation& a, std::string_view, const Json& args) {
    auto name = json::Args(args).str("field");
    if (!name) return std::unexpected(name.error());
    const std::string field(*name);
    std::optional<dovel_cos::object::ObjRef> identity;
    auto field_id = read_field_id(args);
    if (!field_id) return std::unexpected(field_id.error());
    if (*field_id) {
        // The id packs an object number and a 16-bit generation as number * 65536 + generation:
        // 655360 is object 10, generation 0. The largest id the message allows, 281474976710655,
        // gives 4294967295 and 65535, so neither cast loses anything.
        identity = dovel_cos::object::ObjRef{static_cast<std::uint32_t>(**field_id / 65536),
                                             static_cast<std::uint16_t>(**field_id % 65536)};
    }
    auto path = json::Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    // Only the file's name goes with the bytes, not its directory.
    dovel_engine::pictures::MarkFile picture{resolved->filename().string(), std::move(*bytes), 0};
    // Just one branch of the conditional runs, so the picture is moved once.
    std::expected<Json, ToolError> applied =
        identity ? a.apply(args, dovel_engine::edit::SetFieldImageObject{field, *identity, std::move(picture)})
                 : a.apply(args, dovel_engine::edit::SetFieldImage{field, std::move(picture)});
    if (!applied) return std::unexpected(applied.error());
    return one(std::move(*applied));
}

}  // namespace dovel_automation::forms
