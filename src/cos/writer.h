// The object serializer: the one place where PDF object syntax is produced.
// Output is compact and deterministic; every function only appends to the
// caller's buffer and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cos/object.h"

namespace dovel_cos::writer {

using Buffer = std::vector<std::uint8_t>;

// Appends the object's syntax.
void serialize(const dovel_cos::object::Object& object, Buffer& out);
// Appends a dictionary: "<<", each entry as /key, one space, value, ">>".
void write_dict(const dovel_cos::object::Dict& dict, Buffer& out);
// Appends a name with its slash and #-escapes.
void write_name(std::string_view name, Buffer& out);
// Appends the value in decimal ("0" for zero).
void write_digits(std::uint64_t value, Buffer& out);
// Appends a real: integral values within 32 bits as integers, NaN and
// infinities as 0, others in the shortest exact positional form.
void write_real(double value, Buffer& out);
// Reals this thread wrote by scaling (at most 6 decimals, below 2^31)
// rather than through the general shortest conversion.
std::uint64_t short_reals_written();
// Appends a string in literal or hexadecimal form.
void write_string(const dovel_cos::object::PdfString& string, Buffer& out);
// Appends "{num} {generation} obj\n", the object, "\nendobj\n".
void write_indirect(std::uint32_t num, std::uint16_t generation,
                    const dovel_cos::object::Object& object, Buffer& out);
// The same, leaving out a stream's data: the position in `out` where the
// data belongs, for a caller that places it there itself; none (and the
// whole object written) for anything but a stream.
std::optional<std::size_t> write_indirect_around_data(std::uint32_t num, std::uint16_t generation,
                                                      const dovel_cos::object::Object& object,
                                                      Buffer& out);

}  // namespace dovel_cos::writer
