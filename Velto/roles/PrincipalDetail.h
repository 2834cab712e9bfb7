#pragma once

// What the detail pages of roles and of accounts share: the scrolling page with its margins
// and width, rebuilt whole while keeping its scroll position; the header (badge, name, tags,
// summary, Edit… and Drop…); the state of the privileges (loading, failed, empty) and their
// footer (Grant… and a caption); and the label helpers. A page runs no query: it reads its
// model and hands every change to it.

#include "ClientCore/PGError.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velto {

class PrincipalDetail : public QScrollArea {
    Q_OBJECT
public:
    /// The least width its content is laid out for: about what is left to it beside the
    /// sidebar, the list and the inspector of a 1000-pixel window, and room for a privilege's
    /// "…" beside its tags (its rows ran 4 pixels past the page at 240).
    static constexpr int kMinimumWidth = 250;

    QPushButton* editButton() const { return m_edit; }
    QPushButton* dropButton() const { return m_drop; }
    QPushButton* grantButton() const { return m_grant; }

protected:
    /// What the header shows.
    struct Header {
        QString symbol;
        QColor tint;
        QString name;
        /// Drawn in the secondary colour right after the name (an account's "@host").
        QString suffix;
        QList<std::pair<QString, QColor>> tags;
        QString summary;
        std::optional<QString> comment;
        /// Edit… and Drop… show unless the principal is built in.
        bool hasButtons = true;
        bool editEnabled = true;
        QString editToolTip;
        bool dropEnabled = true;
        QString dropToolTip;
        std::function<void()> edit;
        std::function<void()> drop;
        Qt::Alignment buttonsAlignment = Qt::AlignTop;
    };

    explicit PrincipalDetail(QWidget* parent);

    void resizeEvent(QResizeEvent* event) override;

    /// Builds a new page from `fill`, which adds the sections to the column, and puts it in
    /// place of the old one at the same scroll position. The buttons are made again.
    void rebuild(const std::function<void(QVBoxLayout* column, QWidget* page)>& fill);
    QWidget* header(const Header& header);
    /// The privileges' failure in red, else "nothing" in the secondary colour when there are
    /// none and none are on their way, then a small busy bar while they load.
    void addPrivilegesState(QVBoxLayout* column, QWidget* box, const std::optional<PGError>& error,
                            bool empty, bool loading, const QString& nothing);
    /// Grant… (when `canGrant`) and the caption (when not empty) under the privileges.
    void addPrivilegesFooter(QVBoxLayout* column, QWidget* box, bool canGrant,
                             const QString& caption, std::function<void()> grant);
    /// Forgets the Grant… button, which goes with the block it was in.
    void forgetGrantButton() { m_grant = nullptr; }

    /// A word-wrapped label in `font`.
    static QLabel* label(const QString& text, const QFont& font, QWidget* parent);
    /// A callout label in the secondary colour.
    QLabel* secondaryLabel(const QString& text, QWidget* parent) const;
    /// A symbol in `colourOf` the palette, drawn again when the appearance changes.
    static QLabel* symbolLabel(const QString& symbol, SymbolIcon::PaletteColour colourOf, int size,
                               QWidget* parent);

private:
    /// The page's side margins: the pane may have only a few hundred pixels.
    static constexpr int kMargin = 12;

    /// The header of the page shown (a HeaderBox), its buttons placed for the page's width.
    QPointer<QWidget> m_header;
    QPushButton* m_edit = nullptr;
    QPushButton* m_drop = nullptr;
    QPushButton* m_grant = nullptr;
};

} // namespace velto
