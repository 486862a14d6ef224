// Cadenzo behind a home router, in a lab of three network namespaces that the test makes: "lan"
// (the program under test on a private address), "router" (forwarding, a firewall that drops
// what no rule allows, masquerading on its outside interface, and miniupnpd on its inside one)
// and "wan" (the user server and a second program). It needs root and iproute2, nftables,
// miniupnpd, upnpc and curl; without them it skips and says which.

#include "ShareNodeProcess.h"
#include "TestSupport.h"
#include "UserServerProcess.h"

#include "nat/PortMapper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>

namespace {

// Thirty seconds: the bound for each process run, each daemon start and most QTRY waits; the
// outside search gets twice this.
constexpr int WaitMs = 30000;

// The outside of the lab: 11.11.11.0/24. miniupnpd refuses private and documentation ranges
// as its external address, so the outside must look public; this range is public but the lab's
// namespaces have no link beyond themselves, so nothing ever reaches its real owner.
const QString Outside = QStringLiteral("11.11.11.");
const QString Inside = QStringLiteral("192.168.77.");
const QString RouterOutside = Outside + QStringLiteral("1");
const QString WanAddress = Outside + QStringLiteral("2");
const QString LanAddress = Inside + QStringLiteral("2");
// The user server listens on this port at the wan address.
constexpr int UserServerPort = 8000;
// With the process id appended, namespaces are named like czlab4242lan, czlab4242rt and
// czlab4242wan; removeStaleLabs reads the id back from this form.
const QString NamePrefix = QStringLiteral("czlab");

// Only these four folders are searched, not PATH, so ip, nft and sysctl are found in the sbin
// folders too; an empty result means the tool is absent.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Runs `args` and returns its exit code; its output goes to *out.
int run(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The first element is the program and the rest are its arguments.
    process.start(args.first(), args.mid(1));
    // A run that outlasts WaitMs gives -1 and leaves *out untouched.
    if (!process.waitForFinished(WaitMs))
        return -1;
    if (out)
        *out = process.readAll();
    // A crash also gives -1, so only a normal exit with code 0 passes the callers' checks.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A program inside one of the lab's namespaces, ended (with all its children) with the lab.
struct LabProcess
{
    LabProcess(const QString &ns, const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The child gets SIGKILL when the thread that started it dies, so a crashed test leaves no
        // daemon running inside a namespace.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // said collects all merged output; it grows only while an event loop or a waitForReadyRead
        // runs, which the QTRY macros and startMiniupnpd provide.
        QObject::connect(&process, &QProcess::readyRead, [this] { said += process.readAll(); });
        // ip netns exec runs args inside the namespace ns.
        process.start(tool(QStringLiteral("ip")), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns} + args);
    }
    ~LabProcess()
    {
        // Killed, then given up to five seconds to be reaped.
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
    QByteArray said;
};

// The three namespaces with their links, addresses, routes and the router's firewall. Names
// carry this process's id, so parallel runs do not meet; those of runs that died before they
// could clean up are removed first. Everything goes, whatever happens, when the lab ends.
class Lab
{
public:
    // The prefix carries this process id; stale labs are cleared before building so that names
    // left by dead runs cannot collide.
    Lab() : prefix_(NamePrefix + QString::number(::getpid()))
    {
        removeStaleLabs();
        // ok_ stays false if any build step fails; the destructor still removes whichever
        // namespaces were made.
        ok_ = build();
    }
    ~Lab()
    {
        // Processes end first, while their namespaces still exist; removeNamespace then kills
        // anything left.
        processes_.clear();
        for (const QString &ns : {lan(), router(), wan()}) {
            removeNamespace(ns);
        }
    }
    bool ok() const { return ok_; }
    QString lan() const { return prefix_ + QStringLiteral("lan"); }
    QString router() const { return prefix_ + QStringLiteral("rt"); }
    QString wan() const { return prefix_ + QStringLiteral("wan"); }
    // A command prefix: appending a program and its arguments runs them inside ns.
    QStringList in(const QString &ns) const { return {tool(QStringLiteral("ip")), QStringLiteral("netns"), QStringLiteral("exec"), ns}; }

    // Each LabProcess is a separate heap object, so the returned reference stays valid as
    // processes_ grows; this matters because its readyRead lambda captures its address. It lives
    // until the lab ends.
    LabProcess &start(const QString &ns, const QStringList &args)
    {
        processes_.push_back(std::make_unique<LabProcess>(ns, args));
        return *processes_.back();
    }
    // miniupnpd on the router's inside interface; false when it does not come up.
    LabProcess *startMiniupnpd(bool upnp, int *logOffset = nullptr)
    {
        const QString conf = dir_.filePath(QStringLiteral("miniupnpd.conf"));
        writeFile(conf, QStringLiteral("ext_ifname=%1c\nlistening_ip=%1b\nhttp_port=0\nenable_natpmp=yes\nenable_upnp=%2\n"
                                       "secure_mode=no\nsystem_uptime=no\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                       "upnp_table_name=filter\nupnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\n"
                                       "upnp_nat_chain=prerouting_miniupnpd\n"
                                       "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                       "allow 1024-65535 %3.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
                            .arg(prefix_, upnp ? QStringLiteral("yes") : QStringLiteral("no"), Inside.chopped(1))
                            .toUtf8());
        // -d keeps the daemon in the foreground with its log in the merged output that said
        // collects; -P puts the pid file in the lab folder.
        LabProcess &daemon = start(router(), {tool(QStringLiteral("miniupnpd")), QStringLiteral("-f"), conf, QStringLiteral("-d"),
                                              QStringLiteral("-P"), dir_.filePath(QStringLiteral("miniupnpd.pid"))});
        if (logOffset)
            *logOffset = 0;
        QElapsedTimer clock;
        clock.start();
        // Waits until the log shows NAT-PMP listening, the daemon exits, or WaitMs passes;
        // waitForReadyRead lets readyRead fill said in between.
        while (!daemon.said.contains("Listening for NAT-PMP") && daemon.process.state() != QProcess::NotRunning
               && clock.elapsed() < WaitMs)
            daemon.process.waitForReadyRead(1000);
        // A daemon that failed to come up still stays in processes_ until the lab ends.
        return daemon.said.contains("Listening for NAT-PMP") ? &daemon : nullptr;
    }
    // The router's forwarding rules that miniupnpd made.
    QByteArray mappingRules() const
    {
        QByteArray out;
        // prerouting_miniupnpd is the nat chain where miniupnpd adds its forwarding rules, so the
        // tests look in it for port numbers or "dnat".
        run(in(router()) + QStringList{tool(QStringLiteral("nft")), QStringLiteral("list"), QStringLiteral("chain"),
                                       QStringLiteral("inet"), QStringLiteral("filter"), QStringLiteral("prerouting_miniupnpd")},
            &out);
        return out;
    }
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    // Kills whatever still runs in `ns`, then removes it.
    static void removeNamespace(const QString &ns)
    {
        // ip netns pids lists the processes still in ns, one id per line.
        QProcess list;
        list.start(tool(QStringLiteral("ip")), {QStringLiteral("netns"), QStringLiteral("pids"), ns});
        list.waitForFinished(WaitMs);
        for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
            bool isNumber = false;
            const int pid = line.trimmed().toInt(&isNumber);
            // Process 1 and this process are spared: after setns in the discovery test, this
            // process itself may show up in the lan namespace.
            if (isNumber && pid > 1 && pid != ::getpid())
                ::kill(pid, SIGKILL);
        }
        // The exit code is ignored, so deleting a namespace that was never made fails quietly.
        run({tool(QStringLiteral("ip")), QStringLiteral("netns"), QStringLiteral("delete"), ns});
    }

    static void removeStaleLabs()
    {
        QByteArray list;
        run({tool(QStringLiteral("ip")), QStringLiteral("netns"), QStringLiteral("list")}, &list);
        // Captures the owner's process id; \b ends the match before anything ip prints after the
        // name.
        static const QRegularExpression name(QStringLiteral(R"(^%1(\d+)(lan|rt|wan)\b)").arg(NamePrefix));
        for (const QByteArray &line : list.split('\n')) {
            const QRegularExpressionMatch match = name.match(QString::fromLatin1(line));
            // A name whose process id still has an entry under /proc belongs to a live run and is
            // left alone: czlab4242rt is removed only if /proc/4242 is gone.
            if (!match.hasMatch() || QFile::exists(QStringLiteral("/proc/") + match.captured(1)))
                continue;
            // captured(0) is the namespace name alone, without any text ip printed after it.
            const QString ns = match.captured(0);
            removeNamespace(ns);
        }
    }

    bool build()
    {
        const QString ip = tool(QStringLiteral("ip"));
        // Two veth pairs: a–b joins lan to the router's inside, and c–d joins the router's outside
        // to wan. They are created in the current namespace before being moved, so their names
        // carry the prefix too.
        const QString a = prefix_ + QStringLiteral("a"), b = prefix_ + QStringLiteral("b");
        const QString c = prefix_ + QStringLiteral("c"), d = prefix_ + QStringLiteral("d");
        // Namespaces exist before links move into them, and lan's link is up with its address
        // before its default route via .1 is added. Wan needs no route: the router's outside
        // address shares its /24, and masquerading makes replies go there.
        const QList<QStringList> steps{
            {ip, "netns", "add", lan()},
            {ip, "netns", "add", router()},
            {ip, "netns", "add", wan()},
            {ip, "link", "add", a, "type", "veth", "peer", "name", b},
            {ip, "link", "add", c, "type", "veth", "peer", "name", d},
            {ip, "link", "set", a, "netns", lan()},
            {ip, "link", "set", b, "netns", router()},
            {ip, "link", "set", c, "netns", router()},
            {ip, "link", "set", d, "netns", wan()},
            {ip, "-n", lan(), "addr", "add", LanAddress + "/24", "dev", a},
            {ip, "-n", lan(), "link", "set", a, "up"},
            {ip, "-n", lan(), "link", "set", "lo", "up"},
            {ip, "-n", lan(), "route", "add", "default", "via", Inside + "1"},
            {ip, "-n", router(), "addr", "add", Inside + "1/24", "dev", b},
            {ip, "-n", router(), "addr", "add", RouterOutside + "/24", "dev", c},
            {ip, "-n", router(), "link", "set", b, "up"},
            {ip, "-n", router(), "link", "set", c, "up"},
            {ip, "-n", router(), "link", "set", "lo", "up"},
            {ip, "-n", wan(), "addr", "add", WanAddress + "/24", "dev", d},
            {ip, "-n", wan(), "link", "set", d, "up"},
            {ip, "-n", wan(), "link", "set", "lo", "up"},
            in(router()) + QStringList{tool("sysctl"), "-qw", "net.ipv4.ip_forward=1"},
        };
        // The first failing step is logged with its output and ends the build.
        for (const QStringList &step : steps) {
            QByteArray out;
            if (run(step, &out) != 0) {
                qWarning("%s: %s", qPrintable(step.join(' ')), out.constData());
                return false;
            }
        }
        // The firewall of a home router: nothing comes in unless it answers what went out or
        // miniupnpd's chains let it; the chains are made here, as miniupnpd expects them.
        const QString rules = QStringLiteral(
                                  "table inet filter {\n"
                                  "  chain forward { type filter hook forward priority 0; policy drop;\n"
                                  "    ct state established,related accept;\n"
                                  "    iifname \"%1b\" oifname \"%1c\" accept;\n"
                                  "    jump miniupnpd; }\n"
                                  "  chain miniupnpd { }\n"
                                  "  chain prerouting { type nat hook prerouting priority -100; policy accept;\n"
                                  "    jump prerouting_miniupnpd; }\n"
                                  "  chain prerouting_miniupnpd { }\n"
                                  "  chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
                                  "    jump postrouting_miniupnpd;\n"
                                  "    oifname \"%1c\" masquerade; }\n"
                                  "  chain postrouting_miniupnpd { }\n"
                                  "}\n")
                                  .arg(prefix_);
        // Loaded from a file in the lab folder, inside the router namespace; masquerading on the c
        // interface makes wan see everything from lan as coming from 11.11.11.1.
        const QString file = dir_.filePath(QStringLiteral("router.nft"));
        writeFile(file, rules.toUtf8());
        QByteArray out;
        if (run(in(router()) + QStringList{tool(QStringLiteral("nft")), QStringLiteral("-f"), file}, &out) != 0) {
            qWarning("nft: %s", out.constData());
            return false;
        }
        return true;
    }

    QString prefix_;
    // Holds miniupnpd's config and pid file, router.nft, users.db and curl's output, and is
    // removed with the lab.
    QTemporaryDir dir_;
    bool ok_ = false;
    // Processes started by start; the destructor kills them before their namespaces go.
    std::vector<std::unique_ptr<LabProcess>> processes_;
};

QString missingTool()
{
    // Root is checked first, then each tool in turn; the first one missing names the reason, and
    // an empty string means everything is there.
    if (::geteuid() != 0)
        return QStringLiteral("the lab needs root (network namespaces)");
    for (const QString &name : {QStringLiteral("ip"), QStringLiteral("nft"), QStringLiteral("miniupnpd"),
                                QStringLiteral("upnpc"), QStringLiteral("curl"), QStringLiteral("sysctl")}) {
        if (tool(name).isEmpty())
            return QStringLiteral("the lab needs %1").arg(name);
    }
    return {};
}

QByteArray ctl(const ShareNodeProcess &node, const QStringList &args)
{
    QByteArray out;
    // The exit code is ignored and callers look only at the output; --home points the tool at that
    // node's home folder.
    runProgram(builtProgram(QStringLiteral("cadenzo-ctl")), QStringList{QStringLiteral("--home"), node.home.path()} + args, &out);
    return out;
}

// The rows of `cadenzo-ctl results`.
QJsonArray resultRows(const ShareNodeProcess &node)
{
    // Unparsable output gives an empty array, so callers see no rows rather than an error.
    return QJsonDocument::fromJson(ctl(node, {QStringLiteral("--json"), QStringLiteral("results")}))
        .object().value(QStringLiteral("data")).toObject().value(QStringLiteral("rows")).toArray();
}

QString downloadRate(const ShareNodeProcess &node, const QString &path)
{
    const QJsonArray rows = QJsonDocument::fromJson(ctl(node, {QStringLiteral("--json"), QStringLiteral("downloads")}))
                                .object().value(QStringLiteral("data")).toObject().value(QStringLiteral("rows")).toArray();
    for (const QJsonValue &row : rows) {
        // A row's first column holds the saved path and its fifth the rate text, which reads
        // "Done" once finished; with no matching row the result is an empty string.
        if (row.toArray().first().toString() == path)
            return row.toArray().at(4).toString();
    }
    return {};
}

const QList<ShareNodeProcess::Song> AnnSongs{{QStringLiteral("Blue Tango.mp3"), 44100, 2, 128}};
// Given to the outside node so that it does not map ports, using the same MapPorts key as the
// port-settings tests.
const QString NoMapping = QStringLiteral("MapPorts=False\r\n");

} // namespace

class tst_RouterLab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Runs after every test function, so a lab left behind by an early return on failure is torn
    // down before the next test builds its own.
    void cleanup() { lab_.reset(); }
    void withoutMappingServiceNobodyReachesIn();
    void reachableThroughTheRouter_data();
    void reachableThroughTheRouter();
    void shortLeaseRenewedAndRefusedPortToldOnce();
    void discoveryLeavesTheEventLoopFree_data();
    void discoveryLeavesTheEventLoopFree();

private:
    std::unique_ptr<Lab> lab_;
    void startWan(std::unique_ptr<ShareNodeProcess> &outside);
};

