// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/catalogue.h"
#include "training/random_source.h"

#include <QTest>

#include <array>

using namespace training;

// Checks the steps that pick a chord at random: a difficulty gives a level, a random number below
// 1 is scaled by that level, and the product is rounded to an index into the chord list. The early
// tests pin each step alone with fixed values, and the last runs the whole chain on a seeded
// source and compares how often each index comes up. The tests share no state, so they can run in
// any order.
class TestCatalogue : public QObject {
    Q_OBJECT

private slots:
    void list_for_each_level_data()
    {
        QTest::addColumn<int>("dif");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Мало") << 1 << QStringList{"a", "d", "e", "c", "g"};
        QTest::newRow("Средне") << 2 << QStringList{"a", "d", "e", "c", "g", "am", "dm", "em"};
        QTest::newRow("Много") << 3 << QStringList{"a",  "d",  "e",  "c",  "g",
                                                   "am", "dm", "em", "cm", "gm"};
        // Difficulties outside 1 to 3 are accepted and leave just the first chord.
        QTest::newRow("zero") << 0 << QStringList{"a"};
        QTest::newRow("four") << 4 << QStringList{"a"};
        QTest::newRow("negative") << -1 << QStringList{"a"};
    }
    void list_for_each_level()
    {
        QFETCH(int, dif);
        QFETCH(QStringList, expected);
        const auto chords = build_chords();
        QStringList items;
        for (const auto& name : chords_for_level(chords, level_for_difficulty(dif)))
            items << QString::fromStdString(name);
        // The order counts as well as the content, since a rounded draw is used as a position.
        QCOMPARE(items, expected);
    }

    void rounding_goes_half_to_even_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("0") << 0.0f << 0;
        QTest::newRow("0.49") << 0.49f << 0;
        // Ties go to the even neighbour, so 0.5 falls to 0 while 1.5 rises to 2; adding a half and
        // truncating would fail here and at 2.5 and 8.5.
        QTest::newRow("0.5") << 0.5f << 0;
        QTest::newRow("0.51") << 0.51f << 1;
        QTest::newRow("1.5") << 1.5f << 2;
        QTest::newRow("2.5") << 2.5f << 2;
        QTest::newRow("3.5") << 3.5f << 4;
        QTest::newRow("8.5") << 8.5f << 8;
        QTest::newRow("8.99") << 8.99f << 9;
    }
    void rounding_goes_half_to_even()
    {
        QFETCH(float, value);
        QFETCH(int, expected);
        QCOMPARE(int(round_half_even(value)), expected);
    }

    void draw_is_single_precision_and_below_level()
    {
        // The largest r below 1 must stay below the level after the float product.
        const float r = std::nextafter(1.0f, 0.0f);
        for (std::int16_t level :
             {std::int16_t(0), std::int16_t(4), std::int16_t(7), std::int16_t(9)}) {
            // Level 0 is exempt because its draw is 0, which is not below 0.
            QVERIFY(draw(level, r) < level || level == 0);
            QCOMPARE(draw(level, r), static_cast<float>(level) * r);
        }
        QCOMPARE(draw(0, 0.75f), 0.0f);
        QCOMPARE(int(round_half_even(draw(4, 0.875f))), 4); // 3.5 selects g
        QCOMPARE(int(round_half_even(draw(4, 0.125f))), 0); // 0.5 selects a
    }

    void seeded_source_is_uniform_in_unit_interval()
    {
        SeededRandomSource a(42), b(42);
        double sum = 0;
        for (int i = 0; i < 100000; ++i) {
            const float r = a.next();
            QVERIFY(r >= 0.0f && r < 1.0f);
            QCOMPARE(b.next(), r); // the same seed gives the same run
            sum += r;
        }
        // The mean of 100000 uniform draws has a standard error of about 0.0009, so 0.01 leaves
        // wide room.
        QVERIFY(std::abs(sum / 100000 - 0.5) < 0.01);
    }

    void end_chords_get_half_weight_data()
    {
        QTest::addColumn<int>("dif");
        QTest::newRow("Мало") << 1;
        QTest::newRow("Много") << 3;
    }
    void end_chords_get_half_weight()
    {
        QFETCH(int, dif);
        const std::int16_t level = level_for_difficulty(dif);
        SeededRandomSource source(20261222);
        constexpr int draws = 200000;
        std::array<int, chord_count> hits{};
        // The draw stays below the level, so the rounded index is at most the level itself.
        for (int i = 0; i < draws; ++i)
            ++hits[static_cast<std::size_t>(round_half_even(draw(level, source.next())))];
        // Inner chords 1/L each, the two ends 1/(2L) each; 4 standard deviations.
        for (int i = 0; i < chord_count; ++i) {
            // At level 4 the ends expect 0.125 and the three inner chords 0.25, which add up to 1.
            const double expected = i > level ? 0.0 : (i == 0 || i == level ? 0.5 : 1.0) / level;
            const double share = double(hits[static_cast<std::size_t>(i)]) / draws;
            // Above the level, expected and sigma are both 0, so a single hit there fails; the
            // 1e-12 only absorbs floating-point error.
            const double sigma = std::sqrt(expected * (1 - expected) / draws);
            QVERIFY2(
                std::abs(share - expected) <= 4 * sigma + 1e-12,
                qPrintable(QString("chord %1: %2 instead of %3").arg(i).arg(share).arg(expected)));
        }
    }
};

QTEST_APPLESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
