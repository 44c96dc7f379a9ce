// The XFA packet reader over a small form whose /XFA comes from the input:
// the first byte picks the shape (one stream, an array of named packets, an
// array of references repeating, packets behind Flate or with a broken
// filter, /NeedsRendering and /Fields, a layout marker), the rest is split
// at 0xFF bytes into up to four packet streams; a rest of odd length gives
// the page tree a loop back to itself and a page with a widget. Then the layout marker,
// `is_dynamic` and the template parser over the text read, and the text
// rebuilt packet by packet with the template and data read from it, twice.
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "filters/encode.h"
#include "xfa/data/path.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/pdf/strip.h"

namespace {

std::string pdf_with(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t shape = in.byte();
    const dovel_fuzz::Bytes rest = in.rest();
    std::vector<std::string> packets(1);
    for (std::uint8_t b : rest) {
        if (b == 0xFF && packets.size() < 4)
            packets.emplace_back();
        else
            packets.back().push_back(static_cast<char>(b));
    }
    // Objects: 1 catalog, 2 pages, 3 form, 4 the /XFA array, 5.. packets.
    std::string xfa;
    switch (shape & 3) {
        case 0: xfa = "5 0 R"; break;
        case 1:
            xfa = "4 0 R";
            break;
        case 2: xfa = "[5 0 R 5 0 R (n) 6 0 R (a) (b) 7 0 R 9 0 R 8 0 R]"; break;
        default: xfa = "[(template) 5 0 R (datasets) 6 0 R (x) 7 0 R (y) 8 0 R (tail)]"; break;
    }
    std::string form = "/XFA " + xfa;
    if (shape & 4) form += " /Fields [2 0 R]";
    if (shape & 8) form += " /NeedsRendering true";
    if (shape & 16) form += " /DVXfaLayout << /Pages 2 /Fields 3 /Warnings [(w)] >>";
    std::vector<std::string> bodies = {
        std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R") + ((shape & 32) ? " /NeedsRendering false" : "") +
            " >>",
        (rest.size() % 2) ? "<< /Type /Pages /Kids [2 0 R << /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Widget "
                            ">>] >>] /Count 1 >>"
                          : "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< " + form + " >>",
        "[(template) 5 0 R (datasets) 6 0 R 7 0 R 8 0 R 5 0 R]",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string& p = i < packets.size() ? packets[i] : std::string();
        if ((shape & 64) && i % 2 == 0) {
            const auto z = dovel_filters::encode_flate(
                dovel_filters::ByteView(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
            bodies.push_back(stream("/Filter /FlateDecode", std::string(z.begin(), z.end())));
        } else if ((shape & 128) && i == 1) {
            bodies.push_back(stream("/Filter /FlateDecode", p));
        } else {
            bodies.push_back(stream("", p));
        }
    }
    const std::string pdf = pdf_with(bodies);
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(
        dovel_fuzz::Bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size())));
    if (!doc) return 0;
    const auto read = dovel_xfa::packets::read_packets(*doc);
    const auto marker = dovel_xfa::pdf::strip::existing_layout(*doc);
    dovel_fuzz::check(marker.has_value() == bool(shape & 16), "the layout marker read wrongly");
    const bool dynamic = dovel_xfa::is_dynamic(*doc);
    if (!read) {
        dovel_fuzz::check(!read.error().message().empty(), "an error without a message");
        dovel_fuzz::check(!dynamic, "dynamic although the packets cannot be read");
        return 0;
    }
    dovel_fuzz::check(read->has_value(), "no XFA found in a form that has it");
    const auto& p = **read;
    // The same packets read again and laid out in a repair scope before
    // anything reads their text whole (packets stored without filters are
    // then read where they lie): the template's answers are compared with
    // those from the text read whole below.
    const auto fresh = dovel_xfa::packets::read_packets(*doc);
    dovel_fuzz::check(fresh.has_value() && fresh->has_value() && (*fresh)->parts == p.parts &&
                          (*fresh)->text.size() == p.text.size(),
                      "a second reading of the packets disagrees");
    std::optional<std::expected<dovel_xfa::parse::FromPackets, dovel_xfa::XfaError>> in_place;
    if (!(*fresh)->text.empty()) {
        const dovel_xfa::packets::RepairScope repairs;
        in_place = dovel_xfa::parse::parse_packets(**fresh);
        (void)dovel_xfa::data::path::parse_packet_data(**fresh);
    }
    for (const auto& part : p.parts)
        if (part.begin <= part.end && part.end <= p.text.size())
            dovel_fuzz::check((*fresh)->text.part(part.begin, part.end) ==
                                  std::string_view(p.text.str()).substr(part.begin, part.end - part.begin),
                              "a packet read where it lies differs from the text read whole");
    dovel_fuzz::check((*fresh)->text == p.text, "the packets read twice give two texts");
    dovel_fuzz::check(p.text.size() <= dovel_xfa::packets::kTextLimit, "packet text past its limit");
    dovel_fuzz::check(p.text.empty() || p.text.find("<template") != std::string::npos,
                      "packet text without a template");
    dovel_fuzz::check(p.needs_rendering == ((shape & 8) && !(shape & 32)), "the rendering flag read wrongly");
    dovel_fuzz::check(p.has_fields == ((shape & 4) || rest.size() % 2 == 1), "the fields read wrongly");
    dovel_fuzz::check(dynamic == (!(shape & 16) && (p.needs_rendering || !p.has_fields)), "is_dynamic disagrees");
    // Each packet lies inside the text, in order and apart.
    std::size_t last = 0;
    for (const auto& part : p.parts) {
        dovel_fuzz::check(part.begin >= last && part.begin <= part.end && part.end <= p.text.size(),
                          "a packet outside the text or out of order");
        last = part.end;
    }
    if (p.text.empty()) return 0;
    (void)dovel_xfa::parse::parse(p.text);
    const dovel_xfa::packets::RepairScope repairs;
    // Read packet by packet: the rebuilt text reads, a data packet left out
    // has its note, and the template parse and the data reader take it.
    if (const auto rebuilt = dovel_xfa::packets::readable(p)) {
        dovel_fuzz::check(!rebuilt->data_dropped || !rebuilt->notes.empty(), "data left out without a note");
        for (const auto& note : rebuilt->notes) dovel_fuzz::check(!note.empty(), "an empty note");
    }
    const auto parsed = dovel_xfa::parse::parse_packets(p);
    if (parsed)
        for (const auto& w : parsed->warnings) dovel_fuzz::check(!w.empty(), "an empty warning");
    const auto tree = dovel_xfa::data::path::parse_packet_data(p);
    // Read again, the packets' repair found before: the same answers.
    const auto again = dovel_xfa::parse::parse_packets(p);
    dovel_fuzz::check(again.has_value() == parsed.has_value(), "a second reading of the template disagrees");
    if (parsed && again)
        dovel_fuzz::check(again->warnings == parsed->warnings && again->rebuilt == parsed->rebuilt &&
                              again->data_dropped == parsed->data_dropped,
                          "a second reading of the template disagrees");
    if (!parsed && !again)
        dovel_fuzz::check(again.error().message() == parsed.error().message(),
                          "a second reading of the template fails otherwise");
    if (in_place) {
        dovel_fuzz::check(in_place->has_value() == parsed.has_value(), "the template read in place disagrees");
        if (parsed && *in_place)
            dovel_fuzz::check((*in_place)->warnings == parsed->warnings && (*in_place)->rebuilt == parsed->rebuilt &&
                                  (*in_place)->data_dropped == parsed->data_dropped,
                              "the template read in place disagrees");
        if (!parsed && !*in_place)
            dovel_fuzz::check(in_place->error().message() == parsed.error().message(),
                              "the template read in place fails otherwise");
    }
    dovel_fuzz::check(dovel_xfa::data::path::parse_packet_data(p).has_value() == tree.has_value(),
                      "a second reading of the data disagrees");
    return 0;
}
