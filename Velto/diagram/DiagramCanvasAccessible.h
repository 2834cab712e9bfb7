#pragma once

// Screen-reader access to the canvas: a group named "Diagram of " + the schema, with one
// child group per card, labelled by kind, name, column count and foreign-key neighbours.
// DiagramCanvasAccessible.cpp also holds the canvas's side: the cards' labels and places.

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QPointer>

namespace velto {

class DiagramCanvas;

/// Makes the accessibility factory answer for every DiagramCanvas; idempotent.
void installDiagramCanvasAccessibility();

class DiagramCanvasAccessible : public QAccessibleWidget {
public:
    explicit DiagramCanvasAccessible(DiagramCanvas* canvas);
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    DiagramCanvas* canvas() const;
};

/// One card; reads its label and place from the canvas's current cards by index.
class DiagramCardAccessible : public QAccessibleInterface {
public:
    DiagramCardAccessible(DiagramCanvas* canvas, int index);
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override;
    int index() const { return m_index; }

private:
    QPointer<DiagramCanvas> m_canvas;
    int m_index;
};

} // namespace velto
