// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// A history the program cannot use is refused with one message and left
// exactly as it was, never blocking; a disk that fills up stops the
// recording after one message and keeps what was stored; so does a history
// that another program deleted or replaced.
#include "statistics/history_database.h"
#include "statistics/history_writer.h"
#include "test_history_child.h"
#include "test_history_records.h"
#include "test_history_sql.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using history_test::raw_sql;
using statistics::HistoryDatabase;
using statistics::HistoryFailure;

namespace {

// A history of 2,000 records made by the store itself, closed.
bool make_history(const std::string& path)
{
    {
        auto made = HistoryDatabase::create(path);
        if (!std::holds_alternative<std::unique_ptr<HistoryDatabase>>(made))
            return false;
    }
    return raw_sql(path, R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
        INSERT INTO answers (time_ms, run, test, level, played, answered, correct, ends_test, way)
            SELECT i, 1, i / 10, 9, i % 10, i % 10, 1, 0, 0 FROM n;
        SELECT count(*) FROM answers;)") == "2000";
}

bool overwrite(const std::string& path, off_t offset, std::size_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray junk(qsizetype(length), '\x5a');
    const bool done = ::pwrite(fd, junk.constData(), length, offset) == ssize_t(length);
    ::close(fd);
    return done;
}

// Every entry of a folder: its type, and for a file its bytes' hash and its
// modification time, so that one comparison shows a file changed, replaced,
// or a file left behind.
QMap<QString, QString> snapshot(const QString& folder)
{
    QMap<QString, QString> entries;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                      QDir::Hidden | QDir::System)) {
        const QByteArray path = QFile::encodeName(folder + "/" + name);
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0)
            continue;
        QString entry = QString::number(status.st_mode, 8);
        if (S_ISREG(status.st_mode)) {
            QFile file(QString::fromLocal8Bit(path));
            if (file.open(QIODevice::ReadOnly))
                entry +=
                    " " +
                    QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            entry += QString(" %1.%2").arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
        }
        entries[name] = entry;
    }
    return entries;
}

