// The channel list fetched from the home site: a site that answers without end is read only as
// far as a channel list can reach, and the user's list stays.

#include "../websearch/FixtureHttpServer.h"
#include "TestSupport.h"

#include "chat/ChannelList.h"
#include "chat/ChatSession.h"
#include "core/ErrorLog.h"
#include "core/IniSettings.h"
#include "core/RunState.h"

#include <QSignalSpy>
#include <QtTest>

class TestChannelListDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endlessAnswerIsNotBuffered();
};

void TestChannelListDownload::endlessAnswerIsNotBuffered()
{
    TestHome home;
    setErrorLogFile(home.file(QStringLiteral("ErrorLog.txt")));
    FixtureHttpServer site{QHostAddress(qEnvironmentVariable("CADENZO_TEST_BIND", QStringLiteral("127.0.0.1")))};
    QVERIFY(site.listening());
    FixtureHttpServer::Response endless{200, "text/plain", "#one\n#two\n"};
    endless.endless = 64 * 1024 * 1024;
    endless.filler = QByteArray("#more\n").repeated(10000);
    site.route("/channels.txt", endless);

    IniSettings settings(home.file(QStringLiteral("Cadenzo.ini")));
    settings.writeString(QStringLiteral("Options"), QStringLiteral("HomeSite"), site.base());
    RunState state;
    ChatSession session(ChatSession::Parts{settings, state, [](int) { return 0; }, home.path()});
    QSignalSpy done(&session, &ChatSession::channelListDownloaded);
    session.DownloadChatChannelList();
    QVERIFY(done.wait(60000));
    QCOMPARE(done.first().first().toBool(), false); // longer than any channel list
    QVERIFY(!QFile::exists(home.file(QStringLiteral("channels.txt"))));
    // What the site got out is the list's limit and the sockets' buffers, never the whole.
    QVERIFY2(site.streamedBytes() < MaxChannelListBytes + 16 * 1024 * 1024, qPrintable(QString::number(site.streamedBytes())));
}

QTEST_GUILESS_MAIN(TestChannelListDownload)
#include "tst_ChannelListDownload.moc"
