// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/kept_history.h"

#include "statistics/answer_log.h"
#include "ui/message_box.h"

#include <QMetaObject>

namespace statistics {

namespace {

// Ties the history on disk to the log of answers: it opens or creates the database, feeds it from
// the log through a writer thread, and reads it back over a second connection. open_existing()
// only holds its result until attach() supplies the log and the window, since a failure needs a
// window to be shown in. start() and stop() set up and take down the writer, the reader and the
// log's sink together. The shared flag failed_ carries a write failure from the writer's thread to
// the others.
const std::string no_home = "Историю негде хранить: у пользователя нет домашней папки.";

} // namespace

KeptHistory::KeptHistory(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

KeptHistory::~KeptHistory()
{
    // The writer stores what it holds while its failure can still be posted.
    stop();
}

void KeptHistory::open_existing()
{
    if (path_)
        opened_ = HistoryDatabase::open_existing(*path_);
}

void KeptHistory::attach(AnswerLog& log, QWidget* main_window)
{
    log_ = &log;
    main_window_ = main_window;
    if (!opened_)
        return;
    HistoryDatabase::OpenResult opened = std::move(*opened_);
    opened_.reset();
    // A null pointer means there is no file, which is no failure: the history stays off and
    // nothing is said. start() must not get it, as it expects an open database or a failure.
    if (auto* database = std::get_if<std::unique_ptr<HistoryDatabase>>(&opened);
        database && !*database)
        return; // not kept
    if (std::optional<std::string> failure = start(std::move(opened), true))
        tell(*failure, QStringLiteral("Статистика покажет только этот запуск."));
}

bool KeptHistory::kept() const
{
    // failed_ is set before writer_ in start(), so a writer implies a flag to read.
    return writer_ && !failed_->load();
}

std::optional<std::string> KeptHistory::turn_on()
{
    if (!path_)
        return no_home;
    // The records stored before the failure would be stored twice.
    if (writer_ && failed_->load())
        return "История не записывается до следующего запуска: запись в неё не удалась.";
    return start(HistoryDatabase::create(*path_), true);
}

std::optional<std::string> KeptHistory::turn_off()
{
    // forget() refuses while a connection is open in this process, so both must be closed first.
    // If the deletion then fails, recording is off all the same.
    stop();
    if (path_ && !HistoryDatabase::forget(*path_))
        return "Историю не удалось удалить: " + path_->string() + ".";
    return std::nullopt;
}

std::vector<AnswerRecord> KeptHistory::load(std::int64_t since_ms, std::int64_t until_ms)
{
    if (!kept() || !reader_)
        return {};
    // Without this wait, answers still in the writer's queue would be absent from what the reader
    // finds.
    writer_->drain();
    return reader_->load(since_ms, until_ms);
}

std::optional<std::string> KeptHistory::start(HistoryDatabase::OpenResult opened, bool with_past)
{
    if (auto* failure = std::get_if<HistoryFailure>(&opened))
        return failure->message;
    auto database = std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
    // A second connection reads for the window while the writer stores.
    HistoryDatabase::OpenResult reading = HistoryDatabase::open_existing(*path_);
    if (auto* failure = std::get_if<HistoryFailure>(&reading))
        return failure->message;
    reader_ = std::move(std::get<std::unique_ptr<HistoryDatabase>>(reading));
    // Each start gets a flag of its own, which also serves as the identity of its writer.
    failed_ = std::make_shared<std::atomic<bool>>(false);
    // The writer calls back on its own thread; the message goes to the GUI
    // thread, and only once.
    writer_ = std::make_unique<HistoryWriter>(
        std::move(database), [failed = failed_, this](const HistoryFailure& failure) {
            // Set at once on the writer's thread, so kept() turns false before the queued message
            // is shown.
            failed->store(true);
            QMetaObject::invokeMethod(
                &messages_,
                [this, failed, message = failure.message] {
                    // A message still queued when a later start() has replaced the flag is
                    // dropped. The captured pointer keeps the old flag alive, so its address
                    // cannot be reused and match by chance.
                    if (failed == failed_)
                        tell(message,
                             QStringLiteral("Ответы больше не записываются до конца работы "
                                            "программы."));
                },
                Qt::QueuedConnection);
        });
    if (log_) {
        HistoryWriter* writer = writer_.get();
        log_->set_sink([writer](const AnswerRecord& record) { writer->post(record); }, with_past);
    }
    return std::nullopt;
}

void KeptHistory::stop()
{
    // The sink holds a bare pointer to the writer, so it is taken out of the log before the writer
    // is destroyed.
    if (log_)
        log_->set_sink({}, false);
    writer_.reset(); // stores what it was given
    reader_.reset();
}

void KeptHistory::tell(const std::string& message, const QString& outcome)
{
    ui::show_message(main_window_, QString::fromStdString(message) + QLatin1Char(' ') + outcome);
}

} // namespace statistics
