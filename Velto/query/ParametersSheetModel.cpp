/*
 * Keeps the sheet's answers in two stores keyed by placeholder: the typed texts and a set of NULL
 * marks. The constructor seeds both from the previous values, the setters change them, and
 * values() merges them into the entries that run() hands to the request's callback. A NULL mark
 * outranks a text without erasing it, so unticking NULL brings the text back.
 */
#include "Velto/query/ParametersSheetModel.h"

namespace velto {

ParametersSheetModel::ParametersSheetModel(ParameterRequest request,
                                           const QueryParameters::Values& previous)
    : m_request(std::move(request)) {
    for (const QueryParameters::Placeholder& p : m_request.placeholders) {
        const auto found = previous.find(p.key);
        if (found == previous.end()) {
            continue;
        }
        if (found.value()) {
            m_texts.insert(p.key, *found.value());
        } else if (!p.isIdentifier) {
            m_nulls.insert(p.key);
        }
    }
    // Has to come after the loop above, because it reads the NULL marks set there. When all
    // placeholders are NULL, or there are none, m_focused stays empty.
    for (const QueryParameters::Placeholder& p : m_request.placeholders) {
        if (!m_nulls.contains(p.key)) {
            m_focused = p.key;
            break;
        }
    }
}

QString ParametersSheetModel::title() const {
    return m_request.placeholders.size() == 1 ? QStringLiteral("A value for this query")
                                              : QStringLiteral("Values for this query");
}

QString ParametersSheetModel::subtitle() {
    return QStringLiteral("Sent separately from the SQL, so any text is safe. Empty is an empty "
                          "string; NULL is NULL.");
}

// The pointer leads into m_request's own list, so it is good only while that list is unchanged; an
// unknown key gives nullptr.
const QueryParameters::Placeholder* ParametersSheetModel::placeholder(const QString& key) const {
    for (const QueryParameters::Placeholder& p : m_request.placeholders) {
        if (p.key == key) {
            return &p;
        }
    }
    return nullptr;
}

void ParametersSheetModel::setNull(const QString& key, bool null) {
    const QueryParameters::Placeholder* p = placeholder(key);
    if (!p || p->isIdentifier) {
        return;
    }
    if (null) {
        m_nulls.insert(key);
    } else {
        m_nulls.remove(key);
    }
}

QString ParametersSheetModel::prompt(const QString& key) const {
    if (m_nulls.contains(key)) {
        return QStringLiteral("NULL");
    }
    const QueryParameters::Placeholder* p = placeholder(key);
    return p && p->isIdentifier ? QStringLiteral("Name") : QStringLiteral("Value");
}

QueryParameters::Values ParametersSheetModel::values() const {
    QueryParameters::Values values;
    // With the text "5" for a, the text "x" plus a NULL mark for b, and nothing typed for c, this
    // gives a = "5", b = nullopt and c = an empty string that is present, not NULL.
    for (const QueryParameters::Placeholder& p : m_request.placeholders) {
        if (m_nulls.contains(p.key)) {
            values.insert(p.key, std::nullopt);
        } else {
            values.insert(p.key, m_texts.value(p.key));
        }
    }
    return values;
}

void ParametersSheetModel::run() const {
    if (m_request.proceed) {
        m_request.proceed(values());
    }
}

} // namespace velto
