// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

namespace {

const char* const role_property = "accessibleRole";
const char* const caption_property = "accessibleCaption";

// A caption's "&" marks its access key; "&&" is a plain "&".
QString without_access_key(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&')
                plain += text[++i];
            continue;
        }
        plain += text[i];
    }
    return plain;
}

bool is_option(QAbstractButton* button)
{
    if (qobject_cast<QRadioButton*>(button))
        return true;
    // Checkable push buttons of one exclusive group choose one of several,
    // whatever they look like.
    return qobject_cast<QPushButton*>(button) && button->isCheckable() && button->group() &&
           button->group()->exclusive();
}

class OptionButton final : public QAccessibleWidget {
public:
    explicit OptionButton(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return without_access_key(button()->text());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        // The group's caption labels each option, as a frame labels the
        // controls inside it.
        const QString caption_name = widget()->property(caption_property).toString();
        if ((match & QAccessible::Label) && !caption_name.isEmpty()) {
            if (auto* caption = widget()->window()->findChild<QWidget*>(caption_name)) {
                if (QAccessibleInterface* label = QAccessible::queryAccessibleInterface(caption))
                    found.append({label, QAccessible::Label});
            }
        }
        return found;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Pressed later from the event loop, so that the caller's request
        // returns before whatever the click starts.
        if (action == toggleAction() || action == pressAction())
            button()->animateClick();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

class Link final : public QAccessibleWidget {
public:
    explicit Link(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->property("text").toString();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // The window opens the link on a click; activating it is that click.
        const QPointF centre = QRectF(widget()->rect()).center();
        const QPointF global = widget()->mapToGlobal(centre);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QCoreApplication::postEvent(
                widget(),
                new QMouseEvent(type, centre, global, Qt::LeftButton, held, Qt::NoModifier));
        }
    }
};

// Asked for the object's own class first, before Qt's interfaces for it or the
// classes it derives from.
QAccessibleInterface* program_interfaces(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QString role = widget->property(role_property).toString();
    if (role == QLatin1String("dialog") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    if (role == QLatin1String("link"))
        return new Link(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && is_option(button))
        return new OptionButton(button);
    return nullptr;
}

} // namespace

namespace accessibility {

void install()
{
    QAccessible::installFactory(program_interfaces);
}

} // namespace accessibility
