/*
 * Makes a throwaway CA and a server certificate by running the openssl program, then loads them
 * into Qt's TLS types. create must succeed before the accessors are of use: it writes the files
 * into the temporary directory, and ca, certificate and key read them again on each call. The two
 * configurations are built from these, one for each end of a test connection.
 */
#include "tests/support/test_certificates.h"

#include <QFile>
#include <QProcess>

namespace TestSupport {

namespace {

constexpr int OpensslTimeoutMs = 20000;

bool openssl(const QStringList& arguments, const QString& workingDirectory, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    // Puts openssl's diagnostics, which go to standard error, into the readAll() that builds the
    // failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Also false when openssl could not be started, for instance because it is not installed;
    // errorString() then tells the reason.
    if (!process.waitForFinished(OpensslTimeoutMs)) {
        process.kill();
        // Gives the killed process up to a second to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        *error = QStringLiteral("openssl %1 did not finish: %2").arg(arguments.first(), process.errorString());
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error =
            QStringLiteral("openssl %1 failed: %2").arg(arguments.first(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// An unreadable file gives an empty array, from which Qt makes a null certificate or key, so a
// missing file shows up there and not as an error here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

bool TestCertificates::create(QString* error)
{
    // The directory is made when the object is constructed; this is where a failure of that is
    // reported.
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary directory: %1").arg(dir.errorString());
        return false;
    }
    const QString work = dir.path();
    {
        // The inner scope closes the file, which flushes it to disk before openssl reads it by
        // name.
        QFile extensions(path("server.ext"));
        if (!extensions.open(QIODevice::WriteOnly)) {
            *error = extensions.errorString();
            return false;
        }
        extensions.write(
            "basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    }
    // Shared by both key pairs. -nodes leaves the keys unencrypted, so key() can load its file
    // without a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: the CA key and certificate come first, then the server's key and request,
    // and the last command signs that request with the CA files. The first failure stops the
    // chain, so the error is that of the command that failed. The bare file names resolve in the
    // working directory.
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                   QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=Varno Test CA"),
                                   QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                   QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   work, error) &&
           openssl(
               QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                               QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
               work, error) &&
           openssl(QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                               QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                               QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                               QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                               QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                   work, error);
}

QString TestCertificates::path(const char* name) const
{
    return dir.filePath(QLatin1String(name));
}

QString TestCertificates::caPath() const
{
    return path("ca.pem");
}

QString TestCertificates::certificatePath() const
{
    return path("server.pem");
}

QString TestCertificates::keyPath() const
{
    return path("server.key");
}

QSslCertificate TestCertificates::ca() const
{
    return QSslCertificate(readAll(caPath()), QSsl::Pem);
}

QSslCertificate TestCertificates::certificate() const
{
    return QSslCertificate(readAll(certificatePath()), QSsl::Pem);
}

QSslKey TestCertificates::key() const
{
    // The algorithm has to match the ec key type that create asks for, or the key comes out null.
    return QSslKey(readAll(keyPath()), QSsl::Ec, QSsl::Pem);
}

QSslConfiguration TestCertificates::serverConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate());
    tls.setPrivateKey(key());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default list instead of adding to it, so a certificate from a system CA is
    // refused too.
    tls.setCaCertificates({ca()});
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

}  // namespace TestSupport
