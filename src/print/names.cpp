/*
 * Reads an option text by comparing it with what settings::text gives for each listed value, so
 * the spellings accepted here are the ones printed there; a text that matches none gives nullopt.
 */
#include "print/names.h"

namespace dovel_print::names {

using settings::PrintContent;
using settings::SizeMode;

std::optional<PrintContent> parse_content(std::string_view text) {
    for (PrintContent c : {PrintContent::Document, PrintContent::DocumentAndMarkups, PrintContent::DocumentAndStamps,
                           PrintContent::FormFieldsOnly})
        if (text == settings::text(c)) return c;
    return std::nullopt;
}

std::optional<SizeMode> parse_size_mode(std::string_view text) {
    for (SizeMode m : {SizeMode::Fit, SizeMode::Actual, SizeMode::Shrink, SizeMode::Custom})
        if (text == settings::text(m)) return m;
    return std::nullopt;
}

}  // namespace dovel_print::names
