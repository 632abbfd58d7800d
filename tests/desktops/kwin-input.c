// Input for a KWin Wayland session through KWin's fake-input protocol
// (org_kde_kwin_fake_input), handled like the events of a real device: keys
// reach whichever window KWin has focused, Wayland or Xwayland client, or
// KWin itself while it is moving or resizing a window.
//
//   kwin-input key KEYSYM   presses and releases one key
//   kwin-input pointer X Y  moves the pointer to X, Y in output coordinates
//
// The keysym is looked up in the keymap the compositor itself hands to
// clients (wl_keyboard.keymap), so the key code matches what the focused
// window will translate back. A keysym found only on the shifted level is
// typed with Shift held. KWin grants the protocol only with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in its environment.
//
// Built by CMake (tests/desktops/CMakeLists.txt), its protocol code generated
// with wayland-scanner.

#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

// Linux input key codes are XKB key codes minus 8.
enum { evdevOffset = 8, pressed = 1, released = 0 };

struct state {
    struct wl_seat* seat;
    struct org_kde_kwin_fake_input* fakeInput;
    struct xkb_keymap* keymap;
    struct xkb_context* xkb;
};

static void keymapEvent(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size)
{
    (void)keyboard;
    struct state* s = data;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && s->keymap == NULL) {
        char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            s->keymap = xkb_keymap_new_from_string(s->xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
        }
    }
    close(fd);
}
static void enterEvent(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s,
                       struct wl_array* keys)
{
    (void)d;
    (void)k;
    (void)serial;
    (void)s;
    (void)keys;
}
static void leaveEvent(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s)
{
    (void)d;
    (void)k;
    (void)serial;
    (void)s;
}
static void keyEvent(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key,
                     uint32_t state)
{
    (void)d;
    (void)k;
    (void)serial;
    (void)time;
    (void)key;
    (void)state;
}
static void modifiersEvent(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t dep, uint32_t lat,
                           uint32_t lock, uint32_t group)
{
    (void)d;
    (void)k;
    (void)serial;
    (void)dep;
    (void)lat;
    (void)lock;
    (void)group;
}
static void repeatEvent(void* d, struct wl_keyboard* k, int32_t rate, int32_t delay)
{
    (void)d;
    (void)k;
    (void)rate;
    (void)delay;
}
static const struct wl_keyboard_listener keyboardListener = {keymapEvent, enterEvent,     leaveEvent,
                                                             keyEvent,    modifiersEvent, repeatEvent};

static void globalEvent(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version)
{
    struct state* s = data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        s->fakeInput = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && s->seat == NULL) {
        s->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    }
}
static void globalRemoveEvent(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registryListener = {globalEvent, globalRemoveEvent};

// Finds the key code and shift level (0 or 1) that give SYM in the first layout.
static int findKey(struct xkb_keymap* keymap, xkb_keysym_t sym, xkb_keycode_t* code, int* level)
{
    for (int wanted = 0; wanted < 2; ++wanted) {
        for (xkb_keycode_t c = xkb_keymap_min_keycode(keymap); c <= xkb_keymap_max_keycode(keymap); ++c) {
            const xkb_keysym_t* syms = NULL;
            int n = xkb_keymap_key_get_syms_by_level(keymap, c, 0, (xkb_level_index_t)wanted, &syms);
            if (n == 1 && syms[0] == sym) {
                *code = c;
                *level = wanted;
                return 1;
            }
        }
    }
    return 0;
}

static int pressKey(struct wl_display* display, struct state* s, const char* name)
{
    xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) {
        fprintf(stderr, "kwin-input: unknown keysym %s\n", name);
        return 1;
    }
    struct wl_keyboard* keyboard = wl_seat_get_keyboard(s->seat);
    wl_keyboard_add_listener(keyboard, &keyboardListener, s);
    wl_display_roundtrip(display);
    if (s->keymap == NULL) {
        fprintf(stderr, "kwin-input: the compositor sent no XKB keymap\n");
        return 1;
    }

    xkb_keycode_t code = 0;
    xkb_keycode_t shift = 0;
    int level = 0;
    int shiftLevel = 0;
    if (!findKey(s->keymap, sym, &code, &level) ||
        (level == 1 && !findKey(s->keymap, XKB_KEY_Shift_L, &shift, &shiftLevel))) {
        fprintf(stderr, "kwin-input: keysym %s is not in the compositor's keymap\n", name);
        return 1;
    }
    // Press and release go out back to back, with no hold time: KWin stamps
    // each event as it handles it and forwards both, and a held key would
    // only risk the client's key repeat.
    if (level == 1) {
        org_kde_kwin_fake_input_keyboard_key(s->fakeInput, shift - evdevOffset, pressed);
    }
    org_kde_kwin_fake_input_keyboard_key(s->fakeInput, code - evdevOffset, pressed);
    org_kde_kwin_fake_input_keyboard_key(s->fakeInput, code - evdevOffset, released);
    if (level == 1) {
        org_kde_kwin_fake_input_keyboard_key(s->fakeInput, shift - evdevOffset, released);
    }
    return 0;
}

int main(int argc, char** argv)
{
    const int isKey = argc == 3 && strcmp(argv[1], "key") == 0;
    const int isPointer = argc == 4 && strcmp(argv[1], "pointer") == 0;
    if (!isKey && !isPointer) {
        fprintf(stderr, "usage: kwin-input key KEYSYM | kwin-input pointer X Y\n");
        return 2;
    }

    struct state s = {0};
    s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL || s.xkb == NULL) {
        fprintf(stderr, "kwin-input: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &s);
    wl_display_roundtrip(display);
    if (s.fakeInput == NULL || s.seat == NULL) {
        fprintf(stderr, "kwin-input: the compositor offers no org_kde_kwin_fake_input v4 or no seat\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(s.fakeInput, "sdl-test", "end-to-end test input");
    if (isPointer) {
        org_kde_kwin_fake_input_pointer_motion_absolute(s.fakeInput, wl_fixed_from_double(atof(argv[2])),
                                                        wl_fixed_from_double(atof(argv[3])));
    } else if (pressKey(display, &s, argv[2]) != 0) {
        return 1;
    }
    // The round trip returns once KWin has handled every request above, that
    // is once it has passed the events on to the focused window's client.
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "kwin-input: the compositor closed the connection\n");
        return 1;
    }
    wl_display_disconnect(display);
    return 0;
}
