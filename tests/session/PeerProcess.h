#pragma once

// The test peer as a process of its own, for tests that keep the GUI thread
// out of its event loop while the connection thread talks to the peer: the
// peer of PeerFixture.h runs on that event loop and would stop with it.

#include "tests/peer/PeerProgram.h"
#include "tests/session/SessionTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVector>

namespace SessionTest {

// varno-test-peer on a WebSocket of 127.0.0.1, its records on standard
// output, one JSON object a line.
class PeerProcess {
public:
    explicit PeerProcess(const QByteArray& scenario)
        : program({QStringLiteral("--ws"), QStringLiteral("0"), QStringLiteral("--scenario"),
                   writeScenario(dir, scenario), QStringLiteral("--record"), QStringLiteral("-"),
                   QStringLiteral("--exit-after"), QStringLiteral("20")})
    {
    }

    // The WebSocket's URL from the listen lines, empty if "ready" does not
    // come.
    QUrl url() { return program.readEndpoints() ? program.urls.value(QStringLiteral("ws")) : QUrl(); }

    // Blocks on the peer's output alone, without this thread's event loop,
    // until the client's frame of that message comes; false if it does not.
    bool waitForClientMessage(const QString& message)
    {
        for (QByteArray line = nextLine(); !line.isNull(); line = nextLine()) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            records.append(record);
            if (record.value(QStringLiteral("dir")) == QLatin1String("in") &&
                record.value(QStringLiteral("summary")).toObject().value(QStringLiteral("message")) == message)
                return true;
        }
        return false;
    }

    // Until the peer has exited on its own; its exit code, -1 if it did not.
    int waitForExit()
    {
        if (!QTest::qWaitFor([this] { return program.process.state() == QProcess::NotRunning; }, WaitLimitMs))
            return -1;
        for (QByteArray line = nextLine(); !line.isNull(); line = nextLine())
            records.append(QJsonDocument::fromJson(line).object());
        return program.process.exitStatus() == QProcess::NormalExit ? program.process.exitCode() : -1;
    }

    // The hex of the client's control-channel frames of one message id.
    QStringList clientHex(int id) const
    {
        QStringList frames;
        for (const QJsonObject& record : records) {
            if (record.value(QStringLiteral("dir")) == QLatin1String("in") &&
                record.value(QStringLiteral("channel")).toInt() == 0 &&
                record.value(QStringLiteral("id")).toInt() == id)
                frames.append(record.value(QStringLiteral("hex")).toString());
        }
        return frames;
    }

private:
    static QString writeScenario(const QTemporaryDir& dir, const QByteArray& scenario)
    {
        QFile file(dir.filePath(QStringLiteral("scenario.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(scenario);
        return file.fileName();
    }

    // The next whole line of standard output, null once there is none.
    QByteArray nextLine()
    {
        while (!program.process.canReadLine()) {
            if (program.process.state() == QProcess::NotRunning || !program.process.waitForReadyRead(WaitLimitMs))
                return program.process.canReadLine() ? program.process.readLine().trimmed() : QByteArray();
        }
        return program.process.readLine().trimmed();
    }

    // Made before the program, which reads the scenario from it.
    QTemporaryDir dir;
    PeerTest::PeerProgram program;
    QVector<QJsonObject> records;
};

}  // namespace SessionTest
