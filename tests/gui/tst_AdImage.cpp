/*
 * Tests the advert banner control. It loads its library from a list of candidate files, draws the
 * adverts, moves to the next one after a minimum display time and passes each click's address to
 * an opener callback. A small Banner wrapper builds the control with a scripted prompter and
 * records the opened addresses. The tests then read status flags, signal counts and prompter
 * messages. The failure rows expect exactly one message and a control that draws nothing. The path
 * rows check how libraryFilesFor turns the binary's folder into candidate library paths, and that
 * copies placed in the working folder or beside the binary are not loaded.
 */
#include "AppFixture.h"
#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "gui/app/MainWindow.h"
#include "gui/ui/AdImage.h"
#include "ui/VersionCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A banner on the given library files, collecting the addresses it opens.
struct Banner
{
    // Members are initialised in declaration order, so prompter and opened already exist when the
    // control is built with them and the click callback appends to opened.
    explicit Banner(const QStringList &libraryFiles)
        : image(prompter, [this](const QString &address) { opened << address; }, libraryFiles)
    {
        // plantedLibrariesAreNotLoaded reads started() straight after construction, without
        // waiting for an event. So the library is loaded or rejected within start().
        image.start();
        image.show();
    }
    // Clicks the control's centre with no modifier keys.
    void click() { QTest::mouseClick(&image, Qt::LeftButton, {}, image.rect().center()); }
    // Whether the control shows one colour only (nothing drawn).
    bool blank()
    {
        // Compares every pixel with the top-left one. A grab of size zero has no pixels, so it
        // also counts as blank.
        const QImage shown = image.grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != shown.pixel(0, 0))
                    return false;
        return true;
    }

    ScriptedPrompter prompter;
    QStringList opened;
    TAdImage image;
};
} // namespace

class tst_AdImage : public QObject
{
    Q_OBJECT
private slots:
    void libraryDrawsRotatesAndHandsOverClicks();
    void withoutNetworkAClickOpensNothing();
    void failures_data();
    void failures();
    void mainWindowShowsTheBannerCentred();
    void libraryFilesFollowTheBinary_data();
    void libraryFilesFollowTheBinary();
    void plantedLibrariesAreNotLoaded();
};

void tst_AdImage::libraryDrawsRotatesAndHandsOverClicks()
{
    TestHome home;
    // ADVERT_LIBRARY is the path of the working advert library, supplied by the build.
    Banner banner({QStringLiteral(ADVERT_LIBRARY)});
    QVERIFY(QTest::qWaitForWindowExposed(&banner.image));
    QVERIFY(banner.prompter.messages.isEmpty());
    QVERIFY(banner.image.started());
    QCOMPARE(banner.image.size(), QSize(468, 60));
    QVERIFY(!banner.blank());
    // Status() is a set of bit flags, so each check masks one flag.
    QVERIFY(banner.image.Status() & AdWinsockStarted);

    // The spies must exist before the click; one click is expected to give exactly one of each
    // signal.
    QSignalSpy clicks(&banner.image, &TAdImage::OnClick);
    QSignalSpy requests(&banner.image, &TAdImage::OnNetworkRequest);
    QSignalSpy counted(&banner.image, &TAdImage::OnAdCounted);
    banner.click();
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(counted.size(), 1);
    QCOMPARE(banner.opened.size(), 1);
    QVERIFY(banner.opened.first().startsWith(QStringLiteral("http://")));
    QVERIFY(banner.image.Status() & AdClickHasWorked);

    // The next advert comes after the display time: another picture, another address.
    const QImage first = banner.image.grab().toImage();
    // A 10 ms display time lets the next advert come up within QTRY_VERIFY's default wait.
    banner.image.setMinimumAdDisplayTime(10);
    QTRY_VERIFY(banner.image.grab().toImage() != first);
    // Raising the display time back to 60000 keeps the picture from changing again before the
    // second click, so that click belongs to the second advert.
    banner.image.setMinimumAdDisplayTime(60000);
    banner.click();
    QCOMPARE(banner.opened.size(), 2);
    QVERIFY(banner.opened.at(1) != banner.opened.at(0));

    // Setting a proxy and then clearing it with an empty host must raise no message and log no
    // error.
    banner.image.setProxy(QStringLiteral("proxy.example"), 3128);
    banner.image.setProxy(QString(), 80);
    QVERIFY(banner.prompter.messages.isEmpty());
    QVERIFY(home.errorLogLines().isEmpty());
}

