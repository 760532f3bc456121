// Catching what code in this process writes to standard output.
#pragma once

#include <string>
#include <vector>

class StdoutCapture {
  public:
    StdoutCapture();  // from here on, standard output goes to a file
    ~StdoutCapture(); // restores it if take() was not called
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string take(); // restores standard output and returns what was written

  private:
    int saved_ = -1;
    std::string path_;
};

// One compile or link report as the program prints it.
struct Report {
    std::string heading; // "ERROR::SHADER_COMPILATION_ERROR" or "ERROR::PROGRAM_LINKING_ERROR"
    std::string label;   // "VERTEX", "FRAGMENT" or "PROGRAM"
    std::string log;     // the driver's text, as printed
};

struct Console {
    std::vector<std::string> plainLines; // lines outside any report, such as "ERROR"
    std::vector<Report> reports;
    bool wellFormed = true; // every report ended with the rule line
};

// Splits console output into reports by their stable parts: heading, label, rule line.
Console parseConsole(const std::string& output);
