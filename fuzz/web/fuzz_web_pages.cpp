// libFuzzer target: arbitrary bytes as a received engine page, split into lines and read by each
// of the three engines' page readers; every line through the text operations that clean song
// names and encode queries. Checks the properties the web search relies on: a page always
// either ends its engine or asks for a further page (so no search waits for ever), further
// pages stay on the engine's own host, and the name operations keep their promises.
// An input that starts with byte 0xFF stands for a page without end: the rest is repeated past
// a limit and cut there, as the web search cuts a received page, and the readers must still
// keep their promises on it (and, under the script's time-out, read it in time). The limit is
// the real page size limit after two bytes 0xFF, else a 64 KB one, so that most runs stay quick.

#include "core/ErrorLog.h"
#include "websearch/EngineHosts.h"
#include "websearch/PageExtractors.h"
#include "websearch/PageText.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const QStringList Prefixes{QStringLiteral("http://127.0.0.1:8054/cgi-bin/mp3asp/search.asp?since=&searchwords="),
                           QStringLiteral("http://www.audiofind.test/audiofind/search?query="),
                           QStringLiteral("http://127.0.0.1:8054/mp3board/search?search=")};

class CheckingSink : public ExtractionSink
{
public:
    explicit CheckingSink(const EngineHosts &hosts) : hosts_(hosts) { }

    int engine = 0;
    int done = 0;
    int furtherPages = 0;

    void CheckLink(const QString &link, const QString &name) override
    {
        check(!link.isEmpty() && !name.isEmpty());
        if (engine == Mp3Bot)
            check(AllowMP3Name(name));
        if (engine == AudioFind)
            check(!link.toLower().contains(hosts_.audioFindOwnHost));
    }
    void startEngine(int started, const QString &address) override
    {
        check(started == engine);
        if (engine == Mp3Bot)
            check(address.startsWith(hosts_.mp3BotBase));
        if (engine == Mp3Board)
            check(address.startsWith(hosts_.queryPrefix(Mp3Board)));
        ++furtherPages;
    }
    void SearchDone(int finished) override
    {
        check(finished == engine);
        ++done;
    }
    bool SearchAllDone() const override { return false; }
    bool hasResultCaption(const QString &) const override { return false; }

private:
    const EngineHosts &hosts_;
};

void checkTextOperations(const QString &line)
{
    const QString query = FixMultiQuery(line);
    check(!query.contains(u' ') && !query.contains(u'/') && !query.contains(u'"'));
    const QString cleaned = TaBortSpecialTecken(line);
    check(cleaned.size() <= line.size() && !cleaned.contains(u'/'));
    const QString improved = ImproveMP3FileName(line);
    check(!improved.contains(u'_'));
    if (AllowMP3Name(improved))
        check(!improved.contains(QStringLiteral("../")) && !improved.contains(QStringLiteral("//")));
    const QString folder = ExtractHttpFolder(line);
    check(!folder.contains(u'/') && line.contains(folder));
}

struct Harness
{
    int argc = 1;
    char name[5] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    EngineHosts hosts = EngineHosts::fromQueryPrefixes(Prefixes);
    Harness()
    {
        qInstallMessageHandler(quiet);
        setErrorLogFile(QStringLiteral("/dev/null"));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (size > 2 && data[0] == 0xFF) {
        const qsizetype limit = data[1] == 0xFF ? MaxResultPageBytes : 64 * 1024;
        const QByteArray unit = bytes.mid(2);
        bytes = unit.repeated(limit / unit.size() + 1).left(limit);
        check(bytes.size() == limit);
    }

    QStringList lines;
    LoadMemoFromMemoryStream(lines, bytes);
    check(lines.size() <= std::max<qsizetype>(1, bytes.size()));
    for (const QString &line : std::as_const(lines))
        check(!line.contains(u'\r') && !line.contains(u'\n') && !line.contains(QChar(0)));

    CheckingSink sink(harness.hosts);
    PageExtractors extractors(harness.hosts, sink);
    for (int engine : {int(Mp3Bot), int(AudioFind), int(Mp3Board)}) {
        sink.engine = engine;
        sink.done = 0;
        sink.furtherPages = 0;
        extractors.extract(engine, lines);
        // A page ends its engine or asks for more; never both only where the engine allows it.
        check(sink.done + sink.furtherPages > 0);
        check(sink.done <= 1);
        if (engine != Mp3Bot)
            check(sink.done + sink.furtherPages == 1);
    }
    if (bytes.size() <= qsizetype(size)) {
        for (const QString &line : std::as_const(lines))
            checkTextOperations(line);
    }
    return 0;
}
