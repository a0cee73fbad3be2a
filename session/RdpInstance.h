#pragma once

#include "protocol/ids.h"
#include "protocol/types.h"
#include "session/RdpMaster.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariant>

// The stable object through which the program and the panels drive a
// session: it runs at most one session controller at a time, offers the
// controller's settings and state as its own properties (with fixed answers
// while no session runs), passes the controller's change signals on, and
// keeps how the last session ended. GUI thread only.
class RdpInstance : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sessionId READ sessionId)
    Q_PROPERTY(bool isSingleApplication READ isSingleApplication)
    Q_PROPERTY(QString windowTitle READ windowTitle)
    Q_PROPERTY(double scalingFactor READ scalingFactor WRITE setScalingFactor NOTIFY scalingFactorChanged)
    Q_PROPERTY(QJsonArray networkTypes READ networkTypes WRITE setNetworkTypes NOTIFY networkTypesChanged)
    Q_PROPERTY(QString networkType READ networkType WRITE setNetworkType NOTIFY networkTypeChanged)
    Q_PROPERTY(bool adjustsAutomatically READ adjustsAutomatically WRITE setAdjustsAutomatically NOTIFY
                   adjustsAutomaticallyChanged)
    Q_PROPERTY(int compressionLevel READ compressionLevel WRITE setCompressionLevel NOTIFY compressionLevelChanged)
    Q_PROPERTY(Protocol::Codecs smallBlockImageFormat READ smallBlockImageFormat WRITE setSmallBlockImageFormat NOTIFY
                   smallBlockImageFormatChanged)
    Q_PROPERTY(Protocol::Codecs bigBlockImageFormat READ bigBlockImageFormat WRITE setBigBlockImageFormat NOTIFY
                   bigBlockImageFormatChanged)
    Q_PROPERTY(
        int bigBlockMinimumSize READ bigBlockMinimumSize WRITE setBigBlockMinimumSize NOTIFY bigBlockMinimumSizeChanged)
    Q_PROPERTY(int framePerSecond READ framesPerSecond WRITE setFramesPerSecond NOTIFY framesPerSecondChanged)
    Q_PROPERTY(int frameWindowSize READ frameWindowSize WRITE setFrameWindowSize NOTIFY frameWindowSizeChanged)
    Q_PROPERTY(int mouseQuantum READ mouseQuantum WRITE setMouseQuantum NOTIFY mouseQuantumChanged)
    Q_PROPERTY(bool fullScreensOnCurrentMonitor READ fullScreensOnCurrentMonitor WRITE setFullScreensOnCurrentMonitor
                   NOTIFY fullScreensOnCurrentMonitorChanged)
    Q_PROPERTY(bool capturesKeys READ capturesKeys WRITE setCapturesKeys NOTIFY capturesKeysChanged)
    Q_PROPERTY(bool sendCommandKey READ sendCommandKey WRITE setSendCommandKey NOTIFY sendCommandKeyChanged)
    Q_PROPERTY(bool commandSendsAlt READ commandSendsAlt WRITE setCommandSendsAlt NOTIFY commandSendsAltChanged)
    Q_PROPERTY(bool handlePrimarySelection READ handlePrimarySelection WRITE setHandlePrimarySelection NOTIFY
                   handlePrimarySelectionChanged)
    Q_PROPERTY(bool drawImmediately READ drawImmediately WRITE setDrawImmediately NOTIFY drawImmediatelyChanged)
    Q_PROPERTY(int DPI READ dpi WRITE setDpi NOTIFY dpiChanged)
    Q_PROPERTY(bool highQualityUpgrades READ highQualityUpgrades WRITE setHighQualityUpgrades NOTIFY
                   highQualityUpgradesChanged)
    Q_PROPERTY(bool autoResize READ autoResize WRITE setAutoResize NOTIFY autoResizeChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool focus READ hasFocus NOTIFY focusChanged)
    Q_PROPERTY(QPoint cursorPos READ cursorPos NOTIFY cursorPosChanged)
    Q_PROPERTY(bool cursorDown READ isCursorDown NOTIFY cursorDownChanged)

    Q_PROPERTY(bool shareEnabled READ shareEnabled WRITE setShareEnabled NOTIFY shareEnabledChanged)
    Q_PROPERTY(RdpClient clientMe READ clientMe NOTIFY clientMeChanged)
    Q_PROPERTY(QList<RdpClient> clients READ clients NOTIFY clientsChanged)

