#include "windows/message_box.h"

#include <QApplication>
#include <QMessageBox>

void show_message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}
