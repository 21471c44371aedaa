// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/config_key.h"
#include "support/config_home.h"
#include "support/full_disk.h"
#include "support/settings_files.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::ConfigKey;
using Status = ConfigKey::Status;
using settings_test::file_bytes;
using settings_test::put_file;
using test_support::ConfigHome;
using test_support::FullDisk;

namespace {

// The backslashes separate the parts of the key path. Each part becomes one folder below the
// configuration home, ending in Software/sozvuchnik/config.
const char* const key_path = "Software\\sozvuchnik\\config";

// For tests whose configuration home is not the one home_ holds, such as the full disk, where
// key_folder() would look in the wrong place.
QString key_folder_on(const QString& config_home)
{
    return config_home + "/Software/sozvuchnik/config";
}

} // namespace

// Each test works in a temporary configuration home. Most open the key, act through it and then
// look at the files directly with Qt or POSIX calls, so that a mistake shared by reading and
// writing cannot hide itself.
class TestConfigKey : public QObject {
    Q_OBJECT

    std::unique_ptr<ConfigHome> home_;
    QString key_folder() const { return home_->key_folder(); }

    ConfigKey open_key()
    {
        auto opened = ConfigKey::create_or_open(key_path);
        // The check macros of Qt Test leave a test by a plain return, which does not suit a helper
        // that returns a key, so a failed open aborts the whole run.
        if (!opened)
            qFatal("key did not open");
        // The key is a member of a local result, which the language does not move by itself on
        // return, so the move is spelt out.
        return std::move(opened->key);
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so a value
    // stored by one row is not found by the next.
    void init() { home_ = std::make_unique<ConfigHome>(); }

    void first_open_creates_the_folders_then_opens_them()
    {
        auto first = ConfigKey::create_or_open(key_path);
        QVERIFY(first);
        QCOMPARE(first->disposition, ConfigKey::Disposition::created_new_key);
        QVERIFY(QFileInfo(key_folder()).isDir());
        QCOMPARE(QString::fromStdString(first->key.folder()), key_folder());
        // Opening makes folders only. No value file may appear until something is written.
        QVERIFY(QDir(key_folder()).isEmpty());

        // The first key is still open here, so the second open must report the existing folder
        // without needing the first to be closed.
        auto second = ConfigKey::create_or_open(key_path);
        QVERIFY(second);
        QCOMPARE(second->disposition, ConfigKey::Disposition::opened_existing_key);
    }

    // Without HOME (a service, "env -i") the home folder comes from the user
    // database; the filesystem root never serves as one. Both variables are
    // taken as the bytes they hold, whatever their encoding.
    void config_home_follows_xdg_then_home_then_the_user_database_data()
    {
        QTest::addColumn<QByteArray>("xdg");      // empty: unset
        QTest::addColumn<QByteArray>("home");     // empty: unset; "~": the temporary home
        QTest::addColumn<QByteArray>("expected"); // "~": the temporary home; "pw": the user's home
        // The test does not create this folder, so the answer has to come from the variable alone.
        QTest::newRow("absolute") << QByteArray("/tmp/soz-xdg") << QByteArray("~")
                                  << QByteArray("/tmp/soz-xdg");
        QTest::newRow("unset") << QByteArray() << QByteArray("~") << QByteArray("~/.config");
        QTest::newRow("relative is ignored")
            << QByteArray("rel/conf") << QByteArray("~") << QByteArray("~/.config");
        QTest::newRow("HOME unset too") << QByteArray() << QByteArray() << QByteArray("pw/.config");
        QTest::newRow("HOME relative")
            << QByteArray() << QByteArray("rel/home") << QByteArray("pw/.config");
        QTest::newRow("HOME the root")
            << QByteArray() << QByteArray("/") << QByteArray("pw/.config");
        // This is the root again under a longer spelling, so comparing the text with "/" is not
        // enough to recognise it.
        QTest::newRow("HOME the root, spelt longer")
            << QByteArray() << QByteArray("//./") << QByteArray("pw/.config");
        // The expected value lacks the trailing slash of the input, while the two bytes that are
        // not UTF-8 come back unchanged.
        QTest::newRow("XDG not UTF-8") << QByteArray("/tmp/soz-\xff\xfe-conf/") << QByteArray("~")
                                       << QByteArray("/tmp/soz-\xff\xfe-conf");
        QTest::newRow("HOME not UTF-8, in KOI8-R")
            << QByteArray() << QByteArray("~/\xc4\xcf\xcd") << QByteArray("~/\xc4\xcf\xcd/.config");
    }
    void config_home_follows_xdg_then_home_then_the_user_database()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QByteArray, home);
        QFETCH(QByteArray, expected);
        const passwd* user = getpwuid(getuid());
        // The "pw" rows expect the home folder from the user database. A user whose entry is
        // missing or names the root has no usable fallback, so those rows could not be judged.
        QVERIFY2(user && user->pw_dir && QByteArray(user->pw_dir) != "/",
                 "the test needs a user with a home folder");
        const QByteArray temporary_home = QFile::encodeName(home_->path());
        const QByteArray old_home = qgetenv("HOME");
        // An empty column removes the variable instead of setting it to an empty string.
        if (home.isEmpty())
            qunsetenv("HOME");
        else
            qputenv("HOME", home.replace("~", temporary_home));
        if (xdg.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        const auto found = platform::config_home();
        // HOME is put back before the first check, because a failing check returns at once and
        // would leave the changed value to later tests.
        qputenv("HOME", old_home);
        QVERIFY(found);
        // The placeholders are filled in only now, when the real folders are known: with a
        // temporary home of /tmp/h, "~/.config" becomes /tmp/h/.config.
        expected.replace("~", temporary_home).replace("pw", user->pw_dir);
        QCOMPARE(QByteArray::fromStdString(*found), expected);
    }

