#ifndef MIMELIBRARY_H
#define MIMELIBRARY_H

// GMime wants one global initialisation before any of its objects is made;
// every kit entry point calls this, from whatever thread.
class MimeLibrary
{
public:
    static void ensureInit();
};

#endif
