// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Start-up time of a program on an X server: from just before the process is
// started to its first top-level window being mapped and painted. Painted
// means the window's pixels are no longer all one colour, polled every 0.5 ms
// through the core protocol (no extension needed on Xvfb).
//
//   bench_startup PROGRAM [ARGS...]   prints "startup_ms=... pid=..." and
//                                     leaves the program running; the caller
//                                     ends it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <spawn.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// True once the window shows more than one colour.
bool painted(xcb_connection_t* connection, xcb_window_t window)
{
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
        &std::free);
    if (!geometry || geometry->width < 2 || geometry->height < 2)
        return false;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          geometry->width, geometry->height, ~0u),
                            nullptr),
        &std::free);
    if (!image)
        return false;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    const int count = xcb_get_image_data_length(image.get()) / 4;
    for (int i = 1; i < count; ++i) {
        if (pixels[i] != pixels[0])
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup PROGRAM [ARGS...]\n");
        return 64;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_startup: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const Clock::time_point start = Clock::now();
    // The program must not hold our output open: the caller reads it to its end.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], &files, nullptr, argv + 1, environ) != 0) {
        std::perror("bench_startup: spawn");
        return 1;
    }

    std::set<xcb_window_t> mapped;
    const Clock::time_point give_up = start + std::chrono::seconds(30);
    while (Clock::now() < give_up) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
            std::free(event);
        }
        for (const xcb_window_t window : mapped) {
            if (painted(connection, window)) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::printf("startup_ms=%.2f pid=%d\n", ms, pid);
                return 0;
            }
        }
        if (xcb_connection_has_error(connection))
            return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::fprintf(stderr, "bench_startup: no painted window within 30 s\n");
    std::printf("startup_ms=nan pid=%d\n", pid);
    return 1;
}
