// The port settings of section "Options" and how the mapped ports are told: ranges read from
// text, the defaults of "SharePort", "PassivePorts" and "MapPorts", and runs of ports joined.

#include "TestSupport.h"

#include "core/IniSettings.h"
#include "library/FileServerPorts.h"
#include "nat/MappingState.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_PortSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rangeFromText_data();
    void rangeFromText();
    void settingsAndDefaults_data();
    void settingsAndDefaults();
    void portsText_data();
    void portsText();
};

void tst_PortSettings::rangeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // A dash joins the first and last port, and both are kept as given.
    QTest::newRow("range") << "12001-12008" << true << 12001 << 12008;
    // Blanks around the numbers and the dash are ignored.
    QTest::newRow("blanks") << " 12001 - 12002 " << true << 12001 << 12002;
    // A single number is a range of one port, first equal to last.
    QTest::newRow("one port") << "12001" << true << 12001 << 12001;
    QTest::newRow("backwards") << "12008-12001" << false << 0 << 0;
    // Port 0 is refused, even as the start of a range.
    QTest::newRow("port 0") << "0-10" << false << 0 << 0;
    // 65536 is one past the largest port, so the whole range is refused.
    QTest::newRow("too high") << "65535-65536" << false << 0 << 0;
    QTest::newRow("words") << "high" << false << 0 << 0;
    // More than one dash is refused, not read as a shorter range.
    QTest::newRow("three parts") << "1-2-3" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void tst_PortSettings::rangeFromText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, first);
    QFETCH(int, last);
    const std::optional<PortRange> range = PortRange::parse(text);
    QCOMPARE(range.has_value(), valid);
    if (valid) {
        QCOMPARE(int(range->first), first);
        QCOMPARE(int(range->last), last);
        // The text form must parse back to the same range, so " 12001 - 12002 " survives a round
        // trip through toString.
        QCOMPARE(PortRange::parse(range->toString()), range);
    }
}

void tst_PortSettings::settingsAndDefaults_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("mapPorts");
    QTest::addColumn<int>("sharePort");
    QTest::addColumn<QString>("passivePorts");
    QTest::newRow("nothing set: drawn port, the 8 above, mapping on") << "" << true << 10500 << "10501-10508";
    QTest::newRow("fixed port") << "SharePort=12000\r\n" << true << 12000 << "12001-12008";
    // SharePort=0 counts as not set.
    QTest::newRow("SharePort 0 draws") << "SharePort=0\r\n" << true << 10500 << "10501-10508";
    QTest::newRow("range given") << "SharePort=12000\r\nPassivePorts=13000-13003\r\n" << true << 12000 << "13000-13003";
    // An unparsable PassivePorts falls back to the default range instead of failing.
    QTest::newRow("unreadable range: the default") << "PassivePorts=lots\r\n" << true << 10500 << "10501-10508";
    // The eight ports above 65530 would end at 65538, so the range stops at 65535 with five ports.
    QTest::newRow("at the top of the ports") << "SharePort=65530\r\n" << true << 65530 << "65531-65535";
    QTest::newRow("mapping off") << "MapPorts=False\r\n" << false << 10500 << "10501-10508";
}

void tst_PortSettings::settingsAndDefaults()
{
    QFETCH(QString, options);
    QFETCH(bool, mapPorts);
    QFETCH(int, sharePort);
    QFETCH(QString, passivePorts);
    QTemporaryDir dir;
    // The file gets an "[Options]" header and CRLF line ends, matching the rows' own text.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("Cadenzo.ini")), (QStringLiteral("[Options]\r\n") + options).toUtf8()));
    const IniSettings settings(dir.filePath(QStringLiteral("Cadenzo.ini")));
    // The second argument is the share port every row without a usable SharePort expects, and the
    // passive default is the eight ports above the share port.
    const FileServerPorts ports = FileServerPorts::read(settings, 10500);
    QCOMPARE(ports.mapPorts, mapPorts);
    QCOMPARE(int(ports.sharePort), sharePort);
    QCOMPARE(ports.passivePorts.toString(), passivePorts);
}

void tst_PortSettings::portsText_data()
{
    using P = MappedPort::Protocol;
    QTest::addColumn<QList<MappedPort>>("ports");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<MappedPort>{} << "none";
    // Consecutive TCP ports merge into one run, and the UDP port keeps its place first.
    QTest::newRow("the program's") << QList<MappedPort>{{P::Udp, 3593}, {P::Tcp, 12000}, {P::Tcp, 12001}, {P::Tcp, 12002}}
                                   << "UDP 3593, TCP 12000-12002";
    // 12000 and 12002 are not adjacent, so each is told alone.
    QTest::newRow("a gap") << QList<MappedPort>{{P::Tcp, 12000}, {P::Tcp, 12002}} << "TCP 12000, TCP 12002";
    // Adjacent numbers of different protocols are not joined.
    QTest::newRow("same number, other protocol") << QList<MappedPort>{{P::Udp, 12000}, {P::Tcp, 12001}} << "UDP 12000, TCP 12001";
}

void tst_PortSettings::portsText()
{
    QFETCH(QList<MappedPort>, ports);
    QFETCH(QString, text);
    QCOMPARE(MappingState::portsText(ports), text);
}

QTEST_GUILESS_MAIN(tst_PortSettings)
#include "tst_PortSettings.moc"