void tst_AdImage::withoutNetworkAClickOpensNothing()
{
    Banner banner({QStringLiteral(ADVERT_LIBRARY)});
    // The network starts as up. Switching it off clears AdNetworkIsUp, and a click then sets
    // AdClickHasFailed instead of opening an address.
    QVERIFY(banner.image.NetworkIsUp());
    banner.image.setNetworkIsUp(false);
    QVERIFY(!banner.image.NetworkIsUp());
    QVERIFY(!(banner.image.Status() & AdNetworkIsUp));
    banner.click();
    QVERIFY(banner.opened.isEmpty());
    QVERIFY(banner.image.Status() & AdClickHasFailed);
}

void tst_AdImage::failures_data()
{
    QTest::addColumn<QStringList>("libraryFiles");
    QTest::addColumn<QStringList>("messages");
    // Each row gives the candidate files and the exact list of messages the prompter must have
    // received.
    QTest::newRow("no library") << QStringList{QStringLiteral("/nonexistent/libadvert.so")}
                                << QStringList{QStringLiteral("Couldn't load libadvert.so")};
    // ADVERT_TEST_SOURCE is a file that exists but is not a library; it gives the same message as
    // a missing file.
    QTest::newRow("not a library") << QStringList{QStringLiteral(ADVERT_TEST_SOURCE)}
                                   << QStringList{QStringLiteral("Couldn't load libadvert.so")};
    // The lookup of _SetNetworkState has always reported it under this name.
    QTest::newRow("one call missing") << QStringList{QStringLiteral(INCOMPLETE_ADVERT_LIBRARY)}
                                      << QStringList{QStringLiteral("Couldn't find address of _AdSetNetworkState")};
}

void tst_AdImage::failures()
{
    QFETCH(QStringList, libraryFiles);
    QFETCH(QStringList, messages);
    Banner banner(libraryFiles);
    QVERIFY(QTest::qWaitForWindowExposed(&banner.image));
    QCOMPARE(banner.prompter.messages, messages);
    // Any question the prompter was asked must carry the caption "Assertion Failed".
    for (const ScriptedPrompter::Asked &asked : std::as_const(banner.prompter.asked))
        QCOMPARE(asked.caption, QStringLiteral("Assertion Failed"));
    // Afterwards the control draws nothing and ignores clicks.
    QVERIFY(!banner.image.started());
    QVERIFY(banner.blank());
    QSignalSpy clicks(&banner.image, &TAdImage::OnClick);
    banner.click();
    QCOMPARE(clicks.size(), 0);
    QVERIFY(banner.opened.isEmpty());
    // After a failed load no status flag is set at all, even after a click.
    QCOMPARE(banner.image.Status(), 0u);
    // Checked again after the click, so the click added no further message.
    QCOMPARE(banner.prompter.messages, messages);
}

void tst_AdImage::mainWindowShowsTheBannerCentred()
{
    TestHome home;
    AppFixture app(home);
    MainWindow &window = app.program->mainWindow();
    // The banner is looked up by its object name; the QVERIFY stops the test if the window built
    // none.
    auto *banner = window.findChild<TAdImage *>(QStringLiteral("AdImage1"));
    QVERIFY(banner);
    QVERIFY(banner->started());
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The banner panel under the label "Please visit our sponsor:".
    QWidget *panel = banner->parentWidget()->parentWidget();
    // Allows one pixel of slack for the integer halving. For example, with a panel 601 wide and a
    // banner 468 wide, (601 − 468) / 2 = 66, and a left edge of 67 still passes.
    const auto centred = [banner, panel] {
        const int left = banner->mapTo(panel, QPoint()).x();
        return qAbs(left - (panel->width() - banner->width()) / 2) <= 1;
    };
    // QTRY is used because the layout settles through events after show and after each resize.
    QTRY_VERIFY(centred());
    window.resize(1100, 600);
    QTRY_VERIFY(centred());

    // The start's version check reads the shipped site's version file: first sight, recorded
    // silently.
    app.program->FormShow();
    QTRY_COMPARE(app.registry.readText(TVersionCheck::registryKey(QStringLiteral("Cadenzo")), QStringLiteral("Version")),
                 QStringLiteral("4.0 beta 9"));
    // Recording the version on first sight asks no yes/no question.
    QCOMPARE(app.prompter.count(QStringLiteral("yesno")), 0);
}

