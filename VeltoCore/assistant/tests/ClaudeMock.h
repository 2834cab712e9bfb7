#pragma once

// A local HTTPS mock of the Messages API (claude_mock.py beside this file) with a certificate
// from a CA made for the test run. Nothing leaves the machine.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

namespace velto::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline bool runOpenSSL(const QString& dir, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

class ClaudeMock {
public:
    ClaudeMock() {
        const QString d = dir.path();
        QFile ext(d + QStringLiteral("/ext.cnf"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        ext.close();
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
        ok = runOpenSSL(d, QStringList{"req", "-x509"} + ec +
                               QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                           "-subj", "/CN=Velto Assistant Test CA"}) &&
             runOpenSSL(d, QStringList{"req"} + ec +
                               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                           "/CN=127.0.0.1"}) &&
             runOpenSSL(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                            "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
                            "-extfile", "ext.cnf"});
        if (!ok) {
            return;
        }
        QFile ca(d + QStringLiteral("/ca.pem"));
        ca.open(QIODevice::ReadOnly);
        caPEM = ca.readAll();
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(VELTO_SOURCE_DIR "/VeltoCore/assistant/tests/claude_mock.py"),
                       d + QStringLiteral("/server.pem"), d + QStringLiteral("/server.key")});
        ok = process.waitForReadyRead(20000) && process.canReadLine();
        if (ok) {
            port = process.readLine().trimmed().toInt();
        }
    }
    ~ClaudeMock() {
        process.kill();
        process.waitForFinished(5000);
    }

    QUrl url(const QString& fixture) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(fixture));
    }

    /// The records written so far, waiting up to `wait` for at least `atLeast` new ones.
    std::vector<json> take(size_t atLeast = 0, std::chrono::milliseconds wait = 5s) {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            while (process.canReadLine()) {
                pending.push_back(json::parse(process.readLine().toStdString()));
            }
            if (pending.size() >= atLeast || timer.elapsed() > wait.count()) {
                break;
            }
            // The client's sockets need the event loop too, and a nested loop, not
            // processEvents, is what runs deferred deletes.
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
            process.waitForReadyRead(5);
        }
        return std::exchange(pending, {});
    }

    QTemporaryDir dir;
    QProcess process;
    QByteArray caPEM;
    int port = 0;
    bool ok = false;
    std::vector<json> pending;
};

} // namespace velto::test
