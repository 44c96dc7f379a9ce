// Bytes as a form script run through a document's script session (its
// worker thread, a 200 ms limit) against a generated form of every field
// kind with identities, items, icons, colours and rectangles, then run again
// in the same realm after the form lost a field: every run ends with an
// outcome within the collection limits, changes only fields of the form and
// never leaves more than 16 worker threads; no input ends the process.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "js/host.h"
#include "js/session.h"

namespace {

using namespace dovel_js;

model::ColourList colour(std::vector<std::string> parts) {
    return std::make_shared<const std::vector<std::string>>(std::move(parts));
}

std::vector<model::FieldState> generated_form() {
    std::vector<model::FieldState> out;
    auto add = [&](std::string name, std::uint8_t kind, std::uint64_t object) -> model::FieldState& {
        model::FieldState f;
        f.name = std::move(name);
        f.kind = kind;
        if (object) f.identity = model::pack_ref(object, 0);
        f.rect = model::Box{10, 50, 110, 30};
        f.page_box = {0, 0, 612, 792};
        f.border_style = "solid";
        out.push_back(std::move(f));
        return out.back();
    };
    auto& t = add("name.first", model::kText, 10);
    t.values = {"12.5"};
    t.defaults = {"0"};
    t.char_limit = 20;
    t.text_color = colour({"RGB", "1", "0", "0"});
    add("name.last", model::kText, 11).values = {" 007 "};
    auto& box = add("agree", model::kCheckbox, 12);
    box.items = {{"Yes", "Yes"}, {"No", "No"}};
    box.values = {"Yes"};
    auto& radio = add("choice", model::kRadiobutton, 13);
    radio.items = {{"a", "a"}, {"b", "b"}};
    auto& combo = add("combo", model::kCombobox, 14);
    combo.items = {{"x", "Ex"}, {"y", "Why"}};
    combo.values = {"x"};
    auto& list = add("list", model::kListbox, 15);
    list.items = {{"1", "One"}, {"2", "Two"}, {"3", "Three"}};
    list.values = {"1", "3"};
    list.defaults_known = false;
    auto& button = add("go", model::kButton, 16);
    button.caption = "Go";
    button.icon = model::pack_ref(40, 0);
    add("sign", model::kSignature, 17).fill_color = colour({"G", "0.5"});
    add("loose", model::kText, 0).values = {"no identity"};
    add("name.first", model::kText, 10);  // a second widget-less copy of the same field
    return out;
}

model::DocInfo generated_facts() {
    model::DocInfo d;
    d.file_name = "fuzz.pdf";
    d.info = {{"Title", "T"}, {"Author", "A"}};
    const model::PageBoxes boxes{model::Box{0, 0, 612, 792}, model::Box{10, 10, 600, 780},
                                 model::Box{0, 0, 612, 792}, model::Box{20, 20, 590, 770},
                                 model::Box{0, 0, 612, 792}};
    d.page_boxes = {boxes, boxes};
    d.page_rotations = {0, 90};
    d.page_count = 2;
    return d;
}

void check(const model::Outcome& out, const std::set<std::string>& names) {
    if (out.messages.size() > host::kMaxMessages) std::abort();
    if (out.console.size() > host::kMaxConsole + 1) std::abort();
    if (out.requests.size() > host::kMaxRequests) std::abort();
    for (const auto& f : out.changed)
        if (!names.contains(f.name)) std::abort();
    if (out.not_started && out.error == std::optional<std::string>(session::kTimedOut)) std::abort();
    if (session::LIVE_WORKERS.load() > session::kMaxLiveWorkers) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Up to the first NUL: the script; the parts after it: prompt answers.
    const std::size_t cut = bytes.find('\0');
    session::Answers answers;
    if (cut != std::string_view::npos) {
        std::string_view rest = bytes.substr(cut + 1);
        while (answers.size() < 40) {
            const std::size_t end = rest.find('\0');
            answers.emplace_back(std::string(rest.substr(0, end)));
            if (end == std::string_view::npos) break;
            rest = rest.substr(end + 1);
        }
    }
    const std::string script(bytes.substr(0, cut));
    auto form = generated_form();
    std::set<std::string> names;
    for (const auto& f : form) names.insert(f.name);

    const std::uint64_t live_before = session::LIVE_WORKERS.load();
    auto s = std::make_unique<session::ScriptSession>();
    for (int round = 0; round < 2; ++round) {
        session::Job job;
        job.event = model::Event::field("Keystroke", "name.first", "v");
        job.event.target_id = model::pack_ref(10, 0);
        job.source = script;
        job.doc = generated_facts();
        if (round == 1) form.erase(form.begin());  // a field kept by the script goes away
        job.fields = std::make_shared<const std::vector<model::FieldState>>(form);
        check(s->run_with_limit(std::move(job), answers, std::chrono::milliseconds(200)), names);
    }
    // An abandoned worker stops at its cancel flag; give it a moment, so
    // that abandoned realms do not pile up across inputs.
    s.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (session::LIVE_WORKERS.load() > live_before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
