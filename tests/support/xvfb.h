// A private X server for one test: Xvfb on a display it picks itself.
#pragma once

#include "process.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class Xvfb {
  public:
    // Starts Xvfb with one screen of the given size; throws if it does not come up.
    explicit Xvfb(int width = 1280, int height = 1024);
    ~Xvfb(); // stops it by its process id
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return server_->pid(); }

  private:
    std::unique_ptr<Process> server_;
    std::string display_;
};

// The fixture of a test that runs the program on a private Xvfb of the default size,
// from a fresh, empty working directory: both are made again for every case.
class XvfbTest : public ::testing::Test {
  protected:
    Xvfb server;
    WorkDir dir;
};
