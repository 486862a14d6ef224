#include "engines/ftp/FtpServerEvents.h"

void TFtpServerEvents::FtpServerClientCommand(TFtpCtrlSocket &, const QString &, QString &, QString &) { }
void TFtpServerEvents::FtpServerAuthenticate(TFtpCtrlSocket &, const QString &, const QString &, bool &) { }
void TFtpServerEvents::FtpServerChangeDirectory(TFtpCtrlSocket &, const QString &, bool &) { }
void TFtpServerEvents::FtpServerValidateGet(TFtpCtrlSocket &, QString &, bool &) { }
void TFtpServerEvents::FtpServerValidatePut(TFtpCtrlSocket &, QString &, bool &) { }
void TFtpServerEvents::FtpServerValidateDele(TFtpCtrlSocket &, QString &, bool &) { }
