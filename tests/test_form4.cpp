// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings window, driven through its real widgets on the offscreen
// platform, with the configuration key in a configuration home of the
// test's own.
#include "settings/form4.h"
#include "settings/module1.h"
#include "support/config_home.h"
#include "support/message_answerer.h"
#include "support/settings_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QtMath>

#include <sys/stat.h>

namespace {

using namespace settings_test;
using test_support::ConfigHome;
using test_support::MessageAnswerer;

// A value's file identity: a rewrite replaces the file, so it changes.
ino_t inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QRect scroll_part(QScrollBar* bar, QStyle::SubControl part)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

} // namespace

class TestForm4 : public QObject {
    Q_OBJECT

    std::unique_ptr<ConfigHome> home_;
    std::unique_ptr<QWidget> main_;
    QLineEdit* main_control_ = nullptr; // held the focus before the settings opened
    QString key() const { return home_->key_folder(); }

    // Stores the two values and sets the shared settings as a start-up read
    // of them would.
    void store(const QByteArray& sounds, const QByteArray& dif)
    {
        QVERIFY(put_file(key() + "/sounds", sounds));
        QVERIFY(put_file(key() + "/dif", dif));
        settings::Module1::startup_read(nullptr);
    }

    // The window manager gives the focus to a window just shown, or the user
    // clicks it; here the test asks for it and waits until it has it.
    static void focus_window(QWidget* form)
    {
        form->windowHandle()->requestActivate();
        QTRY_COMPARE(QApplication::activeWindow(), form);
    }

    // Opens the window as the main window's menu does.
    settings::Form4* open()
    {
        auto* form = new settings::Form4(main_.get());
        form->show();
        main_->setEnabled(false);
        focus_window(form);
        return form;
    }

    // Every way out: the window is gone, the key released, the main window
    // usable again and holding the focus.
    void check_closed(QPointer<settings::Form4>& form)
    {
        QTRY_VERIFY(!form);
        QVERIFY(!settings::Module1::cfg_key);
        QVERIFY(main_->isEnabled());
        QTRY_COMPARE(QApplication::activeWindow(), main_.get());
        QCOMPARE(QApplication::focusWidget(), main_control_);
    }

private slots:
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Созвучник")); }

