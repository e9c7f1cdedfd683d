// The epsfilt command: describe EPS files and convert between EPS and PNG, PNM or TIFF, through
// the EPS filter module driven by the kernel stand-in's application API. Exit status 0 when
// every file was done, 1 when any file failed, 2 for a usage error.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/convert.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "host/status.h"
#include "imageio/cores.h"

namespace {

enum ExitStatus { kAllDone = 0, kSomeFailed = 1, kBadUsage = 2 };

// Workers a batch may run at once; more gain nothing on any machine this runs on and each holds
// a whole decoded image.
constexpr int kMaxWorkers = 64;

const char kFilterModuleName[] = "libepsfilt.so";
// The sibling module the filter reads binary EPS previews through, beside it.
const char kSiblingModuleName[] = "ZIRAZ60I.DLL";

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
    "Usage: epsfilt info [--json] [--page N] FILE...\n"
    "\n"
    "Prints one line per file: the kind of EPS file, width x height, bits per pixel and image\n"
    "size, or the reason the file cannot be read; an EPS image that cannot be converted gets a\n"
    "note, and \"loadable\" in its JSON object. PNG, PNM and TIFF files are described by the\n"
    "command's own readers: type, width x height, bits per sample, colour model and pages.\n"
    "FILE '-' is standard input; a pipe named as FILE is read the same way.\n"
    "\n"
    "  --json     print one JSON object per file instead\n"
    "  --page N   describe page N of a TIFF file, counted from 0 (default: the first)\n";

const char kConvertHelp[] =
    "Usage: epsfilt convert [--quiet] [--sync] [--force] IN OUT\n"
    "       epsfilt convert [--quiet] [--sync] [--force] --to TYPE IN -\n"
    "       epsfilt convert [--quiet] [--sync] [--force] [-j N] --to TYPE -o DIR FILE...\n"
    "\n"
    "IN is an EPS file (read through the filter) or a PNG, PNM or TIFF image (alpha is\n"
    "composited over white, 16-bit samples rounded to 8); '-' reads it from standard input.\n"
    "The type of OUT follows its extension: .png, .pbm, .pgm, .ppm, .pnm, .tif, .tiff, or .eps\n"
    "(8-bit grey, written through the filter); OUT '-' is standard output, of the type --to\n"
    "gives, and so is an OUT that is a pipe or a device. Output appears only once it is\n"
    "complete. A read-only OUT is not replaced without --force; a symbolic link is written\n"
    "through to the file it leads to. A pipe named as IN is read like '-'.\n"
    "\n"
    "  --sync      make each output durable: on disk before it takes its name, and its name\n"
    "              on disk before the command reports it done (slower: waits for the disk)\n"
    "  --to TYPE   type of the batch outputs, of standard output or of an OUT that is a pipe\n"
    "              or a device: png, pbm, pgm, ppm, pnm, tif, tiff or eps\n"
    "  --force     replace read-only outputs too\n"
    "  -o DIR      write each FILE's output into DIR (made when missing), named after FILE\n"
    "  -j N        convert N files at once (default: the number of processors)\n"
    "  --quiet     show no progress bar (shown on a terminal for runs past a moment)\n"
    "  --max-pixels N\n"
    "              refuse images of more than N pixels, EPS and previews included, before\n"
    "              they are loaded (default 2^28)\n"
    "  --page N    convert page N of a TIFF file, counted from 0 (default: the first); other\n"
    "              inputs, which have no pages, are refused\n"
    "  --preview   convert an EPS file's preview (its TIFF or EPSI preview) rather than its\n"
    "              picture; a file without one is refused\n";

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
    imageio::RasterReadOptions reading;
};

const char kWorkersMessage[] = "-j needs a number of workers from 1 to 64";
static_assert(kMaxWorkers == 64, "the -j message names the limit");

int usageError(const std::string& message) {
    cli::reportError(message + "\nTry 'epsfilt --help'.");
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
enum class Scope { AnyCommand, Info, Convert, InfoAndConvert };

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
    {"preview", '\0', Scope::InfoAndConvert, false, nullptr,
     [](Options& o, const std::string&) { return setOption(o.reading.preview, true); }},
    {"page", '\0', Scope::InfoAndConvert, true, kPageMessage,
     [](Options& o, const std::string& v) {
         int64_t page = 0;
         if (!parseCount(v, 0, INT32_MAX, page)) return std::string(kPageMessage);
         return setOption(o.reading.page, static_cast<int32_t>(page));
     }},
};

