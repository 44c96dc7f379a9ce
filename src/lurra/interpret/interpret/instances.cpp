// The loop's copies for the interpreter's own devices.
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/recording_device.h"

namespace lurra_interpret::interpret {

// Explicit instantiation emits these templates, with the execute and detail helpers they use, for
// this device. The window form advances the caller's iterator by reference, while the unit form
// works on its own copy.
template void interpret_window<device::NullDevice>(TypedIter&, const Resources&, Context&, device::NullDevice&);
template void interpret<device::NullDevice>(TypedIter, const Resources&, Context&, device::NullDevice&);
template void interpret_window<device::RecordingDevice>(TypedIter&, const Resources&, Context&,
                                                        device::RecordingDevice&);
template void interpret<device::RecordingDevice>(TypedIter, const Resources&, Context&, device::RecordingDevice&);

}  // namespace lurra_interpret::interpret