    void init()
    {
        home_ = std::make_unique<ConfigHome>();
        settings::Module1::close_key();
        main_ = std::make_unique<QWidget>();
        main_control_ = new QLineEdit(main_.get());
        main_->resize(400, 300);
        main_->show();
        QVERIFY(QTest::qWaitForWindowActive(main_.get()));
        main_control_->setFocus();
        QCOMPARE(QApplication::focusWidget(), main_control_);
    }

    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<settings::Form4*>(w))
                delete w;
        main_.reset();
        settings::Module1::close_key();
    }

    // The window as drawn: client area 4440 x 2700 twips, every control at
    // its place (15 twips to the pixel), no title bar, fixed size.
    void layout_is_the_design()
    {
        store("10", "1");
        QPointer<settings::Form4> form = open();
        QCOMPARE(form->size(), QSize(296, 180));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowTitleHint));
        QVERIFY(form->isWindow());
        QVERIFY(!form->parentWidget());
        // A window of its own in the taskbar, not one that belongs to the main window.
        QVERIFY(!form->windowHandle()->transientParent());
        const struct {
            QWidget* control;
            QRect twips;
            bool sizes_itself;
        } controls[] = {
            {form->Label1, {120, 360, 1305, 195}, true},
            {form->Label2, {1680, 360, 480, 195}, true},
            {form->HScroll1, {2400, 360, 1935, 255}, false},
            {form->Label3, {120, 960, 1755, 435}, false},
            {form->Option1, {2520, 960, 1215, 135}, false},
            {form->Option2, {2520, 1200, 975, 135}, false},
            {form->Option3, {2520, 1440, 1215, 135}, false},
            {form->Command1, {3120, 1680, 1215, 495}, false},
            {form->Command2, {3120, 2160, 1215, 495}, false},
        };
        for (const auto& c : controls) {
            const QRect pixels(c.twips.x() / 15, c.twips.y() / 15, c.twips.width() / 15,
                               c.twips.height() / 15);
            if (c.sizes_itself)
                QCOMPARE(c.control->pos(), pixels.topLeft());
            else
                QCOMPARE(c.control->geometry(), pixels);
        }
        QCOMPARE(form->Label1->text(), QStringLiteral("Играть аккордов"));
        QCOMPARE(form->Label3->text(), QStringLiteral("Стартовый уровень сложности"));
        QCOMPARE(form->Option1->text(), QStringLiteral("Мало"));
        QCOMPARE(form->Option2->text(), QStringLiteral("Средне"));
        QCOMPARE(form->Option3->text(), QStringLiteral("Много"));
        QCOMPARE(form->Command1->text(), QStringLiteral("Применить"));
        QCOMPARE(form->Command2->text(), QStringLiteral("Не стоит"));
        // A label that sizes itself fits its whole text.
        QVERIFY(form->Label1->width() >= form->Label1->sizeHint().width());
        QVERIFY(form->Label2->width() >= form->Label2->sizeHint().width());
    }

    void option_text_reaches_below_its_button_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
        QTest::newRow("3") << 3.0;
    }
    // «Средне» is taller than its 9-pixel button: the feet of «д» and the tail
    // of «р» lie below it, and at each scale those rows show them.
    void option_text_reaches_below_its_button()
    {
        QFETCH(qreal, scale);
        store("10", "1");
        QPointer<settings::Form4> form = open();
        QImage image((QSizeF(form->size()) * scale).toSize(), QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        form->render(&image);
        const QRect button = form->Option2->geometry();
        const int background = qGray(form->palette().color(QPalette::Window).rgb());
        int inked = 0;
        for (int y = qCeil((button.bottom() + 1) * scale); y < qFloor(form->Option3->y() * scale);
             ++y)
            for (int x = qCeil(button.x() * scale); x < qFloor((button.right() + 1) * scale); ++x)
                inked += qGray(image.pixel(x, y)) < background - 64;
        QVERIFY2(inked > 0, "nothing of «Средне» below its button");
    }

    // Opening shows the values read at start-up, holds the key open and puts
    // the focus on Apply; Tab then walks the design's order.
    void opening_shows_the_start_up_values()
    {
        store("10", "1");
        QPointer<settings::Form4> form = open();
        QCOMPARE(form->Label2->text(), QStringLiteral("10"));
        QCOMPARE(form->HScroll1->value(), 10);
        QVERIFY(form->Option1->isChecked());
        QVERIFY(!form->Option2->isChecked() && !form->Option3->isChecked());
        QVERIFY(settings::Module1::cfg_key);
        QVERIFY(!main_->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), form->Command1);

        QList<QWidget*> order;
        QWidget* w = form->Command1;
        for (int i = 0; i < 6; ++i, w = w->nextInFocusChain()) {
            while (w->focusPolicy() == Qt::NoFocus || !form->isAncestorOf(w))
                w = w->nextInFocusChain();
            order << w;
        }
        QCOMPARE(order, (QList<QWidget*>{form->Command1, form->Command2, form->HScroll1,
                                         form->Option1, form->Option2, form->Option3}));
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Command2);
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->HScroll1);
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Option1);
    }

    void stored_values_outside_the_controls_ranges_data()
    {
        QTest::addColumn<QByteArray>("sounds");
        QTest::addColumn<QByteArray>("dif");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("option"); // 0: none selected
        QTest::newRow("smallest") << QByteArray("2") << QByteArray("2") << 2 << 2;
        QTest::newRow("largest") << QByteArray("30") << QByteArray("3") << 30 << 3;
        QTest::newRow("below the range") << QByteArray("0") << QByteArray("0") << 2 << 0;
        QTest::newRow("negative") << QByteArray("-5") << QByteArray("-1") << 2 << 0;
        QTest::newRow("above the range") << QByteArray("31") << QByteArray("4") << 30 << 0;
        QTest::newRow("far above") << QByteArray("32767") << QByteArray("7") << 30 << 0;
    }
    // The scroll bar clamps the stored number into 2..30 and Label2 shows the
    // number Apply would store; a difficulty outside 1..3 selects no option.
    void stored_values_outside_the_controls_ranges()
    {
        QFETCH(QByteArray, sounds);
        QFETCH(QByteArray, dif);
        QFETCH(int, shown);
        QFETCH(int, option);
        store(sounds, dif);
        QPointer<settings::Form4> form = open();
        QCOMPARE(form->HScroll1->value(), shown);
        QCOMPARE(form->Label2->text(), QString::number(shown));
        const QRadioButton* options[] = {form->Option1, form->Option2, form->Option3};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(options[i]->isChecked(), option == i + 1);
    }

    // Arrow clicks and clicks in the track move by one and stop at 2 and 30;
    // dragging the thumb updates Label2 before the button is released.
    void scroll_bar_steps_and_drag()
    {
        store("2", "1");
        QPointer<settings::Form4> form = open();
        QScrollBar* bar = form->HScroll1;
        auto click = [bar](QStyle::SubControl part) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, scroll_part(bar, part).center());
        };
        auto track_right = [bar] {
            const QRect groove = scroll_part(bar, QStyle::SC_ScrollBarGroove);
            const QRect thumb = scroll_part(bar, QStyle::SC_ScrollBarSlider);
            return QPoint((thumb.right() + groove.right()) / 2, groove.center().y());
        };

        click(QStyle::SC_ScrollBarSubLine);
        QCOMPARE(bar->value(), 2);
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->value(), 2);
        click(QStyle::SC_ScrollBarAddLine);
        QCOMPARE(bar->value(), 3);
        QCOMPARE(form->Label2->text(), QStringLiteral("3"));
        QTest::mouseClick(bar, Qt::LeftButton, {}, track_right());
        QCOMPARE(bar->value(), 4);
        QCOMPARE(form->Label2->text(), QStringLiteral("4"));
        QTest::keyClick(bar, Qt::Key_PageUp);
        QCOMPARE(bar->value(), 3);
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(bar->value(), 4);
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->value(), 3);
        for (int i = 0; i < 40; ++i)
            click(QStyle::SC_ScrollBarAddLine);
        QCOMPARE(bar->value(), 30);
        QCOMPARE(form->Label2->text(), QStringLiteral("30"));
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(bar->value(), 30);

        // Drag the thumb from the right end to the middle of the track.
        const QPoint grab = scroll_part(bar, QStyle::SC_ScrollBarSlider).center();
        const QRect groove = scroll_part(bar, QStyle::SC_ScrollBarGroove);
        QTest::mousePress(bar, Qt::LeftButton, {}, grab);
        QTest::mouseMove(bar, QPoint(groove.center().x(), grab.y()));
        const int dragged = bar->value();
        QVERIFY2(dragged > 2 && dragged < 30, qPrintable(QString::number(dragged)));
        QCOMPARE(form->Label2->text(), QString::number(dragged));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(groove.center().x(), grab.y()));
        QCOMPARE(form->Label2->text(), QString::number(bar->value()));
    }

    void apply_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << "click";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("keypad Enter") << "keypad enter";
        QTest::newRow("space") << "space";
    }
    // Apply stores the choice for the next start; this run's shared settings
    // stay as read at start-up.
    void apply()
    {
        QFETCH(QString, how);
        store("10", "1");
        QPointer<settings::Form4> form = open();
        form->HScroll1->setValue(5);
        QTest::mouseClick(form->Option3, Qt::LeftButton);
        QVERIFY(form->Option3->isChecked() && !form->Option1->isChecked());
        form->Command1->setFocus();
        if (how == "click")
            QTest::mouseClick(form->Command1, Qt::LeftButton);
        else if (how == "keypad enter")
            QTest::keyClick(form->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
        else
            QTest::keyClick(form->windowHandle(), how == "enter" ? Qt::Key_Return : Qt::Key_Space);
        check_closed(form);
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("5"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("3"));
        QCOMPARE(settings::Module1::sounds, std::int16_t(10));
        QCOMPARE(settings::Module1::dif, std::int16_t(1));

        // Opening again in the same run shows the start-up values.
        form = open();
        QCOMPARE(form->HScroll1->value(), 10);
        QVERIFY(form->Option1->isChecked());
    }

    // Enter right after opening applies what is shown: both values are
    // written again, with the same texts.
    void apply_without_change_rewrites_the_same_texts()
    {
        store("17", "2");
        const ino_t sounds_before = inode(key() + "/sounds");
        const ino_t dif_before = inode(key() + "/dif");
        QPointer<settings::Form4> form = open();
        QTest::keyClick(form->windowHandle(), Qt::Key_Return);
        check_closed(form);
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("17"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("2"));
        QVERIFY(inode(key() + "/sounds") != sounds_before);
        QVERIFY(inode(key() + "/dif") != dif_before);
    }

    // No option is selected when the stored difficulty is outside 1..3:
    // Apply then leaves "dif" as it is.
    void apply_with_no_option_keeps_the_stored_difficulty()
    {
        store(" 50\n", "7");
        const ino_t dif_before = inode(key() + "/dif");
        QPointer<settings::Form4> form = open();
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        check_closed(form);
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("30"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("7"));
        QCOMPARE(inode(key() + "/dif"), dif_before);
    }

    void leaving_without_apply_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel clicked") << "cancel";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Esc with the focus on the scroll bar") << "esc-scroll";
        QTest::newRow("closed by the window manager") << "close";
    }
    // Every way out but Apply writes nothing, even after the controls were
    // changed, and gives the main window back.
    void leaving_without_apply()
    {
        QFETCH(QString, how);
        store("12", "2");
        const ino_t sounds_before = inode(key() + "/sounds");
        const ino_t dif_before = inode(key() + "/dif");
        QPointer<settings::Form4> form = open();
        form->HScroll1->setValue(25);
        QTest::mouseClick(form->Option3, Qt::LeftButton);
        if (how == "cancel") {
            QTest::mouseClick(form->Command2, Qt::LeftButton);
        } else if (how == "esc") {
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        } else if (how == "esc-scroll") {
            form->HScroll1->setFocus();
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        } else {
            // The platform's close request, as Alt+F4 sends it.
            QVERIFY(form->windowHandle()->close());
        }
        check_closed(form);
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("12"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("2"));
        QCOMPARE(inode(key() + "/sounds"), sounds_before);
        QCOMPARE(inode(key() + "/dif"), dif_before);
        QCOMPARE(QDir(key()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 (QStringList{"dif", "sounds"}));
    }

    // The key cannot be opened (a file stands where its folder should be):
    // opening says so, Apply says so again and keeps the window, Cancel and
    // Esc still close it; once the way is clear, Apply opens the key itself.
    void key_that_cannot_be_opened_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("then Cancel") << "cancel";
        QTest::newRow("then Esc") << "esc";
        QTest::newRow("then the way is cleared and Apply tried again") << "cleared";
    }
    void key_that_cannot_be_opened()
    {
        QFETCH(QString, how);
        store("8", "2");
        const QString blocking = home_->path() + "/Software/sozvuchnik";
        QVERIFY(QDir(blocking).removeRecursively());
        QVERIFY(put_file(blocking, "x"));

        MessageAnswerer watcher;
        QPointer<settings::Form4> form = open();
        QCOMPARE(watcher.texts(), QStringList{key_failure});
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->HScroll1->value(), 8);
        QVERIFY(form->Option2->isChecked());
        QVERIFY(!settings::Module1::cfg_key);

        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QCOMPARE(watcher.texts(), (QStringList{key_failure, key_failure}));
        QVERIFY(form && form->isVisible());
        QVERIFY(!main_->isEnabled());
        QCOMPARE(file_bytes(blocking), QByteArray("x"));

        if (how == "cleared") {
            QVERIFY(QFile::remove(blocking));
            QTest::mouseClick(form->Command1, Qt::LeftButton);
            check_closed(form);
            QCOMPARE(watcher.texts().size(), 2);
            QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("8"));
            QCOMPARE(file_bytes(key() + "/dif"), QByteArray("2"));
            return;
        }
        if (how == "cancel") {
            QTest::mouseClick(form->Command2, Qt::LeftButton);
        } else {
            focus_window(form);
            QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        }
        check_closed(form);
        QCOMPARE(file_bytes(blocking), QByteArray("x"));
    }

    // A write that fails while the window is open is reported, and the
    // window stays with the choice so that the user may try again or cancel.
    void failed_write_keeps_the_window_open()
    {
        store("10", "1");
        MessageAnswerer watcher;
        QPointer<settings::Form4> form = open();
        QVERIFY(watcher.texts().isEmpty());
        QVERIFY(QFile::remove(key() + "/sounds"));
        QVERIFY(QDir().mkdir(key() + "/sounds"));
        form->HScroll1->setValue(6);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QCOMPARE(watcher.texts(), QStringList{key_failure});
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->HScroll1->value(), 6);
        QVERIFY(settings::Module1::cfg_key);

        // Once the value can be written again, Apply goes through.
        QVERIFY(QDir().rmdir(key() + "/sounds"));
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        check_closed(form);
        QCOMPARE(watcher.texts().size(), 1);
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("6"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("1"));
    }
};

QTEST_MAIN(TestForm4)
#include "test_form4.moc"
