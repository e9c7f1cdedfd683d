// The epsfilt command: describe EPS files and convert between EPS and PNG, PNM or TIFF, through
// the EPS filter module driven by the kernel stand-in's application API. Exit status 0 when
// every file was done, 1 when any file failed, 2 for a usage error.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/convert.h"
#include "cli/output.h"
#include "host/status.h"

namespace {

enum ExitStatus { kAllDone = 0, kSomeFailed = 1, kBadUsage = 2 };

// Workers a batch may run at once; more gain nothing on any machine this runs on and each holds
// a whole decoded image.
constexpr int kMaxWorkers = 64;

const char kFilterModuleName[] = "libepsfilt.so";

const char kMainHelp[] =
    "Usage: epsfilt [--modules DIR] COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Describe EPS files and convert between EPS and PNG, PNM or TIFF.\n"
    "\n"
    "Commands:\n"
    "  info      describe files: EPS as the filter sees it, PNG, PNM and TIFF as the command\n"
    "            reads them\n"
    "  convert   convert one file, or several into a folder\n"
    "\n"
    "Options:\n"
    "  --modules DIR  load the filter modules from DIR (default: $EPSFILT_MODULES, else the\n"
    "                 folder installed with the command)\n"
    "  --help         show this help; 'epsfilt COMMAND --help' shows a command's help\n"
    "  --version      show the version\n"
    "\n"
    "An option's value may follow it (--to png, -j 4) or be joined to it (--to=png, -j4);\n"
    "'--' ends the options.\n"
    "\n"
    "Exit status: 0 all files done, 1 some file failed, 2 bad usage.\n";

const char kInfoHelp[] =
    "Usage: epsfilt info [--json] FILE...\n"
    "\n"
    "Prints one line per file: the kind of EPS file, width x height, bits per pixel and image\n"
    "size, or the reason the file cannot be read; an EPS image that cannot be converted gets a\n"
    "note, and \"loadable\" in its JSON object. PNG, PNM and TIFF files are described by the\n"
    "command's own readers: type, width x height, bits per sample, colour model and pages.\n"
    "FILE '-' is standard input.\n"
    "\n"
    "  --json   print one JSON object per file instead\n";

const char kConvertHelp[] =
    "Usage: epsfilt convert [--quiet] [--sync] [--force] IN OUT\n"
    "       epsfilt convert [--quiet] [--sync] [--force] --to TYPE IN -\n"
    "       epsfilt convert [--quiet] [--sync] [--force] [-j N] --to TYPE -o DIR FILE...\n"
    "\n"
    "IN is an EPS file (read through the filter) or a PNG, PNM or TIFF image (alpha is\n"
    "composited over white, 16-bit samples rounded to 8); '-' reads it from standard input.\n"
    "The type of OUT follows its extension: .png, .pbm, .pgm, .ppm, .pnm, .tif, .tiff, or .eps\n"
    "(8-bit grey, written through the filter); OUT '-' is standard output, of the type --to\n"
    "gives. Output appears only once it is complete. A read-only OUT is not replaced without\n"
    "--force; a symbolic link is written through to the file it leads to.\n"
    "\n"
    "  --sync      make each output durable: on disk before it takes its name, and its name\n"
    "              on disk before the command reports it done (slower: waits for the disk)\n"
    "  --to TYPE   type of the batch outputs or of standard output: png, pbm, pgm, ppm, pnm,\n"
    "              tif, tiff or eps\n"
    "  --force     replace read-only outputs too\n"
    "  -o DIR      write each FILE's output into DIR (made when missing), named after FILE\n"
    "  -j N        convert N files at once (default: the number of processors)\n"
    "  --quiet     show no progress bar (shown on a terminal for runs past a moment)\n"
    "  --max-pixels N\n"
    "              refuse PNG, PNM or TIFF images of more than N pixels (default 2^28)\n"
    "  --page N    convert page N of a TIFF file, counted from 0 (default: the first)\n";

struct Options {
    std::string modules;
    std::string command;
    std::vector<std::string> files;
    bool json = false;
    bool quiet = false;
    bool sync = false;
    bool force = false;
    bool help = false;
    std::string to;
    std::string outputFolder;
    int workers = 0;
    cli::RasterReadOptions reading;
};

const char kWorkersMessage[] = "-j needs a number of workers from 1 to 64";
static_assert(kMaxWorkers == 64, "the -j message names the limit");

int usageError(const std::string& message) {
    fprintf(stderr, "epsfilt: %s\nTry 'epsfilt --help'.\n", message.c_str());
    return kBadUsage;
}

// Largest --max-pixels: 2^40 pixels, beyond any bitmap the kernel can hold, keeps every size
// computed from it within 64 bits.
constexpr int64_t kMaxPixelsOption = int64_t{1} << 40;
const char kMaxPixelsMessage[] = "--max-pixels needs a number of pixels from 1 to 2^40";
const char kPageMessage[] = "--page needs a page number, counted from 0";

// A whole decimal number from `least` to `most`.
bool parseCount(const std::string& text, int64_t least, int64_t most, int64_t& count) {
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || value < least || value > most)
        return false;
    count = value;
    return true;
}

