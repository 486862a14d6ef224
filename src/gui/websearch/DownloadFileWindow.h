#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class Language;
class QLabel;
class QProgressBar;
class QPushButton;
class WebDownload;

// TfrmDownloadFile: the small window of one web download, with its progress, the bytes
// received, the file length, the rate and the time left. Closing it cancels the download; it
// goes away with the download.
class DownloadFileWindow : public QWidget
{
    Q_OBJECT

public:
    DownloadFileWindow(WebDownload &download, const Language &language, QWidget *parent = nullptr);

    void Timer1Timer();
    QLabel *statusLabel() const { return Status; }
    QLabel *rateLabel() const { return lblKPS; }
    QLabel *timeLeftLabel() const { return lblTimeLeft; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showProgress();
    void showEnd();

    QPointer<WebDownload> download_;
    const Language &language_;
    QProgressBar *ProgressBar1;
    QLabel *Status;
    QLabel *InfoLabel;
    QLabel *lblFileLength;
    QLabel *lblKPS;
    QLabel *lblTimeLeft;
    QPushButton *Button1;
    QPushButton *Button2;
    QTimer Timer1;
    int Ticks = 0;
};
