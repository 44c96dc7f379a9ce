// When a recognised word's confidence counts as low.
#pragma once

namespace dovel_ocr::confidence {

// True when 0 ≤ confidence ≤ threshold: a NaN, a negative confidence or a
// NaN threshold is never low; a confidence equal to the threshold is.
bool low_confidence(float confidence, float threshold);

}  // namespace dovel_ocr::confidence
