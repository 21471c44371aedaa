// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// This run's answer records as the main window makes them: driven through its
// real widgets, the log's hand-over to a history that comes in late, and
// where that history is kept.

#include "statistics/answer_log.h"
#include "statistics/history_location.h"
#include "support/windows_support.h"
#include "training/form1.h"
#include "training/form2.h"

#include <QTest>

#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

using statistics::AnswerRecord;
using statistics::no_answer;
using windows_test::FixedRandom;
using windows_test::MessageAnswerer;
using windows_test::RecordingSequencer;

namespace {

// What a record says apart from its times.
struct Seen {
    std::int32_t test;
    std::int16_t level, played, answered;
    bool right, ends_test;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> seen(const std::vector<AnswerRecord>& records)
{
    std::vector<Seen> all;
    for (const AnswerRecord& r : records)
        all.push_back({r.test, r.level, r.played, r.answered, r.right, r.ends_test});
    return all;
}

QString describe(const std::vector<Seen>& records)
{
    QStringList lines;
    for (const Seen& r : records)
        lines << QStringLiteral("test %1 level %2 played %3 answered %4 right %5 ends %6")
                     .arg(r.test)
                     .arg(r.level)
                     .arg(r.played)
                     .arg(r.answered)
                     .arg(r.right)
                     .arg(r.ends_test);
    return lines.join('\n');
}

} // namespace

class TestAnswerLog : public QObject {
    Q_OBJECT

private slots:
    // Closed windows are released, as the event loop would.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // One run through every way a record comes about: Check before any
    // Listen, right and wrong answers, Repeat, a chord played and never
    // answered (next Listen, «Новый», the program's end), a check twice, the
    // check that ends the test, a level switch.
    void the_main_window_records_every_chord_and_answer()
    {
        windows_test::seed_settings(3, 1); // three chords a test, level 4
        RecordingSequencer sequencer;
        MessageAnswerer answerer;
        // 0.5 * 4 = 2 "e"; 0.25 * 4 = 1 "d"; 0.75 * 4 = 3 "c".
        auto form = std::make_unique<training::Form1>(
            sequencer, "/chords",
            std::make_unique<FixedRandom>(std::deque{0.5f, 0.25f, 0.75f, 0.5f, 0.25f}));
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const std::int64_t start = statistics::AnswerLog::system_time_ms();
        auto choose = [&](const QString& name) {
            form->List1->setCurrentItem(form->List1->findItems(name, Qt::MatchExactly).first());
        };
        auto click = [](QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); };

        choose("d");
        click(form->try_);     // before any Listen: against "a"
        click(form->Command1); // e
        click(form->Command2); // Repeat: no record
        choose("e");
        click(form->try_);
        click(form->try_); // disabled now: nothing
        choose("g");
        click(form->try_);      // the same chord checked again, wrong now
        click(form->Command1);  // d, never answered
        click(form->Command1);  // c: the d above is recorded
        form->Option2->click(); // level 7 from here on
        choose("c");
        click(form->try_); // the third chord: the test ends
        QVERIFY(form->results_window());
        form->results_window()->close();
        form->new_->trigger();
        click(form->Command1);       // 0.5 * 7 = 3.5: g
        form->new_->trigger();       // the g is recorded, unanswered, in test 2
        click(form->Command1);       // 0.25 * 7 = 1.75: e, in test 3
        form->answer_log().finish(); // the program's end
        form->answer_log().finish(); // nothing twice

        const std::vector<Seen> expected{
            {1, 4, 0, 1, false, false},         {1, 4, 2, 2, true, false},
            {1, 4, 2, 4, false, false},         {1, 4, 1, no_answer, false, false},
            {1, 4, 3, 3, true, true},           {2, 7, 4, no_answer, false, false},
            {3, 7, 2, no_answer, false, false},
        };
        const std::vector<AnswerRecord>& records = form->answer_log().records();
        const std::vector<Seen> got = seen(records);
        QVERIFY2(got == expected, qPrintable(describe(got)));
        const std::int64_t end = statistics::AnswerLog::system_time_ms();
        for (const AnswerRecord& record : records) {
            QCOMPARE(record.run, form->answer_log().run());
            QVERIFY(record.time_ms >= start && record.time_ms <= end);
        }
        // A chord's second answer keeps the time it was played.
        QCOMPARE(records[2].time_ms, records[1].time_ms);
    }

    // A history that comes in late gets the run's records first, then each new
    // one as it is made: none lost, none twice; off again, it gets nothing.
    void the_sink_gets_the_past_then_every_new_record()
    {
        std::int64_t now = 1000;
        statistics::AnswerLog log([&now] { return now++; });
        log.chord_played(4, 1);
        log.answer_checked(4, 1, 1, false);
        log.chord_played(4, 2);
        std::vector<AnswerRecord> stored;
        log.set_sink([&](const AnswerRecord& record) { stored.push_back(record); }, true);
        QCOMPARE(stored.size(), std::size_t(1));
        log.chord_played(4, 3); // the 2 goes unanswered
        log.answer_checked(4, 3, 0, true);
        QCOMPARE(stored, log.records());
        QCOMPARE(stored.size(), std::size_t(3));
        QCOMPARE(stored[0].time_ms, std::int64_t(1001));
        QCOMPARE(stored[0].run, std::int64_t(1000));

        log.set_sink({}, false);
        log.chord_played(4, 1);
        log.finish();
        QCOMPARE(stored.size(), std::size_t(3));
        QCOMPARE(log.records().size(), std::size_t(4));

        // Forgotten: the records go, the tests go on counting.
        log.forget();
        QVERIFY(log.records().empty());
        log.test_started();
        log.answer_checked(4, 0, 0, false);
        QCOMPARE(log.records().front().test, 2);
    }

    // Where the history is kept: XDG_DATA_HOME counts only when absolute;
    // the path keeps the environment's bytes, whatever their encoding.
    void history_location_data()
    {
        QTest::addColumn<QByteArray>("data_home");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("XDG_DATA_HOME") << QByteArray("/x/data") << QByteArray("/h")
                                       << QByteArray("/x/data/sozvuchnik/history.sqlite");
        QTest::newRow("relative XDG_DATA_HOME")
            << QByteArray("x/data") << QByteArray("/h")
            << QByteArray("/h/.local/share/sozvuchnik/history.sqlite");
        QTest::newRow("no XDG_DATA_HOME")
            << QByteArray() << QByteArray("/h/")
            << QByteArray("/h/.local/share/sozvuchnik/history.sqlite");
        // A service's HOME of "/" is nobody's home: the user database's is used.
        QTest::newRow("HOME is the root")
            << QByteArray() << QByteArray("/")
            << QByteArray::fromStdString(std::string(getpwuid(getuid())->pw_dir) +
                                         "/.local/share/sozvuchnik/history.sqlite");
        QTest::newRow("bytes, not UTF-8") << QByteArray("/d\xff\xfe") << QByteArray("/h")
                                          << QByteArray("/d\xff\xfe/sozvuchnik/history.sqlite");
    }
    void history_location()
    {
        QFETCH(QByteArray, data_home);
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, expected);
        const QByteArray saved_data = qgetenv("XDG_DATA_HOME"), saved_home = qgetenv("HOME");
        if (data_home.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", data_home);
        qputenv("HOME", home);
        const auto path = statistics::history_location();
        qputenv("XDG_DATA_HOME", saved_data);
        qputenv("HOME", saved_home);
        QVERIFY(path);
        QCOMPARE(QByteArray::fromStdString(path->string()), expected);
    }
};

QTEST_MAIN(TestAnswerLog)
#include "test_answer_log.moc"
