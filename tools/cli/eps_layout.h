// Why a PostScript image the filter describes cannot be loaded. The description gives bits per
// pixel only, which does not tell 4-bit grey from 4-bit colour samples; the command links the
// filter's own reader to learn the samples' layout behind it.
#pragma once

#include <string>

namespace cli {

// Empty when the filter's loader decodes the PostScript image in `path` (or the file is not
// one), otherwise its samples as "4-bit colour samples" or "12-bit grey samples".
std::string samplesNotLoadable(const std::string& path);

}  // namespace cli