bool parseWorkers(const std::string& text, int& workers) {
    int64_t count = 0;
    if (!parseCount(text, 1, kMaxWorkers, count)) return false;
    workers = static_cast<int>(count);
    return true;
}

// The commands an option belongs to; an option of one command given to another is unknown.
enum class Scope { AnyCommand, Info, Convert };

// One option the command knows: its long name ("--to") or short letter ('j') or both, whether it
// takes a value, and what it does. `apply` answers a usage message, or empty when all is well;
// for an option with a value it is called with the value, which may be empty ("--to=").
struct OptionRule {
    const char* longName;  // without the dashes; nullptr for a short option alone
    char shortName;        // '\0' for a long option alone
    Scope scope;
    bool takesValue;
    const char* missingValue;  // the message when the value is missing or empty
    std::string (*apply)(Options& options, const std::string& value);
};

std::string noProblem() { return {}; }

// Sets an option's field; a plain setting has no problem to report.
template <typename Field, typename Value>
std::string setOption(Field& field, const Value& value) {
    field = value;
    return noProblem();
}

const OptionRule kOptionRules[] = {
    {"help", 'h', Scope::AnyCommand, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.help, true); }},
    {"version", '\0', Scope::AnyCommand, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.command, "--version"); }},
    {"modules", '\0', Scope::AnyCommand, true, "--modules needs a folder",
     [](Options& o, const std::string& v) { return setOption(o.modules, v); }},
    {"json", '\0', Scope::Info, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.json, true); }},
    {"quiet", 'q', Scope::Convert, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.quiet, true); }},
    {"sync", '\0', Scope::Convert, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.sync, true); }},
    {"force", '\0', Scope::Convert, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.force, true); }},
    {"to", '\0', Scope::Convert, true, "--to needs a file type",
     [](Options& o, const std::string& v) { return setOption(o.to, v); }},
    {nullptr, 'o', Scope::Convert, true, "-o needs a folder",
     [](Options& o, const std::string& v) { return setOption(o.outputFolder, v); }},
    {nullptr, 'j', Scope::Convert, true, kWorkersMessage,
     [](Options& o, const std::string& v) {
         return parseWorkers(v, o.workers) ? noProblem() : std::string(kWorkersMessage);
     }},
    {"max-pixels", '\0', Scope::Convert, true, kMaxPixelsMessage,
     [](Options& o, const std::string& v) {
         return parseCount(v, 1, kMaxPixelsOption, o.reading.maxPixels)
                    ? noProblem()
                    : std::string(kMaxPixelsMessage);
     }},
    {"page", '\0', Scope::Convert, true, kPageMessage,
     [](Options& o, const std::string& v) {
         int64_t page = 0;
         if (!parseCount(v, 0, INT32_MAX, page)) return std::string(kPageMessage);
         return setOption(o.reading.page, static_cast<int32_t>(page));
     }},
};

bool appliesTo(const OptionRule& rule, const std::string& command) {
    return rule.scope == Scope::AnyCommand || (rule.scope == Scope::Info && command == "info") ||
           (rule.scope == Scope::Convert && command == "convert");
}

const OptionRule* findLongOption(const std::string& name, const std::string& command) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.longName != nullptr && name == rule.longName && appliesTo(rule, command))
            return &rule;
    }
    return nullptr;
}

const OptionRule* findShortOption(char letter, const std::string& command) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.shortName != '\0' && letter == rule.shortName && appliesTo(rule, command))
            return &rule;
    }
    return nullptr;
}

std::string unknownOption(const std::string& option, const std::string& command) {
    return "unknown option '" + option + "'" + (command.empty() ? "" : " for " + command);
}

// Walks the arguments in the GNU way: "--name value" or "--name=value", "-x value" or "-xvalue",
// short options without a value run together ("-qj4"), "--" ends the options and "-" alone is a
// file (standard input or output).
class ArgumentParser {
public:
    ArgumentParser(int argc, char** argv, Options& options)
        : argc_(argc), argv_(argv), options_(options) {}

