// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings store where the disk is not as the program left it: folders
// replaced by files, folders the user may not change, values that are not
// files, a disk without free space, no home folder.
#include "settings/module1.h"
#include "support/full_disk.h"
#include "support/settings_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace settings_test;

const QString key_subpath = QStringLiteral("/Software/sozvuchnik/config");

struct StartupOutcome {
    QString message;
    std::int16_t sounds;
    std::int16_t dif;
    bool key_left_open;
    QString config_home;
};

StartupOutcome run_startup_read()
{
    std::string shown;
    settings::Module1::startup_read([&shown](const std::string& text) { shown += text; });
    const auto home = platform::config_home();
    return {QString::fromStdString(shown), settings::Module1::sounds, settings::Module1::dif,
            settings::Module1::cfg_key.has_value(),
            QString::fromStdString(home.value_or("<none>"))};
}

// Prepares child to run the settings child with args as a user that may not
// change files it does not own. Root ignores permission bits, so as root the
// child drops to uid (nobody unless told otherwise); otherwise it runs as
// ourselves. An empty config_home runs the child without XDG_CONFIG_HOME and
// HOME.
void start_unprivileged(QProcess& child, const QString& config_home, const QStringList& args,
                        uid_t uid = 65534)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (config_home.isEmpty()) {
        env.remove("XDG_CONFIG_HOME");
        env.remove("HOME");
    } else {
        env.insert("XDG_CONFIG_HOME", config_home);
    }
    // Another user may not reach a sanitizer build's report folder or its
    // suppression files; such a child reports on its standard error instead,
    // and any report fails the test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        QStringList options = env.value(name).split(':', Qt::SkipEmptyParts);
        options.removeIf([](const QString& option) {
            return option.startsWith("log_path=") || option.startsWith("suppressions=");
        });
        if (!options.isEmpty())
            env.insert(name, options.join(':'));
    }
    child.setProcessEnvironment(env);
    if (geteuid() == 0)
        child.start("setpriv",
                    QStringList{QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(uid),
                                "--clear-groups", SOZ_SETTINGS_CHILD} +
                        args);
    else
        child.start(SOZ_SETTINGS_CHILD, args);
}

// The child's standard output once it has ended well; else empty, with the
// reason in error.
QString finished_output(QProcess& child, QString* error)
{
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *error = QString("child failed (exit %1): %2")
                     .arg(child.exitCode())
                     .arg(QString::fromLocal8Bit(child.readAllStandardError()));
        return {};
    }
    return QString::fromUtf8(child.readAllStandardOutput());
}

StartupOutcome run_startup_read_unprivileged(const QString& config_home, QString* error,
                                             uid_t uid = 65534)
{
    QProcess child;
    start_unprivileged(child, config_home, {"startup-read"}, uid);
    StartupOutcome outcome{};
    for (const QString& line : finished_output(child, error).split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("message="))
            outcome.message = value;
        else if (line.startsWith("sounds="))
            outcome.sounds = std::int16_t(value.toInt());
        else if (line.startsWith("dif="))
            outcome.dif = std::int16_t(value.toInt());
        else if (line.startsWith("open="))
            outcome.key_left_open = value == "1";
        else if (line.startsWith("home="))
            outcome.config_home = value;
    }
    return outcome;
}

// Hands a folder and what is in it to the child's user (as root only; a
// child of our own user owns it already).
bool give_to_child(const QString& path)
{
    if (geteuid() != 0)
        return true;
    bool given = lchown(QFile::encodeName(path), 65534, 65534) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        given = lchown(QFile::encodeName(it.next()), 65534, 65534) == 0 && given;
    return given;
}

// Opens the path from the temporary root down to dir for the child's user.
bool open_way_to(const QString& root, const QString& dir)
{
    bool opened = true;
    for (QString way = QFileInfo(dir).path(); way.startsWith(root); way = QFileInfo(way).path())
        opened = chmod(QFile::encodeName(way), 0755) == 0 && opened;
    return opened;
}

} // namespace

class TestFaultsSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;

