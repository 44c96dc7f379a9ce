/*
 * Builds the errors that need more than a kind and one label, and renders an error as its display
 * text. Each factory here fills the spare field that message() later reads for the same kind, so
 * the two must change together.
 */
#include "prc/error.h"

#include <fmt/format.h>

namespace dovel_prc {

PrcError PrcError::inflate(std::string section, std::string decoder_message) {
    PrcError e(Kind::Inflate, std::move(section));
    // The constructor sets just the kind and detail_, so the second text goes in afterwards.
    e.extra_ = std::move(decoder_message);
    return e;
}

PrcError PrcError::inflate_ceiling(std::uint64_t limit) {
    PrcError e(Kind::InflateCeiling);
    e.number_ = limit;
    return e;
}

PrcError PrcError::array_ceiling(std::uint64_t count) {
    PrcError e(Kind::ArrayCeiling);
    e.number_ = count;
    return e;
}

std::string PrcError::message() const {
    switch (kind_) {
    case Kind::NotPrc:
        return "not a PRC stream: missing the \"PRC\" magic";
    case Kind::Truncated:
        return fmt::format("PRC data truncated while reading {}", detail_);
    case Kind::Malformed:
        return fmt::format("malformed PRC: {}", detail_);
    case Kind::DoubleCode:
        return "PRC Double: no code matches the next 22 bits";
    case Kind::Inflate:
        return fmt::format("PRC {} section does not inflate: {}", detail_, extra_);
    case Kind::InflateCeiling:
        return fmt::format("PRC sections inflate past the {}-byte ceiling", number_);
    case Kind::ArrayCeiling:
        return fmt::format("PRC arrays decode past the {}-element ceiling", number_);
    case Kind::Unsupported:
        return fmt::format("PRC {} is not supported", detail_);
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn when a
    // new kind lacks its text.
    return {};
}

}  // namespace dovel_prc
