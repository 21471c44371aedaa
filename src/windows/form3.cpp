#include "windows/form3.h"

#include "platform/mail_link.h"
#include "windows/taskbar.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QWindow>

namespace {

QFont ms_serif(qreal point_size)
{
    // "MS Serif" is rarely installed outside Windows; the hint keeps the
    // substitute a serif face with Cyrillic letters.
    QFont font(QStringLiteral("MS Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(point_size);
    return font;
}

}  // namespace

QCursor link_cursor()
{
    return QCursor(QPixmap(QStringLiteral(":/link_cursor.xpm")), 12, 1);
}

Form3::Form3(QWidget* main_window)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint), main_window_(main_window)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size());

    QFont title = ms_serif(13.5);
    title.setBold(true);
    Label1->setFont(title);
    Label1->adjustSize();
    QFont description = ms_serif(9.75);
    description.setItalic(true);
    Label2->setFont(description);

    Label4->setText(QStringLiteral(SOZ_CONTACT_ADDRESS));
    QPalette link_colours = Label4->palette();
    link_colours.setColor(QPalette::WindowText, link_colours.color(QPalette::Highlight));
    Label4->setPalette(link_colours);
    Label4->setCursor(link_cursor());
    Label4->adjustSize();
    Label4->setMouseTracking(true);
    Label4->installEventFilter(this);
    // Moves over the window's empty area arrive here even with no button held.
    setMouseTracking(true);

    // Command1 lies outside the client area; it is the window's cancel button
    // and holds the focus, so Enter and Space close the window as Esc does.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, Command1,
            &QPushButton::click);
    connect(Command1, &QPushButton::clicked, this, &QWidget::close);
    Command1->setFocus();

    if (main_window_ && main_window_->window()->windowHandle()) {
        winId();
        windowHandle()->setTransientParent(main_window_->window()->windowHandle());
        move(main_window_->window()->geometry().center() - rect().center());
    }
    keep_out_of_taskbar(this);
}

bool Form3::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Label4)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: set_link_underlined(true); break;
    case QEvent::MouseButtonPress:
        link_pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        break;
    case QEvent::MouseButtonRelease: {
        auto* release = static_cast<QMouseEvent*>(event);
        const bool click = link_pressed_ && release->button() == Qt::LeftButton &&
                           Label4->rect().contains(release->position().toPoint());
        link_pressed_ = false;
        if (click)
            open_contact_link();
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void Form3::mouseMoveEvent(QMouseEvent* event)
{
    // A move over one of the other labels is passed on to the window; only the
    // window's own empty area takes the underline away.
    if (!childAt(event->position().toPoint()))
        set_link_underlined(false);
    QWidget::mouseMoveEvent(event);
}

void Form3::closeEvent(QCloseEvent* event)
{
    if (main_window_) {
        main_window_->setEnabled(true);
        main_window_->activateWindow();
    }
    event->accept();
}

void Form3::set_link_underlined(bool underlined)
{
    QFont font = Label4->font();
    if (font.underline() == underlined)
        return;
    font.setUnderline(underlined);
    Label4->setFont(font);
}

void Form3::open_contact_link()
{
    // Nothing is reported when no mail program answers; the window stays open.
    platform::open_mail_link(SOZ_CONTACT_ADDRESS);
}
