// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// What the accessibility layer reports of the windows, read through Qt's
// accessible interfaces of the real widgets: the roles, names, descriptions
// and relations a screen reader speaks, and the actions it carries out.

#include "about/form3.h"
#include "settings/form4.h"
#include "support/mail_program.h"
#include "support/windows_support.h"
#include "training/form1.h"
#include "training/form2.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <memory>

using windows_test::FixedRandom;
using windows_test::MessageAnswerer;
using windows_test::RecordingSequencer;

namespace {

QAccessibleInterface* accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The objects that the object's interface names for the relation.
QList<QObject*> related(QObject* object, QAccessible::Relation relation)
{
    QList<QObject*> found;
    for (const auto& [other, how] : accessible(object)->relations(relation))
        found << other->object();
    return found;
}

using test_support::MailProgram;

// The options are reported inside their caption's group, and only there, so
// that a screen reader names the group once as the focus enters it: no
// option is labelled by the caption, which would be said before each one.
void expect_group_of(QAccessibleInterface* group, const QString& name,
                     const QList<QWidget*>& options, QAccessibleInterface* window)
{
    QCOMPARE(group->role(), QAccessible::Grouping);
    QCOMPARE(group->text(QAccessible::Name), name);
    QList<QObject*> inside;
    for (int i = 0; i < group->childCount(); ++i)
        inside << group->child(i)->object();
    for (QWidget* option : options) {
        QAccessibleInterface* iface = accessible(option);
        QVERIFY(inside.contains(option));
        QCOMPARE(iface->parent()->object(), group->object());
        QCOMPARE(group->child(group->indexOfChild(iface))->object(), option);
        QVERIFY(related(option, QAccessible::Label).isEmpty());
    }
    for (int i = 0; i < window->childCount(); ++i)
        QVERIFY(!options.contains(qobject_cast<QWidget*>(window->child(i)->object())));
    QVERIFY(window->indexOfChild(group) >= 0);
}

// What a screen reader says of each message box as it appears: its name,
// its text and its description, read from the box's accessible interface.
class SpokenBoxes : public QObject {
public:
    struct Box {
        QString name;
        QString text;
        QString description;
    };
    QList<Box> boxes;

    SpokenBoxes() { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && event->type() == QEvent::Show)
            boxes << Box{accessible(box)->text(QAccessible::Name), box->text(),
                         accessible(box)->text(QAccessible::Description)};
        return false;
    }
};

// One program run: the main window over a recording sequencer, with chosen
// draws and a hand on the message boxes.
struct Run {
    RecordingSequencer sequencer;
    MessageAnswerer answerer;
    std::unique_ptr<training::Form1> form;

    explicit Run(std::deque<float> draws = {0.0f})
    {
        form = std::make_unique<training::Form1>(sequencer, "/chords",
                                                 std::make_unique<FixedRandom>(std::move(draws)));
        form->show();
        form->activateWindow();
    }
    bool ready() { return QTest::qWaitForWindowActive(form.get()); }
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    MailProgram mail_;

private slots:
    void initTestCase()
    {
        ui::accessibility::install();
        QDesktopServices::setUrlHandler("mailto", &mail_, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("mailto"); }
    void init()
    {
        windows_test::seed_settings(3, 1);
        mail_.opened.clear();
    }
    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isWindow() && top->testAttribute(Qt::WA_DeleteOnClose))
                top->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void level_buttons_are_one_group_of_radio_buttons()
    {
        Run run;
        QVERIFY(run.ready());
        const QList<QPushButton*> levels{run.form->Option1, run.form->Option2, run.form->Option3};
        for (QPushButton* level : levels) {
            QAccessibleInterface* option = accessible(level);
            QCOMPARE(option->role(), QAccessible::RadioButton);
            QCOMPARE(option->text(QAccessible::Name), level->text());
            QVERIFY(option->state().checkable);
            QCOMPARE(option->state().checked, level->isChecked());
        }
        expect_group_of(accessible(run.form->Frame1), "Выбор",
                        {run.form->Option1, run.form->Option2, run.form->Option3},
                        accessible(run.form->centralWidget()));

        // A screen reader's toggle is a click: the level changes, and the
        // states follow.
        QAccessibleActionInterface* actions = accessible(run.form->Option3)->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY(run.form->Option3->isChecked());
        QCOMPARE(run.form->List1->count(), 10);
        QVERIFY(accessible(run.form->Option3)->state().checked);
        QVERIFY(!accessible(run.form->Option1)->state().checked);

        // A checkable push button outside any group stays what Qt says it is.
        QPushButton loose(QStringLiteral("&Loose"));
        loose.setCheckable(true);
        QCOMPARE(accessible(&loose)->role(), QAccessible::CheckBox);
    }

