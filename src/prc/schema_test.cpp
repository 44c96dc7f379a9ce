/*
 * Runs token programs over bit streams built in the tests and checks both the outcome text and the
 * number of bits consumed, because a program that succeeds but stops at the wrong bit would
 * misplace everything after the entity. The case table of the first test goes through run, which
 * writes a schema and then the data into one stream and reads both back with one reader. The
 * second test shows that the step budget lasts across entities of one reader. The third gives
 * Schema::read broken schemas and schemas at the edge of the element budget.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "prc/bits.h"
#include "prc/schema.h"
#include "testing/prc.h"

namespace schema_tests {

using dovel_prc::BitReader;
using dovel_prc::Schema;
using dovel_testing::prc::BitWriter;
using Program = std::vector<std::uint32_t>;
using Entries = std::vector<std::pair<std::uint32_t, Program>>;

// The type that run asks the schema to skip; a program listed under another type runs only when
// token 6 names that type.
constexpr std::uint32_t kType = 5;

// The schema written, then the entity's data; the program of kType run
// over the data. The outcome and the bits the program consumed.
struct Outcome {
    // Either "ok" or the message of the error that stopped the schema read or the program.
    std::string outcome;
    // Counted from the end of the schema. A failed program still reports what it read first: the
    // block without its end gives the 19 bits of its one field.
    std::uint64_t consumed = 0;
};
// The position check after Schema::read shows that reading took exactly the schema's bits, so
// consumed measures the program alone. A schema that cannot be read reports 0 bits.
Outcome run(const Entries& entries, const std::function<void(BitWriter&)>& data) {
    BitWriter w;
    dovel_testing::prc::write_schema(w, entries);
    const std::uint64_t start = w.size_bits();
    data(w);
    // With these spare bits, a program that reads a little too far shows up as a wrong bit count
    // instead of a truncation error.
    for (int i = 0; i < 64; ++i) w.bit(false);  // room that no program should read
    BitReader r(w.data());
    // Doubles are stored as codes that the reader looks up in this table, so it has to be set
    // before the program runs.
    r.use_double_table(dovel_testing::prc::complete_double_table());
    auto schema = Schema::read(r);
    if (!schema) return {schema.error().message(), 0};
    EXPECT_EQ(r.position(), start);
    auto done = schema->skip_added_fields(kType, r);
    return {done ? std::string("ok") : done.error().message(), r.position() - start};
}

// Text for faults in a program itself; unsupported fields carry another prefix, so those cases
// spell out their message.
std::string program_error(std::string_view detail) { return fmt::format("malformed PRC: schema program: {}", detail); }

// Closes as many blocks as it opens: depth 2 around {3} gives 19 19 3 21 21.
std::vector<std::uint32_t> nested_blocks(int depth, Program inner) {
    // Parentheses ask for depth copies of 19; braces would ask for a list of two elements.
    Program p(depth, 19);
    p.insert(p.end(), inner.begin(), inner.end());
    p.insert(p.end(), depth, 21);
    return p;
}

struct Case {
    const char* name;
    Entries entries;
    std::function<void(BitWriter&)> data;
    std::string outcome;
    std::uint64_t consumed;
};

void nothing(BitWriter&) {}

// Operators stand before their operands: 15 26 5 1 is a loop (15) whose count is the constant (26)
// 5 and whose body is the Double field 1. In 17 0 3 18 4 the bit read by 0 chooses between fields
// 3 and 4, giving 1 + 19 or 1 + 10 bits. A branch or body that is not taken is still walked
// without reading, so that the next statement is found; this is why unsupported fields pass in a
// dry branch.
TEST(PrcSchemaPrograms, StepOverTheAddedFields) {
    // The returned function runs after this lambda has ended, so it keeps its own copy of v.
    auto uints = [](std::vector<std::uint32_t> v) {
        return [v](BitWriter& w) {
            for (auto x : v) w.unsigned_integer(x);
        };
    };
    // An unsigned integer of 300 is 19 bits; a Double of 1.0 (code 0000 and
    // its sign) is 5.
    const std::vector<Case> cases = {
        {"no program for the type", {{9, {3}}}, uints({300}), "ok", 0},
        {"one unsigned integer", {{kType, {3}}}, uints({300}), "ok", 19},
        {"a counted loop", {{kType, {16, 3}}}, uints({2, 300, 300}), "ok", 10 + 38},
        {"a counted loop of none", {{kType, {16, 3}}}, uints({0}), "ok", 1},
        {"five Doubles", {{kType, {15, 26, 5, 1}}}, [](BitWriter& w) {
             // One Double for each pass of the loop, 5 × 5 = 25 bits.
             for (int i = 0; i < 5; ++i) w.double_(1.0);
         }, "ok", 25},
        {"no Doubles, the body still stepped over", {{kType, {15, 26, 0, 1}}}, nothing, "ok", 0},
        {"condition true", {{kType, {17, 0, 3, 18, 4}}}, [](BitWriter& w) { w.bit(true); w.unsigned_integer(300); },
         "ok", 20},
        {"condition false", {{kType, {17, 0, 3, 18, 4}}}, [](BitWriter& w) { w.bit(false); w.integer(-1); }, "ok", 11},
        {"a block", {{kType, {19, 3, 3, 21}}}, uints({300, 300}), "ok", 38},
        {"a block without its end", {{kType, {19, 3}}}, uints({300}), program_error("ends mid-statement"), 19},
        {"versioned block before 8138", {{kType, {20, 8137, 3, 21}}}, uints({300}), "ok", 0},
        {"versioned block from 8138", {{kType, {20, 8138, 3, 21}}}, uints({300}), "ok", 19},
        {"a variable as a count", {{kType, {23, 7, 26, 4, 15, 25, 7, 0}}}, nothing, "ok", 4},
        {"a variable never set", {{kType, {23, 7, 26, 4, 15, 25, 8, 0}}}, nothing,
         program_error("variable 8 read before it is set"), 0},
        {"a variable cleared", {{kType, {22, 3, 15, 25, 3, 0}}}, nothing, "ok", 0},
        {"the loop index", {{kType, {15, 26, 3, 17, 37, 27, 26, 1, 3}}}, uints({300}), "ok", 19},
        {"operands ignored", {{kType, {39, 5, 40, 6}}}, nothing, "ok", 0},
        {"a parent program", {{kType, {6, 9, 3}}, {9, {0}}}, [](BitWriter& w) { w.bit(true); w.unsigned_integer(300); },
         "ok", 20},
        {"a parent program shares variables", {{kType, {23, 1, 26, 3, 6, 9}}, {9, {15, 25, 1, 0}}}, nothing, "ok", 3},
        {"a parent program without a program", {{kType, {6, 9, 3}}}, uints({300}), "ok", 19},
        {"a program that is its own parent", {{kType, {6, kType}}}, nothing, program_error("nesting ceiling reached"), 0},
        {"64 nested blocks", {{kType, nested_blocks(64, {3})}}, uints({300}), "ok", 19},
        {"65 nested blocks", {{kType, nested_blocks(65, {3})}}, uints({300}), program_error("nesting ceiling reached"), 0},
        {"65 nested empty blocks", {{kType, nested_blocks(65, {})}}, nothing, "ok", 0},
        {"a loop past the step budget", {{kType, {15, 26, 5'000'000, 0}}}, [](BitWriter& w) {
             // There are 5,000,000 bits here, enough for each pass, so the failure comes from the
             // steps and not from truncated data. The loop stops after 2,097,150 one-bit passes, 2
             // short of 2^21.
             for (int i = 0; i < 5'000'000 / 8; ++i) w.byte(0xA5);
         }, program_error("step ceiling reached"), 2'097'150},
        {"division by zero", {{kType, {23, 1, 30, 26, 5, 26, 0}}}, nothing, program_error("division by zero"), 0},
        {"smallest over -1", {{kType, {23, 1, 29, 32, 26, 0, 29, 26, 2147483648u, 26, 2147483648u, 26, 2,
                                       23, 2, 30, 25, 1, 32, 26, 0, 26, 1}}},
         nothing, program_error("division by zero"), 0},
        {"a product overflows", {{kType, {23, 1, 29, 26, 4294967295u, 29, 26, 4294967295u, 26, 4294967295u}}}, nothing,
         program_error("a schema expression overflows"), 0},
        {"a sum overflows", {{kType, {23, 1, 29, 26, 2147483648u, 26, 2147483648u, 23, 1, 31, 25, 1, 31, 25, 1, 25, 1}}},
         nothing, program_error("a schema expression overflows"), 0},
        {"comparisons", {{kType, {15, 31, 34, 26, 2, 26, 2, 36, 26, 1, 26, 2, 0}}}, nothing, "ok", 1},
        {"a pointer field live", {{kType, {13}}}, nothing, "PRC a schema pointer field is not supported", 0},
        {"a pointer field 14 live", {{kType, {14}}}, nothing, "PRC a schema pointer field is not supported", 0},
        {"a pointer field with its operand", {{kType, {12, 99}}}, nothing, "PRC a schema pointer field is not supported", 0},
        {"pointer fields in a dry branch", {{kType, {17, 26, 0, 19, 13, 14, 12, 99, 21}}}, nothing, "ok", 0},
        {"the curve test live", {{kType, {23, 1, 28}}}, nothing, "PRC Value_CurveIs3D is not supported", 0},
        {"the curve test dry", {{kType, {17, 26, 0, 23, 1, 28}}}, nothing, "ok", 0},
        {"a token where a statement belongs", {{kType, {18}}}, nothing, program_error("token 18 where a statement belongs"), 0},
        {"token 41 as a statement", {{kType, {41}}}, nothing, program_error("token 41 where a statement belongs"), 0},
        {"a token where a value belongs", {{kType, {23, 1, 41}}}, nothing, program_error("token 41 where a value belongs"), 0},
        {"an operand missing", {{kType, {6}}}, nothing, program_error("ends mid-statement"), 0},
        {"a loop without its body", {{kType, {15, 26, 1}}}, nothing, program_error("ends mid-statement"), 0},
        {"data fields of every kind", {{kType, {0, 2, 3, 4, 5, 7, 8, 9, 10, 11}}}, [](BitWriter& w) {
             // Written in the order of the tokens: 1 bit, 8 for the byte, 19 for 300, 10 for -1
             // and 27 for the string make 65.
             w.bit(true);
             w.byte(9);
             w.unsigned_integer(300);
             w.integer(-1);
             w.string("ab");
             // Tokens 7 to 11 together read these 17 Doubles, 85 bits, which brings the case to
             // 150.
             for (int i = 0; i < 2 + 3 + 2 + 4 + 6; ++i) w.double_(1.0);
         }, "ok", 1 + 8 + 19 + 10 + 27 + 17 * 5},
        {"a Double as a count", {{kType, {15, 1, 0}}}, [](BitWriter& w) { w.double_(1.0); }, "ok", 5 + 1},
    };
    // Some expected results sit on a limit. A statement inside 64 blocks runs and one inside 65 is
    // refused, yet 65 empty blocks pass, since the innermost has only 64 around it. In "smallest
    // over -1" variable 1 becomes (0 - 2^62) * 2 = -2^63; dividing that by -1 does not fit 64 bits
    // and is reported like a division by zero. In "a sum overflows" variable 1 is 2^62, and the
    // inner sum 2^62 + 2^62 is already one past the largest value.
    for (const auto& c : cases) {
        const Outcome r = run(c.entries, c.data);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.consumed, c.consumed) << c.name;
    }
}

// One run takes a little over 1,000,000 steps, so two fit the budget and the third does not. If
// the budget started afresh for each entity, the third call would succeed.
TEST(PrcSchemaPrograms, TheStepBudgetIsTheReadersAcrossEntities) {
    BitWriter w;
    const Entries entries = {{kType, {15, 26, 1'000'000, 0}}};
    dovel_testing::prc::write_schema(w, entries);
    // Holds the bits of all three runs, so the third cannot fail for want of data.
    for (int i = 0; i < 3'000'000 / 8; ++i) w.byte(0);
    BitReader r(w.data());
    auto schema = Schema::read(r);
    ASSERT_TRUE(schema);
    ASSERT_TRUE(schema->skip_added_fields(kType, r));
    ASSERT_TRUE(schema->skip_added_fields(kType, r));
    auto third = schema->skip_added_fields(kType, r);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), program_error("step ceiling reached"));
}

TEST(PrcSchemaRead, RefusesBrokenSchemas) {
    struct ReadCase {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::string outcome;
        std::uint64_t spent_before = 0;  // elements taken from the budget first
    };
    const std::vector<ReadCase> cases = {
        {"two entries", [](BitWriter& w) {
             dovel_testing::prc::write_schema(w, Entries{{1, {3}}, {2, {19, 21}}});
         }, "2 programs"},
        {"a type twice", [](BitWriter& w) {
             dovel_testing::prc::write_schema(w, Entries{{7, {3}}, {7, {4}}});
         }, "malformed PRC: schema lists entity type 7 twice"},
        {"more entries than half the bits", [](BitWriter& w) {
             // An entry needs at least one bit for its type and one for its token count, so 200
             // entries need 400 bits and cannot fit in these 300.
             w.unsigned_integer(200);
             w.bits(0, 300);
         }, "PRC data truncated while reading the schema"},
        {"more tokens than bits", [](BitWriter& w) {
             w.unsigned_integer(1);
             w.unsigned_integer(1);
             // A token takes at least one bit, so 200 of them cannot fit in the 100 bits that
             // follow.
             w.unsigned_integer(200);
             w.bits(0, 100);
         }, "PRC data truncated while reading a schema program"},
        {"no element left for an entry", [](BitWriter& w) {
             // An entry costs one element even without tokens, so a fully spent budget refuses it.
             dovel_testing::prc::write_schema(w, Entries{{1, {}}});
         }, "PRC arrays decode past the 16777216-element ceiling", BitReader::kElementBudget},
        {"no element left for a token", [](BitWriter& w) {
             // The entry and its two tokens cost 3 elements, and only 2 are left.
             dovel_testing::prc::write_schema(w, Entries{{1, {3, 3}}});
         }, "PRC arrays decode past the 16777216-element ceiling", BitReader::kElementBudget - 2},
        {"exactly enough elements", [](BitWriter& w) {
             // The same 3 elements pass when exactly 3 are left, which fixes the limit from the
             // other side.
             dovel_testing::prc::write_schema(w, Entries{{1, {3, 3}}});
         }, "1 programs", BitReader::kElementBudget - 3},
    };
    for (const auto& c : cases) {
        BitWriter w;
        c.write(w);
        const auto a = dovel_testing::prc::aligned_end(w);
        BitReader r = a.reader();
        // Charged to the reader that then reads the schema, so Schema::read starts with a budget
        // already reduced by this amount.
        ASSERT_TRUE(r.charge_elements(c.spent_before));
        auto s = Schema::read(r);
        EXPECT_EQ(s ? fmt::format("{} programs", s->size()) : s.error().message(), c.outcome) << c.name;
    }
}

}  // namespace schema_tests
