// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/module_loader.h"
#include "platform/sequencer.h"
#include "statistics/answer_log.h"
#include "statistics/module_loader.h"
#include "training/chord_player.h"
#include "training/form1.h"
#include "ui/accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>

namespace {

// Runs a task once the window has painted itself for the first time, so that
// nothing the task costs comes before the window is on the screen.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWidget* window, std::function<void()> task)
        : QObject(window), task_(std::move(task))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window paints and hands its picture to the display while it
        // handles this event; the task waits for the next turn of the loop.
        if (event->type() == QEvent::UpdateRequest) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                task_();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> task_;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    ui::accessibility::install();
    QApplication::setApplicationDisplayName(QStringLiteral("Созвучник"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.sozvuchnik.Sozvuchnik"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/sozvuchnik.png")));

    platform::ModuleSequencer sequencer;
    training::Form1 form(sequencer, training::default_chord_folder());
    // The statistics window, Qt Charts and SQLite come in with their module
    // when the window is first opened, or after the first paint when the
    // history is kept; until then the answers wait in the form's log.
    statistics::ModuleLoader statistics_module(form.answer_log(), &form,
                                               statistics::default_statistics_module_path());
    QObject::connect(form.stats, &QAction::triggered, &statistics_module,
                     &statistics::ModuleLoader::open_window);
    // The guitar window, the chord detector (FFTW) and the capture (libpulse)
    // come in with their module when the window is first opened.
    hearing::ModuleLoader hearing_module(&form, form.guitar_host(),
                                         hearing::default_hearing_module_path());
    QObject::connect(form.guitar, &QAction::triggered, &hearing_module,
                     &hearing::ModuleLoader::open_window);
    // The synthesizer's libraries come in on a thread of their own once the
    // window is up, off the start-up path; until then the program is silent.
    new AfterFirstPaint(&form, [&sequencer, &statistics_module] {
        sequencer.load_in_background(platform::default_sound_module_path());
        statistics_module.load_in_background_if_kept();
    });
    form.show();
    const int status = app.exec();
    // A chord played and never answered is still an answer record.
    form.answer_log().finish();
    return status;
}
