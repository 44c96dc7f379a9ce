/*
 * Checks the schema tables and the type checks built on them, from single texts up to nested
 * elements. Table tests walk through the rows and compare lookups, while value tests list inputs
 * with the expected verdict. Element cases go through a shared path: the body is wrapped in a
 * complete packet, parsed, its first property looked up, and the element checked against that
 * property's type from depth 0. A broken test body is reported as a failure of its own, so it
 * cannot pass for an expected refusal.
 */
#include "preflight/xmp_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "preflight/xmp.h"

namespace dovel_preflight::xmp_types_test {

using xmp_types::ValueType;

// A packet with one top-level description holding `body`; the usual
// prefixes are declared on rdf:RDF.
std::string packet(const std::string& body, const std::string& attributes = "") {
    // XML attributes use single quotes to spare escapes in the C++ strings. The prefixes xmp and
    // xap are bound to the same namespace, so either finds the same properties. The extra
    // attributes follow rdf:about='' directly and must bring their own leading space.
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
           "xmlns:xap='http://ns.adobe.com/xap/1.0/' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
           "xmlns:xmpTPg='http://ns.adobe.com/xap/1.0/t/pg/' "
           "xmlns:stDim='http://ns.adobe.com/xap/1.0/sType/Dimensions#' "
           "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#' "
           "xmlns:my='http://example.com/my/'><rdf:Description rdf:about=''" +
           attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Whether the first child element of the description fits its property's type.
bool element_fits(const std::string& body) {
    // Held in a named variable so that the packet outlives the tree parsed from it.
    const std::string text = packet(body);
    const auto tree = xmp::parse(text);
    if (!tree) {
        // Returning false alone would satisfy a case that expects a refusal, so a body that does
        // not parse is also recorded as a failure.
        ADD_FAILURE() << "does not parse: " << body;
        return false;
    }
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
        const auto& n = tree->at(i);
        // Only the local name is compared. A Description without element children does not end the
        // search; the loop goes on to the next node.
        if (n.kind != xmp::Node::Kind::Element || n.local != "Description") continue;
        for (const auto c : n.children) {
            const auto& e = tree->at(c);
            // Text between the tags is a child node too and has no name to look up.
            if (e.kind != xmp::Node::Kind::Element) continue;
            const auto p = xmp_types::property(e.ns, e.local);
            if (!p) {
                ADD_FAILURE() << "no predefined property: " << body;
                return false;
            }
            // The pair holds the schema first and the value type second. Only this first property
            // is judged; later siblings in the body are not looked at.
            return xmp_types::fits(*p->second, *tree, c, 0);
        }
    }
    ADD_FAILURE() << "no property: " << body;
    return false;
}

TEST(XmpTypes, TableRows) {
    const auto schemas = xmp_types::schemas();
    EXPECT_EQ(schemas.size(), 13u);
    std::size_t properties = 0;
    // insert() returns false in its second member when the entry already exists, which is how
    // duplicates show up.
    std::set<std::string_view> namespaces, prefixes;
    for (const auto& s : schemas) {
        EXPECT_TRUE(namespaces.insert(s.ns).second) << s.ns;
        EXPECT_TRUE(prefixes.insert(s.prefix).second) << s.prefix;
        // Fresh for each schema, because a local name may recur in another one: Contrast is in
        // both crs and exif.
        std::set<std::string_view> locals;
        for (const auto& p : s.properties) {
            ++properties;
            EXPECT_TRUE(locals.insert(p.local).second) << s.prefix << ":" << p.local;
            // ASSERT rather than EXPECT, since the pointer is dereferenced on the next line.
            ASSERT_NE(p.type, nullptr) << s.prefix << ":" << p.local;
            EXPECT_FALSE(xmp_types::named(*p.type).empty()) << s.prefix << ":" << p.local;
            const auto found = xmp_types::property(s.ns, p.local);
            ASSERT_TRUE(found);
            // Compares addresses, so the lookup has to return the type of this very row and not
            // merely an equal one.
            EXPECT_EQ(found->second, p.type);
        }
    }
    // The sum over the 13 schemas, with xmpDM (75) and exif (78) making up more than half. Adding
    // or removing a property means changing this number.
    EXPECT_EQ(properties, 300u);
    const auto structures = xmp_types::structure_types();
    EXPECT_EQ(structures.size(), 24u);
    for (const auto& st : structures) {
        EXPECT_FALSE(st.fields.empty()) << st.name;
        for (const auto& f : st.fields) {
            EXPECT_FALSE(f.ns.empty()) << st.name << " " << f.local;
            ASSERT_NE(f.type, nullptr) << st.name << " " << f.local;
            EXPECT_FALSE(xmp_types::named(*f.type).empty()) << st.name << " " << f.local;
        }
    }
    struct Named {
        std::string_view ns, local, name;
    };
    // Picks samples for the different forms of a name: simple types, arrays with their inner type,
    // structures by their own name and the structure without a field list.
    const Named named[] = {
        {"http://purl.org/dc/elements/1.1/", "title", "Lang Alt"},
        {"http://purl.org/dc/elements/1.1/", "creator", "seq Text"},
        {"http://purl.org/dc/elements/1.1/", "date", "seq Date"},
        {"http://ns.adobe.com/xap/1.0/", "Thumbnails", "alt Thumbnail"},
        {"http://ns.adobe.com/xap/1.0/mm/", "DocumentID", "GUID"},
        {"http://ns.adobe.com/xap/1.0/mm/", "Ingredients", "bag ResourceRef"},
        {"http://ns.adobe.com/xap/1.0/mm/", "Pantry", "bag struct"},
        {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", "duration", "Time"},
        {"http://ns.adobe.com/exif/1.0/", "GPSLatitude", "GPSCoordinate"},
        {"http://ns.adobe.com/exif/1.0/", "OECF", "OECF/SFR"},
        {"http://ns.adobe.com/pdf/1.3/", "Trapped", "Boolean"},
        {"http://ns.adobe.com/exif/1.0/aux/", "Lens", "Text"},
    };
    for (const auto& n : named) {
        const auto p = xmp_types::property(n.ns, n.local);
        ASSERT_TRUE(p) << n.local;
        EXPECT_EQ(xmp_types::named(*p->second), n.name);
    }
    // Marker's start time names both of its types.
    for (const auto& st : structures) {
        if (st.name != "Marker") continue;
        for (const auto& f : st.fields) {
            if (f.local == "startTime") {
                EXPECT_EQ(xmp_types::named(*f.type), "Text or Time");
            }
        }
    }
    // Case matters in the local name, and a known local name in an unknown namespace is not found
    // either.
    EXPECT_FALSE(xmp_types::property("http://purl.org/dc/elements/1.1/", "Title"));
    EXPECT_FALSE(xmp_types::property("http://example.com/", "title"));
}

TEST(XmpTypes, SimpleValues) {
    using K = ValueType::Kind;
    struct Case {
        K kind;
        std::string_view text;
        bool fits;
    };
    // The near misses mark the limits of each form. Blanks are never trimmed. A Real needs digits
    // after its point. A Date may stop after year, month or day, but a time needs the full date,
    // two-digit parts and seconds below 60; the zone may be missing. The day is not checked
    // against the month, so 2024-02-30 fits and 2024-03-00 does not. GPS minutes need a fraction
    // or seconds after them.
    const Case cases[] = {
        {K::Text, "", true},           {K::Guid, "uuid:1", true},       {K::Integer, "12", true},
        {K::Integer, "-3", true},      {K::Integer, "+3", true},        {K::Integer, "3.0", false},
        {K::Integer, "", false},       {K::Integer, " 3", false},       {K::Integer, "-", false},
        {K::Real, "3", true},          {K::Real, "2.5", true},          {K::Real, ".5", true},
        {K::Real, "-12.25", true},     {K::Real, "5.", false},          {K::Real, "1.2.3", false},
        {K::Real, "", false},          {K::Real, " 3 ", false},         {K::Boolean, "True", true},
        {K::Boolean, "False", true},   {K::Boolean, "true", false},     {K::Boolean, "Unknown", false},
        {K::Date, "2024", true},       {K::Date, "2024-03", true},      {K::Date, "2024-03-05", true},
        {K::Date, "2024-03-05T14:30Z", true}, {K::Date, "2024-03-05T14:30:15.25+01:00", true},
        {K::Date, "2024-03-05T09:30", true},  {K::Date, "2024-02-30", true},
        {K::Date, "2024-3-05", false}, {K::Date, "2024-03T10:00", false}, {K::Date, "2024-03-05T24:00", false},
        {K::Date, "2024-03-05T10:00+1:00", false}, {K::Date, "2024-13-01", false}, {K::Date, "2024-03-05T9:30", false},
        {K::Date, "2024-03-05 14:30", false}, {K::Date, "2024-03-05T14:30:60", false},
        {K::Date, "2024-03-05T14:30:15.", false}, {K::Date, "2024-03-05T", false}, {K::Date, "24-03-05", false},
        {K::Date, "2024-03-05-01", false}, {K::Date, "2024-00", false}, {K::Date, "2024-03-00", false},
        {K::Date, "2024-03-05T14:30-05:30", true}, {K::Date, "2024-03-05T14:30Z0", false},
        {K::Rational, "1/2", true},    {K::Rational, "-1/+2", true},    {K::Rational, "1", false},
        {K::Rational, "1/", false},    {K::Rational, "1.5/2", false},   {K::GpsCoordinate, "12,30.5N", true},
        {K::GpsCoordinate, "12,30,15E", true}, {K::GpsCoordinate, "12,30W", false}, {K::GpsCoordinate, "-12,30.5S", false},
        {K::GpsCoordinate, "12,30.5n", false}, {K::LangAlt, "x", false}, {K::Seq, "x", false}, {K::AnyStruct, "", false},
    };
    for (const auto& c : cases) {
        // Only the kind is set and the pointers stay null, so the Seq and AnyStruct cases also
        // show that such kinds are refused as plain text without any inner type.
        const ValueType t{c.kind};
        // A scoped enum cannot be streamed as it is; the number printed is its position in Kind, 5
        // for Date.
        EXPECT_EQ(xmp_types::simple(t, c.text), c.fits) << int(c.kind) << " " << c.text;
    }
    // With no members there is nothing the text could match.
    const ValueType empty_one_of{K::OneOf};
    EXPECT_FALSE(xmp_types::simple(empty_one_of, "x"));
}

TEST(XmpTypes, ElementValues) {
    struct Case {
        std::string body;
        bool fits;
    };
    const std::string li = "<rdf:li xml:lang='x-default'>T</rdf:li>";
    // Grouped by form: simple texts, arrays, structures, then qualified values. An array allows no
    // loose text, foreign attribute or second container beside it. In a qualified value, rdf:value
    // carries the property's own type, while predefined properties next to it are checked by
    // theirs: a Rating of 4 fails when a nested xmp:Rating is x.
    const Case cases[] = {
        {"<xmp:Rating>3</xmp:Rating>", true},
        {"<xmp:Rating>2.5</xmp:Rating>", true},
        {"<xmp:Rating> 3 </xmp:Rating>", false},
        {"<xmp:Rating>3.</xmp:Rating>", false},
        {"<xmp:CreateDate>2024-03-05T09:30</xmp:CreateDate>", true},
        {"<pdf:Trapped>True</pdf:Trapped>", true},
        {"<pdf:Trapped>true</pdf:Trapped>", false},
        {"<dc:title>Report</dc:title>", false},
        {"<dc:title><rdf:Alt>" + li + "</rdf:Alt></dc:title>", true},
        {"<dc:title><rdf:Alt><rdf:li>T</rdf:li></rdf:Alt></dc:title>", false},
        {"<dc:title><rdf:Alt/></dc:title>", true},
        {"<dc:title><rdf:Seq>" + li + "</rdf:Seq></dc:title>", false},
        {"<dc:title><rdf:Alt>" + li + "</rdf:Alt><rdf:Alt/></dc:title>", false},
        {"<dc:creator><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:creator>", false},
        {"<dc:creator><rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>", true},
        {"<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:Description/></rdf:Seq></dc:creator>", false},
        {"<dc:creator><rdf:Seq my:x='1'><rdf:li>A</rdf:li></rdf:Seq></dc:creator>", false},
        {"<dc:creator>text <rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>", false},
        {"<dc:date><rdf:Seq><rdf:li>2024-01-01</rdf:li><rdf:li>soon</rdf:li></rdf:Seq></dc:date>", false},
        {"<xmpTPg:MaxPageSize stDim:w='1' stDim:h='2' stDim:unit='inch'/>", true},
        {"<xmpTPg:MaxPageSize rdf:parseType='Resource'><stDim:w>1</stDim:w><stDim:h>2</stDim:h></xmpTPg:MaxPageSize>",
         true},
        {"<xmpTPg:MaxPageSize rdf:parseType='Resource'><stDim:w>wide</stDim:w></xmpTPg:MaxPageSize>", false},
        {"<xmpTPg:MaxPageSize stDim:w='wide'/>", false},
        {"<xmpTPg:MaxPageSize><rdf:Description stDim:w='1'/></xmpTPg:MaxPageSize>", true},
        {"<xmpTPg:MaxPageSize my:other='x'/>", true},
        {"<xmpTPg:MaxPageSize/>", false},
        {"<xmpTPg:MaxPageSize>1</xmpTPg:MaxPageSize>", false},
        {"<xmp:Rating><rdf:Description><rdf:value>4</rdf:value><xmp:Label>x</xmp:Label></rdf:Description>"
         "</xmp:Rating>",
         true},
        {"<xmp:Rating><rdf:Description><rdf:value>4</rdf:value><xmp:Rating>x</xmp:Rating></rdf:Description>"
         "</xmp:Rating>",
         false},
        {"<xmp:Rating><rdf:Description><rdf:value>four</rdf:value></rdf:Description></xmp:Rating>", false},
        {"<xmp:Rating rdf:parseType='Resource'><rdf:value>4</rdf:value></xmp:Rating>", true},
        {"<xmp:Rating rdf:value='4' xmp:Label='x'/>", true},
        {"<xmp:Rating rdf:value='4' xmp:Rating='bad'/>", false},
        {"<xmp:Rating rdf:parseType='Literal'>4</xmp:Rating>", false},
        {"<xmp:Label rdf:resource='http://example.com/'/>", true},
        {"<xmpMM:DocumentID rdf:resource='uuid:1'/>", false},
        {"<xmp:Label my:q='1'>x</xmp:Label>", false},
        {"<xmpMM:History><rdf:Seq><rdf:li rdf:parseType='Resource'><stEvt:action>saved</stEvt:action>"
         "<stEvt:when>2024-01-01</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>",
         true},
        {"<xmpMM:History><rdf:Seq><rdf:li stEvt:when='yesterday'/></rdf:Seq></xmpMM:History>", false},
        {"<xmpMM:Pantry><rdf:Bag><rdf:li rdf:parseType='Resource'><xmp:Rating>x</xmp:Rating></rdf:li></rdf:Bag>"
         "</xmpMM:Pantry>",
         false},
        {"<xmpMM:Pantry><rdf:Bag><rdf:li rdf:parseType='Resource'><my:any>x</my:any></rdf:li></rdf:Bag>"
         "</xmpMM:Pantry>",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(element_fits(c.body), c.fits) << c.body;
}

TEST(XmpTypes, DepthLimit) {
    auto nested = [](int levels) {
        std::string s = "3";
        // Each round wraps the value in two elements, so 30 levels give 60 nested elements around
        // the 3.
        for (int i = 0; i < levels; ++i) s = "<rdf:Description><rdf:value>" + s + "</rdf:value></rdf:Description>";
        return "<xmp:Rating>" + s + "</xmp:Rating>";
    };
    // The limit of 32 lets 30 levels through although they are 60 elements deep, so depth grows by
    // qualified value and not by element. The 40 levels fail on depth alone, as the innermost 3 is
    // a proper Rating.
    EXPECT_TRUE(element_fits(nested(30)));
    EXPECT_FALSE(element_fits(nested(40)));
}

TEST(XmpTypes, WrittenNames) {
    struct Case {
        std::string source, local, want;
    };
    // Six characters more than a prefix may keep.
    const std::string long_prefix(70, 'p');
    // The source runs on past the name, so it has to be cut at '>', '=', a blank or '/' before the
    // prefix is read. The three escaped bytes are the UTF-8 form of "…", and the ':' after them
    // ends the last escape because it is no hex digit. A prefix of exactly 64 characters stays
    // whole; without a source only the local name is left.
    const Case cases[] = {
        {"pdfa:part>2</pdfa:part>", "part", "pdfa:part"},
        {"part>2", "part", "part"},
        {"xap:CreateDate='x'", "CreateDate", "xap:CreateDate"},
        {"dc:title xml:lang='x'", "title", "dc:title"},
        {"", "title", "title"},
        {long_prefix + ":x/>", "x", std::string(64, 'p') + "\xE2\x80\xA6:x"},
        {std::string(64, 'p') + ":x", "x", std::string(64, 'p') + ":x"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp_types::written(c.source, c.local), c.want) << c.source;
}

}  // namespace dovel_preflight::xmp_types_test
