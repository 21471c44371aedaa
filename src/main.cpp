#include "platform/sequencer.h"
#include "training/chord_player.h"
#include "training/form1.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Созвучник"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sozvuchnik.Sozvuchnik"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/sozvuchnik.png")));

    platform::ModuleSequencer sequencer;
    Form1 form(sequencer, training::default_chord_folder());
    form.show();
    // The synthesizer's libraries come in once the window is up, off the
    // start-up path; until then the program is silent.
    QTimer::singleShot(0, &form,
                       [&sequencer] { sequencer.load(platform::default_sound_module_path()); });
    return app.exec();
}
