// Preloaded into every process of a sanitizer test run (the test programs, vexlo
// and Xvfb alike), so one variable, LD_PRELOAD, carries the whole set-up.

// The sanitizers' settings, read by their runtimes at start-up.
extern "C" const char* __asan_default_options() {
    // The frame probe is preloaded ahead of the runtime in some runs.
    return "verify_asan_link_order=0:detect_leaks=1";
}
extern "C" const char* __lsan_default_options() {
    // The table of suppressions used would land on the program's stderr, which tests read.
    return "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// dlclose does nothing, so the GL driver stays mapped until exit and LeakSanitizer
// names the driver's own allocations (which the suppressions match) instead of
// "<unknown module>".
extern "C" int dlclose(void*) {
    return 0;
}