    // Fills the options; returns a message for a usage error, else empty.
    std::string parse() {
        bool optionsEnded = false;
        for (next_ = 1; next_ < argc_;) {
            std::string argument = argv_[next_++];
            std::string problem;
            if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
                addOperand(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else if (argument[1] == '-') {
                problem = parseLongOption(argument);
            } else {
                problem = parseShortOptions(argument);
            }
            if (!problem.empty()) return problem;
        }
        return {};
    }

private:
    void addOperand(const std::string& argument) {
        if (options_.command.empty())
            options_.command = argument;
        else
            options_.files.push_back(argument);
    }

    // The value after an option given alone ("--to png", "-o DIR"); false when there is none.
    bool takeNextArgument(std::string& value) {
        if (next_ >= argc_) return false;
        value = argv_[next_++];
        return true;
    }

    std::string applyValue(const OptionRule& rule, const std::string& value) {
        if (value.empty()) return rule.missingValue;
        return rule.apply(options_, value);
    }

    std::string parseLongOption(const std::string& argument) {
        size_t equals = argument.find('=');
        std::string name = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
        const OptionRule* rule = findLongOption(name, options_.command);
        if (rule == nullptr) return unknownOption("--" + name, options_.command);
        if (!rule->takesValue) {
            if (equals != std::string::npos) return "--" + name + " takes no value";
            return rule->apply(options_, {});
        }
        std::string value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (!takeNextArgument(value))
            return rule->missingValue;
        return applyValue(*rule, value);
    }

    std::string parseShortOptions(const std::string& argument) {
        for (size_t at = 1; at < argument.size(); ++at) {
            const OptionRule* rule = findShortOption(argument[at], options_.command);
            if (rule == nullptr) {
                return unknownOption(at == 1 ? argument : std::string("-") + argument[at],
                                     options_.command);
            }
            if (!rule->takesValue) {
                std::string problem = rule->apply(options_, {});
                if (!problem.empty()) return problem;
                continue;
            }
            std::string value = argument.substr(at + 1);
            if (value.empty() && !takeNextArgument(value)) return rule->missingValue;
            return applyValue(*rule, value);
        }
        return {};
    }

    int argc_;
    char** argv_;
    Options& options_;
    int next_ = 1;
};

std::string programFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    *slash = '\0';
    return path[0] == '\0' ? "/" : path;
}

bool isFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// --modules, then EPSFILT_MODULES, then beside the program (a build tree), then the folder
// the installation puts the modules in, relative to the program.
std::string moduleFolder(const Options& options) {
    if (!options.modules.empty()) return options.modules;
    const char* fromEnvironment = getenv("EPSFILT_MODULES");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    std::string beside = programFolder();
    if (isFile(beside + "/" + kFilterModuleName)) return beside;
    return beside + "/" + EPSFILT_INSTALLED_MODULE_FOLDER;
}

const char kStandardInputName[] = "standard input";

// "-" is standard input, taken into a scratch file once (the filter reads by name, and seeks);
// any other name is the file itself. Returns a message when standard input cannot be had.
std::string inputFile(const std::string& name, cli::ScratchFile& standardInput,
                      cli::InputFile& input) {
    if (name != "-") {
        input = {name, name};
        return {};
    }
    if (standardInput.path().empty()) {
        std::string problem = cli::takeStandardInput(standardInput);
        if (!problem.empty()) return std::string(kStandardInputName) + ": " + problem;
    }
    input = {standardInput.path(), kStandardInputName};
    return {};
}

int runInfo(const krn::Filter& filter, const Options& options) {
    int result = kAllDone;
    cli::ScratchFile standardInput;
    for (const std::string& file : options.files) {
        cli::InputFile input;
        std::string problem = inputFile(file, standardInput, input);
        if (!problem.empty()) {
            fprintf(stderr, "epsfilt: %s\n", problem.c_str());
            result = kSomeFailed;
            continue;
        }
        cli::Description description = cli::describeFile(filter, input.path, input.name);
        if (description.status != fltSuccess) result = kSomeFailed;
        std::string line =
            options.json ? cli::describeAsJson(description) : cli::describeAsText(description);
        if (options.json || description.status == fltSuccess) {
            printf("%s\n", line.c_str());
        } else {
            fprintf(stderr, "epsfilt: %s\n", line.c_str());
        }
    }
    return result;
}

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