    void main_window_names_and_relations()
    {
        Run run;
        QVERIFY(run.ready());
        QCOMPARE(accessible(run.form->List1)->text(QAccessible::Name), QString("Аккорд"));
        // Each counter is read with its caption.
        QCOMPARE(related(run.form->Label3, QAccessible::Label), QList<QObject*>{run.form->Label1});
        QCOMPARE(related(run.form->Label4, QAccessible::Label), QList<QObject*>{run.form->Label2});
        QCOMPARE(related(run.form->Label1, QAccessible::Labelled),
                 QList<QObject*>{run.form->Label3});
        QCOMPARE(accessible(run.form->Label3)->text(QAccessible::Name), QString("0"));
        // The window's look is untouched: the captions take no access key.
        QCOMPARE(run.form->Label1->text(), QString("Аккордов"));
        QCOMPARE(run.form->Label2->text(), QString("Угадано"));
    }

    void answer_box_says_the_right_chord_first_and_the_score()
    {
        // Draws of 0.25 and 0.5 on the level of five chords: "d" (1), then "e" (2).
        SpokenBoxes spoken;
        Run run({0.25f, 0.5f});
        QVERIFY(run.ready());
        QCOMPARE(accessible(run.form->List1)->text(QAccessible::Description),
                 QString("Ничего не выбрано"));
        QTest::mouseClick(run.form->Command1, Qt::LeftButton);
        run.form->List1->setCurrentRow(0);
        QCOMPARE(accessible(run.form->List1)->text(QAccessible::Description), QString("Выбран a"));
        QTest::mouseClick(run.form->try_, Qt::LeftButton);
        QTest::mouseClick(run.form->Command1, Qt::LeftButton);
        run.form->List1->setCurrentRow(2);
        QCOMPARE(accessible(run.form->List1)->text(QAccessible::Description), QString("Выбран e"));
        QTest::mouseClick(run.form->try_, Qt::LeftButton);

        QCOMPARE(spoken.boxes.size(), 2);
        QCOMPARE(spoken.boxes[0].name, QString("Неверно. Правильный аккорд d"));
        QCOMPARE(spoken.boxes[0].text, QString("wrong "));
        QCOMPARE(spoken.boxes[0].description, QString("Угадано 0 из 1"));
        QCOMPARE(run.form->Label5->text(), QString("e"));
        QCOMPARE(spoken.boxes[1].name, QString("Верно"));
        QCOMPARE(spoken.boxes[1].text, QString("rules"));
        QCOMPARE(spoken.boxes[1].description, QString("Угадано 1 из 2"));

        // A level switch refills the list: nothing is selected any more.
        QTest::mouseClick(run.form->Option2, Qt::LeftButton);
        QCOMPARE(accessible(run.form->List1)->text(QAccessible::Description),
                 QString("Ничего не выбрано"));
    }

    // A screen reader keeps what it read of the hidden label ("invisible"):
    // the revealed label comes as a new object of the window, which it reads
    // afresh; the old one is gone.
    void revealed_answer_is_a_new_object_of_the_window()
    {
        Run run({0.5f}); // "e"
        QVERIFY(run.ready());
        const QAccessible::Id hidden = QAccessible::uniqueId(accessible(run.form->Label5));
        QVERIFY(accessible(run.form->Label5)->state().invisible);
        QTest::mouseClick(run.form->Command1, Qt::LeftButton);
        run.form->List1->setCurrentRow(0);
        QTest::mouseClick(run.form->try_, Qt::LeftButton);

        QAccessibleInterface* shown = accessible(run.form->Label5);
        QVERIFY(QAccessible::uniqueId(shown) != hidden);
        QVERIFY(!QAccessible::accessibleInterface(hidden));
        QVERIFY(!shown->state().invisible);
        QCOMPARE(shown->text(QAccessible::Name), QString("e"));
        QCOMPARE(shown->parent()->child(shown->parent()->indexOfChild(shown))->object(),
                 run.form->Label5);
    }

    void listen_keeps_the_keyboard_focus()
    {
        Run run;
        QVERIFY(run.ready());
        QCOMPARE(QApplication::focusWidget(), run.form->Command1);
        QList<QWidget*> moves;
        const auto watch = connect(qApp, &QApplication::focusChanged, this,
                                   [&moves](QWidget*, QWidget* now) { moves << now; });
        // The first chord, when Check is still off, and a later one, when the
        // focus would move on to Check.
        QTest::keyClick(run.form->Command1, Qt::Key_Space);
        QTest::keyClick(run.form->Command1, Qt::Key_Space);
        disconnect(watch);
        QCOMPARE(run.form->Label3->text(), QString("2"));
        QCOMPARE(moves, QList<QWidget*>{});
        QCOMPARE(QApplication::focusWidget(), run.form->Command1);
        QVERIFY(run.form->Command1->isEnabled());
    }

