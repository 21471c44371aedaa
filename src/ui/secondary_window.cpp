// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/secondary_window.h"

#include "ui/taskbar.h"

#include <QAbstractButton>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

namespace {

// A window without a title bar gets no frame at all from most X11 window
// managers; the thin fixed border of the design is drawn on the window's
// outermost pixels instead, where no control lies.
class FixedBorder final : public QObject {
public:
    explicit FixedBorder(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            QPainter painter(window);
            painter.setPen(window->palette().color(QPalette::Dark));
            painter.drawRect(window->rect().adjusted(0, 0, -1, -1));
        }
        return false;
    }
};

} // namespace

void prepare_secondary_window(QWidget* window, QWidget* main_window, bool in_taskbar)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setFixedSize(window->size());
    if (!window->windowFlags().testFlag(Qt::WindowTitleHint))
        new FixedBorder(window);
    if (main_window) {
        QWidget* main_top = main_window->window();
        window->winId();
        // Window managers leave a window that is transient for another out of
        // the taskbar, so a window with a taskbar button of its own is not.
        if (!in_taskbar && main_top->windowHandle())
            window->windowHandle()->setTransientParent(main_top->windowHandle());
        window->move(main_top->geometry().center() - window->rect().center());
    }
    if (!in_taskbar)
        keep_out_of_taskbar(window);
}

void give_back_main_window(QWidget* main_window)
{
    if (!main_window)
        return;
    main_window->setEnabled(true);
    main_window->activateWindow();
    main_window->raise();
}

void make_cancel_button(QAbstractButton* button)
{
    QObject::connect(new QShortcut(Qt::Key_Escape, button->window()), &QShortcut::activated, button,
                     &QAbstractButton::click);
}
