// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_database.h"

#include "statistics/history_location.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace statistics {

namespace fs = std::filesystem;

namespace {

// Version 1 is this table without `way`; the index serves load(since).
constexpr const char* schema_sql = R"(
CREATE TABLE answers (
    id INTEGER PRIMARY KEY,
    time_ms INTEGER NOT NULL,   -- when the chord was played, ms since the Unix epoch (UTC)
    run INTEGER NOT NULL,       -- the run's start, ms since the epoch
    test INTEGER NOT NULL,      -- 1 for the run's first test
    level INTEGER NOT NULL,     -- the highest chord index offered: 4, 7 or 9
    played INTEGER NOT NULL,    -- 0..9 in catalogue order: a d e c g am dm em cm gm
    answered INTEGER,           -- 0..9, NULL when played and not answered
    correct INTEGER NOT NULL,   -- 1 when answered == played
    ends_test INTEGER NOT NULL, -- 1 when this answer finished its test
    way INTEGER NOT NULL DEFAULT 0 -- 0 from the list, 1 on the guitar
);
CREATE INDEX answers_by_time ON answers (time_ms);
PRAGMA user_version = 2;
)";
constexpr const char* upgrade_from_1_sql =
    "ALTER TABLE answers ADD COLUMN way INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS answers_by_time ON answers (time_ms);"
    "PRAGMA user_version = 2;";

// A writer of the same history in another program holds the lock for one
// record's transaction, a few milliseconds; waiting this long means it hangs.
constexpr int busy_timeout_ms = 10000;

// The paths of the histories open in this process, for forget().
std::mutex open_paths_mutex;
std::multiset<std::string> open_paths;

std::string path_key(const fs::path& path)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal().string() : canonical.string();
}

fs::path with_suffix(const fs::path& path, const char* suffix)
{
    return fs::path(path.string() + suffix);
}

