/*
 * Reads, builds and displays X.509 distinguished names. Both `parse` and `build` fill a `Name`
 * with two forms of the same content: the DER bytes and a flat list of attribute type and text in
 * encoded order. The display methods and `email` read only that list, and where a type occurs
 * twice the first one wins.
 */
#include "sign/x509.h"

#include <array>

#include "sign/text.h"

namespace dovel_sign::x509 {
namespace {

using der::View;

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kShortNames = {{
    {kCommonName, "CN"},
    {kCountryName, "C"},
    {kLocalityName, "L"},
    {kStateOrProvinceName, "ST"},
    {kOrganizationName, "O"},
    {kOrganizationalUnitName, "OU"},
    {kEmailAddress, "E"},
}};

// An unlisted type is shown by its OID. The result may then view the argument itself, so that must
// outlive it.
std::string_view short_name(std::string_view oid) {
    for (const auto& [o, s] : kShortNames)
        if (o == oid) return s;
    return oid;
}

const std::string* first_value(const Name& n, std::string_view oid) {
    for (const auto& [o, v] : n.attributes)
        if (o == oid) return &v;
    return nullptr;
}

View view_of(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

Result<Name> Name::parse(const der::Tlv& element) {
    auto seq = element.expect(0x30, "Name");
    if (!seq) return std::unexpected(std::move(seq.error()));
    auto rdns = seq->children();
    if (!rdns) return std::unexpected(std::move(rdns.error()));
    Name name;
    for (const der::Tlv& rdn : *rdns) {
        auto attrs = rdn.children();
        if (!attrs) return std::unexpected(std::move(attrs.error()));
        for (const der::Tlv& attr : *attrs) {
            auto pair = attr.children();
            if (!pair) return std::unexpected(std::move(pair.error()));
            if (pair->size() != 2) continue;
            auto type = (*pair)[0].oid();
            if (!type) return std::unexpected(std::move(type.error()));
            // A value that can't be read as text is kept as an empty string, so one odd attribute
            // doesn't fail the whole name; a malformed type does.
            name.attributes.emplace_back(std::move(*type),
                                         (*pair)[1].text().value_or(std::string()));
        }
    }
    // The bytes are kept exactly as read, never encoded again from the list, which has lost the
    // string types and the grouping.
    name.der.assign(element.raw.begin(), element.raw.end());
    return name;
}

Name Name::build(std::string_view common_name, std::string_view unit, std::string_view organization,
                 std::string_view email, std::string_view country) {
    Name name;
    std::vector<Bytes> rdns;
    // Puts each attribute in a set of its own. The value is encoded before it is moved into the
    // list.
    auto add = [&](std::string_view oid, std::uint8_t tag, std::string value) {
        const Bytes attribute =
            der::seq({View(der::oid(oid)), View(der::tlv(tag, view_of(value)))});
        rdns.push_back(der::set_of({View(attribute)}));
        name.attributes.emplace_back(std::string(oid), std::move(value));
    };
    std::string c(text::trim_white_space(country));
    for (char& ch : c)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // "se" becomes "SE"; a country that isn't two bytes long is left out without an error.
    if (c.size() == 2) add(kCountryName, 0x13, std::move(c));
    const std::string_view o = text::trim_white_space(organization);
    if (!o.empty()) add(kOrganizationName, 0x0C, std::string(o));
    const std::string_view ou = text::trim_white_space(unit);
    if (!ou.empty()) add(kOrganizationalUnitName, 0x0C, std::string(ou));
    const std::string_view cn = text::trim_white_space(common_name);
    if (!cn.empty()) add(kCommonName, 0x0C, std::string(cn));
    const std::string_view e = text::trim_white_space(email);
    if (!e.empty()) add(kEmailAddress, 0x16, std::string(e));
    name.der = der::seq(std::span<const Bytes>(rdns));
    return name;
}

std::string Name::display() const {
    std::string out;
    for (std::size_t k = 0; k < attributes.size(); ++k) {
        const auto& [oid, value] = attributes[k];
        if (k > 0) out += ", ";
        out += short_name(oid);
        out += '=';
        out += value;
    }
    return out;
}

// Falls back from the common name to the organization, then to the full form, such as "C=SE,
// OU=Unit".
std::string Name::display_name() const {
    if (const std::string* cn = first_value(*this, kCommonName)) return *cn;
    if (const std::string* o = first_value(*this, kOrganizationName)) return *o;
    return display();
}

std::optional<std::string> Name::email() const {
    if (const std::string* e = first_value(*this, kEmailAddress)) return *e;
    return std::nullopt;
}

}  // namespace dovel_sign::x509
