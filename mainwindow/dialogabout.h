#ifndef DIALOGABOUT_H
#define DIALOGABOUT_H

#include <QDialog>

#include <memory>

namespace Ui {
class DialogAbout;
}

// The About box: product icon, credits with links, version line.
class DialogAbout : public QDialog
{
    Q_OBJECT
public:
    explicit DialogAbout(QObject *appProps);
    ~DialogAbout() override;

private slots:
    void on_pushButton_clicked();
    void on_info_linkActivated(QString link);

private:
    std::unique_ptr<Ui::DialogAbout> ui;
};

#endif
