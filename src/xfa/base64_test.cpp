/*
 * Checks the Base64 functions in both directions against fixed pairs and through round trips, then
 * feeds the decoder text that it must refuse.
 */
#include "xfa/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> octets(std::string_view s) { return {s.begin(), s.end()}; }

TEST(XfaBase64, CanonicalTextDecodesAndEncodesBack) {
    // The last pair, with a zero byte and high bytes, reaches "/" and "+" and needs an explicit
    // length because of its leading zero.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(dovel_xfa::base64::encode(octets(plain)), coded) << coded;
        EXPECT_EQ(dovel_xfa::base64::decode(coded), octets(plain)) << coded;
    }
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // Steps of 37 give lengths 0, 37, 74 and so on up to 222, which cover the three remainders
    // modulo 3 and therefore each padding form.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<long>(n));
        EXPECT_EQ(dovel_xfa::base64::decode(dovel_xfa::base64::encode(part)), part);
    }
}

TEST(XfaBase64, RefusesWhatIsNotCanonical) {
    // Longer strings put the bad byte in a group before the last, where only the collected top bit
    // can reveal it.
    for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-_",
                            "Zm9v=", "Z=g=", "Zm=v", "Zm9vZm-vZm9v", "Zm9vZg==Zm9v", "Zm9v\nZm9vZm9v", "Zm9vZm9vZm9\xff",
                            "\x80m9vZm9vZm9v", "Zm9vZm9vZm9v Zm9"})
        EXPECT_FALSE(dovel_xfa::base64::decode(bad).has_value()) << bad;
}

}  // namespace