public:
    explicit RdpInstance(QObject* parent);
    // Deletes a running controller without any signal.
    ~RdpInstance() override;

    // Starts a session unless one runs. The extras "SessionId", "RealHost"
    // (strings) and "NetworkTypes" (a JSON array) are read when present.
    void startRunning(QList<QNetworkRequest> requests, QNetworkProxy proxy, QString login, QString password,
                      QString geometry, QString windowTitle, bool fullScreen, QMap<QString, QVariant> extras);
    void startRunning(QNetworkRequest request, QNetworkProxy proxy, QString login, QString password, QString geometry,
                      QString windowTitle, bool fullScreen, QMap<QString, QVariant> extras);
    // Ends the running session at once, keeping message and level.
    void stopRunning(QString message, uchar level);
    // Ends the running session from the client's side, as quit() does, once
    // the server has been told: the client's Disconnect goes out, and the
    // session ends when the server has closed the connection, or after a few
    // seconds without that. Nothing without a session.
    void closeSession();

    // How the last session ended; the title is that of the last session that
    // did, and survives a new start.
    QString errorMessage() const { return m_errorMessage; }
    uchar errorLevel() const { return m_errorLevel; }
    QString errorTitle() const { return m_errorTitle; }
    bool wasConnected() const { return m_wasConnected; }

    QString sessionId() const;
    bool isSingleApplication() const;
    QString windowTitle() const;
    QString login() const;
    QSet<Protocol::Byte> supportedCodecs() const;
    bool isRunning() const { return master != nullptr; }
    bool connected() const;
    bool hasFocus() const;
    QPoint cursorPos() const;
    bool isCursorDown() const;

    double scalingFactor() const;
    void setScalingFactor(double factor);
    QJsonArray networkTypes() const;
    void setNetworkTypes(QJsonArray types);
    QString networkType() const;
    void setNetworkType(QString name);
    bool adjustsAutomatically() const;
    void setAdjustsAutomatically(bool on);
    int compressionLevel() const;
    void setCompressionLevel(int level);
    Protocol::Codecs smallBlockImageFormat() const;
    void setSmallBlockImageFormat(Protocol::Codecs codec);
    Protocol::Codecs bigBlockImageFormat() const;
    void setBigBlockImageFormat(Protocol::Codecs codec);
    int bigBlockMinimumSize() const;
    void setBigBlockMinimumSize(int edge);
    int framesPerSecond() const;
    void setFramesPerSecond(int fps);
    int frameWindowSize() const;
    void setFrameWindowSize(int frames);
    int mouseQuantum() const;
    void setMouseQuantum(int msecs);
    bool fullScreensOnCurrentMonitor() const;
    void setFullScreensOnCurrentMonitor(bool on);
    bool capturesKeys() const;
    void setCapturesKeys(bool on);
    bool sendCommandKey() const;
    void setSendCommandKey(bool on);
    bool commandSendsAlt() const;
    void setCommandSendsAlt(bool on);
    bool handlePrimarySelection() const;
    void setHandlePrimarySelection(bool on);
    bool drawImmediately() const;
    void setDrawImmediately(bool on);
    int dpi() const;
    void setDpi(int dpi);
    bool highQualityUpgrades() const;
    void setHighQualityUpgrades(bool on);
    bool autoResize() const;
    void setAutoResize(bool on);

    // Passed to the running controller; nothing without one.
    void enableOutput();
    void disableOutput();
    void resizeDesktop(QSize size);
    void resizeDesktop(QSize size, QSize sizeMM);
    void restoreWindows();
    void activateDesktopWindow();
    void diagnostics();

    // ----- session sharing
    //
    // The flag is the facade's own: the controller's shareEnabledChanged is
    // passed on without changing it.
    bool shareEnabled() const { return m_shareEnabled; }
    void setShareEnabled(bool on);
    // Records of empty strings and an empty list without a session.
    RdpClient clientMe() const;
    QList<RdpClient> clients() const;

    // Passed to the running controller; nothing without one.
    Q_INVOKABLE void sendHello(const QString& name);
    Q_INVOKABLE void kickClient(const QString& id);
    Q_INVOKABLE void renameClient(const QString& id, const QString& name);
    Q_INVOKABLE void updateClient(const QString& id, const QString& status, const QString& role, const QString& name);
    Q_INVOKABLE void giveInputToClient(const QString& id);
    Q_INVOKABLE void sendClientToLobby(const QString& id);
    Q_INVOKABLE void admitClientFromLobby(const QString& id);

public slots:
    // The user's quit: ends the session with level 255 and no message.
    void quit();

signals:
    void scalingFactorChanged(double sf);
    void networkTypesChanged(QJsonArray types);
    void networkTypeChanged(QString name);
    void adjustsAutomaticallyChanged(bool on);
    void compressionLevelChanged(int cl);
    void smallBlockImageFormatChanged(uchar codec);
    void bigBlockImageFormatChanged(uchar codec);
    void bigBlockMinimumSizeChanged(int width, int height);
    void framesPerSecondChanged(int fps);
    void frameWindowSizeChanged(int frames);
    void mouseQuantumChanged(int msecs);
    void fullScreensOnCurrentMonitorChanged(bool on);
    void capturesKeysChanged(bool on);
    void sendCommandKeyChanged(bool on);
    void commandSendsAltChanged(bool on);
    void handlePrimarySelectionChanged(bool on);
    void drawImmediatelyChanged(bool on);
    void dpiChanged(int size);
    void highQualityUpgradesChanged(bool on);
    void autoResizeChanged(bool on);
    void supportedCodecsChanged(QSet<Protocol::Byte> codecIds);
    void runningChanged(bool isRunning);
    void connectedChanged(bool connected);
    void focusChanged(bool hasFocus);
    void cursorPosChanged(QPoint pos);
    void cursorDownChanged(bool down);
    void finished();
    void wantsToShowOptions();
    void wantsToCloseOptions();
    void wantsToShowSharing();
    void wantsToCloseSharing();
    void wantsToQuit();
    void logInfo(QString message, int importance);

    void shareEnabledChanged(bool on);
    void clientMeChanged(RdpClient me);
    void clientsChanged(QList<RdpClient> clients);

private:
    void connectController();
    void connectSharing();

    // The controller's answer, or `idle` without a session.
    template <class T, class Getter>
    T read(Getter getter, T idle) const
    {
        return master ? (master->*getter)() : idle;
    }
    // Passes the call on to the running controller; nothing without one.
    template <class Operation, class... Args>
    void write(Operation operation, Args&&... args)
    {
        if (master)
            (master->*operation)(std::forward<Args>(args)...);
    }

    RdpMaster* master = nullptr;
    QString m_errorMessage;
    uchar m_errorLevel = 0;
    QString m_errorTitle;
    bool m_wasConnected = false;
    bool m_shareEnabled = false;
    bool m_closing = false;
};
