// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The statistics window through its real widgets over a real history in a
// data home of the test's own: what it shows of a known run, keeping and
// forgetting the history, the CSV, and what it does when the history or the
// CSV's place cannot be used.

#include "statistics/answer_log.h"
#include "statistics/history_database.h"
#include "statistics/history_location.h"
#include "statistics/kept_history.h"
#include "statistics/statistics_window.h"
#include "support/full_disk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sqlite3.h>

using statistics::AnswerLog;
using statistics::KeptHistory;
using statistics::StatisticsWindow;

namespace {

// A hand on the boxes the window asks and tells with: answers questions in
// turn (no when none is left), clicks OK on messages, and types a path into
// the file dialog.
class Hand : public QObject {
public:
    QStringList questions, messages;
    std::deque<bool> answers;
    QString save_as;

    Hand()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start();
    }

private:
    void act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                messages << box->text();
                ok->click();
                return;
            }
            questions << box->text();
            const bool yes = !answers.empty() && answers.front();
            if (!answers.empty())
                answers.pop_front();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (save_as.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(save_as);
            static_cast<QDialog*>(dialog)->accept();
        }
    }
    QTimer timer_;
};

// A data home of the test's own, and a clock that steps a second a reading.
struct Home {
    QTemporaryDir dir;
    Home() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    std::filesystem::path history() const { return *statistics::history_location(); }
    // Every file under the data home.
    QStringList files() const
    {
        QStringList all;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        return all;
    }
};

std::int64_t fake_now = 0;
std::int64_t step_clock()
{
    return fake_now += 1000;
}

// Two tests: e→e, em→e, em→e, e→em, a unanswered, em→em (the end); then
// em→em, e→e (the end).
void take_two_tests(AnswerLog& log)
{
    auto answer = [&](int played, int answered, bool ends = false) {
        log.chord_played(9, std::int16_t(played));
        if (answered >= 0)
            log.answer_checked(9, std::int16_t(played), std::int16_t(answered), ends);
    };
    answer(2, 2);
    answer(7, 2);
    answer(7, 2);
    answer(2, 7);
    answer(0, -1);
    answer(7, 7, true);
    log.test_started();
    answer(7, 7);
    answer(2, 2, true);
}

QString text(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString("(none)");
}

QStringList periods(StatisticsWindow* window)
{
    QStringList names;
    for (int i = 0; i < window->period_choice()->count(); ++i)
        names << window->period_choice()->itemText(i);
    return names;
}

void choose_period(StatisticsWindow* window, const QString& name)
{
    window->period_choice()->setCurrentIndex(window->period_choice()->findText(name));
}

// The main window stand-in and the statistics window over it.
struct Open {
    QWidget main;
    QPointer<StatisticsWindow> window;
    Open(AnswerLog& log, KeptHistory& history)
    {
        main.resize(300, 220);
        main.show();
        window = new StatisticsWindow(&main, log, history, AnswerLog::system_time_ms());
        window->open();
    }
    ~Open() { delete window.data(); }
};

} // namespace

class TestStatisticsWindow : public QObject {
    Q_OBJECT

private slots:
    // Closed windows are released, as the event loop would.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void this_runs_table_matrix_confusions_and_progress()
    {
        Home home;
        AnswerLog log(step_clock);
        take_two_tests(log);
        KeptHistory history(home.history());
        Open open(log, history);
        StatisticsWindow* window = open.window;
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!open.main.isEnabled());

        // Without a kept history there is this run only.
        QCOMPARE(periods(window), QStringList{"Этот запуск"});
        QVERIFY(!window->keep_choice()->isChecked());

        QTableWidget* table = window->chord_table();
        QCOMPARE(table->rowCount(), 10);
        QCOMPARE(table->verticalHeaderItem(7)->text(), QString("em"));
        // Played, answered, right, per cent, for e, em and a.
        QCOMPARE(QStringList(
                     {text(table, 2, 0), text(table, 2, 1), text(table, 2, 2), text(table, 2, 3)}),
                 QStringList({"3", "3", "2", "67 %"}));
        QCOMPARE(QStringList(
                     {text(table, 7, 0), text(table, 7, 1), text(table, 7, 2), text(table, 7, 3)}),
                 QStringList({"4", "4", "2", "50 %"}));
        QCOMPARE(QStringList({text(table, 0, 0), text(table, 0, 1), text(table, 0, 3)}),
                 QStringList({"1", "0", "—"}));
        QCOMPARE(table->item(7, 2)->data(Qt::AccessibleTextRole).toString(),
                 QString("em, верно 2"));

