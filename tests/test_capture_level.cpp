// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The live level: peak and RMS of the last 50 ms in dB relative to full scale.

#include "hearing/capture_level.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <vector>

using hearing::LevelMeter;

namespace {

// The sample counts written out below depend on this rate: 9600 is 200 ms, and the 50 ms window is
// 2400 samples.
constexpr int rate = 48000;

// A sine's RMS lies 3.01 dB under its peak. At the default 440 Hz the window holds 22 whole
// cycles, so the reading does not depend on the phase.
std::vector<float> sine(double amplitude, double seconds, double frequency = 440)
{
    std::vector<float> s(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return s;
}

} // namespace

class TestCaptureLevel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the test of the same name, which then runs once for each row;
    // QFETCH there must use these column names and types.
    void reads_peak_and_rms_of_the_last_50_ms_data()
    {
        QTest::addColumn<std::vector<float>>("before");
        QTest::addColumn<std::vector<float>>("signal");
        QTest::addColumn<float>("peak");
        QTest::addColumn<float>("rms");
        const std::vector<float> nothing;
        QTest::newRow("full-scale sine") << nothing << sine(1.0, 0.2) << 0.0f << -3.01f;
        QTest::newRow("sine at -20 dB") << nothing << sine(0.1, 0.2) << -20.0f << -23.01f;
        // All samples are negative, so a peak taken without the absolute value would fail here.
        QTest::newRow("full-scale square")
            << nothing << std::vector<float>(9600, -1.0f) << 0.0f << 0.0f;
        // Zero has no finite logarithm, so the meter must answer with its floor.
        QTest::newRow("silence") << nothing << std::vector<float>(9600, 0.0f)
                                 << hearing::level_floor_dbfs << hearing::level_floor_dbfs;
        // A loud burst 60 ms ago has left the window; one 30 ms ago has not.
        std::vector<float> burst_then_quiet = sine(1.0, 0.1);
        burst_then_quiet.resize(burst_then_quiet.size() + 2880, 0.0f); // 60 ms
        QTest::newRow("burst 60 ms ago") << burst_then_quiet << nothing << hearing::level_floor_dbfs
                                         << hearing::level_floor_dbfs;
        std::vector<float> recent = sine(1.0, 0.1);
        // The 20 ms left in the window are 8.8 cycles, not a whole number, which moves the RMS by
        // about 0.02 dB, within the tolerance.
        recent.resize(recent.size() + 1440, 0.0f); // 30 ms
        // 20 ms of a full-scale sine and 30 ms of silence: 10·log10(0.4 · 0.5).
        QTest::newRow("burst 30 ms ago") << recent << nothing << 0.0f << -6.99f;
    }

    void reads_peak_and_rms_of_the_last_50_ms()
    {
        QFETCH(std::vector<float>, before);
        QFETCH(std::vector<float>, signal);
        QFETCH(float, peak);
        QFETCH(float, rms);
        LevelMeter meter;
        meter.set_rate(rate);
        // Delivered in uneven pieces, as a server does.
        std::vector<float> all = before;
        all.insert(all.end(), signal.begin(), signal.end());
        // Sizes run 1, 7, 49, 343, 407, 855, 3 and so on. As 997 is prime the size never becomes
        // 0, which would loop forever; min() trims the last piece.
        for (std::size_t at = 0, piece = 1; at < all.size(); at += piece, piece = piece * 7 % 997)
            meter.add(all.data() + at, std::min(piece, all.size() - at));
        const auto level = meter.read();
        QVERIFY2(std::abs(level.peak_dbfs - peak) < 0.05f,
                 qPrintable(QString::number(level.peak_dbfs)));
        QVERIFY2(std::abs(level.rms_dbfs - rms) < 0.05f,
                 qPrintable(QString::number(level.rms_dbfs)));
    }

    void reset_returns_to_silence()
    {
        LevelMeter meter;
        meter.set_rate(rate);
        const auto loud = sine(0.5, 0.1);
        meter.add(loud.data(), loud.size());
        // Half scale peaks at -6.02 dB. Without this check a meter that heard nothing would pass
        // the ones after the reset.
        QVERIFY(meter.read().peak_dbfs > -7);
        meter.reset();
        QCOMPARE(meter.read().peak_dbfs, hearing::level_floor_dbfs);
        QCOMPARE(meter.read().rms_dbfs, hearing::level_floor_dbfs);
    }
};

QTEST_GUILESS_MAIN(TestCaptureLevel)
#include "test_capture_level.moc"
