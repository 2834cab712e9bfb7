#pragma once

#include "VeltoCore/connections/ConnectionFolder.h"
#include "VeltoCore/connections/ConnectionProfile.h"
#include "VeltoUI/style/DrawnText.h"
#include "VeltoUI/style/ElidedLabel.h"

#include <QDateTime>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace velto {

/// The small rounded environment tag: its text in its colour (made readable on the tag in the
/// appearance in force) on the same colour at 16 %, its corners rounded by `radius`.
class BadgeView : public QWidget, public DrawnTexts {
public:
    explicit BadgeView(QWidget* parent = nullptr, qreal radius = 4);
    void apply(const QString& text, const QColor& color);
    const QString& text() const { return m_text; }
    const QColor& color() const { return m_color; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QList<DrawnText> drawnTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    qreal m_radius;
};

/// The subtitle of a connection row: the engine name and two spaces, then the profile's
/// summary in a fixed-width face, cut in the middle on one line. Its colours follow the row's
/// highlight.
class SubtitleLabel : public QWidget {
public:
    explicit SubtitleLabel(QWidget* parent = nullptr);
    void set(const QString& engine, const QString& summary, bool highlighted);
    /// The whole text as shown when wide enough.
    QString text() const { return m_engine + QStringLiteral("  ") + m_summary; }
    bool highlighted() const { return m_highlighted; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont engineFont() const;
    QFont summaryFont() const;
    QString m_engine;
    QString m_summary;
    bool m_highlighted = false;
};

/// The row of one saved connection: engine tile, name, environment badge, subtitle, the
/// verified-TLS lock (or the missing-file warning of an SQLite profile) and when it was last
/// used. Made once and configured again for each profile it shows. Main thread.
class ConnectionCell : public QWidget {
public:
    explicit ConnectionCell(QWidget* parent = nullptr);

    /// Fills every part from the profile; `now` is the moment relative dates count from.
    void configure(const ConnectionProfile& profile,
                   const QDateTime& now = QDateTime::currentDateTime());
    /// The row's selection highlight (the selected row of a focused list); rebuilds only the
    /// subtitle, whose colours follow it. The other parts take the row's colours from the
    /// palette the list gives the cell (RowColours::follow).
    void setHighlighted(bool highlighted);
    bool highlighted() const { return m_highlighted; }
    const std::optional<ConnectionProfile>& profile() const { return m_profile; }

    /// `date` relative to `now` in the user's locale, short units, named forms where the
    /// language has them ("yesterday", "3 hr. ago"); wide units spell them out ("3 hours
    /// ago"). One ICU formatter per style serves every row.
    static QString relativeDateText(const QDateTime& date,
                                    const QDateTime& now = QDateTime::currentDateTime(),
                                    bool wideUnits = false);
    /// "\nLast connected " and the date in the locale's short date and time forms.
    static QString lastConnectedLine(const QDateTime& date);
    /// "PostgreSQL", "MySQL", …; a profile without an engine is PostgreSQL.
    static QString engineName(const ConnectionProfile& profile);

    // The parts, for the list and for tests.
    QLabel* tile() const { return m_tile; }
    ElidedLabel* title() const { return m_title; }
    BadgeView* badge() const { return m_badge; }
    SubtitleLabel* subtitle() const { return m_subtitle; }
    QLabel* lock() const { return m_lock; }
    QLabel* lastUsed() const { return m_lastUsed; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshSubtitle();
    /// The badge, symbol and text colours of the profile in the palette of the moment.
    void applyColours();

    QLabel* m_tile = nullptr;
    ElidedLabel* m_title = nullptr;
    BadgeView* m_badge = nullptr;
    SubtitleLabel* m_subtitle = nullptr;
    QLabel* m_lock = nullptr;
    QLabel* m_lastUsed = nullptr;
    std::optional<ConnectionProfile> m_profile;
    bool m_highlighted = false;
};

/// The row of one folder: the folder symbol, its name (editable in place while the user
/// renames it) and how many connections it holds.
class ConnectionFolderCell : public QWidget {
public:
    explicit ConnectionFolderCell(QWidget* parent = nullptr);

    /// Shows the folder and its count; the name shown becomes the one Escape puts back.
    void configure(const ConnectionFolder& folder, int count);
    const std::optional<QUuid>& folderID() const { return m_folderID; }
    const QString& originalName() const { return m_originalName; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* count() const { return m_count; }
    /// The folder symbol, drawn in the palette's highlight colour (readable on the row).
    QLabel* symbol() const { return m_symbol; }

    /// Makes the name editable with all its text selected. `ended` gets the text when
    /// editing ends (Return, Tab, focus lost), and the original name after Escape.
    void beginEditing(std::function<void(const QString&)> ended);
    bool isEditing() const { return bool(m_ended); }
    /// Shows a name without changing `originalName` (the name the store kept).
    void showName(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void endEditing();
    /// The folder symbol's colour on the row's fill.
    QColor symbolColour() const;

    QLabel* m_symbol = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_count = nullptr;
    std::optional<QUuid> m_folderID;
    QString m_originalName;
    std::function<void(const QString&)> m_ended;
};

/// The title of a section header row ("Favorites", "Connections"): small, semibold,
/// secondary colour.
class ConnectionHeaderCell : public QWidget {
public:
    explicit ConnectionHeaderCell(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title->text(); }

private:
    QLabel* m_title = nullptr;
};

} // namespace velto
