// The program: one process, one session. It turns the command line, the
// environment and standard input into the start values of the session, runs
// it, and quits when it ends, with an exit status that tells how.

#include "connection/VnPrintedText.h"
#include "connection/VnProxyLinkWarnings.h"
#include "session/ExitStatus.h"
#include "session/FreedMemory.h"
#include "session/MagellanMonitor.h"
#include "session/PasswordInput.h"
#include "session/RdpDefaultHandlers.h"
#include "session/RdpInstance.h"
#include "session/TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QIcon>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTextStream>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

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

// Qt takes its own options with one dash or two.
bool isQtOption(const char* argument, const char* name)
{
    if (argument[0] == '-' && argument[1] == '-')
        ++argument;
    return argument[0] == '-' && std::strcmp(argument + 1, name) == 0;
}

// Where the windows would go: the X display that Qt's xcb platform opens,
// when that is the platform Qt loads (the -platform argument before
// QT_QPA_PLATFORM; without either, xcb).
struct DisplayChoice {
    bool x11 = true;
    QByteArray name;  // empty: $DISPLAY
};

DisplayChoice chosenDisplay(const std::vector<char*>& arguments, int count)
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    DisplayChoice choice;
    for (int i = 1; i + 1 < count; ++i) {
        if (isQtOption(arguments[i], "platform"))
            platform = arguments[++i];
        else if (isQtOption(arguments[i], "display"))
            choice.name = arguments[++i];
    }
    // A platform's own options follow its name after a colon.
    const QByteArray platformName = platform.split(':').constFirst();
    choice.x11 = platformName.isEmpty() || platformName == "xcb";
    return choice;
}

// Without a display Qt's platform plugin aborts the program; this way the
// user hears why, and the status says so.
std::optional<QString> displayProblem(const DisplayChoice& display)
{
    if (!display.x11)
        return std::nullopt;
    xcb_connection_t* const connection =
        xcb_connect(display.name.isEmpty() ? nullptr : display.name.constData(), nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (opened)
        return std::nullopt;
    const QByteArray name = display.name.isEmpty() ? qgetenv("DISPLAY") : display.name;
    if (name.isEmpty())
        return QStringLiteral("no X display to show the session on (DISPLAY is not set)");
    return QStringLiteral("cannot open the X display \"%1\"").arg(QString::fromLocal8Bit(name));
}

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.32"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orbel.example"));
}

void showHelp(const QCommandLineParser& parser)
{
    QTextStream(stdout) << parser.helpText() << "\n" << ExitStatus::description();
}

// The proxy's port as --tport gives it: decimal digits only, 0 (no proxy) to
// 65535. Anything else is refused rather than read as 0, so that a user who
// asked for a proxy never gets a direct connection instead.
std::optional<quint16> proxyPort(const QString& tport)
{
    const bool digitsOnly = !tport.isEmpty() && std::all_of(tport.begin(), tport.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool isPort = false;
    const ushort port = digitsOnly ? tport.toUShort(&isPort, 10) : 0;
    return isPort ? std::optional<quint16>(port) : std::nullopt;
}

void showHelp(const QCommandLineParser& parser, const QString& error)
{
    QTextStream(stderr) << "varno: " << error << "\n";
    showHelp(parser);
}

// Reads the application's arguments; the status to exit with when they
// cannot start a session.
std::optional<int> readCommandLine(QCommandLineParser& parser, const Options& options)
{
    parser.addOptions(
        {options.url, options.user, options.password, options.tport, options.geometry, options.sessionId});
    if (!parser.parse(QCoreApplication::arguments())) {
        showHelp(parser, parser.errorText());
        return ExitStatus::CommandLineRejected;
    }
    if (!proxyPort(parser.value(options.tport))) {
        showHelp(parser, QStringLiteral("--tport takes a port number from 0 (no proxy) to 65535, not \"%1\"")
                             .arg(parser.value(options.tport)));
        return ExitStatus::CommandLineRejected;
    }
    if (!parser.isSet(options.url)) {
        showHelp(parser);
        return ExitStatus::UrlMissing;
    }
    return std::nullopt;
}

// Without a display the command line is still read and answered as with
// one; a session that could start has nowhere to be shown. The platform's
// options that made the choice would have gone to the platform.
int runWithoutDisplay(std::vector<char*> arguments, const QString& defaultGeometry, const QString& problem)
{
    auto argument = arguments.begin() + 1;
    while (argument != arguments.end() && *argument) {
        if ((isQtOption(*argument, "platform") || isQtOption(*argument, "display")) && argument[1])
            argument = arguments.erase(argument, argument + 2);
        else
            ++argument;
    }
    int count = int(arguments.size()) - 1;
    QCoreApplication app(count, arguments.data());
    setApplicationIdentity();
    const Options options(defaultGeometry);
    QCommandLineParser parser;
    if (const std::optional<int> refused = readCommandLine(parser, options))
        return *refused;
    QTextStream(stderr) << "varno: " << problem << "\n";
    return ExitStatus::NoDisplay;
}

void overwrite(char* text)
{
    std::memset(text, 'x', std::strlen(text));
}

// The value of every --password is overwritten where it lies, so that the
// process's argument vector, which every user of the machine can read in
// /proc, no longer holds it once it has been read. Options end at "--", as
// for the parser.
void hidePasswordArguments(char** arguments, int count)
{
    static const char Option[] = "--password";
    constexpr std::size_t OptionLength = sizeof Option - 1;
    for (int i = 1; i < count; ++i) {
        char* const argument = arguments[i];
        if (std::strcmp(argument, "--") == 0)
            return;
        if (std::strcmp(argument, Option) == 0) {
            if (i + 1 < count)
                overwrite(arguments[++i]);
        } else if (std::strncmp(argument, Option, OptionLength) == 0 && argument[OptionLength] == '=') {
            overwrite(argument + OptionLength + 1);
        }
    }
}

// The command line has been read: the port is a valid one.
QNetworkProxy proxyFor(const QString& tport)
{
    const quint16 port = proxyPort(tport).value_or(0);
    if (port == 0)
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, QHostAddress(QHostAddress::LocalHost).toString(), port);
}

