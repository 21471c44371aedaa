// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "hearing/hearing_module.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

// Brings in the hearing module when the guitar window is first opened, and
// not before: FFTW and libpulse's record stream cost the program nothing
// until then.
namespace hearing {

class ModuleLoader final : public QObject {
public:
    ModuleLoader(QWidget* main_window, GuitarHost host, std::string module_path);
    ~ModuleLoader() override;

    // «На гитаре…»: the window, loading the module first if need be; a
    // message if it cannot be loaded.
    void open_window();
    bool loaded() const { return module_ != nullptr; }

private:
    bool load_module();

    QPointer<QWidget> main_window_;
    GuitarHost host_;
    std::string module_path_;
    QLibrary library_;
    std::unique_ptr<HearingModule> module_;
};

// Where the hearing module lies, relative to the running executable.
std::string default_hearing_module_path();

} // namespace hearing