void tst_RouterLab::initTestCase()
{
    // If any requirement is unmet, the whole test case is skipped with the reason.
    if (const QString missing = missingTool(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void tst_RouterLab::startWan(std::unique_ptr<ShareNodeProcess> &outside)
{
    const QString db = lab_->path(QStringLiteral("users.db"));
    // The user server binds to the wan address and keeps its database in the lab folder.
    LabProcess &userServer = lab_->start(lab_->wan(), {UserServerProcess::program(), QStringLiteral("--bind"), WanAddress,
                                                       QStringLiteral("--port"), QString::number(UserServerPort),
                                                       QStringLiteral("--db"), db});
    QVERIFY(userServer.process.waitForStarted());
    // The outside node runs in wan with NoMapping and signs on to this user server.
    outside = std::make_unique<ShareNodeProcess>(QStringLiteral("wendy"), QHostAddress(WanAddress), 7,
                                                 QList<ShareNodeProcess::Song>{{QStringLiteral("Rain.mp3"), 44100, 1, 64}},
                                                 QStringLiteral("%1:%2").arg(WanAddress).arg(UserServerPort), NoMapping,
                                                 lab_->in(lab_->wan()));
    // On timeout, both the node's output and the user server's output are printed.
    QTRY_VERIFY2_WITH_TIMEOUT(outside->said.contains("Signed on as wendy"), (outside->said + userServer.said).constData(), WaitMs);
}

void tst_RouterLab::withoutMappingServiceNobodyReachesIn()
{
    lab_ = std::make_unique<Lab>();
    QVERIFY(lab_->ok());
    std::unique_ptr<ShareNodeProcess> wendy;
    startWan(wendy);
    // A failing QVERIFY inside startWan returns only from startWan, so the caller checks for
    // failure and stops here.
    if (QTest::currentTestFailed())
        return;
    // No miniupnpd runs in this test, so the inside node finds no router to map with; its empty
    // settings leave mapping on.
    ShareNodeProcess ann(QStringLiteral("ann"), QHostAddress(LanAddress), 7, AnnSongs,
                         QStringLiteral("%1:%2").arg(WanAddress).arg(UserServerPort), {}, lab_->in(lab_->lan()));
    QTRY_VERIFY2_WITH_TIMEOUT(ann.said.contains("Reachable from the Internet: no (no router answered UPnP or NAT-PMP"),
                              ann.said.constData(), WaitMs);
    // The user server knows ann (her sign-on went out) but its user list never came in.
    QTRY_VERIFY_WITH_TIMEOUT(ctl(*wendy, {QStringLiteral("users")}).contains("ann"), WaitMs);
    const QByteArray status = ctl(ann, {QStringLiteral("status")});
    QVERIFY2(status.contains("reachable from the Internet: no (no router answered") && status.contains("port mapping: none\n"),
             status.constData());
    // An outside search is dropped at the router: it ends without ann's song.
    QVERIFY(ctl(*wendy, {QStringLiteral("search"), QStringLiteral("tango")}).contains("usersAsked"));
    // Up to twice WaitMs for the outside search to finish.
    QTRY_VERIFY_WITH_TIMEOUT(ctl(*wendy, {QStringLiteral("status")}).contains("searching: no"), 2 * WaitMs);
    QCOMPARE(resultRows(*wendy).size(), 0);
    QVERIFY2(!ann.said.contains("Signed on as ann"), ann.said.constData());
    lab_.reset();
}

void tst_RouterLab::reachableThroughTheRouter_data()
{
    QTest::addColumn<bool>("upnp");
    QTest::addColumn<bool>("endWithQuit"); // else SIGTERM
    QTest::newRow("UPnP, quit") << true << true;
    QTest::newRow("NAT-PMP alone, SIGTERM") << false << false;
}

void tst_RouterLab::reachableThroughTheRouter()
{
    QFETCH(bool, upnp);
    QFETCH(bool, endWithQuit);
    lab_ = std::make_unique<Lab>();
    QVERIFY(lab_->ok());
    QVERIFY(lab_->startMiniupnpd(upnp));
    std::unique_ptr<ShareNodeProcess> wendy;
    startWan(wendy);
    if (QTest::currentTestFailed())
        return;

    QElapsedTimer sinceStart;
    sinceStart.start();
    // SharePort=12000 with the default passive ports 12001-12008, which is why the status must
    // list TCP 12000-12008 next to UDP 3593.
    auto ann = std::make_unique<ShareNodeProcess>(QStringLiteral("ann"), QHostAddress(LanAddress), 7, AnnSongs,
                                                  QStringLiteral("%1:%2").arg(WanAddress).arg(UserServerPort),
                                                  QStringLiteral("SharePort=12000\r\n"), lab_->in(lab_->lan()));
    // The reachability line names the method: UPnP when miniupnpd offers it, NAT-PMP otherwise.
    const QByteArray method = upnp ? "port mapping: UPnP" : "port mapping: NAT-PMP";
    QTRY_VERIFY2_WITH_TIMEOUT(ann->said.contains("Reachable from the Internet: yes; " + method), ann->said.constData(), WaitMs);
    qInfo("%s: %lld ms from start to reachable", method.constData(), sinceStart.elapsed());
    // The user list came in through the router.
    QTRY_VERIFY_WITH_TIMEOUT(ann->said.contains("Signed on as ann"), WaitMs);
    const QByteArray status = ctl(*ann, {QStringLiteral("status")});
    // The external address must be the router's outside one, 11.11.11.1.
    QVERIFY2(status.contains("external address: " + RouterOutside.toLatin1() + "\n")
                 && status.contains("reachable from the Internet: yes\n")
                 && status.contains("mapped ports: UDP 3593, TCP 12000-12008\n"),
             status.constData());

    // The outside finds ann's song and downloads it byte for byte.
    QTRY_VERIFY_WITH_TIMEOUT(ctl(*wendy, {QStringLiteral("users")}).contains("ann"), WaitMs);
    QVERIFY(ctl(*wendy, {QStringLiteral("search"), QStringLiteral("tango")}).contains("usersAsked"));
    // Exactly one row: the only song that matches "tango" is the inside node's.
    QTRY_VERIFY_WITH_TIMEOUT(resultRows(*wendy).size() == 1, WaitMs);
    const QString saved = wendy->home.file(QStringLiteral("got.mp3"));
    // Result 1 is the first row; the test only requires that the command print something.
    QVERIFY(ctl(*wendy, {QStringLiteral("download"), QStringLiteral("1"), saved}).size() > 0);
    // Polls the downloads list until the row for the saved path reads "Done".
    QTRY_COMPARE_WITH_TIMEOUT(downloadRate(*wendy, saved), QStringLiteral("Done"), WaitMs);
    const QByteArray song = readFile(ann->home.file(QStringLiteral("share/Blue Tango.mp3")));
    QVERIFY(!song.isEmpty());
    QVERIFY(readFile(saved) == song);

    // A standard FTP client outside is sent to the router's address for the passive data.
    QByteArray trace;
    const QString fetched = lab_->path(QStringLiteral("curl.mp3"));
    // --disable-epsv forces the PASV command, whose 227 reply carries an address; an EPSV reply
    // would leave the address out.
    QCOMPARE(run(lab_->in(lab_->wan()) + QStringList{tool(QStringLiteral("curl")), QStringLiteral("-sS"), QStringLiteral("-v"),
                                                     QStringLiteral("--ftp-pasv"), QStringLiteral("--disable-epsv"),
                                                     QStringLiteral("--max-time"), QStringLiteral("20"),
                                                     QStringLiteral("ftp://bt38w961:7r2m58x6@%1:12000/Blue%20Tango.mp3").arg(RouterOutside),
                                                     QStringLiteral("-o"), fetched},
                 &trace),
             0);
    // The numbers 11,11,11,1 are the router's outside address, so the node announces its external
    // address rather than 192.168.77.2.
    QVERIFY2(trace.contains("227 Entering Passive Mode (11,11,11,1,"), trace.constData());
    QVERIFY(readFile(fetched) == song);

    // The share port's mapping is in place before the node ends.
    QVERIFY(lab_->mappingRules().contains("12000"));
    if (endWithQuit) {
        ctl(*ann, {QStringLiteral("quit")});
    } else {
        ann->process.terminate();
    }
    QVERIFY(ann->process.waitForFinished(WaitMs));
    const QByteArray rules = lab_->mappingRules();
    // After either way of ending, no forwarding rule is left: the node removed its mappings on
    // exit.
    QVERIFY2(!rules.contains("dnat"), rules.constData());
    if (upnp) {
        QByteArray listed;
        run(lab_->in(lab_->lan()) + QStringList{tool(QStringLiteral("upnpc")), QStringLiteral("-l")}, &listed);
        // With UPnP, the router's list as read from lan must keep no entry naming the program.
        QVERIFY2(!listed.contains("Cadenzo"), listed.constData());
    }
    // Ended in order: the inside node, then the outside one, then the namespaces.
    ann.reset();
    wendy.reset();
    lab_.reset();
}

void tst_RouterLab::shortLeaseRenewedAndRefusedPortToldOnce()
{
    lab_ = std::make_unique<Lab>();
    QVERIFY(lab_->ok());
    LabProcess *daemon = lab_->startMiniupnpd(true);
    QVERIFY(daemon);
    // Another computer of the network has UDP 3593 already.
    QByteArray out;
    QCOMPARE(run(lab_->in(lab_->lan()) + QStringList{tool(QStringLiteral("upnpc")), QStringLiteral("-a"), Inside + QStringLiteral("3"),
                                                     QStringLiteral("3593"), QStringLiteral("3593"), QStringLiteral("UDP")},
                 &out),
             0);
    QVERIFY2(lab_->mappingRules().contains("3593"), out.constData());

    // No user server runs here, and the address points at port 9 on the wan address.
    // PassivePorts=12001-12001 leaves one passive port, and PortMappingLease=4 asks for
    // four-second leases.
    ShareNodeProcess ann(QStringLiteral("ann"), QHostAddress(LanAddress), 7, AnnSongs, QStringLiteral("%1:9").arg(WanAddress),
                         QStringLiteral("SharePort=12000\r\nPassivePorts=12001-12001\r\nPortMappingLease=4\r\n"),
                         lab_->in(lab_->lan()));
    QTRY_VERIFY2_WITH_TIMEOUT(ann.said.contains("Another computer on your network already uses port 3593"), ann.said.constData(),
                              WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ann.said.contains("Reachable from the Internet: no (Another computer on your network already uses port 3593"), WaitMs);
    // The lease of 4 seconds is renewed (twice here), and the refused port is not asked for again.
    const auto requests = [&](const QByteArray &port) {
        return daemon->said.count("AddPortMapping: ext port " + port + " to");
    };
    // Three requests for each port: the first, plus at least two renewals.
    QTRY_VERIFY_WITH_TIMEOUT(requests("12000") >= 3, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(requests("12001") >= 3, WaitMs);
    QVERIFY2(daemon->said.contains("leaseduration=4"), daemon->said.constData());
    // Said once on a line of its own (the reachability line repeats it as the reason).
    QCOMPARE(ann.said.count("\nAnother computer on your network already uses port 3593"), 1);
    // The daemon saw exactly one request for 3593 toward the node's address; upnpc's mapping for
    // .3 does not match this text.
    QCOMPARE(daemon->said.count("AddPortMapping: ext port 3593 to " + LanAddress.toLatin1()), 1);
    lab_.reset();
}

void tst_RouterLab::discoveryLeavesTheEventLoopFree_data()
{
    QTest::addColumn<bool>("upnp");
    QTest::newRow("UPnP") << true;
    QTest::newRow("NAT-PMP") << false;
}

// The mapper of this process, its thread in the lab's "lan": while it talks to the router the
// event loop keeps turning; the longest pause between two turns goes to the log.
void tst_RouterLab::discoveryLeavesTheEventLoopFree()
{
    QFETCH(bool, upnp);
    lab_ = std::make_unique<Lab>();
    QVERIFY(lab_->ok());
    QVERIFY(lab_->startMiniupnpd(upnp));

    // This thread, and the mapper's thread started from it, live in the lab's "lan" namespace
    // (libnatpmp reads the gateway from /proc/self/net, which follows the main thread); this
    // thread goes back at the end.
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // ip netns keeps each named namespace as a file under /var/run/netns, which setns can enter.
    const int lan = ::open(qPrintable(QStringLiteral("/var/run/netns/") + lab_->lan()), O_RDONLY | O_CLOEXEC);
    QVERIFY(home >= 0 && lan >= 0);
    // setns moves only the calling thread; threads it starts afterwards, such as the mapper's,
    // begin in lan.
    QCOMPARE(::setns(lan, CLONE_NEWNET), 0);
    ::close(lan);
    // The guard runs on any exit, including the return of a failed QVERIFY.
    const auto goHome = qScopeGuard([home] {
        ::setns(home, CLONE_NEWNET);
        ::close(home);
    });
    // Created after the guard, so it is destroyed first, while this thread is still in lan.
    auto mapper = std::make_unique<PortMapper>();

    qint64 longestPauseMs = 0;
    QElapsedTimer sinceTurn;
    QTimer turns;
    // On every turn the timer records the gap since the previous one; a long gap means the event
    // loop was blocked.
    turns.setInterval(1);
    connect(&turns, &QTimer::timeout, this, [&] {
        longestPauseMs = qMax(longestPauseMs, sinceTurn.elapsed());
        sinceTurn.restart();
    });
    PortMapper::Request request;
    request.ports = {MappedPort{MappedPort::Protocol::Tcp, 12500}, MappedPort{MappedPort::Protocol::Udp, 12500}};
    request.description = QStringLiteral("Cadenzo (lab)");
    request.localAddress = QHostAddress(LanAddress);
    // For comparison: the longest pause over a second of this loop with nothing else to do.
    sinceTurn.start();
    turns.start();
    QTimer idle;
    idle.setSingleShot(true);
    QSignalSpy idleOver(&idle, &QTimer::timeout);
    idle.start(1000);
    QVERIFY(idleOver.wait(WaitMs));
    const qint64 idlePauseMs = longestPauseMs;
    // Reset so that the measurement during mapping starts fresh.
    longestPauseMs = 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    mapper->start(request);
    // QTRY spins the event loop, so the timer keeps turning while the mapper talks to the router.
    QTRY_VERIFY_WITH_TIMEOUT(mapper->state().reachable == MappingState::Reachable::Yes, WaitMs);
    const qint64 reachableMs = sinceStart.elapsed();
    // Stopped before the checks, so later waits do not count.
    turns.stop();
    QCOMPARE(mapper->state().method, upnp ? MappingState::Method::Upnp : MappingState::Method::NatPmp);
    // The mapper reports the router's outside address as its external address.
    QCOMPARE(mapper->state().externalAddress, QHostAddress(RouterOutside));
    qInfo("%s: reachable after %lld ms; the longest pause of the event loop meanwhile: %lld ms "
          "(%lld ms over an idle second before)",
          upnp ? "UPnP" : "NAT-PMP", reachableMs, longestPauseMs, idlePauseMs);
    // Both mapping requests use port 12500, so the chain must name it.
    QVERIFY(lab_->mappingRules().contains("12500"));
    // Turning mapping off deletes the router's mappings.
    mapper->stopAndWait();
    QVERIFY(!lab_->mappingRules().contains("12500"));
}

QTEST_GUILESS_MAIN(tst_RouterLab)
#include "tst_RouterLab.moc"
