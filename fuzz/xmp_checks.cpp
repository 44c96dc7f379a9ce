// Metadata bytes as one packet: turned into text as a metadata stream's
// bytes are, parsed, and run through the value-type check and the
// extension-schema check. Nothing may escape; value-type findings name a
// predefined property once each in ascending order, with a written name and
// a type; extension findings stay within their cap, with names cut to their
// length, and undescribed properties are of namespaces that need a schema.
#include <string>
#include <string_view>
#include <tuple>

#include "common.h"
#include "preflight/xmp.h"
#include "preflight/xmp_checks.h"
#include "preflight/xmp_extension.h"
#include "preflight/xmp_types.h"

namespace {

// Characters of a UTF-8 text.
std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_preflight;
    const std::string text = packet_text(std::span<const std::uint8_t>(data, size));
    const auto tree = xmp::parse(text);
    if (!tree) return 0;
    const auto types = type_findings(*tree, text, {7, 0});
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& t = types[i];
        dovel_fuzz::check(!t.type.empty() && !t.written.empty(), "a type and a written name");
        const auto colon = t.property.find(':');
        dovel_fuzz::check(colon != std::string::npos, "a prefixed property");
        if (i > 0) {
            const auto& p = types[i - 1];
            dovel_fuzz::check(std::tie(p.property, p.written) < std::tie(t.property, t.written),
                              "ascending and once each");
        }
    }
    xmp_extension::Findings findings;
    xmp_extension::check(*tree, text, {7, 0}, findings);
    xmp_extension::check(*tree, text, {8, 0}, findings);
    dovel_fuzz::check(findings.size() <= xmp_extension::kMaxFindings, "at most 1000 findings");
    for (const auto& m : findings.missing) {
        dovel_fuzz::check(characters(m.schema) <= xmp_extension::kMaxNameChars + 1, "a schema name cut");
        dovel_fuzz::check(m.entry.find(':') != std::string::npos, "a prefixed entry");
    }
    for (const auto& b : findings.not_bag)
        dovel_fuzz::check(characters(b.found) <= xmp_extension::kMaxNameChars + 1, "found text cut");
    for (const auto& p : findings.prefix) dovel_fuzz::check(p.written != p.prefix, "a prefix that differs");
    for (const auto& u : findings.undescribed) {
        dovel_fuzz::check(characters(u.property) <= xmp_extension::kMaxNameChars + 1, "a property name cut");
        dovel_fuzz::check(!u.namespace_.empty() && !xmp_extension::predefined_namespace(u.namespace_),
                          "an undescribed property of a namespace that needs a schema");
    }
    return 0;
}
