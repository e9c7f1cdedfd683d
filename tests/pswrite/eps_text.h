// Reading back what the writer wrote: lines, and the sample text a row should give.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace eps_text {

// Lines of a file whose every line ends in CR LF; a line without its CR LF (a truncated file)
// comes last, marked by `complete` false.
struct Lines {
    std::vector<std::string> lines;
    bool complete = true;
};

inline Lines splitLines(const std::string& text) {
    Lines result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            result.lines.push_back(text.substr(start));
            result.complete = false;
            break;
        }
        result.lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return result;
}

// The lines one row of samples gives: 120 digits a line, then what is left (maybe nothing).
inline std::vector<std::string> expectedRowLines(const std::vector<uint8_t>& samples) {
    std::vector<std::string> lines(1);
    for (uint8_t sample : samples) {
        if (lines.back().size() == 120) lines.emplace_back();
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", sample);
        lines.back() += pair;
    }
    if (lines.back().size() == 120) lines.emplace_back();
    return lines;
}

// Lines before the samples.
const size_t kPrologueLines = 19;

}  // namespace eps_text
