/*
 * Finds the network module at run time and makes stacks through its one entry point. shared() and
 * create() both go through loadFactory, which searches once per process and remembers either the
 * factory or the reason there is none.
 */
#include "VeltoCore/assistant/ClaudeNetwork.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>
#include <stdexcept>

namespace velto {

namespace {

using Factory = ClaudeNetwork* (*)(const QList<QByteArray>*);

// Beside the program first, then where the build put it.
Factory loadFactory() {
    static std::once_flag once;
    static Factory factory = nullptr;
    static QString failure;
    // The search is not repeated: after a failure, later calls throw the same stored text.
    std::call_once(once, [] {
        QStringList candidates;
        if (QCoreApplication::instance()) {
            candidates << QCoreApplication::applicationDirPath() +
                              QStringLiteral("/libvelto-claude-network.so");
        }
#ifdef VELTO_CLAUDE_NETWORK_MODULE
        candidates << QStringLiteral(VELTO_CLAUDE_NETWORK_MODULE);
#endif
        for (const QString& path : candidates) {
            if (!QFileInfo::exists(path)) {
                continue;
            }
            // Destroying a QLibrary does not unload the module, so the resolved pointer stays
            // valid after this scope.
            QLibrary library(path);
            if (auto f =
                    reinterpret_cast<Factory>(library.resolve("velto_create_claude_network"))) {
                factory = f;
                return;
            }
            // A later candidate may still succeed; if none does, the last recorded reason is
            // reported.
            failure = library.errorString();
        }
        if (failure.isEmpty()) {
            failure = QStringLiteral("the network module libvelto-claude-network.so is missing");
        }
    });
    if (!factory) {
        throw std::runtime_error(failure.toStdString());
    }
    return factory;
}

} // namespace

std::shared_ptr<ClaudeNetwork> ClaudeNetwork::shared() {
    static std::shared_ptr<ClaudeNetwork> network;
    // If loadFactory throws, network stays null and the next call comes back here.
    if (!network) {
        network.reset(loadFactory()(nullptr));
    }
    return network;
}

std::shared_ptr<ClaudeNetwork>
ClaudeNetwork::create(const QList<QByteArray>& extraCertificatesPEM) {
    return std::shared_ptr<ClaudeNetwork>(loadFactory()(&extraCertificatesPEM));
}

} // namespace velto
