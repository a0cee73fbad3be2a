#include "session/RdpClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

RdpClient fullRecord()
{
    return {"c1", "viewer", "viewing", "Ann", "ann", "2"};
}

TEST(RdpClientTest, DefaultRecordIsNullAndInvalid)
{
    const RdpClient client;
    for (const QString* field :
         {&client.id, &client.role, &client.status, &client.name, &client.login, &client.version}) {
        EXPECT_TRUE(field->isNull());
    }
    EXPECT_FALSE(client);
}

TEST(RdpClientTest, ValidExactlyWhenIdIsNotEmpty)
{
    RdpClient client = fullRecord();
    EXPECT_TRUE(client);
    // Everything but the id filled in still describes nobody.
    client.id = QLatin1String("");
    EXPECT_FALSE(client);
    client.id = QStringLiteral(" ");
    EXPECT_TRUE(client);
}

TEST(RdpClientTest, EqualityIgnoresLoginAndVersion)
{
    struct Case {
        const char* what;
        QString RdpClient::*field;
        bool equal;
    };
    const Case cases[] = {
        {"id", &RdpClient::id, false},     {"role", &RdpClient::role, false},  {"status", &RdpClient::status, false},
        {"name", &RdpClient::name, false}, {"login", &RdpClient::login, true}, {"version", &RdpClient::version, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RdpClient base = fullRecord();
        RdpClient other = base;
        other.*c.field += QStringLiteral("x");
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(base != other, !c.equal);
    }
}

TEST(RdpClientTest, FromJsonReadsTheSixMembersAsStrings)
{
    const QJsonObject full = QJsonDocument::fromJson(R"({"client":"c7","role":"master","status":"input",
        "name":"Bo","login":"bo","version":"1.2","extra":"ignored"})")
                                 .object();
    const RdpClient client = RdpClient::fromJson(full);
    EXPECT_EQ(client.id, "c7");
    EXPECT_EQ(client.role, "master");
    EXPECT_EQ(client.status, "input");
    EXPECT_EQ(client.name, "Bo");
    EXPECT_EQ(client.login, "bo");
    EXPECT_EQ(client.version, "1.2");

    // Absent members and members of other types give empty fields.
    const QJsonObject odd =
        QJsonDocument::fromJson(R"({"client":5,"role":null,"name":["x"],"login":{"a":"b"},"version":true})").object();
    const RdpClient empty = RdpClient::fromJson(odd);
    for (const QString* field : {&empty.id, &empty.role, &empty.status, &empty.name, &empty.login, &empty.version}) {
        EXPECT_TRUE(field->isEmpty());
    }
    EXPECT_FALSE(empty);
}

TEST(RdpClientTest, WhatIsShownIsCutAndAnIdTooLongToSendBackNamesNobody)
{
    const int most = RdpClient::MaximumShownLength;
    const QString ellipsis(QChar(0x2026));
    const QJsonObject longFields{{"client", QString(most, 'i')},     {"role", QString(most + 1, 'r')},
                                 {"status", QString(most + 1, 's')}, {"name", QString(1 << 20, 'n')},
                                 {"login", QString(most + 1, 'l')},  {"version", QString(most + 1, 'v')}};
    const RdpClient cut = RdpClient::fromJson(longFields);
    EXPECT_EQ(cut.id, QString(most, 'i'));
    EXPECT_EQ(cut.role, QString(most, 'r') + ellipsis);
    EXPECT_EQ(cut.status, QString(most, 's') + ellipsis);
    EXPECT_EQ(cut.name, QString(most, 'n') + ellipsis);
    EXPECT_EQ(cut.login, QString(most, 'l') + ellipsis);
    EXPECT_EQ(cut.version, QString(most, 'v') + ellipsis);

    EXPECT_FALSE(RdpClient::fromJson({{"client", QString(most + 1, 'i')}, {"name", "Ann"}}));
    const RdpClient greeted = RdpClient::fromFields(QString(most + 1, 'i'), "viewer", QString(most + 1, 'l'));
    EXPECT_FALSE(greeted);
    EXPECT_EQ(greeted.role, "viewer");
    EXPECT_EQ(greeted.login, QString(most, 'l') + ellipsis);
}

class Sender : public QObject {
    Q_OBJECT

signals:
    void sent(RdpClient one, QList<RdpClient> many);
};

class Receiver : public QObject {
    Q_OBJECT

public:
    RdpClient client;
    QList<RdpClient> clients;

public slots:
    void take(RdpClient one, QList<RdpClient> many)
    {
        client = one;
        clients = many;
    }
};

TEST(RdpClientTest, TravelsInVariantsAndQueuedCalls)
{
    // Calls and properties by name find the types under these names.
    EXPECT_NE(QMetaType::type("RdpClient"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("QList<RdpClient>"), int(QMetaType::UnknownType));
    EXPECT_EQ(QMetaType::type("RdpClient"), qMetaTypeId<RdpClient>());
    EXPECT_EQ(QMetaType::type("QList<RdpClient>"), qMetaTypeId<QList<RdpClient>>());

    const RdpClient client = fullRecord();
    const QVariant variant = QVariant::fromValue(client);
    ASSERT_TRUE(variant.canConvert<RdpClient>());
    const RdpClient back = variant.value<RdpClient>();
    EXPECT_EQ(back, client);
    EXPECT_EQ(back.login, client.login);
    EXPECT_EQ(back.version, client.version);

    // A queued call copies its arguments through their registered types.
    Sender sender;
    Receiver receiver;
    ASSERT_TRUE(QObject::connect(&sender, &Sender::sent, &receiver, &Receiver::take, Qt::QueuedConnection));
    RdpClient other = client;
    other.id = QStringLiteral("c2");
    emit sender.sent(client, {client, other});
    EXPECT_FALSE(receiver.client);
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.client, client);
    EXPECT_EQ(receiver.clients, (QList<RdpClient>{client, other}));
}

}  // namespace

#include "rdp_client_test.moc"
