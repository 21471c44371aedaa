// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/statistics_window.h"

#include "statistics/answer_log.h"
#include "statistics/csv_export.h"
#include "statistics/kept_history.h"
#include "training/catalogue.h"
#include "ui/command_buttons.h"
#include "ui/design_font.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPen>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <limits>
#include <map>

namespace statistics {

namespace {

// Shows how well chords are told apart: a period's records are summed up into a table by chord, a
// matrix of played against answered, a line of confusions and a chart of finished tests. The
// constructor builds the controls and fills them once; a change of period, of keeping or of what
// is remembered ends in show_period again. show_period puts the records in shown_, which the
// summary, the confusion text and the CSV export read. The periods on offer depend on
// history_.kept(), so fill_periods has to run before show_period, which reads the chosen item.
constexpr int matrix_cell = 34; // pixels: "em" and a three-digit count fit
// The chart's points a screen reader reads at most: the latest ones.
constexpr qsizetype spoken_points = 30;
// The chart's tests drawn at most, the latest ones: more do not fit its width
// apart, and a year of practice (100,000 tests) held the GUI for seconds.
constexpr qsizetype charted_tests = 500;

// Any level but 4, 7 and 9 takes the default. level_colour must list the same levels, or two
// groups of tests in the chart would share a name or a colour.
QString level_name(int level)
{
    switch (level) {
    case 4: return QStringLiteral("Мало");
    case 7: return QStringLiteral("Средне");
    case 9: return QStringLiteral("Много");
    default: return QStringLiteral("Один аккорд");
    }
}

QColor level_colour(int level)
{
    switch (level) {
    case 4: return QColor(46, 160, 67);
    case 7: return QColor(230, 140, 20);
    case 9: return QColor(140, 60, 180);
    default: return QColor(110, 110, 110);
    }
}

// «1 раз», «2 раза», «5 раз».
QString times(int count)
{
    // The teens are the exception: 22 ends in 2 and takes «раза», but 12 and 112 both leave 12
    // here and take «раз».
    const int tens = count % 100;
    const int ones = count % 10;
    const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
    return QString::number(count) + (few ? QStringLiteral(" раза") : QStringLiteral(" раз"));
}

QString percent(int part, int whole)
{
    // Nothing answered is not 0 %: the dash keeps the two apart and avoids the division by zero.
    if (whole == 0)
        return QStringLiteral("—");
    // 100.0 makes the sum a floating one, so 2 of 3 gives 66.67 and rounds to 67.
    return QString::number(qRound(100.0 * part / whole)) + QStringLiteral(" %");
}

// The bare number tells a screen reader nothing of its row and column, so the caller passes the
// whole phrase as spoken. The item has no owner until setItem gives it to a table.
QTableWidgetItem* cell(const QString& text, const QString& spoken)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(Qt::AlignCenter);
    item->setData(Qt::AccessibleTextRole, spoken);
    return item;
}

// A cell's colour: the window's base mixed toward green (right) or red
// (taken for another chord) by the cell's share of its row.
QColor share_colour(const QColor& base, bool right, double share)
{
    const QColor target = right ? QColor(46, 160, 67) : QColor(214, 64, 52);
    // At most three quarters of the target, so that the base still shows through: a share of 1
    // mixes in 0.75, a share of 0.25 only 0.1875.
    const double mix = 0.75 * share;
    return QColor::fromRgbF(float(base.redF() * (1 - mix) + target.redF() * mix),
                            float(base.greenF() * (1 - mix) + target.greenF() * mix),
                            float(base.blueF() * (1 - mix) + target.blueF() * mix));
}

// Makes the table exactly as large as its contents. With the scroll bars off, anything beyond the
// fixed size could not be reached by them, so this must run again after every refill.
void fit_table(QTableWidget* table)
{
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    // The frame counts twice, once for each side.
    int width = table->verticalHeader()->width() + 2 * table->frameWidth();
    for (int column = 0; column < table->columnCount(); ++column)
        width += table->columnWidth(column);
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setFixedSize(width, height);
}

QTableWidget* new_table(int rows, int columns, const QString& name, QWidget* parent)
{
    auto* table = new QTableWidget(rows, columns, parent);
    table->setAccessibleName(name);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the table for the next control, as the window's tab order expects, instead of
    // going from cell to cell.
    table->setTabKeyNavigation(false);
    // Fixed stops the user from dragging the sections, which would spoil the size set by
    // fit_table; the code can still resize them.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    return table;
}

} // namespace

