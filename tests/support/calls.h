// One describe or load through a filter module, with what the fault walks compare after it.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>

#include "host/records.h"
#include "kernel/app.hpp"

namespace testing_support {

struct CallOutcome {
    int32_t status;
    FileDescription description;  // for describes
    std::string rows;             // for loads: the delivered rows without padding
    int64_t allocations;          // kernel allocations made during the call
};

CallOutcome describeCounted(const krn::Filter& filter, const std::string& file);
CallOutcome loadCounted(const krn::Filter& filter, const std::string& file);

bool isOneOf(int32_t status, std::initializer_list<int32_t> allowed);

}  // namespace testing_support
