#pragma once

// The local 3D mouse (a six-axis controller). Its daemon sends motion and
// button events as X11 client messages to the one window that registered with
// it; MagellanEventFilter is that window, one per process, and
// MagellanMonitor follows it for a session, summing motion so that the server
// gets at most one report per interval.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cstdint>

// A native window that is created but never shown. It registers with the
// daemon when its platform window exists and withdraws the registration when
// that window goes, and turns the daemon's client messages, which reach the
// application's native event filter, into signals emitted from the event loop.
class MagellanEventFilter : public QWindow, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    MagellanEventFilter();
    ~MagellanEventFilter() override;

    // The process's filter window: set up on the first pass of the event
    // loop, gone once the application is about to quit. Null outside that.
    static MagellanEventFilter* instance();

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

signals:
    // Axis values and period as the daemon's 16-bit words; the axes are
    // signed values in two's complement.
    void gotMove(ushort x, ushort y, ushort z, ushort rx, ushort ry, ushort rz, ulong period);
    // Bit n set while button n is held.
    void gotKeys(ulong keys);

protected:
    bool event(QEvent* event) override;

private:
    void lookUpAtoms();
    void sendSetWindow(unsigned int daemonWindow, unsigned int window) const;
    void registerWithDaemon();
    void withdrawRegistration();

    int setWindowCommand = 27695;
    unsigned int motionAtom = 0;
    unsigned int buttonPressAtom = 0;
    unsigned int buttonReleaseAtom = 0;
    unsigned int commandAtom = 0;
    std::uint64_t buttons = 0;
    // The daemon window the registration went to; 0 while not registered.
    unsigned int registeredWith = 0;
};

// X11 helpers on the application's own connection; each returns false when
// the X server gave no usable answer.
// The atom of that name, 0 (None) when the server has none by that name.
bool getAtom(const char* name, unsigned int& atom);
// The window id that the root window's property `property` holds as one
// 32-bit item.
bool getDaemonWindow(unsigned int property, unsigned int& window);
// Whether `window` is named "Magellan Window".
bool verifyDaemonWindow(unsigned int window);

// Arranges for the filter window to be built on the first pass of the event
// loop and torn down when the application is about to quit. Register it with
// Q_COREAPP_STARTUP_FUNCTION, or call it once the application object exists.
void setupEventFilterHandlers();

class MagellanMonitor : public QObject {
    Q_OBJECT

public:
    explicit MagellanMonitor(QObject* parent = nullptr);
    ~MagellanMonitor() override;

    // Follows the filter window's signals while on; switching off sends what
    // has been summed so far.
    void setMonitoring(bool on);
    bool isMonitoring() const { return monitoring; }

    // The shortest time between two motion reports.
    void setUpdateMinimum(int msecs);

public slots:
    void handleMove(short x, short y, short z, short rx, short ry, short rz, ulong period);
    void handleKeys(ulong keys);

signals:
    void gotMove(short x, short y, short z, short rx, short ry, short rz, ulong period);
    void gotKeys(ulong keys);

private slots:
    void sendValues();

private:
    void follow(MagellanEventFilter* filter);
    void unfollow(MagellanEventFilter* filter);

    bool monitoring = false;
    // x, y, z, rx, ry, rz.
    std::array<short, 6> sums{};
    std::uint64_t periodSum = 0;
    QTimer timer;
};
