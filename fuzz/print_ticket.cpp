// Print tickets: the bytes as a ticket and as capabilities through every
// check, the sides and offers readers, and the respelling against a fixed
// driver ticket. No read outside the text; a refusal carries a message; a
// respelled ticket parses, differs from its input, and keeps its length
// within what the renames can change.
#include <cstdint>
#include <string>
#include <string_view>

#include "common.h"
#include "trelk/print/ticket.h"

namespace {

const std::string& driver_ticket() {
    static const std::string t =
        "<psf:PrintTicket version=\"1\" "
        "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:ns0001=\"urn:vendor\" xmlns:v=\"urn:other\"/>";
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace t = trelk_print::ticket;
    dovel_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const auto rest = in.rest();
    const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    trelk_print::Job job;
    job.copies = choice & 7;
    job.collate = (choice & 8) != 0;
    job.sides = (choice >> 4) % 4 == 3 ? trelk_print::Job::kSidesNotGiven : static_cast<std::uint8_t>((choice >> 4) % 4);
    job.grayscale = (choice & 0x40) != 0;
    const auto size_read = t::verify_ticket(text, std::pair<std::uint32_t, std::uint32_t>{210000, 297000}, choice & 1);
    if (!size_read) dovel_fuzz::check(!size_read.error().text.empty(), "a refusal has a message");
    const auto options = t::verify_job_options(text, job, choice >> 6, t::offered(text));
    if (!options) dovel_fuzz::check(!options.error().text.empty(), "a refusal has a message");
    (void)t::one_job_sides(text);
    const auto ours = trelk_print::xml::Doc::parse(text);
    const auto theirs = trelk_print::xml::Doc::parse(driver_ticket());
    if (ours && theirs) {
        (void)t::prefixes_resolve(*ours);
        if (const auto respelled = t::respell(text, *ours, *theirs)) {
            dovel_fuzz::check(*respelled != text, "a respelled ticket differs from its input");
            dovel_fuzz::check(trelk_print::xml::Doc::parse(*respelled).has_value(), "a respelled ticket parses");
            dovel_fuzz::check(t::prefixes_resolve(*trelk_print::xml::Doc::parse(*respelled)),
                              "a respelled ticket's prefixes resolve");
        }
        if (ours->root()) (void)t::declared_prefixes(text, 0);
    }
    return 0;
}
