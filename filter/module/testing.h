// What only the tests reach in the module frame: the platform it goes through, replaced by one
// that watches the frame's calls, and the sibling library it holds. Nothing of the filter
// includes this header but the frame that implements it.
#pragma once

#include "module/platform.h"

// The platform the frame uses: nativeModulePlatform() unless replaced; null restores it.
void useModulePlatform(const ModulePlatform* platform);
// The sibling library the frame loaded, or null.
void* siblingLibrary();