fs::path folder_of(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The messages the user is shown; each names the file and says it was left.
std::string unchanged(const std::string& what, const fs::path& path)
{
    return what + ": файл " + path.string() + " не изменён.";
}

HistoryFailure not_sqlite(const fs::path& path)
{
    return {unchanged("История ответов — не база данных SQLite", path)};
}
HistoryFailure not_a_history(const fs::path& path)
{
    return {unchanged("В базе данных на месте истории ответов нет ответов", path)};
}
HistoryFailure damaged(const fs::path& path)
{
    return {unchanged("История ответов повреждена", path)};
}
HistoryFailure read_only(const fs::path& path)
{
    return {unchanged("История ответов доступна только для чтения", path)};
}
HistoryFailure newer(const fs::path& path)
{
    return {unchanged("История ответов записана более новой версией программы", path)};
}
HistoryFailure symbolic_link(const fs::path& path)
{
    return {"История ответов — символическая ссылка: " + path.string() + " не изменена."};
}
HistoryFailure folder_in_place(const fs::path& path)
{
    return {"На месте истории ответов папка: " + path.string() + " не изменена."};
}
HistoryFailure not_a_file(const fs::path& path)
{
    return {"На месте истории ответов не обычный файл: " + path.string() + " не изменён."};
}
HistoryFailure cannot_open(const fs::path& path, const std::string& reason)
{
    return {unchanged("Историю ответов не удалось открыть (" + reason + ")", path)};
}

// What an SQLite result means to the user.
std::string sqlite_reason(sqlite3* db, int code)
{
    const int system_error = db ? sqlite3_system_errno(db) : 0;
    switch (code & 0xff) {
    case SQLITE_FULL: return error_reason(ENOSPC);
    case SQLITE_READONLY: return error_reason(EACCES);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "файл повреждён";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "её держит другая программа";
    case SQLITE_NOMEM: return "не хватает памяти";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        if (system_error != 0)
            return error_reason(system_error);
        return "ошибка ввода-вывода";
    default: return sqlite3_errstr(code);
    }
}

int exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// One integer from a one-row query; the SQLite result on failure.
struct IntResult {
    int code = SQLITE_OK;
    std::int64_t value = 0;
};
IntResult query_int(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    IntResult result;
    result.code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (result.code == SQLITE_OK) {
        result.code = sqlite3_step(statement);
        if (result.code == SQLITE_ROW) {
            result.value = sqlite3_column_int64(statement, 0);
            result.code = SQLITE_OK;
        } else if (result.code == SQLITE_DONE) {
            result.code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return result;
}

// PRAGMA quick_check: the pages and the table's structure, in about a tenth
// of a full integrity check's time (it skips comparing the index with the
// table): tens of milliseconds for 100,000 records.
int quick_check(sqlite3* db, bool* ok)
{
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            *ok = text && std::strcmp(text, "ok") == 0;
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return code;
}

std::int16_t narrow(std::int64_t value)
{
    // Out of range means a foreign value: one that no chord index equals.
    if (value < std::numeric_limits<std::int16_t>::min() ||
        value > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}

// What a look at the file before SQLite opens it says.
struct FirstLook {
    std::optional<HistoryFailure> failure;
    bool missing = false;
};

// Only a regular file of ours that the user may change is handed to SQLite:
// SQLite would block reading a FIFO and quietly open a read-only file
// read-only.
// read_header: false while a connection of this process has the file open.
// Closing any descriptor of a file drops every POSIX lock the process holds on
// it, SQLite's too: another program closing its connection would then take
// itself for the last one, checkpoint and delete the -wal and -shm, and this
// process would go on committing into the deleted -wal.
FirstLook look_at(const fs::path& path, bool read_header)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {std::nullopt, true};
        return {cannot_open(path, error_reason(errno))};
    }
    if (S_ISLNK(status.st_mode))
        return {symbolic_link(path)};
    if (S_ISDIR(status.st_mode))
        return {folder_in_place(path)};
    if (!S_ISREG(status.st_mode))
        return {not_a_file(path)};
    // SQLite keeps its -wal and -shm files beside the database.
    if (::access(path.c_str(), R_OK | W_OK) != 0 ||
        ::access(folder_of(path).c_str(), W_OK | X_OK) != 0) {
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            return {read_only(path)};
        return {cannot_open(path, error_reason(errno))};
    }
    if (!read_header) // looked at when it was first opened; SQLite checks it again
        return {};

    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {cannot_open(path, error_reason(errno))};
    std::array<unsigned char, 100> header{};
    const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
    const int read_error = errno;
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    if (!regular) // swapped for a FIFO since the lstat: O_NONBLOCK kept the open from waiting
        return {not_a_file(path)};
    if (got < 0)
        return {cannot_open(path, error_reason(read_error))};
    static constexpr char magic[] = "SQLite format 3"; // with its terminating zero: 16 bytes
    if (got < ssize_t(header.size()) || std::memcmp(header.data(), magic, sizeof magic) != 0)
        return {not_sqlite(path)};
    // The header's copy of user_version, big-endian at offset 60: a newer
    // file is refused before SQLite opens it (and makes its -wal and -shm).
    const auto version = static_cast<std::int32_t>(
        std::uint32_t(header[60]) << 24 | std::uint32_t(header[61]) << 16 |
        std::uint32_t(header[62]) << 8 | std::uint32_t(header[63]));
    if (version > HistoryDatabase::schema_version)
        return {newer(path)};
    return {};
}

bool is_there(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Closes a connection that found the file unusable without changing it: no
// checkpoint into it, and the empty -wal and the -shm that opening made are
// taken away again when the file is no history of ours (no program of ours
// can be using them then). After a passing trouble (a lock, an I/O error)
// they stay: another program may be using them.
void close_unchanged(sqlite3* db, const fs::path& path, bool had_wal, bool had_shm,
                     bool remove_made_files)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
    if (!remove_made_files)
        return;
    if (!had_wal)
        ::unlink(with_suffix(path, "-wal").c_str());
    if (!had_shm)
        ::unlink(with_suffix(path, "-shm").c_str());
}

// A pragma that answers with a word ("wal").
std::string query_text(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        if (const auto* value = sqlite3_column_text(statement, 0))
            text = reinterpret_cast<const char*>(value);
    sqlite3_finalize(statement);
    return text;
}

int fsync_file(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// A file name beside `path` that no other program uses at the moment.
fs::path temporary_beside(const fs::path& path)
{
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex generator_mutex;
    std::lock_guard lock(generator_mutex);
    return folder_of(path) / ("." + path.filename().string() + ".new-" +
                              std::to_string(::getpid()) + "-" + std::to_string(generator()));
}

// The temporary databases that a create() killed halfway left beside the
// history: those of programs no longer running. A running one's is its own
// create() in progress and stays.
void remove_abandoned_temporaries(const fs::path& path)
{
    const std::string prefix = "." + path.filename().string() + ".new-";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_of(path), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(entry.path().c_str());
    }
}

} // namespace

std::string error_reason(int error_number)
{
    switch (error_number) {
    case ENOSPC:
    case EDQUOT: return "на диске нет места";
    case EACCES:
    case EPERM: return "нет права на запись";
    case EROFS: return "диск только для чтения";
    case ENOENT: return "нет такой папки";
    case ENOTDIR: return "на пути к нему файл, а не папка";
    case EISDIR: return "на этом месте папка";
    case EIO: return "ошибка ввода-вывода";
    case ENAMETOOLONG: return "слишком длинное имя";
    case ELOOP: return "слишком много символических ссылок";
    default: return std::error_code(error_number, std::generic_category()).message();
    }
}

std::optional<int> sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        return error;
    return std::nullopt;
}

