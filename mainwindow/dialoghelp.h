#ifndef DIALOGHELP_H
#define DIALOGHELP_H

#include <QDialog>

#include <memory>

namespace Ui {
class DialogHelp;
}

// Shown when the web browser did not open the help or feature-request page:
// names the site to open by hand.
class DialogHelp : public QDialog
{
    Q_OBJECT
public:
    explicit DialogHelp(QObject *appProps);
    ~DialogHelp() override;

private slots:
    void on_pushButton_clicked();

private:
    std::unique_ptr<Ui::DialogHelp> ui;
};

#endif
