// Reports are recognised by their first line and their closing rule line alone,
// never by the driver's wording in between.
#include "console.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

#include "workdir.h"

namespace {

const std::string RULE = " -- --------------------------------------------------- -- ";
const std::string TYPE = " of type: ";

} // namespace

StdoutCapture::StdoutCapture() {
    char pattern[] = "/tmp/vexlo-stdout-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed for the captured standard output");
    }
    path_ = pattern;
    // Text buffered earlier must go out while descriptor 1 is still the old output, or it would
    // end up in the capture.
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

std::string StdoutCapture::take() {
    // Flushed before the switch back, so that the last buffered text still reaches the file.
    std::cout.flush();
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
        // -1 marks the output as restored, so the destructor does not call take() again.
        saved_ = -1;
    }
    std::string text = readFile(path_);
    unlink(path_.c_str());
    return text;
}

StdoutCapture::~StdoutCapture() {
    if (saved_ >= 0) {
        take();
    }
}

Console parseConsole(const std::string& output) {
    Console console;
    std::vector<std::string> lines;
    size_t start = 0;
    // "ERROR\n" gives one line, with no empty one after it, and a last line without a newline is
    // still kept.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t type = line.find(TYPE);
        const bool heading = line.rfind("ERROR::", 0) == 0 && type != std::string::npos;
        if (!heading) {
            console.plainLines.push_back(line);
            continue;
        }
        Report report{line.substr(0, type), line.substr(type + TYPE.size()), ""};
        size_t j = i + 1;
        for (; j < lines.size() && lines[j] != RULE; ++j) {
            report.log += (j > i + 1 ? "\n" : "") + lines[j];
        }
        console.wellFormed = console.wellFormed && j < lines.size();
        console.reports.push_back(report);
        i = j;
    }
    return console;
}
