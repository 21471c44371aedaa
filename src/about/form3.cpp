// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "about/form3.h"

#include "platform/mail_link.h"
#include "ui/command_buttons.h"
#include "ui/design_font.h"

#include <QMouseEvent>

#include <algorithm>

namespace about {

QCursor link_cursor()
{
    return QCursor(QPixmap(QStringLiteral(":/link_cursor.xpm")), 12, 1);
}

Form3::Form3(QWidget* main_window)
    : ui::SecondaryWindow(main_window, Qt::Tool | Qt::CustomizeWindowHint, MainClose::refused)
{
    setupUi(this);
    // Said with the window's name as it opens: the program and its version.
    setAccessibleDescription(Label1->text());

    setFont(ui::design_font::window());
    Label1->setFont(ui::design_font::face(QStringLiteral("MS Serif"), 13.5, true));
    Label1->adjustSize();
    Label2->setFont(ui::design_font::face(QStringLiteral("MS Serif"), 9.75, false, true));
    // The stand-in face's lines are taller than those of the Windows one: the
    // invitation's second line must not be cut off.
    Label3->resize(Label3->width(),
                   std::max(Label3->height(), Label3->heightForWidth(Label3->width())));

    Label4->setText(QStringLiteral(SOZ_CONTACT_ADDRESS));
    QPalette link_colours = Label4->palette();
    link_colours.setColor(QPalette::WindowText, link_colours.color(QPalette::Highlight));
    Label4->setPalette(link_colours);
    Label4->setCursor(link_cursor());
    Label4->adjustSize();
    Label4->setMouseTracking(true);
    Label4->installEventFilter(this);
    // Moves over the window's empty area arrive here even with no button held.
    setMouseTracking(true);

    // Command1 lies outside the client area; it is the window's cancel button
    // and holds the focus, so Enter and Space close the window as Esc does.
    ui::make_cancel_button(Command1);
    ui::let_enter_click_focused_button(this);
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
    Command1->setFocus();
    prepare();
}

bool Form3::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Label4)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: set_link_underlined(true); break;
    // The link is reached with Tab and opened with Enter, as links are; it is
    // underlined while it has the keyboard focus, as under the mouse.
    case QEvent::FocusIn: set_link_underlined(true); break;
    case QEvent::FocusOut: set_link_underlined(false); break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            open_contact_link();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
        link_pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        break;
    case QEvent::MouseButtonRelease: {
        auto* release = static_cast<QMouseEvent*>(event);
        const bool click = link_pressed_ && release->button() == Qt::LeftButton &&
                           Label4->rect().contains(release->position().toPoint());
        link_pressed_ = false;
        if (click)
            open_contact_link();
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void Form3::mouseMoveEvent(QMouseEvent* event)
{
    // A move over one of the other labels is passed on to the window; only the
    // window's own empty area takes the underline away (a move reported
    // outside the window, while a button is held, is not over that area).
    const QPoint point = event->position().toPoint();
    if (rect().contains(point) && !childAt(point))
        set_link_underlined(false);
    QWidget::mouseMoveEvent(event);
}

void Form3::set_link_underlined(bool underlined)
{
    QFont font = Label4->font();
    if (font.underline() == underlined)
        return;
    font.setUnderline(underlined);
    Label4->setFont(font);
}

void Form3::open_contact_link()
{
    // Nothing is reported when no mail program answers; the window stays open.
    platform::open_mail_link(SOZ_CONTACT_ADDRESS);
}

} // namespace about
