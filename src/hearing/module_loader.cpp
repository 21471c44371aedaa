// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/module_loader.h"

#include "ui/message_box.h"

#include <QCoreApplication>
#include <QDir>

namespace hearing {

ModuleLoader::ModuleLoader(QWidget* main_window, GuitarHost host, std::string module_path)
    : main_window_(main_window), host_(std::move(host)), module_path_(std::move(module_path))
{
}

ModuleLoader::~ModuleLoader()
{
    module_.reset();
    // The library stays mapped: Qt may still hold its metaobjects' strings.
}

void ModuleLoader::open_window()
{
    // A failed load leaves module_ null, so the next call tries again; after a success the module
    // is reused.
    if (!module_ && !load_module()) {
        ui::show_message(main_window_,
                         QStringLiteral("Окно «На гитаре» недоступно: не найден модуль %1.")
                             .arg(QString::fromStdString(module_path_)));
        return;
    }
    module_->open_window(main_window_, host_);
}

bool ModuleLoader::load_module()
{
    library_.setFileName(QString::fromStdString(module_path_));
    if (!library_.load())
        return false;
    // resolve() gives an untyped pointer, so nothing checks this cast: the typedef must match the
    // function the module exports.
    auto create = reinterpret_cast<soz_hearing_create_fn>(library_.resolve(SOZ_HEARING_CREATE));
    if (!create)
        return false;
    module_.reset(create());
    return module_ != nullptr;
}

std::string default_hearing_module_path()
{
    // The macro must be a string literal, joined at compile time; cleanPath folds any "..", so
    // /opt/bin with "../lib" gives /opt/lib/sozvuchnik-hearing.so.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" SOZ_MODULE_FROM_BIN "/sozvuchnik-hearing.so"))
        .toStdString();
}

} // namespace hearing
