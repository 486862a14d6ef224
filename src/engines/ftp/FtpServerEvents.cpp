/*
 * Default owner decisions: each call returns without touching its arguments. Commands therefore
 * run unchanged, and the authenticated and allowed flags keep the values the engine gave them.
 */
#include "engines/ftp/FtpServerEvents.h"

void FtpServerEvents::FtpServerClientCommand(TFtpCtrlSocket &, const QString &, QString &, QString &) { }
void FtpServerEvents::FtpServerAuthenticate(TFtpCtrlSocket &, const QString &, const QString &, bool &) { }
void FtpServerEvents::FtpServerChangeDirectory(TFtpCtrlSocket &, const QString &, bool &) { }
void FtpServerEvents::FtpServerValidateGet(TFtpCtrlSocket &, QString &, bool &) { }
void FtpServerEvents::FtpServerValidatePut(TFtpCtrlSocket &, QString &, bool &) { }
void FtpServerEvents::FtpServerValidateDele(TFtpCtrlSocket &, QString &, bool &) { }
