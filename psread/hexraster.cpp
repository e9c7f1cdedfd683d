#include "host/status.h"
#include "psread/psread.h"

// Placeholder until the PostScript reader lands.
int32_t loadHexRaster(LoadRequest*, FileDescription*) { return errFormat; }
