// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The guitar window over the real main window, its chord player and its
// answer log. Verdicts are given by the test here, the capture has no server
// to talk to (its messages are judged), except where a test starts a real
// one; the detector on real strums through a virtual microphone is judged end
// to end (tests/e2e/guitar_window.py).

#include "hearing/guitar_window.h"
#include "statistics/answer_log.h"
#include "support/sound_server.h"
#include "support/windows_support.h"
#include "training/form1.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <memory>

using hearing::GuitarWindow;
using hearing::Heard;
using hearing::Verdict;
using sound_test::have_pulseaudio;
using sound_test::PulseServer;
using Phase = GuitarWindow::Phase;
using namespace std::chrono_literals;

namespace {

// Short waits, so that a test runs in a blink; the rules are the same.
hearing::GuitarTiming quick_timing()
{
    hearing::GuitarTiming timing;
    timing.chord_length = 100ms;
    timing.ring_out_bound = 400ms;
    timing.quiet_hold = 50ms;
    timing.compare_gap = 150ms;
    return timing;
}

Verdict heard(Heard what, int chord = -1)
{
    Verdict verdict;
    verdict.heard = what;
    verdict.chord = chord;
    verdict.confidence = 0.9f;
    return verdict;
}

// 1.2 s of a 220 Hz sine at this amplitude, raw mono float at 48 kHz.
QString write_tone(const QString& path, float amplitude)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    std::vector<float> samples(std::size_t(48000 * 1.2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * float(std::sin(2 * M_PI * 220 * double(i) / 48000));
    file.write(reinterpret_cast<const char*>(samples.data()),
               qint64(samples.size() * sizeof(float)));
    return path;
}

} // namespace

Q_DECLARE_METATYPE(Verdict)

class TestGuitarWindow : public QObject {
    Q_OBJECT

    windows_test::RecordingSequencer sequencer_;
    std::unique_ptr<training::Form1> form_;
    QTemporaryDir temp_;

    // The main window at «Много» (level 9), drawing the given values.
    void make_form(std::deque<float> draws)
    {
        windows_test::seed_settings(10, 3);
        sequencer_.commands.clear();
        form_ = std::make_unique<training::Form1>(
            sequencer_, "/chords", std::make_unique<windows_test::FixedRandom>(draws));
        form_->show();
    }

    GuitarWindow* open_window(hearing::GuitarTiming timing = quick_timing())
    {
        auto* window = new GuitarWindow(form_.get(), form_->guitar_host(), timing);
        window->open();
        return window;
    }

    // Listen, and wait until the window listens for the strum.
    static void listen_until_awaiting(GuitarWindow* window)
    {
        QTest::mouseClick(window->listen_button(), Qt::LeftButton);
        QCOMPARE(window->phase(), Phase::playing);
        QTRY_COMPARE_WITH_TIMEOUT(window->phase(), Phase::awaiting, 2000);
        QCOMPARE(window->prompt()->text(), QStringLiteral("Сыграйте этот аккорд"));
    }

private slots:
    void initTestCase()
    {
        // No server at this address: the capture says so and the window works on.
        qputenv("PULSE_SERVER", QByteArray("unix:") + temp_.path().toUtf8() + "/none/native");
    }

    void cleanup()
    {
        form_.reset();
        QTest::qWait(0);
    }

    // Each verdict on the strum of a drawn chord: what the window says, what
    // it counts and records, and whether it listens on.
    void a_verdict_is_shown_counted_and_recorded_data()
    {
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("played");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("recorded_answer"); // -2: nothing recorded
        QTest::addColumn<bool>("can_compare");
        // Level 9, r = 0.5: 4.5 rounds to 4, "g".
        QTest::newRow("right") << heard(Heard::chord, 4) << "Верно: g" << 1 << 1 << 4 << false;
        QTest::newRow("wrong") << heard(Heard::chord, 9) << "Неверно: вы сыграли gm, а звучал g"
                               << 1 << 0 << 9 << true;
        QTest::newRow("none of the ten")
            << heard(Heard::none) << "Это не похоже ни на один из десяти аккордов. Сыграйте ещё раз"
            << 0 << 0 << -2 << false;
        QTest::newRow("unsure") << heard(Heard::unsure) << "Не расслышал. Сыграйте ещё раз" << 0
                                << 0 << -2 << false;
    }