    // Two configuration homes whose names differ only in bytes that are not
    // UTF-8 are two places: each keeps its own values, in a folder named by
    // exactly those bytes.
    void config_homes_named_in_other_encodings_stay_apart()
    {
        const QByteArray root = QFile::encodeName(home_->path());
        // The bytes ff and fe never occur in valid UTF-8. Decoding the names to text would
        // typically turn both into the same replacement character and merge the two folders.
        const QByteArray first = root + "/conf-\xff";
        const QByteArray second = root + "/conf-\xfe";
        for (const auto& [home, value] : {std::pair{first, "5"}, std::pair{second, "20"}}) {
            qputenv("XDG_CONFIG_HOME", home);
            auto opened = ConfigKey::create_or_open(key_path);
            QVERIFY(opened);
            // On the second turn this shows that the homes are distinct: had they been merged, the
            // folder made on the first turn would be reported as existing.
            QCOMPARE(opened->disposition, ConfigKey::Disposition::created_new_key);
            QCOMPARE(QByteArray::fromStdString(opened->key.folder()),
                     home + "/Software/sozvuchnik/config");
            QCOMPARE(opened->key.write_binary("sounds", value), Status::ok);
        }
        // A separate pass, run after both writes, so that "20" stored in the second home would be
        // noticed if it had overwritten the "5" in the first.
        for (const auto& [home, value] : {std::pair{first, "5"}, std::pair{second, "20"}}) {
            qputenv("XDG_CONFIG_HOME", home);
            auto opened = ConfigKey::create_or_open(key_path);
            QVERIFY(opened);
            QCOMPARE(opened->disposition, ConfigKey::Disposition::opened_existing_key);
            QCOMPARE(opened->key.read_value("sounds", 22).bytes, std::string(value));
            struct stat info {};
            // Asks the system with the raw bytes, so the name on disk is confirmed without relying
            // on what the key reports.
            QCOMPARE(stat(home + "/Software/sozvuchnik/config/sounds", &info), 0);
        }
    }

