// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/sequencer.h"

#include "platform/sound_module_abi.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace platform {

// Loads a sound module from a shared library at run time and passes command strings to its C
// functions. A load, on the caller's thread or on loader_, fills module_ and then publishes it
// through the atomic ready_, which send() and loaded() read. Until then, or after a failed load,
// send() returns sequencer_no_device.
struct ModuleSequencer::Module {
    QLibrary library;
    soz_sound_send_fn send = nullptr;
    soz_sound_destroy_fn destroy = nullptr;
    soz_sound* sound = nullptr;
};

ModuleSequencer::ModuleSequencer() = default;

ModuleSequencer::~ModuleSequencer()
{
    // Joined first, since the loader thread still writes module_ and ready_.
    if (loader_.joinable())
        loader_.join();
    if (Module* module = ready_.load())
        module->destroy(module->sound);
    // The library stays mapped: its threads may still be winding down.
}

std::unique_ptr<ModuleSequencer::Module>
ModuleSequencer::load_module(const std::string& module_path)
{
    auto module = std::make_unique<Module>();
    module->library.setFileName(QString::fromStdString(module_path));
    if (!module->library.load())
        return nullptr;
    auto create = reinterpret_cast<soz_sound_create_fn>(module->library.resolve(SOZ_SOUND_CREATE));
    module->send = reinterpret_cast<soz_sound_send_fn>(module->library.resolve(SOZ_SOUND_SEND));
    module->destroy =
        reinterpret_cast<soz_sound_destroy_fn>(module->library.resolve(SOZ_SOUND_DESTROY));
    // A published Module has send, destroy and sound all set, so later calls need no checks.
    if (!create || !module->send || !module->destroy)
        return nullptr;
    module->sound = create();
    if (!module->sound)
        return nullptr;
    return module;
}

bool ModuleSequencer::load(const std::string& module_path)
{
    if (loader_.joinable())
        loader_.join();
    // After a failed load this tries again; once a module is in, module_path is ignored.
    if (!module_) {
        module_ = load_module(module_path);
        ready_.store(module_.get());
    }
    return loaded();
}

void ModuleSequencer::load_in_background(const std::string& module_path)
{
    // A finished thread stays joinable until joined, so module_ is read only when no loader can be
    // writing it.
    if (loader_.joinable() || module_)
        return;
    loader_ = std::thread([this, module_path] {
        module_ = load_module(module_path);
        ready_.store(module_.get());
    });
}

bool ModuleSequencer::loaded() const
{
    return ready_.load() != nullptr;
}

int ModuleSequencer::send(std::string_view command)
{
    Module* module = ready_.load();
    if (!module)
        return sequencer_no_device;
    // A string_view need not end in a null byte, which c_str() guarantees.
    const std::string text(command);
    return module->send(module->sound, text.c_str());
}

std::string default_sound_module_path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" SOZ_MODULE_FROM_BIN "/sozvuchnik-sound.so"))
        .toStdString();
}

} // namespace platform
