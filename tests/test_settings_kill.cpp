// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings are written by a child process that is killed at random
// moments; after every kill each value must hold exactly the bytes of one of
// the two numbers the child alternates between.
#include "settings/module1.h"
#include "settings/setting_value.h"
#include "support/settings_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace settings_test;

constexpr int kills = 1000;
constexpr std::int16_t old_number = 7;
constexpr std::int16_t new_number = -32768; // another length, so a torn write shows

// Starts the writer with its stdout on a pipe; returns its pid and the pipe.
std::pair<pid_t, int> start_writer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string a = std::to_string(old_number);
        const std::string b = std::to_string(new_number);
        execl(SOZ_SETTINGS_CHILD, SOZ_SETTINGS_CHILD, "write-loop", a.c_str(), b.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Waits for the writer's first line, which it prints once it writes.
bool wait_until_writing(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1)
        return false;
    char line[16];
    return read(fd, line, sizeof line) > 0;
}

} // namespace

class TestSettingsKill : public QObject {
    Q_OBJECT

private slots:
    void killed_writer_never_leaves_a_torn_value()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        const QString folder = home.path() + "/Software/sozvuchnik/config";

        // The kills must land anywhere in the first few writes, however long a
        // write takes on this disk: time some here, with the same code.
        QVERIFY(settings::Module1::open_key());
        constexpr int timed_pairs = 20;
        const auto timing_start = std::chrono::steady_clock::now();
        for (int i = 0; i < timed_pairs; ++i) {
            QVERIFY(settings::Module1::write_setting(settings::Module1::sounds_name, old_number));
            QVERIFY(settings::Module1::write_setting(settings::Module1::dif_name, old_number));
        }
        const auto pair_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - timing_start)
                                 .count() /
                             timed_pairs;
        settings::Module1::close_key();

        const QByteArray old_bytes =
            QByteArray::fromStdString(settings::format_setting(old_number));
        const QByteArray new_bytes =
            QByteArray::fromStdString(settings::format_setting(new_number));
        const unsigned seed = std::random_device{}();
        const int longest_delay_us = std::max(3000, int(10 * pair_us));
        qInfo("seed %u; a pair of writes takes %lld us; kills up to %d us after the start", seed,
              static_cast<long long>(pair_us), longest_delay_us);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delay_us(0, longest_delay_us);

        int seen_old = 0;
        int seen_new = 0;
        int kills_leaving_temp_files = 0;
        qsizetype leftovers_before = 0;
        for (int k = 0; k < kills; ++k) {
            const auto [pid, out] = start_writer();
            QVERIFY2(pid > 0, "fork failed");
            const bool writing = wait_until_writing(out);
            if (writing)
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            close(out);
            QVERIFY2(writing, "the writer did not start writing");
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                     qPrintable(QString("the writer ended by itself, status %1").arg(status)));

            for (const char* name : {settings::Module1::sounds_name, settings::Module1::dif_name}) {
                const QByteArray bytes = file_bytes(folder + '/' + name);
                QVERIFY2(bytes == old_bytes || bytes == new_bytes,
                         qPrintable(QString("kill %1: %2 holds \"%3\"")
                                        .arg(k)
                                        .arg(name, QString::fromLatin1(bytes.toHex(' ')))));
                (bytes == old_bytes ? seen_old : seen_new) += 1;
            }
            const qsizetype leftovers =
                QDir(folder).entryList(QDir::Files | QDir::Hidden).size() - 2;
            if (leftovers > leftovers_before)
                ++kills_leaving_temp_files;
            leftovers_before = leftovers;
        }
        qInfo("values seen: %d old, %d new; %d of %d kills left a temporary file", seen_old,
              seen_new, kills_leaving_temp_files, kills);
        // Both numbers turning up and kills leaving temporary files behind show
        // that the kills landed in the middle of writes.
        QVERIFY(seen_old > 0 && seen_new > 0);
        QVERIFY(kills_leaving_temp_files > 0);

        // Whatever the kills left in the folder, the start-up read finds the
        // two values themselves.
        std::string shown;
        settings::Module1::startup_read([&shown](const std::string& text) { shown += text; });
        QCOMPARE(QString::fromStdString(shown), QString());
        for (const std::int16_t number : {settings::Module1::sounds, settings::Module1::dif})
            QVERIFY2(number == old_number || number == new_number,
                     qPrintable(QString::number(number)));
    }

    void leftover_temporary_files_are_not_values()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        const QString folder = home.path() + "/Software/sozvuchnik/config";
        QVERIFY(QDir().mkpath(folder));
        // What an interrupted write leaves: a temporary file beside a value,
        // and beside a value that was never written.
        for (const QString name : {"sounds.Xa1b2c", "dif.Qz9y8x", ".sounds.tmp", "dif~"}) {
            QFile file(folder + '/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("25");
        }
        QVERIFY(settings::Module1::open_key());
        QVERIFY(settings::Module1::write_setting(settings::Module1::sounds_name, 3));
        settings::Module1::close_key();

        settings::Module1::startup_read(nullptr);
        QCOMPARE(settings::Module1::sounds, std::int16_t(3));
        QCOMPARE(settings::Module1::dif, settings::Module1::default_dif);
        QCOMPARE(file_bytes(folder + "/dif"), QByteArray("1"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsKill)
#include "test_settings_kill.moc"