    void open_fails_where_no_folder_can_be_made_data()
    {
        QTest::addColumn<QString>("file_at"); // relative to the config home
        QTest::addColumn<QString>("xdg");     // empty: the temporary home
        QTest::addColumn<QString>("path");
        // The dot is a marker for the test body, which makes a file called conf-file and names it
        // as the configuration home.
        QTest::newRow("config home is a file") << "."
                                               << "" << key_path;
        QTest::newRow("file where a parent folder should be") << "Software/sozvuchnik"
                                                              << "" << key_path;
        QTest::newRow("file where the key folder should be") << "Software/sozvuchnik/config"
                                                             << "" << key_path;
        // The kernel lets nobody create folders in /proc, not even root, so this row fails for
        // every user where file permissions would not stop root.
        QTest::newRow("under /proc") << ""
                                     << "/proc/self/soz-config" << key_path;
        // Followed literally, this goes into Software, back to the configuration home, up to its
        // parent and then to "escape" there. The last check of the test looks in exactly that
        // place.
        QTest::newRow("dot-dot part") << ""
                                      << ""
                                      << "Software\\..\\..\\escape";
        QTest::newRow("dot part") << ""
                                  << ""
                                  << "Software\\.\\config";
        QTest::newRow("empty part") << ""
                                    << ""
                                    << "Software\\\\config";
        // Only backslashes separate parts, so "Software/../x" is a single part. Accepting it would
        // let a dot-dot through inside a name that is not itself dot-dot.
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
        // A refusal must come without side effects outside the home, so the folder the dot-dot row
        // aims at must not have been made.
        QVERIFY(!QFileInfo::exists(home_->path() + "/../escape"));
    }

