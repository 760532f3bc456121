/* A weston module that adds one seat without any input device. weston's headless
 * backend offers no seat, and some clients (GLFW 3.4 among them) fail without one. */
#include <libweston/libweston.h>
#include <libweston/zalloc.h>

/* Exported by libweston, declared only in its private headers. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor,
                      const char* seat_name);

/* Called by weston when it loads the module (--modules=PATH), with the signature
 * weston gives it. */
WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, // NOLINT
                              char* argv[]) {
    (void)argc;
    (void)argv;
    struct weston_seat* seat = zalloc(sizeof *seat);
    if (seat == NULL) {
        return -1;
    }
    /* It lives as long as the compositor. */
    weston_seat_init(seat, compositor, "default");
    return 0;
}
