#pragma once

#include "session/RdpClient.h"

#include <QString>

namespace TestSupport {

// A participant whose name is its id in capitals, so that rows are easy to
// tell apart in expectations.
inline RdpClient participant(const QString& id, const QString& role = QStringLiteral("viewer"),
                             const QString& status = QStringLiteral("viewing"))
{
    return {id, role, status, id.toUpper(), id + QStringLiteral("-login"), QStringLiteral("1")};
}

}  // namespace TestSupport
