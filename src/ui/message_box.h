// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <QString>

class QWidget;

namespace ui {

// The program's message box: modal, one OK button, no icon, the application
// title as caption, centred over its parent's window. Returns once the user
// has closed it. A screen reader says the spoken name first (the caption when
// it is empty), then the text and the description.
void show_message(QWidget* parent, const QString& text, const QString& description = {},
                  const QString& spoken_name = {});

} // namespace ui
