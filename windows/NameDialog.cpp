/*
 * Fills a form with a participant's name, email and role, and reads the fields back on request.
 * The constructor attaches a role word to each combo box item by position; role() returns the word
 * of the selected item, not its visible text.
 */
#include "windows/NameDialog.h"

#include "session/RdpClient.h"

namespace {

// Item order of the form's role box.
enum RoleItem { ViewerItem, ModeratorItem, OwnerItem };

int roleItem(const QString& role)
{
    if (role == RdpClient::ModeratorRole) {
        return ModeratorItem;
    }
    if (role == RdpClient::OwnerRole) {
        return OwnerItem;
    }
    // An unknown role is shown as viewer, and role() then returns the viewer word.
    return ViewerItem;
}

}  // namespace

NameDialog::NameDialog(QString name, QString email, QString role, QWidget* parent) : QDialog(parent)
{
    ui.setupUi(this);
    ui.NameLineEdit->setText(name);
    ui.EmailLineEdit->setText(email);
    // Hidden but filled, so email() still returns the text passed in.
    ui.EmailLabel->hide();
    ui.EmailLineEdit->hide();

    ui.RoleComboBox->setCurrentIndex(roleItem(role));
    ui.RoleComboBox->setItemData(ViewerItem, RdpClient::ViewerRole);
    ui.RoleComboBox->setItemData(ModeratorItem, RdpClient::ModeratorRole);
    ui.RoleComboBox->setItemData(OwnerItem, RdpClient::OwnerRole);
    // Nobody can be made owner here; an owner's own role is shown, not offered.
    if (role == RdpClient::OwnerRole) {
        setRoleEnabled(false);
    } else {
        // Owner is the last item, so removing it leaves the other two positions valid.
        ui.RoleComboBox->removeItem(OwnerItem);
    }

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

QString NameDialog::name() const
{
    return ui.NameLineEdit->text();
}

QString NameDialog::role() const
{
    return ui.RoleComboBox->currentData(Qt::UserRole).toString();
}

QString NameDialog::email() const
{
    return ui.EmailLineEdit->text();
}

void NameDialog::setRoleEnabled(bool on)
{
    ui.RoleLabel->setEnabled(on);
    ui.RoleComboBox->setEnabled(on);
}
