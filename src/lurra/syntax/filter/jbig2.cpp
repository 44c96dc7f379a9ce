#include "lurra/syntax/filter/jbig2.h"

namespace lurra_syntax::filter::jbig2 {

thread_local std::uint64_t PAGE_WORK_LEFT = UNLIMITED_WORK;
thread_local std::uint8_t LIMITED = 0;

void set_page_jbig2_work(std::uint64_t units) {
    PAGE_WORK_LEFT = units;
    LIMITED = 0;
}

bool page_jbig2_work_spent() { return PAGE_WORK_LEFT == 0; }
bool jbig2_limited() { return LIMITED != 0; }
bool jbig2_limited_by_stream() { return LIMITED == 1; }
void clear_jbig2_limited() { LIMITED = 0; }

}  // namespace lurra_syntax::filter::jbig2
