// PRC entities: the bytes as a section read through the entity context with
// a fixed schema (programs that add fields to some entity types: one
// unsigned integer, or for sets a counted list of them): the
// globals, a representation item tree, a product occurrence's markups and
// its views, each from the start and then all in turn on one context. The
// first byte picks the file structure's version. Reads stay inside the
// bytes, the budgets only decrease, every refusal has a message, and every
// item kept has a tessellation and chains no deeper than the nesting limit.
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"
#include "prc/bits.h"
#include "prc/entity.h"
#include "prc/schema.h"
#include "testing/prc.h"

namespace {

using dovel_prc::entity::Ctx;

const std::shared_ptr<const dovel_prc::Schema>& schema() {
    static const auto s = [] {
        dovel_testing::prc::BitWriter w;
        const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> entries = {
            {2, {3}}, {239, {16, 3}}, {303, {3}}, {501, {3}}, {741, {3}},
        };
        dovel_testing::prc::write_schema(w, entries);
        dovel_prc::BitReader r(w.data());
        return std::make_shared<const dovel_prc::Schema>(*dovel_prc::Schema::read(r));
    }();
    return s;
}

template <class T>
bool settled(const dovel_prc::entity::Res<T>& r, const Ctx& c, std::size_t size, std::uint64_t elements,
             std::uint64_t steps) {
    dovel_fuzz::check(c.reader().position() <= 8 * size, "reads stay inside the bytes");
    dovel_fuzz::check(c.reader().elements_left() <= elements && c.reader().steps_left() <= steps,
                      "budgets only decrease");
    if (!r) dovel_fuzz::check(!r.error().message().empty(), "a refusal has a message");
    return r.has_value();
}

void check_items(const std::vector<dovel_prc::tree::Item>& items) {
    for (const auto& it : items) {
        dovel_fuzz::check(it.tessellation != 0, "a kept item has a tessellation");
        dovel_fuzz::check(it.identifiers.size() <= Ctx::kMaxDepth + 1 && it.graphics.size() <= Ctx::kMaxDepth + 2,
                          "chains stay within the nesting limit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    static constexpr std::uint32_t kVersions[] = {8029, 8030, 8136, 8137};
    const std::uint32_t version = kVersions[in.byte() % 4];
    const auto bytes = in.rest();
    auto fresh = [&] {
        dovel_prc::BitReader r(bytes);
        r.use_double_table(dovel_testing::prc::complete_double_table());
        return Ctx(r, schema(), version);
    };
    const auto full = dovel_prc::BitReader::kElementBudget, steps = dovel_prc::BitReader::kStepBudget;
    {
        Ctx c = fresh();
        settled(c.globals(), c, bytes.size(), full, steps);
    }
    {
        Ctx c = fresh();
        std::vector<dovel_prc::tree::Item> items;
        if (settled(c.representation_item({}, items, 0), c, bytes.size(), full, steps)) check_items(items);
    }
    {
        Ctx c = fresh();
        settled(c.markup_data(), c, bytes.size(), full, steps);
    }
    {
        Ctx c = fresh();
        settled(c.views(), c, bytes.size(), full, steps);
    }
    Ctx c = fresh();
    std::uint64_t e = full, s = steps;
    auto step = [&](auto r) {
        const bool ok = settled(r, c, bytes.size(), e, s);
        e = c.reader().elements_left();
        s = c.reader().steps_left();
        return ok;
    };
    std::vector<dovel_prc::tree::Item> items;
    if (step(c.globals()) && step(c.representation_item({}, items, 0)) && step(c.markup_data())) step(c.views());
    check_items(items);
    return 0;
}
