#include "channels/VnCcUrl.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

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

// The "url" of a JSON object, else its "href"; any other payload is the URL
// itself.
QString urlText(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return QString::fromUtf8(payload);
    const QJsonObject request = document.object();
    const QString url = request.value(QLatin1String("url")).toString();
    return url.isEmpty() ? request.value(QLatin1String("href")).toString() : url;
}

QJsonObject urlError(const char* name, const QString& message)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)}, {QStringLiteral("message"), message}};
}

// An empty object when the URL was opened.
QJsonObject openUrl(const QString& text)
{
    if (text.isEmpty())
        return urlError("required", QStringLiteral("URL is required, but missing."));
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return urlError("url_invalid", url.errorString());
    if (lacksHost(url))
        return urlError("url_invalid", QStringLiteral("Invalid URL: the host is missing"));
    if (!opensOnDesktop(url) || !QDesktopServices::openUrl(url))
        return urlError("url_failed", QStringLiteral("Failed to open URL."));
    return QJsonObject();
}

}  // namespace

VnCcUrl::VnCcUrl(VnClientCommChannel* channel) : VnClientCommType(channel) {}

void VnCcUrl::handleMessage(quint16 number, const QString&, const QByteArray& payload)
{
    const QJsonObject error = openUrl(urlText(payload));
    if (number == 0 || !channel)
        return;
    if (error.isEmpty()) {
        channel->sendResponse(number, SuccessReply);
    } else {
        const QJsonDocument reason(QJsonObject{{QStringLiteral("error"), error}});
        channel->sendNack(number, QString::fromUtf8(reason.toJson(QJsonDocument::Indented)));
    }
}