    void secondary_windows_announce_themselves_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::newRow("results") << "results"
                                 << "Результаты";
        QTest::newRow("About") << "About"
                               << "О программе";
        QTest::newRow("settings") << "settings"
                                  << "Настройки";
    }
    void secondary_windows_announce_themselves()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QWidget main_window;
        main_window.show();
        QWidget* window = nullptr;
        if (which == "results")
            window = new training::Form2(QStringLiteral("10"), QStringLiteral("7"), &main_window);
        else if (which == "About")
            window = new about::Form3(&main_window);
        else
            window = new settings::Form4(&main_window);
        window->show();
        QAccessibleInterface* iface = accessible(window);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QCOMPARE(iface->text(QAccessible::Name), name);
        // Nothing visible carries the name: the windows have no title bar.
        QCOMPARE(window->windowTitle(), QString());
        window->close();
    }

    void results_read_with_their_totals()
    {
        QWidget main_window;
        main_window.show();
        QPointer<training::Form2> results =
            new training::Form2(QStringLiteral("10"), QStringLiteral("7"), &main_window);
        results->show();
        QAccessibleInterface* close = accessible(results->Command1);
        QCOMPARE(close->text(QAccessible::Name), QString("Закрыть"));
        QCOMPARE(close->text(QAccessible::Description), QString("Сыграно 10, угадано 7"));
        QCOMPARE(results->Command1->text(), QString("Command1"));
        QCOMPARE(related(results->Label4, QAccessible::Label), QList<QObject*>{results->Label2});
        QCOMPARE(related(results->Label5, QAccessible::Label), QList<QObject*>{results->Label3});
        results->close();
    }

    void settings_controls_named_from_their_captions()
    {
        QWidget main_window;
        main_window.show();
        QPointer<settings::Form4> form = new settings::Form4(&main_window);
        form->show();
        QCOMPARE(accessible(form->HScroll1)->text(QAccessible::Name), QString("Играть аккордов"));
        QAccessibleValueInterface* value = accessible(form->HScroll1)->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 3);
        value->setCurrentValue(5);
        QCOMPARE(form->Label2->text(), QString("5"));
        QCOMPARE(related(form->Label2, QAccessible::Label), QList<QObject*>{form->Label1});
        for (QRadioButton* option : {form->Option1, form->Option2, form->Option3}) {
            QCOMPARE(accessible(option)->role(), QAccessible::RadioButton);
            QCOMPARE(accessible(option)->text(QAccessible::Name), option->text());
        }
        expect_group_of(accessible(form->Label3), "Стартовый уровень сложности",
                        {form->Option1, form->Option2, form->Option3}, accessible(form.data()));
        QCOMPARE(accessible(form.data())->role(), QAccessible::Dialog);
        QVERIFY(accessible(form->Option1)->state().checked);
        form->close();
    }

    void about_mail_address_is_a_link()
    {
        QWidget main_window;
        main_window.show();
        QPointer<about::Form3> about = new about::Form3(&main_window);
        about->show();
        about->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(about));
        const QString link_target = QStringLiteral("mailto:" SOZ_CONTACT_ADDRESS);

        QCOMPARE(accessible(about)->text(QAccessible::Description), QString("Созвучник 1.1"));
        QAccessibleInterface* link = accessible(about->Label4);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QString(SOZ_CONTACT_ADDRESS));
        QAccessibleActionInterface* actions = link->actionInterface();
        QVERIFY(actions);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(mail_.opened, QStringList{link_target});

        // From the keyboard: the window opens with the focus on its hidden
        // button, Tab reaches the link (underlined while it has the focus),
        // Enter opens it, and Tab goes on back to the button.
        QCOMPARE(QApplication::focusWidget(), about->Command1);
        QVERIFY(!about->Label4->font().underline());
        QTest::keyClick(about->Command1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), about->Label4);
        QVERIFY(link->state().focused);
        QVERIFY(about->Label4->font().underline());
        QTest::keyClick(about->Label4, Qt::Key_Return);
        QCOMPARE(mail_.opened, (QStringList{link_target, link_target}));
        QVERIFY(about->isVisible());
        QTest::keyClick(about->Label4, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), about->Command1);
        QVERIFY(!about->Label4->font().underline());
        about->close();
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
