#include "platform/sequencer.h"

#include "platform/sound_module_abi.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace platform {

struct ModuleSequencer::Module {
    QLibrary library;
    soz_sound_send_fn send = nullptr;
    soz_sound_destroy_fn destroy = nullptr;
    soz_sound* sound = nullptr;
};

ModuleSequencer::ModuleSequencer() = default;

ModuleSequencer::~ModuleSequencer()
{
    if (module_ && module_->sound)
        module_->destroy(module_->sound);
    // The library stays mapped: its threads may still be winding down.
}

bool ModuleSequencer::load(const std::string& module_path)
{
    if (module_)
        return module_->sound != nullptr;
    auto module = std::make_unique<Module>();
    module->library.setFileName(QString::fromStdString(module_path));
    if (!module->library.load())
        return false;
    auto create = reinterpret_cast<soz_sound_create_fn>(module->library.resolve(SOZ_SOUND_CREATE));
    module->send = reinterpret_cast<soz_sound_send_fn>(module->library.resolve(SOZ_SOUND_SEND));
    module->destroy =
        reinterpret_cast<soz_sound_destroy_fn>(module->library.resolve(SOZ_SOUND_DESTROY));
    if (!create || !module->send || !module->destroy)
        return false;
    module->sound = create();
    if (!module->sound)
        return false;
    module_ = std::move(module);
    return true;
}

bool ModuleSequencer::loaded() const
{
    return module_ && module_->sound;
}

int ModuleSequencer::send(std::string_view command)
{
    if (!loaded())
        return sequencer_no_device;
    const std::string text(command);
    return module_->send(module_->sound, text.c_str());
}

std::string default_sound_module_path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/" SOZ_MODULE_FROM_BIN "/sozvuchnik-sound.so"))
        .toStdString();
}

}  // namespace platform
