// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The history against the way programs really end and meet: a recording
// program killed at random moments (its next start finds the history whole,
// at most the answer in flight missing), and two programs recording at once
// (both keep every record, no "database is locked").
#include "statistics/history_database.h"
#include "test_history_records.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <random>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using statistics::AnswerRecord;
using statistics::HistoryDatabase;
using statistics::HistoryFailure;

namespace {

constexpr int kills = 30;

struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child start_child(const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(SOZ_HISTORY_CHILD)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(SOZ_HISTORY_CHILD, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Everything the child wrote until it ended (or the timeout passed).
std::string read_to_end(int fd, int timeout_ms = 60000)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1)
            break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return text;
}

// The last whole line's count: what the child had reported stored.
long long last_count(const std::string& output)
{
    const std::size_t end = output.rfind('\n');
    if (end == std::string::npos)
        return 0;
    const std::size_t begin = output.rfind('\n', end - 1);
    return std::atoll(output.substr(begin == std::string::npos ? 0 : begin + 1).c_str());
}

std::string integrity(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string result = "error";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
                return 0;
            },
            &result, nullptr);
    sqlite3_close(db);
    return result;
}

} // namespace

class TestHistoryKill : public QObject {
    Q_OBJECT

private slots:
    // A child appends numbered records and prints its count after each
    // commit; it is killed at a random moment, some kills landing while it
    // creates or opens the history, most while it writes. After each kill the
    // history opens, is whole, and holds exactly the records reported plus
    // at most the one in flight.
    void killed_recording_loses_at_most_the_answer_in_flight()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = QFile::encodeName(dir.path()).toStdString() + "/h/history.sqlite";
        std::mt19937 random(std::random_device{}());
        long long stored = 0;
        int kills_while_writing = 0;
        // How long a child takes from its start to its first commit, as last
        // seen: the early kills land anywhere in it (start-up, create, open).
        auto to_first_commit = std::chrono::microseconds(20000);
        for (int kill = 0; kill < kills; ++kill) {
            const auto started = std::chrono::steady_clock::now();
            const Child child = start_child({"append-loop", path, std::to_string(stored)});
            QVERIFY(child.pid > 0);
            const bool early = kill % 4 == 1;
            if (!early) {
                // wait for its first commit, then let it write a little longer
                pollfd p{child.output, POLLIN, 0};
                QVERIFY(::poll(&p, 1, 30000) == 1);
                to_first_commit = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
            }
            const int range_us = early ? int(to_first_commit.count()) : 20000;
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, range_us)(random)));
            ::kill(child.pid, SIGKILL);
            int status = 0;
            QCOMPARE(::waitpid(child.pid, &status, 0), child.pid);
            const std::string output = read_to_end(child.output);
            QVERIFY2(output.find("failure") == std::string::npos, output.c_str());
            const long long reported = output.empty() ? stored : last_count(output);
            QVERIFY(reported >= stored);

            auto opened = HistoryDatabase::open_existing(path);
            QVERIFY2(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened),
                     std::get_if<HistoryFailure>(&opened)
                         ? std::get_if<HistoryFailure>(&opened)->message.c_str()
                         : "");
            const auto& database = std::get<std::unique_ptr<HistoryDatabase>>(opened);
            if (!database) { // killed before the history was made
                QCOMPARE(stored, 0LL);
                continue;
            }
            const std::vector<AnswerRecord> records = database->load();
            QVERIFY2(records.size() == std::size_t(reported) ||
                         records.size() == std::size_t(reported + 1),
                     qPrintable(QString("kill %1: %2 stored, %3 reported")
                                    .arg(kill)
                                    .arg(records.size())
                                    .arg(reported)));
            for (std::size_t n = 0; n < records.size(); ++n)
                QCOMPARE(records[n], history_test::numbered_record(std::int64_t(n)));
            QCOMPARE(integrity(path), "ok");
            if (records.size() > std::size_t(stored))
                ++kills_while_writing;
            stored = static_cast<long long>(records.size());
        }
        qInfo("%d kills, %d of them among the writes; %lld records stored", kills,
              kills_while_writing, stored);
        // most kills must have landed among the writes, not only before them
        QVERIFY2(kills_while_writing >= kills / 2,
                 qPrintable(QString::number(kills_while_writing)));
        // and whatever a kill left half-made goes with the history
        QVERIFY(HistoryDatabase::forget(path));
        const QString folder = QFileInfo(QString::fromStdString(path)).path();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Two programs record into one history at once, each making it if it is
    // not there yet: both keep every record, and neither sees the database
    // locked.
    void two_programs_recording_at_once_keep_every_record()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = QFile::encodeName(dir.path()).toStdString() + "/h/history.sqlite";
        constexpr int each = 500;
        const Child first = start_child({"append", path, "1", std::to_string(each)});
        const Child second = start_child({"append", path, "2", std::to_string(each)});
        for (const Child& child : {first, second}) {
            QVERIFY(child.pid > 0);
            const std::string output = read_to_end(child.output, 120000);
            int status = 0;
            QCOMPARE(::waitpid(child.pid, &status, 0), child.pid);
            QCOMPARE(QString::fromStdString(output).trimmed(), QString("stored %1").arg(each));
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        auto opened = HistoryDatabase::open_existing(path);
        QVERIFY(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened));
        const auto records = std::get<std::unique_ptr<HistoryDatabase>>(opened)->load();
        QCOMPARE(records.size(), std::size_t(2 * each));
        for (const std::int64_t run : {1, 2}) {
            std::vector<AnswerRecord> of_run;
            for (const AnswerRecord& record : records)
                if (record.run == run)
                    of_run.push_back(record);
            QCOMPARE(of_run.size(), std::size_t(each));
            for (std::size_t n = 0; n < of_run.size(); ++n)
                QCOMPARE(of_run[n], history_test::numbered_record(std::int64_t(n), run));
        }
        QCOMPARE(integrity(path), "ok");
    }
};

QTEST_APPLESS_MAIN(TestHistoryKill)
#include "test_history_kill.moc"
