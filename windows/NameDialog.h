#pragma once

#include "ui_NameDialog.h"

#include <QDialog>
#include <QString>

// Edits a participant's display name and role. It only shows the texts it
// is given and hands back what the user left in the fields; the caller
// decides what to send.
class NameDialog : public QDialog {
    Q_OBJECT

public:
    NameDialog(QString name, QString email, QString role, QWidget* parent = nullptr);

    QString name() const;
    // The role word of the chosen item: "viewer", "controller" or "master".
    QString role() const;
    QString email() const;

    void setRoleEnabled(bool on);

private:
    Ui_NameDialog ui;
};
