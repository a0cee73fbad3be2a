// The other program of a race over the server groups of the preferences:
// once a line comes on standard input it writes or reads one value for each
// of `count` servers of its own, named after `prefix`, in the preferences of
// XDG_CONFIG_HOME, `passes` times over, as fast as it can.
//
//     session_preferences_writer write|read <prefix> <count> <passes>

#include "session/RdpSettingsMethods.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orbel Communications"));
    QCoreApplication::setApplicationName(QStringLiteral("Varno"));
    const QStringList arguments = QCoreApplication::arguments();
    bool counted = false;
    bool passesRead = false;
    const int count = arguments.value(3).toInt(&counted);
    const int passes = arguments.value(4).toInt(&passesRead);
    const bool writes = arguments.value(1) == QLatin1String("write");
    if (arguments.size() != 5 || !counted || !passesRead || count < 1 || passes < 0 ||
        (!writes && arguments.value(1) != QLatin1String("read"))) {
        std::fputs("usage: session_preferences_writer write|read <prefix> <count> <passes>\n", stderr);
        return 2;
    }

    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    for (int i = 0; i < count * passes; ++i) {
        const QString server = QStringLiteral("ws://%1-%2.example:4000/client").arg(arguments[2]).arg(i % count);
        if (writes)
            writeServerValue(server, QStringLiteral("FPSLimit"), i + 1);
        else
            readServerValue(server, QStringLiteral("FPSLimit"), 0);
    }
    return 0;
}
