// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "settings/form4.h"

#include "settings/module1.h"
#include "settings/setting_value.h"
#include "ui/command_buttons.h"
#include "ui/design_font.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QWindow>

#include <initializer_list>
#include <vector>

namespace settings {

namespace {

const char* const key_failure = "Ошибка при обращении к реестру";

// The option buttons are drawn 9 pixels high, less than a style's usual
// round indicator and less than their own text: this keeps the whole
// indicator inside the button, and has the window draw the buttons' text, so
// that what reaches below a button (the feet of «д», the tail of «р») is not
// cut off at its edge, which a button's own painting cannot cross.
class SmallIndicatorStyle final : public QProxyStyle {
public:
    explicit SmallIndicatorStyle(int size) : QProxyStyle(QApplication::style()->name()), size_(size)
    {
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        if (metric == PM_ExclusiveIndicatorWidth || metric == PM_ExclusiveIndicatorHeight)
            return size_;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_RadioButtonLabel && !labelling_)
            return;
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                      bool enabled, const QString& text, QPalette::ColorRole role) const override
    {
        QProxyStyle::drawItemText(painter, rect, labelling_ ? flags | Qt::TextDontClip : flags,
                                  palette, enabled, text, role);
    }

    // The button's text where the button itself would put it, on a painter
    // of the button's window.
    void draw_label(QPainter* painter, const QRadioButton* button) const
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        option.state |= button->isChecked() ? State_On : State_Off;
        option.rect = subElementRect(SE_RadioButtonContents, &option, button);
        painter->save();
        painter->translate(button->mapTo(button->window(), QPoint()));
        painter->setFont(button->font());
        labelling_ = true;
        drawControl(CE_RadioButtonLabel, &option, painter, button);
        labelling_ = false;
        painter->restore();
    }

private:
    int size_;
    mutable bool labelling_ = false;
};

// Paints the options' text on their window, under the options themselves,
// which draw no text of their own.
class OptionLabels final : public QObject {
public:
    OptionLabels(QWidget* window, const SmallIndicatorStyle* style,
                 std::initializer_list<QRadioButton*> options)
        : QObject(window), style_(style), options_(options)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            QPainter painter(static_cast<QWidget*>(watched));
            for (const QRadioButton* option : options_)
                if (option->isVisible())
                    style_->draw_label(&painter, option);
        }
        return false;
    }

private:
    const SmallIndicatorStyle* style_;
    std::vector<QRadioButton*> options_;
};

QString decimal_text(int number)
{
    return QString::fromStdString(settings::format_setting(static_cast<std::int16_t>(number)));
}

} // namespace

Form4::Form4(QWidget* main_window)
    : ui::SecondaryWindow(main_window, Qt::Window | Qt::CustomizeWindowHint, MainClose::refused)
{
    setupUi(this);
    setFont(ui::design_font::window());

    auto* option_style = new SmallIndicatorStyle(Option1->height());
    option_style->setParent(this);
    for (QRadioButton* option : {Option1, Option2, Option3})
        option->setStyle(option_style);
    new OptionLabels(this, option_style, {Option1, Option2, Option3});
    difficulty_.addButton(Option1, 1);
    difficulty_.addButton(Option2, 2);
    difficulty_.addButton(Option3, 3);

    // Dragging the thumb moves the value too (tracking), so Label2 follows it.
    connect(HScroll1, &QScrollBar::valueChanged, this, [this](int value) {
        Label2->setText(decimal_text(value));
        Label2->adjustSize();
    });
    HScroll1->installEventFilter(this);
    connect(Command1, &QPushButton::clicked, this, &Form4::apply);
    connect(Command2, &QPushButton::clicked, this, &QWidget::close);
    ui::make_cancel_button(Command2);
    ui::let_enter_click_focused_button(this);

    Label1->adjustSize();
    // Unlike the other secondary windows this one has a taskbar button.
    prepare(true);
    load();
    Command1->setFocus();
}

void Form4::load()
{
    // A stored number outside 2..30 is clamped by the scroll bar, and Label2
    // shows the number that Apply would store.
    HScroll1->setValue(Module1::sounds);
    Label2->setText(decimal_text(HScroll1->value()));
    Label2->adjustSize();
    if (QAbstractButton* option = difficulty_.button(Module1::dif))
        option->setChecked(true);
    if (!Module1::open_key())
        ui::show_message(this, QString::fromUtf8(key_failure));
}

void Form4::apply()
{
    // A key that could not be opened at load gets one more chance now. With no
    // option selected the stored difficulty stays as it is.
    const int chosen = difficulty_.checkedId();
    const bool written =
        (Module1::cfg_key || Module1::open_key()) &&
        Module1::write_settings(static_cast<std::int16_t>(HScroll1->value()),
                                chosen > 0 ? std::optional<std::int16_t>(chosen) : std::nullopt);
    if (!written) {
        // The window stays open so that the choice is not lost; Cancel closes it.
        ui::show_message(this, QString::fromUtf8(key_failure));
        return;
    }
    close();
}

bool Form4::eventFilter(QObject* watched, QEvent* event)
{
    // Qt's scroll bar raises its value for Left and lowers it for Right (its
    // controls are inverted by default); here the left arrow key lowers the
    // number, as the left arrow button does.
    if (watched == HScroll1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            HScroll1->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                        : QAbstractSlider::SliderSingleStepAdd);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form4::closeEvent(QCloseEvent* event)
{
    Module1::close_key();
    ui::SecondaryWindow::closeEvent(event);
}

} // namespace settings
