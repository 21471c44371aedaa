// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The statistics module as the program loads it: nothing of Qt Charts or
// SQLite in the process until the window opens or a kept history asks for
// it, the module's window built on the program's own code, and the answers
// of a run given before the module came in stored all the same.

#include "statistics/answer_log.h"
#include "statistics/history_location.h"
#include "statistics/module_loader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace {

// Whether a library whose file name contains `name` is mapped into this process.
bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("no /proc/self/maps");
    return maps.readAll().contains(name);
}

QWidget* statistics_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->inherits("statistics::StatisticsWindow"))
            return widget;
    return nullptr;
}

void answer(statistics::AnswerLog& log, int played, int answered)
{
    log.chord_played(4, std::int16_t(played));
    log.answer_checked(4, std::int16_t(played), std::int16_t(answered), false);
}

} // namespace

class TestStatisticsModule : public QObject {
    Q_OBJECT

    QTemporaryDir data_home_;

private slots:
    // Closed windows are released, as the event loop would.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void initTestCase() { qputenv("XDG_DATA_HOME", data_home_.path().toUtf8()); }

    // Without a kept history the start-up brings nothing in; the first
    // opening of the window does, and the window greys the main window.
    void loaded_when_the_window_first_opens()
    {
        QVERIFY(!mapped("libQt6Charts") && !mapped("libsqlite3"));
        QWidget main;
        main.show();
        statistics::AnswerLog log;
        answer(log, 2, 2);
        statistics::ModuleLoader loader(log, &main, SOZ_TEST_STATISTICS_MODULE);
        loader.load_in_background_if_kept();
        QTest::qWait(200);
        QVERIFY(!loader.loaded());
        QVERIFY(!mapped("libQt6Charts") && !mapped("libsqlite3"));

        loader.open_window();
        QVERIFY(loader.loaded());
        QVERIFY(mapped("libQt6Charts") && mapped("libsqlite3"));
        QWidget* window = statistics_window();
        QVERIFY(window);
        QVERIFY(!main.isEnabled());
        QCOMPARE(window->findChild<QTableWidget*>()->item(2, 0)->text(), QString("1"));
        // Keep the history, for the next run below.
        window->findChild<QCheckBox*>()->click();
        QVERIFY(std::filesystem::exists(*statistics::history_location()));
        window->close();
        QVERIFY(main.isEnabled());
    }

    // With a history kept, the module comes in after start-up by itself and
    // the answers given before it did are stored too.
    void a_kept_history_takes_the_answers_given_before_it_came_in()
    {
        QWidget main;
        main.show();
        statistics::AnswerLog log;
        answer(log, 7, 2);
        {
            statistics::ModuleLoader loader(log, &main, SOZ_TEST_STATISTICS_MODULE);
            loader.load_in_background_if_kept();
            answer(log, 7, 7);
            QTRY_VERIFY(loader.loaded());
            answer(log, 3, 3);
        } // the program's end stores what is left
        statistics::AnswerLog next_run;
        statistics::ModuleLoader loader(next_run, &main, SOZ_TEST_STATISTICS_MODULE);
        loader.open_window();
        QWidget* window = statistics_window();
        QVERIFY(window);
        auto* period = window->findChild<QComboBox*>();
        period->setCurrentIndex(period->findText(QStringLiteral("Всё время")));
        auto* table = window->findChild<QTableWidget*>();
        // The first run's e, this one's em twice and c.
        QCOMPARE(table->item(2, 0)->text(), QString("1"));
        QCOMPARE(table->item(7, 0)->text(), QString("2"));
        QCOMPARE(table->item(3, 0)->text(), QString("1"));
        window->close();
    }

    // A module that is not there: a message, no window, the main window usable.
    void a_missing_module_is_told()
    {
        QWidget main;
        main.show();
        statistics::AnswerLog log;
        statistics::ModuleLoader loader(log, &main, "/nonexistent/sozvuchnik-statistics.so");
        QTimer::singleShot(50, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->findChild<QAbstractButton*>()->click();
        });
        loader.open_window();
        QVERIFY(!loader.loaded());
        QVERIFY(!statistics_window());
        QVERIFY(main.isEnabled());
    }
};

QTEST_MAIN(TestStatisticsModule)
#include "test_statistics_module.moc"
