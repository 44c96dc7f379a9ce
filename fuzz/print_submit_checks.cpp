// The print submission's checks and the printer layer's readers. The first
// byte picks the use:
// - 0 to 3: the rest as a print-ready PDF given to `submit_cancellable`
//   with a printer system in memory (two queues, a default, a worker that
//   reports progress and answers as the byte's bits say: sent, repeated,
//   several jobs, failed, or a cancelled token); the second byte picks the
//   job's printer, copies, shrinking and sides.
// - 4: the rest as `lpstat -e`, `lpstat -d`, `lpoptions -l` and `lp`
//   answers, and as a title, a job option value and media keywords.
// - 5: the rest as a printer settings block (checked, forced to one copy,
//   its two-sided default read) and as UTF-16 text read back.
// Invariants: a refusal carries a message; an outcome is one of the three
// sentences; progress reaches the caller in the order sent; queue names,
// options and papers come from the text; sizes are finite and positive; an
// `lp` refusal quotes at most 200 characters; titles stay within 255 bytes
// on character boundaries; a quoted value is one quoted token.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "cos/utf8.h"
#include "print/spool.h"
#include "trelk/print/cups.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/submit.h"
#include "trelk/winprint_gdi/gdi.h"
#include "trelk/winprint_gdi/windows.h"

