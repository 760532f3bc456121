/* A weston module that adds one seat with a keyboard, a pointer and no real input
 * device. weston's headless backend offers no seat, and some clients (GLFW 3.4 among
 * them) fail without one. It also stands in for the person at the desk, who headless
 * has no other way in: a line written to the FIFO "vexlo-seat" in weston's runtime
 * folder acts on the window that has the keyboard focus, or on the pointer.
 *   escape   a tap of the Escape key
 *   close    weston's close request, as a shell's close button sends it
 *   move X Y the pointer to that point of the output (screen coordinates)
 *   press    the left button pressed, where the pointer is
 *   release  and released
 *   where    the focused window's place written to "vexlo-seat-window" in the runtime
 *            folder, one line: the content surface's position and size, then its
 *            window geometry (the frame the client draws, the surface's origin 0 0) */
#define _GNU_SOURCE /* dl_iterate_phdr */
#include <libweston/libweston.h>
#include <libweston/weston-log.h>
#include <libweston/zalloc.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Exported by libweston, declared only in its private headers. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor,
                      const char* seat_name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
/* From weston 16 (whose headers declare weston_key_event_init) a key is one event. */
#ifdef VEXLO_WESTON_KEY_EVENT
void notify_key(const struct weston_key_event* event);
#else
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);
#endif
int weston_seat_init_pointer(struct weston_seat* seat);
/* Pointer events: from weston 16 each is one event; weston 14 places the pointer with
 * global coordinates, weston 10 with two numbers. */
#ifdef VEXLO_WESTON_KEY_EVENT
void notify_motion(const struct weston_pointer_motion_event* event);
void notify_button(const struct weston_pointer_button_event* event);
#else
#ifdef VEXLO_WESTON_COORD
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time,
                            struct weston_coord_global pos);
#else
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x,
                            double y);
#endif
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
#endif
void notify_pointer_frame(struct weston_seat* seat);

/* The evdev codes of the Escape key and the left button (linux/input-event-codes.h). */
enum { KEY_ESCAPE = 1, BUTTON_LEFT = 0x110 };

/* The desktop API lives in libweston from weston 11 on and in libweston-desktop before,
 * which the shell loads privately: both are looked up where they are. */
struct weston_desktop_surface;
typedef struct weston_desktop_surface* (*desktop_surface_of)(struct weston_surface*);
typedef void (*desktop_surface_close)(struct weston_desktop_surface*);
typedef struct weston_geometry (*desktop_surface_geometry)(struct weston_desktop_surface*);

struct control {
    struct weston_seat* seat;
    int fd;
    char line[64];
    size_t used;
};

static int find_desktop_library(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    if (strstr(info->dlpi_name, "libweston-desktop") != NULL) {
        *(void**)data = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
        return 1;
    }
    return 0;
}

static void* desktop_function(const char* name) {
    void* function = dlsym(RTLD_DEFAULT, name);
    if (function == NULL) {
        void* library = NULL;
        dl_iterate_phdr(find_desktop_library, (void*)&library);
        if (library != NULL) {
            function = dlsym(library, name);
        }
    }
    return function;
}

static void key(struct weston_seat* seat, uint32_t key, enum wl_keyboard_key_state state) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
#ifdef VEXLO_WESTON_KEY_EVENT
    struct weston_key_event event;
    weston_key_event_init(&event, &now, seat, key, state, STATE_UPDATE_AUTOMATIC);
    notify_key(&event);
#else
    notify_key(seat, &now, key, state, STATE_UPDATE_AUTOMATIC);
#endif
}

static void tap(struct weston_seat* seat, uint32_t code) {
    key(seat, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    key(seat, code, WL_KEYBOARD_KEY_STATE_RELEASED);
}

static void move_pointer(struct weston_seat* seat, double x, double y) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
#ifdef VEXLO_WESTON_KEY_EVENT
    struct weston_pointer_motion_event event;
    const struct weston_coord_global pos = {{x, y}};
    const struct weston_coord none = {0, 0};
    weston_pointer_motion_event_init(&event, &now, seat, WESTON_POINTER_MOTION_ABS, &pos, &none,
                                     &none);
    notify_motion(&event);
#elif defined VEXLO_WESTON_COORD
    const struct weston_coord_global pos = {{x, y}};
    notify_motion_absolute(seat, &now, pos);
#else
    notify_motion_absolute(seat, &now, x, y);
#endif
    notify_pointer_frame(seat);
}

static void button(struct weston_seat* seat, enum wl_pointer_button_state state) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
#ifdef VEXLO_WESTON_KEY_EVENT
    struct weston_pointer_button_event event;
    weston_pointer_button_event_init(&event, &now, seat, BUTTON_LEFT, state);
    notify_button(&event);
#else
    notify_button(seat, &now, BUTTON_LEFT, state);
#endif
    notify_pointer_frame(seat);
}

static struct weston_surface* focused(struct weston_seat* seat) {
    struct weston_keyboard* keyboard = weston_seat_get_keyboard(seat);
    return keyboard != NULL ? keyboard->focus : NULL;
}

