/*
 * Registers the control command "browse", which looks a nick up among the fetched libraries and,
 * once the library has arrived, answers with its lines as a table. A small read-only table model
 * splits each tab-separated line into columns, so tableOf can render it like any other model.
 */
#include "app/BrowseCommands.h"

#include "control/ControlCommands.h"
#include "transfer/RemoteLibraries.h"

#include <QAbstractTableModel>

namespace {

// The fields of a library's lines as a table, for tableOf.
class SongFieldsModel : public QAbstractTableModel
{
public:
    static constexpr int FieldCount = 5;

    // Holds a reference to the list it is given, so the model must not outlive that list; here it
    // is a library's Songs, used within one command call.
    explicit SongFieldsModel(const QList<QByteArray> &lines) : lines_(lines) { }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : FieldCount; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        // A line with fewer fields gives empty cells: "a.mp3\t4000" splits into two parts, so
        // columns 2 to 4 read as empty strings.
        return QString::fromUtf8(lines_.at(index.row()).split('\t').value(index.column()));
    }

private:
    const QList<QByteArray> &lines_;
};

} // namespace

void addBrowseCommands(ControlCommands &commands, RemoteLibraries &libraries)
{
    commands.add(QStringLiteral("browse"), QStringLiteral("NICK  (answers \"fetching\" until the library has arrived)"), 1, 1,
                 [&libraries](const QStringList &args) {
                     const QString &nick = args.first();
                     const TFavorite *library = libraries.fetched().find(nick);
                     // GetFavoritesList is asked only when nothing is held for the nick yet, and
                     // its false result is the only way to the "not on line" answer.
                     if (!library && !libraries.fetched().GetFavoritesList(nick))
                         return ControlReply::failure(nick + QStringLiteral(" is not on line"));
                     // No library yet, or one still arriving, both answer "fetching", so the
                     // caller asks again until a table or an error comes back.
                     if (!library || library->state() == TFavorite::State::Fetching)
                         return ControlReply::success(QStringLiteral("fetching"));
                     if (library->state() == TFavorite::State::Failed)
                         return ControlReply::failure(QStringLiteral("the library of %1 could not be fetched: %2")
                                                          .arg(nick, library->failureReason()));
                     const SongFieldsModel lines(library->Songs);
                     return ControlReply::success(tableOf(lines, {QStringLiteral("path"), QStringLiteral("size"), QStringLiteral("kbps"),
                                                                  QStringLiteral("hz"), QStringLiteral("channels")}));
                 });
}
