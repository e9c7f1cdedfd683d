#include "command.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/binary_eps.h"
#include "support/files.h"

namespace cli_testing {

namespace {

const uid_t kNobody = 65534;

bool runsAsNobody(const RunOptions& options) { return options.unprivileged && geteuid() == 0; }

// The build tree may lie where "nobody" cannot go (a home folder of mode 0700), so an
// unprivileged run uses a copy of the command and its modules in a scratch folder anyone can
// enter.
std::string commandReachableByNobody() {
    static const std::string copy = [] {
        namespace fs = std::filesystem;
        fs::path source = EPSFILT_COMMAND;
        fs::path folder = testing_support::scratchFolder();
        for (const std::string& module :
             {testing_support::filterModulePath(), testing_support::kernelModulePath(),
              testing_support::siblingModulePath()}) {
            fs::copy_file(module, folder / fs::path(module).filename());
        }
        fs::copy_file(source, folder / source.filename());
        for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
            std::error_code ignored;
            fs::permissions(at, fs::perms::others_exec, fs::perm_options::add, ignored);
            if (at == fs::temp_directory_path()) break;
        }
        return (folder / source.filename()).string();
    }();
    return copy;
}

}  // namespace

RunResult runEpsfilt(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::string folder = testing_support::scratchFolder();
    std::string outPath = folder + "/stdout", errPath = folder + "/stderr";
    std::vector<std::string> words = {runsAsNobody(options) ? commandReachableByNobody()
                                                            : std::string(EPSFILT_COMMAND)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int input[2] = {-1, -1}, output[2] = {-1, -1};
    if (!options.standardInput.empty() && pipe(input) != 0) return {};
    if (options.closedStandardOutput && pipe(output) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!options.standardOutputPath.empty()) {
            close(out);
            out = open(options.standardOutputPath.c_str(), O_WRONLY);
        }
        dup2(options.closedStandardOutput ? output[1] : out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (input[0] >= 0) dup2(input[0], STDIN_FILENO);
        for (int end : {input[0], input[1], output[0], output[1]}) {
            if (end >= 0) close(end);
        }
        for (const std::string& setting : options.environment) {
            size_t equals = setting.find('=');
            std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.fileSizeLimit > 0) {
            // Writes past the limit then fail with EFBIG instead of killing the command.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                            static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(125);
        if (options.addressSpaceLimit > 0) {
            // An allocation past the limit then fails as it would on a machine without the memory.
            rlimit limit = {static_cast<rlim_t>(options.addressSpaceLimit),
                            static_cast<rlim_t>(options.addressSpaceLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Permissions bind root only once it has given up its privileges.
        if (runsAsNobody(options) && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int end : {input[0], output[0], output[1]}) {
        if (end >= 0) close(end);
    }
    if (input[1] >= 0) {
        // The command may stop reading early; a closed pipe then only ends the feeding.
        signal(SIGPIPE, SIG_IGN);
        const char* bytes = options.standardInput.data();
        size_t left = options.standardInput.size();
        while (left > 0) {
            ssize_t wrote = write(input[1], bytes, left);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            bytes += wrote;
            left -= size_t(wrote);
        }
        close(input[1]);
    }
    RunResult result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = testing_support::readFile(outPath);
    result.err = testing_support::readFile(errPath);
    return result;
}

std::vector<std::string> preloading(const std::string& library) {
    const char* asan = getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library, std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                         ":verify_asan_link_order=0"};
}

Pixels decodePng(const std::string& path) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Pixels pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> samples(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) return pixels;
    pixels.width = static_cast<int>(image.width);
    pixels.height = static_cast<int>(image.height);
    pixels.channels = colour ? 3 : 1;
    pixels.samples = std::move(samples);
    return pixels;
}

Pixels decodePnm(const std::string& path) {
    std::string bytes = testing_support::readFile(path);
    std::istringstream header(bytes);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    header >> magic >> width >> height >> maxValue;
    Pixels pixels;
    if ((magic != "P5" && magic != "P6") || maxValue != 255 || !header) return pixels;
    size_t start = static_cast<size_t>(header.tellg()) + 1;
    int channels = magic == "P6" ? 3 : 1;
    size_t size = static_cast<size_t>(width) * height * channels;
    if (bytes.size() != start + size) return pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.channels = channels;
    pixels.samples.assign(bytes.begin() + static_cast<long>(start), bytes.end());
    return pixels;
}

std::string encodePnm(const Pixels& pixels) {
    std::string bytes = std::string(pixels.channels == 3 ? "P6" : "P5") + "\n" +
                        std::to_string(pixels.width) + " " + std::to_string(pixels.height) +
                        "\n255\n";
    bytes.append(pixels.samples.begin(), pixels.samples.end());
    return bytes;
}

std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<uint8_t> noise(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes;
    bytes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes.push_back(static_cast<uint8_t>(seed >> 24));
    }
    return bytes;
}

std::string writeTwoPageTiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const uint32_t sizes[2][2] = {{8, 4}, {5, 3}};
    for (const auto& size : sizes) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, size[0]);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, size[1]);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<uint8_t> row(size[0], 90);
        for (uint32_t y = 0; y < size[1]; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return path;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string binaryEps(const std::string& postScript, const std::string& tiff) {
    auto le32 = [](uint32_t v) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[size_t(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
        return bytes;
    };
    auto psLength = static_cast<uint32_t>(postScript.size());
    return std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + le32(30) + le32(psLength) +
           le32(0) + le32(0) + le32(30 + psLength) + le32(static_cast<uint32_t>(tiff.size())) +
           std::string("\xFF\xFF", 2) + postScript + tiff;
}

std::string binaryEps(const std::string& tiff) {
    return binaryEps("%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 37 21\r\nshowpage\r\n%%EOF\r\n",
                     tiff);
}

}  // namespace cli_testing
