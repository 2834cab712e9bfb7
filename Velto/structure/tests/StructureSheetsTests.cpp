// The add-index, add-constraint and conversion sheets, opened by the structure tab from the
// model's flags: what each offers per engine, the statement it previews, and on the local
// PostgreSQL server an index, a foreign key and a conversion added and committed.

#include "Velto/structure/AddConstraintSheet.h"
#include "Velto/structure/AddIndexSheet.h"
#include "Velto/structure/ConversionSheet.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructurePreview.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

// One pass isn't enough where handling an event posts another, so the queue is run several times.
// It waits for no condition: work that needs real time, such as a query on a server, isn't sure to
// be done when this returns.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
    }
}

// The ASSERT lines leave this helper and not the calling test, which goes on after a failed
// snapshot with the failure recorded.
void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/structure");
    QDir().mkpath(dir);
    // Grabbed before the readability check, so nothing the check does to the widget can show in
    // the saved picture.
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("StructureSheetsTests.cpp:43"));
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

/// A table tab in structure mode over a relation, shown offscreen.
struct SheetTab {
    // The tab is put in structure mode before it is shown, and the events are run before the
    // constructor ends, so a test can use design() and sheet() right away.
    SheetTab(std::shared_ptr<DatabaseSession> s, const CatalogRelation& relation)
        : session(std::move(s)),
          model(TableTab::make(session, relation, QList<ColumnFilter>{}, 100)),
          workspace(std::make_unique<WorkspaceModel>(session, QUuid::createUuid(),
                                                     fixture.environment())),
          view(std::make_unique<TableBrowserView>(model, *workspace)) {
        model->setMode(TableTabModel::Mode::structure);
        view->resize(900, 500);
        view->show();
        settle();
    }
    StructureModel& design() const { return *model->structure(); }
    // Gives null both when no sheet is open and when the open one is of another class, so a test's
    // null check covers both. Ask for QDialog to accept any dialog. It settles first because a
    // sheet opens in answer to a flag set on the model, not inside the call that sets it.
    template <typename Sheet>
    Sheet* sheet() const {
        settle();
        return qobject_cast<Sheet*>(view->structureView()->sheet());
    }
    // The order of these members matters. They are built in this order, whatever the initializer
    // list says, and the fixture must exist before `workspace` takes its environment. They are
    // destroyed in reverse, so the view goes before the workspace it was given by reference.
    WorkspaceFixture fixture;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<TableBrowserModel> model;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<TableBrowserView> view;
};

// A combo box has no enabled flag per entry, so it is read from the item behind the entry. The
// kind has to be in the list, stored as an int, and the picker must use a standard item model,
// since both lookups are used as they come.
bool kindEnabled(QComboBox* picker, ConstraintKind kind) {
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    return items->item(picker->findData(int(kind)))->isEnabled();
}

} // namespace

