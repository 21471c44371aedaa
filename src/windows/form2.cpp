/*
 * Shows two result strings in a fixed-size window and gives the main window back on closing. Esc
 * clicks Command1, whose click closes the window, so both end in closeEvent, where the main window
 * is enabled and activated.
 */
#include "windows/form2.h"

#include "windows/taskbar.h"

#include <QCloseEvent>
#include <QShortcut>

Form2::Form2(const QString& played, const QString& guessed, QWidget* main_window)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint), main_window_(main_window)
{
    setupUi(this);
    // Closing deletes the object, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size());
    QFont title(QStringLiteral("Times New Roman"));
    title.setPointSizeF(14.25);
    title.setBold(true);
    title.setItalic(true);
    Label1->setFont(title);
    Label4->setText(played);
    Label5->setText(guessed);
    // Command1 lies outside the client area; it is the window's cancel button.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, Command1,
            &QPushButton::click);
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
    keep_out_of_taskbar(this);
}

void Form2::closeEvent(QCloseEvent* event)
{
    // Null if the main window was destroyed first.
    if (main_window_) {
        main_window_->setEnabled(true);
        main_window_->activateWindow();
    }
    event->accept();
}
