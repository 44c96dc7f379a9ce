// The standard AF functions as script globals: the form layer's own
// implementations of the format, keystroke and range calls it reads in
// literal form, so that a call inside any script gives what the same
// literal call gives, plus AFMakeNumber and AFMergeChange.
//
// A format or keystroke call's arguments are written back as the literal
// call they stand for and read by the form layer's literal reader; an
// argument list it cannot read leaves the event alone, as a literal call
// the form layer cannot read does. A format call sets the event's value to
// the value as the format shows it; a keystroke call checks the value being
// committed (nothing before the commit) and, refused, clears the event's rc
// and alerts the form layer's message; a range check the same with its
// message.
#pragma once

#include "duktape.h"

namespace dovel_js::af {

// Names of the functions installed, in installation order.
inline constexpr const char* kFunctions[] = {
    "AFNumber_Format",      "AFNumber_Keystroke",  "AFPercent_Format",   "AFPercent_Keystroke",
    "AFDate_FormatEx",      "AFDate_KeystrokeEx",  "AFDate_Format",      "AFDate_Keystroke",
    "AFTime_FormatEx",      "AFTime_KeystrokeEx",  "AFTime_Format",      "AFTime_Keystroke",
    "AFSpecial_Format",     "AFSpecial_Keystroke", "AFSpecial_KeystrokeEx", "AFRange_Validate",
    "AFMakeNumber",         "AFMergeChange"};

// Defines the functions on the object at `global`.
void install(duk_context* ctx, duk_idx_t global);

}  // namespace dovel_js::af
