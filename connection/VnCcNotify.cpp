#include "connection/VnCcNotify.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <deque>

const QString VnCcNotify::Name = QStringLiteral("vn-notify");

const QMap<QString, QMessageBox::StandardButton> VnCcNotify::ButtonNames = {
    {QStringLiteral("ok"), QMessageBox::Ok},
    {QStringLiteral("open"), QMessageBox::Open},
    {QStringLiteral("save"), QMessageBox::Save},
    {QStringLiteral("cancel"), QMessageBox::Cancel},
    {QStringLiteral("close"), QMessageBox::Close},
    {QStringLiteral("discard"), QMessageBox::Discard},
    {QStringLiteral("apply"), QMessageBox::Apply},
    {QStringLiteral("reset"), QMessageBox::Reset},
    {QStringLiteral("restoredefaults"), QMessageBox::RestoreDefaults},
    {QStringLiteral("help"), QMessageBox::Help},
    {QStringLiteral("saveall"), QMessageBox::SaveAll},
    {QStringLiteral("yes"), QMessageBox::Yes},
    {QStringLiteral("yestoall"), QMessageBox::YesToAll},
    {QStringLiteral("no"), QMessageBox::No},
    {QStringLiteral("notoall"), QMessageBox::NoToAll},
    {QStringLiteral("abort"), QMessageBox::Abort},
    {QStringLiteral("retry"), QMessageBox::Retry},
    {QStringLiteral("ignore"), QMessageBox::Ignore},
};

namespace {

const QString DefaultTitle = QStringLiteral("Varno Notice");

// A name the map does not know stands for no button at all.
QMessageBox::StandardButton buttonFor(const QString& name)
{
    return VnCcNotify::ButtonNames.value(name.toLower(), QMessageBox::NoButton);
}

QMessageBox::Icon iconFor(const QString& name)
{
    if (name == QLatin1String("question"))
        return QMessageBox::Question;
    if (name == QLatin1String("none"))
        return QMessageBox::NoIcon;
    if (name == QLatin1String("warning"))
        return QMessageBox::Warning;
    if (name == QLatin1String("critical"))
        return QMessageBox::Critical;
    return QMessageBox::Information;
}

// "buttons" is one name or an array of them; other values name none.
QStringList buttonNames(const QJsonValue& value)
{
    if (value.isString())
        return {value.toString()};
    QStringList names;
    for (const QJsonValue& element : value.toArray()) {
        if (element.isString())
            names.append(element.toString());
    }
    return names;
}

struct Notification {
    QPointer<VnClientCommChannel> channel;
    quint16 number = 0;
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QStringList buttonNames;  // as the server wrote them

    QMessageBox::StandardButtons buttons() const
    {
        QMessageBox::StandardButtons all = QMessageBox::NoButton;
        for (const QString& name : buttonNames)
            all |= buttonFor(name);
        return all;
    }

    // The last name standing for the pressed button, as the server wrote
    // it; empty when none does.
    QString reply(QMessageBox::StandardButton pressed) const
    {
        QString reply;
        for (const QString& name : buttonNames) {
            if (buttonFor(name) == pressed)
                reply = name;
        }
        return reply;
    }
};

Notification readNotification(const QByteArray& payload)
{
    Notification notification;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        notification.text = object.value(QLatin1String("message")).toString();
        notification.title = object.value(QLatin1String("title")).toString();
        notification.icon = iconFor(object.value(QLatin1String("icon")).toString());
        notification.buttonNames = buttonNames(object.value(QLatin1String("buttons")));
    }
    // Without a usable message the server's text itself is shown.
    if (notification.text.isEmpty())
        notification.text = QString::fromUtf8(payload);
    if (notification.title.isEmpty())
        notification.title = DefaultTitle;
    return notification;
}

// The boxes on screen, for every session of the program. A box opens and
// returns at once, and the next waiting notification opens from the closing
// one's signal, so the stack stays flat however many arrive.
class NotificationBoxes {
public:
    static NotificationBoxes& instance()
    {
        static NotificationBoxes boxes;
        return boxes;
    }

    void show(Notification notification)
    {
        if (open < MaximumOpen)
            display(std::move(notification));
        else
            waiting.push_back(std::move(notification));
    }

private:
    // Enough to see that several came at once, few enough to deal with.
    static constexpr int MaximumOpen = 8;

    void display(const Notification& notification)
    {
        ++open;
        auto* const box =
            new QMessageBox(notification.icon, notification.title, notification.text, notification.buttons(), nullptr);
        // The server's words are shown as they stand, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, box, [this, box, notification] {
            answer(notification, box->standardButton(box->clickedButton()));
            --open;
            showWaiting();
        });
        box->show();
    }

    static void answer(const Notification& notification, QMessageBox::StandardButton pressed)
    {
        if (notification.number != 0 && notification.channel)
            notification.channel->sendResponse(notification.number, notification.reply(pressed).toLatin1());
    }

    void showWaiting()
    {
        if (waiting.empty() || open >= MaximumOpen)
            return;
        Notification next = std::move(waiting.front());
        waiting.pop_front();
        display(next);
    }

    int open = 0;
    std::deque<Notification> waiting;
};

}  // namespace

VnCcNotify::VnCcNotify(VnClientCommChannel* channel) : VnClientCommType(channel) {}

void VnCcNotify::handleMessage(quint16 number, const QString&, const QByteArray& payload)
{
    Notification notification = readNotification(payload);
    notification.channel = channel;
    notification.number = number;
    NotificationBoxes::instance().show(std::move(notification));
}
