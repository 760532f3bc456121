// What the tests of the program on the desktops share: a desktop started for a case or
// the case skipped with its reason, and the clean end every run is checked for.
#pragma once

#include "case_name.h"
#include "desktop.h"
#include "desktop_run.h"
#include "desktops.h"
#include "image.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

// Why a case cannot run here, or empty: the desktop missing, or no native client.
std::string unavailable(const std::string& desktop, ClientKind kind);

// The desktop, or a skip when it cannot run here (not installed: tools/install-deps
// --test brings every desktop the release has) or does not offer what is asked; a
// desktop that is there and does not start is a failure.
#define START_DESKTOP(into, desktop, kind, options)                                                \
    do {                                                                                           \
        const std::string why = unavailable(desktop, kind);                                        \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
        try {                                                                                      \
            (into) = startDesktop(desktop, options);                                               \
        } catch (const NotOffered& notOffered) {                                                   \
            GTEST_SKIP() << notOffered.what();                                                     \
        }                                                                                          \
        std::cout << "on " << (into)->name() << std::endl;                                         \
    } while (false)

#define SKIP_UNLESS_IT_CAN(desktop, act, kind)                                                     \
    do {                                                                                           \
        const std::string why = (desktop).cannot(act, kind);                                       \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << (desktop).name() << " cannot " << actName(act)                         \
                         << " headless: " << why;                                                  \
        }                                                                                          \
    } while (false)

// A span of time for the record, "0.123 s".
std::string seconds(double value);

// The run ended for the act (DesktopRun::endBy) within the deadline, with status 0 and
// nothing printed, and the desktop is still there (a compositor that crashes ends a
// native client with 0 too); how long it took is printed for the record.
void expectCleanEnd(DesktopRun& run, const Desktop& desktop, const Ending& ending);

// Ends the run as the desktop best offers: its close, or Escape typed.
Ending endAsItOffers(DesktopRun& run, Desktop& desktop, ClientKind kind);

// The part of a picture of the output within a box of it.
Image cropped(const Image& picture, const Box& box);

namespace desktop_cases {
using cases::operator<<; // each case prints as its name

// One desktop, one kind of client.
struct DesktopCase {
    std::string name;
    const char* desktop = nullptr;
    ClientKind kind = ClientKind::Wayland;
    // A size the desktop sets holds the window's own title bar when the client draws it
    // (libdecor draws one inside the window where the desktop leaves it to the client):
    // the framebuffer then is that much lower.
    int titleBarAtMost = 0;
};
} // namespace desktop_cases
using desktop_cases::DesktopCase;
