/*
 * Both functions run the same evaluator and drop its counts; they differ only in the last
 * argument, which makes findFirstImage stop at the first image.
 */
#include "epsraster/find_image.h"

#include "epsraster/evaluator.h"

namespace epsraster {

std::string findImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call) {
    EvaluationCounts counts;
    return evaluateForImage(text, size, textOffset, call, counts);
}

std::string findFirstImage(const uint8_t* text, size_t size, uint64_t textOffset, ImageCall& call) {
    EvaluationCounts counts;
    return evaluateForImage(text, size, textOffset, call, counts, true);
}

}  // namespace epsraster
