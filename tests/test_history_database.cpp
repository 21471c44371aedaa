// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The history on real files through a real SQLite: made only when asked,
// records stored and read back, the upgrade from version 1, forget() and the
// writer's thread.
#include "statistics/history_database.h"
#include "statistics/history_writer.h"
#include "test_history_records.h"
#include "test_history_sql.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using history_test::raw_sql;
using statistics::AnswerRecord;
using statistics::HistoryDatabase;
using statistics::HistoryFailure;

namespace {

std::unique_ptr<HistoryDatabase> opened(HistoryDatabase::OpenResult result)
{
    if (auto* failure = std::get_if<HistoryFailure>(&result)) {
        qWarning("%s", failure->message.c_str());
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<HistoryDatabase>>(result));
}

bool exists(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::vector<AnswerRecord> numbered(int count, int first = 0)
{
    std::vector<AnswerRecord> records;
    for (int n = first; n < first + count; ++n)
        records.push_back(history_test::numbered_record(n));
    return records;
}

} // namespace

class TestHistoryDatabase : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::string path_;

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = QFile::encodeName(dir_->path()).toStdString() + "/sozvuchnik/history.sqlite";
    }

    // Nothing exists until create(); what is appended is read back whole, in
    // time order, from this connection and from the next; load(since) gives
    // the records from that moment on.
    void records_are_kept_across_openings()
    {
        QVERIFY(opened(HistoryDatabase::open_existing(path_)) == nullptr);
        QVERIFY(!exists(path_));

        const std::vector<AnswerRecord> records = numbered(25);
        {
            auto database = opened(HistoryDatabase::create(path_));
            QVERIFY(database);
            // out of order on purpose: read back by time
            for (std::size_t i = 0; i < records.size(); ++i)
                QVERIFY(!database->append(records[(i * 7) % records.size()]));
            QCOMPARE(database->load(), records);
        }
        QCOMPARE(raw_sql(path_, "PRAGMA user_version"), "2");
        QCOMPARE(raw_sql(path_, "PRAGMA journal_mode"), "wal");
        auto database = opened(HistoryDatabase::open_existing(path_));
        QVERIFY(database);
        QCOMPARE(database->load(), records);
        const std::vector<AnswerRecord> tail(records.begin() + 20, records.end());
        QCOMPARE(database->load(records[20].time_ms), tail);
        // create() on an existing history opens it as it is
        database.reset();
        QCOMPARE(opened(HistoryDatabase::create(path_))->load(), records);
    }

    // A file of version 1 (before answers on the guitar) is upgraded in
    // place: its records read as answers from the list, new ones keep their
    // way, and the version is 2 afterwards.
    void version_1_is_upgraded()
    {
        QVERIFY(QDir().mkpath(dir_->path() + "/sozvuchnik"));
        QCOMPARE(raw_sql(path_, R"(
            PRAGMA journal_mode = WAL;
            CREATE TABLE answers (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,
                run INTEGER NOT NULL, test INTEGER NOT NULL, level INTEGER NOT NULL,
                played INTEGER NOT NULL, answered INTEGER, correct INTEGER NOT NULL,
                ends_test INTEGER NOT NULL);
            CREATE INDEX answers_by_time ON answers (time_ms);
            INSERT INTO answers VALUES (1, 1000, 7, 1, 4, 2, 2, 1, 0);
            INSERT INTO answers VALUES (2, 2000, 7, 1, 4, 3, NULL, 0, 1);
            PRAGMA user_version = 1;
            SELECT 'built';)"),
                 "built");

        auto database = opened(HistoryDatabase::open_existing(path_));
        QVERIFY(database);
        std::vector<AnswerRecord> expected(2);
        expected[0] = {1000, 7, 1, 4, 2, 2, true, false, statistics::AnswerWay::list};
        expected[1] = {
            2000, 7, 1, 4, 3, statistics::no_answer, false, true, statistics::AnswerWay::list};
        QCOMPARE(database->load(), expected);
        const AnswerRecord on_guitar = history_test::numbered_record(1);
        QCOMPARE(on_guitar.way, statistics::AnswerWay::guitar);
        QVERIFY(!database->append(on_guitar));
        expected.push_back(on_guitar);
        database.reset();
        QCOMPARE(opened(HistoryDatabase::open_existing(path_))->load(), expected);
        QCOMPARE(raw_sql(path_, "PRAGMA user_version"), "2");
        QCOMPARE(raw_sql(path_, "PRAGMA integrity_check"), "ok");
    }

    // forget() refuses while the history is open in this process; closed, it
    // takes the database, its -wal and -shm away, and the next create()
    // starts empty.
    void forget_deletes_the_closed_history()
    {
        auto database = opened(HistoryDatabase::create(path_));
        QVERIFY(database);
        QVERIFY(!database->append(history_test::numbered_record(0)));
        QVERIFY(exists(path_ + "-wal"));
        QVERIFY(!HistoryDatabase::forget(path_));
        QCOMPARE(database->load().size(), std::size_t(1));

        database.reset();
        QVERIFY(HistoryDatabase::forget(path_));
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(!exists(path_ + suffix), suffix);
        QVERIFY(HistoryDatabase::forget(path_)); // nothing left to forget
        QVERIFY(opened(HistoryDatabase::create(path_))->load().empty());
    }

    // A -wal left without its database (a deletion cut short) must not be
    // played into the new history that create() makes at the same path.
    void create_ignores_a_stray_wal()
    {
        {
            auto database = opened(HistoryDatabase::create(path_));
            QVERIFY(database);
            for (const AnswerRecord& record : numbered(5))
                QVERIFY(!database->append(record));
            // keep the records in the -wal: copy it while this connection is open
            QVERIFY(QFile::copy(QString::fromStdString(path_ + "-wal"),
                                QString::fromStdString(path_ + "-wal.kept")));
        }
        QVERIFY(HistoryDatabase::forget(path_));
        QVERIFY(QFile::rename(QString::fromStdString(path_ + "-wal.kept"),
                              QString::fromStdString(path_ + "-wal")));
        QVERIFY(QFileInfo(QString::fromStdString(path_ + "-wal")).size() > 0);

        auto database = opened(HistoryDatabase::create(path_));
        QVERIFY(database);
        QVERIFY(database->load().empty());
        database.reset();
        QCOMPARE(raw_sql(path_, "PRAGMA integrity_check"), "ok");
    }

    // A create() killed halfway leaves its temporary database beside the
    // history; the next create() takes it away, but not one that a running
    // program is still making.
    void create_removes_what_a_killed_create_left()
    {
        const pid_t gone = fork();
        if (gone == 0)
            _exit(0);
        QVERIFY(gone > 0 && waitpid(gone, nullptr, 0) == gone);
        const QString folder = QFileInfo(QString::fromStdString(path_)).path();
        QVERIFY(QDir().mkpath(folder));
        const QString abandoned = QString(".history.sqlite.new-%1-7").arg(gone);
        const QString in_progress = QString(".history.sqlite.new-%1-8").arg(getpid());
        for (const QString& name : {abandoned, abandoned + "-journal", in_progress})
            QVERIFY(QFile(folder + "/" + name).open(QIODevice::WriteOnly));

        QVERIFY(opened(HistoryDatabase::create(path_)));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({in_progress, "history.sqlite"}));
    }

    // post() only queues: while another program holds the history's write
    // lock (the writer's thread waits for it) posting still returns at once,
    // and everything posted is stored, in order, by the time the writer is
    // gone.
    void writer_posts_without_waiting_and_stores_everything()
    {
        const std::vector<AnswerRecord> records = numbered(50);
        std::atomic<int> failures = 0;
        {
            statistics::HistoryWriter writer(opened(HistoryDatabase::create(path_)),
                                             [&failures](const HistoryFailure&) { ++failures; });
            sqlite3* other = nullptr;
            QCOMPARE(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            const auto start = std::chrono::steady_clock::now();
            for (const AnswerRecord& record : records)
                writer.post(record);
            const auto posting = std::chrono::steady_clock::now() - start;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(300)); // the writer waits meanwhile
            QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
            QVERIFY2(
                posting < std::chrono::milliseconds(250),
                qPrintable(QString("posting took %1 ms")
                               .arg(std::chrono::duration_cast<std::chrono::milliseconds>(posting)
                                        .count())));
            writer.drain();
            QCOMPARE(opened(HistoryDatabase::open_existing(path_))->load(), records);
        }
        QCOMPARE(failures.load(), 0);
    }
};

QTEST_APPLESS_MAIN(TestHistoryDatabase)
#include "test_history_database.moc"
