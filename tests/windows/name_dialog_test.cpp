/*
 * Checks the dialog for a participant's name and role by finding its widgets by object name and
 * working them as a user would. The constructor's role string picks the item and the items on
 * offer, and role() translates the item back to a role string. The name is read from its field, so
 * edits show up at once and survive the dialog's closing, while the email is only carried along.
 */
#include "windows/NameDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A missing widget is recorded by name and returned as null. The expectation does not stop the
// test, so tests that hold on to a widget check it with ASSERT_TRUE before use.
template <class Widget>
Widget* part(const NameDialog& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QStringList itemsOf(const QComboBox& box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i) {
        items << box.itemText(i);
    }
    return items;
}

TEST(NameDialogTest, RoleBoxOffersWhatTheRoleMayBecome)
{
    // Roles are compared exactly, so "Master" with a capital is as unknown as "lobby" and falls
    // back to viewer, as do the empty and the null string. Only "master" gets the third item, and
    // its box and label are disabled so that the role stays.
    struct Case {
        QString role;
        QString shown;
        QStringList items;
        bool enabled;
        QString result;
    };
    const QStringList twoItems{"Make Viewer", "Make Moderator"};
    const Case cases[] = {
        {"master", "Owner", {"Make Viewer", "Make Moderator", "Owner"}, false, "master"},
        {"controller", "Make Moderator", twoItems, true, "controller"},
        {"viewer", "Make Viewer", twoItems, true, "viewer"},
        {"", "Make Viewer", twoItems, true, "viewer"},
        {QString(), "Make Viewer", twoItems, true, "viewer"},
        {"lobby", "Make Viewer", twoItems, true, "viewer"},
        {"Master", "Make Viewer", twoItems, true, "viewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role.toStdString());
        NameDialog dialog("Ann", "ann@example.org", c.role);
        auto* box = part<QComboBox>(dialog, "RoleComboBox");
        auto* label = part<QLabel>(dialog, "RoleLabel");
        ASSERT_TRUE(box && label);
        EXPECT_EQ(box->currentText(), c.shown);
        EXPECT_EQ(itemsOf(*box), c.items);
        EXPECT_EQ(box->isEnabled(), c.enabled);
        EXPECT_EQ(label->isEnabled(), c.enabled);
        EXPECT_EQ(dialog.role(), c.result);
    }
}

TEST(NameDialogTest, ChoosingARoleAndDisablingTheBox)
{
    NameDialog dialog("Ann", "", "viewer");
    auto* box = part<QComboBox>(dialog, "RoleComboBox");
    ASSERT_TRUE(box);
    // Index 1 is "Make Moderator", which reads back as "controller".
    box->setCurrentIndex(1);
    EXPECT_EQ(dialog.role(), "controller");

    // A disabled box still tells which role its item stands for.
    dialog.setRoleEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(part<QLabel>(dialog, "RoleLabel")->isEnabled());
    EXPECT_EQ(dialog.role(), "controller");
    dialog.setRoleEnabled(true);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(part<QLabel>(dialog, "RoleLabel")->isEnabled());
}

TEST(NameDialogTest, EmailIsKeptButNeverShown)
{
    NameDialog dialog("Ann", "ann@example.org", "viewer");
    // Until the dialog is shown, isVisible() is false for each widget in it. Only afterwards does
    // it tell the email field from the name field.
    dialog.show();
    EXPECT_TRUE(part<QLineEdit>(dialog, "NameLineEdit")->isVisible());
    EXPECT_FALSE(part<QLineEdit>(dialog, "EmailLineEdit")->isVisible());
    EXPECT_FALSE(part<QLabel>(dialog, "EmailLabel")->isVisible());
    EXPECT_EQ(dialog.email(), "ann@example.org");
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
}

TEST(NameDialogTest, ValuesStayReadableAfterTheUserAccepts)
{
    NameDialog dialog("<b>Ann</b>", "", "controller");
    dialog.show();
    auto* name = part<QLineEdit>(dialog, "NameLineEdit");
    auto* buttons = part<QDialogButtonBox>(dialog, "buttonBox");
    ASSERT_TRUE(name && buttons);
    // Markup in a name is plain text to the field and comes through unchanged.
    EXPECT_EQ(name->text(), "<b>Ann</b>");

    // With everything selected one Backspace empties the field, which shows that name() follows
    // the field and does not fall back to the name given at the start.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(dialog.name(), "");
    QTest::keyClicks(name, "Bo");

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Accepting hides the dialog without destroying it, so the caller can read the edited name and
    // the role afterwards.
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.name(), "Bo");
    EXPECT_EQ(dialog.role(), "controller");
}

TEST(NameDialogTest, CancelRejects)
{
    NameDialog dialog("Ann", "", "viewer");
    dialog.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::mouseClick(part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancelling leaves the name as it was, since nothing was typed here.
    EXPECT_EQ(dialog.name(), "Ann");
}

}  // namespace
