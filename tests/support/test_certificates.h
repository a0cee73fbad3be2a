#pragma once

// A certificate authority and a server certificate for 127.0.0.1, made with
// openssl in a temporary directory when a test asks for them. Nothing
// private is ever committed; the files go with the object.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

class TestCertificates {
public:
    // Runs openssl (bounded in time); false with the reason in `error`.
    bool create(QString* error);

    QString caPath() const;
    QString certificatePath() const;
    QString keyPath() const;

    QSslCertificate ca() const;
    QSslCertificate certificate() const;
    QSslKey key() const;

    // For a server: the certificate and key, no client certificates asked for.
    QSslConfiguration serverConfiguration() const;
    // For a client that trusts only the test CA and checks the peer.
    QSslConfiguration clientConfiguration() const;

private:
    QString path(const char* name) const;

    QTemporaryDir dir;
};

}  // namespace TestSupport
