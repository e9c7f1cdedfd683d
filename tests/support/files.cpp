#include "support/files.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "built_modules.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

struct ScratchRoot {
    fs::path path;
    ScratchRoot() {
        std::error_code ignored;
        fs::path base = fs::temp_directory_path(ignored);
        for (int attempt = 0;; ++attempt) {
            path =
                base / ("epsfilt-test-" + std::to_string(rand()) + "-" + std::to_string(attempt));
            if (fs::create_directories(path, ignored)) break;
        }
    }
    ~ScratchRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

ScratchRoot& root() {
    static ScratchRoot instance;
    return instance;
}

int folderCounter = 0;

}  // namespace

std::string scratchFolder() {
    fs::path folder = root().path / ("d" + std::to_string(++folderCounter));
    fs::create_directories(folder);
    return folder.string();
}

std::string writeScratchFile(const std::string& name, const std::string& bytes) {
    fs::path path = root().path / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::string moduleFolder() { return EPSFILT_MODULE_FOLDER; }
std::string filterModulePath() { return EPSFILT_FILTER_MODULE; }
std::string kernelModulePath() { return EPSFILT_KERNEL_MODULE; }
std::string siblingModulePath() { return EPSFILT_SIBLING_MODULE; }

std::string filterCopyWithoutSibling() {
    fs::path folder = scratchFolder();
    fs::path source = filterModulePath();
    fs::path copy = folder / source.filename();
    fs::copy_file(source, copy);
    return copy.string();
}

}  // namespace testing_support
