#include "edit/marks.h"

#include <cmath>

#include "cos/writer.h"

namespace dovel_edit::marks {

std::string_view kind_name(MarkKind kind) {
    switch (kind) {
        case MarkKind::HeaderFooter: return "HeaderFooter";
        case MarkKind::Watermark: return "Watermark";
        case MarkKind::Background: return "Background";
        case MarkKind::PrinterMarks: return "PrinterMarks";
    }
    return "HeaderFooter";
}

std::string matrix_number(double value) {
    if (!std::isfinite(value)) return "0";
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::write_real(value, out);
    std::string text(out.begin(), out.end());
    const bool small_whole = value == std::trunc(value) && std::fabs(value) <= 2147483647.0;
    if (!small_whole && text.find('.') == std::string::npos) text += '.';
    return text;
}

}  // namespace dovel_edit::marks
