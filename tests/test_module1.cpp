// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The start-up read and the settings window's key operations, on real files
// in a configuration home of the test's own.
#include "settings/module1.h"
#include "support/config_home.h"
#include "support/message_answerer.h"
#include "support/settings_files.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using namespace settings_test;
using test_support::ConfigHome;
using test_support::MessageAnswerer;

// Hidden entries are listed because the temporary files these tests look for start with a dot.
// Sorting by name lets a test compare the result with a literal list, element by element.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden,
                                  QDir::Name);
}

// The start-up read as the main window runs it: failures go to the real
// message box.
void startup_read_with_message_box()
{
    settings::Module1::startup_read(
        [](const std::string& text) { ui::show_message(nullptr, QString::fromStdString(text)); });
}

} // namespace

// Runs the start-up read and the key operations against real files, then checks both the shared
// variables and the bytes on disk. The settings are static members that outlive a test, so init()
// resets them. Most tests put files under key(), call quiet_startup_read() and compare.
class TestModule1 : public QObject {
    Q_OBJECT

    std::unique_ptr<ConfigHome> home_;
    // Valid only once init() has set home_. Qt Test calls init() before each test function and
    // before each row of a data-driven one.
    QString key() const { return home_->key_folder(); }

    // Runs the start-up read, checks that it asked for no message and left no
    // key open.
    void quiet_startup_read()
    {
        // Messages are collected rather than counted, so a failed comparison prints their text. A
        // QCOMPARE that fails here returns from this helper only: the test is marked failed, but
        // its remaining lines still run.
        QString shown;
        settings::Module1::startup_read(
            [&shown](const std::string& text) { shown += QString::fromStdString(text); });
        QCOMPARE(shown, QString());
        QVERIFY(!settings::Module1::cfg_key);
    }

private slots:
    // The display name has to be set before a box is shown: the test of the key that cannot be
    // opened expects it as the caption.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Созвучник")); }

    void init()
    {
        // The new home is constructed before the assignment destroys the previous one, so for a
        // moment both exist.
        home_ = std::make_unique<ConfigHome>();
        settings::Module1::close_key();
        // Zero is neither default (10 for sounds, 1 for dif), so a correct value after the read
        // must have been put there by the read and not left by an earlier test.
        settings::Module1::sounds = 0;
        settings::Module1::dif = 0;
    }

    void first_run_creates_the_key_with_the_defaults()
    {
        quiet_startup_read();
        QCOMPARE(settings::Module1::sounds, std::int16_t(10));
        QCOMPARE(settings::Module1::dif, std::int16_t(1));
        // An exact list, hidden entries included, also shows that writing the defaults left no
        // temporary file behind.
        QCOMPARE(entries(key()), (QStringList{"dif", "sounds"}));
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("10"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("1"));

        // The next start reads them back and writes nothing new.
        settings::Module1::sounds = 0;
        // Without clearing both variables the second read could do nothing and the comparisons
        // below would still pass.
        settings::Module1::dif = 0;
        quiet_startup_read();
        QCOMPARE(settings::Module1::sounds, std::int16_t(10));
        QCOMPARE(settings::Module1::dif, std::int16_t(1));
        QCOMPARE(entries(key()), (QStringList{"dif", "sounds"}));
    }

    void a_missing_value_gets_its_default_the_other_is_kept_data()
    {
        // The kept values, 7 and 3, differ from the defaults 10 and 1, so a kept value that was
        // overwritten with its default would show.
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QByteArray>("kept_bytes");
        QTest::newRow("dif deleted") << "dif"
                                     << "sounds" << QByteArray("7");
        QTest::newRow("sounds deleted") << "sounds"
                                        << "dif" << QByteArray("3");
    }
    void a_missing_value_gets_its_default_the_other_is_kept()
    {
        QFETCH(QString, missing);
        QFETCH(QString, kept);
        QFETCH(QByteArray, kept_bytes);
        // Only the kept value gets a file. In the row "dif deleted" the folder holds sounds with
        // "7"; after the read dif must be 1 in memory and "1" on disk, while sounds stays 7 in
        // both.
        QVERIFY(put_file(key() + "/" + kept, kept_bytes));
        quiet_startup_read();
        const bool dif_missing = missing == "dif";
        QCOMPARE(file_bytes(key() + "/" + missing), QByteArray(dif_missing ? "1" : "10"));
        QCOMPARE(file_bytes(key() + "/" + kept), kept_bytes);
        QCOMPARE(settings::Module1::dif, std::int16_t(dif_missing ? 1 : 3));
        QCOMPARE(settings::Module1::sounds, std::int16_t(dif_missing ? 7 : 10));
    }

