// XMP metadata from bytes: the first byte picks how the rest is stored as a
// stream (unfiltered, Flate, or behind two filters). The stream's text, its
// XML values, the XMP test of a fixed search, and the identification read
// from it and kept under that search.
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/document/document.h"
#include "cos/object.h"
#include "redact/identification.h"
#include "redact/metadata.h"

namespace {

using namespace dovel_redact;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

// An empty string counts as blank too, since the search then finds no character and gives npos.
bool visible(const std::string& s) { return s.find_first_not_of(" \t\n\r") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    // The remainder picks the storage: 0 sets no Filter entry, 1 names a single filter and 2 an
    // array of two, so a first byte of 5 gives mode 2.
    const std::uint8_t mode = in.byte() % 3;
    const auto rest = in.rest();
    auto doc = dovel_cos::document::Document::new_empty();
    Dict dict;
    dict.set("Type", Object::name("Metadata"));
    if (mode == 1) dict.set("Filter", Object::name("FlateDecode"));
    if (mode == 2)
        dict.set("Filter", Object(dovel_cos::object::Array{Object::name("ASCIIHexDecode"), Object::name("FlateDecode")}));
    // The input bytes go in as they are, with no encoding step here: in modes 1 and 2 they have to
    // be valid filter data already to decode.
    const std::uint32_t num =
        doc.add(Object(Stream::from_raw(std::move(dict), std::vector<std::uint8_t>(rest.begin(), rest.end()))));
    const Object ref = Object::reference(num, 0);

    const std::vector<std::string> texts = {"Jane Doe", "Dr. J. Smith, 12 May", "internal"};
    metadata::Search search(texts, true);
    const bool mentioned = search.xmp(doc, ref);
    const auto text = metadata::xmp_text(doc, ref);
    // A missing text must come with a hit, so that metadata that could not be searched is never
    // reported as free of the texts.
    dovel_fuzz::check(text || mentioned, "unreadable XMP counts as mentioning");
    dovel_fuzz::check(mode != 2 || !text, "two filters give no text");
    // Without a text the raw input stands in, so the XML functions below run in each mode. The
    // view owns nothing: text and rest must outlive it.
    const std::string_view xml = text ? std::string_view(*text)
                                      : std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size());
    for (const auto& v : metadata::xml_values(xml)) dovel_fuzz::check(visible(v), "values are not blank");
    dovel_fuzz::check(metadata::unescape(xml).size() <= xml.size(), "unescaping never grows");

    const auto found = identification::read(xml);
    if (!found) return 0;
    const auto kept = identification::keep(*found, search);
    // An empty body leaves no packet to read back.
    if (kept.body.empty()) return 0;
    const auto again = identification::read(metadata::packet(kept.body));
    // This comes before the comparisons because they dereference again.
    dovel_fuzz::check(again.has_value(), "the packet written back reads");
    // Part and conformance are compared for this outcome alone; under another one the packet need
    // not repeat what was found.
    if (kept.pdfa == metadata::IdentificationOutcome::WrittenBack) {
        dovel_fuzz::check(again->pdfa.part == found->pdfa.part, "the PDF/A part is written back");
        dovel_fuzz::check(again->pdfa.conformance == found->pdfa.conformance, "the conformance is written back");
    }
    if (kept.pdfua == metadata::IdentificationOutcome::WrittenBack)
        dovel_fuzz::check(again->pdfua.part == found->pdfua.part, "the PDF/UA part is written back");
    return 0;
}
