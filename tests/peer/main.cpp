// varno-test-peer: the loopback session server for whole-program tests and
// the demo. See README.md in this folder for the options, the lines it
// prints and the scenario format.

#include "tests/peer/BlobSpecs.h"
#include "tests/peer/DemoDesktop.h"
#include "tests/peer/PeerServer.h"
#include "tests/peer/PeerSession.h"
#include "tests/peer/ScenarioFile.h"
#include "tests/peer/ScenarioRunner.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// The calling test reads the outcome from these codes. 0 means that the session and its scenario
// succeeded, that help was printed or that a timed demo ran out; 1 means that the session failed.
// Any failure before the "ready" line gives 2, including an unreadable file or a port that cannot
// be opened, and 3 means that the time limit ended a run that was not a demo.
constexpr int ExitOk = 0;
constexpr int ExitSessionFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitTimedOut = 3;

// Returns the exit code so that main can report and leave in one statement. It writes to standard
// error because standard output carries the "listen" lines and, with --record -, the records.
int usage(const QString& problem)
{
    QTextStream(stderr) << "varno-test-peer: " << problem << "\n";
    return ExitUsage;
}

// On failure the contents stay as they were and the error names the path and the system's reason,
// ready to be passed to usage.
bool readFile(const QString& path, QByteArray& contents, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    contents = file.readAll();
    return true;
}

// Fills tls only after both files have been read and parsed, so a failed call leaves the caller's
// configuration untouched.
bool loadTls(const QString& certificatePath, const QString& keyPath, QSslConfiguration& tls, QString* error)
{
    QByteArray certificate;
    QByteArray key;
    // The first failure stops the chain, so the error is about the certificate file if both are
    // unreadable.
    if (!readFile(certificatePath, certificate, error) || !readFile(keyPath, key, error))
        return false;
    const auto chain = QSslCertificate::fromData(certificate, QSsl::Pem);
    // QSslKey has to be told the algorithm and is null when the data does not fit it. Trying EC
    // and then RSA therefore accepts either kind without another option.
    QSslKey privateKey(key, QSsl::Ec, QSsl::Pem);
    if (privateKey.isNull())
        privateKey = QSslKey(key, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || privateKey.isNull()) {
        *error = QStringLiteral("--certificate and --key must be a PEM certificate and its EC or RSA key");
        return false;
    }
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    // The server asks the client for no certificate of its own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

// An empty result has two meanings: the option was not given, and then the error is untouched, or
// its value was bad, and then the error is set. Callers must look at the error to tell them apart.
// Port 0 is a valid result; "-1" fails in toUInt and 65536 fails the range check.
std::optional<quint16> portOption(const QCommandLineParser& parser, const QString& name, QString* error)
{
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("--%1 needs a port number from 0 to 65535").arg(name);
        return std::nullopt;
    }
    return static_cast<quint16>(port);
}

}  // namespace