        QTableWidget* matrix = window->matrix();
        QCOMPARE(text(matrix, 7, 2), QString("2"));
        QCOMPARE(text(matrix, 2, 7), QString("1"));
        QCOMPARE(text(matrix, 7, 7), QString("2"));
        QCOMPARE(text(matrix, 0, 0), QString(""));
        QCOMPARE(matrix->horizontalHeaderItem(2)->text(), QString("e"));
        QCOMPARE(matrix->item(7, 2)->data(Qt::AccessibleTextRole).toString(),
                 QString("em, ответ e, 2"));
        QCOMPARE(matrix->item(3, 5)->data(Qt::AccessibleTextRole).toString(),
                 QString("c, ответ am, 0"));
        // Coloured by the row's share: wrong ones toward red, right ones toward green.
        const QColor wrong = matrix->item(7, 2)->background().color();
        const QColor right = matrix->item(7, 7)->background().color();
        QVERIFY(wrong.red() > wrong.green());
        QVERIFY(right.green() > right.red());
        QCOMPARE(matrix->item(0, 1)->background().style(), Qt::NoBrush);

        QVERIFY2(window->most_confused()->text().startsWith("em принимаете за e: 2 раза из 4"),
                 qPrintable(window->most_confused()->text()));

        // Progress: per cent right of each finished test, in order.
        auto* chart = window->chart()->chart();
        auto* line = qobject_cast<QLineSeries*>(chart->series().first());
        QVERIFY(line);
        QCOMPARE(line->points(), (QList<QPointF>{{1, 100.0 * 2 / 6}, {2, 100}}));
        const QStringList points = window->chart_text().split('\n');
        QCOMPARE(points.size(), 2);
        QVERIFY2(points[0].startsWith("Тест 1, ") &&
                     points[0].endsWith("Много: верно 2 из 6, 33 %"),
                 qPrintable(points[0]));
        QVERIFY(points[1].endsWith("верно 2 из 2, 100 %"));
        QVERIFY(window->chart()->accessibleDescription().contains("верно 2 из 6"));

