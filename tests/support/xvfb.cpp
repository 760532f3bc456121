// Starts Xvfb with -displayfd, so the server itself picks a free display number.
#include "xvfb.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

Xvfb::Xvfb(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    Launch launch;
    // -noreset: the server stays as it is when its last client leaves, instead of
    // resetting under the next one. It reports the displays it skips as taken on
    // stderr: noise here, thrown away.
    launch.command = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                      "-screen",   "0",          screen,
                      "-nolisten", "tcp",        "-noreset"};
    launch.keepOutput = false;
    launch.keepDescriptor = fds[1];
    server_ = std::make_unique<Process>(launch);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    server_->stop();
}