    // What the start-up read makes of every kind of stored "sounds" (and a
    // few "dif") values: readable ones are used as stored and left alone;
    // anything else gets the default, which is written back.
    void stored_values_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("rewritten");
        // A kept row expects the number parsed from the bytes and the file unchanged, so its last
        // column is false.
        auto kept = [](const char* row, const char* name, const QByteArray& bytes, int number) {
            QTest::newRow(row) << name << bytes << number << false;
        };
        // A restored row takes its expected number from the name: 1 for dif, 10 for sounds. The
        // last column, true, makes stored_values() look for that number's digits in the file.
        auto restored = [](const char* row, const char* name, const QByteArray& bytes) {
            QTest::newRow(row) << name << bytes << (QString(name) == "dif" ? 1 : 10) << true;
        };
        kept("three", "sounds", "3", 3);
        kept("trailing blanks", "sounds", "12   ", 12);
        kept("surrounding blanks and line end", "sounds", " 12\r\n", 12);
        kept("trailing newline", "sounds", "12\n", 12);
        // The read does not apply the window's range. Only what cannot be read as a 16-bit number
        // within the length limit is replaced, so 0, 31 and -5 stay as stored.
        kept("zero, outside the window's range", "sounds", "0", 0);
        kept("above the window's range", "sounds", "31", 31);
        kept("a sign", "sounds", "-5", -5);
        kept("largest 16-bit", "sounds", "32767", 32767);
        // 20 blanks and two digits make exactly 22 bytes, the longest content accepted. The
        // 23-byte rows below lie one byte past it.
        kept("22 bytes, the capacity", "sounds", QByteArray(20, ' ') + "25", 25);
        kept("dif outside 1..3", "dif", "7", 7);
        restored("empty", "sounds", "");
        restored("blanks only", "sounds", "   ");
        restored("letters", "sounds", "abc");
        restored("blank inside", "sounds", "1 2");
        restored("Arabic-Indic digits", "sounds", "١٠");
        restored("sign only", "sounds", "+");
        restored("above 16 bits", "sounds", "32768");
        restored("below 16 bits", "sounds", "-32769");
        restored("23 bytes", "sounds", QByteArray(23, '1'));
        restored("25 bytes", "sounds", QByteArray(25, '5'));
        // 22 blanks and "5" would read as 5 if length did not matter, so this row tests the limit
        // alone. The row of 23 ones would fail on its size as a number anyway.
        restored("23 bytes of blanks and a digit", "sounds", QByteArray(22, ' ') + "5");
        restored("255 bytes", "sounds", QByteArray(255, '9'));
        // The length is given because the data begins with a NUL byte; without it QByteArray would
        // stop there and the row would repeat the empty one.
        restored("binary", "sounds", QByteArray("\x00\xff\x13\x80\x7f", 5));
        restored("trailing NUL", "sounds", QByteArray("10\0", 3));
        restored("dif empty", "dif", "");
        restored("dif letters", "dif", "Много");
    }
    void stored_values()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        QFETCH(bool, rewritten);
        const bool is_sounds = name == "sounds";
        const QString other = is_sounds ? "dif" : "sounds";
        // The other value gets "2" for dif or "4" for sounds, neither of them a default, so a read
        // that restored both values when only one was bad would be caught.
        const QByteArray other_bytes = is_sounds ? "2" : "4";
        QVERIFY(put_file(key() + "/" + name, stored));
        QVERIFY(put_file(key() + "/" + other, other_bytes));

        quiet_startup_read();
        QCOMPARE(is_sounds ? settings::Module1::sounds : settings::Module1::dif,
                 std::int16_t(expected));
        QCOMPARE(is_sounds ? settings::Module1::dif : settings::Module1::sounds,
                 std::int16_t(other_bytes.toInt()));
        // A kept value must keep its exact bytes: " 12\r\n" is read as 12 but is not tidied to
        // "12". A restored one must hold the default's plain digits, such as "10".
        const QByteArray expected_bytes = rewritten ? QByteArray::number(expected) : stored;
        QCOMPARE(file_bytes(key() + "/" + name), expected_bytes);
        QCOMPARE(file_bytes(key() + "/" + other), other_bytes);
        QCOMPARE(entries(key()), (QStringList{"dif", "sounds"}));
    }

    // What interrupted writes of "sounds" and "dif" leave in the key's
    // folder is removed at the next start once it is a minute old; nothing
    // else there is touched, whatever its name: a person may name a copy of a
    // value in any way at all.
    void leftovers_of_interrupted_writes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours, stale")
            << ".sounds.sozvuchnik-new-Ab3xYz" << QByteArray() << true << true;
        QTest::newRow("ours for dif, half written")
            << ".dif.sozvuchnik-new-Qz9y8x" << QByteArray("3") << true << true;
        QTest::newRow("ours, fresh")
            << ".sounds.sozvuchnik-new-Ab3xYz" << QByteArray() << false << false;
        // These rows are made old as well, so their age cannot be what saves them; only the name,
        // or being a link, can.
        auto kept = [](const char* row, const char* name, const QByteArray& bytes) {
            QTest::newRow(row) << name << bytes << true << false;
        };
        kept("a backup", "sounds.backup", "12");
        kept("a numbered copy", "sounds.old001", "3");
        kept("a backup of dif", "dif.bak123", "2");
        kept("six letters after the name", "sounds.Ab3xYz", "25");
        kept("six letters after dif, empty", "dif.Qz9y8x", "");
        kept("a text", "sounds.backup", "my settings");
        kept("a user's file", "guitar.chords", "Am C G");
        // The tail has seven characters where the removed names have six, so the pattern must
        // match the whole name and not just its beginning.
        kept("our pattern, a longer tail", ".sounds.sozvuchnik-new-Ab3xYz1", "");
        kept("our pattern, another name", ".notes.sozvuchnik-new-Ab3xYz", "x");
        // The "link:" prefix is not part of the file name. The test strips it and plants a
        // symbolic link under the remaining name.
        kept("a link named like ours", "link:.sounds.sozvuchnik-new-Ab3xYz", "25");
    }
    void leftovers_of_interrupted_writes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, stale);
        QFETCH(bool, removed);
        QVERIFY(put_file(key() + "/sounds", "7"));
        QVERIFY(put_file(key() + "/dif", "2"));
        const bool link = name.startsWith("link:");
        name.remove("link:");
        const QString path = key() + "/" + name;
        // For a link row the bytes go into a file outside the key's folder and the link inside
        // points to it. Checking planted later shows that the user's file survived too.
        const QString planted = link ? home_->path() + "/user-file" : path;
        QVERIFY(put_file(planted, bytes));
        if (link)
            QVERIFY(QFile::link(planted, path));
        if (stale) {
            // setFileTime() needs an open file. 120 seconds is well past the one-minute limit, so
            // a slow run or a coarse file clock cannot change the outcome.
            QFile file(planted);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120),
                                     QFileDevice::FileModificationTime));
        }

        quiet_startup_read();
        QCOMPARE(settings::Module1::sounds, std::int16_t(7));
        QCOMPARE(settings::Module1::dif, std::int16_t(2));
        // exists() follows links and would be false for a link whose target is gone, so
        // isSymLink() is asked as well.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !removed);
        QCOMPARE(file_bytes(planted), removed ? QByteArray("<missing>") : bytes);
        // The two values remain, plus the planted entry if it was to be kept.
        QCOMPARE(entries(key()).size(), removed ? 2 : 3);

        // The settings window's open clears away the same, and only that.
        QVERIFY(put_file(key() + "/.dif.sozvuchnik-new-0a1B2c", ""));
        QFile old_one(key() + "/.dif.sozvuchnik-new-0a1B2c");
        QVERIFY(old_one.open(QIODevice::ReadWrite));
        QVERIFY(old_one.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120),
                                    QFileDevice::FileModificationTime));
        old_one.close();
        // Opening the key must remove the leftover planted just above, which brings the number of
        // entries back to what it was after the start-up read.
        QVERIFY(settings::Module1::open_key());
        settings::Module1::close_key();
        QCOMPARE(entries(key()).size(), removed ? 2 : 3);
    }

    // A write through a link puts its temporary file beside the link's
    // target; what an interrupted one left there is removed in the same way,
    // and only that.
    void leftovers_beside_a_links_target()
    {
        const QString dotfiles = home_->path() + "/dotfiles";
        QVERIFY(put_file(dotfiles + "/soz-sounds", "7"));
        QVERIFY(put_file(key() + "/dif", "2"));
        QVERIFY(QFile::link(dotfiles + "/soz-sounds", key() + "/sounds"));
        // All three are made old, but only the first is built from the target's own name. The
        // second uses the link's name, sounds, and the third is an ordinary backup, so both must
        // stay.
        const QStringList stale{".soz-sounds.sozvuchnik-new-Ab3xYz",
                                ".sounds.sozvuchnik-new-Ab3xYz", "soz-sounds.backup"};
        // The extra name fits the target's pattern but keeps its fresh time, so it must survive.
        // Of five files in the folder, four are left.
        for (const QString& name : stale + QStringList{".soz-sounds.sozvuchnik-new-Cd4wXy"})
            QVERIFY(put_file(dotfiles + "/" + name, "5"));
        for (const QString& name : stale) {
            QFile file(dotfiles + "/" + name);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-120),
                                     QFileDevice::FileModificationTime));
        }

        quiet_startup_read();
        QCOMPARE(settings::Module1::sounds, std::int16_t(7));
        QCOMPARE(entries(dotfiles),
                 (QStringList{".sounds.sozvuchnik-new-Ab3xYz", ".soz-sounds.sozvuchnik-new-Cd4wXy",
                              "soz-sounds", "soz-sounds.backup"}));
    }

    // A file stands where the key's folder should be: the user is told
    // before anything else, this run goes on with 10 and 1, nothing is
    // written, and the settings window's open fails the same way.
    void key_that_cannot_be_opened_shows_the_message_and_uses_the_defaults()
    {
        const QString blocking = home_->path() + "/Software/sozvuchnik";
        QVERIFY(put_file(blocking, "config"));
        // The watcher must exist before the read starts, since the box appears during that call.
        MessageAnswerer watcher;
        startup_read_with_message_box();

        QCOMPARE(watcher.seen.size(), std::size_t(1));
        QCOMPARE(watcher.seen.front().text, open_failed);
        QCOMPARE(watcher.seen.front().caption, QStringLiteral("Созвучник"));
        QCOMPARE(watcher.seen.front().icon, QMessageBox::NoIcon);
        QCOMPARE(watcher.seen.front().buttons, 1);
        QVERIFY(watcher.seen.front().modal);
        QCOMPARE(settings::Module1::sounds, std::int16_t(10));
        QCOMPARE(settings::Module1::dif, std::int16_t(1));
        QVERIFY(!settings::Module1::cfg_key);
        QCOMPARE(file_bytes(blocking), QByteArray("config"));
        QCOMPARE(entries(home_->path() + "/Software"), QStringList{"sozvuchnik"});

        QVERIFY(!settings::Module1::open_key());
        // With no key open a write must report failure and leave the blocking file alone.
        QVERIFY(!settings::Module1::write_setting(settings::Module1::sounds_name, 5));
        QCOMPARE(file_bytes(blocking), QByteArray("config"));
    }

    // The settings window's operations: open, write in the stored format,
    // release; the shared settings are not touched by a write.
    void open_write_close()
    {
        quiet_startup_read();
        QVERIFY(settings::Module1::open_key());
        QVERIFY(settings::Module1::cfg_key);
        QVERIFY(settings::Module1::write_setting(settings::Module1::sounds_name, 5));
        QVERIFY(settings::Module1::write_setting(settings::Module1::dif_name, 3));
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("5"));
        QCOMPARE(file_bytes(key() + "/dif"), QByteArray("3"));
        // The files now hold 5 and 3, but the variables keep 10 and 1 from the first read until
        // the next start-up read loads them.
        QCOMPARE(settings::Module1::sounds, std::int16_t(10));
        QCOMPARE(settings::Module1::dif, std::int16_t(1));

        settings::Module1::close_key();
        QVERIFY(!settings::Module1::cfg_key);
        QVERIFY(!settings::Module1::write_setting(settings::Module1::sounds_name, 6));
        QCOMPARE(file_bytes(key() + "/sounds"), QByteArray("5"));

        // A start-up read while the window's key is open reads and releases.
        QVERIFY(settings::Module1::open_key());
        // This helper also checks that cfg_key is empty, so the read must release a key that was
        // already open before it began.
        quiet_startup_read();
        QCOMPARE(settings::Module1::sounds, std::int16_t(5));
        QCOMPARE(settings::Module1::dif, std::int16_t(3));
    }
};

// QTEST_MAIN creates the application object that the message box needs.
QTEST_MAIN(TestModule1)
#include "test_module1.moc"
