// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/command_buttons.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>

namespace ui {

namespace {

// Lets the keyboard click a window's buttons: an event filter owned by the window turns Enter on a
// focused push button into click(), and a shortcut does so for Esc.
class EnterClicks final : public QObject {
public:
    explicit EnterClicks(QWidget* window) : QObject(window)
    {
        // The buttons are collected once, so they must exist by now; one added later gets no
        // filter.
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (!button->isCheckable())
                button->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad's Enter carries KeypadModifier, so that bit is masked out; Ctrl+Enter still
        // passes through.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = static_cast<QPushButton*>(watched);
        if (!button->isEnabled())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void make_cancel_button(QAbstractButton* button)
{
    // window() is looked up here, so the button must already be in its final window.
    QObject::connect(new QShortcut(Qt::Key_Escape, button->window()), &QShortcut::activated, button,
                     &QAbstractButton::click);
}

void let_enter_click_focused_button(QWidget* window)
{
    new EnterClicks(window);
}

} // namespace ui