private slots:
    void init()
    {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        settings::Module1::close_key();
    }

    // A file in the way of a folder: the key cannot be made, the start-up says
    // so once, goes on with the defaults and leaves the file as it was; the
    // settings window's open and writes fail.
    void file_in_place_of_a_folder_data()
    {
        QTest::addColumn<QString>("config_home"); // relative to the temporary root
        QTest::addColumn<QString>("blocking_file");
        QTest::newRow("config home") << "/home-is-a-file"
                                     << "/home-is-a-file";
        QTest::newRow("key folder") << "/conf"
                                    << "/conf" + key_subpath;
        QTest::newRow("a parent of the key") << "/conf"
                                             << "/conf/Software/sozvuchnik";
    }
    void file_in_place_of_a_folder()
    {
        QFETCH(QString, config_home);
        QFETCH(QString, blocking_file);
        QVERIFY(put_file(root_->path() + blocking_file, "30"));
        qputenv("XDG_CONFIG_HOME", (root_->path() + config_home).toUtf8());

        const StartupOutcome outcome = run_startup_read();
        QCOMPARE(outcome.message, open_failed);
        QCOMPARE(outcome.sounds, settings::Module1::default_sounds);
        QCOMPARE(outcome.dif, settings::Module1::default_dif);
        QVERIFY(!outcome.key_left_open);
        QCOMPARE(file_bytes(root_->path() + blocking_file), QByteArray("30"));

        QVERIFY(!settings::Module1::open_key());
        QVERIFY(!settings::Module1::write_setting(settings::Module1::sounds_name, 12));
        QCOMPARE(file_bytes(root_->path() + blocking_file), QByteArray("30"));
    }

    // A configuration the user may read but not change is not opened: the
    // program would otherwise fail every later write without a word. The
    // stored values stay as they are and this run uses the defaults.
    void read_only_configuration_data()
    {
        QTest::addColumn<QString>("read_only"); // relative to the configuration home
        QTest::addColumn<bool>("key_exists");
        QTest::newRow("key folder, values stored") << key_subpath << true;
        QTest::newRow("config home, no key yet") << QString() << false;
    }
    void read_only_configuration()
    {
        QFETCH(QString, read_only);
        QFETCH(bool, key_exists);
        const QString home = root_->path() + "/conf";
        QVERIFY(QDir().mkpath(home));
        if (key_exists) {
            QVERIFY(put_file(home + key_subpath + "/sounds", "3"));
            QVERIFY(put_file(home + key_subpath + "/dif", "2"));
        }
        // Every folder on the way must be open to the child's user.
        for (QString dir = home + read_only; dir.startsWith(root_->path());
             dir = QFileInfo(dir).path())
            QVERIFY(chmod(QFile::encodeName(dir), dir == home + read_only ? 0555 : 0755) == 0);

        QString error;
        const StartupOutcome outcome = run_startup_read_unprivileged(home, &error);
        for (QString dir = home + read_only; dir.startsWith(root_->path());
             dir = QFileInfo(dir).path())
            chmod(QFile::encodeName(dir), 0700);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(outcome.message, open_failed);
        QCOMPARE(outcome.sounds, settings::Module1::default_sounds);
        QCOMPARE(outcome.dif, settings::Module1::default_dif);
        QVERIFY(!outcome.key_left_open);
        if (key_exists) {
            QCOMPARE(file_bytes(home + key_subpath + "/sounds"), QByteArray("3"));
            QCOMPARE(file_bytes(home + key_subpath + "/dif"), QByteArray("2"));
        } else {
            QVERIFY(!QFileInfo::exists(home + "/Software"));
        }
    }

    // A value that is not a regular file is neither read nor replaced: its
    // default is used for this run without a message, the other value is
    // read as stored, a FIFO does not block the start-up, and a write from
    // the settings window fails and leaves it too. A link to a regular file
    // is followed both ways.
    void value_that_is_not_a_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        QTest::newRow("folder") << "folder" << 10;
        QTest::newRow("fifo") << "fifo" << 10;
        QTest::newRow("link to a fifo") << "link to fifo" << 10;
        QTest::newRow("device node") << "device" << 10;
        QTest::newRow("link to a device node") << "link to device" << 10;
        QTest::newRow("dangling link") << "dangling" << 10;
        QTest::newRow("link to a regular file") << "link to file" << 7;
    }
    void value_that_is_not_a_file()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/dif", "3"));
        const QString sounds = key + "/sounds";
        const QString target = root_->path() + "/elsewhere/thing";
        QVERIFY(QDir().mkpath(root_->path() + "/elsewhere"));
        const bool linked = kind.startsWith("link") || kind == "dangling";
        const QString made = linked ? target : sounds;
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(made));
        } else if (kind.endsWith("fifo")) {
            QVERIFY(mkfifo(QFile::encodeName(made), 0600) == 0);
        } else if (kind.endsWith("device")) {
            // A twin of /dev/null, made here so that nothing of the system's is at stake.
            if (mknod(QFile::encodeName(made), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device node needs root");
        } else if (kind == "link to file") {
            QVERIFY(put_file(made, "7"));
        }
        if (linked)
            QVERIFY(QFile::link(target, sounds));
        struct stat before {};
        lstat(QFile::encodeName(made), &before);
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());

        const StartupOutcome outcome = run_startup_read();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.sounds, std::int16_t(expected));
        QCOMPARE(outcome.dif, std::int16_t(3));
        QVERIFY(!outcome.key_left_open);

        QVERIFY(settings::Module1::open_key());
        const bool written = settings::Module1::write_setting(settings::Module1::sounds_name, 12);
        settings::Module1::close_key();
        QCOMPARE(written, kind == "link to file");
        if (linked)
            QCOMPARE(QFileInfo(sounds).symLinkTarget(), target);
        struct stat after {};
        QCOMPARE(lstat(QFile::encodeName(made), &after), kind == "dangling" ? -1 : 0);
        if (kind == "link to file") {
            QCOMPARE(file_bytes(target), QByteArray("12"));
        } else if (kind != "dangling") {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_rdev, before.st_rdev);
        }
        QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                 (QStringList{"dif", "sounds"}));
    }

    // On a disk without free space the start-up changes nothing on it: a
    // first run leaves no empty values behind, and a damaged value that
    // cannot be put right keeps its bytes. This run uses the defaults.
    void full_disk_at_start_up_data()
    {
        QTest::addColumn<QByteArray>("stored_sounds"); // empty: no key yet
        QTest::newRow("first run") << QByteArray();
        QTest::newRow("damaged value") << QByteArray("abc");
    }
    void full_disk_at_start_up()
    {
        QFETCH(QByteArray, stored_sounds);
        const test_support::FullDisk disk;
        if (!disk.skip_reason().isEmpty())
            QSKIP(qPrintable(disk.skip_reason()));
        const QString key = disk.path() + key_subpath;
        if (!stored_sounds.isEmpty()) {
            QVERIFY(put_file(key + "/sounds", stored_sounds));
            QVERIFY(put_file(key + "/dif", "2"));
        }
        QVERIFY(disk.fill());
        qputenv("XDG_CONFIG_HOME", disk.path().toUtf8());

        const StartupOutcome outcome = run_startup_read();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.sounds, settings::Module1::default_sounds);
        QCOMPARE(outcome.dif,
                 stored_sounds.isEmpty() ? settings::Module1::default_dif : std::int16_t(2));
        const QStringList left =
            QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (stored_sounds.isEmpty()) {
            QCOMPARE(left, QStringList());
        } else {
            QCOMPARE(left, (QStringList{"dif", "sounds"}));
            QCOMPARE(file_bytes(key + "/sounds"), stored_sounds);
            QCOMPARE(file_bytes(key + "/dif"), QByteArray("2"));
        }
    }

    // With neither XDG_CONFIG_HOME nor HOME, the home folder comes from the
    // user database (see test_config_key); a user who has no entry there has
    // no place for settings: the start-up says the key cannot be opened and
    // runs with the defaults, writing nothing.
    void no_home_folder_at_all()
    {
        if (geteuid() != 0)
            QSKIP("running as a user without an entry in the user database needs root");
        uid_t uid = 54321;
        while (getpwuid(uid))
            ++uid;
        QString error;
        const StartupOutcome outcome = run_startup_read_unprivileged(QString(), &error, uid);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(outcome.config_home, QString("<none>"));
        QCOMPARE(outcome.message, open_failed);
        QCOMPARE(outcome.sounds, settings::Module1::default_sounds);
        QCOMPARE(outcome.dif, settings::Module1::default_dif);
        QVERIFY(!outcome.key_left_open);
    }

    // A value kept behind a link is the user's file: when it does not hold a
    // number (a text, a copy of a system file, a huge file) this run uses
    // the default, and the file is left exactly as it was. The other value is
    // read as stored.
    void damaged_value_behind_a_link_is_left_alone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << "text";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("a copy of a system file") << "system";
        QTest::newRow("2 GiB") << "huge";
    }
    void damaged_value_behind_a_link_is_left_alone()
    {
        QFETCH(QString, kind);
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/dif", "3"));
        const QString target = root_->path() + "/dotfiles/notes";
        QByteArray bytes = "my chords: Am C G\n";
        if (kind == "empty")
            bytes.clear();
        else if (kind == "system")
            bytes = file_bytes("/etc/os-release");
        QVERIFY(put_file(target, kind == "huge" ? QByteArray() : bytes));
        if (kind == "huge")
            QVERIFY(truncate(QFile::encodeName(target), qint64(2) << 30) == 0);
        QVERIFY(QFile::link(target, key + "/sounds"));
        struct stat before {};
        QCOMPARE(stat(QFile::encodeName(target), &before), 0);
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());

        const StartupOutcome outcome = run_startup_read();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.sounds, settings::Module1::default_sounds);
        QCOMPARE(outcome.dif, std::int16_t(3));
        QCOMPARE(QFileInfo(key + "/sounds").symLinkTarget(), target);
        struct stat after {};
        QCOMPARE(stat(QFile::encodeName(target), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        if (kind != "huge")
            QCOMPARE(file_bytes(target), bytes);
        QCOMPARE(QDir(root_->path() + "/dotfiles")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"notes"});
    }

    // Apply as a user whose "dif" is a link into a folder of their own that
    // they may write but not list: the folder cannot be synced after the
    // rename, but the value is written, so Apply succeeds. A folder the user
    // may not enter cannot take "dif" at all, and then "sounds" keeps its old
    // value too: Apply writes both or neither. In a shared folder (sticky, as
    // /tmp) the user may make the new file but not put it in the place of
    // root's: that shows only after "sounds" has been replaced, and the old
    // "sounds" file is put back.
    void apply_through_a_link_into_a_closed_folder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("written");
        QTest::newRow("may write, not list") << 0300 << true;
        QTest::newRow("may not enter") << 0600 << false;
        QTest::newRow("shared, the file root's") << 01777 << false;
    }
    void apply_through_a_link_into_a_closed_folder()
    {
        QFETCH(int, mode);
        QFETCH(bool, written);
        const bool shared = mode == 01777;
        if (shared && geteuid() != 0)
            QSKIP("a file of another user's needs root");
        const QString home = root_->path() + "/conf";
        const QString key = home + key_subpath;
        const QString drop = root_->path() + "/drop";
        QVERIFY(put_file(key + "/sounds", "7"));
        QVERIFY(put_file(drop + "/dif", "2"));
        QVERIFY(QFile::link(drop + "/dif", key + "/dif"));
        QVERIFY(give_to_child(home) && (shared || give_to_child(drop)));
        QVERIFY(open_way_to(root_->path(), key) && open_way_to(root_->path(), drop));
        QVERIFY(chmod(QFile::encodeName(drop), mode_t(mode)) == 0);
        QVERIFY(chmod(QFile::encodeName(drop + "/dif"), shared ? 0666 : 0600) == 0);
        struct stat sounds_before {};
        QCOMPARE(stat(QFile::encodeName(key + "/sounds"), &sounds_before), 0);

        QProcess child;
        start_unprivileged(child, home, {"apply", "13", "3"});
        QString error;
        const QString output = finished_output(child, &error);
        chmod(QFile::encodeName(drop), 0700);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(output, QString("ready\nwritten=%1\n").arg(written ? 1 : 0));
        QCOMPARE(file_bytes(key + "/sounds"), QByteArray(written ? "13" : "7"));
        QCOMPARE(file_bytes(drop + "/dif"), QByteArray(written ? "3" : "2"));
        struct stat sounds_after {};
        QCOMPARE(stat(QFile::encodeName(key + "/sounds"), &sounds_after), 0);
        QCOMPARE(sounds_after.st_ino == sounds_before.st_ino, !written);
        QCOMPARE(QDir(drop).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"dif"});
        QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"dif", "sounds"}));
    }

    // Two instances of the program apply at the same moment, round after
    // round: each time the stored pair is one of the two that were applied,
    // never "sounds" of one and "dif" of the other.
    void two_programs_applying_at_once_store_one_of_their_pairs()
    {
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/sounds", "10"));
        QVERIFY(put_file(key + "/dif", "1"));
        const QList<QByteArrayList> pairs{{"5", "1"}, {"20", "3"}};
        constexpr int rounds = 200;
        int mixed = 0;
        QMap<QByteArrayList, int> seen;
        for (int round = 0; round < rounds; ++round) {
            // Both children wait on one pipe; closing it lets them go at once.
            int go[2];
            QVERIFY(pipe2(go, O_CLOEXEC) == 0);
            pid_t pids[2];
            int outs[2];
            for (int c = 0; c < 2; ++c) {
                int out[2];
                QVERIFY(pipe2(out, O_CLOEXEC) == 0);
                pids[c] = fork();
                if (pids[c] == 0) {
                    dup2(go[0], STDIN_FILENO);
                    dup2(out[1], STDOUT_FILENO);
                    execl(SOZ_SETTINGS_CHILD, SOZ_SETTINGS_CHILD, "apply", pairs[c][0].constData(),
                          pairs[c][1].constData(), "wait", static_cast<char*>(nullptr));
                    _exit(127);
                }
                close(out[1]);
                outs[c] = out[0];
            }
            close(go[0]);
            QByteArray output[2];
            for (int c = 0; c < 2; ++c) {
                char buffer[64];
                while (!output[c].contains("ready\n")) {
                    const ssize_t n = read(outs[c], buffer, sizeof buffer);
                    QVERIFY2(n > 0, "a child did not get ready");
                    output[c].append(buffer, n);
                }
            }
            close(go[1]);
            for (int c = 0; c < 2; ++c) {
                char buffer[64];
                for (ssize_t n; (n = read(outs[c], buffer, sizeof buffer)) > 0;)
                    output[c].append(buffer, n);
                close(outs[c]);
                int status = 0;
                while (waitpid(pids[c], &status, 0) < 0 && errno == EINTR) {
                }
                QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                             output[c] == "ready\nwritten=1\n",
                         output[c].constData());
            }
            const QByteArrayList stored{file_bytes(key + "/sounds"), file_bytes(key + "/dif")};
            ++seen[stored];
            if (!pairs.contains(stored))
                ++mixed;
        }
        qInfo("%d rounds: %d of the first pair, %d of the second, %d mixed", rounds,
              seen.value(pairs[0]), seen.value(pairs[1]), mixed);
        QCOMPARE(mixed, 0);
        QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"dif", "sounds"}));
    }

    // A copy of the program starting while another applies pair after pair
    // reads one of the pairs, never the new "sounds" beside the old "dif"
    // that one Apply passes through between its two renames.
    void a_start_while_another_copy_applies_reads_a_whole_pair()
    {
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/sounds", "5"));
        QVERIFY(put_file(key + "/dif", "1"));
        int out[2];
        QVERIFY(pipe2(out, O_CLOEXEC) == 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl(SOZ_SETTINGS_CHILD, SOZ_SETTINGS_CHILD, "apply-loop", "5", "1", "20", "3",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char ready[8] = {};
        const bool started = read(out[0], ready, sizeof ready) > 0;
        int reads = 0, mixed = 0, first = 0, second = 0;
        QElapsedTimer running;
        running.start();
        while (started && running.elapsed() < 2000) {
            settings::Module1::startup_read(nullptr);
            const auto pair = std::pair(settings::Module1::sounds, settings::Module1::dif);
            ++reads;
            if (pair == std::pair<std::int16_t, std::int16_t>(5, 1))
                ++first;
            else if (pair == std::pair<std::int16_t, std::int16_t>(20, 3))
                ++second;
            else
                ++mixed;
        }
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(out[0]);
        QVERIFY2(started, "the applying copy did not start");
        qInfo("%d start-up reads: %d of the first pair, %d of the second, %d mixed", reads, first,
              second, mixed);
        QVERIFY(first > 0 && second > 0);
        QCOMPARE(mixed, 0);
    }

    // A copy of the program that holds the key's lock and never lets go (a
    // stopped process) holds no other for long: Apply gives up after a few
    // seconds, writing nothing, and the start-up read goes on without it.
    void a_lock_held_for_ever_is_waited_for_a_few_seconds()
    {
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/sounds", "7"));
        QVERIFY(put_file(key + "/dif", "2"));
        QVERIFY(settings::Module1::open_key());
        const int held = open(QFile::encodeName(key), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0 && flock(held, LOCK_EX) == 0);

        QElapsedTimer waited;
        waited.start();
        QVERIFY(!settings::Module1::write_settings(13, 3));
        const qint64 apply_ms = waited.restart();
        const StartupOutcome outcome = run_startup_read();
        const qint64 startup_ms = waited.elapsed();
        close(held);
        qInfo("Apply gave up after %lld ms, the start-up read went on after %lld ms", apply_ms,
              startup_ms);
        QVERIFY(apply_ms >= 2000 && apply_ms < 10000);
        QVERIFY(startup_ms < 10000);
        QCOMPARE(file_bytes(key + "/sounds"), QByteArray("7"));
        QCOMPARE(file_bytes(key + "/dif"), QByteArray("2"));
        QCOMPARE(outcome.sounds, std::int16_t(7));
        QCOMPARE(outcome.dif, std::int16_t(2));

        QVERIFY(settings::Module1::open_key());
        QVERIFY(settings::Module1::write_settings(13, 3));
        settings::Module1::close_key();
        QCOMPARE(file_bytes(key + "/sounds"), QByteArray("13"));
    }
};

QTEST_GUILESS_MAIN(TestFaultsSettings)
#include "test_faults_settings.moc"
