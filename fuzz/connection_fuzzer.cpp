// Whole server frames into the server connection, past its socket: through
// the signals of a transport fed by the fuzzer (fed_transport.h), into the
// TCP frame reader or one WebSocket message per frame; the handshake hooks, the
// server's settings and network detection, surface messages through the
// tile decoders and the composition to commands applied to a store at each
// frame end, pointer pictures, channel opening and closing, and the five
// channel objects with their handlers on a real controller (client-comm
// notifications, URLs and sharing, clipboard, diagnostics, 3D mouse,
// rootless windows and monitor layout), all on Qt's offscreen platform.
//
// The input's first bytes choose where the session stands and which
// channels exist (connection_fuzz_input.h). Frames decode on this thread;
// the work the channels post runs after every frame, as the event loop
// would run it.
#include "channels/VnClientCommChannel.h"
#include "channels/VnClipboardChannel.h"
#include "channels/VnDiagnosticsChannel.h"
#include "channels/VnMagellanChannel.h"
#include "channels/VnMultiWindowChannel.h"
#include "connection/VnServerConnection.h"
#include "fuzz/connection_fuzz_input.h"
#include "fuzz/fed_transport.h"
#include "protocol/field_codec.h"
#include "protocol/frame_stream.h"
#include "session/RdpMaster.h"
#include "surface/pixel_data_store.h"
#include "tests/peer/ControlFrames.h"
#include "windows/RdpWidgetList.h"
#include "windows/RdpWidgetRail.h"

#include <QApplication>
#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace ConnectionFuzz;

// Stands in for the desktop's URL handler: nothing is ever opened.
class UrlSink : public QObject {
    Q_OBJECT
public:
    int calls = 0;
public slots:
    void open(const QUrl&) { ++calls; }
};

// What lives as long as the process: the application, its preferences in a
// folder of their own, and one controller of each kind for the channels to
// point back to. The controllers' own connections lead nowhere.
struct Process {
    Process(int& argc, char** argv)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(preferences.path()));
        // Every decoding step logs; at fuzzing speed that is all it would do.
        // A connection or a call that found no such member is a fault of
        // the harness or of the program, never of an input, and Qt only
        // warns of it.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtFatalMsg || message.startsWith(QLatin1String("QObject::connect")) ||
                message.startsWith(QLatin1String("QMetaObject::invokeMethod"))) {
                fprintf(stderr, "%s\n", qPrintable(message));
                std::abort();
            }
        });
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
        QCoreApplication::setApplicationName(QStringLiteral("Varno"));
        // Qt takes a URL handler by its slot's name only; a name that finds
        // nothing would fail every URL of these schemes.
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &urls, "open");
        QDesktopServices::openUrl(QUrl(QStringLiteral("https://example.invalid/")));
        if (urls.calls != 1) {
            fprintf(stderr, "fuzz_connection: the URL handler does not take the URLs the channels open\n");
            std::abort();
        }
        desktop = makeController(QStringLiteral("1024x768"));
        rootless = makeController(QStringLiteral("rootless"));
    }

    static std::unique_ptr<RdpMaster> makeController(const QString& geometry)
    {
        const QNetworkRequest nowhere(QUrl(QStringLiteral("varno://127.0.0.1:1")));
        return std::make_unique<RdpMaster>(QList<QNetworkRequest>{nowhere}, QNetworkProxy(QNetworkProxy::NoProxy),
                                           QStringLiteral("fuzz"), QString(), geometry, QString(), false, QString(),
                                           QStringLiteral("fuzz"), nullptr);
    }

    QTemporaryDir preferences;
    std::unique_ptr<QApplication> application;
    UrlSink urls;
    std::unique_ptr<RdpMaster> desktop;
    std::unique_ptr<RdpMaster> rootless;
};

Process* process = nullptr;

// Runs what the handlers posted, and what that posted in turn, a few rounds
// deep: an event loop would run it between two frames.
void runPostedWork()
{
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents();
}

