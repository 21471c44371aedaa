// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/guitar_window.h"

#include "statistics/answer_log.h"
#include "training/catalogue.h"
#include "ui/command_buttons.h"
#include "ui/design_font.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace hearing {

namespace {

// The level meter and the quiet watch look at the input this often.
constexpr int tick_ms = 50;
// The noise floor is the quietest input of the last two seconds of silence.
constexpr std::size_t floor_ticks = 2000 / tick_ms;
// The meter's range in dB of full scale.
constexpr int meter_bottom_db = -60;

const QString listen_prompt = QStringLiteral("Нажмите «Слушать»: прозвучит аккорд.");
const QString wait_prompt = QStringLiteral("Слушайте аккорд…");
const QString play_prompt = QStringLiteral("Сыграйте этот аккорд");
const QString again_prompt = QStringLiteral("Не расслышал. Сыграйте ещё раз");
const QString quiet_prompt =
    QStringLiteral("Слишком тихо. Сыграйте ещё раз, громче или ближе к микрофону");
const QString none_prompt =
    QStringLiteral("Это не похоже ни на один из десяти аккордов. Сыграйте ещё раз");

QString state_text(CaptureState state)
{
    switch (state) {
    case CaptureState::closed:
    case CaptureState::listening: return {};
    case CaptureState::connecting: return QStringLiteral("Подключение к микрофону…");
    case CaptureState::no_server:
        return QStringLiteral("Нет звукового сервера: микрофон недоступен. Остальное в программе "
                              "работает как прежде.");
    case CaptureState::no_answer:
        return QStringLiteral("Звуковой сервер или микрофон не отвечает. Ждём…");
    case CaptureState::no_source:
        return QStringLiteral("Нет входа для записи: подключите микрофон или выберите другой "
                              "вход.");
    case CaptureState::source_gone:
        return QStringLiteral("Вход пропал: подключите его снова или выберите другой.");
    case CaptureState::server_gone:
        return QStringLiteral("Звуковой сервер закрылся: микрофон недоступен. Закройте окно и "
                              "откройте его снова, когда сервер вернётся.");
    }
    return {};
}

} // namespace

