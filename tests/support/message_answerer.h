// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A hand that answers the program's message boxes as a user would: while it
// lives it watches for a modal message box, records how the box looked and
// clicks its OK button, so that the code under test runs on past it.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace test_support {

class MessageAnswerer : public QObject {
public:
    struct Seen {
        QString text;
        QString caption;
        QMessageBox::Icon icon;
        int buttons;
        bool modal;
        QString description; // what a screen reader reads with the box
    };
    std::vector<Seen> seen;

    MessageAnswerer()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }

    QStringList texts() const
    {
        QStringList all;
        for (const Seen& box : seen)
            all << box.text;
        return all;
    }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back({box->text(), box->windowTitle(), box->icon(), int(box->buttons().size()),
                        box->isModal(), box->accessibleDescription()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer timer_;
};

// Clicks a button and answers every message box it brings up; returns the
// texts of those boxes.
inline QStringList click_answering_messages(QAbstractButton* button)
{
    MessageAnswerer answerer;
    button->click();
    return answerer.texts();
}

} // namespace test_support
