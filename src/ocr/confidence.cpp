/*
 * Tests both bounds with ordered comparisons, which any NaN fails.
 */
#include "ocr/confidence.h"

namespace dovel_ocr::confidence {

bool low_confidence(float confidence, float threshold) { return confidence >= 0 && confidence <= threshold; }

}  // namespace dovel_ocr::confidence
