// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/config_key.h"
#include "support/config_home.h"
#include "support/settings_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using platform::ConfigKey;
using Status = ConfigKey::Status;
using settings_test::file_bytes;
using settings_test::put_file;
using test_support::ConfigHome;

namespace {

const char* const key_path = "Software\\sozvuchnik\\config";

} // namespace

class TestConfigKey : public QObject {
    Q_OBJECT

    std::unique_ptr<ConfigHome> home_;
    QString key_folder() const { return home_->key_folder(); }

    ConfigKey open_key()
    {
        auto opened = ConfigKey::create_or_open(key_path);
        if (!opened)
            qFatal("key did not open");
        return std::move(opened->key);
    }

private slots:
    void init() { home_ = std::make_unique<ConfigHome>(); }

    void first_open_creates_the_folders_then_opens_them()
    {
        auto first = ConfigKey::create_or_open(key_path);
        QVERIFY(first);
        QCOMPARE(first->disposition, ConfigKey::Disposition::created_new_key);
        QVERIFY(QFileInfo(key_folder()).isDir());
        QCOMPARE(QString::fromStdString(first->key.folder()), key_folder());
        QVERIFY(QDir(key_folder()).isEmpty());

        auto second = ConfigKey::create_or_open(key_path);
        QVERIFY(second);
        QCOMPARE(second->disposition, ConfigKey::Disposition::opened_existing_key);
    }

