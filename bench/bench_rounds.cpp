// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Sustained use in one process: a real main window on the offscreen platform
// plays ROUNDS Listen -> Check rounds through a recording sequencer, every
// answer box closed as soon as it shows, a new test begun whenever one ends.
// Prints the median time of a round over the first and the last 1000 rounds
// and how much the process's memory grew between them.
//
//   bench_rounds [ROUNDS]   (default 10000, at least 2000)
#include "platform/sequencer.h"
#include "settings/module1.h"
#include "training/form1.h"
#include "training/form2.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <vector>

namespace {

class RecordingSequencer final : public platform::Sequencer {
public:
    int send(std::string_view command) override
    {
        last_ = command;
        ++count_;
        return platform::sequencer_ok;
    }
    long count() const { return count_; }

private:
    std::string last_;
    long count_ = 0;
};

long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

long heap_in_use_kib()
{
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void close_next_message_box()
{
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform's notes on every window would drown the result.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int rounds = std::max(2000, argc > 1 ? std::atoi(argv[1]) : 10000);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);

    RecordingSequencer sequencer;
    training::Form1 form(sequencer, "/nonexistent");
    form.show();

    using Clock = std::chrono::steady_clock;
    std::vector<double> round_us;
    round_us.reserve(static_cast<std::size_t>(rounds));
    long rss_after_first = 0;
    long heap_after_first = 0;
    int tests_ended = 0;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        form.Command1->click();
        // Every other answer right, the others wrong.
        const QString chord = form.Label5->text();
        for (int row = 0; row < form.List1->count(); ++row) {
            const bool is_chord = form.List1->item(row)->text() == chord;
            if (is_chord == (round % 2 == 0)) {
                form.List1->setCurrentRow(row);
                break;
            }
        }
        close_next_message_box();
        form.try_->click();
        if (training::Form2* results = form.results_window()) {
            results->close();
            form.new_->trigger();
            ++tests_ended;
        }
        QCoreApplication::processEvents();
        round_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (round == 999) {
            rss_after_first = rss_kib();
            heap_after_first = heap_in_use_kib();
        }
    }

    const std::vector<double> first(round_us.begin(), round_us.begin() + 1000);
    const std::vector<double> last(round_us.end() - 1000, round_us.end());
    const double first_median = median(first);
    const double last_median = median(last);
    std::printf("rounds=%d tests_ended=%d commands=%ld first1000_median_us=%.1f "
                "last1000_median_us=%.1f ratio=%.3f rss_growth_kib=%ld heap_growth_kib=%ld\n",
                rounds, tests_ended, sequencer.count(), first_median, last_median,
                last_median / first_median, rss_kib() - rss_after_first,
                heap_in_use_kib() - heap_after_first);
    return 0;
}
