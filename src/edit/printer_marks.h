// The settings of printer marks.
//
// Not built yet: printer marks can't be added; this is the value the
// session's edit requests carry.
#pragma once

namespace dovel_edit::printer_marks {

struct PrinterMarks {
    bool crop = true;
    bool bleed = false;
    bool registration = false;
    bool colour_bars = false;
    bool page_info = false;
    double line_width = 0.25;
    double offset = 6.0;
};

}  // namespace dovel_edit::printer_marks
