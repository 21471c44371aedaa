// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The About window: its texts and layout, the mail link with its underline
// and pointer, and the ways it closes and gives the main window back.

#include "about/form3.h"
#include "platform/mail_link.h"
#include "support/mail_program.h"
#include "support/windows_support.h"
#include "training/form1.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

using test_support::MailProgram;

void release_closed_windows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QRect from_twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

const QString contact = QStringLiteral(SOZ_CONTACT_ADDRESS);

} // namespace

class TestForm3 : public QObject {
    Q_OBJECT

    MailProgram mail_;
    QWidget main_window_; // stands in for Form1 where only the About window is tested

    // An About window shown and active, as the menu command leaves it.
    QPointer<about::Form3> open_about()
    {
        main_window_.show();
        QPointer<about::Form3> about = new about::Form3(&main_window_);
        about->show();
        about->activateWindow();
        if (!QTest::qWaitForWindowActive(about))
            return nullptr;
        return about;
    }

    // Moves the mouse as the windowing system does, so that the event reaches
    // whatever widget lies under the point.
    static void move_to(about::Form3* about, QPoint point)
    {
        QTest::mouseMove(about->windowHandle(), point);
        QCoreApplication::processEvents();
    }

    static QPoint inside(QWidget* control) { return control->geometry().center(); }

private slots:
    void initTestCase()
    {
        windows_test::seed_settings(10, 1);
        QDesktopServices::setUrlHandler("mailto", &mail_, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("mailto"); }
    void init() { mail_.opened.clear(); }
    void cleanup()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<about::Form3*>(top))
                top->close();
        release_closed_windows();
    }

    void texts_and_look()
    {
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QCOMPARE(about->Label1->text(), QString("Созвучник 1.1"));
        QCOMPARE(about->Label3->text(),
                 QString("Если у вас есть пожелания и замечания, то присылайте мне мылом"));
        QCOMPARE(about->Label4->text(), contact);
        // Two sentences of description.
        QCOMPARE(about->Label2->text().count(QRegularExpression("[.!?](\\s|$)")), 2);
        QVERIFY(about->Label2->alignment().testFlag(Qt::AlignHCenter));
        QVERIFY(about->Label3->alignment().testFlag(Qt::AlignHCenter));
        QCOMPARE(about->Label1->font().pointSizeF(), 13.5);
        QVERIFY(about->Label1->font().bold());
        QCOMPARE(about->Label2->font().pointSizeF(), 9.75);
        QVERIFY(about->Label2->font().italic());
        QCOMPARE(about->Label4->palette().color(QPalette::WindowText),
                 about->palette().color(QPalette::Highlight));
        QVERIFY(!about->Label4->font().underline());

        const Qt::WindowFlags flags = about->windowFlags();
        QVERIFY(flags.testFlag(Qt::Tool));
        QVERIFY(!flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(about->minimumSize(), about->maximumSize());
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("sizes_itself");
        QTest::newRow("Form3") << "Form3" << from_twips(0, 0, 4680, 3390) << false;
        QTest::newRow("Label1") << "Label1" << from_twips(1440, 120, 1485, 315) << true;
        QTest::newRow("Label2") << "Label2" << from_twips(360, 480, 3975, 1455) << false;
        // Grows only where the stand-in face needs taller lines.
        QTest::newRow("Label3") << "Label3" << from_twips(120, 2400, 4455, 375) << true;
        QTest::newRow("Label4") << "Label4" << from_twips(1440, 3000, 1665, 195) << true;
        QTest::newRow("Command1") << "Command1" << from_twips(5640, 2640, 15, 135) << false;
    }
    void geometry()
    {
        QFETCH(QString, control);
        QFETCH(QRect, rect);
        QFETCH(bool, sizes_itself);
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QWidget* widget = control == "Form3" ? about.data() : about->findChild<QWidget*>(control);
        QVERIFY(widget);
        const QRect actual =
            widget == about ? QRect(QPoint(0, 0), about->size()) : widget->geometry();
        if (sizes_itself) {
            QCOMPARE(actual.topLeft(), rect.topLeft());
            QVERIFY(QRect(QPoint(0, 0), about->size()).contains(actual));
        } else {
            QCOMPARE(actual, rect);
        }
        // The cancel button lies outside the client area and is never seen.
        if (control == "Command1")
            QVERIFY(!QRect(QPoint(0, 0), about->size()).intersects(actual));
    }

    // Centred over a narrower main window at the screen's corner, where it
    // starts without a window manager, the window stays on the screen.
    void stays_on_the_screen_over_a_main_window_in_the_corner()
    {
        const QRect screen = main_window_.screen()->availableGeometry();
        main_window_.setGeometry(QRect(screen.topLeft(), QSize(299, 218)));
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QVERIFY2(screen.contains(about->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2").arg(about->x()).arg(about->y())));
        about->close();
    }

    void every_click_on_the_link_opens_mail_and_the_window_stays()
    {
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QTest::mouseClick(about->Label4, Qt::LeftButton);
        QTest::mouseClick(about->Label4, Qt::LeftButton);
        QCOMPARE(mail_.opened, QStringList(2, "mailto:" + contact));
        QVERIFY(about && about->isVisible());

        // A press that ends outside the link is no click.
        QTest::mousePress(about->Label4, Qt::LeftButton);
        QTest::mouseRelease(about->Label4, Qt::LeftButton, {}, QPoint(-20, -20));
        QTest::mouseClick(about->Label3, Qt::LeftButton);
        QCOMPARE(mail_.opened.size(), 2);
    }

    void mail_link_carries_the_address_whole()
    {
        // Characters that would add headers or a body to the mail stay part of
        // the address.
        QVERIFY(platform::open_mail_link("me?subject=x&body=y@example.org"));
        QCOMPARE(mail_.opened.size(), 1);
        const QUrl url(mail_.opened.front());
        QCOMPARE(url.scheme(), QString("mailto"));
        QCOMPARE(url.path(), QString("me?subject=x&body=y@example.org"));
        QVERIFY(!url.hasQuery());
        QVERIFY(!platform::open_mail_link(""));
        QCOMPARE(mail_.opened.size(), 1);
    }

    void underline_follows_the_mouse()
    {
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QFont link = about->Label4->font();
        move_to(about, inside(about->Label4));
        QVERIFY(about->Label4->font().underline());
        // Other labels are no empty area: the underline stays.
        move_to(about, inside(about->Label2));
        QVERIFY(about->Label4->font().underline());
        move_to(about, QPoint(4, 4));
        QVERIFY(!about->Label4->font().underline());
        // Only the underline changes.
        link.setUnderline(false);
        QCOMPARE(about->Label4->font(), link);

        // Leaving the window straight from the link keeps the underline.
        move_to(about, inside(about->Label4));
        move_to(about, QPoint(about->width() + 30, about->height() + 30));
        QVERIFY(about->Label4->font().underline());
    }

    void link_pointer_is_the_pointing_hand()
    {
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        const QCursor cursor = about->Label4->cursor();
        QCOMPARE(cursor.shape(), Qt::BitmapCursor);
        QCOMPARE(cursor.hotSpot(), QPoint(12, 1));
        const QImage hand = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(hand.size(), QSize(32, 32));
        // The hot spot is the opaque fingertip, with nothing above it.
        QCOMPARE(qAlpha(hand.pixel(12, 1)), 255);
        QCOMPARE(qAlpha(hand.pixel(12, 0)), 0);
        QSet<QRgb> colours;
        for (int y = 0; y < hand.height(); ++y)
            for (int x = 0; x < hand.width(); ++x)
                if (qAlpha(hand.pixel(x, y)) == 255)
                    colours.insert(hand.pixel(x, y));
        QVERIFY(colours.size() >= 2 && colours.size() <= 16);
        // The rest of the window keeps the ordinary pointer.
        QCOMPARE(about->cursor().shape(), Qt::ArrowCursor);
    }

    void keys_close_the_window_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void keys_close_the_window()
    {
        QFETCH(int, key);
        QPointer<about::Form3> about = open_about();
        QVERIFY(about);
        QCOMPARE(about->focusWidget(), about->Command1);
        main_window_.setEnabled(false);
        QTest::keyClick(about->focusWidget(), Qt::Key(key));
        release_closed_windows();
        QVERIFY(!about);
        QVERIFY(main_window_.isEnabled());
        QVERIFY(mail_.opened.isEmpty());
    }

    void from_the_menu_and_back_to_a_usable_main_window()
    {
        windows_test::RecordingSequencer sequencer;
        training::Form1 form(sequencer, "/chords");
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        for (int round = 0; round < 2; ++round) {
            form.about->trigger();
            QVERIFY(!form.isEnabled());
            QPointer<about::Form3> about = form.findChild<about::Form3*>();
            if (!about)
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* window = qobject_cast<about::Form3*>(top);
                        window && window->isVisible())
                        about = window;
            QVERIFY(about);
            // Each opening starts without the underline.
            QVERIFY(!about->Label4->font().underline());
            move_to(about, inside(about->Label4));
            about->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(about));
            QTest::keyClick(about, Qt::Key_Escape);
            release_closed_windows();
            QVERIFY(!about);
            QVERIFY(form.isEnabled());
            QVERIFY(QTest::qWaitForWindowActive(&form));
            QCOMPARE(form.focusWidget(), form.Command1);
        }
    }
};

QTEST_MAIN(TestForm3)
#include "test_form3.moc"
