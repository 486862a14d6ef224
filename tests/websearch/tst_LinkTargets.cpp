/*
 * Table tests for the link target rule. The first set uses literal addresses through
 * LinkTargets::allowed. The second goes through vet, which resolves a URL's host name and judges
 * it against the engines' names. The address rows probe the edges of each range and the IPv4
 * addresses carried inside IPv6 forms. The resolver rows also check that each refusal is counted.
 */
#include "TestSupport.h"

#include "core/ErrorLog.h"
#include "websearch/LinkTargets.h"

#include <QTest>

#include <optional>

// The rule that decides where a page's link may lead: (engine address, target address) ->
// allowed. A target inside a network (loopback, private, link-local, multicast, in IPv4 and
// IPv6) is allowed only when the engine that named it is inside one too.
class tst_LinkTargets : public QObject
{
    Q_OBJECT

    TestHome home_;

private slots:
    void initTestCase() { setErrorLogFile(home_.file(QStringLiteral("ErrorLog.txt"))); }

    void allowed_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        // A public engine address; the rows paired with it show which targets stay reachable from
        // outside.
        const QString pub = QStringLiteral("203.0.113.10");
        QTest::newRow("public to public") << pub << "198.51.100.7" << true;
        QTest::newRow("public to public IPv6") << pub << "2001:db8::1" << true;
        QTest::newRow("public to loopback") << pub << "127.0.0.1" << false;
        QTest::newRow("public to other loopback") << pub << "127.0.5.3" << false;
        QTest::newRow("public to this network") << pub << "0.0.0.0" << false;
        QTest::newRow("public to 10/8") << pub << "10.1.2.3" << false;
        QTest::newRow("public to 172.16/12") << pub << "172.16.0.1" << false;
        QTest::newRow("public to 172.16/12 end") << pub << "172.31.255.255" << false;
        QTest::newRow("public to just past 172.16/12") << pub << "172.32.0.1" << true;
        QTest::newRow("public to 192.168/16") << pub << "192.168.1.1" << false;
        QTest::newRow("public to shared 100.64/10") << pub << "100.64.0.1" << false;
        QTest::newRow("public to link-local metadata") << pub << "169.254.169.254" << false;
        QTest::newRow("public to multicast") << pub << "224.0.0.251" << false;
        QTest::newRow("public to broadcast") << pub << "255.255.255.255" << false;
        QTest::newRow("public to IPv6 loopback") << pub << "::1" << false;
        QTest::newRow("public to IPv6 unspecified") << pub << "::" << false;
        QTest::newRow("public to unique local fc00") << pub << "fc00::1" << false;
        QTest::newRow("public to unique local fd") << pub << "fd12:3456::1" << false;
        QTest::newRow("public to IPv6 link-local") << pub << "fe80::1" << false;
        QTest::newRow("public to IPv6 link-local end") << pub << "febf::1" << false;
        QTest::newRow("public to IPv6 multicast") << pub << "ff02::1" << false;
        // IPv4-mapped IPv6 addresses are judged by the IPv4 address they carry.
        QTest::newRow("public to v4-mapped loopback") << pub << "::ffff:127.0.0.1" << false;
        QTest::newRow("public to v4-mapped private") << pub << "::ffff:10.0.0.1" << false;
        QTest::newRow("public to v4-mapped public") << pub << "::ffff:198.51.100.7" << true;
        // An address under the NAT64 prefix also carries an IPv4 address in its last 32 bits, here
        // a private one.
        QTest::newRow("public to NAT64 private") << pub << "64:ff9b::a00:1" << false;
        QTest::newRow("IPv6 public to loopback") << "2001:db8::5" << "127.0.0.1" << false;
        // Once the engine is inside a network, any target passes, public ones included.
        QTest::newRow("loopback engine to loopback") << "127.0.0.1" << "127.0.5.3" << true;
        QTest::newRow("loopback engine to private") << "127.0.0.1" << "10.0.0.7" << true;
        QTest::newRow("private engine to loopback") << "192.168.1.20" << "127.0.0.1" << true;
        QTest::newRow("IPv6 loopback engine to private") << "::1" << "192.168.0.2" << true;
        QTest::newRow("v4-mapped loopback engine to IPv6 local") << "::ffff:127.0.0.1" << "fd00::2" << true;
        QTest::newRow("loopback engine to public") << "127.0.0.1" << "198.51.100.7" << true;
    }
    void allowed()
    {
        QFETCH(QString, engine);
        QFETCH(QString, target);
        const QHostAddress engineAddress(engine);
        const QHostAddress targetAddress(target);
        // An address that fails to parse would be null and pass or fail for the wrong reason, so
        // it is rejected first.
        QVERIFY(!engineAddress.isNull() && !targetAddress.isNull());
        QTEST(LinkTargets::allowed(engineAddress, targetAddress), "allowed");
    }

    // A name is judged by what it resolves to: "localhost" is loopback.
    void namesAreResolved_data()
    {
        QTest::addColumn<QStringList>("engines");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        // localhost must resolve to loopback, so a public engine may not reach it.
        QTest::newRow("public engine, localhost") << QStringList{"203.0.113.10"} << "http://localhost:1/x.mp3" << false;
        QTest::newRow("public engine, loopback number") << QStringList{"203.0.113.10"} << "http://127.0.0.1:1/x.mp3" << false;
        QTest::newRow("localhost engine, loopback") << QStringList{"localhost"} << "http://127.0.0.1:1/x.mp3" << true;
        // One engine inside a network is enough to allow a private target.
        QTest::newRow("one engine of several on loopback") << QStringList{"203.0.113.10", "127.0.0.1"} << "http://10.0.0.1/x.mp3" << true;
        QTest::newRow("public engine, public target") << QStringList{"203.0.113.10"} << "http://198.51.100.7/x.mp3" << true;
    }
    void namesAreResolved()
    {
        QFETCH(QStringList, engines);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        LinkTargets targets;
        std::optional<bool> verdict;
        // vet answers through a callback, possibly later, so the verdict is held in an optional
        // and QTRY_VERIFY spins the event loop until it arrives.
        targets.vet(QUrl(target), engines, [&verdict](bool ok) { verdict = ok; });
        QTRY_VERIFY(verdict.has_value());
        QCOMPARE(*verdict, allowed);
        // Each refused target counts once, and allowed ones not at all.
        QCOMPARE(targets.refusals(), allowed ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(tst_LinkTargets)
#include "tst_LinkTargets.moc"
