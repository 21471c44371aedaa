// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings store where the disk is not as the program left it: folders
// replaced by files, folders the user may not change, values that are not
// files.
#include "settings/module1.h"
#include "support/settings_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace settings_test;

const QString key_subpath = QStringLiteral("/Software/sozvuchnik/config");

struct StartupOutcome {
    QString message;
    std::int16_t sounds;
    std::int16_t dif;
    bool key_left_open;
};

StartupOutcome run_startup_read()
{
    std::string shown;
    Module1::startup_read([&shown](const std::string& text) { shown += text; });
    return {QString::fromStdString(shown), Module1::sounds, Module1::dif,
            Module1::cfg_key.has_value()};
}

// Runs the start-up read in a child process as a user that may not change
// files it does not own. Root ignores permission bits, so as root the child
// drops to nobody; otherwise it runs as ourselves.
StartupOutcome run_startup_read_unprivileged(const QString& config_home, QString* error)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config_home);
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
        child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                SOZ_SETTINGS_CHILD, "startup-read"});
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

    // A value that is not a regular file is unreadable: its default is used
    // without a message, the other value is read as stored, and a FIFO does
    // not block the start-up.
    void value_that_is_not_a_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
    }
    void value_that_is_not_a_file()
    {
        QFETCH(QString, kind);
        const QString key = root_->path() + key_subpath;
        QVERIFY(put_file(key + "/dif", "3"));
        const QString sounds = key + "/sounds";
        if (kind == "folder")
            QVERIFY(QDir().mkpath(sounds));
        else
            QVERIFY(mkfifo(QFile::encodeName(sounds), 0600) == 0);
        qputenv("XDG_CONFIG_HOME", root_->path().toUtf8());

        const StartupOutcome outcome = run_startup_read();
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.sounds, Module1::default_sounds);
        QCOMPARE(outcome.dif, std::int16_t(3));
        QVERIFY(!outcome.key_left_open);
        // The write-back cannot replace a folder; it replaces a FIFO with the
        // default value, so the next start reads "10".
        if (kind == "folder")
            QVERIFY(QFileInfo(sounds).isDir());
        else
            QCOMPARE(file_bytes(sounds), QByteArray("10"));
    }
};

QTEST_GUILESS_MAIN(TestFaultsSettings)
#include "test_faults_settings.moc"
