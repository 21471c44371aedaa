// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The main window and a whole test run, driven through the real widgets, with
// the results window it ends in.

#include "settings/form4.h"
#include "support/windows_support.h"
#include "training/form1.h"
#include "training/form2.h"

#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

using windows_test::FixedRandom;
using windows_test::MessageAnswerer;
using windows_test::RecordingSequencer;

namespace {

// One program run: the main window over a recording sequencer, with chosen
// draws and a hand on the message boxes.
struct Run {
    // Declared ahead of the form, which plays through it. Members are destroyed in reverse order,
    // so the form goes first and does not outlive its sequencer.
    RecordingSequencer sequencer;
    // Tests read its texts() and seen after a Check, and an empty seen proves that no message box
    // came up.
    MessageAnswerer answerer;
    std::unique_ptr<training::Form1> form;

    // Each draw picks a chord of the current level: draw times (number of chords - 1), rounded,
    // halves to even. With the five chords of level 1, 0.25 gives 1.0, "d", and 0.75 gives 3.0,
    // "c". A single draw serves any number of Listens, as the ten-chord test relies on.
    explicit Run(std::deque<float> draws = {0.0f})
    {
        // The stored settings take effect here, so a test that wants others than init() wrote must
        // seed them before it builds its Run. "/chords" is the folder that turns up in the
        // recorded open commands.
        form = std::make_unique<training::Form1>(sequencer, "/chords",
                                                 std::make_unique<FixedRandom>(std::move(draws)));
        form->show();
        // This only asks for activation, which the window system grants later. Tests therefore
        // begin with ready().
        form->activateWindow();
    }
    // Waits for the activation and gives false on a timeout. Without it, the later checks of focus
    // and key presses would depend on timing.
    bool ready() { return QTest::qWaitForWindowActive(form.get()); }

    // These three go through real clicks, so a disabled button stays without effect, as it would
    // for the user.
    void listen() { QTest::mouseClick(form->Command1, Qt::LeftButton); }
    void repeat() { QTest::mouseClick(form->Command2, Qt::LeftButton); }
    void check() { QTest::mouseClick(form->try_, Qt::LeftButton); }
    // Clicks the chord's name in the list, as the user does.
    void choose(const QString& name)
    {
        // An exact match keeps "a" from also finding "am". Both a missing name and a name listed
        // twice fail. The failure leaves only this helper, so the test itself runs on to its next
        // line, already marked as failed.
        const QList<QListWidgetItem*> items = form->List1->findItems(name, Qt::MatchExactly);
        QVERIFY2(items.size() == 1, qPrintable(name));
        // The click goes to the viewport because the list's items live there and visualItemRect()
        // is in its coordinates.
        QTest::mouseClick(form->List1->viewport(), Qt::LeftButton, {},
                          form->List1->visualItemRect(items.first()).center());
    }
    QStringList list() const
    {
        // Names are kept in row order, so comparing the result checks the order of the list as
        // well as its content.
        QStringList names;
        for (int i = 0; i < form->List1->count(); ++i)
            names << form->List1->item(i)->text();
        return names;
    }
    // The results window once it has been shown and taken the focus.
    training::Form2* results()
    {
        // Null means either that there is no results window or that it did not become active in
        // time. The pointer is usable until the window is closed and release_closed_windows() has
        // run.
        training::Form2* window = form->results_window();
        if (window && window->isVisible()) {
            // Tests go on to send keys to this window and to look at its focus, so it has to be
            // active first.
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window))
                return nullptr;
        }
        return window;
    }
};

// Closing a window that deletes itself on close only posts the deletion, and ordinary event
// processing within a test does not deliver it. Sending the posted deletions by hand makes
// QPointers and results_window() turn null at a known point.
void release_closed_windows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// There are 15 twips to a pixel at 96 dpi, so a width of 3015 becomes 201. The division drops any
// remainder, but all the measures used here are multiples of 15.
QRect from_twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

} // namespace

