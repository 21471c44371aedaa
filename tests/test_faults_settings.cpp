// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings store where the disk is not as the program left it: folders
// replaced by files, folders the user may not change, values that are not
// files, a disk without free space, no home folder.
#include "settings/module1.h"
#include "support/full_disk.h"
#include "support/settings_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    Module1::startup_read([&shown](const std::string& text) { shown += text; });
    const auto home = platform::config_home();
    return {QString::fromStdString(shown), Module1::sounds, Module1::dif,
            Module1::cfg_key.has_value(), QString::fromStdString(home.value_or("<none>"))};
}

// Runs the start-up read in a child process as a user that may not change
// files it does not own. Root ignores permission bits, so as root the child
// drops to uid (nobody unless told otherwise); otherwise it runs as
// ourselves. An empty config_home runs the child without XDG_CONFIG_HOME and
// HOME.
StartupOutcome run_startup_read_unprivileged(const QString& config_home, QString* error,
                                             uid_t uid = 65534)
{
    QProcess child;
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
        child.start("setpriv", {QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(uid),
                                "--clear-groups", SOZ_SETTINGS_CHILD, "startup-read"});
    else
        child.start(SOZ_SETTINGS_CHILD, {"startup-read"});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *error = "child failed: " + QString::fromLocal8Bit(child.readAllStandardError());
        return {};
    }
    StartupOutcome outcome{};
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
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

} // namespace

class TestFaultsSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;

private slots:
    void init()
    {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        Module1::close_key();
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
        QCOMPARE(outcome.sounds, Module1::default_sounds);
        QCOMPARE(outcome.dif, Module1::default_dif);
        QVERIFY(!outcome.key_left_open);
        QCOMPARE(file_bytes(root_->path() + blocking_file), QByteArray("30"));

        QVERIFY(!Module1::open_key());
        QVERIFY(!Module1::write_setting(Module1::sounds_name, 12));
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
        QCOMPARE(outcome.sounds, Module1::default_sounds);
        QCOMPARE(outcome.dif, Module1::default_dif);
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

        QVERIFY(Module1::open_key());
        const bool written = Module1::write_setting(Module1::sounds_name, 12);
        Module1::close_key();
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
        QCOMPARE(outcome.sounds, Module1::default_sounds);
        QCOMPARE(outcome.dif, stored_sounds.isEmpty() ? Module1::default_dif : std::int16_t(2));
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
        QCOMPARE(outcome.sounds, Module1::default_sounds);
        QCOMPARE(outcome.dif, Module1::default_dif);
        QVERIFY(!outcome.key_left_open);
    }
};

QTEST_GUILESS_MAIN(TestFaultsSettings)
#include "test_faults_settings.moc"
