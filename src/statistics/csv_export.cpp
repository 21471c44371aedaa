// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/csv_export.h"

#include "statistics/history_database.h"
#include "training/catalogue.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace statistics {

namespace fs = std::filesystem;

namespace {

// Every field is ASCII (digits, the catalogue's names, list/guitar), so the
// file reads the same as UTF-8, Latin-1 or Windows-1251 and needs no BOM: a
// BOM would only show up as junk in the first header cell of the tools that
// do not strip it.
constexpr const char* header = "time,run,test,level,played,answered,way,right";

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
void append_field(std::string& line, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        line += field;
        return;
    }
    line += '"';
    for (const char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// Local time, ISO 8601 with a space between date and time (as RFC 3339
// allows): LibreOffice and Excel both read that as a date and time, while
// Excel keeps the form with a "T" as text.
std::string local_time(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&seconds, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string chord_name(const training::ChordTable& chords, std::int16_t index)
{
    if (index >= 0 && index < training::chord_count)
        return chords[std::size_t(index)];
    return std::to_string(index); // a foreign value is kept, not dropped
}

std::string csv_text(std::span<const AnswerRecord> records)
{
    const training::ChordTable chords = training::build_chords();
    std::string text = header;
    text += "\r\n";
    for (const AnswerRecord& record : records) {
        const std::string fields[] = {
            local_time(record.time_ms),
            local_time(record.run),
            std::to_string(record.test),
            std::to_string(record.level),
            chord_name(chords, record.played),
            record.answered == no_answer ? std::string() : chord_name(chords, record.answered),
            record.way == AnswerWay::guitar ? "guitar" : "list",
            record.right ? "1" : "0",
        };
        bool first = true;
        for (const std::string& field : fields) {
            if (!first)
                text += ',';
            first = false;
            append_field(text, field);
        }
        text += "\r\n";
    }
    return text;
}

// A new file beside `path` under a name no one uses, created with the usual
// permissions (0666 less the umask), as the file itself would be.
int create_beside(const fs::path& path, fs::path* temporary)
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = folder / ("." + path.filename().string() + ".new-" +
                               std::to_string(::getpid()) + "-" + std::to_string(generator()));
        const int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC;
            return false;
        }
        done += std::size_t(wrote);
    }
    return true;
}

} // namespace

std::optional<std::string> write_csv(const fs::path& path, std::span<const AnswerRecord> records)
{
    auto failed = [&path](int error_number) -> std::optional<std::string> {
        return "Не удалось сохранить CSV-файл " + path.string() + ": " +
               error_reason(error_number) + ".";
    };
    // A folder at the path would only be found at the rename, after the
    // whole file was written.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return failed(EISDIR);

    fs::path temporary;
    const int fd = create_beside(path, &temporary);
    if (fd < 0)
        return failed(errno);
    const std::string text = csv_text(records);
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (const auto error = sync_folder(temporary.parent_path()))
        return failed(*error);
    return std::nullopt;
}

} // namespace statistics
