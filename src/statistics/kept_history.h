// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"
#include "statistics/history_database.h"
#include "statistics/history_writer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The history across runs as the statistics window sees it: kept or not,
// turned on and off, read for a period. The writer stores the log's records
// on its own thread; a second connection reads for the window. A failure is
// told once, and from then on this run shows and records this run only;
// nothing stored is touched.
namespace statistics {

class AnswerLog;

class KeptHistory {
public:
    explicit KeptHistory(std::optional<std::filesystem::path> path);
    ~KeptHistory();

    // Any thread, before attach: opens the history when it is there.
    void open_existing();
    // GUI thread: the log's records (so far and to come) go to the writer;
    // the failure of the opening, if any, is told.
    void attach(AnswerLog& log, QWidget* main_window);

    bool kept() const;
    // Creates the history and stores the run's records so far. The message on failure.
    std::optional<std::string> turn_on();
    // Stops storing and deletes the history.
    std::optional<std::string> turn_off();
    // The records played at or after since_ms and before until_ms, those
    // posted so far included.
    std::vector<AnswerRecord>
    load(std::int64_t since_ms, std::int64_t until_ms = std::numeric_limits<std::int64_t>::max());

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::string> start(HistoryDatabase::OpenResult opened, bool with_past);
    void stop();
    void tell(const std::string& message, const QString& outcome);

    std::optional<std::filesystem::path> path_;
    AnswerLog* log_ = nullptr;
    QPointer<QWidget> main_window_;
    std::optional<HistoryDatabase::OpenResult> opened_; // by open_existing, for attach
    std::unique_ptr<HistoryWriter> writer_;
    std::unique_ptr<HistoryDatabase> reader_;
    // Set by the writer's thread when a write failed: recording has stopped.
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
    // The writer's message comes to the GUI thread through it; gone with this.
    QObject messages_;
};

} // namespace statistics
