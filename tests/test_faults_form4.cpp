// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The settings window when its configuration key changes on disk while the
// window is open, or the disk under it is full.
#include "settings/form4.h"
#include "settings/module1.h"
#include "support/config_home.h"
#include "support/full_disk.h"
#include "support/message_answerer.h"
#include "support/settings_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <sys/stat.h>

namespace {

using namespace settings_test;
using test_support::click_answering_messages;
using test_support::ConfigHome;
using test_support::FullDisk;

} // namespace

class TestFaultsForm4 : public QObject {
    Q_OBJECT

    std::unique_ptr<ConfigHome> home_;
    QString key_folder() const { return home_->key_folder(); }

private slots:
    void init()
    {
        home_ = std::make_unique<ConfigHome>();
        settings::Module1::sounds = 10;
        settings::Module1::dif = 1;
        settings::Module1::close_key();
    }

    // Apply through a key that has gone reports the failure, as a registry
    // key deleted under an open handle would, and keeps the window open with
    // the user's choice; nothing is recreated behind the user's back.
    // Opening the window again opens (or creates) the key afresh.
    void key_changed_under_the_open_window_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("key folder deleted") << "delete";
        QTest::newRow("key folder replaced by a file") << "file";
        QTest::newRow("value replaced by a folder") << "value folder";
    }
    void key_changed_under_the_open_window()
    {
        QFETCH(QString, change);
        QWidget main_window;
        main_window.show();
        main_window.setEnabled(false);
        QPointer<settings::Form4> form = new settings::Form4(&main_window);
        form->show();
        QVERIFY(QFileInfo(key_folder()).isDir());

        if (change == "delete") {
            QVERIFY(QDir(key_folder()).removeRecursively());
        } else if (change == "file") {
            QVERIFY(QDir(key_folder()).removeRecursively());
            QFile file(key_folder());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(key_folder() + "/sounds"));
        }
        form->HScroll1->setValue(17);

        QCOMPARE(click_answering_messages(form->Command1), QStringList{key_failure});
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->HScroll1->value(), 17);
        QVERIFY(!main_window.isEnabled());
        if (change == "delete")
            QVERIFY(!QFileInfo::exists(key_folder()));
        else if (change == "file")
            QCOMPARE(file_bytes(key_folder()), QByteArray());

        QCOMPARE(click_answering_messages(form->Command2), QStringList());
        QTRY_VERIFY(!form);
        QVERIFY(main_window.isEnabled());
        QVERIFY(!settings::Module1::cfg_key);

        if (change != "delete")
            return;
        form = new settings::Form4(&main_window);
        form->show();
        form->HScroll1->setValue(17);
        QCOMPARE(click_answering_messages(form->Command1), QStringList());
        QTRY_VERIFY(!form);
        QCOMPARE(file_bytes(key_folder() + "/sounds"), QByteArray("17"));
        QCOMPARE(file_bytes(key_folder() + "/dif"), QByteArray("1"));
    }

    // Apply on a disk without free space: the box says the write failed, the
    // window stays open with the user's choice, and the stored values keep
    // their bytes, so the next start reads them as before.
    void apply_on_a_full_disk()
    {
        const FullDisk disk;
        if (!disk.skip_reason().isEmpty())
            QSKIP(qPrintable(disk.skip_reason()));
        const QString key = disk.path() + "/Software/sozvuchnik/config";
        QVERIFY(put_file(key + "/sounds", "7"));
        QVERIFY(put_file(key + "/dif", "2"));
        QVERIFY(disk.fill());
        qputenv("XDG_CONFIG_HOME", disk.path().toUtf8());

        QWidget main_window;
        main_window.show();
        main_window.setEnabled(false);
        QPointer<settings::Form4> form = new settings::Form4(&main_window);
        form->show();
        form->HScroll1->setValue(13);
        form->Option3->setChecked(true);

        QCOMPARE(click_answering_messages(form->Command1), QStringList{key_failure});
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->HScroll1->value(), 13);
        QVERIFY(form->Option3->isChecked());
        QVERIFY(!main_window.isEnabled());
        QCOMPARE(file_bytes(key + "/sounds"), QByteArray("7"));
        QCOMPARE(file_bytes(key + "/dif"), QByteArray("2"));
        QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"dif", "sounds"}));

        QCOMPARE(click_answering_messages(form->Command2), QStringList());
        QTRY_VERIFY(!form);
        settings::Module1::startup_read(nullptr);
        QCOMPARE(settings::Module1::sounds, std::int16_t(7));
        QCOMPARE(settings::Module1::dif, std::int16_t(2));
    }

    // Apply when "dif" cannot be written although "sounds" can (a link to a
    // FIFO, a link onto a full disk): the box says so, the window keeps the
    // choice, and "sounds" keeps its old value too, so the next start reads
    // the pair as it was.
    void apply_that_cannot_write_dif_writes_neither_data()
    {
        QTest::addColumn<QString>("dif_behind_the_link");
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a file on a full disk") << "full disk";
    }
    void apply_that_cannot_write_dif_writes_neither()
    {
        QFETCH(QString, dif_behind_the_link);
        const FullDisk disk;
        QString target = home_->path() + "/fifo";
        if (dif_behind_the_link == "fifo") {
            QVERIFY(mkfifo(QFile::encodeName(target), 0600) == 0);
        } else {
            if (!disk.skip_reason().isEmpty())
                QSKIP(qPrintable(disk.skip_reason()));
            target = disk.path() + "/dif";
            QVERIFY(put_file(target, "2"));
            QVERIFY(disk.fill());
        }
        QVERIFY(put_file(key_folder() + "/sounds", "7"));
        QVERIFY(QFile::link(target, key_folder() + "/dif"));

        QWidget main_window;
        main_window.show();
        main_window.setEnabled(false);
        QPointer<settings::Form4> form = new settings::Form4(&main_window);
        form->show();
        form->HScroll1->setValue(13);
        form->Option3->setChecked(true);

        QCOMPARE(click_answering_messages(form->Command1), QStringList{key_failure});
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->HScroll1->value(), 13);
        QCOMPARE(file_bytes(key_folder() + "/sounds"), QByteArray("7"));
        if (dif_behind_the_link != "fifo")
            QCOMPARE(file_bytes(target), QByteArray("2"));
        QCOMPARE(
            QDir(key_folder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{"dif", "sounds"}));
        QCOMPARE(click_answering_messages(form->Command2), QStringList());
        QTRY_VERIFY(!form);
    }
};

QTEST_MAIN(TestFaultsForm4)
#include "test_faults_form4.moc"
