// The three entries the kernel calls. Each takes one record and returns a status.
#pragma once

#include <stdint.h>

#include "host/abi.h"
#include "host/records.h"

EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest* request);
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request);
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltSave(SaveRequest* request);
