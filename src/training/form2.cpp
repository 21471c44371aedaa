// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/form2.h"

#include "ui/command_buttons.h"
#include "ui/design_font.h"

namespace training {

Form2::Form2(const QString& played, const QString& guessed, QWidget* main_window)
    : ui::SecondaryWindow(main_window, Qt::Tool | Qt::CustomizeWindowHint,
                          MainClose::closes_this_first)
{
    setupUi(this);
    setFont(ui::design_font::window());
    Label1->setFont(ui::design_font::face(QStringLiteral("Times New Roman"), 14.25, true, true));
    Label4->setText(played);
    Label5->setText(guessed);
    // The hidden button has the focus, so a screen reader reads the totals with it.
    Command1->setAccessibleDescription(
        QStringLiteral("Сыграно %1, угадано %2").arg(played, guessed));
    // Command1 lies outside the client area; it is the window's cancel button.
    ui::make_cancel_button(Command1);
    ui::let_enter_click_focused_button(this);
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
    prepare();
}

} // namespace training
