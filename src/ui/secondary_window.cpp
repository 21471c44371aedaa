// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/secondary_window.h"

#include "ui/placement.h"
#include "ui/taskbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace ui {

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

// Notes that the program has been told to quit as a whole (QCoreApplication's
// quit, which asks every window to close): the main window's close is then
// never refused. One watch serves the program, from the first secondary
// window on.
class QuitWatch final : public QObject {
public:
    static const QuitWatch& instance()
    {
        static QuitWatch* const watch = new QuitWatch;
        return *watch;
    }

    bool quitting() const { return quitting_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            quitting_ = true;
        return false;
    }

private:
    QuitWatch() : QObject(qApp) { qApp->installEventFilter(this); }

    bool quitting_ = false;
};

void give_back(QWidget* main_window, QWidget* focus)
{
    if (!main_window)
        return;
    main_window->setEnabled(true);
    // Disabling the window took the focus off its controls; the one that had
    // it gets it back.
    if (focus && focus->isEnabled() && main_window->isAncestorOf(focus))
        focus->setFocus();
    main_window->activateWindow();
    main_window->raise();
}

bool in_menu(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QMenu*>(widget))
            return true;
    return false;
}

// The control to give the focus back to: the one that had it before the menu
// bar took it, when the window was opened from the menu.
QWidget* control_with_focus(QWidget* main_window)
{
    QWidget* focus = main_window->focusWidget();
    if (!in_menu(focus))
        return focus;
    const auto* memory =
        main_window->findChild<ControlFocus*>(QString(), Qt::FindDirectChildrenOnly);
    return memory ? memory->control() : nullptr;
}

void bring_forward(QWidget* window)
{
    // A minimised window cannot come forward (nor take the keyboard) until it
    // is restored.
    if (window->isMinimized())
        window->showNormal();
    // A message box over the window takes the keyboard first.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = window;
    target->raise();
    target->activateWindow();
}

} // namespace

// The main window's side while a secondary window is open: disabled, with
// its activations and the user's closes turned to the secondary window.
class SecondaryWindow::Hold final : public QObject {
public:
    Hold(SecondaryWindow* window, QWidget* main_window)
        : QObject(window), window_(window), main_window_(main_window),
          focus_(control_with_focus(main_window)), quit_(QuitWatch::instance())
    {
        main_window->installEventFilter(this);
        main_window->setEnabled(false);
    }

    void release()
    {
        if (!main_window_)
            return;
        main_window_->removeEventFilter(this);
        give_back(main_window_, focus_);
        main_window_ = nullptr;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != main_window_)
            return false;
        switch (event->type()) {
        case QEvent::WindowActivate:
            // The activation is still being handed out; the next turn of the
            // loop hands it on.
            QTimer::singleShot(0, window_, [this] {
                if (main_window_)
                    bring_forward(window_);
            });
            return false;
        case QEvent::Close:
            if (window_->main_close_ == MainClose::refused && !quit_.quitting()) {
                event->ignore();
                bring_forward(window_);
                return true;
            }
            main_window_->removeEventFilter(this);
            main_window_ = nullptr;
            window_->close();
            return false;
        default: return false;
        }
    }

private:
    SecondaryWindow* window_;
    QPointer<QWidget> main_window_;
    QPointer<QWidget> focus_;
    const QuitWatch& quit_;
};

SecondaryWindow::SecondaryWindow(QWidget* main_window, Qt::WindowFlags flags, MainClose main_close)
    : QWidget(nullptr, flags), main_window_(main_window), main_close_(main_close)
{
}

void SecondaryWindow::prepare(bool in_taskbar)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(size());
    if (!windowFlags().testFlag(Qt::WindowTitleHint))
        new FixedBorder(this);
    if (main_window_) {
        QWidget* main_top = main_window_->window();
        winId();
        // Window managers leave a window that is transient for another out of
        // the taskbar, so a window with a taskbar button of its own is not.
        if (!in_taskbar && main_top->windowHandle())
            windowHandle()->setTransientParent(main_top->windowHandle());
        move(centred_over(main_top, size()));
    }
    if (in_taskbar)
        show_in_taskbar_unnamed(this);
    else
        keep_out_of_taskbar(this);
}

void SecondaryWindow::open()
{
    show();
    if (main_window_ && !hold_)
        hold_ = new Hold(this, main_window_);
}

void SecondaryWindow::closeEvent(QCloseEvent* event)
{
    if (hold_)
        hold_->release();
    else
        give_back(main_window_, nullptr);
    event->accept();
}

ControlFocus::ControlFocus(QWidget* main_window) : QObject(main_window)
{
    connect(qApp, &QApplication::focusChanged, this, [this, main_window](QWidget*, QWidget* now) {
        if (now && main_window->isAncestorOf(now) && !in_menu(now))
            control_ = now;
    });
}

} // namespace ui
