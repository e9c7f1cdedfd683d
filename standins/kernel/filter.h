// A loaded filter module as the application API holds it (kernel/module_loading.cpp), and the
// describe call that both krnAppDescribe and a load's getFileInfo make with it.
#pragma once

#include <stdint.h>

#include "host/records.h"

typedef int32_t(EPS_CALL* InfoEntry)(FileInfoRequest*);
typedef int32_t(EPS_CALL* LoadEntry)(LoadRequest*);
typedef int32_t(EPS_CALL* SaveEntry)(SaveRequest*);

struct KrnFilter {
    void* library;
    InfoEntry info;  // never null in a loaded filter
    LoadEntry load;  // null when the module has no fltLoad
    SaveEntry save;  // null when the module has no fltSave
};

// Opens the file, runs the filter's fltInfo on it and closes it (kernel/describe.cpp); the
// status krnAppDescribe documents.
int32_t describeWithFilter(KrnFilter* filter, const char* fileName, FileDescription* description);
