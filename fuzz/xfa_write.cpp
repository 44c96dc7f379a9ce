// The datasets writer over bytes: the first byte picks the changes, the rest
// splits at its first 0x1E byte into a datasets packet and a data file. The
// packet takes a value (at a path read from the data file's first line), a
// removal, the data file's elements as an import and a picture, through the
// merge; the data file is read and imported into a small document holding
// the packet. Checked: the bytes before and after the data element stay as
// they were, a merged packet that was readable stays readable, a write
// outcome without `written` leaves the document untouched.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "xfa/data/import.h"
#include "xfa/data/merge.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/xml.h"

namespace {

using namespace dovel_xfa::data;
using merge::DatasetsChange;

// The bytes before and after the content of the first data element, or
// none when the text has none.
struct Frame {
    std::string_view before, after;
};

// The start tag's name stays (its attributes may take a group mark).
std::optional<Frame> frame(std::string_view text) {
    auto doc = merge::ParsedPacket::parse(text, true);
    if (!doc) return std::nullopt;
    const std::string_view parsed = doc->text();
    const std::size_t head = doc->head();
    const auto datasets = merge::find_datasets(doc->root(), true);
    const auto c = datasets ? merge::first_child_named(datasets, "data") : dovel_xfa::xml::Node{};
    if (!c) return std::nullopt;
    const auto r = c.range();
    const auto gt = merge::start_tag_end(parsed, r);
    if (!gt || r.begin < head || r.end > head + text.size()) return std::nullopt;
    // A self-closing data element is rewritten whole.
    if (*gt + 1 == r.end) return Frame{text.substr(0, r.begin - head), text.substr(r.end - head)};
    const std::size_t name = 1 + c.qname().size();
    const std::size_t lt = parsed.substr(r.begin, r.end - r.begin).rfind("</");
    return Frame{text.substr(0, r.begin + name - head), text.substr(r.begin + lt - head)};
}

void check_frame(std::string_view before, const std::optional<std::string>& after) {
    if (!after) return;
    const auto f = frame(before);
    if (!f) return;
    dovel_fuzz::check(after->starts_with(f->before) && after->ends_with(f->after),
                      "bytes outside the data element changed");
    dovel_fuzz::check(after->size() >= f->before.size() + f->after.size(),
                      "the frame overlaps itself");
}

DataPath path_of(std::string_view line) {
    DataPath p = som_to_path(line.substr(0, 256));
    if (p.size() > 8) p.resize(8);
    for (auto& s : p) s.index %= 4;
    return p;
}

std::string pdf_with(std::string_view packet) {
    std::string out =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        "3 0 obj\n<< /Fields [] /XFA [(datasets) 4 0 R] >>\nendobj\n";
    out += "4 0 obj\n<< /Length " + std::to_string(packet.size()) + " >>\nstream\n";
    out.append(packet);
    out += "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R /Size 5 >>\n%%EOF\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const auto rest = in.rest();
    const std::string_view all(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::size_t cut = all.find('\x1E');
    const std::string_view packet = all.substr(0, cut);
    const std::string_view file =
        cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    const std::string_view line = file.substr(0, file.find('\n'));
    const DataPath path = path_of(line);
    const bool whole = (mode & 1) != 0;

    std::vector<DatasetsChange> changes;
    changes.push_back({DatasetsChange::Values{
        {values::Want{"f", path, std::string(line.substr(0, 64)), (mode & 2) != 0},
         values::Want{"g", path, "", (mode & 4) != 0}}}});
    // An empty path removes the data element itself, which the frame check
    // does not allow for.
    if ((mode & 8) && !path.empty()) changes.push_back({DatasetsChange::Remove{path}});
    auto nodes = import::parse_data_file(
        file, (mode & 16) ? std::optional<std::string_view>("form1") : std::nullopt);
    if (nodes && (mode & 32)) changes.push_back({DatasetsChange::Import{*nodes}});
    if (mode & 64) changes.push_back({DatasetsChange::Picture{path, "image/png", "QUJD"}});

    std::vector<std::string> warnings;
    const auto merged = merge::merge_all(packet, whole, changes, warnings);
    check_frame(packet, merged);
    if (merged) {
        std::vector<std::string> before_warnings;
        const bool was_readable = merge::readable(packet, whole, before_warnings);
        if (was_readable && merged->size() <= merge::kMaxText)
            dovel_fuzz::check(merge::readable(*merged, whole, warnings),
                              "a readable packet merged into unreadable XML");
    }
    for (const auto& change : changes) {
        auto one = merge::merge_all(packet, whole, {change}, warnings);
        check_frame(packet, one);
    }

    // The data file imported into a document holding the packet.
    const std::string pdf = pdf_with(packet);
    auto doc = dovel_cos::document::Document::open(
        dovel_fuzz::buffer({reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()}));
    if (!doc) return 0;
    const auto old = import::datasets_packet(*doc);
    const auto touched = doc->modified_objects();
    auto imported = import::import_data(*doc, file, std::nullopt, std::nullopt);
    if (imported) {
        dovel_fuzz::check(imported->stream.has_value(), "an import without its stream");
        const auto now = import::datasets_packet(*doc);
        if (old && *old && now && *now) check_frame((*old)->first, (*now)->first);
    } else {
        dovel_fuzz::check(!imported.error().message().empty(), "a refusal without a message");
    }
    auto ops =
        write::write_data_ops(*doc, {DataOp{DataOp::Instances{path, "row", mode % 5u}}},
                              imported && imported->stream ? imported->stream : std::nullopt);
    if (ops && !ops->written && !imported)
        dovel_fuzz::check(doc->modified_objects() == touched,
                          "a refused write changed the document");
    return 0;
}
