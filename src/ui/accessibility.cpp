// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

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

// The widgets beside the widget, in its parent. A parent being destroyed
// holds null entries in place of the children already gone.
QList<QWidget*> siblings(const QWidget* widget)
{
    QList<QWidget*> found;
    if (const QWidget* parent = widget->parentWidget())
        for (QObject* object : parent->children())
            if (auto* sibling = qobject_cast<QWidget*>(object))
                found << sibling;
    return found;
}

// The caption of an option's group: a widget beside it (the options are
// children of the window, not of a frame drawn around them).
QWidget* caption_of(const QWidget* option)
{
    const QString name = option->property(caption_property).toString();
    if (name.isEmpty())
        return nullptr;
    for (QWidget* sibling : siblings(option))
        if (sibling->objectName() == name)
            return sibling;
    return nullptr;
}

// The options that the widget captions, in the order of their parent's children.
QList<QWidget*> captioned_by(const QWidget* caption)
{
    QList<QWidget*> options;
    if (caption->objectName().isEmpty())
        return options;
    for (QWidget* sibling : siblings(caption))
        if (sibling->property(caption_property).toString() == caption->objectName())
            options << sibling;
    return options;
}

// The widget's own accessible children, less the options that belong to a
// caption's group elsewhere in the tree.
QList<QWidget*> own_children(const QWidget* widget)
{
    QList<QWidget*> children;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !qobject_cast<QMenu*>(child) && !caption_of(child))
            children << child;
    }
    return children;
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

    // Inside the group of its caption, so that a screen reader names the
    // group once as the focus enters it, not before every option.
    QAccessibleInterface* parent() const override
    {
        if (QWidget* caption = caption_of(widget()))
            return QAccessible::queryAccessibleInterface(caption);
        return QAccessibleWidget::parent();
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

// A widget whose children include options captioned elsewhere (a window),
// or a caption (a frame drawn around options, a label beside them): the
// options are reported as the caption's children, which it names as a group.
class Grouping final : public QAccessibleWidget {
public:
    Grouping(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && role() == QAccessible::Grouping &&
            widget()->accessibleName().isEmpty()) {
            if (auto* frame = qobject_cast<QGroupBox*>(widget()))
                return without_access_key(frame->title());
            return without_access_key(widget()->property("text").toString());
        }
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(children().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> all = children();
        if (index < 0 || index >= all.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(all[index]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> children() const
    {
        QList<QWidget*> all = own_children(widget());
        if (role() == QAccessible::Grouping)
            all += captioned_by(widget());
        return all;
    }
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
    if (role == QLatin1String("link"))
        return new Link(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && is_option(button))
        return new OptionButton(button);
    if (!captioned_by(widget).isEmpty())
        return new Grouping(widget, QAccessible::Grouping);
    const bool dialog = role == QLatin1String("dialog") && widget->isWindow();
    const bool holds_captioned =
        std::any_of(widget->children().cbegin(), widget->children().cend(), [](QObject* child) {
            auto* option = qobject_cast<QWidget*>(child);
            return option && caption_of(option);
        });
    if (holds_captioned)
        return new Grouping(widget, dialog ? QAccessible::Dialog : QAccessible::Client);
    if (dialog)
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

namespace ui::accessibility {

void install()
{
    QAccessible::installFactory(program_interfaces);
}

} // namespace ui::accessibility
