// cadenzo-scramble [-d] INPUT OUTPUT
// Scrambles every line of INPUT (or descrambles with -d) and writes OUTPUT with CR LF line ends.
// A line whose scrambled form would contain a line break cannot be stored; it is reported and
// nothing is written.
#include "core/Crypt.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool descramble = !args.isEmpty() && args.first() == QLatin1String("-d");
    if (descramble)
        args.removeFirst();
    if (args.size() != 2) {
        std::fputs("usage: cadenzo-scramble [-d] INPUT OUTPUT\n", stderr);
        return 2;
    }
    QFile input(args[0]);
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[0]));
        return 1;
    }
    QByteArrayList lines = input.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray converted = descramble ? Descramble(line) : Scramble(line);
        if (!descramble && (converted.contains('\n') || converted.contains('\r'))) {
            std::fprintf(stderr, "line %lld scrambles to a line break; change or shorten it\n", static_cast<long long>(i + 1));
            return 1;
        }
        out += converted + "\r\n";
    }
    QSaveFile output(args[1]);
    if (!output.open(QIODevice::WriteOnly) || output.write(out) != out.size() || !output.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
