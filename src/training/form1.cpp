// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/form1.h"

#include "about/form3.h"
#include "settings/form4.h"
#include "settings/module1.h"
#include "training/form2.h"
#include "ui/command_buttons.h"
#include "ui/design_font.h"
#include "ui/message_box.h"
#include "ui/secondary_window.h"
#include "ui/taskbar.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>
#include <utility>

namespace training {

namespace {

// A counter shown as a label's text: read as a number, add one, write back.
void increment(QLabel* counter)
{
    counter->setText(QString::number(counter->text().toLongLong() + 1));
}

QString current_chord(const ChordTable& chords, float pick)
{
    return QString::fromStdString(chords[std::size_t(round_half_even(pick))]);
}

// The score as a screen reader says it with the answer's box, this answer
// counted.
QString spoken_score(qint64 guessed, const QLabel* played)
{
    return QStringLiteral("Угадано %1 из %2").arg(guessed).arg(played->text());
}

// The chord's index in the table, or statistics::no_answer for no chord.
int chords_index(const ChordTable& chords, const QString& name)
{
    const auto found = std::find(chords.begin(), chords.end(), name.toStdString());
    return found == chords.end() ? statistics::no_answer : int(found - chords.begin());
}

} // namespace

Form1::Form1(platform::Sequencer& sequencer, std::string chord_folder,
             std::unique_ptr<RandomSource> random)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint),
      player_(sequencer, std::move(chord_folder)), random_(std::move(random))
{
    setupUi(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The client area has the window's font; the menus keep the desktop's
    // menu font, as menus do on every platform.
    centralWidget()->setFont(ui::design_font::window());
    Label5->setFont(ui::design_font::face(QStringLiteral("Times New Roman"), 15.75, true));
    // The system colours of the design. Linux has no caption or border
    // colours of its own; the nearest palette roles are the dimmed (disabled)
    // text colour for the inactive caption text behind the answer, and the
    // window colour, which styles draw a window's frame in, for the active
    // border behind the chord list.
    QPalette answer_palette = Label5->palette();
    answer_palette.setColor(QPalette::Window,
                            palette().color(QPalette::Disabled, QPalette::WindowText));
    // The answer stays legible while a secondary window disables this one.
    answer_palette.setColor(QPalette::Disabled, QPalette::WindowText,
                            palette().color(QPalette::Active, QPalette::WindowText));
    Label5->setPalette(answer_palette);
    QPalette list_palette = List1->palette();
    list_palette.setColor(QPalette::Base, palette().color(QPalette::Active, QPalette::Window));
    List1->setPalette(list_palette);

    connect(Command1, &QPushButton::clicked, this, &Form1::listen);
    connect(Command2, &QPushButton::clicked, this, &Form1::repeat);
    connect(List1, &QListWidget::itemSelectionChanged, this, &Form1::list_click);
    connect(List1, &QListWidget::itemSelectionChanged, this, &Form1::describe_selection);
    connect(List1, &QListWidget::itemClicked, this, &Form1::list_click);
    for (auto [option, option_level] : {std::pair{Option1, 4}, {Option2, 7}, {Option3, 9}}) {
        connect(option, &QPushButton::toggled, this, [this, option_level = option_level](bool on) {
            if (on)
                add_lst(std::int16_t(option_level));
        });
    }
    connect(try_, &QPushButton::clicked, this, &Form1::check);
    connect(new_, &QAction::triggered, this, &Form1::new_test);
    connect(main, &QAction::triggered, this, &Form1::open_settings);
    connect(about, &QAction::triggered, this, &Form1::open_about);
    // F10 enters the menu bar as Alt pressed and released alone does (and as
    // F10 does on Windows): the first menu is highlighted, and the arrows and
    // Enter go on from it. The menu bar has no call for it but its watch on
    // the Alt key, which is handed a tap of it.
    connect(new QShortcut(Qt::Key_F10, this), &QShortcut::activated, this, [this] {
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        for (QEvent::Type type : {QEvent::ShortcutOverride, QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent alt(type, Qt::Key_Alt,
                          type == QEvent::KeyRelease ? Qt::NoModifier : Qt::AltModifier);
            QCoreApplication::sendEvent(focus, &alt);
        }
    });

    // Enter clicks the focused button; none of them is a default button.
    ui::let_enter_click_focused_button(this);
    startup();
    ui::keep_out_of_taskbar(this);
    new ui::ControlFocus(this);
    Command1->setFocus();
}

Form1::~Form1()
{
    delete results_.data();
}

Form2* Form1::results_window() const
{
    return results_.data();
}

hearing::GuitarHost Form1::guitar_host()
{
    hearing::GuitarHost host;
    host.level = [this] { return level; };
    host.play = [this](std::int16_t chord) { play(chord); };
    host.random = [this] { return random_->next(); };
    host.log = &answers_;
    return host;
}

void Form1::startup()
{
    Label3->setText(QStringLiteral("0"));
    Label4->setText(QStringLiteral("0"));
    played = 0;
    settings::Module1::startup_read(
        [](const std::string& text) { ui::show_message(nullptr, QString::fromStdString(text)); });
    if (!random_)
        random_ = make_clock_seeded_source();
    chords = build_chords();
    level = level_for_difficulty(settings::Module1::dif);
    switch (settings::Module1::dif) {
    case 1: Option1->setChecked(true); break;
    case 2: Option2->setChecked(true); break;
    case 3: Option3->setChecked(true); break;
    default: break;
    }
    add_lst(level);
}

void Form1::add_lst(std::int16_t new_level)
{
    level = new_level;
    // Refilling the list is no choice of the user's: it must not enable Check.
    const QSignalBlocker blocker(List1);
    List1->clear();
    for (const std::string& name : chords_for_level(chords, level))
        List1->addItem(QString::fromStdString(name));
    describe_selection();
}

void Form1::describe_selection()
{
    // Said as the list is entered, before its items.
    const QList<QListWidgetItem*> selected = List1->selectedItems();
    List1->setAccessibleDescription(selected.isEmpty()
                                        ? QStringLiteral("Ничего не выбрано")
                                        : QStringLiteral("Выбран ") + selected.first()->text());
}

void Form1::play(std::int16_t index)
{
    player_.play(chords, index);
}

void Form1::listen()
{
    // Listen stays enabled while it runs: nothing can press it again before
    // this handler ends, and disabling it would move the keyboard focus off it
    // and back, which a screen reader announces over the chord.
    Label5->hide();
    pick = draw(level, random_->next());
    play(round_half_even(pick));
    answers_.chord_played(level, round_half_even(pick));
    increment(Label3);
    Label5->setText(current_chord(chords, pick));
    Label5->adjustSize();
    try_->setEnabled(true);
    if (played < std::numeric_limits<std::int16_t>::max())
        ++played;
}

void Form1::repeat()
{
    play(round_half_even(pick));
}

void Form1::list_click()
{
    try_->setEnabled(true);
}

void Form1::check()
{
    const QList<QListWidgetItem*> selected = List1->selectedItems();
    const QString answer = selected.isEmpty() ? QString() : selected.first()->text();
    const qint64 guessed = Label4->text().toLongLong();
    if (current_chord(chords, pick) == answer) {
        ui::show_message(this, QStringLiteral("rules"), spoken_score(guessed + 1, Label3),
                         QStringLiteral("Верно"));
        increment(Label4);
    } else {
        // A screen reader says the right chord first, before the box's text.
        ui::show_message(this, QStringLiteral("wrong "), spoken_score(guessed, Label3),
                         QStringLiteral("Неверно. Правильный аккорд ") +
                             current_chord(chords, pick));
        reveal_answer();
    }
    try_->setEnabled(false);
    answers_.answer_checked(level, round_half_even(pick),
                            std::int16_t(chords_index(chords, answer)),
                            played >= settings::Module1::sounds);
    if (played < settings::Module1::sounds)
        return;
    end_test();
}

void Form1::reveal_answer()
{
    // A screen reader keeps what it has read of an object: of the hidden
    // label it keeps "invisible", and Qt tells it only that the label now
    // shows, so its review leaves the label out. The revealed label is
    // reported as a new object of the window instead, read afresh.
    if (QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(Label5)) {
        QAccessibleEvent gone(hidden, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(hidden));
    }
    Label5->show();
    QAccessibleEvent created(Label5, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
}

void Form1::end_test()
{
    results_ = new Form2(Label3->text(), Label4->text(), this);
    results_->open();
    Command1->setEnabled(false);
}

void Form1::new_test()
{
    answers_.test_started();
    Command1->setEnabled(true);
    played = 0;
    Label3->setText(QStringLiteral("0"));
    Label4->setText(QStringLiteral("0"));
}

void Form1::open_settings()
{
    (new settings::Form4(this))->open();
}

void Form1::open_about()
{
    (new about::Form3(this))->open();
}

} // namespace training
