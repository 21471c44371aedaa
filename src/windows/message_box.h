#pragma once

#include <QString>

class QWidget;

// The program's message box: modal, one OK button, no icon, the application
// title as caption. Returns once the user has closed it.
void show_message(QWidget* parent, const QString& text);