// A user's quit has no message and says nothing. One line, of a bounded
// length, whatever the server put into its message.
void reportSessionEnd(const RdpInstance& instance)
{
    if (instance.errorLevel() == ExitStatus::UnspecifiedLevel && instance.errorMessage().isEmpty())
        return;
    QTextStream(stderr) << "varno: the session ended: " << VnPrintedText::printed(instance.errorMessage()) << " (level "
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
    keepFreedMemoryForReuse();
    disableUnaskedGlIntegration();
    std::vector<char*> arguments(argv, argv + argc);
    const QString defaultGeometry = takeGeometryArguments(arguments);
    int remaining = int(arguments.size());
    arguments.push_back(nullptr);

    if (const std::optional<QString> problem = displayProblem(chosenDisplay(arguments, remaining)))
        return runWithoutDisplay(arguments, defaultGeometry, *problem);

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(remaining, arguments.data());
    VnProxyLinkWarnings::install();
    setApplicationIdentity();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/varno.png")));
    // Only the end of the session ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const Options options(defaultGeometry);
    QCommandLineParser parser;
    if (const std::optional<int> refused = readCommandLine(parser, options))
        return *refused;

    const QString url = parser.value(options.url);
    const QNetworkProxy proxy = proxyFor(parser.value(options.tport));
    QString user = parser.value(options.user);
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    QString password = parser.value(options.password);
    hidePasswordArguments(arguments.data(), remaining);
    if (password.isEmpty())
        password = readPasswordFromStandardInput();

    RdpInstance instance(nullptr);
    int endingSignal = 0;
    QObject::connect(&instance, &RdpInstance::finished, &app, [&instance, &endingSignal] {
        if (endingSignal != 0) {
            QCoreApplication::exit(ExitStatus::forSignal(endingSignal));
            return;
        }
        reportSessionEnd(instance);
        QCoreApplication::exit(ExitStatus::forSessionEnd(instance.errorLevel()));
    });
    RdpDefaultHandlers handlers(&instance, nullptr);
    // Only now: at the password prompt the signals still end the program
    // at once.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &instance,
                     [&instance, &endingSignal](int signal) {
                         endingSignal = signal;
                         if (instance.isRunning())
                             instance.closeSession();
                         else
                             QCoreApplication::exit(ExitStatus::forSignal(signal));
                     });

    const QMap<QString, QVariant> extras{{QStringLiteral("SessionId"), parser.value(options.sessionId)},
                                         {QStringLiteral("RealHost"), url}};
    instance.startRunning(QNetworkRequest(QUrl(url)), proxy, user, password, parser.value(options.geometry), QString(),
                          false, extras);
    password.clear();
    return app.exec();
}
