// The five I/O routines krnOpen ... krnClose go through, as one record: each thread's current
// set (kernel/io.cpp) and the kernel's own defaults (kernel/files.cpp).
#pragma once

#include "host/kernel_services.h"

typedef struct KrnIoRoutines {
    OpenRoutine open;
    ReadRoutine read;
    WriteRoutine write;
    SeekRoutine seek;
    CloseRoutine close;
} KrnIoRoutines;
