// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "settings/setting_value.h"

#include <QTest>

#include <limits>
#include <optional>

using settings::format_setting;
using settings::parse_setting;

// Lets Qt Test carry the optional through a data column and back out with QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<std::int16_t>)

class TestSettingValue : public QObject {
    Q_OBJECT

private slots:
    // Every 16-bit number is stored as plain decimal digits (a '-' first when
    // negative) and reads back as itself.
    void every_number_round_trips()
    {
        QCOMPARE(format_setting(10), std::string("10"));
        QCOMPARE(format_setting(1), std::string("1"));
        // The counter is an int so that it can reach 32768 and end the loop; a 16-bit counter
        // could never exceed the maximum.
        for (int n = std::numeric_limits<std::int16_t>::min();
             n <= std::numeric_limits<std::int16_t>::max(); ++n) {
            const std::string text = format_setting(static_cast<std::int16_t>(n));
            // Skips the minus, so -5 is checked from index 1. The test then rejects a non-digit, a
            // text with no digits and a leading zero: "-05" fails, while a lone "0" passes.
            const std::size_t digits_from = n < 0 ? 1 : 0;
            if (text.find_first_not_of("0123456789", digits_from) != std::string::npos ||
                text.size() == digits_from ||
                (text.size() > digits_from + 1 && text[digits_from] == '0'))
                QFAIL(qPrintable(QString("not plain digits: %1 -> '%2'")
                                     .arg(n)
                                     .arg(QString::fromStdString(text))));
            // An empty result is unequal to any number, so a refused text fails here too. So does
            // a lost minus: -15 written as "15" looks plain but reads back as 15.
            if (parse_setting(text) != static_cast<std::int16_t>(n))
                QFAIL(qPrintable(QString("%1 does not read back").arg(n)));
        }
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<std::int16_t>>("expected");
        // An empty optional means the text is refused, which differs from N(0), the valid number
        // zero.
        const std::optional<std::int16_t> none;
        using N = std::optional<std::int16_t>;
        QTest::newRow("digits") << QByteArray("25") << N(25);
        QTest::newRow("zero") << QByteArray("0") << N(0);
        QTest::newRow("leading zeros") << QByteArray("0000000000000000000003") << N(3);
        QTest::newRow("trailing blanks") << QByteArray("12   ") << N(12);
        QTest::newRow("leading blanks") << QByteArray("  12") << N(12);
        QTest::newRow("trailing newline") << QByteArray("12\n") << N(12);
        QTest::newRow("CRLF and tab") << QByteArray("\t5\r\n") << N(5);
        QTest::newRow("minus sign") << QByteArray("-5") << N(-5);
        QTest::newRow("plus sign") << QByteArray("+7") << N(7);
        QTest::newRow("largest") << QByteArray("32767") << N(32767);
        QTest::newRow("smallest") << QByteArray("-32768") << N(-32768);
        QTest::newRow("one over the largest") << QByteArray("32768") << none;
        QTest::newRow("one under the smallest") << QByteArray("-32769") << none;
        // Too large even for a signed 64-bit integer, so the range check must hold when the digits
        // overflow a wider type as well.
        QTest::newRow("far over") << QByteArray("99999999999999999999") << none;
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("blanks only") << QByteArray("   ") << none;
        QTest::newRow("sign only") << QByteArray("-") << none;
        QTest::newRow("two signs") << QByteArray("--5") << none;
        QTest::newRow("sign after blank inside") << QByteArray("- 5") << none;
        QTest::newRow("letters") << QByteArray("abc") << none;
        QTest::newRow("digits then letters") << QByteArray("12abc") << none;
        QTest::newRow("blank inside") << QByteArray("1 2") << none;
        QTest::newRow("decimal point") << QByteArray("1.5") << none;
        QTest::newRow("hex") << QByteArray("0x10") << none;
        QTest::newRow("Arabic-Indic digits") << QByteArray("١٠") << none;
        QTest::newRow("fullwidth digits") << QByteArray("１０") << none;
        // The explicit length keeps the NUL as a third byte; without it the row would hold just
        // "10", which is valid.
        QTest::newRow("trailing NUL") << QByteArray("10\0", 3) << none;
        QTest::newRow("binary") << QByteArray("\x00\xff\x01\x80", 4) << none;
        // Space, tab, CR and LF are accepted around a number, but not the vertical tab, although
        // std::isspace counts it as white space.
        QTest::newRow("vertical tab is not a blank") << QByteArray("\v5") << none;
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<std::int16_t>, expected);
        // toStdString() copies by length, so embedded NUL bytes reach the parser. Comparing whole
        // optionals checks acceptance and value together.
        QCOMPARE(parse_setting(bytes.toStdString()), expected);
    }
};

// No application object is created; these tests only convert between text and numbers.
QTEST_APPLESS_MAIN(TestSettingValue)
#include "test_setting_value.moc"