bool appliesTo(const OptionRule& rule, const std::string& command) {
    bool info = command == "info", convert = command == "convert";
    return rule.scope == Scope::AnyCommand || (rule.scope == Scope::Info && info) ||
           (rule.scope == Scope::Convert && convert) ||
           (rule.scope == Scope::InfoAndConvert && (info || convert));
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

// Standard input and any input that is no regular file (a pipe, a process substitution, a
// terminal) can be read only once, and the filter reads by name and seeks: such an input is
// taken into a scratch file first.
bool isStreamInput(const std::string& name) {
    if (name == "-") return true;
    struct stat status;
    return stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

std::string inputName(const std::string& name) { return name == "-" ? kStandardInputName : name; }

// Takes the stream input `name` into `scratch`; returns a message naming it on failure.
std::string takeInStream(const std::string& name, cli::ScratchFile& scratch) {
    int descriptor = name == "-" ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return name + ": cannot open the file (" + strerror(errno) + ")";
    std::string problem = cli::takeInput(descriptor, scratch, cli::inputHeadProblem);
    if (descriptor != STDIN_FILENO) close(descriptor);
    return problem.empty() ? problem : inputName(name) + ": " + problem;
}

// Standard input is taken in once however often "-" is given; other stream inputs each time.
class InputSource {
public:
    // The file to read for `name`; returns a message when a stream cannot be had.
    std::string open(const std::string& name, cli::InputFile& input) {
        if (!isStreamInput(name)) {
            input = {name, name};
            return {};
        }
        cli::ScratchFile* scratch = nullptr;
        if (name == "-" && standardInput_ != nullptr) {
            scratch = standardInput_;
        } else {
            scratches_.push_back(std::make_unique<cli::ScratchFile>());
            scratch = scratches_.back().get();
            std::string problem = takeInStream(name, *scratch);
            if (!problem.empty()) return problem;
            if (name == "-") standardInput_ = scratch;
        }
        input = {scratch->path(), inputName(name)};
        return {};
    }

private:
    std::vector<std::unique_ptr<cli::ScratchFile>> scratches_;
    cli::ScratchFile* standardInput_ = nullptr;
};

// Standard output's buffer is written out and checked: a description or a help text that
// could not be written is a failure like any other.
int checkStandardOutput(int result) {
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return result;
    cli::reportError("standard output: " + cli::cannotWrite(errno != 0 ? errno : EIO));
    return result == kAllDone ? kSomeFailed : result;
}

int runInfo(const krn::Filter& filter, const Options& options) {
    int result = kAllDone;
    InputSource source;
    for (const std::string& file : options.files) {
        cli::InputFile input;
        std::string problem = source.open(file, input);
        if (!problem.empty()) {
            cli::reportError(problem);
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
            cli::reportError(line);
        }
    }
    return checkStandardOutput(result);
}

std::string stemOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

struct Job {
    std::string argument;  // the input as given
    std::string output;
    std::string problem;  // set before the run for a job that cannot start
};

// What a convert command line asks for, checked whole before anything is made.
struct ConvertPlan {
    std::vector<Job> jobs;
    imageio::FileKind kind = imageio::FileKind::Unknown;
};

// The output type --to names; Unknown when it names none.
imageio::FileKind kindFromType(const std::string& type) {
    return imageio::kindFromExtension("." + type);
}

// Whether `output` is written as a stream (standard output, a pipe, a device), whose name tells
// no type and whose type --to may give.
bool isStreamOutput(const std::string& output) {
    if (output == "-") return true;
    struct stat status;
    return stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

// The single IN OUT form; returns a usage message, or empty.
std::string planSingle(const Options& options, ConvertPlan& plan) {
    if (options.files.size() != 2) return "convert needs IN and OUT";
    const std::string& output = options.files[1];
    bool stream = isStreamOutput(output);
    if (!options.to.empty()) {
        if (!stream) return "--to goes with -o DIR, OUT '-' or an OUT that is a pipe or a device";
        plan.kind = kindFromType(options.to);
        if (plan.kind == imageio::FileKind::Unknown) return "unknown type '" + options.to + "'";
    } else {
        // Standard output has no extension to go by.
        if (output == "-") return "standard output needs --to TYPE";
        plan.kind = imageio::kindFromExtension(output);
        if (plan.kind == imageio::FileKind::Unknown) {
            return "cannot tell the type of '" + output + "' from its extension" +
                   (stream ? " (--to TYPE names it)" : "");
        }
    }
    plan.jobs.push_back(Job{options.files[0], output, {}});
    return {};
}

// Whether two arguments name one file.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The -o DIR form; returns a usage message, or empty.
std::string planBatch(const Options& options, ConvertPlan& plan) {
    if (options.to.empty()) return "-o DIR needs --to TYPE";
    plan.kind = kindFromType(options.to);
    if (plan.kind == imageio::FileKind::Unknown) return "unknown type '" + options.to + "'";
    if (options.files.empty()) return "convert -o DIR needs files";
    for (const std::string& input : options.files) {
        if (input == "-") return "standard input goes with 'convert - OUT' alone";
    }
    // Two inputs of the same name would race for one output; the later one is refused, with
    // the argument it clashes with.
    std::map<std::string, size_t> outputs;
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::string& input = options.files[i];
        Job job{input, options.outputFolder + "/" + stemOf(input) + "." + options.to, {}};
        auto [earlier, added] = outputs.emplace(job.output, i);
        if (!added) {
            const std::string& other = options.files[earlier->second];
            std::string argument = "argument " + std::to_string(earlier->second + 1);
            job.problem = sameFile(input, other)
                              ? input + ": given twice (also " + argument + ")"
                              : input + ": " + job.output + " is already the output of " +
                                    argument + ", " + other;
        }
        plan.jobs.push_back(job);
    }
    return {};
}

int runJobs(const krn::Filter& filter, std::vector<Job>& jobs, imageio::FileKind kind, int workers,
            bool quiet) {
    cli::ProgressBar progress(!quiet && isatty(STDERR_FILENO), jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        imageio::HeldCore core;  // this worker's share of the cores (imageio/cores.h)
        for (size_t i = next++; i < jobs.size(); i = next++) {
            Job& job = jobs[i];
            if (job.problem.empty()) {
                // A stream input is taken in by the worker that converts it, and let go after.
                InputSource source;
                cli::InputFile input;
                job.problem = source.open(job.argument, input);
                if (job.problem.empty()) {
                    job.problem = cli::convertFile(filter, input, job.output, kind, progress);
                }
            }
            if (!job.problem.empty()) {
                failed = true;
                cli::reportError(job.problem);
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

int runConvert(const krn::Filter& filter, const Options& options, ConvertPlan& plan) {
    if (!options.outputFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.outputFolder, error);
        if (error) {
            cli::reportError(options.outputFolder + ": cannot make the folder (" + error.message() +
                             ")");
            return kSomeFailed;
        }
    }
    int workers =
        options.workers > 0
            ? options.workers
            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
    return runJobs(filter, plan.jobs, plan.kind, workers, options.quiet);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem = ArgumentParser(argc, argv, options).parse();
    if (!problem.empty()) return usageError(problem);
    if (options.command == "--version") {
        printf("epsfilt %s\n", EPSFILT_VERSION);
        return checkStandardOutput(kAllDone);
    }
    if (options.help || options.command.empty()) {
        const char* text = options.command == "info"      ? kInfoHelp
                           : options.command == "convert" ? kConvertHelp
                                                          : kMainHelp;
        if (!options.help) {
            fputs(text, stderr);
            return kBadUsage;
        }
        fputs(text, stdout);
        return checkStandardOutput(kAllDone);
    }
    if (options.command != "info" && options.command != "convert") {
        return usageError("unknown command '" + options.command + "'");
    }
    if (options.command == "info" && options.files.empty()) return usageError("info needs files");
    // Every usage error is found before anything is made or loaded.
    ConvertPlan plan;
    if (options.command == "convert") {
        problem =
            options.outputFolder.empty() ? planSingle(options, plan) : planBatch(options, plan);
        if (!problem.empty()) return usageError(problem);
    }

    cli::prepareAtomicOutput(options.sync, options.force);
    imageio::setRasterReadOptions(options.reading);
    std::string folder = moduleFolder(options);
    std::string modulePath = folder + "/" + kFilterModuleName;
    cli::setSiblingModulePath(folder + "/" + kSiblingModuleName);
    krn::Filter filter(modulePath);
    if (!filter) {
        // The loader's own message, kept by the kernel (dlerror() was read there), less the
        // path it starts with.
        const char* text = krn::lastSystemErrorText();
        std::string reason = text != nullptr && *text ? text : "it has no fltInfo entry";
        if (reason.rfind(modulePath + ": ", 0) == 0) reason.erase(0, modulePath.size() + 2);
        cli::reportError("cannot load the filter module " + modulePath + ": " + reason);
        return kSomeFailed;
    }
    return options.command == "info" ? runInfo(filter, options) : runConvert(filter, options, plan);
}
