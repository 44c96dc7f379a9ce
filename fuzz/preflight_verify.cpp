// PDF/A verification of a document opened from bytes, at both levels.
// Nothing may escape; every finding is a catalogue entry filled from its
// own argument and values, no two agree in clause, message and page, and a
// page finding names a page of the document. Each page's transparency
// painting lists at most 32 distinct undefined blend modes and paints with
// transparency only where it contains some.
//
// The input is also read as an ICC profile on its own, for both uses and
// with /N absent or taken from its first byte: a profile found sound has
// the 128-byte header, the 'acsp' signature, a size the input holds and a
// data colour space of that many components.
//
// The input is read as JPEG 2000 data too: a header that reads has depths
// for at most its channels, and its problems are those its fields show.
//
// An input of odd length is converted towards PDF/A first (at PDF/A-2b or
// PDF/A-3b as its last byte's low bit says) on a copy of the document: a
// refusal has one of conversion's messages; a conversion returns the
// findings of verifying its result, which is identified at its level when
// they are none and identified at no level otherwise, unencrypted, with a
// valid identifier and header, and whose full save opens again.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "common.h"
#include "cos/document/document.h"
#include "model/document_source.h"
#include "cos/full_save.h"
#include "preflight/catalog.h"
#include "preflight/convert.h"
#include "preflight/header.h"
#include "preflight/icc_header.h"
#include "preflight/jpx.h"
#include "preflight/trailer.h"
#include "preflight/transparency.h"
#include "preflight/xmp.h"
#include "preflight/verify.h"

namespace {

using namespace dovel_preflight;

std::vector<std::string> messages(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.message);
    return out;
}

void converted(dovel_cos::document::Document& doc, Level level) {
    auto report = convert(doc, level);
    if (!report) {
        const std::string m = report.error().message();
        dovel_fuzz::check(m == "syntax error at byte 0: no catalog" ||
                              (m.starts_with("object ") && m.ends_with(" is not a dictionary")),
                          "a refusal of conversion's own");
        return;
    }
    dovel_fuzz::check(messages(report->issues) == messages(verify(doc, level)), "the issues are the result's");
    dovel_fuzz::check(!report->changes.empty() && report->changes.size() <= 19, "one line a step");
    dovel_fuzz::check(!doc.trailer.contains("Encrypt"), "encryption removed");
    dovel_fuzz::check(trailer::check(doc) == trailer::Id::IdValid, "a valid identifier");
    dovel_fuzz::check(header::check(doc) == header::Verdict{}, "a header PDF/A accepts");
    const auto packet = metadata(doc);
    dovel_fuzz::check(packet.has_value() && xmp::parse(*packet).has_value(), "a packet that reads");
    const auto part = xmp::identifier(*packet, xmp::kPdfaId, "part");
    if (report->issues.empty())
        dovel_fuzz::check(part == std::to_string(level.part()), "identified at the level");
    else
        dovel_fuzz::check(!part.has_value(), "no level claimed by a file short of it");
    auto saved = dovel_cos::writer::write_full(doc, {});
    if (!saved) return;
    auto reopened = dovel_cos::document::Document::open_with_stream_limit(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*saved)), std::nullopt, dovel_fuzz::kDecodeLimit);
    dovel_fuzz::check(reopened.has_value(), "the saved result opens");
}

}  // namespace

void profile(std::span<const std::uint8_t> bytes) {
    for (const auto use : {icc::Use::OutputIntent, icc::Use::ColourSpace}) {
        for (const std::optional<std::int64_t> n :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(bytes.empty() ? 0 : bytes[0] % 5)}) {
            const auto problem = icc::header_problem(bytes, n, use);
            if (problem) {
                dovel_fuzz::check(!problem->empty(), "a reason given");
                continue;
            }
            dovel_fuzz::check(bytes.size() >= 128, "a whole header");
            dovel_fuzz::check(bytes[36] == 'a' && bytes[37] == 'c' && bytes[38] == 's' && bytes[39] == 'p',
                              "the ICC signature");
            const std::uint32_t declared = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
            dovel_fuzz::check(declared <= bytes.size(), "a size the bytes hold");
            const std::uint32_t space = (std::uint32_t(bytes[16]) << 24) | (std::uint32_t(bytes[17]) << 16) |
                                        (std::uint32_t(bytes[18]) << 8) | std::uint32_t(bytes[19]);
            dovel_fuzz::check(icc::components(space) > 0 && (!n || *n == icc::components(space)),
                              "components as /N says");
        }
    }
}

void jpx_header(std::span<const std::uint8_t> bytes) {
    const auto h = jpx::read_header(bytes);
    if (!h) return;
    const auto p = jpx::problems(*h);
    dovel_fuzz::check(!p.channels || (h->channels && *p.channels == *h->channels), "the channels it read");
    for (const auto d : h->depths) dovel_fuzz::check(d >= 1 && d <= 128, "a depth of 7 bits plus one");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    profile(std::span<const std::uint8_t>(data, size));
    jpx_header(std::span<const std::uint8_t>(data, size));
    auto doc = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    if (size % 2 == 1) {
        const Level level = (data[size - 1] & 1) != 0 ? Level::A3b : Level::A2b;
        auto copy = *doc;
        converted(copy, level);
        doc = std::move(copy);
    }
    const auto page_list = dovel_model::pages(*doc);
    const std::size_t pages = page_list.size();
    transparency::Shared shared;
    for (const auto& page : page_list) {
        const auto p = transparency::page_painting(*doc, page.dict, shared);
        dovel_fuzz::check(p.unknown_blend_modes.size() <= transparency::kMaxBlendModes, "at most 32 blend modes");
        const std::set<std::string> names(p.unknown_blend_modes.begin(), p.unknown_blend_modes.end());
        dovel_fuzz::check(names.size() == p.unknown_blend_modes.size(), "blend modes listed once");
        dovel_fuzz::check(!p.paints_transparency || p.contains_transparency, "painting implies containing");
        transparency::Shared fresh;
        const bool alone = transparency::page_painting(*doc, page.dict, fresh).paints_transparency;
        dovel_fuzz::check(page_uses_transparency(*doc, page) == alone, "the print answer is the painting's");
    }
    for (const Level level : {Level(Level::A2b), Level(Level::A3b), Level(Level::A2u), Level(Level::A3u)}) {
        const auto issues = verify(*doc, level);
        std::set<std::tuple<std::string, std::string, std::size_t>> seen;
        for (const auto& i : issues) {
            bool listed = false;
            for (const auto& e : kCatalogue) listed = listed || (e.template_ == i.template_ && e.clause == i.clause);
            dovel_fuzz::check(listed, "a catalogue finding");
            dovel_fuzz::check(i.message == fill(i.template_, i.argument, i.values), "the message is its template filled");
            dovel_fuzz::check(!i.page || *i.page < pages, "a page of the document");
            const bool fresh = seen.emplace(std::string(i.clause), i.message, i.page ? *i.page + 1 : 0).second;
            dovel_fuzz::check(fresh, "no duplicate finding");
        }
    }
    return 0;
}
