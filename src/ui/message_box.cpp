// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/message_box.h"

#include "ui/placement.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

namespace ui {

namespace {

// The box places itself over its window, by the window's geometry as the
// program knows it. Qt's own placement goes by the window system's record of
// the window's position, which a window manager slow to take a new window in
// can leave at the screen's corner: the box landed there.
class PlacedBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        // The box takes its final size here, before the window manager sees it.
        QMessageBox::showEvent(event);
        QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
        if (!over)
            return;
        move(centred_over(over, size()));
    }
};

} // namespace

void show_message(QWidget* parent, const QString& text, const QString& description,
                  const QString& spoken_name)
{
    // Once the box closes, its window is the active one again, with the
    // focus where it was: the window manager alone would give the focus to
    // whatever it likes, and the user's next key would go astray.
    const QPointer<QWidget> window = parent ? parent->window() : nullptr;
    const QPointer<QWidget> focus = window ? window->focusWidget() : nullptr;
    PlacedBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, parent);
    // Some styles put a stock picture on dialog buttons; the box has none.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    if (!spoken_name.isEmpty())
        box.setAccessibleName(spoken_name);
    box.setAccessibleDescription(description);
    // A box as narrow as "rules" would cut its own caption short: keep room
    // for the title and the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int caption_width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + 100;
        grid->addItem(new QSpacerItem(caption_width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
    if (window && window->isVisible()) {
        window->activateWindow();
        if (focus && focus->isEnabled())
            focus->setFocus();
    }
}

} // namespace ui