// What a session leaves on its controller: the rootless windows it
// registered and the notification boxes it opened (and those waiting to
// open) go, so that the next input starts afresh.
void clearController(RdpMaster& master)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* rail = qobject_cast<RdpWidgetRail*>(widget))
            master.widgetList()->removeWidget(rail->id());
    }
    for (bool open = true; open;) {
        open = false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                box->done(QDialog::Rejected);
                open = true;
            }
        }
        runPostedWork();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::list<Protocol::Blob> grantedCapabilities(std::uint8_t grants)
{
    std::list<Protocol::Blob> granted;
    if (grants & GrantRfx7)
        granted.push_back({char(Protocol::Rfx7CapabilityId)});
    if (grants & GrantJpeg)
        granted.push_back({char(Protocol::JpegCapabilityId)});
    Protocol::Blob codecs;
    const std::pair<Grant, Protocol::Codecs> inList[] = {{GrantRfx7Progressive, Protocol::Rfx7ProgressiveCodec},
                                                         {GrantPng, Protocol::PngCodec},
                                                         {GrantGif, Protocol::GifCodec},
                                                         {GrantWebP, Protocol::WebPCodec}};
    for (const auto& [grant, codec] : inList) {
        if (grants & grant)
            codecs.push_back(char(codec));
    }
    if (!codecs.empty()) {
        Protocol::Blob multiCodec{char(Protocol::MultiCodecCapabilityId)};
        Protocol::writeLength(multiCodec, std::uint32_t(codecs.size()));
        multiCodec.insert(multiCodec.end(), codecs.begin(), codecs.end());
        granted.push_back(std::move(multiCodec));
    }
    if (grants & GrantPassword)
        granted.push_back({char(Protocol::PasswordCapabilityId)});
    return granted;
}

// The harness no longer drives the connection the way the program does: a
// fuzz run would go on, testing nothing past the place where it went wrong.
[[noreturn]] void harnessBroken(const char* what, int state)
{
    fprintf(stderr,
            "fuzz_connection: the harness does not reach the session's main sequence: %s (the connection's state "
            "is %d)\n",
            what, state);
    std::abort();
}

// One session: the connection on a fed transport, opened as the controller
// opens it, which requests its channels once the main sequence begins; and
// the store that its frame ends apply to as the controller's would.
class Session {
public:
    Session(RdpMaster& master, std::uint8_t mode, std::uint8_t channels)
        : connection(std::make_unique<FedConnection>((mode & OverTcp) ? VnClientTransport::Framing::Stream
                                                                      : VnClientTransport::Framing::Messages))
    {
        connection->setDecodeThreadCount(2);
        QObject::connect(connection.get(), &VnServerConnection::gotFrameEnd, [this] {
            connection->applyCommands(store, applied);
            applied.clear();
        });
        QObject::connect(connection.get(), &VnServerConnection::finished, [this] { ended = true; });
        QObject::connect(connection.get(), &VnServerConnection::connected, [this] { connected = true; });
        QObject::connect(connection.get(), &VnServerConnection::enteredMainSequence, [this, &master, channels] {
            inMainSequence = true;
            request(master, channels);
        });
        QObject::connect(connection.get(), &VnServerConnection::channelOpened,
                         [this](const QString& name) { opened |= channelBit(name); });
        connection->open({QNetworkRequest(QUrl(QStringLiteral("varno://127.0.0.1:1")))});
        transport = connection->transport();
        if (!transport)
            harnessBroken("open() made no transport", state());
    }

    ~Session()
    {
        connection.reset();
        runPostedWork();
    }

    // The socket connects: the client's Identity goes out.
    void connect()
    {
        transport->connectNow();
        runPostedWork();
        if (!connected || state() != Protocol::ClientMachine::IdentitySent || transport->framesWritten() == 0)
            harnessBroken("the transport's connection did not send the client's Identity", state());
    }