int main(int argc, char** argv)
{
    // The demo paints text, which needs a GUI application, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the environment variable has to be set
    // before it. A platform the caller has already chosen is kept.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varno-test-peer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback session server for Varno's tests and demo"));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("ws"), QStringLiteral("Listen for WebSocket on 127.0.0.1:<port> (0: any free port)."),
         QStringLiteral("port")},
        {QStringLiteral("wss"), QStringLiteral("Listen for secure WebSocket on 127.0.0.1:<port>."),
         QStringLiteral("port")},
        {QStringLiteral("tcp"), QStringLiteral("Listen for length-prefixed TCP on 127.0.0.1:<port>."),
         QStringLiteral("port")},
        {QStringLiteral("certificate"), QStringLiteral("PEM certificate (chain) for --wss."), QStringLiteral("file")},
        {QStringLiteral("key"), QStringLiteral("PEM private key for --wss."), QStringLiteral("file")},
        {QStringLiteral("scenario"), QStringLiteral("JSON scenario to run on each connection."),
         QStringLiteral("file")},
        {QStringLiteral("record"), QStringLiteral("Write every frame as a JSON line to <file> ('-': standard output)."),
         QStringLiteral("file")},
        {QStringLiteral("user"), QStringLiteral("The user name the client must give."), QStringLiteral("name")},
        {QStringLiteral("password"), QStringLiteral("The password the client must give."), QStringLiteral("password")},
        {QStringLiteral("grant"),
         QStringLiteral("Grant this capability (hex bytes, 'password', 'rfx7', 'jpeg'); repeatable. "
                        "Default: what the client offers."),
         QStringLiteral("capability")},
        {QStringLiteral("exit-after"), QStringLiteral("Exit after <seconds> whatever happens (default 30)."),
         QStringLiteral("seconds"), QStringLiteral("30")},
        {QStringLiteral("demo"), QStringLiteral("Serve the moving demo desktop.")},
        {QStringLiteral("fps"), QStringLiteral("Frames per second of the demo (default 15)."), QStringLiteral("n"),
         QStringLiteral("15")},
        {QStringLiteral("forever"), QStringLiteral("With --demo: run until stopped.")},
    });
    // parse is used instead of process, which would end the program by itself with its own exit
    // code. That is why errors and --help are handled by hand here.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    const bool demo = parser.isSet(QStringLiteral("demo"));
    const bool runUntilStopped = parser.isSet(QStringLiteral("forever"));
    if (runUntilStopped && !demo)
        return usage(QStringLiteral("--forever is only for --demo"));
    bool ok = false;
    // The default of 30 passes through the same check as a given value. The upper limit also keeps
    // the later conversion to milliseconds within an int: 86400 * 1000 is 86,400,000.
    const int exitAfter = parser.value(QStringLiteral("exit-after")).toInt(&ok);
    if (!ok || exitAfter < 1 || exitAfter > 86400)
        return usage(QStringLiteral("--exit-after needs seconds from 1 to 86400"));
    const int fps = parser.value(QStringLiteral("fps")).toInt(&ok);
    if (!ok || fps < 1 || fps > 60)
        return usage(QStringLiteral("--fps needs a number from 1 to 60"));

    Peer::PeerConfig config;
    QString error;
    // The scenario is loaded before the single options are applied, so --user, --password and
    // --grant replace whatever it put into the configuration.
    if (parser.isSet(QStringLiteral("scenario"))) {
        if (demo)
            return usage(QStringLiteral("--scenario and --demo exclude each other"));
        QByteArray json;
        if (!readFile(parser.value(QStringLiteral("scenario")), json, &error) ||
            !Peer::loadScenarioFile(json, config, &error))
            return usage(QStringLiteral("scenario: %1").arg(error));
    }
    if (parser.isSet(QStringLiteral("user")))
        config.user = parser.value(QStringLiteral("user"));
    if (parser.isSet(QStringLiteral("password")))
        config.password = parser.value(QStringLiteral("password")).toUtf8();
    // The repeated options are collected into a JSON array because that is the form parseGrants
    // reads. Without --grant the configuration's grants stay as they are; with it, the new list
    // replaces them as a whole.
    if (parser.isSet(QStringLiteral("grant"))) {
        QJsonArray grants;
        for (const QString& grant : parser.values(QStringLiteral("grant")))
            grants.append(grant);
        std::list<Protocol::Blob> blobs;
        if (!Peer::parseGrants(grants, blobs, &error))
            return usage(QStringLiteral("--grant: %1").arg(error));
        config.grants = blobs;
    }

    // The configuration is handed over here, so everything that changes it has to come earlier.
    Peer::PeerServer server(config);
    QFile recordFile;
    if (parser.isSet(QStringLiteral("record"))) {
        const QString path = parser.value(QStringLiteral("record"));
        // "-" writes through the standard output that is already open. A real path must be set
        // before the file is opened, hence the comma expression, and Truncate drops the records of
        // an earlier run.
        const bool opened = path == QLatin1String("-") ? recordFile.open(stdout, QIODevice::WriteOnly)
                                                       : (recordFile.setFileName(path),
                                                          recordFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!opened)
            return usage(QStringLiteral("cannot write %1: %2").arg(path, recordFile.errorString()));
        server.recorder().setOutput(&recordFile);
    }
    // The program streams its records; keeping them would only grow.
    server.recorder().setKeepRecords(false);

    // The three options share one error string, which is checked once after all of them. If
    // several are bad, the last one is reported, because each failure overwrites the text before
    // it.
    auto ws = portOption(parser, QStringLiteral("ws"), &error);
    auto wss = portOption(parser, QStringLiteral("wss"), &error);
    auto tcp = portOption(parser, QStringLiteral("tcp"), &error);
    if (!error.isEmpty())
        return usage(error);
    // The defaults apply only when no listener was asked for; naming one leaves the others closed.
    // Secure WebSocket is not among them since it needs a certificate and a key.
    if (!ws && !wss && !tcp) {
        if (demo) {
            ws = 4000;  // the client's default URL
        } else {
            ws = 0;
            tcp = 0;
        }
    }
    // This tests whether a port was chosen, not its number: an optional holding 0 still counts as
    // set and makes the server listen.
    if (ws && !server.listenWebSocket(*ws, &error))
        return usage(error);
    if (wss) {
        QSslConfiguration tls;
        if (!parser.isSet(QStringLiteral("certificate")) || !parser.isSet(QStringLiteral("key")))
            return usage(QStringLiteral("--wss needs --certificate and --key"));
        if (!loadTls(parser.value(QStringLiteral("certificate")), parser.value(QStringLiteral("key")), tls, &error) ||
            !server.listenSecureWebSocket(*wss, tls, &error))
            return usage(error);
    }
    if (tcp && !server.listenTcp(*tcp, &error))
        return usage(error);

    {
        // The inner block ends the stream's life, which moves its text into the C library's
        // buffer; the fflush after it passes the text on to the reader. With either step missing,
        // a parent process waiting on a pipe for "ready" could wait for good. Since every listener
        // is open by now, "ready" also means that clients can connect.
        QTextStream out(stdout);
        for (const Peer::Endpoint& endpoint : server.endpoints())
            out << "listen " << endpoint.kind << ' ' << endpoint.port << ' ' << endpoint.url.toString() << '\n';
        out << "ready\n";
    }
    std::fflush(stdout);

    // The time runs from the start of the program, not from the first connection. With --forever
    // neither branch is taken and no timer is set.
    if (!runUntilStopped && demo) {
        // The demo's clients hear that it is over instead of losing their
        // connection; the Disconnect gets a moment to leave.
        QTimer::singleShot(exitAfter * 1000, &app, [&server] {
            for (Peer::PeerSession* session : server.sessions())
                session->disconnectClient(QStringLiteral("The demo session is over"), 255);
            QTimer::singleShot(500, [] { QCoreApplication::exit(ExitOk); });
        });
    } else if (!runUntilStopped) {
        // If a session concludes earlier, its exit comes first and this timer never fires.
        QTimer::singleShot(exitAfter * 1000, &app, [] {
            QTextStream(stderr) << "varno-test-peer: --exit-after elapsed\n";
            QCoreApplication::exit(ExitTimedOut);
        });
    }

    // This handler may use main's variables by reference because they live until exec returns. The
    // inner lambdas run after the handler has returned, so they copy the session pointer and the
    // frame rate instead.
    QObject::connect(&server, &Peer::PeerServer::sessionStarted, &app, [&](Peer::PeerSession* session) {
        if (demo) {
            // The desktop is started only once the handshake is through. A demo session never sets
            // the exit code, so clients can come and go until the timer ends the run.
            QObject::connect(session, &Peer::PeerSession::established, session,
                             [session, fps] { new Peer::DemoDesktop(*session, fps, session); });
            return;
        }
        // The program's result is that of its first session, once the
        // connection has closed and the scenario has ended.
        const auto conclude = [session] {
            const Peer::ScenarioRunner* runner = session->scenario();
            if (!session->isClosed() || (runner && !runner->isFinished()))
                return;
            // A client that leaves before the session was established counts as a failure even
            // when there is no scenario to fail.
            const bool ok = session->wasEstablished() && (!runner || runner->succeeded());
            QCoreApplication::exit(ok ? ExitOk : ExitSessionFailed);
        };
        QObject::connect(session, &Peer::PeerSession::finished, &app, conclude);
        QObject::connect(session, &Peer::PeerSession::scenarioFinished, &app, conclude);
    });
    return app.exec();
}
