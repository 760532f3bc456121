// What the tests of the program on the desktops share.
#include "desktop_cases.h"

#include "window_library.h"

#include <sstream>

// The missing native client is reported first, for Wayland only; an X11 client goes straight to
// the desktop's own check, which throws for a name not in the table.
std::string unavailable(const std::string& desktop, ClientKind kind) {
    if (kind == ClientKind::Wayland && !noNativeWayland().empty()) {
        return noNativeWayland();
    }
    return desktopMissing(desktop);
}

std::string seconds(double value) {
    std::ostringstream text;
    // Three significant digits, not three decimals: 0.12345 gives "0.123 s", 12.345 gives "12.3
    // s".
    text.precision(3);
    text << value << " s";
    return text.str();
}

void expectCleanEnd(DesktopRun& run, const Desktop& desktop, const Ending& ending) {
    const std::string& after = ending.act;
    std::cout << "(deadline " << run.endDeadline().count() << " ms, " << seconds(run.frameTime())
              << " a frame)" << std::endl;
    // The two ASSERTs come first, since the exit checks below mean something only for a proven
    // end; they return from this function alone, so the caller's test goes on.
    ASSERT_TRUE(ending.proven()) << ending.unproven << run.story(ending.exit);
    ASSERT_GE(ending.seconds, 0) << "still running " << run.endDeadline().count() << " ms after "
                                 << after << " (then at " << static_cast<int>(ending.cpuAfter * 100)
                                 << " % of a core)" << run.story(ending.exit);
    EXPECT_TRUE(exitedWith(ending.exit, 0)) << run.story(ending.exit);
    EXPECT_TRUE(silent(ending.exit)) << run.story(ending.exit);
    EXPECT_TRUE(alive(desktop.pid()))
        << desktop.name() << " itself ended" << run.story(ending.exit);
}

Ending endAsItOffers(DesktopRun& run, Desktop& desktop, ClientKind kind) {
    if (desktop.cannot(Act::Close, kind).empty()) {
        return run.endBy("the desktop's close request", [&] { desktop.close(run.pid(), kind); });
    }
    // The settling time is ten measured frames, at least 300 ms: at 0.05 s a frame, 500 ms. Before
    // drawing() has measured the pace it is the bare 300 ms.
    return run.endBy("Escape", [&] { desktop.typeEscape(run.pid(), kind, run.settle()); });
}

Image cropped(const Image& picture, const Box& box) {
    return cropped(picture, box.x, box.y, box.width, box.height);
}
