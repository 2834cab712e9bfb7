// The welcome window's content and nothing else: its menu titles, texts, fonts, sizes and
// engine tiles, laid out as it lays them out, with no model, store, icons or services. What
// this costs by its first paint is what Qt charges for the text that window shows; velto
// against it is what the app adds on top. Keep it in step with the welcome window.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

class Tiles : public QWidget {
public:
    Tiles() { setFixedSize(6 * 46 - 5 * 6 + 40, 46 + 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        static const char* const marks[] = {"Pg", "My", "SS", "SQ", "Mo", "Re"};
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font;
        font.setPixelSize(19);
        font.setBold(true);
        p.setFont(font);
        for (int i = 0; i < 6; ++i) {
            const qreal d = i - 2.5;
            p.save();
            p.translate(20 + i * 40 + 23, 8 + 23 + 1.2 * d * d);
            p.rotate(4 * d);
            p.translate(-23, -23);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv(i * 50, 160, 210));
            p.drawRoundedRect(QRectF(0, 0, 46, 46), 11, 11);
            p.setPen(Qt::white);
            p.drawText(QRectF(0, 0, 46, 46), Qt::AlignCenter, QString::fromLatin1(marks[i]));
            p.restore();
        }
    }
};

QLabel* label(const QString& text, qreal pointDelta = 0, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() + pointDelta);
    f.setWeight(weight);
    l->setFont(f);
    return l;
}

QWidget* hero() {
    auto* hero = new QWidget;
    hero->setFixedWidth(300);
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(30, 46, 30, 22);
    column->setSpacing(0);
    column->addStretch(1);
    auto* name = new QLabel(QStringLiteral("Velto"));
    QFont big = name->font();
    big.setPointSizeF(21);
    big.setWeight(QFont::Bold);
    name->setFont(big);
    column->addWidget(name);
    column->addWidget(new QLabel(QStringLiteral(
        "PostgreSQL, MySQL, SQL Server,\nSQLite, MongoDB and Redis,\nin one Linux app.")));
    column->addSpacing(30);
    const char* const titles[] = {"New Connection…", "Open SQLite File…", "Connect from URL…",
                                  "Import Connections"};
    const char* const details[] = {"Any of six databases", "Opens it right away",
                                   "postgres://localhost:5432", "TablePlus, .env, ~/.pgpass"};
    const char* const keys[] = {"Ctrl+N", "Ctrl+O", "Shift+Ctrl+V", ""};
    for (int i = 0; i < 4; ++i) {
        auto* row = new QPushButton;
        row->setFlat(true);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(42, 7, 0, 7);
        line->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(QString::fromUtf8(titles[i]), 0, QFont::Medium));
        texts->addWidget(label(QString::fromUtf8(details[i]), -1.5));
        line->addLayout(texts, 1);
        if (*keys[i]) {
            auto* k = new QLabel(QString::fromLatin1(keys[i]));
            QFont mono(QStringLiteral("monospace"));
            mono.setStyleHint(QFont::Monospace);
            mono.setPointSizeF(k->font().pointSizeF() - 2.5);
            k->setFont(mono);
            line->addWidget(k);
        }
        row->setMinimumHeight(line->sizeHint().height());
        column->addWidget(row);
    }
    column->addSpacing(20);
    column->addStretch(1);
    column->addWidget(label(QStringLiteral("Version 0.1.0 · SQLite 3.40.1"), -2));
    return hero;
}

QWidget* emptyState() {
    auto* empty = new QWidget;
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(new Tiles, 0, Qt::AlignHCenter);
    auto* title = label(QStringLiteral("Connect to your first database"), 4, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral(
        "A PostgreSQL, MySQL, SQL Server, MongoDB or Redis server, or a SQLite file. Paste a "
        "connection URL, drop a file here, or bring your connections over from TablePlus."));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFixedWidth(360);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* create = new QPushButton(QStringLiteral("New Connection…"));
    create->setDefault(true);
    buttons->addWidget(create);
    buttons->addWidget(new QPushButton(QStringLiteral("Import from TablePlus…")));
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* sample =
        new QPushButton(QStringLiteral("✦ Nothing to connect to yet? Try the sample database"));
    sample->setFlat(true);
    column->addWidget(sample, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    for (const char* title : {"File", "Edit", "View", "Query", "Table", "Window", "Help"}) {
        window.menuBar()->addMenu(QString::fromLatin1(title));
    }
    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(hero());
    row->addWidget(emptyState(), 1);
    window.setCentralWidget(central);
    central->setFixedSize(860, 540);
    window.show();
    return app.exec();
}
