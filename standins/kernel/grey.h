// The kernel's grey conversion (kernel/grey.cpp), as the save working copy and krnAppGreyRow use
// it: palette depths through a table of greys, RGB through luminance, CMYK through RGB first.
#pragma once

#include <stdint.h>

#include "host/records.h"

// The grey of every index of the bitmap's palette depth (1 to 8 bits): the colour table's
// entries by luminance, or, without a table, the index spread evenly from black to white.
void paletteGreys(const BitmapDescriptor* bitmap, uint8_t greys[256]);

// One stored row of the bitmap as `width` grey bytes; `greys` is paletteGreys' table for
// palette depths (unused otherwise). Depths the kernel does not convert give black.
void greyRow(const BitmapDescriptor* bitmap, const uint8_t* line, const uint8_t* greys,
             uint8_t* out);
