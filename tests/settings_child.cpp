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
#include "settings/module1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int write_loop(std::int16_t first, std::int16_t second)
{
    if (!Module1::open_key())
        return 2;
    std::puts("writing");
    std::fflush(stdout);
    for (bool odd = false;; odd = !odd) {
        const std::int16_t number = odd ? second : first;
        Module1::write_setting(Module1::sounds_name, number);
        Module1::write_setting(Module1::dif_name, number);
    }
}

int startup_read()
{
    std::string shown;
    Module1::startup_read([&shown](const std::string& text) { shown += text; });
    std::printf("message=%s\nsounds=%d\ndif=%d\nopen=%d\nhome=%s\n", shown.c_str(), Module1::sounds,
                Module1::dif, Module1::cfg_key ? 1 : 0,
                platform::config_home().value_or("<none>").c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "write-loop") == 0)
        return write_loop(static_cast<std::int16_t>(std::atoi(argv[2])),
                          static_cast<std::int16_t>(std::atoi(argv[3])));
    if (argc == 2 && std::strcmp(argv[1], "startup-read") == 0)
        return startup_read();
    std::fprintf(stderr, "usage: settings_child write-loop A B | startup-read\n");
    return 64;
}
