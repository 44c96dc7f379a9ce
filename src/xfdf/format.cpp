/*
 * Maps an extension to its format by comparing whole words, so "TSV" gives Tab but ".csv" gives
 * none.
 */
#include "xfdf/format.h"

#include <string>

namespace dovel_xfdf {

std::optional<Format> Format::from_extension(std::string_view extension) {
    std::string e(extension);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (e == "xfdf") return Format::Xfdf;
    if (e == "fdf") return Format::Fdf;
    if (e == "xml") return Format::Xml;
    if (e == "csv") return Format::Csv;
    if (e == "txt" || e == "tab" || e == "tsv") return Format::Tab;
    if (e == "xdp") return Format::Xdp;
    return std::nullopt;
}

}  // namespace dovel_xfdf