    void config_home_follows_xdg_then_home_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected"); // "~" stands for HOME
        QTest::newRow("absolute") << QByteArray("/tmp/soz-xdg") << "/tmp/soz-xdg";
        QTest::newRow("unset") << QByteArray() << "~/.config";
        QTest::newRow("relative is ignored") << QByteArray("rel/conf") << "~/.config";
    }
    void config_home_follows_xdg_then_home()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected);
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", home_->path().toUtf8());
        if (xdg.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        const QString home = QString::fromStdString(platform::config_home());
        qputenv("HOME", old_home);
        QCOMPARE(home, expected.replace("~", home_->path()));
    }

    void open_fails_where_no_folder_can_be_made_data()
    {
        QTest::addColumn<QString>("file_at"); // relative to the config home
        QTest::addColumn<QString>("xdg");     // empty: the temporary home
        QTest::addColumn<QString>("path");
        QTest::newRow("config home is a file") << "."
                                               << "" << key_path;
        QTest::newRow("file where a parent folder should be") << "Software/sozvuchnik"
                                                              << "" << key_path;
        QTest::newRow("file where the key folder should be") << "Software/sozvuchnik/config"
                                                             << "" << key_path;
        QTest::newRow("under /proc") << ""
                                     << "/proc/self/soz-config" << key_path;
        QTest::newRow("dot-dot part") << ""
                                      << ""
                                      << "Software\\..\\..\\escape";
        QTest::newRow("dot part") << ""
                                  << ""
                                  << "Software\\.\\config";
        QTest::newRow("empty part") << ""
                                    << ""
                                    << "Software\\\\config";
        QTest::newRow("slash in a part") << ""
                                         << ""
                                         << "Software/../x\\config";
        QTest::newRow("empty path") << ""
                                    << ""
                                    << "";
    }
    void open_fails_where_no_folder_can_be_made()
    {
        QFETCH(QString, file_at);
        QFETCH(QString, xdg);
        QFETCH(QString, path);
        QString root = home_->path();
        if (file_at == ".") {
            root += "/conf-file";
            QVERIFY(put_file(root, "x"));
            qputenv("XDG_CONFIG_HOME", root.toUtf8());
        } else if (!file_at.isEmpty()) {
            QVERIFY(put_file(root + "/" + file_at, "x"));
        }
        if (!xdg.isEmpty())
            qputenv("XDG_CONFIG_HOME", xdg.toUtf8());

        QVERIFY(!ConfigKey::create_or_open(path.toStdString()));
        QVERIFY(!QFileInfo::exists(home_->path() + "/../escape"));
    }

    void write_stores_exactly_the_bytes_and_read_returns_them_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("sounds") << QByteArray("10");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("binary") << QByteArray("\x00\xff\r\n 1", 6);
        QTest::newRow("full capacity") << QByteArray(22, '7');
    }
    void write_stores_exactly_the_bytes_and_read_returns_them()
    {
        QFETCH(QByteArray, bytes);
        auto key = open_key();
        QCOMPARE(key.write_binary("sounds", bytes.toStdString()), Status::ok);
        QCOMPARE(file_bytes(key_folder() + "/sounds"), bytes);
        const auto read = key.read_value("sounds", 22);
        QCOMPARE(read.status, Status::ok);
        QCOMPARE(QByteArray::fromStdString(read.bytes), bytes);
        QCOMPARE(QDir(key_folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"sounds"});
    }

    void read_failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Status>("expected");
        QTest::newRow("missing") << "none" << Status::missing;
        QTest::newRow("one byte over capacity") << "23 bytes" << Status::too_long;
        QTest::newRow("far over capacity") << "1 MiB" << Status::too_long;
        QTest::newRow("a folder") << "folder" << Status::unreadable;
        QTest::newRow("a FIFO does not block") << "fifo" << Status::unreadable;
        QTest::newRow("dangling link") << "dangling" << Status::unreadable;
    }
    void read_failures()
    {
        QFETCH(QString, setup);
        QFETCH(Status, expected);
        auto key = open_key();
        const QString path = key_folder() + "/sounds";
        if (setup == "23 bytes")
            QVERIFY(put_file(path, QByteArray(23, '1')));
        else if (setup == "1 MiB")
            QVERIFY(put_file(path, QByteArray(1 << 20, '1')));
        else if (setup == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (setup == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (setup == "dangling")
            QVERIFY(QFile::link(key_folder() + "/nowhere", path));
        const auto read = key.read_value("sounds", 22);
        QCOMPARE(read.status, expected);
        QVERIFY(read.bytes.empty());
    }

    void names_that_leave_the_key_are_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
        QTest::newRow("parent value") << "../sounds";
        QTest::newRow("absolute") << "/tmp/soz-value";
        QTest::newRow("backslash") << "..\\sounds";
    }
    void names_that_leave_the_key_are_refused()
    {
        QFETCH(QString, name);
        auto key = open_key();
        QVERIFY(put_file(home_->path() + "/Software/sozvuchnik/sounds", "5"));
        QCOMPARE(key.write_binary(name.toStdString(), "66"), Status::bad_name);
        QCOMPARE(key.read_value(name.toStdString(), 22).status, Status::bad_name);
        QCOMPARE(file_bytes(home_->path() + "/Software/sozvuchnik/sounds"), QByteArray("5"));
        QVERIFY(!QFileInfo::exists("/tmp/soz-value"));
        QVERIFY(QDir(key_folder()).isEmpty());
    }

    void a_closed_key_reads_and_writes_nothing()
    {
        auto key = open_key();
        key.close();
        QVERIFY(!key.is_open());
        QCOMPARE(key.write_binary("sounds", "5"), Status::not_open);
        QCOMPARE(key.read_value("sounds", 22).status, Status::not_open);
        QVERIFY(QDir(key_folder()).isEmpty());
    }

    void a_failed_write_keeps_the_old_value()
    {
        auto key = open_key();
        QCOMPARE(key.write_binary("dif", "2"), Status::ok);
        QVERIFY(QDir().mkdir(key_folder() + "/sounds"));
        QCOMPARE(key.write_binary("sounds", "5"), Status::write_failed);
        QVERIFY(QFileInfo(key_folder() + "/sounds").isDir());

        // The key's folder vanishing under an open key: root may write
        // anywhere, but not into a folder that does not exist.
        QVERIFY(QDir(home_->path() + "/Software").removeRecursively());
        QCOMPARE(key.write_binary("dif", "3"), Status::write_failed);
        QVERIFY(!QFileInfo::exists(key_folder()));
    }

    void leftovers_of_interrupted_writes_are_removed_once_stale()
    {
        open_key();
        const QString stale = key_folder() + "/sounds.Ab3xYz";
        const QString fresh = key_folder() + "/dif.Qz9y8x";
        const QString other = key_folder() + "/notes.txt.backup";
        for (const QString& path : {stale, fresh, other})
            QVERIFY(put_file(path, "25"));
        QFile file(stale);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120),
                                 QFileDevice::FileModificationTime));
        file.close();

        open_key();
        QVERIFY(!QFileInfo::exists(stale));
        // A fresh one may belong to a write still in progress elsewhere.
        QVERIFY(QFileInfo::exists(fresh));
        QVERIFY(QFileInfo::exists(other));
    }

    void a_reader_sees_the_old_or_the_new_value_never_a_torn_one()
    {
        auto key = open_key();
        const std::string old_value(22, 'o');
        const std::string new_value = "5";
        QCOMPARE(key.write_binary("sounds", old_value), Status::ok);

        // A reader that opened the value before a write still reads all of
        // the old bytes: the new value replaces the file instead of
        // overwriting it in place.
        QFile before(key_folder() + "/sounds");
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(key.write_binary("sounds", new_value), Status::ok);
        QCOMPARE(before.readAll(), QByteArray::fromStdString(old_value));
        QCOMPARE(file_bytes(key_folder() + "/sounds"), QByteArray::fromStdString(new_value));

        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        std::thread reader([&] {
            while (!stop) {
                const auto read = key.read_value("sounds", 22);
                if (read.status != Status::ok ||
                    (read.bytes != old_value && read.bytes != new_value))
                    ++torn;
                ++reads;
            }
        });
        for (int i = 0; i < 2000; ++i)
            key.write_binary("sounds", i % 2 ? new_value : old_value);
        stop = true;
        reader.join();
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        QCOMPARE(
            QDir(key_folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{"sounds"});
    }
};

QTEST_GUILESS_MAIN(TestConfigKey)
#include "test_config_key.moc"
