#include "settings/form4.h"

#include "settings/module1.h"
#include "settings/setting_value.h"
#include "windows/message_box.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>

namespace {

const char* const key_failure = "Ошибка при обращении к реестру";

QString decimal_text(int number)
{
    return QString::fromStdString(settings::format_setting(static_cast<std::int16_t>(number)));
}

} // namespace

Form4::Form4(QWidget* main_window)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), main_window_(main_window)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window is disabled, not closed, while this one is open; closing
    // this one must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(size());
    if (main_window_)
        move(main_window_->window()->geometry().center() - rect().center());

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
    // Command2 is the window's cancel button.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, Command2,
            &QPushButton::click);

    Label1->adjustSize();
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
        show_message(nullptr, QString::fromUtf8(key_failure));
}

void Form4::apply()
{
    // A key that could not be opened at load gets one more chance now.
    bool written = Module1::cfg_key || Module1::open_key();
    written = written && Module1::write_setting(Module1::sounds_name,
                                                static_cast<std::int16_t>(HScroll1->value()));
    // With no option selected the stored difficulty stays as it is.
    if (const int chosen = difficulty_.checkedId(); written && chosen > 0)
        written = Module1::write_setting(Module1::dif_name, static_cast<std::int16_t>(chosen));
    if (!written) {
        // The window stays open so that the choice is not lost; Cancel closes it.
        show_message(this, QString::fromUtf8(key_failure));
        return;
    }
    close();
}

bool Form4::eventFilter(QObject* watched, QEvent* event)
{
    // Qt's horizontal scroll bar steps the other way for Left and Right (its
    // controls are inverted for the wheel's sake); the left arrow key lowers
    // the number here, as the left arrow button does.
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

void Form4::paintEvent(QPaintEvent*)
{
    // The window has no title bar, only a fixed single-line border. Window
    // managers draw nothing around a window without a title, so the border is
    // drawn here, on the client area's edge, where no control lies.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void Form4::closeEvent(QCloseEvent* event)
{
    Module1::close_key();
    if (main_window_) {
        main_window_->setEnabled(true);
        main_window_->activateWindow();
        main_window_->setFocus();
    }
    event->accept();
}