        // Esc closes it and gives the main window back; nothing was written.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(open.main.isEnabled());
        QCOMPARE(home.files(), QStringList());
    }

    // Turning the history on stores the run so far and what follows; a next
    // run finds it under "today"; turning it off asks, and deletes on yes.
    void keeping_the_history_across_runs_and_turning_it_off()
    {
        Home home;
        Hand hand;
        auto log = std::make_unique<AnswerLog>();
        take_two_tests(*log);
        {
            KeptHistory history(home.history());
            history.attach(*log, nullptr);
            Open open(*log, history);
            open.window->keep_choice()->click();
            QVERIFY(open.window->keep_choice()->isChecked());
            QCOMPARE(hand.messages, QStringList());
            QVERIFY(std::filesystem::exists(home.history()));
            QCOMPARE(periods(open.window),
                     QStringList({"Этот запуск", "Сегодня", "Последние 7 дней", "Всё время"}));
            log->chord_played(4, 1); // recorded with the history on: stored at the end
            log->finish();
        }
        // The next run: the history opens as the program's start does it.
        const std::vector<statistics::AnswerRecord> first_run = log->records();
        log = std::make_unique<AnswerLog>();
        KeptHistory history(home.history());
        history.open_existing();
        history.attach(*log, nullptr);
        QVERIFY(history.kept());
        Open open(*log, history);
        QVERIFY(open.window->keep_choice()->isChecked());
        QCOMPARE(text(open.window->chord_table(), 2, 0), QString("0")); // this run: nothing yet
        choose_period(open.window, "Сегодня");
        QCOMPARE(open.window->shown(), first_run);
        QCOMPARE(text(open.window->chord_table(), 2, 0), QString("3"));

        // Off, answered no: still kept. Answered yes: gone, this run only.
        hand.answers = {false};
        open.window->keep_choice()->click();
        QCOMPARE(hand.questions, QStringList{"Перестать запоминать ответы и удалить историю?"});
        QVERIFY(open.window->keep_choice()->isChecked());
        QVERIFY(std::filesystem::exists(home.history()));
        hand.answers = {true};
        open.window->keep_choice()->click();
        QVERIFY(!open.window->keep_choice()->isChecked());
        QCOMPARE(home.files(), QStringList());
        QCOMPARE(periods(open.window), QStringList{"Этот запуск"});
        QCOMPARE(hand.messages, QStringList());
    }

    void forget_all_asks_first()
    {
        Home home;
        Hand hand;
        AnswerLog log;
        take_two_tests(log);
        KeptHistory history(home.history());
        history.attach(log, nullptr);
        Open open(log, history);
        open.window->keep_choice()->click();
        choose_period(open.window, "Всё время");
        QCOMPARE(open.window->shown().size(), std::size_t(8));

        hand.answers = {false};
        open.window->forget_button()->click();
        QCOMPARE(open.window->shown().size(), std::size_t(8));
        hand.answers = {true};
        open.window->forget_button()->click();
        QCOMPARE(hand.questions.size(), 2);
        QVERIFY(log.records().empty());
        QVERIFY(open.window->shown().empty());
        QCOMPARE(open.window->most_confused()->text(), QString("Ответов пока нет."));
        // Still kept, empty, and recording.
        QVERIFY(open.window->keep_choice()->isChecked());
        log.chord_played(4, 3);
        log.answer_checked(4, 3, 3, false);
        open.window->period_choice()->setCurrentIndex(0);
        choose_period(open.window, "Всё время");
        QCOMPARE(open.window->shown(), log.records());
        QCOMPARE(hand.messages, QStringList());
    }

    // What is in the history's place cannot be used: one message, the window
    // shows this run only, turning the history on fails too, and the file is
    // left byte for byte as it was.
    void a_history_that_cannot_be_used_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("folder");
        QTest::newRow("not SQLite") << QByteArray("my notes, not a database\n") << false;
        QTest::newRow("damaged") << QByteArray("SQLite format 3\0garbage garbage garbage", 40)
                                 << false;
        QTest::newRow("a folder") << QByteArray() << true;
    }
    void a_history_that_cannot_be_used()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, folder);
        Home home;
        std::filesystem::create_directories(home.history().parent_path());
        if (folder) {
            std::filesystem::create_directory(home.history());
        } else {
            std::ofstream(home.history(), std::ios::binary)
                .write(content.constData(), content.size());
        }
        Hand hand;
        AnswerLog log;
        take_two_tests(log);
        QVERIFY(statistics::history_exists());
        KeptHistory history(home.history());
        history.open_existing();
        history.attach(log, nullptr);
        QCOMPARE(hand.messages.size(), 1);
        QVERIFY2(hand.messages[0].endsWith("Статистика покажет только этот запуск."),
                 qPrintable(hand.messages[0]));
        QVERIFY(!history.kept());

        Open open(log, history);
        QCOMPARE(periods(open.window), QStringList{"Этот запуск"});
        QCOMPARE(open.window->shown(), log.records());
        open.window->keep_choice()->click();
        QCOMPARE(hand.messages.size(), 2);
        QVERIFY(!open.window->keep_choice()->isChecked());
        if (folder) {
            QVERIFY(std::filesystem::is_directory(home.history()));
        } else {
            std::ifstream in(home.history(), std::ios::binary);
            const std::string now((std::istreambuf_iterator<char>(in)), {});
            QCOMPARE(QByteArray::fromStdString(now), content);
        }
    }

    // The disk fills while answers are stored: one message, this run is
    // shown from memory, recording stays stopped for the run, and what was
    // stored before is there for the next run.
    void a_full_disk_stops_recording_for_the_run()
    {
        // Room for a history with a few answers, then filled.
        test_support::FullDisk disk("512k");
        if (!disk.skip_reason().isEmpty())
            QSKIP(qPrintable(disk.skip_reason()));
        qputenv("XDG_DATA_HOME", disk.path().toUtf8());
        Hand hand;
        AnswerLog log;
        log.chord_played(4, 1);
        log.answer_checked(4, 1, 1, false);
        {
            KeptHistory history(statistics::history_location());
            history.attach(log, nullptr);
            const std::optional<std::string> refused = history.turn_on();
            QVERIFY2(!refused, refused ? refused->c_str() : "");
            QVERIFY(history.kept());
            QCOMPARE(history.load(0).size(), std::size_t(1));
            QVERIFY(disk.fill());
            for (int i = 0; i < 20; ++i) {
                log.chord_played(4, 2);
                log.answer_checked(4, 2, 3, false);
            }
            QTRY_COMPARE(hand.messages.size(), 1);
            QVERIFY2(hand.messages[0].contains("на диске нет места") &&
                         hand.messages[0].endsWith("до конца работы программы."),
                     qPrintable(hand.messages[0]));
            QVERIFY(!history.kept());
            Open open(log, history);
            QCOMPARE(periods(open.window), QStringList{"Этот запуск"});
            QCOMPARE(open.window->shown().size(), std::size_t(21));
            open.window->keep_choice()->click(); // refused: the run's records would go twice
            QVERIFY(!open.window->keep_choice()->isChecked());
            log.chord_played(4, 3);
            QTest::qWait(50);
            QCOMPARE(hand.messages.size(), 2);
        }
        auto reopened = statistics::HistoryDatabase::open_existing(*statistics::history_location());
        auto* database = std::get_if<std::unique_ptr<statistics::HistoryDatabase>>(&reopened);
        QVERIFY(database && *database);
        const std::vector<statistics::AnswerRecord> kept = (*database)->load(0);
        QVERIFY(!kept.empty());
        QCOMPARE(kept.front(), log.records().front());
    }

    // Every record of the period as CSV, through the file dialog, read back;
    // a place that cannot be written: a message and no file.
    void save_as_csv()
    {
        Home home;
        Hand hand;
        AnswerLog log;
        take_two_tests(log);
        KeptHistory history(home.history());
        Open open(log, history);
        QTemporaryDir out;
        hand.save_as = out.filePath("ответы.csv");
        open.window->csv_button()->click();
        QCOMPARE(hand.messages, QStringList());
        QFile csv(hand.save_as);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 8);
        QVERIFY(lines[0].startsWith("time,"));
        QVERIFY2(lines[2].contains(",em,e,"), qPrintable(lines[2])); // em taken for e
        QVERIFY2(lines[5].contains(",a,,"), qPrintable(lines[5]));   // a, never answered

        hand.save_as = out.filePath("нет такой папки/ответы.csv");
        open.window->csv_button()->click();
        QCOMPARE(hand.messages.size(), 1);
        QVERIFY(!QFile::exists(hand.save_as));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ответы.csv"});
    }

    // «Сегодня» and «Последние 7 дней» are days of the calendar: an answer
    // dated after today (the clock was ahead, or has been set back since)
    // belongs to neither; «Всё время» has it.
    void the_periods_end_with_today()
    {
        Home home;
        const std::int64_t now = AnswerLog::system_time_ms();
        const std::int64_t day = 86'400'000;
        {
            auto created = statistics::HistoryDatabase::create(home.history());
            auto& database = std::get<std::unique_ptr<statistics::HistoryDatabase>>(created);
            for (const std::int64_t at : {now - day, now, now + 3 * day}) {
                statistics::AnswerRecord record;
                record.time_ms = record.run = at;
                record.test = 1;
                record.level = 9;
                QVERIFY(!database->append(record));
            }
        }
        AnswerLog log;
        KeptHistory history(home.history());
        history.open_existing();
        history.attach(log, nullptr);
        Open open(log, history);
        auto times = [&] {
            std::vector<std::int64_t> all;
            for (const statistics::AnswerRecord& record : open.window->shown())
                all.push_back(record.time_ms);
            return all;
        };
        choose_period(open.window, "Сегодня");
        QCOMPARE(times(), std::vector<std::int64_t>{now});
        choose_period(open.window, "Последние 7 дней");
        QCOMPARE(times(), (std::vector<std::int64_t>{now - day, now}));
        choose_period(open.window, "Всё время");
        QCOMPARE(times(), (std::vector<std::int64_t>{now - day, now, now + 3 * day}));
    }

    // A year of practice: 100,000 answers of a, 5,000 finished tests. The
    // tables widen to six-digit counts when the period changes (not «10…»),
    // and the chart draws the latest 500 tests, numbered as they were taken.
    void a_long_history_fits_and_charts_its_latest_tests()
    {
        Home home;
        {
            auto created = statistics::HistoryDatabase::create(home.history());
            QVERIFY(std::get_if<std::unique_ptr<statistics::HistoryDatabase>>(&created));
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(home.history().c_str(), &db), SQLITE_OK);
        const char* fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
            " INSERT INTO answers (time_ms, run, test, level, played, answered, correct,"
            " ends_test) SELECT 1000 * i, 1, 1 + (i - 1) / 20, 9, 0, 0, 1, i % 20 = 0 FROM n";
        QCOMPARE(sqlite3_exec(db, fill, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        AnswerLog log;
        KeptHistory history(home.history());
        history.open_existing();
        history.attach(log, nullptr);
        Open open(log, history);
        QVERIFY(QTest::qWaitForWindowExposed(open.window));
        choose_period(open.window, "Всё время");
        QCOMPARE(text(open.window->matrix(), 0, 0), QString("100000"));
        // Each cell's text whole: within its column, less the style's text
        // margins and the grid line (what the style elides by).
        for (QTableWidget* table : {open.window->chord_table(), open.window->matrix()}) {
            const int margin =
                table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column) {
                    const QString cell = text(table, row, column);
                    QVERIFY2(table->columnWidth(column) - 1 - 2 * margin >=
                                 table->fontMetrics().horizontalAdvance(cell),
                             qPrintable(table->accessibleName() + ": " + cell));
                }
        }

        auto* line = qobject_cast<QLineSeries*>(open.window->chart()->chart()->series().first());
        QCOMPARE(line->count(), 500);
        QCOMPARE(line->at(0).x(), 4501.0);
        QCOMPARE(line->at(499).x(), 5000.0);
        QVERIFY(open.window->chart()->chart()->title().contains("последние 500 из 5000"));
        QVERIFY(open.window->chart()->accessibleDescription().startsWith(
            "Законченных тестов: 5000, последние 30:\nТест 4971, "));
    }
};

QTEST_MAIN(TestStatisticsWindow)
#include "test_statistics_window.moc"
