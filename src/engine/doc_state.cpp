#include "engine/doc_state.h"

#include <algorithm>
#include <string_view>

#include "platform/cpu.h"

namespace dovel_engine::doc_state {

namespace {

constexpr unsigned kMaxRenderProcessors = 8;
constexpr unsigned kUnreportedRenderThreads = 3;

}  // namespace

std::string current_fault_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* s) {
        return s ? std::string(s) : std::string(kUnknownFault);
    } catch (const std::string& s) {
        return s;
    } catch (std::string_view s) {
        return std::string(s);
    } catch (...) {
        return kUnknownFault;
    }
}

unsigned render_threads_for(unsigned processors) {
    if (processors == 0) return kUnreportedRenderThreads;
    if (processors == 1) return 1;
    return std::min(processors, kMaxRenderProcessors) - 1;
}

unsigned render_threads() { return render_threads_for(dovel_platform::processor_count()); }

}  // namespace dovel_engine::doc_state