/* Written whole under another name first, so that the reader never sees half. */
static void tell_window(struct weston_seat* seat) {
    struct weston_surface* surface = focused(seat);
    desktop_surface_of of =
        (desktop_surface_of)desktop_function("weston_surface_get_desktop_surface");
    desktop_surface_geometry geometry_of =
        (desktop_surface_geometry)desktop_function("weston_desktop_surface_get_geometry");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    char path[4096];
    char ready[4096];
    if (surface == NULL || of == NULL || geometry_of == NULL || runtime == NULL ||
        snprintf(path, sizeof path, "%s/vexlo-seat-window.tmp", runtime) >= // NOLINT
            (int)sizeof path ||
        snprintf(ready, sizeof ready, "%s/vexlo-seat-window", runtime) >= // NOLINT
            (int)sizeof ready) {
        weston_log("vexlo seat: no focused window to tell\n");
        return;
    }
    surface = weston_surface_get_main_surface(surface);
    struct weston_desktop_surface* desktop = of(surface);
    if (desktop == NULL || wl_list_empty(&surface->views)) {
        weston_log("vexlo seat: the focused surface is no shown window\n");
        return;
    }
    /* The shell shows a window in one view. */
    struct weston_view* view = NULL;
    view = wl_container_of(surface->views.next, view, surface_link);
#ifdef VEXLO_WESTON_COORD
    const struct weston_coord_global at = weston_view_get_pos_offset_global(view);
    const double x = at.c.x;
    const double y = at.c.y;
#else
    const double x = view->geometry.x;
    const double y = view->geometry.y;
#endif
    const struct weston_geometry frame = geometry_of(desktop);
    FILE* out = fopen(path, "we");
    if (out == NULL) {
        weston_log("vexlo seat: cannot write %s\n", path);
        return;
    }
    /* Numbers only, into a file (glibc has no Annex K fprintf_s). */
    fprintf(out, "%g %g %d %d %d %d %d %d\n", x, y, surface->width, // NOLINT
            surface->height, frame.x, frame.y, frame.width, frame.height);
    fclose(out);
    rename(path, ready);
}

static void close_focused(struct weston_seat* seat) {
    struct weston_surface* focus = focused(seat);
    desktop_surface_of of =
        (desktop_surface_of)desktop_function("weston_surface_get_desktop_surface");
    desktop_surface_close close_it =
        (desktop_surface_close)desktop_function("weston_desktop_surface_close");
    if (focus == NULL || of == NULL || close_it == NULL) {
        weston_log("vexlo seat: no focused window to close\n");
        return;
    }
    /* A click on the frame the client draws focuses that part of it. */
    struct weston_desktop_surface* surface = of(weston_surface_get_main_surface(focus));
    if (surface != NULL) {
        close_it(surface);
    }
}

static void run(struct control* control, const char* command) {
    double x = 0;
    double y = 0;
    if (strcmp(command, "escape") == 0) {
        tap(control->seat, KEY_ESCAPE);
    } else if (strcmp(command, "close") == 0) {
        close_focused(control->seat);
    } else if (sscanf(command, "move %lf %lf", &x, &y) == 2) { // NOLINT
        move_pointer(control->seat, x, y);
    } else if (strcmp(command, "press") == 0) {
        button(control->seat, WL_POINTER_BUTTON_STATE_PRESSED);
    } else if (strcmp(command, "release") == 0) {
        button(control->seat, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(command, "where") == 0) {
        tell_window(control->seat);
    } else {
        weston_log("vexlo seat: unknown command \"%s\"\n", command);
    }
}

static int readable(int fd, uint32_t mask, void* data) {
    (void)mask;
    struct control* control = data;
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') {
            control->line[control->used] = '\0';
            run(control, control->line);
            control->used = 0;
        } else if (control->used + 1 < sizeof control->line) {
            control->line[control->used++] = c;
        }
    }
    return 0;
}

/* Called by weston when it loads the module (--modules=PATH), with the signature
 * weston gives it. */
WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, // NOLINT
                              char* argv[]) {
    (void)argc;
    (void)argv;
    struct control* control = zalloc(sizeof *control);
    if (control == NULL) {
        return -1;
    }
    /* Both live as long as the compositor. */
    control->seat = zalloc(sizeof *control->seat);
    if (control->seat == NULL) {
        free(control);
        return -1;
    }
    weston_seat_init(control->seat, compositor, "default");
    /* The compositor's keymap, from its settings. */
    if (weston_seat_init_keyboard(control->seat, NULL) != 0) {
        weston_log("vexlo seat: no keyboard\n");
        return 0;
    }
    if (weston_seat_init_pointer(control->seat) != 0) {
        weston_log("vexlo seat: no pointer\n");
        return 0;
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    char path[4096];
    /* Bounded by its size (glibc has no Annex K snprintf_s). */
    if (runtime == NULL ||
        snprintf(path, sizeof path, "%s/vexlo-seat", runtime) >= (int)sizeof path || // NOLINT
        (mkfifo(path, 0600) != 0 && errno != EEXIST)) {
        weston_log("vexlo seat: no control FIFO\n");
        return 0;
    }
    /* Open for writing as well, so that a writer closing it never reads as its end. */
    control->fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control->fd < 0) {
        weston_log("vexlo seat: cannot open %s\n", path);
        return 0;
    }
    wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), control->fd,
                         WL_EVENT_READABLE, readable, control);
    return 0;
}
