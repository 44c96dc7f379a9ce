// The object parser: top-level objects one after another, and an indirect
// object at the start. Whatever parses must write out in a form that parses
// back and writes out to the same bytes: plain objects through a plain
// lexer, the indirect object as an indirect object again, where a stream
// nested in one of its dictionaries is read as it was the first time.
#include <optional>

#include "common.h"
#include "cos/parser.h"
#include "cos/writer.h"

namespace {

constexpr int kMaxObjects = 64;

void round_trip(const dovel_cos::object::Object& object) {
    dovel_cos::writer::Buffer first;
    dovel_cos::writer::serialize(object, first);
    dovel_cos::parser::Lexer again(first, 0);
    auto back = again.object();
    dovel_fuzz::check(back.has_value(), "written object parses back");
    dovel_cos::writer::Buffer second;
    dovel_cos::writer::serialize(*back, second);
    dovel_fuzz::check(first == second, "written object writes back to the same bytes");
}

void round_trip_indirect(const dovel_cos::object::ObjRef& ref, const dovel_cos::object::Object& object) {
    dovel_cos::writer::Buffer first;
    dovel_cos::writer::write_indirect(ref.num, ref.generation, object, first);
    auto written = std::make_shared<const std::vector<std::uint8_t>>(first);
    dovel_cos::parser::EndstreamList endstreams;
    auto no_length = [](std::uint32_t, std::uint16_t) -> std::optional<std::uint64_t> {
        return std::nullopt;
    };
    auto back = dovel_cos::parser::parse_indirect_in(*written, written, 0, no_length, &endstreams);
    dovel_fuzz::check(back.has_value(), "written indirect object parses back");
    dovel_cos::writer::Buffer second;
    dovel_cos::writer::write_indirect(back->first.num, back->first.generation, back->second, second);
    dovel_fuzz::check(first == second, "written indirect object writes back to the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Bytes bytes(data, size);
    dovel_cos::parser::Lexer lexer(bytes, 0);
    for (int i = 0; i < kMaxObjects && !lexer.at_end(); ++i) {
        const std::size_t before = lexer.pos;
        auto object = lexer.object();
        if (!object) break;
        dovel_fuzz::check(lexer.pos <= size, "lexer stays inside its bytes");
        round_trip(*object);
        if (lexer.pos == before) break;
    }

    auto source = dovel_fuzz::buffer(bytes);
    dovel_cos::parser::EndstreamList endstreams;
    auto no_length = [](std::uint32_t, std::uint16_t) -> std::optional<std::uint64_t> {
        return std::nullopt;
    };
    auto indirect = dovel_cos::parser::parse_indirect_in(*source, source, 0, no_length, &endstreams);
    if (indirect) round_trip_indirect(indirect->first, indirect->second);
    return 0;
}