    void establish(std::uint8_t grants, std::uint8_t channels)
    {
        connect();
        receive(::Peer::encodeIdentity(1, "fuzz"));
        receive(::Peer::encodeCapabilities(grantedCapabilities(grants)));
        receive(::Peer::encodeSettings({}));
        if (!inMainSequence || state() != Protocol::ClientMachine::Established)
            harnessBroken("the server's handshake did not establish the session", state());
        for (unsigned bit = 0; bit < std::size(ChannelNames); ++bit) {
            if (channels & (1u << bit))
                receive(::Peer::encodeChannelOpen(ChannelNames[bit], 1, Protocol::Byte(bit + 1)));
        }
        if (opened != channels)
            harnessBroken("the channels the controller requested did not open", state());
    }

    void drawImmediately() { connection->setDrawImmediately(true); }

    // One frame, framed as the transport carries it.
    void receive(const std::vector<char>& frame)
    {
        QByteArray bytes;
        if (transport->framing() == VnClientTransport::Framing::Stream) {
            const std::vector<char> prefix = Protocol::lengthPrefix(std::uint32_t(frame.size()));
            bytes.append(prefix.data(), int(prefix.size()));
        }
        bytes.append(frame.data(), int(frame.size()));
        arrive(bytes);
    }

    // A WebSocket message, or a piece of the TCP stream.
    void arrive(const char* data, std::size_t size) { arrive(QByteArray(data, int(size))); }

    bool hasEnded() const { return ended; }

private:
    void arrive(const QByteArray& bytes)
    {
        transport->arrive(bytes);
        runPostedWork();
    }

    int state() const { return int(connection->state.load()); }

    static std::uint8_t channelBit(const QString& name)
    {
        for (unsigned bit = 0; bit < std::size(ChannelNames); ++bit) {
            if (name == QLatin1String(ChannelNames[bit]))
                return std::uint8_t(1u << bit);
        }
        return 0;
    }

    template <class Channel>
    void requestIf(RdpMaster& master, std::uint8_t channels, unsigned bit)
    {
        if (channels & (1u << bit))
            connection->openChannel<Channel>(&master);
    }

    void request(RdpMaster& master, std::uint8_t channels)
    {
        requestIf<VnMultiWindowChannel>(master, channels, 0);
        requestIf<VnClipboardChannel>(master, channels, 1);
        requestIf<VnMagellanChannel>(master, channels, 2);
        requestIf<VnDiagnosticsChannel>(master, channels, 3);
        requestIf<VnClientCommChannel>(master, channels, 4);
    }

    Surface::PixelDataStore store;
    Surface::CommandList applied;
    bool ended = false;
    bool connected = false;
    bool inMainSequence = false;
    std::uint8_t opened = 0;
    std::unique_ptr<FedConnection> connection;
    FedTransport* transport = nullptr;
};

void runSession(Session& session, std::uint8_t mode, const char* stream, std::size_t size)
{
    if (mode & OverTcp) {
        const std::size_t piece = pieceSize(mode);
        for (std::size_t offset = 0; offset < size && !session.hasEnded(); offset += piece)
            session.arrive(stream + offset, std::min(piece, size - offset));
        return;
    }
    auto input = Protocol::makeReader(stream, stream + size);
    while (!input.atEnd() && !session.hasEnded()) {
        std::uint32_t length = 0;
        if (!Protocol::readLength(input, length))
            return;
        const std::size_t take = std::min<std::size_t>(length, input.remaining());
        session.arrive(input.current, take);
        input.current += take;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    process = new Process(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < HeaderBytes)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t channels = data[1] & AllChannels;
    const std::uint8_t grants = data[2] & AllGrants;
    RdpMaster& master = (mode & Rootless) ? *process->rootless : *process->desktop;
    {
        Session session(master, mode, channels);
        switch (mode & StartBits) {
            case BeforeConnect:
                break;
            case IdentitySent:
                session.connect();
                break;
            case EstablishedDrawingImmediately:
                session.drawImmediately();
                [[fallthrough]];
            default:
                session.establish(grants, channels);
                break;
        }
        runSession(session, mode, reinterpret_cast<const char*>(data) + HeaderBytes, size - HeaderBytes);
    }
    clearController(master);
    return 0;
}

#include "connection_fuzzer.moc"
