// The program: one process, one session. It turns the command line, the
// environment and standard input into the start values of the session, runs
// it, and quits when it ends.

#include "session/MagellanMonitor.h"
#include "session/RdpDefaultHandlers.h"
#include "session/RdpInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QIcon>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int ParseErrorExitCode = 1;
constexpr int MissingUrlExitCode = 2;
// What a user's quit reports: no message and this level.
constexpr uchar UserQuitLevel = 255;
// Reading stops once the password is longer than this...
constexpr int PasswordReadLimit = 4096;
// ...so it is read in pieces of this many characters.
constexpr qint64 PasswordReadChunk = 32;

struct Options {
    QCommandLineOption url{QStringLiteral("url"), QCoreApplication::translate("main", "The websocket of the session"),
                           QCoreApplication::translate("main", "URL"),
                           QStringLiteral("ws://127.0.0.1:4000/client/protocol")};
    QCommandLineOption user{QStringLiteral("user"),
                            QCoreApplication::translate("main", "The name to identify yourself to the session with"),
                            QCoreApplication::translate("main", "USER")};
    QCommandLineOption password{QStringLiteral("password"),
                                QCoreApplication::translate("main", "The password to connect to the session with"),
                                QCoreApplication::translate("main", "PASSWORD")};
    QCommandLineOption tport{QStringLiteral("tport"),
                             QCoreApplication::translate("main", "The port the SOCKS proxy is listening on"),
                             QCoreApplication::translate("main", "T_PORT"), QStringLiteral("0")};
    QCommandLineOption geometry;
    QCommandLineOption sessionId{QStringLiteral("sessionId"),
                                 QCoreApplication::translate("main", "The id of the session"),
                                 QCoreApplication::translate("main", "SESSION_ID")};

    explicit Options(const QString& defaultGeometry)
        : geometry(QStringLiteral("geometry"),
                   QCoreApplication::translate("main", "The geometry to use when displaying the session"),
                   QCoreApplication::translate("main", "GEOMETRY"), defaultGeometry)
    {
    }
};

// Takes every "-geometry"/"--geometry" and the argument after it out of the
// arguments (the program name stays), so that neither Qt nor the option
// parser sees them; the last value found is the geometry option's default.
QString takeGeometryArguments(std::vector<char*>& arguments)
{
    QString geometry = QStringLiteral("1024x768");
    auto argument = arguments.begin() + (arguments.empty() ? 0 : 1);
    while (argument != arguments.end()) {
        if (std::strcmp(*argument, "-geometry") != 0 && std::strcmp(*argument, "--geometry") != 0) {
            ++argument;
            continue;
        }
        argument = arguments.erase(argument);
        if (argument != arguments.end()) {
            geometry = QString::fromLocal8Bit(*argument);
            argument = arguments.erase(argument);
        }
    }
    return geometry;
}

// Everything the launcher wrote, line ends included: nothing is trimmed.
QString readPassword()
{
    QTextStream input(stdin, QIODevice::ReadOnly);
    input.setCodec("UTF-8");
    QString password;
    while (!input.atEnd() && password.size() <= PasswordReadLimit)
        password += input.read(PasswordReadChunk);
    return password;
}

QNetworkProxy proxyFor(const QString& tport)
{
    bool isPort = false;
    const ushort port = tport.toUShort(&isPort, 10);
    if (!isPort || port == 0)
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, QHostAddress(QHostAddress::LocalHost).toString(), port);
}

// One line, whatever the server put into its message.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

void reportSessionEnd(const RdpInstance& instance)
{
    if (instance.errorLevel() == UserQuitLevel && instance.errorMessage().isEmpty())
        return;
    QTextStream(stderr) << "varno: the session ended: " << oneLine(instance.errorMessage()) << " (level "
                        << instance.errorLevel() << ")\n";
}

// The windows draw with QPainter only. Without this, Qt's xcb platform loads
// the GLX/Mesa libraries when the first window opens, which costs start-up
// time and memory for nothing; a user who wants GL sets the variable.
void disableUnaskedGlIntegration()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

}  // namespace

// The 3D-mouse daemon's messages are filtered from the start of the event
// loop on.
Q_COREAPP_STARTUP_FUNCTION(setupEventFilterHandlers)

int main(int argc, char** argv)
{
    disableUnaskedGlIntegration();
    std::vector<char*> arguments(argv, argv + argc);
    const QString defaultGeometry = takeGeometryArguments(arguments);
    int remaining = int(arguments.size());
    arguments.push_back(nullptr);

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(remaining, arguments.data());
    QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.32"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orbel.example"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/varno.png")));
    // Only the end of the session ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const Options options(defaultGeometry);
    QCommandLineParser parser;
    parser.addOptions(
        {options.url, options.user, options.password, options.tport, options.geometry, options.sessionId});
    if (!parser.parse(QCoreApplication::arguments())) {
        QTextStream(stderr) << "varno: " << parser.errorText() << "\n";
        QTextStream(stdout) << parser.helpText();
        return ParseErrorExitCode;
    }
    if (!parser.isSet(options.url)) {
        QTextStream(stdout) << parser.helpText();
        return MissingUrlExitCode;
    }

    const QString url = parser.value(options.url);
    const QNetworkProxy proxy = proxyFor(parser.value(options.tport));
    QString user = parser.value(options.user);
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    QString password = parser.value(options.password);
    if (password.isEmpty())
        password = readPassword();

    RdpInstance instance(nullptr);
    QObject::connect(&instance, &RdpInstance::finished, &app, [&instance] {
        reportSessionEnd(instance);
        QCoreApplication::quit();
    });
    RdpDefaultHandlers handlers(&instance, nullptr);

    const QMap<QString, QVariant> extras{{QStringLiteral("SessionId"), parser.value(options.sessionId)},
                                         {QStringLiteral("RealHost"), url}};
    instance.startRunning(QNetworkRequest(QUrl(url)), proxy, user, password, parser.value(options.geometry), QString(),
                          false, extras);
    password.clear();
    return app.exec();
}
