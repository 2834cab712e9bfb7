/*
 * Parses the embedded JSON resource into one process-wide object on first use and looks up strings
 * in it, with a failed open, parse or lookup giving an empty result.
 */
#include "Velto/updates/InfoDictionary.h"

#include <QFile>

namespace velto {

const nlohmann::json& InfoDictionary::main() {
    static const nlohmann::json info = [] {
        QFile file(QString::fromLatin1(resourcePath));
        if (!file.open(QIODevice::ReadOnly)) {
            return nlohmann::json::object();
        }
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, a syntax error yields a discarded value, which the
        // is_object() test turns into the empty object.
        nlohmann::json parsed = nlohmann::json::parse(
            bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }();
    return info;
}

QString InfoDictionary::text(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) {
        return {};
    }
    const auto it = info.find(key);
    return it != info.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

} // namespace velto