HistoryDatabase::OpenResult HistoryDatabase::open_existing(const fs::path& path)
{
    bool open_here = false;
    {
        std::lock_guard lock(open_paths_mutex);
        open_here = open_paths.contains(path_key(path));
    }
    const FirstLook look = look_at(path, !open_here);
    if (look.missing)
        return std::unique_ptr<HistoryDatabase>();
    if (look.failure)
        return *look.failure;

    const bool had_wal = is_there(with_suffix(path, "-wal"));
    const bool had_shm = is_there(with_suffix(path, "-shm"));
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
    if (code != SQLITE_OK) {
        const std::string reason = sqlite_reason(db, code);
        close_unchanged(db, path, had_wal, had_shm, false);
        return cannot_open(path, reason);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    auto refuse = [&](HistoryFailure failure, bool not_ours = true) -> OpenResult {
        close_unchanged(db, path, had_wal, had_shm, not_ours);
        return failure;
    };
    auto refuse_for = [&](int failed_code) -> OpenResult {
        switch (failed_code & 0xff) {
        case SQLITE_NOTADB: return refuse(not_sqlite(path));
        case SQLITE_CORRUPT: return refuse(damaged(path));
        case SQLITE_READONLY: return refuse(read_only(path), false);
        default: return refuse(cannot_open(path, sqlite_reason(db, failed_code)), false);
        }
    };
    if (sqlite3_db_readonly(db, "main") == 1)
        return refuse(read_only(path), false);

    // The version as SQLite sees it, the -wal included.
    const IntResult version = query_int(db, "PRAGMA user_version");
    if (version.code != SQLITE_OK)
        return refuse_for(version.code);
    if (version.value > schema_version)
        return refuse(newer(path));
    const IntResult tables = query_int(
        db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'answers'");
    if (tables.code != SQLITE_OK)
        return refuse_for(tables.code);
    if (version.value < 1 || tables.value != 1)
        return refuse(not_a_history(path));
    bool whole = false;
    if (const int checked = quick_check(db, &whole); checked != SQLITE_OK)
        return refuse_for(checked);
    if (!whole)
        return refuse(damaged(path));

    // Usable: from here on the file may change. A history is made in WAL
    // mode; one of version 1 may come in the rollback journal's, and is
    // switched once no other program has it open (until then it works as it
    // is, with the same busy timeout).
    query_text(db, "PRAGMA journal_mode = WAL");
    // FULL: every record is on the disk when append() returns, so not even a
    // power loss takes an answer the user saw checked; the cost is one fsync
    // per answer on the writer's thread.
    if (exec(db, "PRAGMA synchronous = FULL") != SQLITE_OK)
        return refuse(cannot_open(path, sqlite_reason(db, sqlite3_extended_errcode(db))), false);
    if (version.value < schema_version) {
        // Another program may be upgrading the same file: read the version
        // again under the write lock.
        code = exec(db, "BEGIN IMMEDIATE");
        IntResult again{};
        if (code == SQLITE_OK) {
            again = query_int(db, "PRAGMA user_version");
            code = again.code;
        }
        if (code == SQLITE_OK && again.value == 1)
            code = exec(db, upgrade_from_1_sql);
        if (code == SQLITE_OK)
            code = exec(db, "COMMIT");
        if (code != SQLITE_OK) {
            const std::string reason = sqlite_reason(db, code);
            exec(db, "ROLLBACK");
            sqlite3_close_v2(db);
            return HistoryFailure{"Историю ответов не удалось обновить до новой версии (" + reason +
                                  "): файл " + path.string() + " не изменён."};
        }
    }
    return std::unique_ptr<HistoryDatabase>(new HistoryDatabase(db, path));
}

HistoryDatabase::OpenResult HistoryDatabase::create(const fs::path& path)
{
    if (is_there(path))
        return open_existing(path);
    auto failed = [&path](const std::string& reason) -> OpenResult {
        return HistoryFailure{"Историю ответов не удалось создать в " + path.string() + ": " +
                              reason + "."};
    };
    const fs::path folder = folder_of(path);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return failed(error_reason(error.value()));
    // A -wal or -shm without its database is left from a history deleted
    // halfway: SQLite would play that -wal into the new database.
    for (const char* suffix : {"-wal", "-shm"})
        if (::unlink(with_suffix(path, suffix).c_str()) != 0 && errno != ENOENT)
            return failed(error_reason(errno));

    // The database is made whole under another name and then put in place,
    // so a history at the path always has its table.
    remove_abandoned_temporaries(path);
    const fs::path temporary = temporary_beside(path);
    auto remove_temporary = [&temporary] {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            ::unlink(with_suffix(temporary, suffix).c_str());
    };
    // Made here rather than by SQLite: a fresh name for certain, and the
    // system's own reason when the folder does not take it.
    const int made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0)
        return failed(error_reason(errno));
    ::close(made);
    // The schema is written in the rollback journal's mode, so that all of
    // it is in the one file; then the header is switched to WAL, which writes
    // no frame. Made in WAL mode, the history never needs the switch while
    // another program has it open (the switch needs the file to itself).
    sqlite3* db = nullptr;
    int code =
        sqlite3_open_v2(temporary.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (code == SQLITE_OK)
        code = exec(db, "PRAGMA synchronous = OFF"); // synced whole below
    if (code == SQLITE_OK) {
        code = exec(db, "BEGIN");
        if (code == SQLITE_OK)
            code = exec(db, schema_sql);
        if (code == SQLITE_OK)
            code = exec(db, "COMMIT");
    }
    if (code == SQLITE_OK && query_text(db, "PRAGMA journal_mode = WAL") != "wal")
        code =
            sqlite3_extended_errcode(db) == SQLITE_OK ? SQLITE_ERROR : sqlite3_extended_errcode(db);
    const std::string reason = code == SQLITE_OK ? std::string() : sqlite_reason(db, code);
    if (sqlite3_close(db) != SQLITE_OK) {
        sqlite3_close_v2(db);
        code = code == SQLITE_OK ? SQLITE_IOERR : code;
    }
    // Closing took the (empty) -wal away; one left behind would hold part of
    // the file.
    if (code == SQLITE_OK && is_there(with_suffix(temporary, "-wal")))
        code = SQLITE_IOERR;
    if (code != SQLITE_OK) {
        remove_temporary();
        return failed(reason.empty() ? error_reason(EIO) : reason);
    }
    if (const int sync_error = fsync_file(temporary); sync_error != 0) {
        remove_temporary();
        return failed(error_reason(sync_error));
    }
    // Never over a history that another program made meanwhile.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        int rename_error = errno;
        if (rename_error == EINVAL || rename_error == ENOSYS) {
            // A filesystem without RENAME_NOREPLACE: a hard link cannot replace either.
            rename_error = ::link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
            ::unlink(temporary.c_str());
        }
        if (rename_error == EEXIST) {
            remove_temporary();
            return open_existing(path);
        }
        if (rename_error != 0) {
            remove_temporary();
            return failed(error_reason(rename_error));
        }
    }
    if (const auto sync_error = sync_folder(folder))
        return failed(error_reason(*sync_error));
    return open_existing(path);
}

bool HistoryDatabase::forget(const fs::path& path)
{
    {
        std::lock_guard lock(open_paths_mutex);
        if (open_paths.contains(path_key(path)))
            return false;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        // Only a history is deleted, never what stands in its place.
        if (!S_ISREG(status.st_mode))
            return false;
        if (::unlink(path.c_str()) != 0)
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"})
        if (::unlink(with_suffix(path, suffix).c_str()) != 0 && errno != ENOENT)
            return false;
    remove_abandoned_temporaries(path);
    const fs::path folder = folder_of(path);
    // No folder: nothing was there to forget (the program's own folder goes
    // with the last history, below).
    if (const std::optional<int> error = sync_folder(folder); error && *error != ENOENT)
        return false;
    // The program's own folder goes too once nothing else is in it (rmdir
    // removes only an empty folder).
    if (folder.filename() == history_folder_name)
        ::rmdir(folder.c_str());
    return true;
}

HistoryDatabase::HistoryDatabase(sqlite3* db, fs::path path) : db_(db), path_(std::move(path))
{
    // The file as opened: append() stores only while the path still names it.
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0)
        file_ = FileId{status.st_dev, status.st_ino};
    std::lock_guard lock(open_paths_mutex);
    open_paths.insert(path_key(path_));
}

HistoryDatabase::~HistoryDatabase()
{
    sqlite3_close_v2(db_);
    std::lock_guard lock(open_paths_mutex);
    if (const auto it = open_paths.find(path_key(path_)); it != open_paths.end())
        open_paths.erase(it);
}

std::optional<HistoryFailure> HistoryDatabase::append(const AnswerRecord& record)
{
    static constexpr const char* insert_sql =
        "INSERT INTO answers (time_ms, run, test, level, played, answered, correct, ends_test, way)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Another program that forgot the history (or put another in its place)
    // leaves this connection on a deleted file: what it stored would vanish
    // at the end of the run without a word.
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || !file_ || status.st_dev != file_->device ||
        status.st_ino != file_->inode)
        return HistoryFailure{"Ответ не сохранён в истории " + path_.string() +
                              ": её удалила или заменила другая программа."};
    // The write lock is taken first, so a second program waits its turn (the
    // busy timeout) instead of failing when it upgrades a read.
    int code = exec(db_, "BEGIN IMMEDIATE");
    if (code == SQLITE_OK) {
        sqlite3_stmt* insert = nullptr;
        code = sqlite3_prepare_v2(db_, insert_sql, -1, &insert, nullptr);
        if (code == SQLITE_OK) {
            sqlite3_bind_int64(insert, 1, record.time_ms);
            sqlite3_bind_int64(insert, 2, record.run);
            sqlite3_bind_int(insert, 3, record.test);
            sqlite3_bind_int(insert, 4, record.level);
            sqlite3_bind_int(insert, 5, record.played);
            if (record.answered == no_answer)
                sqlite3_bind_null(insert, 6);
            else
                sqlite3_bind_int(insert, 6, record.answered);
            sqlite3_bind_int(insert, 7, record.right ? 1 : 0);
            sqlite3_bind_int(insert, 8, record.ends_test ? 1 : 0);
            sqlite3_bind_int(insert, 9, static_cast<int>(record.way));
            code = sqlite3_step(insert);
            if (code == SQLITE_DONE)
                code = SQLITE_OK;
        }
        sqlite3_finalize(insert);
    }
    if (code == SQLITE_OK)
        code = exec(db_, "COMMIT");
    if (code == SQLITE_OK)
        return std::nullopt;
    const std::string reason = sqlite_reason(db_, code);
    if (!sqlite3_get_autocommit(db_))
        exec(db_, "ROLLBACK");
    return HistoryFailure{"Ответ не сохранён в истории " + path_.string() + ": " + reason + "."};
}

