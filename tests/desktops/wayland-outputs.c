// A Wayland compositor's outputs as its clients see them, for the kwin driver's
// outputs command: KWin 5.27 tells its outputs' names and scales to no other
// program than its Wayland clients.
//
//   wayland-outputs   prints NAME X Y W H SCALE for each output, one a line
//
// The name and the rectangle in the compositor's coordinates come from
// xdg-output (zxdg_output_manager_v1, version 2 or later for the name); the
// scale is the current mode's width over the logical width where that is
// larger (2, or 1.5 for a fractional scale), else wl_output's own scale.
//
// Built by CMake (tests/desktops/CMakeLists.txt), its protocol code generated
// with wayland-scanner.

#include "xdg-output-unstable-v1-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

enum { maxOutputs = 16 };

struct output {
    struct wl_output* wlOutput;
    struct zxdg_output_v1* xdgOutput;
    char name[64];
    int32_t x, y, width, height;
    int32_t modeWidth;
    int32_t scale;
};

struct state {
    struct zxdg_output_manager_v1* manager;
    struct output outputs[maxOutputs];
    int count;
};

static void geometryEvent(void* d, struct wl_output* o, int32_t x, int32_t y, int32_t pw, int32_t ph,
                          int32_t subpixel, const char* make, const char* model, int32_t transform)
{
    (void)d;
    (void)o;
    (void)x;
    (void)y;
    (void)pw;
    (void)ph;
    (void)subpixel;
    (void)make;
    (void)model;
    (void)transform;
}
static void modeEvent(void* data, struct wl_output* o, uint32_t flags, int32_t width, int32_t height,
                      int32_t refresh)
{
    (void)o;
    (void)height;
    (void)refresh;
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        ((struct output*)data)->modeWidth = width;
    }
}
static void doneEvent(void* d, struct wl_output* o)
{
    (void)d;
    (void)o;
}
static void scaleEvent(void* data, struct wl_output* o, int32_t factor)
{
    (void)o;
    ((struct output*)data)->scale = factor;
}
// Bound at version 2: newer versions' name and description events never come.
static const struct wl_output_listener outputListener = {
    .geometry = geometryEvent, .mode = modeEvent, .done = doneEvent, .scale = scaleEvent};

static void positionEvent(void* data, struct zxdg_output_v1* o, int32_t x, int32_t y)
{
    (void)o;
    struct output* out = data;
    out->x = x;
    out->y = y;
}
static void sizeEvent(void* data, struct zxdg_output_v1* o, int32_t width, int32_t height)
{
    (void)o;
    struct output* out = data;
    out->width = width;
    out->height = height;
}
static void xdgDoneEvent(void* d, struct zxdg_output_v1* o)
{
    (void)d;
    (void)o;
}
static void nameEvent(void* data, struct zxdg_output_v1* o, const char* name)
{
    (void)o;
    struct output* out = data;
    snprintf(out->name, sizeof out->name, "%s", name);
}
static void descriptionEvent(void* d, struct zxdg_output_v1* o, const char* description)
{
    (void)d;
    (void)o;
    (void)description;
}
static const struct zxdg_output_v1_listener xdgOutputListener = {positionEvent, sizeEvent, xdgDoneEvent,
                                                                 nameEvent, descriptionEvent};

static void globalEvent(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version)
{
    struct state* s = data;
    if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
        s->manager = wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 2);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && version >= 2 && s->count < maxOutputs) {
        struct output* out = &s->outputs[s->count++];
        out->scale = 1;
        out->wlOutput = wl_registry_bind(registry, name, &wl_output_interface, 2);
        wl_output_add_listener(out->wlOutput, &outputListener, out);
    }
}
static void globalRemoveEvent(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}
static const struct wl_registry_listener registryListener = {globalEvent, globalRemoveEvent};

int main(int argc, char** argv)
{
    (void)argv;
    if (argc != 1) {
        fprintf(stderr, "usage: wayland-outputs\n");
        return 2;
    }
    struct state s = {0};
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "wayland-outputs: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &s);
    wl_display_roundtrip(display);
    if (s.manager == NULL || s.count == 0) {
        fprintf(stderr, "wayland-outputs: the compositor offers no xdg-output version 2 or no output\n");
        return 1;
    }
    for (int i = 0; i < s.count; ++i) {
        struct output* out = &s.outputs[i];
        out->xdgOutput = zxdg_output_manager_v1_get_xdg_output(s.manager, out->wlOutput);
        zxdg_output_v1_add_listener(out->xdgOutput, &xdgOutputListener, out);
    }
    // The first round trip brings wl_output's events, the second xdg-output's.
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wayland-outputs: the compositor closed the connection\n");
        return 1;
    }
    for (int i = 0; i < s.count; ++i) {
        const struct output* out = &s.outputs[i];
        if (out->name[0] == '\0' || out->width <= 0 || out->modeWidth <= 0) {
            fprintf(stderr, "wayland-outputs: output %d has no name, logical size or current mode\n", i + 1);
            return 1;
        }
        const double scale = out->modeWidth > out->width ? (double)out->modeWidth / out->width : out->scale;
        printf("%s %d %d %d %d %g\n", out->name, out->x, out->y, out->width, out->height, scale);
    }
    wl_display_disconnect(display);
    return 0;
}
