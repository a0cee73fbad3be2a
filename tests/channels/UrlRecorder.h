#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace ClientCommTest {

// Stands in for the desktop's URL handler for some schemes: what it was
// asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // A `method` the recorder does not have stands for a desktop that fails
    // to open anything.
    explicit UrlRecorder(const QStringList& schemes, const char* method = "open") : schemes(schemes)
    {
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, method);
    }
    ~UrlRecorder() override
    {
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QStringList opened;

public slots:
    void open(const QUrl& url) { opened.append(url.toString()); }

private:
    QStringList schemes;
};

}  // namespace ClientCommTest
