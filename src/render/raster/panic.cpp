/*
 * Turns a caught exception into a message by rethrowing it and matching its type, from the
 * particular to the general.
 */
#include <exception>
#include <new>
#include <string>

#include "platform/error.h"
#include "render/raster.h"

namespace dovel_render::raster {

std::string panic_message(std::exception_ptr payload) {
    if (!payload) return "unknown panic";
    try {
        std::rethrow_exception(payload);
    } catch (const std::bad_alloc&) {
        // Must precede the `std::exception` handler, which would catch it too and give `what()`
        // instead.
        return dovel_platform::kOutOfMemoryMessage;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? std::string(s) : std::string("unknown panic");
    } catch (...) {
        return "unknown panic";
    }
}

}  // namespace dovel_render::raster
