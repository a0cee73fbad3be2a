#pragma once

// Helpers of the session tests: a preferences file of the test's own, and
// controllers that never reach a server.

#include "session/RdpMaster.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace SessionTest {

// Every wait of the session tests ends after this long at the latest.
constexpr int WaitLimitMs = 10000;

// A server name whose per-server preferences group the tests look into.
inline const QString TestServer = QStringLiteral("ws://127.0.0.1:4000/client/protocol");
// Nothing listens there: a session started with it ends with a socket error.
inline const QUrl UnreachableUrl = QUrl(QStringLiteral("varno://127.0.0.1:1"));

// Points the preferences at a temporary XDG_CONFIG_HOME, once per test
// program (QSettings reads the variable once), and empties them before
// every test.
class PreferencesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir* configHome = [] {
            auto* dir = new QTemporaryDir;
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path()));
            QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
            QCoreApplication::setApplicationName(QStringLiteral("Varno"));
            return dir;
        }();
        ASSERT_TRUE(configHome->isValid());
    }

    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

struct ControllerStart {
    QString geometry = QStringLiteral("1024x768");
    QString windowTitle;
    QString realHost = TestServer;
    QUrl url = UnreachableUrl;
    QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    QString login = QStringLiteral("tester");
    QString password = QStringLiteral("secret");
};

// Windows and channels the controller leaves behind go with deferred
// deletes; run them so that nothing is left when a test ends.
struct ControllerDeleter {
    void operator()(RdpMaster* master) const
    {
        delete master;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
using Controller = std::unique_ptr<RdpMaster, ControllerDeleter>;

inline Controller startController(const ControllerStart& start = {})
{
    return Controller(new RdpMaster({QNetworkRequest(start.url)}, start.proxy, start.login, start.password,
                                    start.geometry, start.windowTitle, false, QString(), start.realHost, nullptr));
}

}  // namespace SessionTest