void tst_AdImage::libraryFilesFollowTheBinary_data()
{
    QTest::addColumn<QString>("binaryDir");
    QTest::addColumn<QString>("advertDirFromBinDir");
    QTest::addColumn<QStringList>("files");
    // A path relative to the binary's folder, used by most rows.
    const QString debian = QStringLiteral("../lib/x86_64-linux-gnu/cadenzo");
    // The folder from advertDirFromBinDir comes first, then lib/cadenzo under the same prefix as a
    // fallback.
    QTest::newRow("installed package") << QStringLiteral("/usr/bin") << debian
                                       << QStringList{QStringLiteral("/usr/lib/x86_64-linux-gnu/cadenzo/libadvert.so"),
                                                      QStringLiteral("/usr/lib/cadenzo/libadvert.so")};
    // A trailing slash on the binary folder gives the same kind of result.
    QTest::newRow("installed locally") << QStringLiteral("/usr/local/bin/") << QStringLiteral("../lib/cadenzo")
                                       << QStringList{QStringLiteral("/usr/local/lib/cadenzo/libadvert.so")};
    // A prefix under /tmp still yields paths under that prefix only.
    QTest::newRow("installed under a world-writable folder")
        << QStringLiteral("/tmp/pkg/usr/bin") << debian
        << QStringList{QStringLiteral("/tmp/pkg/usr/lib/x86_64-linux-gnu/cadenzo/libadvert.so"),
                       QStringLiteral("/tmp/pkg/usr/lib/cadenzo/libadvert.so")};
    // An absolute advert folder is dropped, leaving only the fallback under the prefix.
    QTest::newRow("absolute library folder ignored") << QStringLiteral("/usr/bin") << QStringLiteral("/tmp/evil")
                                                     << QStringList{QStringLiteral("/usr/lib/cadenzo/libadvert.so")};
    // From a build tree, build/src/gui and build/tests/gui both lead to build/tools/advert,
    // whatever advert folder is given.
    QTest::newRow("desktop program in the build tree")
        << QStringLiteral("/home/ann/cadenzo/build/src/gui") << debian
        << QStringList{QStringLiteral("/home/ann/cadenzo/build/tools/advert/libadvert.so")};
    QTest::newRow("test program in the build tree")
        << QStringLiteral("/home/ann/cadenzo/build/tests/gui") << debian
        << QStringList{QStringLiteral("/home/ann/cadenzo/build/tools/advert/libadvert.so")};
    // A relative or empty binary folder yields no candidates, so nothing is loaded.
    QTest::newRow("relative folder") << QStringLiteral("bin") << debian << QStringList{};
    QTest::newRow("no folder") << QString() << debian << QStringList{};
}

void tst_AdImage::libraryFilesFollowTheBinary()
{
    QFETCH(QString, binaryDir);
    QFETCH(QString, advertDirFromBinDir);
    QFETCH(QStringList, files);
    // The two-argument form, with the advert folder given explicitly.
    QCOMPARE(TAdImage::libraryFilesFor(binaryDir, advertDirFromBinDir), files);
}

void tst_AdImage::plantedLibrariesAreNotLoaded()
{
    // An installed program in a prefix of its own, with no banner library installed; a working
    // banner library lies in the build tree (the real one), in the working directory and in
    // the program's own folder.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString binaryDir = prefix.filePath(QStringLiteral("usr/bin"));
    const QString workingDir = prefix.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(binaryDir));
    QVERIFY(QDir().mkpath(workingDir));
    QVERIFY(QFileInfo::exists(QStringLiteral(ADVERT_LIBRARY)));
    // Working copies sit beside the binary and in the working folder; neither may be picked up.
    QVERIFY(QFile::copy(QStringLiteral(ADVERT_LIBRARY), binaryDir + QStringLiteral("/libadvert.so")));
    QVERIFY(QFile::copy(QStringLiteral(ADVERT_LIBRARY), workingDir + QStringLiteral("/libadvert.so")));
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir));
    // The guard restores the working folder even when a later QVERIFY returns early.
    const auto restore = qScopeGuard([&previousDir] { QDir::setCurrent(previousDir); });

    // The one-argument form, with the default advert folder.
    const QStringList files = TAdImage::libraryFilesFor(binaryDir);
    // Every candidate must lie under the prefix's usr/lib, never in the binary's folder or the
    // working folder.
    for (const QString &file : files)
        QVERIFY2(file.startsWith(prefix.filePath(QStringLiteral("usr/lib/"))), qPrintable(file));
    {
        Banner banner(files);
        QVERIFY(!banner.image.started());
        QCOMPARE(banner.prompter.messages, QStringList{QStringLiteral("Couldn't load libadvert.so")});
    }

    // Installed beside the program, it is found.
    const QString installed = files.constFirst();
    QVERIFY(QDir().mkpath(QFileInfo(installed).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(ADVERT_LIBRARY), installed));
    Banner banner(files);
    QVERIFY(banner.image.started());
    QVERIFY(banner.prompter.messages.isEmpty());
}

QTEST_MAIN(tst_AdImage)
#include "tst_AdImage.moc"
