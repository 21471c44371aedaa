// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/module_loader.h"

#include "statistics/answer_log.h"
#include "statistics/history_location.h"
#include "statistics/statistics_module.h"
#include "ui/message_box.h"

#include <QCoreApplication>
#include <QDir>

namespace statistics {

ModuleLoader::ModuleLoader(AnswerLog& log, QWidget* main_window, std::string module_path)
    : log_(log), main_window_(main_window), module_path_(std::move(module_path))
{
}

ModuleLoader::~ModuleLoader()
{
    if (loader_.joinable())
        loader_.join();
    // A history that came in just before the end has not had the run's
    // answers yet: it gets them now, and stores them before it goes.
    attach();
    log_.set_sink({}, false);
    module_.reset();
    // The library stays mapped: Qt may still hold its metaobjects' strings.
}

void ModuleLoader::load_in_background_if_kept()
{
    if (loader_.joinable() || module_)
        return;
    loader_ = std::thread([this] {
        if (!history_exists() || !load_module())
            return;
        // The history joins the log on the GUI thread, which owns the log.
        QMetaObject::invokeMethod(
            this, [this] { attach(); }, Qt::QueuedConnection);
    });
}

void ModuleLoader::open_window()
{
    // A load already under way is nearly done; the window needs it.
    if (loader_.joinable())
        loader_.join();
    if (!module_ && !load_module()) {
        ui::show_message(main_window_,
                         QStringLiteral("Окно статистики недоступно: не найден модуль %1.")
                             .arg(QString::fromStdString(module_path_)));
        return;
    }
    attach();
    module_->open_window(main_window_);
}

bool ModuleLoader::load_module()
{
    library_.setFileName(QString::fromStdString(module_path_));
    if (!library_.load())
        return false;
    auto create =
        reinterpret_cast<soz_statistics_create_fn>(library_.resolve(SOZ_STATISTICS_CREATE));
    if (!create)
        return false;
    std::unique_ptr<StatisticsModule> module(create());
    if (!module)
        return false;
    module->open_history();
    module_ = std::move(module);
    return true;
}

void ModuleLoader::attach()
{
    if (attached_ || !module_)
        return;
    attached_ = true;
    module_->attach(log_, main_window_);
}

std::string default_statistics_module_path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" SOZ_MODULE_FROM_BIN "/sozvuchnik-statistics.so"))
        .toStdString();
}

} // namespace statistics