StatisticsWindow::StatisticsWindow(QWidget* main_window, AnswerLog& log, KeptHistory& history,
                                   std::int64_t now_ms)
    : ui::SecondaryWindow(main_window,
                          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint,
                          MainClose::closes_this_first),
      log_(log), history_(history), now_ms_(now_ms)
{
    setWindowTitle(QStringLiteral("Статистика"));
    // A secondary window reads as a dialog, as the others do (ui/accessibility.h).
    setProperty("accessibleRole", QStringLiteral("dialog"));
    setFont(ui::design_font::window());
    // A chord's number is its index here: the rows, the columns and the confusions all look names
    // up by it, so the list must hold at least chord_count names in that order.
    for (const std::string& name : training::build_chords())
        names_ << QString::fromStdString(name);

    period_ = new QComboBox(this);
    period_->setAccessibleName(QStringLiteral("Период"));
    auto* period_label = new QLabel(QStringLiteral("&Период:"), this);
    // The buddy gets the focus when the label's Alt letter is pressed; the tables and the chart
    // have no caption of their own to carry one.
    period_label->setBuddy(period_);

    chords_ = new_table(chord_count, 4, QStringLiteral("Аккорды"), this);
    chords_->setHorizontalHeaderLabels({QStringLiteral("Сыграно"), QStringLiteral("Отвечено"),
                                        QStringLiteral("Верно"), QStringLiteral("Верно, %")});
    chords_->setVerticalHeaderLabels(names_);
    auto* chords_label = new QLabel(QStringLiteral("&Аккорды"), this);
    chords_label->setBuddy(chords_);

    matrix_ =
        new_table(chord_count, chord_count,
                  QStringLiteral("Путаница: строка — сыгранный аккорд, столбец — ответ"), this);
    QStringList answers;
    for (const QString& name : names_)
        answers << name;
    matrix_->setHorizontalHeaderLabels(answers);
    matrix_->setVerticalHeaderLabels(names_);
    // The minimum holds when fit_table shrinks the columns to their contents, so a column without
    // a single count stays as wide as the others.
    matrix_->horizontalHeader()->setMinimumSectionSize(matrix_cell);
    matrix_->horizontalHeader()->setDefaultSectionSize(matrix_cell);
    auto* matrix_label = new QLabel(
        QStringLiteral("&Что за что принято (строка — сыгранный аккорд, столбец — ответ)"), this);
    matrix_label->setBuddy(matrix_);
    confused_ = new QLabel(this);
    confused_->setWordWrap(true);
    confused_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Set after the interaction flags, since those choose a focus policy of their own that leaves
    // Tab out.
    confused_->setFocusPolicy(Qt::StrongFocus);

    chart_ = new QChartView(this);
    chart_->setRenderHint(QPainter::Antialiasing);
    chart_->setAccessibleName(QStringLiteral("Прогресс: верно по тестам, в процентах"));
    chart_->setFocusPolicy(Qt::StrongFocus);
    chart_->setMinimumSize(640, 230);
    auto* chart_label = new QLabel(QStringLiteral("П&рогресс по законченным тестам"), this);
    chart_label->setBuddy(chart_);

    keep_ = new QCheckBox(QStringLiteral("&Запоминать между запусками"), this);
    forget_ = new QPushButton(QStringLiteral("За&быть всё…"), this);
    csv_ = new QPushButton(QStringLiteral("&Сохранить как CSV…"), this);
    close_ = new QPushButton(QStringLiteral("Закр&ыть"), this);

    auto* top = new QHBoxLayout;
    top->addWidget(period_label);
    top->addWidget(period_);
    top->addStretch();
    auto* tables = new QGridLayout;
    tables->addWidget(chords_label, 0, 0);
    // The chord table spans two grid rows, beside both the confusion text and the matrix, so a
    // longer text moves only the matrix down.
    tables->addWidget(chords_, 1, 0, 2, 1, Qt::AlignTop);
    tables->addWidget(matrix_label, 0, 1);
    tables->addWidget(confused_, 1, 1);
    tables->addWidget(matrix_, 2, 1, Qt::AlignTop);
    // An empty third column takes the spare width; the tables have fixed sizes and stay together
    // at the left.
    tables->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(keep_);
    buttons->addStretch();
    buttons->addWidget(forget_);
    buttons->addWidget(csv_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(tables);
    layout->addWidget(chart_label);
    // The chart alone stretches, so it gets the extra height of an enlarged window.
    layout->addWidget(chart_, 1);
    layout->addLayout(buttons);

    // The order follows the layout, not the order of creation: the confusion text stands above the
    // matrix and so comes before it.
    setTabOrder(period_, chords_);
    setTabOrder(chords_, confused_);
    setTabOrder(confused_, matrix_);
    setTabOrder(matrix_, chart_);
    setTabOrder(chart_, keep_);
    setTabOrder(keep_, forget_);
    setTabOrder(forget_, csv_);
    setTabOrder(csv_, close_);

    // The first state is set before the signals are connected; otherwise checking the box here
    // would run keep_toggled and turn on a history that is already kept.
    keep_->setChecked(history_.kept());
    fill_periods();
    show_period();

    connect(period_, &QComboBox::currentIndexChanged, this, [this] { show_period(); });
    connect(keep_, &QCheckBox::toggled, this, &StatisticsWindow::keep_toggled);
    connect(forget_, &QPushButton::clicked, this, &StatisticsWindow::forget_all);
    connect(csv_, &QPushButton::clicked, this, &StatisticsWindow::save_csv);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    ui::make_cancel_button(close_);
    ui::let_enter_click_focused_button(this);
    // Only now do the tables have their final sizes, set by show_period above.
    adjustSize();
    prepare();
    period_->setFocus();
}

// The end is exclusive, to match load: for today and the week it is the local midnight that starts
// tomorrow. Asking the calendar for the start of the day, not adding 24 hours, keeps it right when
// the clocks change.
std::int64_t StatisticsWindow::period_end(Period period, std::int64_t now_ms)
{
    // A record dated after today (made while the clock was ahead, or read
    // after it was set back) is no answer of today or of the last 7 days.
    if (period == Period::today || period == Period::week)
        return QDateTime::fromMSecsSinceEpoch(now_ms)
            .date()
            .addDays(1)
            .startOfDay()
            .toMSecsSinceEpoch();
    // The other periods have no upper bound.
    return std::numeric_limits<std::int64_t>::max();
}

std::int64_t StatisticsWindow::period_start(Period period, std::int64_t now_ms)
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(now_ms).date();
    switch (period) {
    case Period::run: return now_ms;
    case Period::today: return today.startOfDay().toMSecsSinceEpoch();
    // Seven days with today among them: on the 10th the period starts at midnight of the 4th.
    case Period::week: return today.addDays(-6).startOfDay().toMSecsSinceEpoch();
    case Period::all: return 0;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

// Rebuilds the list to match the history and keeps the choice if it is still offered. If
// «Последние 7 дней» was chosen and the history is gone, findData gives -1 and the choice falls
// back to this run.
void StatisticsWindow::fill_periods()
{
    // Clearing and refilling change the current index; without the blocker each change would run
    // show_period on a half-built list. For the same reason the caller must call show_period
    // itself afterwards.
    const QSignalBlocker blocker(period_);
    const QVariant chosen = period_->currentData();
    period_->clear();
    period_->addItem(QStringLiteral("Этот запуск"), int(Period::run));
    if (history_.kept()) {
        period_->addItem(QStringLiteral("Сегодня"), int(Period::today));
        period_->addItem(QStringLiteral("Последние 7 дней"), int(Period::week));
        period_->addItem(QStringLiteral("Всё время"), int(Period::all));
    }
    const int index = period_->findData(chosen);
    period_->setCurrentIndex(index < 0 ? 0 : index);
}

// Reads the chosen period's records and fills every view from one summary, so that the tables, the
// text and the chart agree with each other.
void StatisticsWindow::show_period()
{
    const auto period = Period(period_->currentData().toInt());
    // This run comes straight from the log and needs no storage; without a kept history any other
    // choice falls back to it too.
    if (period == Period::run || !history_.kept())
        shown_ = log_.records();
    else
        shown_ = history_.load(period_start(period, now_ms_), period_end(period, now_ms_));
    // shown_ must be set before this point: fill_confused looks at it as well as at the summary.
    const Summary summary = summarize(shown_);
    fill_chords(summary);
    fill_matrix(summary);
    fill_confused(summary);
    fill_chart(summary);
    // Counts grow with the period (a year is five and six digits): the
    // tables take their contents' width, never an elided «72…».
    fit_table(chords_);
    fit_table(matrix_);
}

void StatisticsWindow::fill_chords(const Summary& summary)
{
    for (int row = 0; row < chord_count; ++row) {
        const ChordRow& chord = summary.chords[std::size_t(row)];
        const QString& name = names_[row];
        // setItem takes ownership of the new item and deletes the one it replaces, so refilling
        // the table leaks nothing.
        chords_->setItem(row, 0,
                         cell(QString::number(chord.played),
                              QStringLiteral("%1, сыграно %2").arg(name).arg(chord.played)));
        chords_->setItem(row, 1,
                         cell(QString::number(chord.answered),
                              QStringLiteral("%1, отвечено %2").arg(name).arg(chord.answered)));
        chords_->setItem(row, 2,
                         cell(QString::number(chord.right),
                              QStringLiteral("%1, верно %2").arg(name).arg(chord.right)));
        // The share is of the answered, not of the played: with 20 played, 10 answered and 8 right
        // it is 80 %.
        const QString share = percent(chord.right, chord.answered);
        chords_->setItem(row, 3, cell(share, QStringLiteral("%1, верно %2").arg(name, share)));
    }
}

void StatisticsWindow::fill_matrix(const Summary& summary)
{
    // Taken from the palette at each refill, so the tints suit a dark theme as well as a light
    // one.
    const QColor base = palette().color(QPalette::Base);
    for (int row = 0; row < chord_count; ++row) {
        const int answered = summary.chords[std::size_t(row)].answered;
        for (int column = 0; column < chord_count; ++column) {
            const int count = summary.matrix[std::size_t(row)][std::size_t(column)];
            // A zero is left blank to let the mistakes stand out, yet is still spoken as 0.
            QTableWidgetItem* item = cell(
                count ? QString::number(count) : QString(),
                QStringLiteral("%1, ответ %2, %3").arg(names_[row], names_[column]).arg(count));
            // Blank cells keep the plain background and skip the division, whose divisor is 0 in a
            // row without answers.
            if (count)
                item->setBackground(share_colour(base, row == column, double(count) / answered));
            matrix_->setItem(row, column, item);
        }
    }
}

void StatisticsWindow::fill_confused(const Summary& summary)
{
    QStringList lines;
    for (const Confusion& confusion : summary.most_confused) {
        lines << QStringLiteral("%1 принимаете за %2: %3 из %4")
                     .arg(names_[confusion.played], names_[confusion.answered],
                          times(confusion.count))
                     .arg(confusion.of_answered);
    }
    // Two cases have no lines and are told apart: nothing recorded in the period, and records
    // without a confusion to name.
    if (!lines.isEmpty())
        confused_->setText(lines.join(QStringLiteral("; ")) + QLatin1Char('.'));
    else if (shown_.empty())
        confused_->setText(QStringLiteral("Ответов пока нет."));
    else
        confused_->setText(QStringLiteral("Путаницы нет."));
}

// Draws the progress as one line through the tests with markers coloured by level, and writes the
// same tests down as text. A new chart is built each time and takes the old one's place whole,
// axes and series included.
void StatisticsWindow::fill_chart(const Summary& summary)
{
    // The points go in whole (replace), not one by one: a year of practice
    // is thousands of tests, and each append would redraw.
    QList<QPointF> all;
    // The map is ordered by level, so the series come in the same order at each refill.
    std::map<int, QList<QPointF>> by_level;
    chart_points_.clear();
    int number = 0;
    const qsizetype tests = qsizetype(summary.progress.size());
    // With 1200 tests this is 700: tests 701 to 1200 are drawn. With 500 or fewer it is 0 and all
    // are.
    const qsizetype first_charted = std::max<qsizetype>(0, tests - charted_tests);
    for (const TestPoint& point : summary.progress) {
        ++number;
        // Skipped tests are still counted, so a drawn test keeps its true number on the axis and
        // in the text.
        if (number <= first_charted)
            continue;
        const QPointF at(number, point.percent_right);
        all.append(at);
        by_level[point.level].append(at);
        chart_points_ << QStringLiteral("Тест %1, %2, %3: верно %4 из %5, %6")
                             .arg(number)
                             .arg(QDateTime::fromMSecsSinceEpoch(point.time_ms)
                                      .toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                  level_name(point.level))
                             .arg(point.right)
                             .arg(point.played)
                             .arg(percent(point.right, point.played));
    }
    auto* chart = new QChart;
    if (tests > charted_tests)
        chart->setTitle(QStringLiteral("Верно, % по законченным тестам (последние %1 из %2)")
                            .arg(charted_tests)
                            .arg(tests));
    else
        chart->setTitle(QStringLiteral("Верно, % по законченным тестам"));
    auto* line = new QLineSeries(chart);
    line->setName(QStringLiteral("Верно, %"));
    line->replace(all);
    chart->addSeries(line);
    // Each level's tests as markers without a line: a line series draws its
    // markers itself, where a scatter series makes an item of each point.
    for (auto& [level, points] : by_level) {
        auto* series = new QLineSeries(chart);
        series->setName(level_name(level));
        // The markers take the pen's colour; the line itself is not drawn.
        QPen pen(level_colour(level));
        pen.setStyle(Qt::NoPen);
        series->setPen(pen);
        series->setPointsVisible(true);
        // Smaller markers for a crowded level: 200 points still get 8, 201 get 4.
        series->setMarkerSize(points.size() > 200 ? 4 : 8);
        series->replace(points);
        chart->addSeries(series);
    }
    auto* x = new QValueAxis(chart);
    x->setTitleText(QStringLiteral("Тест по порядку"));
    x->setLabelFormat(QStringLiteral("%d"));
    // Half a test on either side, so that the end points' markers show whole.
    x->setRange(double(first_charted) + 0.5, std::max(number, 1) + 0.5);
    // Dynamic ticks are counted from the anchor by the interval, so the labels fall on whole tests
    // although the range starts and ends on a half.
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(1);
    // About ten ticks: 500 drawn tests give a step of 50. Fewer than 11 tests give 0 or 1 from the
    // whole division, and max keeps the step from being 0.
    x->setTickInterval(std::max(1, (number - int(first_charted)) / 10));
    auto* y = new QValueAxis(chart);
    // A margin above and below, so that 0 % and 100 % show whole markers.
    y->setRange(-6, 106);
    y->setTickType(QValueAxis::TicksDynamic);
    y->setTickAnchor(0);
    // Ticks at 0, 25, 50, 75 and 100; the margins of the range get none.
    y->setTickInterval(25);
    y->setLabelFormat(QStringLiteral("%d %%"));
    // The axes have to belong to the chart before a series can be attached to them, and the series
    // were added above for the same reason.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // setChart hands the previous chart back to the caller without deleting it, so it is deleted
    // here, once the view no longer uses it.
    QChart* old = chart_->chart();
    chart_->setChart(chart);
    delete old;
    // What a screen reader reads: every point while they are few, the
    // latest ones of a long history.
    QString text;
    if (chart_points_.isEmpty()) {
        text = QStringLiteral("Законченных тестов нет.");
    } else if (tests <= spoken_points) {
        text = chart_points_.join(QStringLiteral(";\n"));
    } else {
        // The total is of all tests, while chart_points_ holds only the charted ones: of 1200
        // tests it has 500, and the text takes those from index 470. spoken_points must not exceed
        // charted_tests, or that index could be negative.
        text = QStringLiteral("Законченных тестов: %1, последние %2:\n")
                   .arg(tests)
                   .arg(spoken_points) +
               chart_points_.mid(chart_points_.size() - spoken_points).join(QStringLiteral(";\n"));
    }
    chart_->setAccessibleDescription(text);
}

// The charted tests as fill_chart last left them, one to a line, the oldest first.
QString StatisticsWindow::chart_text() const
{
    return chart_points_.join(QLatin1Char('\n'));
}

bool StatisticsWindow::ask(const QString& question)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Нет"));
    // No is both the default and the Escape button, so a stray Enter or closing the box deletes
    // nothing.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Turns the history on at once, but off only after a question, since that deletes it. Whatever
// comes of it, the box and the periods are then set from what the history says.
void StatisticsWindow::keep_toggled(bool on)
{
    // Stays empty when the question is answered with No, so no message follows.
    std::optional<std::string> failure;
    if (on) {
        failure = history_.turn_on();
    } else if (ask(QStringLiteral("Перестать запоминать ответы и удалить историю?"))) {
        failure = history_.turn_off();
    }
    if (failure)
        ui::show_message(this, QString::fromStdString(*failure));
    {
        // After a No or a failure the box may differ from the history and is set back; unblocked,
        // that would run keep_toggled a second time.
        const QSignalBlocker blocker(keep_);
        keep_->setChecked(history_.kept());
    }
    // The stored periods appear or vanish with the history, so the list is rebuilt before the
    // views.
    fill_periods();
    show_period();
}

void StatisticsWindow::forget_all()
{
    const QString question = history_.kept()
                                 ? QStringLiteral("Забыть все ответы: этого запуска и сохранённые?")
                                 : QStringLiteral("Забыть все ответы этого запуска?");
    if (!ask(question))
        return;
    std::optional<std::string> failure;
    if (history_.kept()) {
        // Kept history stays kept, empty.
        failure = history_.turn_off();
        // Must come before turn_on, which stores the run's records so far: left in the log, they
        // would go straight into the new history.
        log_.forget();
        // After a failed turn_off the history is not created anew, and the message shown is that
        // first failure.
        if (!failure)
            failure = history_.turn_on();
    } else {
        log_.forget();
    }
    if (failure)
        ui::show_message(this, QString::fromStdString(*failure));
    {
        const QSignalBlocker blocker(keep_);
        keep_->setChecked(history_.kept());
    }
    fill_periods();
    show_period();
}

// Writes shown_, the records of the period now on view, not the whole history.
void StatisticsWindow::save_csv()
{
    QFileDialog dialog(this, QStringLiteral("Сохранить как CSV"), QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Таблицы CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QStringLiteral("созвучник.csv"));
    // Any value will do, even an empty one: only the variable's presence is looked at.
    if (qEnvironmentVariableIsSet("SOZVUCHNIK_QT_FILE_DIALOG"))
        dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Encoded the way Qt encodes file names for the system, so that a Cyrillic name such as the
    // suggested one reaches the file system in the right bytes.
    const QByteArray path = QFile::encodeName(dialog.selectedFiles().first());
    if (std::optional<std::string> failure =
            write_csv(std::filesystem::path(path.toStdString()), shown_))
        ui::show_message(this, QString::fromStdString(*failure));
}

} // namespace statistics