namespace {

using trelk_print::platform::Sent;
using trelk_print::platform::WorkerInput;

struct MemorySystem : trelk_print::platform::Printers {
    std::uint8_t answer = 0;
    std::uint32_t sent_pairs = 0;
    std::expected<std::vector<std::string>, std::string> devices() override {
        return std::vector<std::string>{"Office", "Lab"};
    }
    std::optional<std::string> default_printer() override { return "Office"; }
    std::optional<bool> xps_driver(const trelk_print::Printer&) override { return std::nullopt; }
    std::optional<bool> two_sided(const trelk_print::Printer&) override { return true; }
    trelk_print::Result<Sent> print(const WorkerInput& in) override {
        dovel_fuzz::check(in.sheets && in.sheet_count == in.sheets->pages.size(), "the worker gets the sheets");
        dovel_fuzz::check(std::isfinite(in.paper_width) && std::isfinite(in.paper_height), "a finite paper");
        if (auto s = in.cancel.start_sending(); !s) return std::unexpected(s.error());
        for (std::uint32_t i = 0; i <= in.sheet_count && i < 4; ++i) in.progress->send({i, in.sheet_count});
        sent_pairs = std::min<std::uint32_t>(in.sheet_count + 1, 4);
        switch (answer % 4) {
            case 0: return Sent{};
            case 1: return Sent{trelk_print::sheets::Repeat{3, true}, 1};
            case 2: return Sent{std::nullopt, 2};
            default: return std::unexpected(trelk_print::Error{"the worker failed"});
        }
    }
};

void submission(std::uint8_t use, dovel_fuzz::Input& in) {
    static MemorySystem system;
    trelk_print::platform::use_printer_system(&system);
    const std::uint8_t job_byte = in.byte();
    system.answer = use;
    trelk_print::Job job;
    job.title = "fuzz";
    if (job_byte & 1) job.printer = (job_byte & 2) ? "Lab" : "Nowhere";
    job.copies = (job_byte >> 2) & 3;
    job.shrink_to_fit = (job_byte & 0x10) != 0;
    job.sides = (job_byte >> 5) % 4 == 3 ? trelk_print::Job::kSidesNotGiven : (job_byte >> 5) % 4;
    trelk_print::Cancel cancel;
    if (job_byte & 0x80) cancel.request();
    std::vector<trelk_print::Progress> seen;
    system.sent_pairs = 0;
    const auto pdf = in.rest();
    auto r = trelk_print::submit_cancellable(
        pdf, job, [&](std::uint32_t d, std::uint32_t t) { seen.push_back({d, t}); }, cancel);
    if (!r) {
        dovel_fuzz::check(!r.error().text.empty(), "a refusal has a message");
    } else {
        dovel_fuzz::check(r->starts_with("spooled "), "an outcome is a spooled sentence");
        dovel_fuzz::check(seen.size() == system.sent_pairs, "every progress pair reaches the caller");
        for (std::size_t i = 0; i < seen.size(); ++i)
            dovel_fuzz::check(seen[i].done == i, "progress in the order sent");
    }
    trelk_print::platform::use_printer_system(nullptr);
}

void cups_answers(std::string_view text) {
    namespace c = trelk_print::cups;
    const auto queues = c::read_queues(text);
    for (const auto& q : queues) dovel_fuzz::check(q.find('\n') == std::string::npos, "one queue a line");
    if (const auto d = c::read_default(text)) dovel_fuzz::check(!d->empty(), "a default has a name");
    const auto options = c::read_options(text);
    for (const auto& o : options) {
        dovel_fuzz::check(!o.key.empty(), "an option has a key");
        if (o.marked) dovel_fuzz::check(*o.marked < o.choices.size(), "the marked choice is a choice");
        for (const auto& ch : o.choices) {
            dovel_fuzz::check(text.find(ch) != std::string_view::npos, "choices come from the text");
            if (const auto size = c::keyword_size(ch))
                dovel_fuzz::check(std::isfinite(size->first) && std::isfinite(size->second) && size->first > 0 &&
                                      size->second > 0,
                                  "a stated size is finite and positive");
        }
    }
    for (const auto& p : c::read_papers(options)) {
        dovel_fuzz::check(p.name == p.keyword, "a queue's paper is its keyword");
        const auto size = dovel_print::spool::option_size(p);
        if (size) dovel_fuzz::check(std::isfinite(size->first) && size->first > 0, "a paper size is usable");
    }
    const auto papers = dovel_print::spool::paper_list(c::read_papers(options));
    for (const auto& p : papers)
        dovel_fuzz::check(p.width >= 72 && p.width <= 14400 && p.height >= 72 && p.height <= 14400,
                          "listed papers within the bounds");
    (void)c::reads_two_sided(options);
    if (auto refused = c::read_lp_answer(text, 1); !refused) {
        static constexpr std::string_view kLead = "the printer did not take the job: ";
        dovel_fuzz::check(refused.error().text.starts_with(kLead), "an lp refusal has its lead");
        // 200 characters of at most 3 bytes each (U+FFFD for a bad byte).
        dovel_fuzz::check(refused.error().text.size() <= kLead.size() + 200 * 4, "an lp refusal quotes a line");
    }
    const std::string title = c::lp_title(text);
    std::string clean;
    for (char ch : text)
        if (ch != '\0') clean += ch;
    dovel_fuzz::check(title.size() <= c::kMaxTitle && clean.starts_with(title), "a title within its limit");
    if (title.size() < clean.size()) {
        // The cut falls between two whole characters, and the next one
        // would not have fitted.
        std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
        std::size_t at = 0;
        while (at < title.size()) at += dovel_cos::utf8::step(all.subspan(at)).used;
        dovel_fuzz::check(at == title.size(), "a title cut at a character boundary");
        dovel_fuzz::check(at + dovel_cos::utf8::step(all.subspan(at)).used > c::kMaxTitle, "a title cut only when full");
    }
    const std::string quoted = c::quoted_value(text);
    dovel_fuzz::check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "a quoted value");
    trelk_print::Job job;
    job.title = std::string(text);
    job.options = {{"media", std::string(text)}};
    if (auto a = c::lp_arguments("lp", job, std::string(text), "/tmp/spool.pdf"); a) {
        dovel_fuzz::check(a->back() == "/tmp/spool.pdf", "the spool file is the last argument");
    } else {
        dovel_fuzz::check(!a.error().text.empty(), "a refusal has a message");
    }
    (void)trelk_print::spool_file_name(text);
}

void settings_block(dovel_fuzz::Bytes bytes) {
    namespace g = trelk_winprint_gdi;
    std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
    auto d = g::DevMode::from_bytes(block);
    if (d) dovel_fuzz::check(d->bytes().size() >= 156, "a settings block holds its fixed part");
    if (auto forced = g::single_copy(block); forced) {
        dovel_fuzz::check(forced->size() == block.size(), "single-copy forcing keeps the size");
        dovel_fuzz::check(g::check_single_copy(*forced).has_value(), "a forced block passes its check");
    }
    (void)g::check_single_copy(block);
    (void)g::cut_to_declared_size(block);
    (void)dovel_print::spool::duplex_default(block);
    std::vector<char16_t> units(bytes.size() / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units[i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    const std::string text = g::windows::read_wide(units.data());
    auto back = g::windows::wide(text);
    if (back) dovel_fuzz::check(back->back() == 0, "a wide text ends with its terminator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t use = in.byte() % 6;
    if (use < 4) {
        submission(use, in);
    } else if (use == 4) {
        const auto rest = in.rest();
        cups_answers(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    } else {
        settings_block(in.rest());
    }
    return 0;
}
