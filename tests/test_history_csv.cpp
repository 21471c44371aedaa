// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Answer records as a CSV file: read back field by field as a spreadsheet
// would, and written whole or not at all where the path cannot take it.
#include "statistics/csv_export.h"
#include "support/full_disk.h"
#include "test_history_child.h"
#include "test_history_records.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using statistics::AnswerRecord;

namespace {

// RFC 4180, as a reader of the file: quoted fields, doubled quotes, CRLF.
QList<QStringList> parse_csv(const QByteArray& bytes)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    if (!row.isEmpty() || !field.isEmpty())
        rows << (row << field << "<no CRLF at the end>");
    return rows;
}

QString local(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm:ss");
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

} // namespace

class TestHistoryCsv : public QObject {
    Q_OBJECT

private slots:
    // Every record comes back as written: local times, the catalogue's names,
    // an empty answer for a chord not answered, the way and the verdict; no
    // BOM before the header; an existing file is replaced whole.
    void records_read_back_as_written()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.path() + "/ответы.csv";
        QVERIFY(QFile(path).open(QIODevice::WriteOnly)); // an old file, to be replaced
        std::vector<AnswerRecord> records;
        for (int n = 0; n < 30; ++n)
            records.push_back(history_test::numbered_record(n, 1'765'990'000'123));
        records[3].played = 12; // a foreign index is kept as its number

        QCOMPARE(statistics::write_csv(QFile::encodeName(path).toStdString(), records),
                 std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("time,"));
        const QList<QStringList> rows = parse_csv(bytes);
        QCOMPARE(rows.size(), qsizetype(records.size() + 1));
        QCOMPARE(rows[0], QStringList({"time", "run", "test", "level", "played", "answered", "way",
                                       "right"}));
        const QStringList names{"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};
        for (std::size_t i = 0; i < records.size(); ++i) {
            const AnswerRecord& r = records[i];
            const QStringList expected{
                local(r.time_ms),
                local(r.run),
                QString::number(r.test),
                QString::number(r.level),
                r.played < 10 ? names[r.played] : QString::number(r.played),
                r.answered == statistics::no_answer ? QString() : names[r.answered],
                r.way == statistics::AnswerWay::guitar ? "guitar" : "list",
                r.right ? "1" : "0",
            };
            QCOMPARE(rows[qsizetype(i) + 1], expected);
        }
        QCOMPARE(entries(dir.path()), QStringList{"ответы.csv"});
    }

    // A path that cannot take the file: one message, no file, and nothing
    // half-written beside it.
    void unwritable_path_leaves_nothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target"); // relative to the folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "missing"
                                        << "/no/such/out.csv"
                                        << "нет такой папки";
        QTest::newRow("a folder in the way") << "folder"
                                             << "/out.csv"
                                             << "на этом месте папка";
        QTest::newRow("a file in place of the folder") << "file"
                                                       << "/out.csv/x.csv"
                                                       << "на пути к нему файл, а не папка";
        QTest::newRow("read-only folder") << "read-only"
                                          << "/out.csv"
                                          << "нет права на запись";
        QTest::newRow("full disk") << "full"
                                   << "/out.csv"
                                   << "на диске нет места";
    }
    void unwritable_path_leaves_nothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        test_support::FullDisk disk;
        QString folder = dir.path();
        if (kind == "folder")
            QVERIFY(QDir().mkdir(folder + "/out.csv"));
        else if (kind == "file")
            QVERIFY(QFile(folder + "/out.csv").open(QIODevice::WriteOnly));
        else if (kind == "full") {
            if (!disk.skip_reason().isEmpty())
                QSKIP(qPrintable(disk.skip_reason()));
            folder = disk.path();
            QVERIFY(disk.fill());
        }
        const QStringList before = entries(folder);
        const QString path = folder + target;

        QString shown;
        if (kind == "read-only") {
            // as another user: root writes anywhere
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
            shown = history_test::run_history_child({"csv", path}, true);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        } else {
            std::vector<AnswerRecord> records;
            for (int n = 0; n < 1000; ++n) // more than a full disk's last page
                records.push_back(history_test::numbered_record(n));
            const auto failure =
                statistics::write_csv(QFile::encodeName(path).toStdString(), records);
            shown = failure ? QString::fromStdString(*failure) : QString();
        }
        QCOMPARE(shown, "Не удалось сохранить CSV-файл " + path + ": " + reason + ".");
        QCOMPARE(entries(folder), before);
        if (kind == "folder")
            QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_APPLESS_MAIN(TestHistoryCsv)
#include "test_history_csv.moc"
