// Bytes split at NUL into texts handed to util.printf, printx, printd and
// scand as their arguments (and as numbers and dates made from them), and
// to AFSimple_Calculate as operation and name lists over a small form, all
// in one realm kept across inputs, under a 500 ms cancel deadline: every
// call gives its result or one of its refusals as a TypeError; no input
// ends the process.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scripts.h"
#include "js/host.h"
#include "js/job.h"
#include "js/unicode.h"

namespace {

// Cancels a run after 500 ms (made on first use, kept for the process).
dovel_fuzz::Deadline& deadline() {
    static auto* d = new dovel_fuzz::Deadline(std::chrono::milliseconds(500));
    return *d;
}

// Every call's result must be a string (null or a date for scand); an error
// must be a TypeError of the functions' own or an error the engine raised
// for the deadline or its limits.
constexpr const char* kScript = R"(
var p = parts, out = 0;
function arg(i) { return p.length ? p[i % p.length] : undefined; }
function num(i) { var s = arg(i); return s === undefined ? NaN : (s.length ? s.charCodeAt(0) * 1e13 - 8.64e15 : NaN); }
function call(f) {
  try { var r = f(); if (r !== null && typeof r !== 'string' && !(r instanceof Date)) throw 'bad result'; out++; }
  catch (e) { if (!(e instanceof TypeError)) throw e; }
}
for (var i = 0; i < p.length; i++) {
  call(function() { return util.printf(arg(i), arg(i + 1), Number(arg(i + 2)), num(i + 3), arg(i + 4)); });
  call(function() { return util.printx(arg(i), arg(i + 1)); });
  call(function() { return util.printd(arg(i), new Date(num(i + 1))); });
  call(function() { return util.printd(num(i), new Date(num(i + 1))); });
  call(function() { return util.scand(arg(i), arg(i + 1)); });
  call(function() { return AFSimple_Calculate(arg(i), p.slice(i + 1)); });
  call(function() { return AFSimple_Calculate(arg(i), arg(i + 1)); });
}
out
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_js;
    auto& limit = deadline();
    const std::vector<std::string_view> parts = dovel_fuzz::nul_parts(data, size, 64);
    static session::Realm realm;
    static const bool ready = [] {
        realm.set_cancel(deadline().flag());
        session::Job first;
        first.event = model::Event::doc("Open");
        realm.run_job(first);
        return realm.context() != nullptr;
    }();
    if (!ready) std::abort();
    // The texts as the global `parts`, as valid UTF-8 (the engine takes no
    // other; texts reach scripts through the host's conversions).
    auto set = realm.context()->protect([&] {
        duk_context* ctx = realm.context()->duk();
        duk_push_global_object(ctx);
        duk_push_array(ctx);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string valid = unicode::encode(unicode::decode(parts[i]));
            duk_push_lstring(ctx, valid.data(), valid.size());
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        duk_put_prop_string(ctx, -2, "parts");
        duk_pop(ctx);
    });
    if (!set) std::abort();
    session::Job job;
    job.event = model::Event::field("Calculate", "total", "");
    job.source = kScript;
    auto fields = std::make_shared<std::vector<model::FieldState>>(4);
    (*fields)[0].name = "a";
    (*fields)[0].values = {std::string(parts.front())};
    (*fields)[1].name = "a.b";
    (*fields)[1].values = {parts.size() > 1 ? std::string(parts[1]) : "1,5"};
    (*fields)[2].name = "b";
    (*fields)[2].values = {"(12)"};
    (*fields)[3].name = "total";
    job.fields = fields;
    limit.start();
    auto out = realm.run_job(job);
    limit.stop();
    // Only the deadline, the engine's limits or the work limit may end the
    // run with an error.
    if (out.error && !out.incomplete && *out.error != "script calculation work limit exceeded") {
        std::fprintf(stderr, "unexpected error: %s\n", out.error->c_str());
        std::abort();
    }
    if (!out.changed.empty()) std::abort();
    return 0;
}
