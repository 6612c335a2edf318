#ifndef STARTUP_H
#define STARTUP_H

class QApplication;

// The program's start-up after the application object exists: settings,
// log, data folder, then the first-run wizard or the main phase.
class Startup
{
public:
    static int run(QApplication &app);
};

#endif