// Qt Test calls the private slots one by one, and a slot named with the ending _data supplies the
// rows for its namesake. Each test builds its own Run. What would carry over between tests is the
// stored settings and any windows still waiting for deletion, which init() and cleanup() take care
// of.
class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    // Ten sounds to a test and level 1, written anew before each test and each data row, whatever
    // the one before has stored.
    void init() { windows_test::seed_settings(10, 1); }
    // Runs after a failed test too, so that a closed window does not turn up among the top-level
    // widgets of the next one.
    void cleanup() { release_closed_windows(); }

    void startup_selects_the_stored_level_data()
    {
        QTest::addColumn<int>("dif");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("chords");
        // Each level extends the one below it at the end, so the position of a chord such as "e"
        // is the same at every level.
        const QStringList few{"a", "d", "e", "c", "g"};
        QTest::newRow("1 Мало") << 1 << "Option1" << few;
        QTest::newRow("2 Средне") << 2 << "Option2" << (few + QStringList{"am", "dm", "em"});
        QTest::newRow("3 Много") << 3 << "Option3"
                                 << (few + QStringList{"am", "dm", "em", "cm", "gm"});
        // Outside 1..3 no option is chosen by the program and the list holds "a" alone.
        QTest::newRow("7") << 7 << "Option1" << QStringList{"a"};
    }
    void startup_selects_the_stored_level()
    {
        QFETCH(int, dif);
        QFETCH(QString, selected);
        QFETCH(QStringList, chords);
        // Replaces what init() stored, and must come before the Run, which shows the stored level
        // from the start.
        windows_test::seed_settings(10, std::int16_t(dif));
        Run run;
        QVERIFY(run.ready());
        QCOMPARE(run.list(), chords);
        QCOMPARE(run.form->findChild<QPushButton*>(selected)->isChecked(), true);
        QCOMPARE(run.form->List1->selectedItems().size(), 0);
        QCOMPARE(run.form->Label3->text(), QString("0"));
        QCOMPARE(run.form->Label4->text(), QString("0"));
        // Check needs either a Listen or a choice in the list, and neither has happened yet.
        QVERIFY(!run.form->try_->isEnabled());
        QVERIFY(!run.form->Label5->isVisible());
        // The label keeps its own name as text until a chord has been drawn.
        // list_click_before_any_listen_checks_against_a() sees the same text made visible.
        QCOMPARE(run.form->Label5->text(), QString("Label5"));
        QCOMPARE(run.form->focusWidget(), run.form->Command1);
        QVERIFY(run.answerer.seen.empty());
    }

    void repeat_before_any_listen_plays_a()
    {
        // A draw of 0.5 would give "e". That "a" is played instead shows that Repeat makes no draw
        // of its own.
        Run run({0.5f});
        QVERIFY(run.ready());
        run.repeat();
        // The alias is the same for each chord, so it has to be closed before the next file can be
        // opened under it. The order of the three commands matters.
        const std::vector<std::string> expected{
            "close akk", "open sequencer!/chords/a.mid alias akk", "play akk"};
        QCOMPARE(run.sequencer.commands, expected);
        QCOMPARE(run.form->Label3->text(), QString("0"));
        QVERIFY(!run.form->try_->isEnabled());
    }

    void listen_plays_counts_and_repeat_plays_the_same_chord()
    {
        // 4 x 0.95 = 3.8 rounds to 4, the last chord of the level ("g").
        Run run({0.95f, 0.125f});
        QVERIFY(run.ready());
        run.listen();
        run.repeat();
        run.listen(); // 0.5 is halfway: it goes to the even 0 ("a")
        // The second "g" shows that Repeat uses up no draw: had it done so, 0.125 would have put
        // "a" in the middle.
        QCOMPARE(run.sequencer.opened_chords(), (std::vector<std::string>{"g", "g", "a"}));
        // Two Listens and one Repeat: a replay does not count as a sound played.
        QCOMPARE(run.form->Label3->text(), QString("2"));
        QVERIFY(run.form->try_->isEnabled());
        QVERIFY(!run.form->Label5->isVisible());
        // Enter or the space bar keeps drawing chords.
        QCOMPARE(run.form->focusWidget(), run.form->Command1);
        // Sent to Command1 because a Listen leaves the focus there, as the line above checks.
        QTest::keyClick(run.form->Command1, Qt::Key_Space);
        QCOMPARE(run.form->Label3->text(), QString("3"));
    }

    void list_click_before_any_listen_checks_against_a()
    {
        Run run;
        QVERIFY(run.ready());
        run.choose("d");
        // A choice in the list is enough to enable Check, even with no chord played.
        QVERIFY(run.form->try_->isEnabled());
        run.check();
        // The space at the end is part of the message, and the comparison is exact.
        QCOMPARE(run.answerer.texts(), QStringList{"wrong "});
        QVERIFY(run.form->Label5->isVisible());
        // A wrong answer shows the label, but no Listen has filled it, so the startup text is what
        // appears.
        QCOMPARE(run.form->Label5->text(), QString("Label5"));
        // A Check uses up the answer: the button stays off until the list is used or, as other
        // tests show, Listen is pressed.
        QVERIFY(!run.form->try_->isEnabled());

        run.choose("a");
        run.check();
        QCOMPARE(run.answerer.texts(), (QStringList{"wrong ", "rules"}));
        // Right answers are counted without regard to whether a chord was played, so this becomes
        // 1 while nothing has been listened to.
        QCOMPARE(run.form->Label4->text(), QString("1"));
    }

    void message_boxes_have_one_ok_no_icon_and_the_title()
    {
        Run run;
        QVERIFY(run.ready());
        run.choose("a");
        run.check();
        QCOMPARE(run.answerer.seen.size(), std::size_t(1));
        // The box was closed by the answerer during check(). What is examined here is its record
        // of how the box looked while open.
        const MessageAnswerer::Seen& box = run.answerer.seen.front();
        QCOMPARE(box.text, QString("rules"));
        QCOMPARE(box.caption, QApplication::applicationDisplayName());
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, 1);
        QVERIFY(box.modal);
    }

    void wrong_answer_reveals_the_drawn_chord()
    {
        Run run({0.75f}); // 3.0: "c"
        QVERIFY(run.ready());
        run.listen();
        QVERIFY(!run.form->Label5->isVisible());
        run.choose("g");
        run.check();
        QCOMPARE(run.answerer.texts(), QStringList{"wrong "});
        QVERIFY(run.form->Label5->isVisible());
        // The label names the chord that was drawn, not the "g" that was chosen.
        QCOMPARE(run.form->Label5->text(), QString("c"));
        QCOMPARE(run.form->Label4->text(), QString("0"));
        // The next Listen hides it again.
        run.listen();
        QVERIFY(!run.form->Label5->isVisible());
    }

    void right_answer_confirmed_twice_counts_twice()
    {
        Run run({0.5f}); // 2.0: "e"
        QVERIFY(run.ready());
        run.listen();
        run.choose("e");
        run.check();
        QVERIFY(!run.form->try_->isEnabled());
        // The same name has to work as a fresh choice. If Check came back only for a different
        // item, the second confirmation would be impossible.
        run.choose("e"); // the same item again
        QVERIFY(run.form->try_->isEnabled());
        run.check();
        QCOMPARE(run.answerer.texts(), (QStringList{"rules", "rules"}));
        QCOMPARE(run.form->Label4->text(), QString("2"));
        // One sound played against two right answers: the two counters are independent, and the
        // second may exceed the first.
        QCOMPARE(run.form->Label3->text(), QString("1"));
    }

    void arrow_keys_in_the_list_enable_check()
    {
        Run run;
        QVERIFY(run.ready());
        // From a list with nothing selected, one press of Down has to select an item and enable
        // Check just as a click does.
        run.form->List1->setFocus();
        QTest::keyClick(run.form->List1, Qt::Key_Down);
        QCOMPARE(run.form->List1->selectedItems().size(), 1);
        QVERIFY(run.form->try_->isEnabled());
    }

    void level_switch_keeps_the_test_and_does_not_enable_check()
    {
        Run run({0.95f}); // "g"
        QVERIFY(run.ready());
        run.listen();
        run.choose("g");
        // This Check turns the button off, so that the checks below can tell whether refilling the
        // list turns it on again.
        run.check();
        QVERIFY(!run.form->try_->isEnabled());

        QTest::mouseClick(run.form->Option2, Qt::LeftButton);
        QVERIFY(run.form->Option2->isChecked());
        QVERIFY(!run.form->Option1->isChecked());
        QCOMPARE(run.list(), (QStringList{"a", "d", "e", "c", "g", "am", "dm", "em"}));
        // Clearing and refilling the list must not pass for a choice by the user, or Check would
        // be enabled with nothing selected.
        QVERIFY(!run.form->try_->isEnabled());
        QCOMPARE(run.form->List1->selectedItems().size(), 0);
        QCOMPARE(run.form->Label3->text(), QString("1"));
        QCOMPARE(run.form->Label4->text(), QString("1"));

        // The current chord stays the one drawn at the old level.
        run.repeat();
        // Only the list depends on the new level. The chord to be guessed and both counters belong
        // to the running test.
        QCOMPARE(run.sequencer.opened_chords().back(), std::string("g"));
        run.choose("g");
        run.check();
        QCOMPARE(run.form->Label4->text(), QString("2"));

        // Back to the same level refills the list once, not twice.
        QTest::mouseClick(run.form->Option3, Qt::LeftButton);
        QTest::mouseClick(run.form->Option1, Qt::LeftButton);
        // Five names in all. A refill that did not clear the list first would leave the ten of
        // level 3 in front of them.
        QCOMPARE(run.list(), (QStringList{"a", "d", "e", "c", "g"}));
        QVERIFY(!run.form->try_->isEnabled());
    }

    void several_listens_then_one_check_end_the_test()
    {
        // With three sounds to a test, the third Listen reaches the limit.
        windows_test::seed_settings(3, 1);
        Run run({0.25f, 0.5f, 0.75f}); // d, e, c
        QVERIFY(run.ready());
        run.listen();
        run.listen();
        QVERIFY(!run.form->results_window());
        run.listen();
        // Reaching the number of sounds opens nothing by itself; the end of the test is noticed at
        // the next Check.
        QVERIFY(!run.form->results_window());
        run.choose("a");
        run.check(); // wrong, and the test is over whatever the answer
        QCOMPARE(run.answerer.texts(), QStringList{"wrong "});
        training::Form2* results = run.results();
        QVERIFY(results);
        // Label4 of the results window is the number of sounds played, Label5 the number of right
        // answers.
        QCOMPARE(results->Label4->text(), QString("3"));
        QCOMPARE(results->Label5->text(), QString("0"));
        QVERIFY(!run.form->isEnabled());
        // Disabling the form already disables its children, so this alone does not show that
        // Listen is off in its own right. The ten-chord test checks that after the form is enabled
        // again.
        QVERIFY(!run.form->Command1->isEnabled());
    }

    void ten_chords_then_results_escape_further_check_and_new_test()
    {
        Run run({0.5f}); // always "e"
        QVERIFY(run.ready());
        for (int i = 1; i <= 10; ++i) {
            run.listen();
            // Seven right answers, then three wrong ones. They give the 7 and 3 messages counted
            // below and the 7 in the results.
            run.choose(i <= 7 ? "e" : "a");
            run.check();
            // The limit of ten comes from init(). The results window must be absent after each of
            // the first nine Checks and present after the tenth.
            QCOMPARE(bool(run.form->results_window()), i == 10);
        }
        QCOMPARE(run.answerer.texts().count("rules"), 7);
        QCOMPARE(run.answerer.texts().count("wrong "), 3);

        training::Form2* results = run.results();
        QVERIFY(results);
        QCOMPARE(results->Label2->text(), QString("Сыграно"));
        QCOMPARE(results->Label4->text(), QString("10"));
        QCOMPARE(results->Label3->text(), QString("Угадано"));
        QCOMPARE(results->Label5->text(), QString("7"));
        QVERIFY(!run.form->isEnabled());

        // Esc gives back a usable main window with the focus; Listen stays off.
        QTest::keyClick(results, Qt::Key_Escape);
        // The closed window lives on until its posted deletion is delivered, so this has to come
        // before results_window() is expected to be null.
        release_closed_windows();
        QVERIFY(!run.form->results_window());
        QVERIFY(run.form->isEnabled());
        QVERIFY(QTest::qWaitForWindowActive(run.form.get()));
        QVERIFY(run.form->focusWidget());
        // The form is enabled here, so a disabled Command1 must have been turned off itself. It
        // stays off until a new test is started.
        QVERIFY(!run.form->Command1->isEnabled());

        // Every further Check shows the results again, with the counters as they are now.
        run.choose("e");
        run.check();
        results = run.results();
        QVERIFY(results);
        QCOMPARE(results->Label4->text(), QString("10"));
        // One more right answer makes 8 of 10: the extra Check adds to the right answers while the
        // number played stays at ten.
        QCOMPARE(results->Label5->text(), QString("8"));
        // Its one button holds the focus, so Enter closes it too.
        QCOMPARE(results->focusWidget(), results->Command1);
        // A key and not a click, because the designed position of this button lies beyond the
        // right edge of the window, as the geometry table shows.
        QTest::keyClick(results->Command1, Qt::Key_Return);
        release_closed_windows();
        QVERIFY(run.form->isEnabled());

        // New test: counters back to zero, Listen back on, a full test again.
        run.form->new_->trigger();
        QVERIFY(run.form->Command1->isEnabled());
        QCOMPARE(run.form->Label3->text(), QString("0"));
        QCOMPARE(run.form->Label4->text(), QString("0"));
        // One chord of ten has been played and checked. If the old count of ten had survived the
        // reset, the results would open again here.
        run.listen();
        run.choose("e");
        run.check();
        QVERIFY(!run.form->results_window());
    }

    void zero_sounds_end_the_test_at_the_first_check()
    {
        // With a limit of zero the test counts as finished from the start, since the number played
        // is already 0. The first Check opens the results without a Listen, showing 0 played and 1
        // right.
        windows_test::seed_settings(0, 1);
        Run run;
        QVERIFY(run.ready());
        run.choose("a");
        run.check();
        training::Form2* results = run.results();
        QVERIFY(results);
        QCOMPARE(results->Label4->text(), QString("0"));
        QCOMPARE(results->Label5->text(), QString("1"));
    }

    void closing_the_main_window_closes_the_results_and_ends_the_run()
    {
        windows_test::seed_settings(1, 1);
        Run run;
        QVERIFY(run.ready());
        run.listen();
        // No name is chosen: the Listen alone has enabled Check, and with one sound to a test this
        // is the Check that ends it.
        run.check();
        // A QPointer turns null when the window is deleted, which is how the check after the close
        // can tell. A plain pointer would be left dangling.
        QPointer<training::Form2> results = run.results();
        QVERIFY(results);
        run.form->close();
        release_closed_windows();
        QVERIFY(!results);
        // No window is left whose closing would still be waited for.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible() || !top->testAttribute(Qt::WA_QuitOnClose),
                     qPrintable(top->objectName()));
    }

    void tab_order()
    {
        Run run;
        QVERIFY(run.ready());
        // A disabled Check is skipped.
        QTest::keyClick(run.form->Command1, Qt::Key_Tab);
        // No Listen has been made, so try_ is still disabled and the focus moves from Command1
        // straight to the list.
        QCOMPARE(run.form->focusWidget(), run.form->List1);

        // Enables try_, so that the Tab presses further down can stop at it.
        run.listen();
        const QStringList declared{"Command1", "try_",    "List1",  "Command2",
                                   "Option1",  "Option2", "Option3"};
        QStringList chain;
        QWidget* widget = run.form->Command1;
        // The focus chain is a ring that runs through every widget of the window, labels and
        // containers too. The walk starts and stops at Command1 and keeps only those that accept
        // Tab.
        do {
            if (widget->focusPolicy() & Qt::TabFocus)
                chain << widget->objectName();
            widget = widget->nextInFocusChain();
        } while (widget != run.form->Command1);
        QCOMPARE(chain, declared);

        // The level options are one stop, at the selected one, as option
        // buttons of a group are.
        QTest::mouseClick(run.form->Option2, Qt::LeftButton);
        run.form->Command1->setFocus();
        QStringList pressed{run.form->focusWidget()->objectName()};
        // Five presses visit the other four stops and return to Command1, which makes six names
        // with the starting one. All three options are in the chain above, yet only the checked
        // Option2 is a stop here.
        for (int i = 0; i < 5; ++i) {
            // Each key goes to the widget that has the focus at that moment, as a real key press
            // would.
            QTest::keyClick(run.form->focusWidget(), Qt::Key_Tab);
            pressed << run.form->focusWidget()->objectName();
        }
        QCOMPARE(pressed,
                 (QStringList{"Command1", "try_", "List1", "Command2", "Option2", "Command1"}));
    }

    void no_default_button()
    {
        Run run;
        QVERIFY(run.ready());
        for (QPushButton* button : run.form->findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
            // A button with autoDefault set can become the default one merely by receiving the
            // focus, so both properties have to be off.
            QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
        }
        // Enter on the list is no Check.
        run.choose("a");
        QTest::keyClick(run.form->List1, Qt::Key_Return);
        // A Check, right or wrong, would have produced a message box. The empty record shows that
        // Enter did not press the button.
        QVERIFY(run.answerer.seen.empty());
    }

    void enter_clicks_the_focused_button_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        // Three buttons with two keys each give six rows. The names are object names, by which the
        // test looks the buttons up.
        for (const char* button : {"Command1", "Command2", "try_"}) {
            QTest::addRow("%s, Return", button) << button << int(Qt::Key_Return);
            QTest::addRow("%s, keypad Enter", button) << button << int(Qt::Key_Enter);
        }
    }
    // Enter works on a focused button as the space bar does, and still no
    // button becomes a default button.
    void enter_clicks_the_focused_button()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        Run run({0.5f}); // "e"
        QVERIFY(run.ready());
        // Check is disabled until a Listen, and a disabled button takes neither focus nor keys.
        if (button == "try_")
            run.listen();
        auto* focused = run.form->findChild<QPushButton*>(button);
        focused->setFocus();
        // A real keypad Enter arrives with this modifier, so a handler that accepts only keys
        // without modifiers would fail this row.
        const Qt::KeyboardModifiers keypad =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(focused, Qt::Key(key), keypad);
        // Each button is recognised by its effect. Command1 draws "e" (4 x 0.5 = 2.0) and counts
        // it. Command2, with nothing drawn, plays "a" and counts nothing. Check finds no name
        // chosen, which is a wrong answer.
        if (button == "Command1") {
            QCOMPARE(run.form->Label3->text(), QString("1"));
            QCOMPARE(run.sequencer.opened_chords(), std::vector<std::string>{"e"});
        } else if (button == "Command2") {
            QCOMPARE(run.form->Label3->text(), QString("0"));
            QCOMPARE(run.sequencer.opened_chords(), std::vector<std::string>{"a"});
        } else {
            QCOMPARE(run.answerer.texts(), QStringList{"wrong "});
        }
        for (QPushButton* each : run.form->findChildren<QPushButton*>())
            QVERIFY2(!each->isDefault(), qPrintable(each->objectName()));
    }

    void window_frame_and_menu()
    {
        Run run;
        QVERIFY(run.ready());
        QCOMPARE(run.form->windowTitle(), QString("Созвучник"));
        const Qt::WindowFlags flags = run.form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Equal limits mean that the window cannot be resized.
        QCOMPARE(run.form->minimumSize(), run.form->maximumSize());
        // 299 by 218 pixels, measured without the menu bar, which takes its height on top of this.
        QCOMPARE(run.form->centralWidget()->size(), QSize(4485 / 15, 3270 / 15));
        // The menu bar sits above the client area.
        QCOMPARE(run.form->centralWidget()->y(), run.form->menuBar()->height());

        const QList<QAction*> top = run.form->menuBar()->actions();
        QCOMPARE(top.size(), 3);
        QCOMPARE(top[0]->text(), QString("&Тест"));
        const QList<QAction*> test_items = top[0]->menu()->actions();
        QCOMPARE(test_items.size(), 4);
        QCOMPARE(test_items[0], run.form->new_);
        QCOMPARE(run.form->new_->text(), QString("&Новый"));
        // The statistics come after a separator, with an access key of their own.
        QVERIFY(test_items[1]->isSeparator());
        QCOMPARE(test_items[2], run.form->stats);
        QCOMPARE(run.form->stats->text(), QString("&Статистика…"));
        // Then the guitar window, again with an access key no other item uses.
        QCOMPARE(test_items[3], run.form->guitar);
        QCOMPARE(run.form->guitar->text(), QString("На &гитаре…"));
        QCOMPARE(top[1]->text(), QString("Н&астройки"));
        // The comparison is with the whole list of actions, so a second item in this menu would
        // fail it.
        QCOMPARE(top[1]->menu()->actions(), QList<QAction*>{run.form->main});
        QCOMPARE(run.form->main->text(), QString("&Общие"));
        QCOMPARE(top[2], run.form->about);
        QCOMPARE(top[2]->text(), QString("О  &программе"));
        // The last entry is a plain action in the menu bar and opens its window directly. That is
        // why Alt+П alone is enough in the focus test further down.
        QVERIFY(!top[2]->menu());
    }

    void secondary_windows_disable_the_main_window_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("window");
        // The first value is the object name of the action to trigger, the second that of the
        // window it must open.
        QTest::newRow("settings") << "main"
                                  << "Form4";
        QTest::newRow("about") << "about"
                               << "Form3";
    }
    void secondary_windows_disable_the_main_window()
    {
        QFETCH(QString, action);
        QFETCH(QString, window);
        Run run;
        QVERIFY(run.ready());
        run.form->findChild<QAction*>(action)->trigger();
        QWidget* opened = nullptr;
        // The window is looked up by name among all top-level widgets. The test for visibility
        // passes over one that exists but is not shown.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == window && top->isVisible())
                opened = top;
        QVERIFY(opened);
        QVERIFY(!run.form->isEnabled());
        opened->close();
        release_closed_windows();
        QVERIFY(run.form->isEnabled());
        QVERIFY(QTest::qWaitForWindowActive(run.form.get()));
        // The focus returns to the control that had it before, here the one focused at startup.
        QCOMPARE(run.form->focusWidget(), run.form->Command1);
    }

    void window_from_the_menu_gives_the_focus_back_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("window");
        QTest::newRow("About, Alt+П") << "shortcut"
                                      << "Form3";
        QTest::newRow("About, Alt, arrows, Enter") << "alt"
                                                   << "Form3";
        QTest::newRow("About, F10, arrows, Enter") << "F10"
                                                   << "Form3";
        QTest::newRow("settings, Alt+А, О") << "menu"
                                            << "Form4";
    }
    // The menu bar holds the focus while it is entered from the keyboard:
    // however a window was opened from it, closing the window gives the focus
    // back to the control that had it before, not to the menu bar, where
    // Space and the arrows would do nothing.
    void window_from_the_menu_gives_the_focus_back()
    {
        QFETCH(QString, how);
        QFETCH(QString, window);
        Run run;
        QVERIFY(run.ready());
        // A control other than Command1, which has the focus at startup. Otherwise the last check
        // could not tell a restored focus from the initial one.
        run.form->List1->setFocus();
        // Key codes for letters are those of the capital, while the text carries the letter as
        // typed: for п the code is that of П. Press and release are both sent with Alt held.
        const auto alt_letter = [](QWidget* to, char16_t letter) {
            const QString text(QChar{letter});
            for (auto action : {QTest::Press, QTest::Release})
                QTest::sendKeyEvent(action, to, Qt::Key(text.toUpper()[0].unicode()), text,
                                    Qt::AltModifier);
        };
        if (how == "shortcut") {
            alt_letter(run.form->List1, u'п');
        } else if (how == "menu") {
            alt_letter(run.form->List1, u'а');
            // The menu may open a little after the key, and the next letter has to go to the popup
            // itself.
            QTRY_VERIFY(QApplication::activePopupWidget());
            // The code is that of the capital О, the access key of the menu's one item. Inside an
            // open menu the letter works without Alt.
            QTest::sendKeyEvent(QTest::Click, QApplication::activePopupWidget(), Qt::Key(0x41E),
                                QStringLiteral("о"), Qt::NoModifier);
        } else {
            if (how == "alt") {
                // Alt pressed and released with no other key in between moves the focus to the
                // menu bar, the state that the F10 branch reaches with a single key.
                QTest::keyPress(run.form->List1, Qt::Key_Alt, Qt::AltModifier);
                QTest::keyRelease(run.form->List1, Qt::Key_Alt);
            } else {
                QTest::keyClick(run.form->List1, Qt::Key_F10);
            }
            QCOMPARE(QApplication::focusWidget(), run.form->menuBar());
            QCOMPARE(run.form->menuBar()->activeAction(), run.form->test->menuAction());
            // From the first of the three entries, two steps to the right reach About, which
            // Return then opens.
            for (int step = 0; step < 2; ++step)
                QTest::keyClick(run.form->menuBar(), Qt::Key_Right);
            QTest::keyClick(run.form->menuBar(), Qt::Key_Return);
        }
        QPointer<QWidget> opened;
        // The window is fetched again at each try, because the main window may still be the active
        // one at first.
        QTRY_VERIFY((opened = QApplication::activeWindow()) && opened->objectName() == window);
        QTest::keyClick(opened, Qt::Key_Escape);
        release_closed_windows();
        // The window must be really gone, not just hidden, before the focus is looked at.
        QVERIFY(!opened);
        QTRY_COMPARE(QApplication::activeWindow(), run.form.get());
        QCOMPARE(QApplication::focusWidget(), run.form->List1);
    }

    void greyed_main_window_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("refuses_close");
        QTest::newRow("settings") << "Form4" << true;
        QTest::newRow("About") << "Form3" << true;
        QTest::newRow("results") << "Form2" << false;
    }
    // While a secondary window holds the main window disabled, activating the
    // main window brings the secondary one forward, and the user's close of
    // the main window (its close box, Alt+F4) is refused for the settings and
    // About windows but ends the run, results window first, for the results.
    void greyed_main_window()
    {
        QFETCH(QString, window);
        QFETCH(bool, refuses_close);
        // With one sound to a test, a single Listen and Check are enough to reach the results
        // window.
        windows_test::seed_settings(1, 1);
        Run run;
        QVERIFY(run.ready());
        if (window == "Form4")
            run.form->main->trigger();
        else if (window == "Form3")
            run.form->about->trigger();
        else {
            run.listen();
            run.check();
        }
        QPointer<QWidget> opened;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == window && top->isVisible())
                opened = top;
        QVERIFY(opened);
        opened->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), opened.data());

        // Set up before the activation is requested, or the change it has to record could be
        // missed.
        QSignalSpy focus_changes(qApp, &QGuiApplication::focusWindowChanged);
        run.form->windowHandle()->requestActivate();
        // Proves that the main window did get the focus for a moment. Without this the next check
        // could pass at once, the secondary window still being active from before.
        QTRY_VERIFY(focus_changes.contains(
            QVariantList{QVariant::fromValue(static_cast<QWindow*>(run.form->windowHandle()))}));
        // The focus has to come back to the secondary window without any action by the user.
        QTRY_COMPARE(QApplication::activeWindow(), opened.data());
        QVERIFY(!run.form->isEnabled());

        // The platform's close request, as the close box and Alt+F4 send it.
        const bool closed = run.form->windowHandle()->close();
        release_closed_windows();
        // The platform window's close() tells whether the close was accepted, so a refusal is
        // false.
        QCOMPARE(closed, !refuses_close);
        if (!refuses_close) {
            // In the results case both windows are gone, and nothing is left of the run to check
            // after the return.
            QVERIFY(!opened);
            QVERIFY(!run.form->isVisible());
            return;
        }
        QVERIFY(run.form->isVisible());
        QVERIFY(opened && opened->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), opened.data());
        // Closing the secondary window itself is accepted, and this is what enables the main
        // window again.
        opened->close();
        release_closed_windows();
        QVERIFY(run.form->isEnabled());
        QTRY_COMPARE(QApplication::activeWindow(), run.form.get());
        QCOMPARE(run.form->focusWidget(), run.form->Command1);
    }

    // Quitting the program as a whole, as the session manager does when the
    // desktop session ends, is never refused: the settings window closes as
    // its Cancel does, writing nothing, and so does the main window.
    void quit_with_settings_open_closes_every_window()
    {
        windows_test::seed_settings(12, 2);
        Run run;
        QVERIFY(run.ready());
        run.form->main->trigger();
        // Becomes null when the settings window is deleted, which is checked after the quit.
        QPointer<settings::Form4> settings;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<settings::Form4*>(top))
                settings = form;
        QVERIFY(settings);
        // An edit that has not been saved. It differs from the stored 12, so writing it by mistake
        // would show up at the end.
        settings->HScroll1->setValue(25);
        // Sent directly, so it has been handled by the time sendEvent() returns. Only the
        // deletions of the closed windows are still pending then.
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        release_closed_windows();
        QVERIFY(!settings);
        QVERIFY(!run.form->isVisible());
        QVERIFY(!settings::Module1::cfg_key);
        // Reads the settings afresh, so that the comparison is with what is stored and not with a
        // value left in memory. A saved edit would give 25 here.
        settings::Module1::startup_read(nullptr);
        QCOMPARE(settings::Module1::sounds, std::int16_t(12));
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("rect");
        // The positions are relative to the client area, without the menu bar. A row whose control
        // equals its window gives the size of the whole window. Command1 of Form2 starts at 192
        // pixels while that window is 126 wide, so the button is out of sight and is used from the
        // keyboard.
        const struct {
            const char* window;
            const char* control;
            QRect rect;
        } table[] = {
            {"Form1", "Label1", from_twips(120, 120, 735, 255)},
            {"Form1", "Label3", from_twips(1080, 120, 1095, 255)},
            {"Form1", "Label2", from_twips(120, 480, 735, 255)},
            {"Form1", "Label4", from_twips(1080, 480, 1095, 255)},
            {"Form1", "Frame1", from_twips(120, 960, 3015, 615)},
            {"Form1", "Option1", from_twips(240, 1200, 735, 255)},
            {"Form1", "Option2", from_twips(960, 1200, 1095, 255)},
            {"Form1", "Option3", from_twips(2040, 1200, 855, 255)},
            {"Form1", "Command1", from_twips(1920, 1680, 1215, 495)},
            {"Form1", "Label5", from_twips(480, 1920, 930, 360)},
            {"Form1", "Command2", from_twips(1920, 2160, 1215, 495)},
            {"Form1", "try_", from_twips(0, 2760, 3135, 495)},
            {"Form1", "List1", from_twips(3240, 0, 1215, 3180)},
            {"Form2", "Form2", from_twips(0, 0, 1890, 2805)},
            {"Form2", "Label1", from_twips(75, 120, 1665, 330)},
            {"Form2", "Label2", from_twips(120, 960, 660, 195)},
            {"Form2", "Label4", from_twips(960, 960, 480, 195)},
            {"Form2", "Label3", from_twips(120, 1200, 645, 195)},
            {"Form2", "Label5", from_twips(960, 1200, 480, 195)},
            {"Form2", "Command1", from_twips(2880, 1800, 75, 135)},
        };
        for (const auto& row : table)
            QTest::addRow("%s.%s", row.window, row.control)
                << row.window << row.control << row.rect;
    }
    void geometry()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QRect, rect);
        Run run;
        QVERIFY(run.ready());
        QWidget* top = run.form.get();
        // Declared after the Run, so it is destroyed before the main window is.
        std::unique_ptr<training::Form2> results;
        if (window == "Form2") {
            results = std::make_unique<training::Form2>("10", "7", nullptr);
            // The unique_ptr owns the window, so it must not delete itself on close as well.
            results->setAttribute(Qt::WA_DeleteOnClose, false);
            top = results.get();
        }
        // findChild() looks only below the object it is called on, so the window itself has to be
        // picked separately.
        QWidget* widget = control == window ? top : top->findChild<QWidget*>(control);
        QVERIFY(widget);
        // The place of a top-level window on the screen is up to the window system, so only its
        // size is compared, as a rectangle at the origin.
        const QRect actual = widget == top ? QRect(QPoint(0, 0), top->size()) : widget->geometry();
        QCOMPARE(actual, rect);
        // The level options are the window's own controls, drawn over the frame.
        if (control.startsWith("Option")) {
            // Siblings are drawn in the order of the parent's list of children, later ones on top.
            // An option listed before Frame1 would be covered by it.
            QCOMPARE(widget->parentWidget(), run.form->centralWidget());
            QVERIFY(run.form->centralWidget()->children().indexOf(widget) >
                    run.form->centralWidget()->children().indexOf(run.form->Frame1));
        }
    }

    void answer_label_looks_as_designed()
    {
        Run run;
        QVERIFY(run.ready());
        const QFont font = run.form->Label5->font();
        // This is the family asked for, so the check does not depend on the font being installed.
        QCOMPARE(font.families().first(), QString("Times New Roman"));
        QCOMPARE(font.pointSizeF(), 15.75);
        QVERIFY(font.bold());
        // A label does not paint its background colour unless this is on, and the colour compared
        // below would then not be seen.
        QVERIFY(run.form->Label5->autoFillBackground());
        // Its background is not the window's, and the answer stays readable
        // while a secondary window disables the main one.
        const QPalette palette = run.form->Label5->palette();
        QVERIFY(palette.color(QPalette::Window) != run.form->palette().color(QPalette::Window));
        // The disabled colours are the ones in use while a secondary window is open, so text and
        // background must differ in that group too.
        QVERIFY(palette.color(QPalette::Disabled, QPalette::WindowText) !=
                palette.color(QPalette::Disabled, QPalette::Window));
        QVERIFY(run.form->List1->palette().color(QPalette::Base) !=
                run.form->palette().color(QPalette::Base));
    }

    void results_window_frame()
    {
        training::Form2 results("10", "7", nullptr);
        // This window is a local variable, and deleting itself on close would mean freeing an
        // object that was not allocated with new.
        results.setAttribute(Qt::WA_DeleteOnClose, false);
        const Qt::WindowFlags flags = results.windowFlags();
        QVERIFY(flags.testFlag(Qt::Tool));
        QVERIFY(!flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(results.minimumSize(), results.maximumSize());
        QCOMPARE(results.Label1->text(), QString("Результаты"));
        QVERIFY(results.Label1->alignment().testFlag(Qt::AlignHCenter));
        QVERIFY(results.Label1->font().bold() && results.Label1->font().italic());
        QCOMPARE(results.Label1->font().pointSizeF(), 14.25);
        // The window does not count when Qt decides whether the last window has been closed, so it
        // cannot keep the program running by itself.
        QVERIFY(!results.testAttribute(Qt::WA_QuitOnClose));
    }
};

// Creates the application object and runs every test slot. The moc output has to be included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestForm1)
#include "test_form1.moc"
