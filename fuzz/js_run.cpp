// Bytes split into document-level scripts, an event script and prompt
// answers, run as one job of a fresh realm and then a second job reusing
// it, under a one-second cancel deadline: every job ends with an outcome
// within the collection limits; no input ends the process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scripts.h"
#include "js/host.h"
#include "js/interaction.h"
#include "js/job.h"

namespace {

// Cancels a job after one second (made on first use, kept for the process).
dovel_fuzz::Deadline& deadline() {
    static auto* d = new dovel_fuzz::Deadline(std::chrono::milliseconds(1000));
    return *d;
}

void check(const dovel_js::model::Outcome& out) {
    using namespace dovel_js;
    if (out.messages.size() > host::kMaxMessages) std::abort();
    if (out.console.size() > host::kMaxConsole + 1) std::abort();
    if (out.requests.size() > host::kMaxRequests) std::abort();
    // (An error may be empty: a script can throw the empty string.)
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_js;
    auto& limit = deadline();
    // Parts separated by NUL: the first is the event script; parts starting
    // with 0x01 are answers, the others document-level scripts (at most 16).
    const std::vector<std::string_view> parts = dovel_fuzz::nul_parts(data, size, 64);
    session::Job job;
    job.event = model::Event::field("Keystroke", "f", "v");
    job.source = std::string(parts.front());
    std::vector<std::string> answers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!parts[i].empty() && parts[i][0] == '\x01')
            answers.emplace_back(parts[i].substr(1));
        else if (job.doc_scripts.size() < 16)
            job.doc_scripts.emplace_back(parts[i]);
    }
    auto fields = std::make_shared<std::vector<model::FieldState>>(2);
    (*fields)[0].name = "f";
    (*fields)[1].name = "g";
    job.fields = fields;

    session::Realm realm;
    realm.set_cancel(limit.flag());
    for (int round = 0; round < 2; ++round) {
        limit.start();
        interaction::set_host(interaction::answer_from(answers));
        check(realm.run_job(job));
        interaction::set_host(std::nullopt);
        limit.stop();
    }
    return 0;
}
