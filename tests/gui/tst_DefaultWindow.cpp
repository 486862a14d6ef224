// The main window at the size it gets when none is stored, on a screen of a desktop of today
// (the offscreen platform's own screen is 800x600, smaller than any such desktop).

#include "AppFixture.h"

#include "gui/app/MainWindow.h"
#include "ui/Language.h"

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

class tst_DefaultWindow : public QObject
{
    Q_OBJECT
private slots:
    void nothingScrollsAtTheDefaultSize_data();
    void nothingScrollsAtTheDefaultSize();
    void firstStartCentresAWindowWhereEveryTabFits_data();
    void firstStartCentresAWindowWhereEveryTabFits();
};

void tst_DefaultWindow::nothingScrollsAtTheDefaultSize_data()
{
    QTest::addColumn<QString>("language");
    for (const QString &name : Language::shippedNames())
        QTest::newRow(qPrintable(name)) << name;
}

void tst_DefaultWindow::nothingScrollsAtTheDefaultSize()
{
    QFETCH(QString, language);
    // The window gets its default size in English; the user then picks `language`.
    TestHome home;
    QVERIFY(writeSettledSettings(home));
    AppFixture app(home);
    QVERIFY(showWindowWithoutProfileDialog(app));
    MainWindow &window = app.program->mainWindow();
    const QSize size = window.size();
    chooseLanguage(app, language);
    QCOMPARE(window.size(), size);
    for (QTabBar *bar : window.findChildren<QTabBar *>()) {
        if (!bar->isVisible())
            continue;
        QTRY_VERIFY2(bar->tabRect(bar->count() - 1).right() < bar->width(), qPrintable(bar->parent()->objectName()));
        // The scroll arrows are tool buttons of the bar, shown only when the tabs do not fit.
        for (QToolButton *arrow : bar->findChildren<QToolButton *>())
            QVERIFY2(!arrow->isVisible(), qPrintable(bar->parent()->objectName()));
    }
    // The download list's columns, its status column wide enough for the longest failure of the
    // language, fit the list as well.
    window.pages()->setCurrentIndex(MainWindow::DownloadsPage);
    auto *downloads = window.pages()->currentWidget()->findChild<QTreeView *>(QStringLiteral("downListView"));
    QVERIFY(downloads);
    QTRY_VERIFY2(downloads->header()->length() <= downloads->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(downloads->header()->length()).arg(downloads->viewport()->width())));
}

void tst_DefaultWindow::firstStartCentresAWindowWhereEveryTabFits_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("English");
    QTest::newRow("Czech") << QStringLiteral("Czech");
    QTest::newRow("German") << QStringLiteral("German");
}

void tst_DefaultWindow::firstStartCentresAWindowWhereEveryTabFits()
{
    QFETCH(QString, language);
    TestHome home;
    // Nothing stored of the window: as on a first start, after the language was chosen.
    QVERIFY(writeSettledSettings(home, "[General]\r\nLanguage=" + language.toLatin1() + "\r\n"));
    AppFixture app(home);
    QVERIFY(showWindowWithoutProfileDialog(app));
    MainWindow &window = app.program->mainWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(qAbs(window.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window.frameGeometry().center().y() - screen.center().y()) <= 1);
    QTabWidget *tabs = window.pages();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i); // only the page shown is laid out
        QWidget *page = tabs->widget(i);
        const QSize wanted = page->sizeHint().expandedTo(page->minimumSizeHint());
        QVERIFY2(page->width() >= wanted.width() && page->height() >= wanted.height(),
                 qPrintable(QStringLiteral("%1: %2x%3 of %4x%5").arg(tabs->tabText(i)).arg(page->width()).arg(page->height())
                                .arg(wanted.width()).arg(wanted.height())));
    }
}


int main(int argc, char *argv[])
{
    // A 1280x1024 screen for the offscreen platform, described in a file of its own.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screen.json"));
    if (!folder.isValid()
        || !writeFile(config, R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                              R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"))
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    tst_DefaultWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DefaultWindow.moc"
