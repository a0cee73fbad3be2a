#include "channels/VnCcUrl.h"

#include "channels/VnBoundedJson.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <deque>

const QString VnCcUrl::Name = QStringLiteral("vn-url");

namespace {

const QByteArray SuccessReply = QByteArrayLiteral("The URL was received and processed.");

// The server decides what the local desktop opens: anything beyond web and
// mail addresses (files, other programs' handlers) could run or reveal
// something on this machine.
bool opensOnDesktop(const QUrl& url)
{
    const QString scheme = url.scheme();
    for (const char* allowed : {"http", "https", "mailto"}) {
        if (scheme.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A web address names a host; without one ("http:", "https:///etc/passwd")
// the desktop's opener would guess what is meant, a local file perhaps.
bool lacksHost(const QUrl& url)
{
    const QString scheme = url.scheme();
    const bool web = scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
                     scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return web && url.host().isEmpty();
}

// A NUL ends the text where the opener's arguments are C strings, and the
// other control characters end it or change its meaning elsewhere: what is
// opened would not be what was asked for.
bool holdsControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The fields of a mail a mailto address may fill in; mail programs take
// others too, "attach" among them, which names a local file to send away.
bool isMailField(const QString& name)
{
    for (const char* field : {"to", "cc", "bcc", "subject", "body", "in-reply-to"}) {
        if (name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The mailto address with the mail fields of its query alone, in their
// order and as they were written.
QUrl withMailFieldsOnly(QUrl url)
{
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0 || !url.hasQuery())
        return url;
    QStringList kept;
    const QStringList fields = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString& field : fields) {
        const QString name = QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toLatin1());
        if (isMailField(name))
            kept.append(field);
    }
    url.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

// The "url" of a JSON object, else its "href"; any other payload is the URL
// itself.
QString urlText(const QByteArray& payload)
{
    const QJsonDocument document = VnBoundedJson::read(payload);
    // All of it: a NUL inside is the server's too.
    if (!document.isObject())
        return QString::fromUtf8(payload.constData(), payload.size());
    const QJsonObject request = document.object();
    const QString url = request.value(QLatin1String("url")).toString();
    return url.isEmpty() ? request.value(QLatin1String("href")).toString() : url;
}

QJsonObject urlError(const char* name, const QString& message)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("message"), message}};
}

QJsonObject failedError()
{
    return urlError("url_failed", QStringLiteral("Failed to open URL."));
}

// The URL to open, or the error that refuses it.
QJsonObject checkedUrl(const QString& text, QUrl& url)
{
    if (text.isEmpty())
        return urlError("required", QStringLiteral("URL is required, but missing."));
    if (holdsControlCharacter(text))
        return urlError("url_invalid", QStringLiteral("Invalid URL: it holds a control character"));
    url = QUrl(text, QUrl::TolerantMode);
    if (!url.isValid())
        return urlError("url_invalid", url.errorString());
    if (lacksHost(url))
        return urlError("url_invalid", QStringLiteral("Invalid URL: the host is missing"));
    if (!opensOnDesktop(url))
        return failedError();
    url = withMailFieldsOnly(url);
    return QJsonObject();
}

void answer(const QPointer<VnClientCommChannel>& channel, quint16 number, const QJsonObject& error)
{
    if (number == 0 || !channel)
        return;
    if (error.isEmpty()) {
        channel->sendResponse(number, SuccessReply);
    } else {
        const QJsonDocument reason(QJsonObject{{QStringLiteral("error"), error}});
        channel->sendNack(number, QString::fromUtf8(reason.toJson(QJsonDocument::Indented)));
    }
}

// Every URL the server asks for starts a program on this machine (the
// desktop's opener, then a browser or a mail program), however many the
// server asks for. The program opens a few a second: a handful at once, then
// one every OpenIntervalMs; a handful more wait for their turn, and requests
// beyond those are refused as the desktop's failure to open them is. For the
// whole program, so that a server cannot start afresh by enabling the type
// again.
class UrlOpener {
public:
    static UrlOpener& instance()
    {
        static UrlOpener opener;
        return opener;
    }

    void open(const QPointer<VnClientCommChannel>& channel, quint16 number, const QUrl& url)
    {
        if (waiting.empty() && takeTurn()) {
            answer(channel, number, openNow(url));
            return;
        }
        if (waiting.size() >= MaximumWaiting) {
            answer(channel, number, failedError());
            return;
        }
        waiting.push_back(Request{channel, number, url});
        scheduleWaiting();
    }

private:
    static constexpr int MaximumAtOnce = 4;
    static constexpr qint64 OpenIntervalMs = 250;
    static constexpr std::size_t MaximumWaiting = 4;

    struct Request {
        QPointer<VnClientCommChannel> channel;
        quint16 number = 0;
        QUrl url;
    };

    UrlOpener() { clock.start(); }

    static QJsonObject openNow(const QUrl& url)
    {
        return QDesktopServices::openUrl(url) ? QJsonObject() : failedError();
    }

    // A turn comes back every OpenIntervalMs, up to MaximumAtOnce of them.
    bool takeTurn()
    {
        const qint64 now = clock.elapsed();
        const qint64 earned = (now - refilledAt) / OpenIntervalMs;
        if (turns + earned >= MaximumAtOnce) {
            turns = MaximumAtOnce;
            refilledAt = now;
        } else {
            turns += int(earned);
            refilledAt += earned * OpenIntervalMs;
        }
        if (turns == 0)
            return false;
        --turns;
        return true;
    }

    void scheduleWaiting()
    {
        if (scheduled)
            return;
        scheduled = true;
        const qint64 wait = std::max<qint64>(0, OpenIntervalMs - (clock.elapsed() - refilledAt));
        QTimer::singleShot(int(wait), QCoreApplication::instance(), [this] {
            scheduled = false;
            openWaiting();
        });
    }

    // Those of a session that has ended are dropped unopened.
    void openWaiting()
    {
        while (!waiting.empty() && (!waiting.front().channel || takeTurn())) {
            const Request next = waiting.front();
            waiting.pop_front();
            if (next.channel)
                answer(next.channel, next.number, openNow(next.url));
        }
        if (!waiting.empty())
            scheduleWaiting();
    }

    std::deque<Request> waiting;
    int turns = MaximumAtOnce;
    QElapsedTimer clock;
    qint64 refilledAt = 0;
    bool scheduled = false;
};

}  // namespace

VnCcUrl::VnCcUrl(VnClientCommChannel* channel) : VnClientCommType(channel) {}

void VnCcUrl::handleMessage(quint16 number, const QString&, const QByteArray& payload)
{
    QUrl url;
    const QJsonObject error = checkedUrl(urlText(payload), url);
    if (!error.isEmpty()) {
        answer(channel, number, error);
        return;
    }
    UrlOpener::instance().open(channel, number, url);
}