    void write_stores_exactly_the_bytes_and_read_returns_them_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("sounds") << QByteArray("10");
        QTest::newRow("empty") << QByteArray("");
        // The length is given because the first byte is zero, and a plain C string would end there
        // and yield an empty value.
        QTest::newRow("binary") << QByteArray("\x00\xff\r\n 1", 6);
        // 22 bytes equal the capacity passed to read_value, so the limit is inclusive. The 23-byte
        // row of read_failures covers the other side.
        QTest::newRow("full capacity") << QByteArray(22, '7');
    }
    void write_stores_exactly_the_bytes_and_read_returns_them()
    {
        QFETCH(QByteArray, bytes);
        auto key = open_key();
        QCOMPARE(key.write_binary("sounds", bytes.toStdString()), Status::ok);
        // The file is read without the key, so a conversion done on writing and undone on reading
        // would still be caught.
        QCOMPARE(file_bytes(key_folder() + "/sounds"), bytes);
        const auto read = key.read_value("sounds", 22);
        QCOMPARE(read.status, Status::ok);
        QCOMPARE(QByteArray::fromStdString(read.bytes), bytes);
        QCOMPARE(QDir(key_folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"sounds"});
    }

    // What is not a regular file is never read as a value, and reading it
    // never blocks.
    void read_failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Status>("expected");
        // "none" matches no branch in the test body, so nothing is created under the name.
        QTest::newRow("missing") << "none" << Status::missing;
        QTest::newRow("one byte over capacity") << "23 bytes" << Status::too_long;
        // An oversized value is refused as a whole and not cut down to the first 22 bytes.
        QTest::newRow("far over capacity") << "1 MiB" << Status::too_long;
        QTest::newRow("a folder") << "folder" << Status::not_regular;
        QTest::newRow("a FIFO") << "fifo" << Status::not_regular;
        QTest::newRow("a link to a FIFO") << "link to fifo" << Status::not_regular;
        // The name exists although its target does not, so this counts as not_regular and is kept
        // apart from a value that is missing.
        QTest::newRow("a dangling link") << "dangling" << Status::not_regular;
        QTest::newRow("a link loop") << "loop" << Status::not_regular;
    }
    void read_failures()
    {
        QFETCH(QString, setup);
        QFETCH(Status, expected);
        auto key = open_key();
        const QString path = key_folder() + "/sounds";
        const QString elsewhere = home_->path() + "/elsewhere";
        if (setup == "23 bytes")
            QVERIFY(put_file(path, QByteArray(23, '1')));
        else if (setup == "1 MiB")
            QVERIFY(put_file(path, QByteArray(1 << 20, '1')));
        else if (setup == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (setup == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (setup == "link to fifo")
            QVERIFY(mkfifo(QFile::encodeName(elsewhere).constData(), 0600) == 0 &&
                    QFile::link(elsewhere, path));
        else if (setup == "dangling")
            QVERIFY(QFile::link(key_folder() + "/nowhere", path));
        else if (setup == "loop")
            QVERIFY(QFile::link(path, path));
        const auto read = key.read_value("sounds", 22);
        QCOMPARE(read.status, expected);
        // A failed read hands back no partial data, not even when the file held readable bytes
        // beyond the capacity.
        QVERIFY(read.bytes.empty());
    }

    // A FIFO that takes the value's name at any moment, even between a check
    // of the name and its open, never holds the reader: each read returns
    // the value or refuses the FIFO.
    void a_fifo_swapped_in_at_any_moment_never_blocks_the_read()
    {
        auto key = open_key();
        const QByteArray value = QFile::encodeName(key_folder() + "/sounds");
        const QByteArray spare = QFile::encodeName(key_folder() + "/spare");
        QVERIFY(put_file(key_folder() + "/sounds", "7"));
        QCOMPARE(mkfifo(spare.constData(), 0600), 0);
        // This first exchange is also the probe for support. It has to come before the reader
        // starts, because QSKIP returns from the function and destroying a running std::thread
        // would end the process. Afterwards the FIFO holds the value's name.
        if (renameat2(AT_FDCWD, value, AT_FDCWD, spare, RENAME_EXCHANGE) != 0)
            QSKIP("this filesystem cannot exchange two names atomically");

        std::atomic<bool> stop{false};
        // Set only after the reader has left its loop, so the main thread can tell when joining
        // will no longer hang.
        std::atomic<bool> finished{false};
        std::atomic<int> reads{0}, values{0}, refused{0}, wrong{0};
        std::thread reader([&] {
            while (!stop) {
                const auto read = key.read_value("sounds", 22);
                // The exchange is atomic, so the name is never absent. A missing value, or bytes
                // other than "7", therefore counts as wrong.
                if (read.status == Status::ok && read.bytes == "7")
                    ++values;
                else if (read.status == Status::not_regular)
                    ++refused;
                else
                    ++wrong;
                ++reads;
            }
            finished = true;
        });
        // A reader stuck in a blocking open of the FIFO is let go by opening
        // the FIFO for writing, which succeeds only while a reader has it
        // open; true if one had.
        auto release_reader = [&] {
            bool released = false;
            // After an unknown number of exchanges the FIFO may be under either name, so both are
            // looked at and lstat picks the one that is a FIFO.
            for (const QByteArray& name : {value, spare}) {
                struct stat info {};
                if (lstat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it
                    // open for reading, so this helper cannot get stuck itself.
                    const int fd = open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        close(fd);
                        released = true;
                    }
                }
            }
            return released;
        };
        using clock = std::chrono::steady_clock;
        int blocked = 0;
        int last_reads = 0;
        auto last_progress = clock::now();
        for (const auto end = clock::now() + std::chrono::seconds(3); clock::now() < end;) {
            renameat2(AT_FDCWD, value, AT_FDCWD, spare, RENAME_EXCHANGE);
            // A changed counter proves that the reader finished a read since the last look, which
            // restarts the one-second wait.
            if (reads != last_reads) {
                last_reads = reads;
                last_progress = clock::now();
            } else if (clock::now() - last_progress > std::chrono::seconds(1)) {
                // No read for a second: stuck in the FIFO, or only not run.
                if (release_reader())
                    ++blocked;
                last_progress = clock::now();
            }
        }
        stop = true;
        // Joining straight away could wait forever on a reader stuck in the FIFO. It is released
        // again and again until it reports that it has left the loop.
        while (!finished) {
            release_reader();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();
        qInfo("%d reads: %d values, %d FIFOs refused", reads.load(), values.load(), refused.load());
        // The checks come after the join, since a failing one returns from the function while the
        // thread must no longer be running.
        QCOMPARE(blocked, 0);
        QCOMPARE(wrong.load(), 0);
        // Both outcomes must have occurred. Otherwise the exchanges never met the reads and the
        // zeros above would prove nothing.
        QVERIFY(values > 0 && refused > 0);
    }

    void names_that_leave_the_key_are_refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot-dot") << "..";
        QTest::newRow("parent value") << "../sounds";
        QTest::newRow("absolute") << "/tmp/soz-value";
        // A backslash is an ordinary character in a Linux file name, yet it is refused here
        // because it separates the parts of a key path.
        QTest::newRow("backslash") << "..\\sounds";
    }
    void names_that_leave_the_key_are_refused()
    {
        QFETCH(QString, name);
        auto key = open_key();
        // A real value is placed where "../sounds" leads. If the name were followed, the read
        // would succeed and the write would turn "5" into "66".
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
        // The folder made by the open stays after the close, and the refused write adds nothing to
        // it.
        QVERIFY(QDir(key_folder()).isEmpty());
    }

    void a_failed_write_keeps_the_old_value()
    {
        auto key = open_key();
        // This write succeeds first, so the later failure for "dif" can only come from the missing
        // folder and not from the name.
        QCOMPARE(key.write_binary("dif", "2"), Status::ok);
        QVERIFY(QDir().mkdir(key_folder() + "/sounds"));
        QCOMPARE(key.write_binary("sounds", "5"), Status::not_regular);
        QVERIFY(QFileInfo(key_folder() + "/sounds").isDir());

        // The key's folder vanishing under an open key: root may write
        // anywhere, but not into a folder that does not exist.
        QVERIFY(QDir(home_->path() + "/Software").removeRecursively());
        QCOMPARE(key.write_binary("dif", "3"), Status::write_failed);
        // The write must not bring the removed folders back. Only opening a key creates them.
        QVERIFY(!QFileInfo::exists(key_folder()));
    }

    // A value that is a link to a regular file (a dotfiles folder) is read
    // and written through the link: the file it leads to gets the new bytes
    // and keeps its permissions, the link stays.
    void a_link_to_a_regular_file_is_followed()
    {
        auto key = open_key();
        const QString target = home_->path() + "/dotfiles/soz-sounds";
        QVERIFY(put_file(target, "7"));
        // Owner read and write plus group read is mode 0640, the value checked after the write.
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(QFile::link(target, key_folder() + "/sounds"));
        const auto read = key.read_value("sounds", 22);
        QCOMPARE(read.status, Status::ok);
        QCOMPARE(read.bytes, std::string("7"));

        QCOMPARE(key.write_binary("sounds", "13"), Status::ok);
        // Replacing the file under the value's own name would have removed the link, so the
        // replacement has to happen at the target.
        QCOMPARE(QFileInfo(key_folder() + "/sounds").symLinkTarget(), target);
        QCOMPARE(file_bytes(target), QByteArray("13"));
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
        // Hidden entries are listed too, so a temporary file left beside the target would show up
        // even with a leading dot.
        QCOMPARE(QDir(home_->path() + "/dotfiles")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"soz-sounds"});
    }

    // Root replacing a value keeps the owner and group of the file it
    // replaces, as it keeps its permissions: another user's file stays
    // theirs, in the key's folder and behind a link alike.
    void a_replaced_file_keeps_its_owner_and_group_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("in the key's folder") << false;
        QTest::newRow("behind a link") << true;
    }
    void a_replaced_file_keeps_its_owner_and_group()
    {
        QFETCH(bool, linked);
        // Only a privileged process may give a file to another user, so the test cannot be set up
        // otherwise.
        if (geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        auto key = open_key();
        const QString target =
            linked ? home_->path() + "/dotfiles/soz-sounds" : key_folder() + "/sounds";
        QVERIFY(put_file(target, "7"));
        if (linked)
            QVERIFY(QFile::link(target, key_folder() + "/sounds"));
        const QByteArray path = QFile::encodeName(target);
        // The user and group numbers differ, so mixing them up would be noticed as well as losing
        // them.
        QCOMPARE(chown(path, 65534, 65533), 0);
        // An unusual mode, with access for others but none for the group, that a newly created
        // file would hardly get by default.
        QCOMPARE(chmod(path, 0604), 0);

        QCOMPARE(key.write_binary("sounds", "13"), Status::ok);
        QCOMPARE(file_bytes(target), QByteArray("13"));
        struct stat info {};
        QCOMPARE(lstat(path, &info), 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(info.st_gid, gid_t(65533));
        QCOMPARE(info.st_mode & 07777, mode_t(0604));
    }

    // On a disk without free space a write fails and changes nothing: the old
    // value keeps its bytes, a new one is not left behind empty, and no
    // temporary file stays.
    void a_write_that_cannot_complete_keeps_the_old_value()
    {
        const FullDisk disk;
        if (!disk.skip_reason().isEmpty())
            QSKIP(qPrintable(disk.skip_reason()));
        qputenv("XDG_CONFIG_HOME", disk.path().toUtf8());
        auto key = open_key();
        // Written while there is still room, so that the full disk has an old value to preserve.
        QCOMPARE(key.write_binary("sounds", "7"), Status::ok);
        QVERIFY(disk.fill());

        // The two writes cover different cases: "sounds" replaces an existing value, while "dif"
        // would be new and must leave no empty file behind.
        QCOMPARE(key.write_binary("sounds", "13"), Status::write_failed);
        QCOMPARE(key.write_binary("dif", "3"), Status::write_failed);
        QCOMPARE(file_bytes(key_folder_on(disk.path()) + "/sounds"), QByteArray("7"));
        QCOMPARE(
            QDir(key_folder_on(disk.path()))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"sounds"});
    }

    void a_reader_sees_the_old_or_the_new_value_never_a_torn_one()
    {
        auto key = open_key();
        // The two values differ in length and in every character, so a truncated or mixed read
        // equals neither of them.
        const std::string old_value(22, 'o');
        const std::string new_value = "5";
        QCOMPARE(key.write_binary("sounds", old_value), Status::ok);

        // A reader that opened the value before a write still reads all of
        // the old bytes: the new value replaces the file instead of
        // overwriting it in place.
        QFile before(key_folder() + "/sounds");
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(key.write_binary("sounds", new_value), Status::ok);
        // An open file keeps its content when another file takes over its name, so this handle
        // still yields all 22 old bytes while the name already leads to "5".
        QCOMPARE(before.readAll(), QByteArray::fromStdString(old_value));
        QCOMPARE(file_bytes(key_folder() + "/sounds"), QByteArray::fromStdString(new_value));

        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        // Reads and writes go through the same key from two threads, so neither call may depend on
        // state that the other changes.
        std::thread reader([&] {
            while (!stop) {
                const auto read = key.read_value("sounds", 22);
                if (read.status != Status::ok ||
                    (read.bytes != old_value && read.bytes != new_value))
                    ++torn;
                ++reads;
            }
        });
        // Even turns write the old value and odd turns the new one. The file holds "5" at the
        // start, so each write changes it, and turn 1999 ends on "5" again.
        for (int i = 0; i < 2000; ++i)
            key.write_binary("sounds", i % 2 ? new_value : old_value);
        stop = true;
        reader.join();
        // Guards against an empty pass: without a single read the count of torn values would be
        // zero as well.
        QVERIFY(reads > 0);
        QCOMPARE(torn.load(), 0);
        // Some 2000 replacements must leave just the value itself, with no hidden temporary file
        // beside it.
        QCOMPARE(
            QDir(key_folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{"sounds"});
    }
};

QTEST_GUILESS_MAIN(TestConfigKey)
#include "test_config_key.moc"
