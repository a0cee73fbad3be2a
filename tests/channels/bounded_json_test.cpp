// The JSON of client-comm payloads: read as Qt reads it while it holds few
// values, and past that only its first values, with whatever is open
// closed where a whole value ends.

#include "channels/VnBoundedJson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray compact(const QJsonDocument& document)
{
    return document.isNull() ? QByteArray("null document") : document.toJson(QJsonDocument::Compact);
}

TEST(BoundedJson, ADocumentOfFewValuesIsReadAsQtReadsIt)
{
    const QByteArray texts[] = {
        R"({"method": "client-notify", "params": {"clients": [{"client": "a", "name": "Ann", "role": "viewer"}]}})",
        R"([1, -2.5e3, true, false, null, "x", [], {}, [[[]]], {"a": {"b": [1, {"c": null}]}}])",
        // Brackets, commas and quotes inside strings are text.
        R"({"message": "a, [b], {c}: \"d\" \\", "title": "\u005b"})",
        R"(  {"spaced" :	[ 1 ,2 ]	}  )",
        "\"only a string\"",
        // What Qt does not read.
        R"({"a": 1,})",
        R"([1, 2)",
        R"({"a" 1})",
        "",
        "not json",
        R"({"a": 1}} trailing)",
    };
    for (const QByteArray& text : texts)
        EXPECT_EQ(compact(VnBoundedJson::read(text)), compact(QJsonDocument::fromJson(text))) << text.constData();
}

// Of a participant list far longer than any, the first participants are
// read whole, and what follows the list in the document goes with it.
TEST(BoundedJson, ADocumentOfManyValuesKeepsItsFirstOnesWhole)
{
    constexpr int Participants = 40000;  // about 280,000 values
    QByteArray text = R"({"method": "client-notify", "params": {"clients": [)";
    for (int i = 0; i < Participants; ++i) {
        text += QStringLiteral(R"({"client": "a%1", "name": "Ann %1", "role": "viewer"}, )").arg(i).toUtf8();
    }
    text.chop(2);
    text += R"(], "after": 1}})";
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    ASSERT_FALSE(whole.isNull());

    const QJsonDocument read = VnBoundedJson::read(text);
    ASSERT_TRUE(read.isObject()) << text.left(200).constData();
    EXPECT_EQ(read.object().value("method").toString(), "client-notify");
    const QJsonObject params = read.object().value("params").toObject();
    EXPECT_FALSE(params.contains("after"));
    const QJsonArray clients = params.value("clients").toArray();
    const QJsonArray allClients = whole.object().value("params").toObject().value("clients").toArray();
    // Seven values a participant, the first ones all there.
    EXPECT_GT(clients.size(), VnBoundedJson::MostJsonValues / 7 - 2);
    EXPECT_LT(clients.size(), VnBoundedJson::MostJsonValues / 7 + 1);
    for (int i = 0; i < clients.size(); ++i)
        ASSERT_EQ(clients.at(i), allClients.at(i)) << i;
}

// Cut where a value ends, whatever the nesting: arrays in arrays, objects
// whose next member would pass the bound, numbers and words alike.
TEST(BoundedJson, TheCutClosesWhatIsOpenAtTheLastWholeValue)
{
    QByteArray numbers = "[";
    for (int i = 0; i < 2 * VnBoundedJson::MostJsonValues; ++i)
        numbers += QByteArray::number(i) + ',';
    numbers.chop(1);
    numbers += ']';
    const QJsonArray first = VnBoundedJson::read(numbers).array();
    ASSERT_EQ(first.size(), VnBoundedJson::MostJsonValues - 1);  // the array is a value too
    for (int i = 0; i < first.size(); ++i)
        ASSERT_EQ(first.at(i).toInt(), i);

    QByteArray members = "{\"list\": [[";
    for (int i = 0; i < VnBoundedJson::MostJsonValues; ++i)
        members += "{\"k\": true, \"v\": null},";
    members.chop(1);
    members += "]]}";
    const QJsonDocument cut = VnBoundedJson::read(members);
    ASSERT_TRUE(cut.isObject());
    const QJsonArray inner = cut.object().value("list").toArray().at(0).toArray();
    ASSERT_GT(inner.size(), 0);
    for (const QJsonValue& member : inner)
        EXPECT_EQ(member.toObject(), (QJsonObject{{"k", true}, {"v", QJsonValue::Null}}));
}

TEST(BoundedJson, ADocumentDeeperThanQtReadsIsNotRead)
{
    const QByteArray deep =
        QByteArray(VnBoundedJson::MostJsonDepth + 1, '[') + QByteArray(VnBoundedJson::MostJsonDepth + 1, ']');
    EXPECT_TRUE(VnBoundedJson::read(deep).isNull());
    EXPECT_TRUE(QJsonDocument::fromJson(deep).isNull());
    const QByteArray deepest =
        QByteArray(VnBoundedJson::MostJsonDepth, '[') + QByteArray(VnBoundedJson::MostJsonDepth, ']');
    EXPECT_EQ(compact(VnBoundedJson::read(deepest)), compact(QJsonDocument::fromJson(deepest)));
}

}  // namespace
