// The assistant's HTTP stack on Qt Network, loaded at the first request.

#include "VeltoCore/assistant/ClaudeNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <openssl/x509.h>

#include <cstdlib>

namespace velto {

namespace {

class QtLoad final : public ClaudeLoad {
public:
    // A read of a fast answer can hold hundreds of kilobytes; parsed at once it held the main
    // thread for a frame or more. The bytes go to the sink in pieces of this size, one per
    // turn.
    static constexpr qint64 kPiece = 16 * 1024;
    // What the reply may hold ahead of the sink; beyond it the socket is not read, so a peer
    // that sends faster than the answer is taken waits. Unbounded, a flood of lines that
    // make no event filled 1.8 GB in two seconds.
    static constexpr qint64 kReadAhead = 256 * 1024;

    QtLoad(QNetworkReply* reply, ClaudeLoadSink* sink) : m_reply(reply), m_sink(sink) {
        // Our connections hang off a context of our own: the reply's internal ones (abort among
        // them) must survive when ours go.
        QObject* context = &m_context;
        // The HTTP thread hears of the size only once it has the request in hand: set before
        // that, it stayed unknown there and the socket was read on without limit.
        reply->setReadBufferSize(kReadAhead);
        QObject::connect(reply, &QNetworkReply::requestSent, context,
                         [reply] { reply->setReadBufferSize(kReadAhead); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this] { reportHead(); });
        QObject::connect(reply, &QNetworkReply::readyRead, context, [this] {
            if (!m_drainScheduled) {
                passPiece();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, context, [this] {
            m_bodyEnded = true;
            if (!m_drainScheduled) {
                passPiece();
            }
        });
    }
    ~QtLoad() override {
        QObject::disconnect(m_reply, nullptr, &m_context, nullptr);
        if (m_reply) {
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

private:
    void reportHead() {
        if (m_headReported || !m_reply) {
            return;
        }
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return;
        }
        m_headReported = true;
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const auto& pair : m_reply->rawHeaderPairs()) {
            headers << pair;
        }
        m_sink->head(status.toInt(), headers);
    }

    // Passes one piece of what has arrived, or the end once the body is passed on. Every sink
    // call is the last thing done here: the sink may end the load, and this with it.
    void passPiece() {
        m_drainScheduled = false;
        if (!m_reply) {
            return;
        }
        if (m_bodyEnded && transportFailed()) {
            m_sink->failed(m_reply->errorString());
            return;
        }
        reportHead();
        if (m_reply->bytesAvailable() <= 0) {
            if (m_bodyEnded) {
                reportEnd();
            }
            return;
        }
        const QByteArray bytes = m_reply->read(kPiece);
        if (m_reply->bytesAvailable() > 0 || m_bodyEnded) {
            // Cancelled with m_context if the sink ends the load.
            m_drainScheduled = true;
            QTimer::singleShot(0, &m_context, [this] { passPiece(); });
        }
        m_sink->data(bytes);
    }

    bool transportFailed() const {
        const QNetworkReply::NetworkError error = m_reply->error();
        // An HTTP status that Qt files as an error (404, 500…) is an answer, not a failure.
        const bool httpStatus = (error >= QNetworkReply::ContentAccessDenied &&
                                 error <= QNetworkReply::UnknownContentError) ||
                                (error >= QNetworkReply::InternalServerError &&
                                 error <= QNetworkReply::UnknownServerError);
        return error != QNetworkReply::NoError && !httpStatus;
    }

    void reportEnd() {
        if (!m_headReported) {
            m_headReported = true;
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            m_sink->head(status.isValid() ? status.toInt() : 0, {});
        }
        m_sink->finished();
    }

    QObject m_context;
    QPointer<QNetworkReply> m_reply;
    ClaudeLoadSink* m_sink;
    bool m_headReported = false;
    bool m_bodyEnded = false;
    bool m_drainScheduled = false;
};

// OpenSSL's default certificate file, named by SSL_CERT_FILE when that is set. Qt reads the
// system's certificate folders itself and never looks at the variable, so a bundle given
// there would be ignored without this.
QList<QSslCertificate> defaultFileCertificates() {
    const char* named = std::getenv(X509_get_default_cert_file_env());
    const QString file =
        QString::fromLocal8Bit(named && *named ? named : X509_get_default_cert_file());
    return QSslCertificate::fromPath(file, QSsl::Pem);
}

class QtNetwork final : public ClaudeNetwork {
public:
    explicit QtNetwork(const QList<QByteArray>& extra) {
        m_tls = QSslConfiguration::defaultConfiguration();
        m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QList<QSslCertificate> roots = m_tls.caCertificates();
        for (const QSslCertificate& certificate : defaultFileCertificates()) {
            if (!roots.contains(certificate)) {
                roots << certificate;
            }
        }
        for (const QByteArray& pem : extra) {
            roots << QSslCertificate::fromData(pem, QSsl::Pem);
        }
        m_tls.setCaCertificates(roots);
    }

    std::unique_ptr<ClaudeLoad> start(const ClaudeHTTPRequest& request,
                                      ClaudeLoadSink* sink) override {
        QNetworkRequest r(request.url);
        // Every answer but the one asked for is an error: the key must not follow a redirect.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
        r.setTransferTimeout(int(request.idleTimeout.count()));
        r.setSslConfiguration(m_tls);
        for (const auto& [name, value] : request.headers) {
            r.setRawHeader(name, value);
        }
        QNetworkReply* reply = m_manager.sendCustomRequest(r, request.method, request.body);
        return std::make_unique<QtLoad>(reply, sink);
    }

private:
    QNetworkAccessManager m_manager;
    QSslConfiguration m_tls;
};

} // namespace

} // namespace velto

extern "C" Q_DECL_EXPORT velto::ClaudeNetwork*
velto_create_claude_network(const QList<QByteArray>* extraCertificatesPEM) {
    return new velto::QtNetwork(extraCertificatesPEM ? *extraCertificatesPEM : QList<QByteArray>{});
}
