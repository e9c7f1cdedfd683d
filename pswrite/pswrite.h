// Writes a kernel bitmap as a PostScript-language EPS file holding one 8-bit grey image, in the
// layout the PostScript reader reads back.
#pragma once

#include <stdint.h>

#include "host/records.h"

// The whole of fltSave.
int32_t saveEpsFile(SaveRequest* request);
