#pragma once

#include <QWidget>

#include <functional>

class CaptionTable;
class ColumnLayout;
class OnlineUsersModel;
class QPushButton;
class SortedListModel;
class QSplitter;
class QTreeView;

// The "Online Users" tab: the user list on the left, a splitter, the selected user's files on
// the right (filled when libraries can be fetched), and the three action buttons.
class OnlineUsersTab : public QWidget
{
    Q_OBJECT

public:
    explicit OnlineUsersTab(OnlineUsersModel *model, QWidget *parent = nullptr);
    // A tab whose captions follow the language and whose list keeps its column widths and its
    // panel width ("Onl", "OnlPanel") between runs.
    static OnlineUsersTab *create(OnlineUsersModel *model, CaptionTable &captions, ColumnLayout &columns);

    // Headings and button captions from the language (the list's headings through the model).
    void setCaptions(const std::function<QString(int)> &translate);

    QTreeView *usersView() const { return usersView_; }
    QSplitter *splitter() const { return splitter_; }
    QWidget *userFilesPane() const { return userFilesPane_; }
    QPushButton *addToFavoritesButton() const { return addToFavorites_; }
    QPushButton *sendMessageButton() const { return sendMessage_; }
    QPushButton *downloadSelectedButton() const { return downloadSelected_; }
    // The nick of the selected user (the current row when several are selected), else empty.
    QString selectedNick() const;
    // The user list's sort order; entering the tab forgets its sort column.
    SortedListModel *sortedUsers() const { return sorted_; }

Q_SIGNALS:
    // "Send Message To User", the menu's "&Send Message" or a double click on a user.
    void sendMessageRequested(const QString &nick);
    // "Add User(s) To Favorites" and the menu's "&Add To Favorites".
    void addToFavoritesRequested(const QStringList &nicks);

private:
    OnlineUsersModel *model_;
    SortedListModel *sorted_;
    QTreeView *usersView_;
    QSplitter *splitter_;
    QWidget *userFilesPane_;
    QPushButton *addToFavorites_;
    QPushButton *sendMessage_;
    QPushButton *downloadSelected_;
};
