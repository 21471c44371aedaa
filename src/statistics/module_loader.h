// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>

// Brings in the statistics module: when its window is first opened, or, when
// the history is already kept, on a thread of its own after the main window
// has painted, so that this run's answers are stored too. Until then the
// answers wait in the log; nothing is lost.
namespace statistics {

class AnswerLog;
class StatisticsModule;

class ModuleLoader final : public QObject {
public:
    ModuleLoader(AnswerLog& log, QWidget* main_window, std::string module_path);
    // Stores what the history was given before it returns.
    ~ModuleLoader() override;

    // Looks (off the GUI thread) whether the history is kept, and if it is,
    // loads the module there and opens the history.
    void load_in_background_if_kept();
    // «Статистика…»: the window, loading the module first if need be; a
    // message if it cannot be loaded.
    void open_window();
    bool loaded() const { return module_ != nullptr; }

private:
    bool load_module();
    void attach();

    AnswerLog& log_;
    QPointer<QWidget> main_window_;
    std::string module_path_;
    QLibrary library_;
    std::unique_ptr<StatisticsModule> module_;
    bool attached_ = false;
    std::thread loader_;
};

// Where the statistics module lies, relative to the running executable.
std::string default_statistics_module_path();

} // namespace statistics
