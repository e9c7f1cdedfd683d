// What one describe, load or save call gives, as bytes, so that thread stresses can compare
// each call's result with the same call made on one thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "kernel/app.hpp"
#include "support/files.h"

namespace stress_results {

enum class Call { describe, load, save };

struct SaveSource {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t requestedBitsPerPixel = 8;
};

// Everything one call's result consists of, as bytes.
inline std::string describeResult(const krn::Filter& filter, const std::string& file) {
    FileDescription description;
    int32_t status = filter.describe(file, description).code();
    return std::to_string(status) + ":" +
           std::string(reinterpret_cast<const char*>(&description), sizeof description);
}

// `chunkSize` 0 reads in the kernel's default chunks.
inline std::string loadResult(const krn::Filter& filter, const std::string& file,
                              int32_t chunkSize = 0) {
    krn::Bitmap bitmap;
    KrnLoadOptions options = {chunkSize, nullptr, nullptr};
    int32_t status = filter.load(file, bitmap, &options).code();
    std::string result = std::to_string(status) + ":" + std::to_string(bitmap.width()) + "x" +
                         std::to_string(bitmap.height()) + "x" +
                         std::to_string(bitmap.bitsPerPixel()) + ":";
    for (int32_t y = 0; y < bitmap.rowsDelivered(); ++y) {
        result.append(reinterpret_cast<const char*>(bitmap.row(y)),
                      static_cast<size_t>(bitmap.rowBytes()));
    }
    return result;
}

inline std::string saveResult(const krn::Filter& filter, const SaveSource& source,
                              const std::string& output) {
    krn::Bitmap bitmap(source.width, source.height, source.bitsPerPixel);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        for (int32_t x = 0; x < bitmap.rowBytes(); ++x) {
            bitmap.row(y)[x] = static_cast<uint8_t>(x * 29 + y * 13 + source.bitsPerPixel);
        }
    }
    int32_t status = filter.save(output, bitmap, source.requestedBitsPerPixel).code();
    std::string result = std::to_string(status) + ":" + testing_support::readFile(output);
    remove(output.c_str());
    return result;
}

}  // namespace stress_results
