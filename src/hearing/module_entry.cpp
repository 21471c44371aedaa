// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/guitar_window.h"
#include "hearing/hearing_module.h"

namespace {

class Module final : public hearing::HearingModule {
public:
    void open_window(QWidget* main_window, const hearing::GuitarHost& host) override
    {
        (new hearing::GuitarWindow(main_window, host))->open();
    }
};

} // namespace

// C linkage keeps the name unmangled, so the loader can resolve it by the string in
// SOZ_HEARING_CREATE.
extern "C" __attribute__((visibility("default"))) hearing::HearingModule* soz_hearing_create()
{
    // The caller owns the result; ModuleLoader keeps it in a unique_ptr.
    return new Module;
}
