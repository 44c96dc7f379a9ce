// Test-only: one small form with a field of every kind the exchange meets,
// numbered from 10 in this order: text (name), text (2nd line), check box
// (agree, on state Yes), radio group (size: s, m), list (colours, multiple
// selection: Red, Blue, Green), combo (pick: a, b), push button (go),
// signature (sig), read-only text (fixed, V kept), list (one, single
// selection: Red, Blue).
#pragma once

#include <string>
#include <vector>

#include "cos/document/document.h"
#include "forms/values/test_form.h"

namespace dovel_xfdf::testing {

inline dovel_cos::document::Document kinds_form(const std::string& name_value = "") {
    using dovel_forms::values::testing::Form;
    using dovel_forms::values::testing::widget_field;
    Form f;
    const std::string name_v = name_value.empty() ? "" : " /V (" + name_value + ")";
    f.objects[10] = widget_field("/FT /Tx /T (name)" + name_v);
    f.objects[11] = widget_field("/FT /Tx /T (2nd line)");
    f.objects[12] = widget_field("/FT /Btn /T (agree) /AS /Off /AP << /N << /Yes 6 0 R /Off 6 0 R >> >>");
    f.objects[13] = "<< /FT /Btn /Ff 49152 /T (size) /Kids [30 0 R 31 0 R] >>";
    f.objects[30] = widget_field("/Parent 13 0 R /AS /Off /AP << /N << /s 6 0 R /Off 6 0 R >> >>");
    f.objects[31] = widget_field("/Parent 13 0 R /AS /Off /AP << /N << /m 6 0 R /Off 6 0 R >> >>");
    f.objects[14] = widget_field("/FT /Ch /T (colours) /Ff 2097152 /Opt [(Red) (Blue) (Green)]");
    f.objects[15] = widget_field("/FT /Ch /T (pick) /Ff 131072 /Opt [(a) (b)]");
    f.objects[16] = widget_field("/FT /Btn /T (go) /Ff 65536");
    f.objects[17] = widget_field("/FT /Sig /T (sig)");
    f.objects[18] = widget_field("/FT /Tx /T (fixed) /Ff 4097 /V (old)");
    f.objects[19] = widget_field("/FT /Ch /T (one) /Opt [(Red) (Blue) (Red, Blue)]");
    f.objects[6] = "<< /Length 0 >>\nstream\n\nendstream";
    f.roots = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    f.widgets = {10, 11, 12, 30, 31, 14, 15, 16, 17, 18, 19};
    return f.build();
}

}  // namespace dovel_xfdf::testing
