#pragma once

#include <QString>

class TFtpCtrlSocket;

// What the owner of a TFtpServer decides: the engine calls these while it handles a command, on
// the thread of its event loop, and acts on the flags and texts the owner leaves behind. Every
// call has a default that leaves its arguments alone. Plain notifications (start, connect,
// disconnect, end of a retrieve) are signals of TFtpServer instead.
class FtpServerEvents
{
public:
    virtual ~FtpServerEvents() = default;

    // Every command line, split, before the engine acts on it. The owner may change `params`; a
    // non-empty `answer` is sent instead of running the command.
    virtual void FtpServerClientCommand(TFtpCtrlSocket &client, const QString &keyword,
                                        QString &params, QString &answer);
    // PASS after USER. `authenticated` is true on entry; an accepted login must also give the
    // session its home folder (TFtpCtrlSocket::setHomeFolder), or it is refused.
    virtual void FtpServerAuthenticate(TFtpCtrlSocket &client, const QString &userName,
                                       const QString &password, bool &authenticated);
    // CWD and CDUP, after the new folder has been resolved and set (it already lies inside the
    // home folder; a refusal restores the previous one).
    virtual void FtpServerChangeDirectory(TFtpCtrlSocket &client, const QString &directory,
                                          bool &allowed);
    // RETR with the full path (symbolic links followed when the file exists). `allowed` enters
    // as "the file lies inside the session's home folder"; the owner may widen or narrow that
    // and change the path.
    virtual void FtpServerValidateGet(TFtpCtrlSocket &client, QString &filePath, bool &allowed);
    // STOR and APPE; DELE. The engine is read-only: even an allowed store or delete only
    // changes which refusal the client reads.
    virtual void FtpServerValidatePut(TFtpCtrlSocket &client, QString &filePath, bool &allowed);
    virtual void FtpServerValidateDele(TFtpCtrlSocket &client, QString &filePath, bool &allowed);
};
