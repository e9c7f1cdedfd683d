#include "host/status.h"
#include "pswrite/pswrite.h"

// Placeholder until the writer lands.
int32_t saveEpsFile(SaveRequest*) { return errFormat; }
