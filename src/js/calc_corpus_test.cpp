// Every corpus form whose calculate scripts are standard simple
// calculations: with generated input values, AFSimple_Calculate run by the
// script worker gives the same text as the form layer's own calculation.
// Few real forms carry such scripts, so every form also gets the five
// calculations the form tools would write over its own field names (the
// terminal names and their parents), checked the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "forms/af/calc.h"
#include "forms/af/script.h"
#include "forms/read/reader.h"
#include "js/corpus_scripts_test.h"
#include "js/session.h"
#include "testing/corpus.h"

namespace dovel_js::calc_corpus {
namespace {

// Disagreements the check accepts, each with its reason: (file, reason).
const std::map<std::string, std::string> kExcused = {};

// Share of compared calculations that must agree.
constexpr double kRequiredShare = 1.0;

// Input values: integers, decimals with commas and thousands separators,
// currency and accounting forms, empty.
const char* const kValues[] = {"12",     "1,234.50", "3,5",    "",      "-7",   "0.25", "1.234,5",
                               "$9.99", "(4)",      "1 000",  "abc",   "0,001", "2e3", "100%",
                               "0.1",   "0.2",      "99999999999", "-0.5", "7,25", "1,000,000"};

using testing::kind_of;

// Collects the (calculation, script) pairs of a form once, then runs them in four rounds of
// generated values. In a round, the worker and the form layer read the same field list, so a
// difference in text can only come from how they match names, read numbers or write the result.
TEST(CalcCorpus, SimpleCalculationsAgreeWithTheFormLayer) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    std::size_t files = 0, forms = 0, own = 0, compared = 0, agreed = 0;
    session::ScriptSession s;
    for (const char* category : {"forms-acro", "forms-xfa"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            const std::string name = path.filename().string();
            auto doc = testing::open_corpus_file(path);
            // A file that does not open is passed over before the count, so the printed file total
            // covers opened files.
            if (!doc) continue;
            ++files;
            const auto fields = dovel_forms::read::fields(*doc);
            // (calculation, its script) pairs: the form's own, then the written ones.
            std::vector<std::pair<dovel_forms::af::Calculate, std::string>> calculations;
            // A form's own calculation needs both the parsed simple calculation and its script
            // text, since the two are run against each other.
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (std::holds_alternative<dovel_forms::af::Calculate::Simple>(fields[i].actions.calculation.v) &&
                    fields[i].actions.calculate_text) {
                    calculations.emplace_back(fields[i].actions.calculation, *fields[i].actions.calculate_text);
                    ++own;
                }
            std::vector<std::string> names;
            for (const auto& f : fields) {
                // The cap is tested before a field adds its name and perhaps its parent, so the
                // list can end at 13: with 11 names, a dotted field still adds two.
                if (names.size() >= 12) break;
                names.push_back(f.name);
                // Cuts the last part of the name: a.b.c adds a.b. Siblings add the same parent
                // again, and the repeats stay in, so both sides must count a field as often as it
                // is named.
                if (const auto dot = f.name.rfind('.'); dot != std::string::npos) names.push_back(f.name.substr(0, dot));
            }
            // Without fields there is nothing to name, and the fields.front() call further down
            // needs at least one.
            if (names.empty()) continue;
            using Op = dovel_forms::af::CalcOp;
            for (Op op : {Op::Sum, Op::Product, Op::Average, Op::Minimum, Op::Maximum}) {
                dovel_forms::af::Calculate c;
                c.v = dovel_forms::af::Calculate::Simple{op, names};
                // The script text is made from c before c is moved into the list.
                auto js = dovel_forms::af::script::calculate_js(c);
                ASSERT_TRUE(js) << name;
                calculations.emplace_back(std::move(c), std::move(*js));
            }
            ++forms;
            std::vector<std::string> problems;
            for (int round = 0; round < 4; ++round) {
                // The list is built anew for a round and shared by its jobs and by the lookup
                // below.
                auto list = std::make_shared<std::vector<model::FieldState>>();
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    model::FieldState st;
                    st.name = fields[i].name;
                    st.kind = kind_of(fields[i].kind);
                    st.identity = model::pack_ref(fields[i].reference.num, fields[i].reference.generation);
                    // The table has 20 values and 7 shares no factor with 20, so 20 neighbouring
                    // fields get 20 different values. Field 1 takes entry 7 ($9.99) in round 0 and
                    // entry 10 (abc) in round 1.
                    const char* v = kValues[(i * 7 + static_cast<std::size_t>(round) * 3) % std::size(kValues)];
                    if (st.kind == model::kText || st.kind == model::kCombobox) {
                        // In the last round, text and combo fields at odd positions hold no value
                        // at all, which is not the same as the empty text in the table.
                        if (round != 3 || i % 2 == 0) st.values = {v};
                    } else {
                        st.values = fields[i].values;
                    }
                    list->push_back(std::move(st));
                }
                // The form layer's view of the fields: a name stands for itself and for what lies
                // below it, so a takes in a.b but not ab. The character after the prefix must be a
                // dot. A field gives its first value, and one without values gives nothing.
                auto lookup = [&](std::string_view n) {
                    std::vector<std::string> out;
                    for (const auto& f : *list)
                        if ((f.name == n || (f.name.size() > n.size() && f.name.compare(0, n.size(), n) == 0 &&
                                             f.name[n.size()] == '.')) &&
                            !f.values.empty())
                            out.push_back(f.values.front());
                    return out;
                };
                for (const auto& [calculation, script] : calculations) {
                    session::Job job;
                    job.event = model::Event::field("Calculate", fields.front().name, "");
                    job.source = script;
                    job.fields = list;
                    auto out = s.run(std::move(job), {});
                    const auto theirs = dovel_forms::af::calc::calculate(calculation, lookup);
                    ++compared;
                    const std::string ours = out.error ? "error: " + *out.error : out.result.value_or("<none>");
                    if (theirs && ours == *theirs)
                        ++agreed;
                    else
                        problems.push_back(script.substr(0, 80) + " round " + std::to_string(round) + ": ours " + ours +
                                           ", form layer " + theirs.value_or("<none>"));
                }
            }
            for (const auto& p : problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
            if (!problems.empty()) {
                EXPECT_TRUE(kExcused.contains(name)) << name << ": " << problems.size() << " disagreements, first "
                                                     << problems.front();
            }
        }
    }
    std::printf("%zu files, %zu forms with fields, %zu simple calculations of their own, %zu calculations compared,"
                " %zu agreed\n",
                files, forms, own, compared, agreed);
    // Avoids dividing by zero when no form had fields.
    if (compared > 0) {
        EXPECT_GE(static_cast<double>(agreed) / static_cast<double>(compared), kRequiredShare);
    }
}

}  // namespace
}  // namespace dovel_js::calc_corpus
