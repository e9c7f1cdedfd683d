// The three entries the kernel calls. Each takes one record and returns a status, and gives back
// whatever it took before it returns: fltInfo's working buffer has one owner in the entry (the
// binary EPS branch gives it back early, see preview/preview.h); fltLoad's branches own their
// files and buffers (psread/psread.h, preview/preview.h); fltSave is pswrite/pswrite.h.
#pragma once

#include <stdint.h>

#include "host/abi.h"
#include "host/records.h"

EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest* request);
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request);
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltSave(SaveRequest* request);
