// Test-only: the stub CUPS programs answering for one queue, "Office", the
// system default, with the given driver options; its `lp` answers with a
// request id and keeps the file it is given.
#pragma once

#include <string_view>

#include "trelk/print/cups_stub.h"

namespace dovel_automation::print_stub {

inline void office_queue(trelk_print::cups_stub::Stub& stub, std::string_view options) {
    stub.write("lpstat-e.out", "Office\n");
    stub.write("lpstat-d.out", "system default destination: Office\n");
    stub.write("lpoptions.out", options);
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
}

}  // namespace dovel_automation::print_stub
