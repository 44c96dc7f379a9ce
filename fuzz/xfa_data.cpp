// The XFA data readers over bytes: the text as an XFA text and wrapped as a
// datasets packet read into a data tree; the text as a SOM path, read alone
// and through a fixed template, placed in the tree by each data operation
// and in a data build; the text split at its first line feed into date
// letters (or a picture) and a date, through both date conversions, the
// picture readers and a typed date; the escaper and the name sanitiser.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "xfa/data.h"
#include "xfa/data/build.h"
#include "xfa/data/dates.h"
#include "xfa/data/path.h"
#include "xfa/data/values.h"
#include "xfa/parse.h"
#include "xfa/picture.h"

namespace {

using namespace dovel_xfa::data;

// A node without children gives 0, so the root's own level is not counted: a root whose child has
// one child gives 2. The recursion goes as deep as the tree, so it relies on the readers and
// operations keeping to `kMaxDataDepth`.
std::size_t depth_of(const DataNode& n) {
    std::size_t deepest = 0;
    for (const DataNode& c : n.children) deepest = std::max(deepest, depth_of(c) + 1);
    return deepest;
}

// The node itself counts, so a lone root gives 1. The fuzz entry takes this count before and after
// an operation to bound its growth.
std::size_t nodes_of(const DataNode& n) {
    std::size_t count = 1;
    for (const DataNode& c : n.children) count += nodes_of(c);
    return count;
}

// Parsed on the first call and then shared by reference for the rest of the process, so inputs
// must not change it. The field `d` must stay directly under `form1`, since the typed date at the
// end asks for `form1[0].d[0]`.
const dovel_xfa::model::Template& fixed_template() {
    static const dovel_xfa::model::Template form = [] {
        auto r = dovel_xfa::parse::parse(
            "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\">"
            "<pageSet><pageArea name=\"P\"><field name=\"h\"><bind match=\"global\"/></field></pageArea></pageSet>"
            "<subform name=\"a\"><area name=\"r\"><field name=\"f\"/></area><subform><field name=\"g\"/></subform>"
            "<subform name=\"row\"><occur max=\"-1\"/><field name=\"c\"/></subform></subform>"
            "<field name=\"d\"><ui><dateTimeEdit/><picture>date{MM/DD/YYYY}|date{YYYY-MM-DD}|date{D.M.YY}</picture>"
            "</ui></field></subform></template>");
        // A failed parse is not reported here: the calls that use the template would then run over
        // a default one.
        return r ? std::move(r->first) : dovel_xfa::model::Template{};
    }();
    return form;
}

// Takes a year of at least four characters followed by exactly "-MM-DD", hence the size of `first
// + 6`. "2024-02-31" passes (first 4, size 10, month 2, day 31), because the day is not compared
// with the length of its month.
bool iso_shaped(const std::string& iso) {
    const std::size_t first = iso.find('-');
    if (first == std::string::npos || first < 4 || iso.size() != first + 6) return false;
    const int month = (iso[first + 1] - '0') * 10 + (iso[first + 2] - '0');
    const int day = (iso[first + 4] - '0') * 10 + (iso[first + 5] - '0');
    return iso[first + 3] == '-' && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

void check_path(const DataPath& p) {
    for (const DataStep& s : p) dovel_fuzz::check(s.index <= path::kMaxSomIndex, "a SOM index past its cap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const dovel_fuzz::Bytes rest = in.rest();
    const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());

    // The data tree.
    std::optional<DataNode> tree = path::parse_datasets(text);
    // Text that is no datasets packet by itself gets a second try as the inside of one, so plain
    // fragments reach the tree code too.
    if (!tree) tree = path::parse_datasets("<datasets><data>" + text + "</data></datasets>");
    if (tree) dovel_fuzz::check(depth_of(*tree) <= path::kMaxDataDepth, "the tree deeper than its limit");
    // When both readings fail, the operations start from a default node instead of being skipped.
    DataNode work = tree ? *tree : DataNode{};

    // SOM paths, alone and through the template.
    const DataPath som = path::som_to_path(text);
    check_path(som);
    const auto& form = fixed_template();
    const DataPath guided = path::data_path(form.root, text);
    check_path(guided);
    // Both paths come from the same text, and the one guided by the template may be shorter or
    // equal, but not longer.
    dovel_fuzz::check(guided.size() <= som.size(), "the template added steps");
    (void)path::template_object(form.root, text);
    for (const auto& f : path::fields_with_ids(form.root)) dovel_fuzz::check(f.field != nullptr, "an id without a field");

    // Reading and changing the tree.
    if (const auto v = work.value_at(som)) dovel_fuzz::check(work.text_at(som).has_value(), "a value without a node");
    const std::size_t before = nodes_of(work);
    DataOp op;
    // The first input byte picks the operation and, for `Instances`, the count as well: mode 1
    // asks for 1 << 1 = 2 instances, mode 238 for 238 << 22 = 998244352, far more than may be
    // made.
    switch (mode % 3) {
        case 0: op.v = DataOp::Set{som, text}; break;
        case 1: op.v = DataOp::Instances{som, text.substr(0, 64), std::uint64_t{mode} << (mode % 24)}; break;
        default: op.v = DataOp::Remove{som}; break;
    }
    work.apply(op);
    dovel_fuzz::check(depth_of(work) <= path::kMaxDataDepth, "an operation built past the depth limit");
    const std::size_t after = nodes_of(work);
    // The allowance grows with the path and the text, not with the count asked for: a path of two
    // steps may add 3 * (kMaxEnsureIndex + 1) nodes, plus the text's length and one.
    dovel_fuzz::check(after <= before + (som.size() + 1) * (kMaxEnsureIndex + 1) + text.size() + 1,
                      "an operation made more nodes than its limits allow");
    std::vector<std::string> names;
    for (const DataStep& s : som) names.push_back(s.name);
    dovel_fuzz::check(work.paths_named(names, 64).size() <= 64, "paths past their limit");

    // A data build of the same path.
    std::vector<std::string> warnings;
    values::Want want{text.substr(0, 32), som, text, false};
    // The same want goes in twice, so the build meets a repeated path, and both together may give
    // no more than two warnings.
    const std::string xml = build::build_children({want, want}, warnings);
    dovel_fuzz::check(warnings.size() <= 2, "a warning per kind");
    // Reading back is required only up to 1000000 bytes of XML and 64 path steps; beyond either, a
    // refusal by the reader is accepted.
    if (!xml.empty())
        dovel_fuzz::check(path::parse_datasets("<datasets><data>" + xml + "</data></datasets>").has_value() ||
                              xml.size() > 1000000 || som.size() > 64,
                          "built XML that does not read back");

    // The escaper and the name sanitiser.
    const auto [escaped, dropped] = build::escape(text);
    dovel_fuzz::check(escaped.find('<') == std::string::npos && escaped.find('\r') == std::string::npos,
                      "an unescaped special");
    (void)dropped;
    const std::string name = build::xml_name(text);
    // The emptiness test comes first so that `name[0]` exists, and the cast is needed because
    // `std::isalpha` is undefined for negative char values.
    dovel_fuzz::check(!name.empty() && (name[0] == '_' || std::isalpha(static_cast<unsigned char>(name[0]))),
                      "a name that does not begin as a name");

    // Dates.
    const std::size_t lf = text.find('\n');
    // Without a line feed `lf` is npos, so the whole text serves as the letters and, in the next
    // line, as the date too.
    const std::string letters = text.substr(0, lf);
    const std::string date = lf == std::string::npos ? text : text.substr(lf + 1);
    if (const auto iso = dates::pattern_to_iso(date, letters)) dovel_fuzz::check(iso_shaped(*iso), "an ISO date malformed");
    const std::string shown = dates::iso_to_pattern(date, letters);
    // The date just written is read back with the same letters. Only its shape is checked, not
    // that it equals the first reading.
    if (const auto iso = dates::pattern_to_iso(shown, letters)) dovel_fuzz::check(iso_shaped(*iso), "an ISO date malformed");
    if (const auto l = dates::date_letters(letters))
        for (char c : *l)
            dovel_fuzz::check(std::string_view("ymdj-/., :").find(c) != std::string_view::npos, "a letter outside the set");
    // Holds for empty letters too, as when the text begins with a line feed.
    dovel_fuzz::check(!dovel_xfa::picture::alternatives(letters).empty(), "a picture without an alternative");
    (void)dovel_xfa::picture::is_date_clause(letters);
    (void)dovel_xfa::picture::typed_date(form, "form1[0].d[0]", date);
    return 0;
}
