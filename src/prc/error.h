// The one error type of every PRC reader: eight kinds, each with its fixed
// display text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dovel_prc {

class PrcError {
public:
    enum class Kind {
        NotPrc,          // the stream or a file structure header lacks the magic
        Truncated,       // the data ended while reading the labelled value
        Malformed,       // a value breaks the format; the text says which
        DoubleCode,      // no compressed-double code matches
        Inflate,         // a section's zlib stream does not decode
        InflateCeiling,  // the bytes inflated or copied pass the parse's limit
        ArrayCeiling,    // the elements decoded pass the reader's budget
        Unsupported,     // a construct this reader does not follow
    };

    static PrcError not_prc() { return PrcError(Kind::NotPrc); }
    // `label` names what was being read and must outlive the error.
    static PrcError truncated(const char* label) { return PrcError(Kind::Truncated, label); }
    static PrcError malformed(std::string text) { return PrcError(Kind::Malformed, std::move(text)); }
    static PrcError double_code() { return PrcError(Kind::DoubleCode); }
    static PrcError inflate(std::string section, std::string decoder_message);
    static PrcError inflate_ceiling(std::uint64_t limit);
    static PrcError array_ceiling(std::uint64_t count);
    static PrcError unsupported(const char* label) { return PrcError(Kind::Unsupported, label); }

    Kind kind() const { return kind_; }
    // The label, the malformed text or the section name.
    const std::string& detail() const { return detail_; }
    // The decoder's message of an inflation error.
    const std::string& decoder_message() const { return extra_; }
    // The limit or element count of a ceiling error.
    std::uint64_t number() const { return number_; }
    std::string message() const;

    bool operator==(const PrcError&) const = default;

private:
    explicit PrcError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::string extra_;
    std::uint64_t number_ = 0;
};

}  // namespace dovel_prc
