#pragma once

// What the parameters sheet shows and collects for one ParameterRequest: one row per
// placeholder with its typed text or NULL, prefilled from the values given last time in
// the tab. The sheet view binds its fields to this; it validates nothing. Main thread.

#include "Velto/query/QueryEditorModel.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace velto {

class ParametersSheetModel {
public:
    /// Fills texts and NULL marks from `previous` (by key; a NULL for a quoted-name
    /// placeholder is ignored, keys the request lacks too) and focuses the first row that
    /// is not NULL.
    ParametersSheetModel(ParameterRequest request, const QueryParameters::Values& previous);

    const ParameterRequest& request() const { return m_request; }
    /// "A value for this query" for one placeholder, else "Values for this query".
    QString title() const;
    /// The line under the title.
    static QString subtitle();

    QString text(const QString& key) const { return m_texts.value(key); }
    void setText(const QString& key, const QString& text) { m_texts.insert(key, text); }
    bool isNull(const QString& key) const { return m_nulls.contains(key); }
    /// Ticks or unticks NULL; the typed text stays. Quoted-name placeholders cannot be NULL.
    void setNull(const QString& key, bool null);
    /// The field's prompt: "NULL" while marked NULL, "Name" for a quoted-name placeholder,
    /// else "Value".
    QString prompt(const QString& key) const;
    /// The key of the field that has the focus.
    const std::optional<QString>& focused() const { return m_focused; }
    void setFocused(std::optional<QString> key) { m_focused = std::move(key); }

    /// One entry per placeholder: none for NULL, else the typed text (empty when nothing
    /// was typed).
    QueryParameters::Values values() const;
    /// The Run answer: hands values() to the request's proceed.
    void run() const;

private:
    const QueryParameters::Placeholder* placeholder(const QString& key) const;

    ParameterRequest m_request;
    QHash<QString, QString> m_texts;
    QSet<QString> m_nulls;
    std::optional<QString> m_focused;
};

} // namespace velto