std::vector<AnswerRecord> HistoryDatabase::load(std::int64_t since_ms, std::int64_t until_ms) const
{
    static constexpr const char* select_sql =
        "SELECT time_ms, run, test, level, played, answered, correct, ends_test, way"
        " FROM answers WHERE time_ms >= ? AND time_ms < ? ORDER BY time_ms, id";
    std::vector<AnswerRecord> records;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db_, select_sql, -1, &select, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(select, 1, since_ms);
        sqlite3_bind_int64(select, 2, until_ms);
        while (sqlite3_step(select) == SQLITE_ROW) {
            AnswerRecord record;
            record.time_ms = sqlite3_column_int64(select, 0);
            record.run = sqlite3_column_int64(select, 1);
            const std::int64_t test = sqlite3_column_int64(select, 2);
            record.test = test < std::numeric_limits<std::int32_t>::min() ||
                                  test > std::numeric_limits<std::int32_t>::max()
                              ? std::numeric_limits<std::int32_t>::min()
                              : static_cast<std::int32_t>(test);
            record.level = narrow(sqlite3_column_int64(select, 3));
            record.played = narrow(sqlite3_column_int64(select, 4));
            record.answered = sqlite3_column_type(select, 5) == SQLITE_NULL
                                  ? no_answer
                                  : narrow(sqlite3_column_int64(select, 5));
            record.right = sqlite3_column_int64(select, 6) != 0;
            record.ends_test = sqlite3_column_int64(select, 7) != 0;
            record.way = sqlite3_column_int64(select, 8) == 1 ? AnswerWay::guitar : AnswerWay::list;
            records.push_back(record);
        }
    }
    sqlite3_finalize(select);
    return records;
}

} // namespace statistics
