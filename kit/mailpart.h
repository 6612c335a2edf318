#ifndef MAILPART_H
#define MAILPART_H

#include <QString>

// An attachment or a related (inline) item of a MailMessage. A related item
// is a part other than the root of a multipart/related that has a
// Content-ID; an attachment is any other part with Content-Disposition
// attachment, an attached message, or a non-text part with a file name.
struct MailPart
{
    enum Kind { Attachment, Related };

    Kind kind = Attachment;
    int id = -1;       // the part's place in its message, for MailMessage calls
    QString fileName;  // as the message gives it, decoded; may be empty
    QString contentId; // without the enclosing "<" and ">"
    QString mimeType;  // lower case, "type/subtype"
};

#endif
