// libjpeg's errors turned into a jump back to the caller's setjmp, its
// warnings and messages silenced. Between the setjmp and the end of the
// decoding no object with a destructor may be made.
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace dovel_create::jpeg_errors {

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] inline void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
inline void jpeg_quiet(j_common_ptr, int) {}
inline void jpeg_quiet_out(j_common_ptr) {}

// Installs the handlers above in `err` and returns it for `c.err`.
inline jpeg_error_mgr* install(JpegError& err) {
    jpeg_error_mgr* e = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.emit_message = jpeg_quiet;
    err.pub.output_message = jpeg_quiet_out;
    return e;
}

}  // namespace dovel_create::jpeg_errors