TEST(AddIndexSheet, DesignFollowsTheEngine) {
    struct Row {
        const char* name;
        SQLDialect dialect;
        AddIndexSheet::Fields fields;
        bool unique;
        bool predicate;
        bool concurrently;
    };
    // Three inputs serve five rows. `partial` runs under three dialects, so the same fields give a
    // predicate and a concurrent build for PostgreSQL and neither for MySQL or MongoDB.
    AddIndexSheet::Fields gin;
    gin.keys = "tags";
    gin.method = "gin";
    gin.isUnique = true;
    AddIndexSheet::Fields clustered;
    clustered.keys = "id";
    clustered.method = "clustered";
    clustered.isUnique = true;
    AddIndexSheet::Fields partial;
    partial.keys = "email";
    partial.predicate = "deleted_at IS NULL";
    partial.concurrently = true;
    // Blank but not empty, so the name check in the loop proves that whitespace is dropped. The
    // other two inputs leave the name at its default.
    partial.name = "  \t";
    const QList<Row> rows = {
        {"PostgreSQL gin is never unique", SQLDialect::postgres, gin, false, false, false},
        {"SQL Server clustered may be unique", SQLDialect::mssql, clustered, true, false, false},
        {"PostgreSQL partial, concurrently", SQLDialect::postgres, partial, false, true, true},
        {"MySQL takes no predicate", SQLDialect::mysql, partial, false, false, false},
        {"MongoDB takes no predicate", SQLDialect::mongodb, partial, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const IndexDesign index = AddIndexSheet::design(row.fields, row.dialect);
        EXPECT_EQ(index.isUnique, row.unique);
        EXPECT_EQ(index.predicate.has_value(), row.predicate);
        EXPECT_EQ(index.concurrently, row.concurrently);
        EXPECT_EQ(index.keys, QStringList{row.fields.keys}) << "one item, as typed";
        // Qt compares a null and an empty string as equal, so either form of "no name" passes.
        EXPECT_EQ(index.name, QString()) << "spaces only count as no name";
    }
    EXPECT_EQ(AddIndexSheet::indexMethods(SQLDialect::sqlite), QStringList());
}

TEST(AddConstraintSheet, DefinitionAndCompleteness) {
    AddConstraintSheet::Fields check;
    // The kind isn't set and the result is a CHECK, so that is the default. Only the outer
    // whitespace goes: "  qty >= 0 \t" becomes "qty >= 0" with its inner spaces kept.
    check.expression = "  qty >= 0 \t";
    EXPECT_EQ(AddConstraintSheet::definition(check, nullptr, SQLDialect::postgres),
              "CHECK (qty >= 0)");
    check.notValid = true;
    EXPECT_EQ(AddConstraintSheet::definition(check, nullptr, SQLDialect::postgres),
              "CHECK (qty >= 0) NOT VALID");
    // Copied from `check`, so it still carries that expression and notValid = true. The result
    // must use the columns and ignore both leftovers, as when the kind changes after other fields
    // were filled in.
    AddConstraintSheet::Fields unique = check;
    unique.kind = ConstraintKind::unique;
    unique.columns = "email";
    EXPECT_EQ(AddConstraintSheet::definition(unique, nullptr, SQLDialect::postgres),
              "UNIQUE (email)")
        << "NOT VALID only for checks and foreign keys";
    // The referenced table is left out on purpose. The definition still gives a text, with "…"
    // where the table goes, and isComplete is what tells such a text from a finished one.
    AddConstraintSheet::Fields foreign;
    foreign.kind = ConstraintKind::foreignKey;
    foreign.columns = "customer_id";
    foreign.referencedColumns = "id";
    foreign.onDelete = "CASCADE";
    EXPECT_EQ(AddConstraintSheet::definition(foreign, nullptr, SQLDialect::postgres),
              QString::fromUtf8("FOREIGN KEY (customer_id) REFERENCES … (id) ON DELETE CASCADE"));
    EXPECT_FALSE(AddConstraintSheet::isComplete(foreign)) << "no table chosen";
    // Default fields are a check without an expression, which isn't complete either.
    EXPECT_FALSE(AddConstraintSheet::isComplete(AddConstraintSheet::Fields{}));
}

TEST(AddConstraintSheet, ReferencesOfferNoSystemCatalogs) {
    // Mended: pg_catalog and information_schema sort before "public", so hundreds of system
    // tables, which PostgreSQL refuses as a key's target, came before the user's own.
    Catalog catalog;
    const auto add = [&](OID oid, const char* schema, const char* name) {
        CatalogRelation r;
        r.oid = oid;
        r.schemaName = schema;
        r.name = name;
        catalog.relations.insert(oid, r);
    };
    // The oids put public.orders (3) before billing.customers (4), the reverse of the expected
    // list. So the result shows an order by schema name, not by key or insertion, and the draft's
    // own schema, "public", isn't moved to the front.
    add(1, "pg_catalog", "pg_class");
    add(2, "information_schema", "sql_features");
    add(3, "public", "orders");
    add(4, "billing", "customers");
    TableDesign draft;
    draft.schema = "public";
    draft.dialect = SQLDialect::postgres;
    QStringList names;
    for (const CatalogRelation& r : AddConstraintSheet::referenceableTables(&catalog, draft)) {
        names << r.schemaName + "." + r.name;
    }
    EXPECT_EQ(names, (QStringList{"billing.customers", "public.orders"}));
}

TEST(ConversionSheet, SQLiteOffersTheCastAsAValue) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, Total TEXT)");
    SheetTab tab(session, reloadAndFind(*session, "main", "product"));
    StructureModel& model = tab.design();
    const QUuid id = model.draft().columns[1].id;
    // The type changes first because the sheet builds its suggestion from the new type: TEXT to
    // INTEGER gives the CAST checked below. Setting the conversion column is what then opens the
    // sheet.
    model.changeType(id, QStringLiteral("INTEGER"));
    model.setConversionColumn(id);
    auto* sheet = tab.sheet<ConversionSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("CAST(\"Total\" AS INTEGER)"));
    EXPECT_EQ(sheet->fieldLabel()->text(), QStringLiteral("Value"));
    EXPECT_EQ(sheet->removeButton(), nullptr);
    snapshot(*sheet, "sqlite-conversion");
    // A space, a line break and a space count as empty, so applying the sheet stores no conversion
    // rather than a blank one.
    sheet->field()->setText(" \n ");
    sheet->setConversion();
    settle();
    EXPECT_FALSE(model.draft().columns[1].conversion.has_value()) << "empty removes it";
    EXPECT_FALSE(model.conversionColumn().has_value()) << "closing clears the column";
}