struct Job {
    cli::InputFile input;
    std::string output;
    std::string problem;  // set before the run for a job that cannot start
};

int runJobs(const krn::Filter& filter, std::vector<Job>& jobs, cli::FileKind kind, int workers,
            bool quiet) {
    cli::ProgressBar progress(!quiet && isatty(STDERR_FILENO), jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex reporting;
    auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            Job& job = jobs[i];
            if (job.problem.empty()) {
                job.problem = cli::convertFile(filter, job.input, job.output, kind, progress);
            }
            if (!job.problem.empty()) {
                failed = true;
                std::lock_guard<std::mutex> lock(reporting);
                fprintf(stderr, "epsfilt: %s\n", job.problem.c_str());
            }
        }
    };
    int count = std::min<int>(workers, static_cast<int>(jobs.size()));
    std::vector<std::thread> threads;
    for (int i = 1; i < count; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return failed ? kSomeFailed : kAllDone;
}

int runConvert(const krn::Filter& filter, const Options& options) {
    std::vector<Job> jobs;
    cli::FileKind kind;
    cli::ScratchFile standardInput;
    if (options.outputFolder.empty()) {
        if (options.files.size() != 2) return usageError("convert needs IN and OUT");
        const std::string& output = options.files[1];
        if (output == "-") {
            // Standard output has no extension to go by.
            if (options.to.empty()) return usageError("standard output needs --to TYPE");
            kind = cli::kindFromExtension("." + options.to);
            if (kind == cli::FileKind::Unknown) {
                return usageError("unknown type '" + options.to + "'");
            }
        } else {
            if (!options.to.empty()) return usageError("--to goes with -o DIR or OUT '-'");
            kind = cli::kindFromExtension(output);
            if (kind == cli::FileKind::Unknown) {
                return usageError("cannot tell the type of '" + output + "' from its extension");
            }
        }
        Job job{{}, output, {}};
        job.problem = inputFile(options.files[0], standardInput, job.input);
        jobs.push_back(job);
    } else {
        if (options.to.empty()) return usageError("-o DIR needs --to TYPE");
        kind = cli::kindFromExtension("." + options.to);
        if (kind == cli::FileKind::Unknown) return usageError("unknown type '" + options.to + "'");
        if (options.files.empty()) return usageError("convert -o DIR needs files");
        std::error_code error;
        std::filesystem::create_directories(options.outputFolder, error);
        if (error) {
            fprintf(stderr, "epsfilt: %s: cannot make the folder (%s)\n",
                    options.outputFolder.c_str(), error.message().c_str());
            return kSomeFailed;
        }
        std::set<std::string> outputs;
        for (const std::string& input : options.files) {
            if (input == "-") return usageError("standard input goes with 'convert - OUT' alone");
        }
        for (const std::string& input : options.files) {
            Job job{
                {input, input}, options.outputFolder + "/" + stemOf(input) + "." + options.to, {}};
            // Two inputs of the same name would race for one output; the later one is refused.
            if (!outputs.insert(job.output).second) {
                job.problem = input + ": " + job.output + " is already the output of another file";
            }
            jobs.push_back(job);
        }
    }
    int workers =
        options.workers > 0
            ? options.workers
            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
    return runJobs(filter, jobs, kind, workers, options.quiet);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem = ArgumentParser(argc, argv, options).parse();
    if (!problem.empty()) return usageError(problem);
    if (options.command == "--version") {
        printf("epsfilt %s\n", EPSFILT_VERSION);
        return kAllDone;
    }
    if (options.help || options.command.empty()) {
        const char* text = options.command == "info"      ? kInfoHelp
                           : options.command == "convert" ? kConvertHelp
                                                          : kMainHelp;
        fputs(text, options.help ? stdout : stderr);
        return options.help ? kAllDone : kBadUsage;
    }
    if (options.command != "info" && options.command != "convert") {
        return usageError("unknown command '" + options.command + "'");
    }
    if (options.command == "info" && options.files.empty()) return usageError("info needs files");

    cli::prepareAtomicOutput(options.sync, options.force);
    cli::setRasterReadOptions(options.reading);
    std::string modulePath = moduleFolder(options) + "/" + kFilterModuleName;
    krn::Filter filter(modulePath);
    if (!filter) {
        const char* reason = dlerror();
        fprintf(stderr, "epsfilt: cannot load the filter module %s: %s\n", modulePath.c_str(),
                reason != nullptr ? reason : "it has no fltInfo entry");
        return kSomeFailed;
    }
    return options.command == "info" ? runInfo(filter, options) : runConvert(filter, options);
}
