// The tests' own readings of the logical-line rules (numbered in psread/lines.h), which the
// filter's tuned reader is checked against.
#pragma once

#include <stdint.h>

// The rules in their plain form, one step after another: the documented reading of them, with
// the arguments and results of readLogicalLineMeasured.
int32_t readLogicalLinePlain(int32_t handle, char* line, const char* abbreviationName,
                             uint32_t abbreviationLength, uint32_t* lineLength);

// The filter's reader (readLogicalLineMeasured) with the abbreviation's length taken from the
// text and the line's length dropped.
int32_t readLogicalLine(int32_t handle, char* line, const char* abbreviationName);
