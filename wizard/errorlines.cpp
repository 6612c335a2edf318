/*
 * Adds and removes a dialog's red error lines. Each line is a plain-text label parented to the
 * layout's widget, and clearing deletes both the item and its widget.
 */
#include "errorlines.h"

#include <QLabel>
#include <QLayout>

void ErrorLines::clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void ErrorLines::add(QLayout *layout, const QString &text)
{
    auto *label = new QLabel(layout->parentWidget());
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    label->setWordWrap(true);
    layout->addWidget(label);
}

void ErrorLines::showOnly(QLayout *layout, const QString &text)
{
    clear(layout);
    add(layout, text);
}
