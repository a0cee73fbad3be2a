#include "channels/VnCcNotify.h"

#include "channels/VnBoundedJson.h"
#include "channels/VnShownText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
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

// Enough for a few paragraphs; a message box laying out megabytes of text
// would hold up everything else for seconds.
constexpr int MaximumTextLength = 2000;
constexpr int MaximumTextLines = 40;
constexpr int MaximumTitleLength = 200;

struct Notification {
    QPointer<VnClientCommChannel> channel;
    // The box goes when the session does.
    QPointer<QObject> session;
    quint16 number = 0;
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    // For each button the last name that stands for it, as the server wrote
    // it; under NoButton the last name the map does not know.
    QMap<QMessageBox::StandardButton, QString> replies;

    QMessageBox::StandardButtons buttons() const
    {
        QMessageBox::StandardButtons all = QMessageBox::NoButton;
        for (auto button = replies.keyBegin(); button != replies.keyEnd(); ++button)
            all |= *button;
        return all;
    }

    // Empty when no name stands for the pressed button.
    QString reply(QMessageBox::StandardButton pressed) const { return replies.value(pressed); }
};

Notification readNotification(const QByteArray& payload)
{
    Notification notification;
    const QJsonDocument document = VnBoundedJson::read(payload);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        notification.text = object.value(QLatin1String("message")).toString();
        notification.title = object.value(QLatin1String("title")).toString();
        notification.icon = iconFor(object.value(QLatin1String("icon")).toString());
        for (const QString& name : buttonNames(object.value(QLatin1String("buttons"))))
            notification.replies.insert(buttonFor(name), name);
    }
    // Without a usable message the server's text itself is shown.
    if (notification.text.isEmpty())
        notification.text = QString::fromUtf8(payload);
    if (notification.title.isEmpty())
        notification.title = DefaultTitle;
    notification.text = shownText(notification.text, MaximumTextLength, MaximumTextLines);
    notification.title = shownText(notification.title, MaximumTitleLength);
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
        if (onScreen.size() < MaximumOpen) {
            display(notification);
            return;
        }
        // The newest matter most; an old one dropped is answered as a box
        // closed without a button.
        if (waiting.size() >= MaximumWaiting) {
            answer(waiting.front(), QMessageBox::NoButton);
            waiting.pop_front();
        }
        waiting.push_back(std::move(notification));
    }

private:
    // Enough to see that several came at once, few enough to deal with.
    static constexpr int MaximumOpen = 8;
    static constexpr std::size_t MaximumWaiting = 200;

    void display(const Notification& notification)
    {
        auto* const box =
            new QMessageBox(notification.icon, notification.title, notification.text, notification.buttons(), nullptr);
        onScreen.insert(box);
        // The server's words are shown as they stand, never as markup.
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, box, [this, box, notification] {
            onScreen.remove(box);
            answer(notification, box->standardButton(box->clickedButton()));
            showWaiting();
        });
        // Gone without being closed: its session has ended.
        QObject::connect(box, &QObject::destroyed, [this, box] {
            if (onScreen.remove(box))
                showWaiting();
        });
        if (notification.session)
            QObject::connect(notification.session, &QObject::destroyed, box, [box] { delete box; });
        box->show();
    }

    static void answer(const Notification& notification, QMessageBox::StandardButton pressed)
    {
        if (notification.number != 0 && notification.channel)
            notification.channel->sendResponse(notification.number, notification.reply(pressed).toLatin1());
    }

    // Those of sessions that have ended are dropped unanswered.
    void showWaiting()
    {
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [](const Notification& notification) { return !notification.session; }),
                      waiting.end());
        while (!waiting.empty() && onScreen.size() < MaximumOpen) {
            const Notification next = std::move(waiting.front());
            waiting.pop_front();
            display(next);
        }
    }

    QSet<QMessageBox*> onScreen;
    std::deque<Notification> waiting;
};

}  // namespace

VnCcNotify::VnCcNotify(VnClientCommChannel* channel) : VnClientCommType(channel) {}

void VnCcNotify::handleMessage(quint16 number, const QString&, const QByteArray& payload)
{
    Notification notification = readNotification(payload);
    notification.channel = channel;
    notification.session = channel ? channel->session() : nullptr;
    notification.number = number;
    NotificationBoxes::instance().show(std::move(notification));
}