TEST(ConversionSheet, OpensEmptyForAColumnTheDraftLacks) {
    // The tab opened no sheet at all here, so the model's conversion column stayed set.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, Total TEXT)");
    SheetTab tab(session, reloadAndFind(*session, "main", "product"));
    StructureModel& model = tab.design();
    // A fresh UUID matches no column of the draft.
    model.setConversionColumn(QUuid::createUuid());
    // Asks for the base class, so any dialog is found. The cast further down then shows that it
    // isn't a ConversionSheet.
    auto* sheet = tab.sheet<QDialog>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(qobject_cast<ConversionSheet*>(sheet), nullptr);
    EXPECT_TRUE(sheet->findChildren<QWidget*>().isEmpty()) << "nothing in it";
    sheet->reject();
    settle();
    EXPECT_FALSE(model.conversionColumn().has_value()) << "closing clears the column";
    EXPECT_EQ(tab.sheet<QDialog>(), nullptr);
}

TEST(StructureSheets, PostgresIndexForeignKeyAndConversionAreAddedAndCommitted) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString schema = uniqueName("shop");
    // `arg` puts the schema name in at each %1. "Total" is quoted because PostgreSQL folds an
    // unquoted name to lower case, and the conversion and the last catalog query look for the
    // capital T.
    execute(*session,
            QString("CREATE SCHEMA %1;"
                    "CREATE TABLE %1.customers (id integer PRIMARY KEY, name text);"
                    "CREATE TABLE %1.orders (id integer PRIMARY KEY, customer_id integer, "
                    "\"Total\" integer, tags text[]);"
                    "INSERT INTO %1.customers VALUES (1, 'a');"
                    "INSERT INTO %1.orders VALUES (1, 1, 10, '{x}')")
                .arg(schema));
    const CatalogRelation orders = reloadAndFind(*session, schema, "orders");
    {
        // The block ends the tab, its view included, before the session is used for the checks
        // that follow.
        SheetTab tab(session, orders);
        StructureModel& model = tab.design();

        // Add Index: gin with Unique on disables the toggle and drops UNIQUE.
        model.setAddingIndex(true);
        auto* index = tab.sheet<AddIndexSheet>();
        ASSERT_NE(index, nullptr);
        EXPECT_FALSE(index->addButton()->isEnabled()) << "no keys yet";
        // Unique is checked before gin is picked, so choosing the method has to override a choice
        // already made, not just prevent a later one.
        index->uniqueToggle()->setChecked(true);
        index->keysField()->setText("tags");
        index->methodPicker()->setCurrentIndex(index->methodPicker()->findData("gin"));
        EXPECT_FALSE(index->uniqueToggle()->isEnabled());
        EXPECT_EQ(index->uniqueToggle()->toolTip(), "Only B-tree indexes can be unique");
        EXPECT_FALSE(index->preview()->sql().contains("UNIQUE"))
            << index->preview()->sql().toStdString();
        // Enabled here because no transaction is open; the last part of the test opens one and
        // expects the opposite.
        EXPECT_TRUE(index->concurrentlyToggle()->isEnabled());
        snapshot(*index, "postgres-add-index");
        index->add();
        settle();
        // Adding also moves the tab to the section that holds the new item and closes the sheet.
        // The index is in the draft at this point, not yet on the server.
        EXPECT_EQ(model.section(), StructureModel::Section::indexes);
        EXPECT_EQ(model.draft().indexes.last().method, "gin");
        EXPECT_EQ(tab.view->structureView()->sheet(), nullptr);

        // Add Constraint: a foreign key to customers, its key filled in.
        model.setAddingConstraint(true);
        auto* constraint = tab.sheet<AddConstraintSheet>();
        ASSERT_NE(constraint, nullptr);
        // The primary key's note showed under Check and Foreign key too, where it says nothing.
        EXPECT_FALSE(constraint->primaryKeyNote()->isVisibleTo(constraint)) << "a check";
        constraint->kindPicker()->setCurrentIndex(
            constraint->kindPicker()->findData(int(ConstraintKind::unique)));
        settle();
        EXPECT_TRUE(constraint->primaryKeyNote()->isVisibleTo(constraint));
        EXPECT_EQ(constraint->primaryKeyNote()->text(),
                  "The table already has a primary key. Drop it first to define another.");
        // orders has `id` as its primary key, so that kind stays listed but can't be chosen.
        EXPECT_FALSE(kindEnabled(constraint->kindPicker(), ConstraintKind::primaryKey));
        constraint->kindPicker()->setCurrentIndex(
            constraint->kindPicker()->findData(int(ConstraintKind::foreignKey)));
        settle();
        EXPECT_FALSE(constraint->primaryKeyNote()->isVisibleTo(constraint)) << "a foreign key";
        constraint->columnsField()->setText("customer_id");
        QComboBox* references = constraint->referencesPicker();
        // The picker's entries read schema.table, so the text searched for needs both parts.
        references->setCurrentIndex(references->findText(schema + ".customers"));
        settle();
        // Nobody typed this: choosing the table fills in its primary key, which for customers is
        // `id`.
        EXPECT_EQ(constraint->referencedColumnsField()->text(), "id");
        constraint->onDeletePicker()->setCurrentText("CASCADE");
        settle();
        // No name was given, so the statement has no CONSTRAINT clause and leaves the naming to
        // the server.
        EXPECT_EQ(constraint->preview()->sql(),
                  QString("ALTER TABLE %1.orders ADD FOREIGN KEY (customer_id) REFERENCES "
                          "%1.customers (id) ON DELETE CASCADE")
                      .arg(schema));
        snapshot(*constraint, "postgres-add-constraint");
        constraint->add();
        settle();
        EXPECT_EQ(model.section(), StructureModel::Section::constraints);

        // The conversion sheet of "Total" changed to bigint.
        const QUuid total = model.draft().columns[2].id;
        model.changeType(total, "bigint");
        model.setConversionColumn(total);
        auto* conversion = tab.sheet<ConversionSheet>();
        ASSERT_NE(conversion, nullptr);
        EXPECT_EQ(conversion->field()->text(), "\"Total\"::bigint");
        EXPECT_EQ(conversion->fieldLabel()->text(), "USING");
        EXPECT_TRUE(conversion->explanation()->text().startsWith(
            QString::fromUtf8("PostgreSQL converts “Total” to bigint")));
        snapshot(*conversion, "postgres-conversion");
        // Applied with the suggestion untouched, which stores that text as the conversion.
        conversion->setConversion();
        settle();
        EXPECT_EQ(model.draft().columns[2].conversion, QString("\"Total\"::bigint"));

        // One commit carries all three pending changes: the index, the foreign key and the new
        // type.
        runTask(model.commit());
        ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    }
    // `arg` takes a percent sign followed by a digit as a place marker, so the LIKE wildcards pass
    // through unchanged.
    EXPECT_EQ(scalar(*session, QString("SELECT count(*) FROM pg_indexes WHERE schemaname = '%1' "
                                       "AND indexdef LIKE '%gin (tags)%'")
                                   .arg(schema)),
              QString("1"));
    // In pg_constraint, confdeltype 'c' means ON DELETE CASCADE. The foreign key just added is the
    // one row with contype 'f' on this table.
    EXPECT_EQ(scalar(*session, QString("SELECT confdeltype FROM pg_constraint WHERE conrelid = "
                                       "'%1.orders'::regclass AND contype = 'f'")
                                   .arg(schema)),
              QString("c"));
    EXPECT_EQ(scalar(*session, QString("SELECT data_type FROM information_schema.columns WHERE "
                                       "table_schema = '%1' AND column_name = 'Total'")
                                   .arg(schema)),
              QString("bigint"));

    // Inside a transaction CONCURRENTLY can't be chosen.
    {
        // Read again because the commit changed the table; the earlier relation describes it as it
        // was before.
        const CatalogRelation again = reloadAndFind(*session, schema, "orders");
        SheetTab tab(session, again);
        runTask(session->beginTransaction(std::nullopt, false));
        settle();
        tab.design().setAddingIndex(true);
        auto* index = tab.sheet<AddIndexSheet>();
        ASSERT_NE(index, nullptr);
        EXPECT_FALSE(index->concurrentlyToggle()->isEnabled());
        EXPECT_EQ(index->concurrentlyFooter()->text(),
                  QString::fromUtf8("Not available while a transaction is open or in "
                                    "manual-commit mode: it can’t run inside a transaction."));
        // The sheet is closed before the rollback, and the rollback comes before the DROP SCHEMA,
        // which would otherwise run inside the open transaction and not last.
        index->reject();
        execute(*session, "ROLLBACK");
    }
    execute(*session, QString("DROP SCHEMA %1 CASCADE").arg(schema));
}