    void a_verdict_is_shown_counted_and_recorded()
    {
        QFETCH(Verdict, verdict);
        QFETCH(QString, says);
        QFETCH(int, played);
        QFETCH(int, right);
        QFETCH(int, recorded_answer);
        QFETCH(bool, can_compare);
        make_form({0.5f});
        GuitarWindow* window = open_window();
        listen_until_awaiting(window);
        // The main window's player played the chord of the main window's draw.
        QCOMPARE(sequencer_.opened_chords(), std::vector<std::string>{"g"});
        QCOMPARE(window->chord(), std::int16_t(4));
        // The focus stays where it was: the verdict is announced, not focused.
        QWidget* focus = QApplication::focusWidget();

        window->take_verdict(verdict, 1);
        QCOMPARE(window->prompt()->text(), says);
        QCOMPARE(window->prompt()->accessibleName(), says);
        QCOMPARE(QApplication::focusWidget(), focus);
        QCOMPARE(window->played_counter()->text(), QString::number(played));
        QCOMPARE(window->right_counter()->text(), QString::number(right));
        QCOMPARE(window->compare_button()->isEnabled(), can_compare);
        const auto& records = form_->answer_log().records();
        if (recorded_answer == -2) {
            QVERIFY(records.empty());
            QCOMPARE(window->phase(), Phase::awaiting); // asks again
            return;
        }
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0].played, std::int16_t(4));
        QCOMPARE(records[0].answered, std::int16_t(recorded_answer));
        QCOMPARE(records[0].right, right == 1);
        QCOMPARE(records[0].level, std::int16_t(9));
        QCOMPARE(records[0].way, statistics::AnswerWay::guitar);
        QCOMPARE(window->phase(), Phase::answered);
        // A second strum is not counted again: the window stopped listening.
        window->take_verdict(verdict, 1);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(window->played_counter()->text(), QString::number(played));
    }

    // What is heard while the program's chord sounds, or belongs to an
    // earlier round, is nobody's answer.
    void strums_outside_the_round_are_ignored()
    {
        make_form({0.5f, 0.3f});
        GuitarWindow* window = open_window();
        listen_until_awaiting(window);
        window->take_verdict(heard(Heard::chord, 4), 1);
        QCOMPARE(window->played_counter()->text(), QStringLiteral("1"));
        // «Слушать» again: level 9, r = 0.3 gives 2.7, "c".
        QTest::mouseClick(window->listen_button(), Qt::LeftButton);
        window->take_verdict(heard(Heard::chord, 3), 2); // while the chord sounds
        window->take_verdict(heard(Heard::chord, 3), 1); // the old round
        QTRY_COMPARE_WITH_TIMEOUT(window->phase(), Phase::awaiting, 2000);
        window->take_verdict(heard(Heard::chord, 3), 1);
        QCOMPARE(window->played_counter()->text(), QStringLiteral("1"));
        window->take_verdict(heard(Heard::chord, 3), 2);
        QCOMPARE(window->played_counter()->text(), QStringLiteral("2"));
        QCOMPARE(window->right_counter()->text(), QStringLiteral("2"));
        QCOMPARE(sequencer_.opened_chords(), (std::vector<std::string>{"g", "c"}));
    }

    // «Повторить» plays the same chord and listens again; «Сравнить» plays
    // the chord heard, then the right one, and listens to neither.
    void repeat_and_compare()
    {
        make_form({0.5f});
        GuitarWindow* window = open_window();
        QVERIFY(!window->repeat_button()->isEnabled()); // nothing drawn yet
        listen_until_awaiting(window);
        window->take_verdict(heard(Heard::chord, 7), 1); // em for g
        QVERIFY(window->compare_button()->isEnabled());

        QTest::mouseClick(window->compare_button(), Qt::LeftButton);
        QCOMPARE(window->phase(), Phase::comparing);
        QCOMPARE(sequencer_.opened_chords(), (std::vector<std::string>{"g", "em"}));
        QTRY_COMPARE_WITH_TIMEOUT(sequencer_.opened_chords(),
                                  (std::vector<std::string>{"g", "em", "g"}), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(window->phase(), Phase::answered, 2000);
        window->take_verdict(heard(Heard::chord, 4), 1);
        QCOMPARE(window->played_counter()->text(), QStringLiteral("1"));

        QTest::mouseClick(window->repeat_button(), Qt::LeftButton);
        QCOMPARE(sequencer_.opened_chords(), (std::vector<std::string>{"g", "em", "g", "g"}));
        QTRY_COMPARE_WITH_TIMEOUT(window->phase(), Phase::awaiting, 2000);
        window->take_verdict(heard(Heard::chord, 4), 2);
        QCOMPARE(window->played_counter()->text(), QStringLiteral("2"));
        QCOMPARE(window->right_counter()->text(), QStringLiteral("1"));
    }

    // Without a sound server: one message in the window, the rest works,
    // and Esc closes it at once, giving the main window back.
    void no_server_is_told_and_esc_closes()
    {
        make_form({0.5f});
        GuitarWindow* window = open_window();
        QPointer<GuitarWindow> alive(window);
        QVERIFY(!form_->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(window->status()->text().startsWith("Нет звукового сервера"),
                                 3000);
        QCOMPARE(window->status()->accessibleName(), window->status()->text());
        listen_until_awaiting(window);
        QCOMPARE(sequencer_.opened_chords(), std::vector<std::string>{"g"});
        QElapsedTimer closing;
        closing.start();
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(alive.isNull());
        QVERIFY2(closing.elapsed() < 500, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(form_->isEnabled());
    }

    // With a real server: a sound into the microphone holds the window back
    // until it has died away (the program's chord through speakers), the
    // meter shows it, the list of inputs follows the server, and a source
    // that goes is told.
    void on_a_real_server_it_waits_for_quiet_follows_sources_and_tells_a_lost_one()
    {
        if (!have_pulseaudio())
            QSKIP("no sound server to test with");
        PulseServer server(temp_.path() + "/server");
        QVERIFY(server.start());
        const QByteArray old_env = qgetenv("PULSE_SERVER");
        server.point_clients_here();
        QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=mic", "channels=1"}));
        QVERIFY(server.pactl({"set-default-source", "mic.monitor"}));

        make_form({0.5f});
        hearing::GuitarTiming timing = quick_timing();
        timing.ring_out_bound = 3000ms;
        GuitarWindow* window = open_window(timing);
        QTRY_VERIFY_WITH_TIMEOUT(window->status()->text().isEmpty(), 5000); // listening
        QTRY_VERIFY_WITH_TIMEOUT(window->input_choice()->findData("mic.monitor") > 0, 5000);
        // Quiet for the floor first.
        QTest::qWait(500);

        // A tone of 1.2 s at -12 dBFS into the microphone while "the chord sounds".
        const QString tone = write_tone(temp_.path() + "/tone.raw", 0.25f);
        QProcess player;
        player.setProcessEnvironment(server.environment());
        player.start("pacat", {"--playback", "-d", "mic", "--raw", "--format=float32le",
                               "--rate=48000", "--channels=1", tone});
        QVERIFY(player.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->level_meter()->value() > -20, 3000);
        QElapsedTimer sounding;
        sounding.start();
        QTest::mouseClick(window->listen_button(), Qt::LeftButton);
        QTest::qWait(600); // past the chord's length, the tone goes on
        QCOMPARE(window->phase(), Phase::playing);
        QVERIFY(player.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(window->phase(), Phase::awaiting, 2000);
        QVERIFY2(sounding.elapsed() < 2500, qPrintable(QString::number(sounding.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(window->level_meter()->value() == -60, 2000);

        // While it listens, a sound with no verdict (a tone at -46 dBFS: no
        // strum) asks again, as too quiet, and counts nothing.
        player.start("pacat",
                     {"--playback", "-d", "mic", "--raw", "--format=float32le", "--rate=48000",
                      "--channels=1", write_tone(temp_.path() + "/quiet.raw", 0.005f)});
        QVERIFY(player.waitForStarted(5000));
        QTRY_VERIFY2_WITH_TIMEOUT(window->prompt()->text().startsWith("Слишком тихо"),
                                  qPrintable(window->prompt()->text()), 3000);
        QVERIFY(player.waitForFinished(5000));
        QCOMPARE(window->played_counter()->text(), QStringLiteral("0"));
        QCOMPARE(window->phase(), Phase::awaiting);

        // A new input appears in the list; the chosen one vanishes and is told.
        QVERIFY(server.pactl({"load-module", "module-null-sink", "sink_name=second"}));
        QTRY_VERIFY_WITH_TIMEOUT(window->input_choice()->findData("second.monitor") > 0, 3000);
        window->input_choice()->setCurrentIndex(window->input_choice()->findData("mic.monitor"));
        emit window->input_choice()->activated(window->input_choice()->currentIndex());
        QStringList modules;
        for (const QString& line :
             server.pactl_lines({"list", "short", "modules"}).value_or(QStringList{}))
            if (line.contains("sink_name=mic"))
                modules << line.section('\t', 0, 0);
        QCOMPARE(modules.size(), 1);
        QVERIFY(server.pactl({"unload-module", modules[0]}));
        QTRY_VERIFY_WITH_TIMEOUT(window->status()->text().startsWith("Вход пропал"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(window->input_choice()->currentText().endsWith("(нет)"), 3000);
        QCOMPARE(window->input_choice()->currentData().toString(), QStringLiteral("mic.monitor"));
        // The window still works and still closes at once.
        QTest::mouseClick(window->listen_button(), Qt::LeftButton);
        QCOMPARE(window->phase(), Phase::playing);
        window->close();
        form_.reset();
        qputenv("PULSE_SERVER", old_env);
        server.stop();
    }

    // The guitar's answers join the main window's own in one log.
    void guitar_answers_are_recorded_beside_the_lists()
    {
        statistics::AnswerLog log([] { return std::int64_t(1000); });
        log.chord_played(4, 2);
        log.guitar_answered(4, 1, 1);
        log.answer_checked(4, 2, 3, false);
        const auto& records = log.records();
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[0].way, statistics::AnswerWay::guitar);
        QVERIFY(records[0].right);
        QCOMPARE(records[1].way, statistics::AnswerWay::list);
        QCOMPARE(records[1].played, std::int16_t(2));
        QCOMPARE(records[1].answered, std::int16_t(3));
    }
};

QTEST_MAIN(TestGuitarWindow)
#include "test_guitar_window.moc"
