/*
 * Tests how an X.509 name is built, parsed, displayed and compared. Small helpers nest to make DER
 * input: text() gives the bytes to attr(), which makes a type and value pair, rdn() puts pairs in
 * a SET and name_of() puts those in the outer SEQUENCE. parse() takes such bytes back through
 * der::Tlv and Name::parse, so built, handwritten and parsed names can be held against each other.
 * The tables give attributes as dotted OID and UTF-8 text, next to the expected display string.
 */
#include "sign/x509.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/test_support.h"

namespace dovel_sign::x509 {
namespace {

using der::View;

using dovel_sign::testing::hex;

View text(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Bytes attr(std::string_view oid, std::uint8_t tag, std::string_view value) {
    return der::seq({View(der::oid(oid)), View(der::tlv(tag, text(value)))});
}
Bytes rdn(std::initializer_list<View> attrs) {
    return der::set_of(attrs);
}
Bytes name_of(std::initializer_list<View> rdns) {
    return der::seq(rdns);
}

Result<Name> parse(const Bytes& b) {
    auto t = der::Tlv::only(b, false);
    // A failure to read the outer element and a failure inside Name::parse come back the same way,
    // so the refusal table checks both with one call.
    if (!t) return std::unexpected(t.error());
    return Name::parse(*t);
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

TEST(Names, Building) {
    const Name alice = Name::build("  Alice ", "", "", "", "");
    // Blanks around the text are gone before encoding. The lengths add up from the inside: 5
    // letters with their header are 7 bytes, with the 5-byte OID 12 (0C), then 14 (0E) and 16 (10)
    // as each header is added.
    EXPECT_EQ(alice.der, hex("30 10 31 0E 30 0C 06 03 55 04 03 0C 05 41 6C 69 63 65"));
    EXPECT_EQ(alice.attributes, (Attrs{{"2.5.4.3", "Alice"}}));

    struct Case {
        const char* cn;
        const char* unit;
        const char* org;
        const char* email;
        const char* country;
        Attrs attributes;
        const char* display;
    };
    // Parts come out as C, O, OU, CN, E, not in argument order, and blank parts leave no
    // attribute. The country is upper-cased and its length counts in bytes: "deu" and "d" are
    // dropped, the two-byte \xC3\xA9 stays. Trimming also covers U+2003 and U+00A0. The literal
    // before Bob is split because \x takes every hex digit that follows, and B is one.
    const Case cases[] = {
        {"Alice",
         "",
         "Example",
         "",
         "",
         {{"2.5.4.10", "Example"}, {"2.5.4.3", "Alice"}},
         "O=Example, CN=Alice"},
        {"Alice", "", "", "", " de ", {{"2.5.4.6", "DE"}, {"2.5.4.3", "Alice"}}, "C=DE, CN=Alice"},
        {"Alice", "", "", "", "deu", {{"2.5.4.3", "Alice"}}, "CN=Alice"},
        {"Alice", "", "", "", "d", {{"2.5.4.3", "Alice"}}, "CN=Alice"},
        {"Alice",
         "",
         "",
         "",
         "\xC3\xA9",
         {{"2.5.4.6", "\xC3\xA9"}, {"2.5.4.3", "Alice"}},
         "C=\xC3\xA9, CN=Alice"},
        {"\xE2\x80\x83"
         "Bob\xC2\xA0",
         "Sales",
         "ACME",
         "bob@acme.test",
         "us",
         {{"2.5.4.6", "US"},
          {"2.5.4.10", "ACME"},
          {"2.5.4.11", "Sales"},
          {"2.5.4.3", "Bob"},
          {"1.2.840.113549.1.9.1", "bob@acme.test"}},
         "C=US, O=ACME, OU=Sales, CN=Bob, E=bob@acme.test"},
        {" ", "\t", "", "\n", "", {}, ""},
    };
    for (const Case& c : cases) {
        const Name n = Name::build(c.cn, c.unit, c.org, c.email, c.country);
        EXPECT_EQ(n.attributes, c.attributes) << c.display;
        EXPECT_EQ(n.display(), c.display);
        // What is built parses back to the same name.
        auto back = parse(n.der);
        // Must be the fatal form, since the next lines dereference the result.
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->attributes, c.attributes);
        EXPECT_EQ(*back, n);
    }
    // A name without parts is still a complete element, an empty SEQUENCE, not an empty byte
    // string.
    EXPECT_EQ(Name::build("", "", "", "", "").der, hex("30 00"));
    const Name de = Name::build("Alice", "", "", "", "de");
    // Skips the 2-byte headers of the SEQUENCE and the SET, then takes the pair: its own header
    // and 9 bytes. The value's tag is 13 (PrintableString), where the common name has 0C
    // (UTF8String).
    EXPECT_EQ(Bytes(de.der.begin() + 4, de.der.begin() + 15),
              hex("30 09 06 03 55 04 06 13 02 44 45"));
    const Name mail = Name::build("", "", "", " a@b ", "");
    // The address is trimmed too, and goes in under tag 0x16, IA5String.
    EXPECT_EQ(mail.der, der::seq({View(rdn({View(attr("1.2.840.113549.1.9.1", 0x16, "a@b"))}))}));
}

TEST(Names, ParsingDisplayAndShortName) {
    struct Case {
        const char* what;
        Bytes der;
        Attrs attributes;
        const char* display;
        const char* short_name;
    };
    // The last four are put together by hand. The BMPString bytes 00 41 00 42 must read as AB, and
    // the single TeletexString byte E9 must come out as the two UTF-8 bytes C3 A9.
    const Bytes c = attr("2.5.4.6", 0x13, "DE"), o = attr("2.5.4.10", 0x0C, "Example"),
                cn = attr("2.5.4.3", 0x0C, "Alice"), cn2 = attr("2.5.4.3", 0x0C, "Bob"),
                empty_cn = attr("2.5.4.3", 0x0C, ""), l = attr("2.5.4.7", 0x0C, "Berlin"),
                st = attr("2.5.4.8", 0x0C, "BE"), ou = attr("2.5.4.11", 0x0C, "Dev"),
                e = attr("1.2.840.113549.1.9.1", 0x16, "a@b"),
                serial = der::seq({View(der::oid("2.5.4.5")), View(der::uint(hex("05")))}),
                bmp = der::seq({View(der::oid("2.5.4.3")), View(hex("1E 04 00 41 00 42"))}),
                teletex = der::seq({View(der::oid("2.5.4.3")), View(hex("14 01 E9"))}),
                three = der::seq({View(der::oid("2.5.4.3")), View(der::tlv(0x0C, text("x"))),
                                  View(der::null())});
    // The short name is the first CN, even an empty one, then O, then the whole display string. A
    // type without a label shows its dotted OID, and a value that is no string gives empty text.
    // Structure is read leniently: a pair with three children is passed over, and a SEQUENCE in
    // place of the SET is accepted.
    const Case cases[] = {
        {"C, O, CN",
         name_of({View(rdn({View(c)})), View(rdn({View(o)})), View(rdn({View(cn)}))}),
         {{"2.5.4.6", "DE"}, {"2.5.4.10", "Example"}, {"2.5.4.3", "Alice"}},
         "C=DE, O=Example, CN=Alice",
         "Alice"},
        {"two CNs",
         name_of({View(rdn({View(cn)})), View(rdn({View(cn2)}))}),
         {{"2.5.4.3", "Alice"}, {"2.5.4.3", "Bob"}},
         "CN=Alice, CN=Bob",
         "Alice"},
        {"empty CN",
         name_of({View(rdn({View(o)})), View(rdn({View(empty_cn)}))}),
         {{"2.5.4.10", "Example"}, {"2.5.4.3", ""}},
         "O=Example, CN=",
         ""},
        {"O only",
         name_of({View(rdn({View(l)})), View(rdn({View(o)}))}),
         {{"2.5.4.7", "Berlin"}, {"2.5.4.10", "Example"}},
         "L=Berlin, O=Example",
         "Example"},
        {"neither",
         name_of({View(rdn({View(l)})), View(rdn({View(st)})), View(rdn({View(ou)})),
                  View(rdn({View(e)}))}),
         {{"2.5.4.7", "Berlin"},
          {"2.5.4.8", "BE"},
          {"2.5.4.11", "Dev"},
          {"1.2.840.113549.1.9.1", "a@b"}},
         "L=Berlin, ST=BE, OU=Dev, E=a@b",
         "L=Berlin, ST=BE, OU=Dev, E=a@b"},
        {"empty", hex("30 00"), {}, "", ""},
        {"INTEGER value",
         name_of({View(rdn({View(serial)}))}),
         {{"2.5.4.5", ""}},
         "2.5.4.5=",
         "2.5.4.5="},
        {"multi-valued RDN",
         name_of({View(der::tlv(0x31,
                                [&] {
                                    // Joined by hand to fix the order O, CN. DER's own order for a
                                    // SET OF would put CN first, since its encoding starts 30 0C
                                    // and that of O starts 30 0E.
                                    Bytes b = o;
                                    b.insert(b.end(), cn.begin(), cn.end());
                                    return b;
                                }()))}),
         {{"2.5.4.10", "Example"}, {"2.5.4.3", "Alice"}},
         "O=Example, CN=Alice",
         "Alice"},
        {"three children skipped",
         name_of({View(rdn({View(three)})), View(rdn({View(o)}))}),
         {{"2.5.4.10", "Example"}},
         "O=Example",
         "Example"},
        {"BMPString", name_of({View(rdn({View(bmp)}))}), {{"2.5.4.3", "AB"}}, "CN=AB", "AB"},
        {"TeletexString",
         name_of({View(rdn({View(teletex)}))}),
         {{"2.5.4.3", "\xC3\xA9"}},
         "CN=\xC3\xA9",
         "\xC3\xA9"},
        {"RDN as a SEQUENCE",
         name_of({View(der::seq({View(cn)}))}),
         {{"2.5.4.3", "Alice"}},
         "CN=Alice",
         "Alice"},
        {"unescaped value",
         name_of({View(rdn({View(attr("2.5.4.3", 0x0C, "A, B+C"))}))}),
         {{"2.5.4.3", "A, B+C"}},
         "CN=A, B+C",
         "A, B+C"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto n = parse(k.der);
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(n->attributes, k.attributes);
        EXPECT_EQ(n->display(), k.display);
        EXPECT_EQ(n->display_name(), k.short_name);
        // The bytes are kept as they were read. Encoding them again from the attributes would lose
        // details such as the SEQUENCE in place of a SET, and with them equality.
        EXPECT_EQ(n->der, k.der);
    }
    auto with_mail = parse(name_of({View(rdn({View(cn)})), View(rdn({View(e)})),
                                    View(rdn({View(attr("1.2.840.113549.1.9.1", 0x16, "c@d"))}))}));
    ASSERT_TRUE(with_mail);
    // The first of the two addresses counts. The name is read here after the temporary bytes it
    // was parsed from are gone, so it must hold copies of its own.
    EXPECT_EQ(with_mail->email(), "a@b");
    EXPECT_EQ(parse(name_of({View(rdn({View(cn)}))}))->email(), std::nullopt);
}

TEST(Names, RefusalsAndComparison) {
    struct Case {
        const char* what;
        Bytes der;
        const char* error;
    };
    // Unlike an odd value, a broken type or frame refuses the whole name. In 06 01 81 the high bit
    // of 81 announces another OID byte that never comes; in 31 01 05 the content 05 is a tag with
    // no length after it.
    const Case cases[] = {
        {"a SET", hex("31 00"), "Name: expected tag 0x30, found 0x31"},
        {"type not an OID",
         name_of({View(rdn(
             {View(der::seq({View(der::uint(hex("01"))), View(der::tlv(0x0C, text("x")))}))}))}),
         "expected an OID"},
        {"truncated OID",
         name_of({View(
             rdn({View(der::seq({View(hex("06 01 81")), View(der::tlv(0x0C, text("x")))}))}))}),
         "truncated OID"},
        {"RDN not a series of elements", name_of({View(hex("31 01 05"))}), "truncated DER length"},
    };
    for (const Case& c : cases) {
        auto n = parse(c.der);
        ASSERT_FALSE(n) << c.what;
        EXPECT_EQ(n.error().message(), std::string("malformed data: ") + c.error) << c.what;
    }
    // Names compare as DER bytes: the same text as UTF8String and as
    // PrintableString are two names.
    auto utf8 = parse(name_of({View(rdn({View(attr("2.5.4.3", 0x0C, "Alice"))}))}));
    auto printable = parse(name_of({View(rdn({View(attr("2.5.4.3", 0x13, "Alice"))}))}));
    ASSERT_TRUE(utf8 && printable);
    EXPECT_EQ(utf8->attributes, printable->attributes);
    EXPECT_NE(*utf8, *printable);
    // Building writes UTF8String, so a name received as PrintableString is not equal to one
    // rebuilt from its text.
    EXPECT_EQ(*utf8, Name::build("Alice", "", "", "", ""));
}

}  // namespace
}  // namespace dovel_sign::x509
