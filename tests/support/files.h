// Scratch files and module paths for tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// A fresh empty folder under the system's temporary folder, removed with its files at exit.
std::string scratchFolder();
// Writes `bytes` to `name` inside the scratch folder and returns the full path.
std::string writeScratchFile(const std::string& name, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The built modules: the filter, the kernel and the sibling, all in one folder (the paths come
// from the build's targets, built_modules.h).
std::string moduleFolder();
std::string filterModulePath();
std::string kernelModulePath();
std::string siblingModulePath();
// Copies the filter module alone into a new folder (so it finds no sibling) and returns the
// copy's path.
std::string filterCopyWithoutSibling();

}  // namespace testing_support
