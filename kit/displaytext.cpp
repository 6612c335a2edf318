/*
 * Replaces every control, line-separator and paragraph-separator character with a space, one for
 * one, so length and positions stay; the byte overload decodes UTF-8 first.
 */
#include "displaytext.h"

QString DisplayText::printable(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

QString DisplayText::printable(const QByteArray &utf8)
{
    return printable(QString::fromUtf8(utf8));
}
