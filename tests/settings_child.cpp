// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// A child process for the settings tests: runs the program's own settings
// code in a process that a test can kill or start as another user.
//
//   settings_child write-loop A B   writes "sounds" and "dif" as A, B, A, ...
//                                   for ever; prints one line once writing
//   settings_child startup-read     runs the start-up read and prints what it
//                                   showed, the two settings and the
//                                   configuration home
//   settings_child apply A B [wait] opens the key as the settings window
//                                   does, prints "ready", with "wait" waits
//                                   for its standard input to end, then
//                                   writes the pair A, B as Apply does and
//                                   prints "written=1" or "written=0"
//   settings_child apply-loop A B C D  applies the pairs A, B and C, D in
//                                   turn for ever, a millisecond apart;
//                                   prints "ready" once applying
#include "settings/module1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int write_loop(std::int16_t first, std::int16_t second)
{
    if (!settings::Module1::open_key())
        return 2;
    std::puts("writing");
    std::fflush(stdout);
    for (bool odd = false;; odd = !odd) {
        const std::int16_t number = odd ? second : first;
        settings::Module1::write_setting(settings::Module1::sounds_name, number);
        settings::Module1::write_setting(settings::Module1::dif_name, number);
    }
}

int startup_read()
{
    std::string shown;
    settings::Module1::startup_read([&shown](const std::string& text) { shown += text; });
    std::printf("message=%s\nsounds=%d\ndif=%d\nopen=%d\nhome=%s\n", shown.c_str(),
                settings::Module1::sounds, settings::Module1::dif,
                settings::Module1::cfg_key ? 1 : 0,
                platform::config_home().value_or("<none>").c_str());
    return 0;
}

int apply(std::int16_t new_sounds, std::int16_t new_dif, bool wait)
{
    if (!settings::Module1::open_key())
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    // Several children released at once by the end of one pipe race each
    // other from the first write on.
    char byte;
    while (wait && ::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::printf("written=%d\n", settings::Module1::write_settings(new_sounds, new_dif) ? 1 : 0);
    return 0;
}

int apply_loop(std::int16_t sounds_1, std::int16_t dif_1, std::int16_t sounds_2, std::int16_t dif_2)
{
    if (!settings::Module1::open_key())
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    for (bool second = false;; second = !second) {
        settings::Module1::write_settings(second ? sounds_2 : sounds_1, second ? dif_2 : dif_1);
        ::usleep(1000);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "write-loop") == 0)
        return write_loop(static_cast<std::int16_t>(std::atoi(argv[2])),
                          static_cast<std::int16_t>(std::atoi(argv[3])));
    if (argc == 2 && std::strcmp(argv[1], "startup-read") == 0)
        return startup_read();
    if ((argc == 4 || (argc == 5 && std::strcmp(argv[4], "wait") == 0)) &&
        std::strcmp(argv[1], "apply") == 0)
        return apply(static_cast<std::int16_t>(std::atoi(argv[2])),
                     static_cast<std::int16_t>(std::atoi(argv[3])), argc == 5);
    if (argc == 6 && std::strcmp(argv[1], "apply-loop") == 0)
        return apply_loop(static_cast<std::int16_t>(std::atoi(argv[2])),
                          static_cast<std::int16_t>(std::atoi(argv[3])),
                          static_cast<std::int16_t>(std::atoi(argv[4])),
                          static_cast<std::int16_t>(std::atoi(argv[5])));
    std::fprintf(stderr, "usage: settings_child write-loop A B | startup-read | apply A B [wait] | "
                         "apply-loop A B C D\n");
    return 64;
}