GuitarWindow::GuitarWindow(QWidget* main_window, GuitarHost host, GuitarTiming timing)
    : ui::SecondaryWindow(main_window,
                          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint,
                          MainClose::closes_this_first),
      host_(std::move(host)), timing_(timing)
{
    setWindowTitle(QStringLiteral("На гитаре"));
    setProperty("accessibleRole", QStringLiteral("dialog"));
    setFont(ui::design_font::window());

    auto* played_caption = new QLabel(QStringLiteral("Сыграно"), this);
    played_ = new QLabel(QStringLiteral("0"), this);
    // The caption labels its number, as in the main window.
    played_caption->setBuddy(played_);
    auto* right_caption = new QLabel(QStringLiteral("Верно"), this);
    right_ = new QLabel(QStringLiteral("0"), this);
    right_caption->setBuddy(right_);

    listen_ = new QPushButton(QStringLiteral("&Слушать"), this);
    listen_->setAccessibleDescription(
        QStringLiteral("Новый аккорд; когда он отзвучит, сыграйте его на гитаре"));
    repeat_ = new QPushButton(QStringLiteral("&Повторить"), this);
    repeat_->setAccessibleDescription(QStringLiteral("Тот же аккорд ещё раз"));
    repeat_->setEnabled(false);
    compare_ = new QPushButton(QStringLiteral("С&равнить"), this);
    compare_->setAccessibleDescription(
        QStringLiteral("Сначала услышанный аккорд, затем правильный"));
    compare_->setEnabled(false);

    // What the window says: the prompt and the verdict, and what stands in
    // the way of listening. A screen reader speaks each change (say()).
    prompt_ = new QLabel(listen_prompt, this);
    prompt_->setFont(ui::design_font::face(QStringLiteral("Times New Roman"), 15.75, true));
    prompt_->setWordWrap(true);
    prompt_->setMinimumWidth(360);
    prompt_->setMinimumHeight(64);
    prompt_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    prompt_->setFocusPolicy(Qt::StrongFocus);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    status_->setFocusPolicy(Qt::StrongFocus);

    input_ = new QComboBox(this);
    input_->setAccessibleName(QStringLiteral("Вход"));
    input_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* input_label = new QLabel(QStringLiteral("&Вход:"), this);
    input_label->setBuddy(input_);
    meter_ = new QProgressBar(this);
    meter_->setRange(meter_bottom_db, 0);
    meter_->setValue(meter_bottom_db);
    meter_->setFormat(QStringLiteral("%v дБ"));
    meter_->setAccessibleName(QStringLiteral("Уровень входа"));
    auto* meter_label = new QLabel(QStringLiteral("Уровень:"), this);
    meter_label->setBuddy(meter_);
    close_ = new QPushButton(QStringLiteral("Закр&ыть"), this);

    auto* counters = new QGridLayout;
    counters->addWidget(played_caption, 0, 0);
    counters->addWidget(played_, 0, 1);
    counters->addWidget(right_caption, 1, 0);
    counters->addWidget(right_, 1, 1);
    counters->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(listen_);
    buttons->addWidget(repeat_);
    buttons->addWidget(compare_);
    buttons->addStretch();
    auto* input_row = new QGridLayout;
    input_row->addWidget(input_label, 0, 0);
    input_row->addWidget(input_, 0, 1);
    input_row->addWidget(meter_label, 1, 0);
    input_row->addWidget(meter_, 1, 1);
    input_row->setColumnStretch(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(counters);
    layout->addLayout(buttons);
    layout->addWidget(prompt_);
    layout->addWidget(status_);
    layout->addLayout(input_row);
    layout->addLayout(bottom);

    setTabOrder(listen_, repeat_);
    setTabOrder(repeat_, compare_);
    setTabOrder(compare_, prompt_);
    setTabOrder(prompt_, status_);
    setTabOrder(status_, input_);
    setTabOrder(input_, close_);

    connect(listen_, &QPushButton::clicked, this, &GuitarWindow::listen);
    connect(repeat_, &QPushButton::clicked, this, &GuitarWindow::repeat);
    connect(compare_, &QPushButton::clicked, this, &GuitarWindow::compare);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    ui::make_cancel_button(close_);
    ui::let_enter_click_focused_button(this);

    input_->addItem(QStringLiteral("По умолчанию"), QString());
    connect(input_, &QComboBox::activated, this, [this] { input_chosen(); });

    // The capture opens with the window and closes with it: nothing listens
    // while it is closed. Its news comes on its own threads and is posted
    // here; a post that finds the window gone is dropped by Qt.
    ListenerEvents events;
    events.on_verdict = [this](const Verdict& verdict, unsigned round) {
        QMetaObject::invokeMethod(
            this, [this, verdict, round] { take_verdict(verdict, round); }, Qt::QueuedConnection);
    };
    events.on_state = [this](CaptureState state) {
        QMetaObject::invokeMethod(
            this, [this, state] { show_state(state); }, Qt::QueuedConnection);
    };
    events.on_sources = [this] {
        QMetaObject::invokeMethod(
            this, [this] { fill_inputs(); }, Qt::QueuedConnection);
    };
    listener_.open(std::string(), std::move(events));
    show_state(listener_.capture().state());
    fill_inputs();

    ticker_.setInterval(tick_ms);
    connect(&ticker_, &QTimer::timeout, this, &GuitarWindow::tick);
    ticker_.start();

    adjustSize();
    prepare();
    listen_->setFocus();
}

GuitarWindow::~GuitarWindow()
{
    listener_.close();
}

void GuitarWindow::closeEvent(QCloseEvent* event)
{
    ticker_.stop();
    listener_.close();
    ui::SecondaryWindow::closeEvent(event);
}

QString GuitarWindow::name(std::int16_t chord) const
{
    static const training::ChordTable chords = training::build_chords();
    return chord >= 0 && chord < training::chord_count
               ? QString::fromStdString(chords[std::size_t(chord)])
               : QString();
}

void GuitarWindow::listen()
{
    const std::int16_t level = host_.level ? host_.level() : 0;
    const float r = host_.random ? host_.random() : 0.0f;
    play_and_wait(training::round_half_even(training::draw(level, r)));
}

void GuitarWindow::repeat()
{
    if (chord_ >= 0)
        play_and_wait(chord_);
}

void GuitarWindow::play_and_wait(std::int16_t chord)
{
    chord_ = chord;
    heard_ = -1;
    listener_.stop_accepting();
    round_ = 0;
    compare_->setEnabled(false);
    repeat_->setEnabled(true);
    // The floor is what the microphone heard before the chord began.
    floor_dbfs_ = recent_rms_.empty() ? level_floor_dbfs
                                      : *std::min_element(recent_rms_.begin(), recent_rms_.end());
    recent_rms_.clear();
    quiet_since_ms_ = -1;
    phase_ = Phase::playing;
    if (host_.play)
        host_.play(chord);
    since_play_.start();
    say(prompt_, wait_prompt);
}

void GuitarWindow::start_awaiting()
{
    phase_ = Phase::awaiting;
    sound_since_.invalidate();
    sound_told_ = false;
    round_ = listener_.accept();
    say(prompt_, play_prompt);
}

void GuitarWindow::tick()
{
    const CaptureLevel level = listener_.capture().level();
    meter_->setValue(std::clamp(int(std::lround(level.peak_dbfs)), meter_bottom_db, 0));
    switch (phase_) {
    case Phase::playing: wait_for_quiet(level); return;
    case Phase::comparing: follow_comparison(); return;
    case Phase::awaiting: watch_for_unheard(level); break;
    case Phase::idle:
    case Phase::answered: break;
    }
    // The program is silent now: what the microphone hears is the room.
    if (listener_.capture().state() == CaptureState::listening) {
        recent_rms_.push_back(level.rms_dbfs);
        if (recent_rms_.size() > floor_ticks)
            recent_rms_.pop_front();
    }
}

// The program's chord has sounded its length; it has died away once the
// input is back near its floor, and at the latest when the sound module has
// cut it.
void GuitarWindow::wait_for_quiet(const CaptureLevel& level)
{
    const qint64 elapsed = since_play_.elapsed();
    const qint64 least = timing_.chord_length.count();
    if (elapsed < least)
        return;
    const float quiet = std::max(floor_dbfs_ + timing_.quiet_margin_db, timing_.quiet_dbfs);
    if (level.rms_dbfs > quiet)
        quiet_since_ms_ = -1;
    else if (quiet_since_ms_ < 0)
        quiet_since_ms_ = elapsed;
    const bool quiet_long_enough =
        quiet_since_ms_ >= 0 && elapsed - quiet_since_ms_ >= timing_.quiet_hold.count();
    if (quiet_long_enough || elapsed >= least + timing_.ring_out_bound.count())
        start_awaiting();
}

// «Сравнить»: the chord heard has sounded for compare_gap, then the right one
// for its length; the window does not listen meanwhile.
void GuitarWindow::follow_comparison()
{
    const qint64 elapsed = since_play_.elapsed();
    if (!comparing_right_ && elapsed >= timing_.compare_gap.count()) {
        comparing_right_ = true;
        if (host_.play)
            host_.play(chord_);
        since_play_.start();
    } else if (comparing_right_ && elapsed >= timing_.chord_length.count()) {
        phase_ = Phase::answered;
        compare_->setEnabled(true);
    }
}

// A sound the detector gives no verdict on (a noise, a strum too quiet or too
// short for it) still deserves an answer: once it has lasted long enough for
// a verdict to have come, the window asks again.
void GuitarWindow::watch_for_unheard(const CaptureLevel& level)
{
    const float floor = std::max(floor_dbfs_, timing_.quiet_dbfs);
    if (level.peak_dbfs < floor + timing_.sound_margin_db) {
        sound_since_.invalidate();
        sound_told_ = false;
        return;
    }
    if (!sound_since_.isValid()) {
        sound_since_.start();
        loudest_dbfs_ = level.peak_dbfs;
        return;
    }
    loudest_dbfs_ = std::max(loudest_dbfs_, level.peak_dbfs);
    if (sound_since_.elapsed() < timing_.verdict_wait.count() || sound_told_)
        return;
    sound_told_ = true;
    say(prompt_, loudest_dbfs_ < timing_.too_quiet_dbfs ? quiet_prompt : again_prompt);
}

void GuitarWindow::take_verdict(const Verdict& verdict, unsigned round)
{
    // A strum of an earlier round, or heard as the window stopped listening.
    if (phase_ != Phase::awaiting || round != round_ || round == 0)
        return;
    sound_told_ = true; // this sound has its answer
    // Not sure, or none of the ten (noise, speech, a single note, a seventh
    // chord): no answer to count; the user plays again.
    if (verdict.heard != Heard::chord) {
        const bool quiet = sound_since_.isValid() && loudest_dbfs_ < timing_.too_quiet_dbfs;
        say(prompt_, quiet                          ? quiet_prompt
                     : verdict.heard == Heard::none ? none_prompt
                                                    : again_prompt);
        return;
    }
    listener_.stop_accepting();
    round_ = 0;
    phase_ = Phase::answered;
    const auto heard = std::int16_t(verdict.chord);
    const bool right = heard == chord_;
    played_->setText(QString::number(played_->text().toLongLong() + 1));
    if (right)
        right_->setText(QString::number(right_->text().toLongLong() + 1));
    if (host_.log)
        host_.log->guitar_answered(host_.level ? host_.level() : 0, chord_, heard);
    heard_ = heard;
    if (right) {
        say(prompt_, QStringLiteral("Верно: %1").arg(name(chord_)));
    } else {
        say(prompt_,
            QStringLiteral("Неверно: вы сыграли %1, а звучал %2").arg(name(heard), name(chord_)));
        compare_->setEnabled(true);
    }
}

void GuitarWindow::compare()
{
    if (heard_ < 0 || chord_ < 0 || phase_ != Phase::answered)
        return;
    phase_ = Phase::comparing;
    compare_->setEnabled(false);
    comparing_right_ = false;
    if (host_.play)
        host_.play(heard_);
    since_play_.start();
}

void GuitarWindow::show_state(CaptureState state)
{
    if (state == shown_state_)
        return;
    shown_state_ = state;
    say(status_, state_text(state));
}

void GuitarWindow::fill_inputs()
{
    const QString chosen = input_->currentData().toString();
    const std::vector<CaptureSource> sources = listener_.capture().sources();
    input_->clear();
    input_->addItem(QStringLiteral("По умолчанию"), QString());
    bool found = chosen.isEmpty();
    for (const CaptureSource& source : sources) {
        const QString server_name = QString::fromStdString(source.name);
        QString text = QString::fromStdString(source.description);
        if (text.isEmpty())
            text = server_name;
        input_->addItem(text, server_name);
        found = found || server_name == chosen;
    }
    // A chosen input that has gone stays chosen, so it is taken again when it
    // comes back; the capture says meanwhile that it is missing.
    if (!found)
        input_->addItem(chosen + QStringLiteral(" (нет)"), chosen);
    input_->setCurrentIndex(std::max(0, input_->findData(chosen)));
}

void GuitarWindow::input_chosen()
{
    listener_.choose_source(input_->currentData().toString().toStdString());
}

// A change the user must hear without the focus moving: the label's text
// (Qt tells a screen reader its new name) and an alert on it.
void GuitarWindow::say(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
    if (text.isEmpty())
        return; // a message taken back: nothing to announce
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace hearing
