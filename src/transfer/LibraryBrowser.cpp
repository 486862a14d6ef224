/*
 * Ties one file list to the fetched libraries. chooseUser shows the nick's existing library or
 * starts a fetch, and fetchEnded fills the list once the chosen user's fetch ends. checkOwner runs
 * after each change and on every change of the on-line users, keeping the off-line mark in step.
 * setShown registers the library in view so that release() keeps it.
 */
#include "transfer/LibraryBrowser.h"

#include "core/ErrorLog.h"
#include "peer/OnlineUsers.h"
#include "transfer/Favorites.h"

LibraryBrowser::LibraryBrowser(FetchedLibraries &libraries, const char *tag, const char *fillTag, QObject *parent)
    : QObject(parent), libraries_(libraries), tag_(tag), fillTag_(fillTag)
{
    connect(&libraries_, &FetchedLibraries::fetchEnded, this, &LibraryBrowser::fetchEnded);
    connect(&libraries_.users(), &OnlineUsers::changed, this, &LibraryBrowser::checkOwner);
}

QString LibraryBrowser::offLineNick() const
{
    const TFavorite *library = files_.library();
    return library && files_.ownerOffLine() ? library->nick() : QString();
}

void LibraryBrowser::checkOwner()
{
    guarded(fillTag_, [&] {
        const TFavorite *library = files_.library();
        const bool offLine = library && !libraries_.isOnLine(*library);
        // Only a change of the off-line state emits ownerOnLineChanged. With no library shown,
        // offLine is false.
        if (offLine == files_.ownerOffLine())
            return;
        files_.setOwnerOffLine(offLine);
        Q_EMIT ownerOnLineChanged();
    });
}

void LibraryBrowser::chooseUser(const QString &nick)
{
    guarded(tag_, [&] {
        Q_EMIT refilled();
        chosen_ = nick;
        if (nick.isEmpty())
            return;
        if (const TFavorite *library = libraries_.find(nick)) {
            show(*library);
            return;
        }
        // The list is emptied and its shown entry dropped before the fetch starts. That lets the
        // previous user's library be released by the release() inside GetFavoritesList.
        files_.clear();
        libraries_.setShown(this, nullptr);
        libraries_.GetFavoritesList(nick);
    });
    checkOwner();
}

void LibraryBrowser::clear()
{
    chosen_.clear();
    files_.clear();
    libraries_.setShown(this, nullptr);
    Q_EMIT refilled();
    checkOwner();
}

void LibraryBrowser::fetchEnded(TFavorite *library)
{
    if (chosen_.isEmpty() || library->nick() != chosen_)
        return;
    // The first library of the user is what the lists show, also when a later fetch ends first.
    if (const TFavorite *first = libraries_.find(chosen_)) {
        show(*first);
        Q_EMIT refilled();
    }
}

void LibraryBrowser::show(const TFavorite &library)
{
    guarded(fillTag_, [&] {
        libraries_.setShown(this, &library);
        files_.show(library);
    });
    checkOwner();
}
