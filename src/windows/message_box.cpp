#include "windows/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void show_message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    // Some styles put a stock picture on dialog buttons; the box has none.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}
