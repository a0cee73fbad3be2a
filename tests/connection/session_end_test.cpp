// How a session ends, and that it is reported exactly once.

#include "tests/connection/ConnectionHarness.h"

#include "protocol/key_down_message.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace ConnectionTest;

namespace {

struct SessionEnd {
    const char* name;
    const char* transport;
    const char* steps;
    const char* message;
    int level;
};

void PrintTo(const SessionEnd& end, std::ostream* out)
{
    *out << end.name;
}

const SessionEnd sessionEnds[] = {
    {"ServerDisconnectWs", "ws", R"([{"step": "disconnect", "text": "Server shutting down", "level": 7}])",
     "Server shutting down", 7},
    {"ServerDisconnectTcp", "tcp", R"([{"step": "disconnect", "text": "Server shutting down", "level": 7}])",
     "Server shutting down", 7},
    // A Disconnect without its code byte.
    {"ServerDisconnectWithoutCode", "tcp", R"([{"step": "raw", "hex": "00 01 03 62 79 65"}])", "bye", 255},
    // A clean WebSocket close leaves the socket's error string as it was.
    {"PeerClosesWs", "ws", R"([{"step": "close"}])", "Unknown error", 12},
    // Qt reports a peer's TCP close as a socket error before the disconnect.
    {"PeerClosesTcp", "tcp", R"([{"step": "close"}])", "The remote host closed the connection", 11},
    {"PeerAbortsTcp", "tcp", R"([{"step": "abort"}])", "The remote host closed the connection", 11},
    {"PeerAbortsWs", "ws", R"([{"step": "abort"}])", "The remote host closed the connection", 11},
    {"BrokenLengthPrefix", "tcp", R"([{"step": "broken-prefix"}])", "TcpSocket read: Can't read 4 bytes", 4},
    {"ProtocolError", "ws", R"([{"step": "raw", "hex": "05 01 02"}])", "channel is not open", 4},
    {"UnrequestedChannel", "tcp", R"([{"step": "channel-open", "name": "clipboard", "number": 3}])",
     "Got channel open for unrequested channel", 13},
};

class SessionEnds : public testing::TestWithParam<SessionEnd> {};

TEST_P(SessionEnds, AreReportedOnceWithTheirMessageAndLevel)
{
    const SessionEnd& end = GetParam();
    TestPeer peer(scenarioConfig(end.steps));
    ASSERT_TRUE(peer.listen(end.transport));
    ConnectionThread client;
    client.open(peer.url());
    const Finish finish = client.finish();
    EXPECT_EQ(finish.message, end.message);
    EXPECT_EQ(finish.level, end.level) << finish.message.toStdString();

    // Whatever is sent afterwards reports nothing more.
    client.connection->sendMessage(Protocol::KeyDownMessage(0, 0x1C));
    client.sync();
    EXPECT_EQ(client.probe->finishes.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionEnds, testing::ValuesIn(sessionEnds),
                         [](const testing::TestParamInfo<SessionEnd>& info) { return info.param.name; });

}  // namespace
