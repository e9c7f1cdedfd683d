#include "support/calls.h"

#include "kernel/testing.h"

namespace testing_support {

CallOutcome describeCounted(const krn::Filter& filter, const std::string& file) {
    CallOutcome outcome{};
    int64_t start = krnTestAllocationCount();
    outcome.status = filter.describe(file, outcome.description).code();
    outcome.allocations = krnTestAllocationCount() - start;
    return outcome;
}

CallOutcome loadCounted(const krn::Filter& filter, const std::string& file) {
    CallOutcome outcome{};
    krn::Bitmap bitmap;
    int64_t start = krnTestAllocationCount();
    outcome.status = filter.load(file, bitmap).code();
    outcome.allocations = krnTestAllocationCount() - start;
    for (int32_t y = 0; y < bitmap.rowsDelivered(); ++y) {
        outcome.rows.append(reinterpret_cast<const char*>(bitmap.row(y)),
                            static_cast<size_t>(bitmap.rowBytes()));
    }
    return outcome;
}

bool isOneOf(int32_t status, std::initializer_list<int32_t> allowed) {
    for (int32_t value : allowed) {
        if (status == value) return true;
    }
    return false;
}

}  // namespace testing_support
