// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The floor for the start-up and memory benchmarks: a bare Qt Widgets main
// window of the program's size with a menu bar, a few labels, buttons and a
// list, and nothing else (no settings, no sound, no resources).
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.menuBar()->addMenu(QStringLiteral("&Test"))->addAction(QStringLiteral("&New"));
    window.menuBar()->addMenu(QStringLiteral("&Settings"));
    auto* client = new QWidget;
    client->setFixedSize(299, 218);
    const char* labels[] = {"played", "0", "right", "0"};
    for (int i = 0; i < 4; ++i)
        (new QLabel(QString::fromLatin1(labels[i]), client))->setGeometry(8 + 60 * i, 8, 56, 17);
    const char* buttons[] = {"one", "two", "three", "Listen", "Repeat", "Check"};
    for (int i = 0; i < 6; ++i)
        (new QPushButton(QString::fromLatin1(buttons[i]), client))
            ->setGeometry(8 + (i % 3) * 64, 40 + (i / 3) * 40, 60, 32);
    auto* list = new QListWidget(client);
    list->setGeometry(208, 40, 83, 170);
    list->addItems({"a", "am", "d", "dm", "e"});
    window.setCentralWidget(client);
    window.show();
    return app.exec();
}