// A small tmpfs of the test's own, in a mount namespace of its own where the
// kernel allows it; large enough for a history with its -shm (32 KiB), then
// filled to the last byte.
class SmallDisk {
public:
    SmallDisk()
    {
        if (geteuid() != 0) {
            reason_ = "mounting a tmpfs needs root";
            return;
        }
        static const bool private_mounts =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)private_mounts;
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID,
                    "size=512k,mode=0700") != 0) {
            reason_ = QString("mount of a tmpfs refused: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    QString skip_reason() const { return reason_; }
    std::string path() const { return QFile::encodeName(dir_.path()).toStdString(); }
    bool fill() const
    {
        const int fd = ::open((path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        for (const std::size_t step : {std::size_t(4096), std::size_t(1)}) {
            const QByteArray chunk(qsizetype(step), 'f');
            while (::write(fd, chunk.constData(), step) > 0) {
            }
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QTemporaryDir dir_;
    QString reason_;
    bool mounted_ = false;
};

} // namespace

class TestHistoryFaults : public QObject {
    Q_OBJECT

private slots:
    // Each thing that may stand at the history's place: one message naming
    // it, the folder exactly as it was (no byte, time or file changed, no
    // -wal or -shm left), and an answer within the time, a FIFO included.
    void unusable_history_is_refused_and_left_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("as_nobody");
        QTest::addColumn<QString>("message"); // %1: the path
        const QString not_sqlite = "История ответов — не база данных SQLite: файл %1 не изменён.";
        QTest::newRow("text file") << "text" << false << not_sqlite;
        QTest::newRow("empty file") << "empty" << false << not_sqlite;
        QTest::newRow("header overwritten") << "damaged header" << false << not_sqlite;
        QTest::newRow("pages overwritten")
            << "damaged pages" << false << "История ответов повреждена: файл %1 не изменён.";
        QTest::newRow("cut short")
            << "truncated" << false << "История ответов повреждена: файл %1 не изменён.";
        QTest::newRow("another program's database")
            << "other database" << false
            << "В базе данных на месте истории ответов нет ответов: файл %1 не изменён.";
        QTest::newRow("newer version")
            << "newer" << false
            << "История ответов записана более новой версией программы: файл %1 не изменён.";
        QTest::newRow("folder") << "folder" << false
                                << "На месте истории ответов папка: %1 не изменена.";
        QTest::newRow("FIFO") << "fifo" << false
                              << "На месте истории ответов не обычный файл: %1 не изменён.";
        QTest::newRow("symbolic link")
            << "link" << false << "История ответов — символическая ссылка: %1 не изменена.";
        const QString read_only = "История ответов доступна только для чтения: файл %1 не изменён.";
        QTest::newRow("read-only file") << "read-only file" << true << read_only;
        QTest::newRow("read-only folder") << "read-only folder" << true << read_only;
    }
    void unusable_history_is_refused_and_left()
    {
        QFETCH(QString, kind);
        QFETCH(bool, as_nobody);
        QFETCH(QString, message);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        const QString folder = root.path() + "/sozvuchnik";
        QVERIFY(QDir().mkpath(folder));
        const std::string path = QFile::encodeName(folder).toStdString() + "/history.sqlite";
        const QString qpath = QString::fromStdString(path);

        auto put = [&qpath](const QByteArray& bytes) {
            QFile file(qpath);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        if (kind == "text")
            QVERIFY(put("это не база данных\n"));
        else if (kind == "empty")
            QVERIFY(put(QByteArray()));
        else if (kind == "other database")
            QCOMPARE(raw_sql(path, "CREATE TABLE notes (text); SELECT 'made';"), "made");
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(qpath));
        else if (kind == "fifo")
            QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
        else if (kind == "link") {
            QVERIFY(make_history(path + ".real"));
            QVERIFY(::symlink("history.sqlite.real", path.c_str()) == 0);
        } else {
            QVERIFY(make_history(path));
            if (kind == "damaged header")
                QVERIFY(overwrite(path, 0, 16));
            else if (kind == "damaged pages")
                QVERIFY(overwrite(path, 3 * 4096, 4096));
            else if (kind == "truncated")
                QVERIFY(::truncate(path.c_str(), 8 * 4096) == 0);
            else if (kind == "newer")
                QCOMPARE(raw_sql(path, "PRAGMA user_version = 3; SELECT 'set';"), "set");
            else if (kind == "read-only file")
                QVERIFY(::chmod(path.c_str(), 0644) == 0 &&
                        ::chmod(folder.toLocal8Bit(), 0777) == 0);
            else if (kind == "read-only folder")
                QVERIFY(::chmod(path.c_str(), 0666) == 0 &&
                        ::chmod(folder.toLocal8Bit(), 0555) == 0);
        }
        const auto before = snapshot(folder);

        const QString shown = history_test::run_history_child({"open", qpath}, as_nobody);
        ::chmod(folder.toLocal8Bit(), 0755);
        QCOMPARE(shown, message.arg(qpath));
        QCOMPARE(snapshot(folder), before);
    }

    // Turning history on where it cannot be made: one message, and nothing
    // made or left behind.
    void create_where_it_cannot_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file in place of the folder") << "file"
                                                       << "на пути к нему файл, а не папка";
        QTest::newRow("read-only folder") << "read-only"
                                          << "нет права на запись";
    }
    void create_where_it_cannot()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.path() + "/sozvuchnik";
        if (kind == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        }
        const auto before = snapshot(root.path());
        const QString path = folder + "/history.sqlite";
        const QString shown =
            history_test::run_history_child({"append", path, "1", "0"}, kind == "read-only");
        const auto after = snapshot(root.path());
        if (kind == "read-only")
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(shown,
                 "failure: Историю ответов не удалось создать в " + path + ": " + reason + ".");
        QCOMPARE(after, before);
        if (kind == "read-only")
            QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // The disk fills while recording: the answer that does not fit gives one
    // message, the later ones are dropped without another, and what was
    // stored before is whole and readable, on the full disk still.
    void full_disk_stops_recording_and_keeps_the_history()
    {
        SmallDisk disk;
        if (!disk.skip_reason().isEmpty())
            QSKIP(qPrintable(disk.skip_reason()));
        const std::string path = disk.path() + "/history.sqlite";
        std::vector<statistics::AnswerRecord> stored;
        std::atomic<int> failures = 0;
        std::string message;
        {
            auto made = HistoryDatabase::create(path);
            QVERIFY(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(made));
            statistics::HistoryWriter writer(
                std::move(std::get<std::unique_ptr<HistoryDatabase>>(made)),
                [&](const HistoryFailure& failure) {
                    ++failures;
                    message = failure.message;
                });
            int n = 0;
            for (; n < 5; ++n) {
                stored.push_back(history_test::numbered_record(n));
                writer.post(stored.back());
            }
            writer.drain();
            QCOMPARE(failures.load(), 0);
            QVERIFY(disk.fill());
            for (; n < 40; ++n)
                writer.post(history_test::numbered_record(n));
            writer.drain();
        }
        QCOMPARE(failures.load(), 1);
        QCOMPARE(QString::fromStdString(message),
                 QString::fromStdString("Ответ не сохранён в истории " + path +
                                        ": на диске нет места."));

        auto opened = HistoryDatabase::open_existing(path);
        QVERIFY2(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(opened),
                 std::get_if<HistoryFailure>(&opened)
                     ? std::get_if<HistoryFailure>(&opened)->message.c_str()
                     : "");
        QCOMPARE(std::get<std::unique_ptr<HistoryDatabase>>(opened)->load(), stored);
        opened = HistoryFailure{};
        QCOMPARE(raw_sql(path, "PRAGMA integrity_check"), "ok");
    }

    // Another program forgets the history («Забыть всё…», or the box
    // unticked) or a new one is put in its place while this one records:
    // the next answer is a failure told (not stored into the deleted file,
    // gone at the end of the run), and the history now at the path is left
    // as the other program made it.
    void a_history_deleted_or_replaced_under_the_writer_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced by a new one") << true;
    }
    void a_history_deleted_or_replaced_under_the_writer()
    {
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const std::string path = QFile::encodeName(dir.path()).toStdString() + "/history.sqlite";
        auto made = HistoryDatabase::create(path);
        QVERIFY(std::holds_alternative<std::unique_ptr<HistoryDatabase>>(made));
        auto& database = std::get<std::unique_ptr<HistoryDatabase>>(made);
        QVERIFY(!database->append(history_test::numbered_record(0)));
        // What forget() does in the other program.
        for (const char* suffix : {"", "-wal", "-shm"})
            QCOMPARE(::unlink((path + suffix).c_str()), 0);
        if (replaced) {
            sqlite3* other = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "CREATE TABLE answers (id INTEGER PRIMARY KEY)", nullptr,
                                  nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(other);
        }
        const std::optional<HistoryFailure> failure =
            database->append(history_test::numbered_record(1));
        QVERIFY(failure);
        QCOMPARE(QString::fromStdString(failure->message),
                 QString::fromStdString("Ответ не сохранён в истории " + path +
                                        ": её удалила или заменила другая программа."));
        if (replaced)
            QCOMPARE(raw_sql(path, "SELECT count(*) FROM answers"), "0");
        else
            QVERIFY(!QFile::exists(QFile::decodeName(path.c_str())));
    }

    // The window reads through a second connection beside the writer's.
    // Opening it must not drop the writer's locks: another program that
    // then opens and closes the history (a second Созвучник, sqlite3) took
    // itself for the last one and deleted the -wal, and every later answer
    // went into the deleted file.
    void a_second_connection_keeps_the_history_shared()
    {
        QTemporaryDir dir;
        const std::string path = QFile::encodeName(dir.path()).toStdString() + "/history.sqlite";
        const QString qpath = QFile::decodeName(path.c_str());
        auto made = HistoryDatabase::create(path);
        auto& writer = std::get<std::unique_ptr<HistoryDatabase>>(made);
        QVERIFY(!writer->append(history_test::numbered_record(0)));
        auto reading = HistoryDatabase::open_existing(path);
        QVERIFY(std::get<std::unique_ptr<HistoryDatabase>>(reading));
        QCOMPARE(history_test::run_history_child({"open", qpath}, false), QString("opened 1"));
        QVERIFY(QFile::exists(qpath + "-wal"));
        QVERIFY(!writer->append(history_test::numbered_record(1)));
        QCOMPARE(history_test::run_history_child({"open", qpath}, false), QString("opened 2"));
    }
};

QTEST_APPLESS_MAIN(TestHistoryFaults)
#include "test_history_faults.moc"
